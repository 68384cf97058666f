/*
 * Draws timed values as a chart and lets the user choose one by mouse or keyboard. show_points()
 * sorts and keeps the points; the two ranges and measure_plot() are worked out from them and the
 * widget's size anew at each use, so no cached layout can go stale. Painting and clicking both go
 * through map_point(), which is why a click finds a point where it was drawn. A choice is only
 * reported, through on_point_chosen; the ring moves when select_row() is called with the row.
 */
#include "ui/telemetry_plot.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cmath>

namespace ondravel {

namespace {

// Room between the plot and the widget's edge, beyond the labels.
constexpr int edge = 6;
constexpr double point_radius = 3.5;
// A click this close to a point (in pixels) chooses it.
constexpr double click_reach = 10;

// Clock-friendly steps for a time axis, in seconds.
constexpr std::array<double, 17> time_steps = {1,   2,   5,    10,   15,   30,   60,    120,  300,
                                               600, 900, 1800, 3600, 7200, 10800, 21600, 43200};

}  // namespace

// Divides the span by the wanted count and rounds up to a round step, so no more than `wanted`
// steps fit in the span. From 9.2 to 20.8 with 4 wanted, the rough step is 2.9 and its power of
// ten 1; 1 and 2 are too small, so the result is 5.
double choose_axis_step(double low, double high, int wanted) {
  const double span = high - low;
  // Written as a negation so that a NaN span is caught too; the logarithm below needs a positive
  // number.
  if (!(span > 0) || wanted < 1) return 1;
  const double rough = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double multiple : {1.0, 2.0, 5.0}) {
    if (multiple * power >= rough) return multiple * power;
  }
  return 10 * power;
}

telemetry_plot::telemetry_plot(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Telemetry plot"));
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
}

void telemetry_plot::show_points(const QString& label, std::vector<plot_point> points, bool utc) {
  // time_range() reads the first and last point and the arrow keys step through neighbours, so
  // both rely on this order. Points of equal time keep the order they came in.
  std::stable_sort(points.begin(), points.end(),
                   [](const plot_point& a, const plot_point& b) { return a.seconds < b.seconds; });
  label_ = label;
  points_ = std::move(points);
  utc_ = utc;
  // Counts points_, as `points` has been moved from by now.
  setAccessibleDescription(points_.empty() ? QStringLiteral("No point")
                                           : QStringLiteral("%1 points of %2").arg(points_.size()).arg(label));
  update();
}

void telemetry_plot::select_row(int row) {
  if (row == selected_row_) return;
  selected_row_ = row;
  update();
}

// At least 15 s of room on either side, so that even a single point gives a range map_point() can
// divide by: 100 s becomes 85 to 115.
telemetry_plot::range telemetry_plot::time_range() const {
  if (points_.empty()) return {0, 60};
  range r{points_.front().seconds, points_.back().seconds};
  const double pad = std::max(15.0, (r.high - r.low) * 0.04);
  return {r.low - pad, r.high + pad};
}

// Spread values get 8 % of their span as room, 10 to 20 becoming 9.2 to 20.8. Equal ones have no
// span, so 5 % of the value is used, or 0.5 if that is more: 12 becomes 11.4 to 12.6.
telemetry_plot::range telemetry_plot::value_range() const {
  if (points_.empty()) return {0, 1};
  const auto [low, high] = std::minmax_element(points_.begin(), points_.end(),
                                               [](const plot_point& a, const plot_point& b) { return a.value < b.value; });
  range r{low->value, high->value};
  const double pad = r.high > r.low ? (r.high - r.low) * 0.08 : std::max(0.5, std::abs(r.low) * 0.05);
  return {r.low - pad, r.high + pad};
}

int telemetry_plot::count_value_steps() const {
  // A label every three lines of text at the most, so that they never
  // crowd a short plot.
  return std::clamp(height() / (3 * fontMetrics().height()), 1, 4);
}

// The left margin depends on the widest value label, so this walks the same ticks as paintEvent()
// draws; if the step changes in one, the other must follow.
QRect telemetry_plot::measure_plot() const {
  const QFontMetrics metrics = fontMetrics();
  const range values = value_range();
  const double step = choose_axis_step(values.low, values.high, count_value_steps());
  int widest = 0;
  for (double at = std::ceil(values.low / step) * step; at <= values.high; at += step) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::number(at, 'g', 6)));
  }
  const int left = edge + widest + edge;
  const int bottom = edge + 2 * metrics.height() + edge;
  // The unit above the value axis.
  const int top = metrics.height() + edge / 2;
  const int right = edge + metrics.horizontalAdvance(QStringLiteral("00:00")) / 2;
  return QRect(QPoint(left, top), QPoint(width() - right, height() - bottom));
}

// Scales linearly between the padded ranges; y is taken from the bottom because widget coordinates
// grow downwards. With points from 0 to 30 s the range is -15 to 45, so 15 s lands halfway across.
QPointF telemetry_plot::map_point(const plot_point& point) const {
  const QRect plot = measure_plot();
  const range times = time_range(), values = value_range();
  const double x = plot.left() + (point.seconds - times.low) / (times.high - times.low) * plot.width();
  const double y = plot.bottom() - (point.value - values.low) / (values.high - values.low) * plot.height();
  return {x, y};
}

// `step` matters only on a UTC axis, where seconds show for steps under a minute. Offsets leave
// out the hours until there are any: 75 gives "1:15" and 3725 gives "1:02:05".
QString telemetry_plot::format_time(double seconds, double step) const {
  const auto whole = static_cast<long long>(std::llround(seconds));
  if (utc_) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(whole, QTimeZone::utc());
    return time.toString(step < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
  }
  const long long shown = std::max(0LL, whole);
  if (shown >= 3600) {
    return QStringLiteral("%1:%2:%3")
        .arg(shown / 3600)
        .arg(shown / 60 % 60, 2, 10, QChar(u'0'))
        .arg(shown % 60, 2, 10, QChar(u'0'));
  }
  return QStringLiteral("%1:%2").arg(shown / 60).arg(shown % 60, 2, 10, QChar(u'0'));
}

void telemetry_plot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colors = palette();
  const QColor text = colors.color(QPalette::Text);
  QColor grid = colors.color(QPalette::Mid);
  grid.setAlpha(110);
  const QRect plot = measure_plot();
  const QFontMetrics metrics = fontMetrics();

  // Drawn before the early returns, so that focus shows even on an empty or tiny plot.
  if (hasFocus()) {
    painter.setPen(QPen(colors.color(QPalette::Highlight), 2));
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
  }
  if (plot.width() < 20 || plot.height() < 20) return;
  if (points_.empty()) {
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                     label_.isEmpty() ? QStringLiteral("No value chosen")
                                      : QStringLiteral("No heard line of this session carries %1").arg(label_));
    return;
  }

  // The value axis, its grid and its title (the label, with its unit).
  const range values = value_range();
  const double value_step = choose_axis_step(values.low, values.high, count_value_steps());
  painter.setFont(font());
  for (double at = std::ceil(values.low / value_step) * value_step; at <= values.high; at += value_step) {
    const double y = map_point({time_range().low, at, false, -1}).y();
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(text);
    // Zero as "0", not a rounding's "-1.1e-16".
    const double shown = std::abs(at) < value_step * 1e-9 ? 0.0 : at;
    const QString tick = QString::number(shown, 'g', 6);
    painter.drawText(QRectF(0, y - metrics.height(), plot.left() - edge, 2 * metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, tick);
  }
  // The axis is labelled in the value's unit, "V" of "Battery Voltage (V)";
  // the value's name is the chooser's.
  const qsizetype open = label_.lastIndexOf(QStringLiteral(" ("));
  // With " (" at index 15 of the 19 characters of "Battery Voltage (V)", this takes one character
  // from index 17. A label without brackets is shown whole.
  const QString unit = open >= 0 && label_.endsWith(u')') ? label_.mid(open + 2, label_.size() - open - 3) : label_;
  painter.setPen(text);
  painter.drawText(QRectF(edge, 0, plot.left() - edge + metrics.horizontalAdvance(unit), metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, unit);

  // The time axis: clock steps, and its title.
  const range times = time_range();
  const double span = times.high - times.low;
  double time_step = time_steps.back();
  // Each label with half its width again of space beside it.
  const int label_width = metrics.horizontalAdvance(format_time(times.high, 1));
  // How many labels fit. A plot 300 wide with labels of 40 has room for 5; over a span of 130 s,
  // steps of 15 s would make 8.7 and steps of 30 s only 4.3, so 30 is taken.
  const double room = std::max(1.0, plot.width() * 2.0 / (label_width * 3.0));
  for (const double step : time_steps) {
    if (span / step <= room) {
      time_step = step;
      break;
    }
  }
  // Times into a recording begin at 0: no labels before it.
  const double first_tick = std::ceil((utc_ ? times.low : std::max(0.0, times.low)) / time_step) * time_step;
  for (double at = first_tick; at <= times.high; at += time_step) {
    const double x = map_point({at, values.low, false, -1}).x();
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(text);
    painter.drawText(QRectF(x - 60, plot.bottom() + edge / 2.0, 120, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     format_time(at, time_step));
  }
  painter.drawText(QRectF(plot.left(), plot.bottom() + edge / 2.0 + metrics.height(), plot.width(), metrics.height()),
                   Qt::AlignHCenter | Qt::AlignTop,
                   utc_ ? QStringLiteral("Time (UTC)") : QStringLiteral("Time into the recording"));
  painter.setPen(QPen(text, 1));
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  painter.drawLine(plot.bottomLeft(), plot.topLeft());

  // The trend through the confident points, then every point.
  painter.setClipRect(plot.adjusted(-6, -6, 6, 6));
  const QColor ink = colors.color(QPalette::Highlight);
  QPainterPath trend;
  // An unsure point does not break the line, which runs straight between the confident neighbours
  // on either side.
  for (const plot_point& point : points_) {
    if (point.unsure) continue;
    if (trend.elementCount() == 0) {
      trend.moveTo(map_point(point));
    } else {
      trend.lineTo(map_point(point));
    }
  }
  QColor faint = ink;
  faint.setAlpha(120);
  painter.setPen(QPen(faint, 1.2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(trend);
  for (const plot_point& point : points_) {
    const QPointF at = map_point(point);
    if (point.unsure) {
      painter.setPen(QPen(unsure_color, 2));
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.setPen(QPen(ink, 1));
      painter.setBrush(ink);
    }
    painter.drawEllipse(at, point_radius, point_radius);
    if (point.row == selected_row_) {
      painter.setPen(QPen(text, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(at, point_radius + 4, point_radius + 4);
    }
  }
}

void telemetry_plot::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  const plot_point* nearest = nullptr;
  // Starting at the reach makes it the limit as well; with `<=` below, a point exactly 10 pixels
  // away counts, and of equally near ones the later wins.
  double best = click_reach;
  for (const plot_point& point : points_) {
    const QPointF d = map_point(point) - at;
    const double distance = std::hypot(d.x(), d.y());
    if (distance <= best) {
      best = distance;
      nearest = &point;
    }
  }
  // The row is passed by value and `nearest` is not used again, so the callback may replace the
  // points.
  if (nearest != nullptr && on_point_chosen) on_point_chosen(nearest->row);
  QWidget::mousePressEvent(event);
}

// Moves along points_ in time order, not by table row, and stops at either end. With no selected
// point among them, Left begins at the last and Right at the first.
void telemetry_plot::keyPressEvent(QKeyEvent* event) {
  if (points_.empty() || !on_point_chosen) {
    QWidget::keyPressEvent(event);
    return;
  }
  const auto selected = std::find_if(points_.begin(), points_.end(),
                                     [this](const plot_point& point) { return point.row == selected_row_; });
  const auto at = static_cast<int>(selected - points_.begin());
  const int last = static_cast<int>(points_.size()) - 1;
  int to = -1;
  switch (event->key()) {
    case Qt::Key_Left: to = selected == points_.end() ? last : std::max(0, at - 1); break;
    case Qt::Key_Right: to = selected == points_.end() ? 0 : std::min(last, at + 1); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    default: QWidget::keyPressEvent(event); return;
  }
  on_point_chosen(points_[static_cast<std::size_t>(to)].row);
}

QSize telemetry_plot::sizeHint() const { return {360, 200}; }

// In lines of text, so that a larger font asks for more room: a line height of 16 gives 192 by 96.
QSize telemetry_plot::minimumSizeHint() const {
  const int line = fontMetrics().height();
  return {12 * line, 6 * line};
}

}  // namespace ondravel
