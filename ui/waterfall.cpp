/*
 * Keeps a scrolling history of spectrum rows and paints it with marks, labels and scales.
 * add_rows() turns powers into levels and pushes them into the history, which merges old rows into
 * coarser ones; draw_ticks() copies rows into image_, a ring of view_rows lines that paintEvent()
 * unrolls. A tick is one pushed row and is the common measure of time: seconds, scroll positions
 * and image lines are all derived from it. After a change to the history, the scroll bar is
 * synchronised and then the image updated, as both read the history's ends.
 */
#include "ui/waterfall.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace ondravel {
namespace {

// Power above the row's median, in dB, that reaches the top colour.
constexpr float shown_range_db = 30;
// Power at or under the median shows as the bottom colour.
constexpr float floor_offset_db = 2;

// Dark blue through cyan and yellow to white: a faint tone still stands out
// from the noise, a strong one does not hide its neighbours.
const std::array<QRgb, 256>& list_colors() {
  static const std::array<QRgb, 256> colors = [] {
    struct stop {
      double at;
      int r, g, b;
    };
    constexpr stop stops[] = {{0, 0, 0, 24}, {0.35, 10, 50, 150}, {0.6, 0, 170, 200}, {0.82, 240, 220, 40}, {1, 255, 255, 255}};
    std::array<QRgb, 256> table{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      // k becomes the first stop at or above v, so v lies between stops k - 1 and k. For i = 128,
      // v is 0.502 and the stops are 0.35 and 0.6; t is 0.608 and the colour 4, 123, 180.
      std::size_t k = 1;
      while (k + 1 < std::size(stops) && stops[k].at < v) ++k;
      const stop& a = stops[k - 1];
      const stop& b = stops[k];
      const double t = std::clamp((v - a.at) / (b.at - a.at), 0.0, 1.0);
      const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
      table[i] = qRgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
    }
    return table;
  }();
  return colors;
}

// The scale's and the marks' text: the widget's font, a little smaller.
QFont make_small_font(const QWidget* widget) {
  QFont font = widget->font();
  font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
  return font;
}

// Around the whole view, for the focus frame.
constexpr int frame_width = 2;
// Up and Down move by 5 s, the wheel by that many a notch's lines.
constexpr int scroll_step_rows = 5 * waterfall_rows_per_second;

double map_frequency(const QRectF& plot, double frequency_hz) {
  return plot.left() + (frequency_hz - waterfall_low_hz) / (waterfall_high_hz - waterfall_low_hz) * plot.width();
}

// The height of `seconds` in a plot whose top edge is at tick `top`.
double map_time(const QRectF& plot, long long top, double seconds) {
  // The age in rows, growing downwards. At 10 rows a second with `top` at 500, 30 s lies 200 rows
  // below the top edge; a time after `top` gives a height above the plot, as nothing is clamped
  // here.
  const double age = static_cast<double>(top) - seconds * waterfall_rows_per_second;
  return plot.top() + age * plot.height() / waterfall_view::view_rows;
}

// Rounds towards minus infinity, where `/` rounds towards zero: -1 by 600 gives -1, not 0. Ticks
// before the start and times before the epoch thus keep a remainder from 0 to b - 1 for a positive
// b.
long long floor_divide(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

void append_number(QString& text, long long value, int digits) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  for (auto n = end - buffer; n < digits; ++n) text += u'0';
  text += QLatin1String(buffer, end);
}

// "HH:MM:SS" of the UTC clock at `msecs` since the epoch.
QString format_clock(long long msecs) {
  const long long seconds = floor_divide(msecs, 1000);
  const long long of_day = seconds - floor_divide(seconds, 86400) * 86400;
  QString text;
  append_number(text, of_day / 3600, 2);
  text += u':';
  append_number(text, of_day / 60 % 60, 2);
  text += u':';
  append_number(text, of_day % 60, 2);
  return text;
}

// "m:ss", or "h:mm:ss" from the first hour, into the session.
QString format_offset(long long msecs) {
  const long long seconds = std::max(0LL, floor_divide(msecs, 1000));
  QString text;
  if (seconds >= 3600) {
    append_number(text, seconds / 3600, 1);
    text += u':';
    append_number(text, seconds / 60 % 60, 2);
  } else {
    append_number(text, seconds / 60, 1);
  }
  text += u':';
  append_number(text, seconds % 60, 2);
  return text;
}

}  // namespace

// front_ counts the dropped rows still in the first block. With blocks of 64 rows and front_ at
// 60, index 10 is row 6 of the second block. The index is not checked, so it must be less than
// size_.
std::uint8_t* waterfall_history::row_queue::at(std::size_t index) {
  const std::size_t k = front_ + index;
  return blocks_[k / block_rows].get() + k % block_rows * waterfall_bins;
}

const std::uint8_t* waterfall_history::row_queue::at(std::size_t index) const {
  const std::size_t k = front_ + index;
  return blocks_[k / block_rows].get() + k % block_rows * waterfall_bins;
}

// Returns a row whose bytes are not set yet: the caller must fill all its bins. Growing adds a
// block and leaves the existing rows where they are, so pointers to them stay good.
std::uint8_t* waterfall_history::row_queue::push_back() {
  if (front_ + size_ == blocks_.size() * block_rows) {
    blocks_.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[block_rows * waterfall_bins]));
  }
  ++size_;
  return at(size_ - 1);
}

void waterfall_history::row_queue::pop_front(std::size_t count) {
  count = std::min(count, size_);
  front_ += count;
  size_ -= count;
  while (front_ >= block_rows) {
    blocks_.pop_front();
    front_ -= block_rows;
  }
}

void waterfall_history::row_queue::clear() {
  blocks_.clear();
  front_ = size_ = 0;
}

std::size_t waterfall_history::row_queue::count_bytes() const {
  return blocks_.size() * (block_rows * waterfall_bins + sizeof(void*));
}

// Tiers run from fine to coarse. push() merges a fixed number of whole rows into one of the next
// tier, so the steps must divide: 1, 4, 8 is accepted, 1, 4, 6 is not.
waterfall_history::waterfall_history(std::span<const tier> tiers) : tiers_(tiers.begin(), tiers.end()) {
  if (tiers_.size() < 2 || tiers_.front().ticks_per_row != 1) {
    throw std::invalid_argument("A waterfall history needs two tiers or more, the first a row a tick.");
  }
  for (std::size_t k = 1; k < tiers_.size(); ++k) {
    if (tiers_[k].ticks_per_row % tiers_[k - 1].ticks_per_row != 0) {
      throw std::invalid_argument("Each tier of a waterfall history must merge whole rows of the one before.");
    }
  }
  // Halved in pairs when full.
  tiers_.back().rows = std::max<std::size_t>(2, tiers_.back().rows + tiers_.back().rows % 2);
  // Comes after the rounding, since clear() copies the tiers into levels_. An odd count would
  // leave a row without a partner: 7 rows become 8, and 1 becomes 2.
  clear(0);
}

// Rebuilds levels_ from tiers_ instead of just emptying the rows, since push() doubles the last
// level's step and this brings it back to its first setting.
void waterfall_history::clear(long long first_tick) {
  levels_.clear();
  for (const tier& step : tiers_) levels_.push_back(level{step, first_tick, {}});
  end_ = first_tick;
  merged_first_ = merged_end_ = 0;
}

// The last level drops no rows from its front but only halves them, so this stays the same until
// the next clear().
long long waterfall_history::first_tick() const { return levels_.back().first_tick; }

// Keeps one range that spans all merges since it was last taken, gaps included: 0 to 4 and 8 to 12
// become 0 to 12. Equal ends mean that nothing was merged.
void waterfall_history::note_merged(long long first, long long end) {
  if (merged_first_ == merged_end_) {
    merged_first_ = first;
    merged_end_ = end;
  } else {
    merged_first_ = std::min(merged_first_, first);
    merged_end_ = std::max(merged_end_, end);
  }
}

// Adds one tick's row to the finest level, passes what overflows down the levels, and finally
// halves the last one if it is full. The time since clear() thus stays covered, more coarsely with
// age.
void waterfall_history::push(const row& levels) {
  std::copy(levels.begin(), levels.end(), levels_.front().rows.push_back());
  ++end_;
  const auto merge_into = [](std::uint8_t* merged, const std::uint8_t* row) {
    // The strongest value survives, not the mean, so a short tone stays visible in a coarse row.
    for (int b = 0; b < waterfall_bins; ++b) merged[b] = std::max(merged[b], row[b]);
  };
  // The oldest rows of a full tier, as many as make one of the next.
  for (std::size_t k = 0; k + 1 < levels_.size(); ++k) {
    level& from = levels_[k];
    level& to = levels_[k + 1];
    const auto group = static_cast<std::size_t>(to.step.ticks_per_row / from.step.ticks_per_row);
    // Waits for a whole group beyond the tier's size: with 100 rows and groups of 4, nothing moves
    // until there are 104, then 100 remain. Going from fine to coarse lets a merged row travel on
    // in the same push.
    while (from.rows.size() >= from.step.rows + group) {
      std::uint8_t* merged = to.rows.push_back();
      std::copy_n(from.rows.at(0), waterfall_bins, merged);
      for (std::size_t i = 1; i < group; ++i) merge_into(merged, from.rows.at(i));
      // Only after the merge has read them, as the drop may free their block. first_tick then
      // moves on by the same group, so that this level begins where the next one ends.
      from.rows.pop_front(group);
      const long long first = from.first_tick;
      from.first_tick += static_cast<long long>(group) * from.step.ticks_per_row;
      note_merged(first, from.first_tick);
    }
  }
  level& last = levels_.back();
  if (last.rows.size() >= last.step.rows) {
    // Two rows become one, so 6 rows of 16 ticks turn into 3 of 32. The level before then has to
    // gather twice as many rows for each one it hands on.
    row_queue halved;
    for (std::size_t i = 0; i + 1 < last.rows.size(); i += 2) {
      std::uint8_t* merged = halved.push_back();
      std::copy_n(last.rows.at(i), waterfall_bins, merged);
      merge_into(merged, last.rows.at(i + 1));
    }
    last.rows = std::move(halved);
    last.step.ticks_per_row *= 2;
    note_merged(last.first_tick, last.end_tick());
  }
}

// Levels meet end to end, so the first that covers the tick is the right one. With first_tick 100
// and 4 ticks a row, tick 110 is in row 2, which spans 108 to 112. The pointer leads into the
// history's own block and is good only until the next push or clear.
waterfall_history::found waterfall_history::find(long long tick) const {
  for (const level& l : levels_) {
    if (tick < l.first_tick || tick >= l.end_tick()) continue;
    const long long index = (tick - l.first_tick) / l.step.ticks_per_row;
    const long long first = l.first_tick + index * l.step.ticks_per_row;
    return {l.rows.at(static_cast<std::size_t>(index)), first, first + l.step.ticks_per_row};
  }
  return {};
}

std::pair<long long, long long> waterfall_history::take_merged() {
  const std::pair merged(merged_first_, merged_end_);
  merged_first_ = merged_end_ = 0;
  return merged;
}

std::size_t waterfall_history::count_bytes() const {
  std::size_t bytes = 0;
  for (const level& l : levels_) bytes += l.rows.count_bytes();
  return bytes;
}

waterfall_view::waterfall_view(QWidget* parent)
    : QWidget(parent), image_(waterfall_bins, view_rows, QImage::Format_RGB32) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Waterfall"));
  setAccessibleDescription(QStringLiteral(
      "The spectrum from 200 to 3000 Hz since listening began, newest at the top. Up, Down, Page Up and Page Down "
      "move in time, Home goes to the start and End back to the newest."));
  // Its value is how many ticks the view lies behind the newest, so 0 is the newest and the
  // maximum the oldest. It takes no focus, which leaves the keys to keyPressEvent().
  scroll_bar_ = new QScrollBar(Qt::Vertical, this);
  scroll_bar_->setFocusPolicy(Qt::NoFocus);
  scroll_bar_->setAccessibleName(QStringLiteral("Waterfall time"));
  scroll_bar_->setSingleStep(scroll_step_rows);
  scroll_bar_->setPageStep(view_rows);
  scroll_bar_->setRange(0, 0);
  connect(scroll_bar_, &QScrollBar::valueChanged, this, [this](int value) { on_scroll(value); });
  // A new QImage holds unset pixels, so the ring is filled before the first paint.
  update_image();
}

void waterfall_view::begin_stream(std::optional<QDateTime> start_utc) {
  start_utc_ = std::move(start_utc);
  tones_.clear();
  clear_from(0);
}

// Goes on from the current tick instead of 0, so that the seconds given with later marks still fit
// the running stream.
void waterfall_view::clear() { clear_from(history_.end_tick()); }

// The history is emptied first, since the scroll bar and the image are worked out from it.
// image_valid_ is dropped because the top tick may be unchanged although its rows are gone.
void waterfall_view::clear_from(long long first_tick) {
  history_.clear(first_tick);
  marks_.clear();
  selected_.reset();
  following_ = true;
  image_valid_ = false;
  sync_scroll_bar();
  update_image();
  update();
}

// Measures each row against its own median, so a shift of the whole row in dB does not show. With
// a median of -70, noise is -68; a power of -53 gives level 127, and -38 or more gives 255.
void waterfall_view::add_rows(const std::vector<std::vector<float>>& rows) {
  if (rows.empty()) return;
  std::vector<float> sorted;
  waterfall_history::row levels{};
  for (const std::vector<float>& row : rows) {
    // nth_element() reorders its input, so it works on a copy; `row` must stay in bin order for
    // the loop below.
    sorted = row;
    float noise = 0;
    if (!sorted.empty()) {
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
      noise = sorted[sorted.size() / 2] + floor_offset_db;
    }
    for (int b = 0; b < waterfall_bins; ++b) {
      const float power = b < static_cast<int>(row.size()) ? row[b] : noise;
      levels[b] = static_cast<std::uint8_t>(std::clamp((power - noise) / shown_range_db, 0.0f, 1.0f) * 255);
    }
    history_.push(levels);
  }
  sync_scroll_bar();
  const long long top_before = image_top_;
  update_image();
  // Rows in view that were merged into coarser ones are drawn as kept now.
  const auto [first, end] = history_.take_merged();
  // Uses image_top_ as update_image() has just set it, and cuts the merged range to the view,
  // since ticks outside it have no line in the ring.
  const long long from = std::max(first, image_top_ - view_rows), to = std::min(end, image_top_);
  if (from < to) draw_ticks(from, to);
  if (image_top_ != top_before || from < to) update();
}

void waterfall_view::set_tones(std::vector<waterfall_tone> tones) {
  tones_ = std::move(tones);
  update();
}

void waterfall_view::mark_line(double frequency_hz, double start_seconds, double end_seconds, const QString& label,
                               bool unsure) {
  marks_.push_back({frequency_hz, start_seconds, end_seconds, label, unsure});
  update();
}

// Scrolls only if the line is not wholly in view, and then centres it as far as the history
// allows. With 600 rows in view, ticks 1000 to 1100 want a top of 1350; if the newest is 5000, the
// bar is set to 3650 and on_scroll() moves the view.
void waterfall_view::show_line(double frequency_hz, double start_seconds, double end_seconds) {
  selected_ = selection{frequency_hz, start_seconds, end_seconds};
  const auto first = static_cast<long long>(std::floor(start_seconds * waterfall_rows_per_second));
  const auto last = static_cast<long long>(std::ceil(end_seconds * waterfall_rows_per_second));
  const long long top = find_top_tick();
  if (first < top - view_rows || last > top) {
    const long long newest = history_.end_tick();
    const long long lowest = std::min(newest, history_.first_tick() + view_rows);
    const long long wanted = std::clamp((first + last) / 2 + view_rows / 2, lowest, newest);
    scroll_bar_->setValue(static_cast<int>(std::min<long long>(INT_MAX, newest - wanted)));
  }
  update();
}

void waterfall_view::clear_selection() {
  selected_.reset();
  update();
}

std::size_t waterfall_view::count_kept_bytes() const {
  return history_.count_bytes() + static_cast<std::size_t>(image_.sizeInBytes()) +
         marks_.capacity() * sizeof(line_mark);
}

// Back at 0 the view follows new rows again; elsewhere it holds on to an absolute tick, so the
// picture stands still while rows arrive.
void waterfall_view::on_scroll(int value) {
  following_ = value == 0;
  top_tick_ = history_.end_tick() - value;
  update_image();
  update();
}

long long waterfall_view::find_top_tick() const { return following_ ? history_.end_tick() : top_tick_; }

void waterfall_view::sync_scroll_bar() {
  // Without this, setting the range or value could call on_scroll() and change top_tick_ or
  // following_. The range is what lies beyond one viewful: 1000 ticks kept with 600 in view leave
  // 400.
  const QSignalBlocker blocker(scroll_bar_);
  const long long newest = history_.end_tick();
  const long long most = std::clamp<long long>(newest - history_.first_tick() - view_rows, 0, INT_MAX);
  scroll_bar_->setRange(0, static_cast<int>(most));
  scroll_bar_->setValue(following_ ? 0 : static_cast<int>(std::clamp<long long>(newest - top_tick_, 0, most)));
}

// Each tick has a fixed line in the ring, so only ticks newly in view are drawn. With 600 rows,
// going from top 1000 to 1005 draws ticks 1000 to 1004 over 400 to 404, and going to 990 draws 390
// to 399. A jump of a viewful or more draws everything.
void waterfall_view::update_image() {
  const long long top = find_top_tick();
  if (!image_valid_ || std::abs(top - image_top_) >= view_rows) {
    draw_ticks(top - view_rows, top);
  } else if (top > image_top_) {
    draw_ticks(image_top_, top);
  } else if (top < image_top_) {
    draw_ticks(top - view_rows, image_top_ - view_rows);
  }
  image_top_ = top;
  image_valid_ = true;
}

void waterfall_view::draw_ticks(long long first, long long end) {
  const auto& colors = list_colors();
  for (long long tick = first; tick < end; ++tick) {
    const long long line = view_rows - 1 - (tick - floor_divide(tick, view_rows) * view_rows);
    auto* pixels = reinterpret_cast<QRgb*>(image_.scanLine(static_cast<int>(line)));
    const waterfall_history::found row = history_.find(tick);
    if (row.levels == nullptr) {
      std::fill_n(pixels, waterfall_bins, colors[0]);
    } else {
      for (int b = 0; b < waterfall_bins; ++b) pixels[b] = colors[row.levels[b]];
    }
  }
}

int waterfall_view::measure_axis_width() const {
  return QFontMetrics(make_small_font(this)).horizontalAdvance(QStringLiteral("00:00:00")) + 10;
}

QRect waterfall_view::measure_plot() const {
  const int band = QFontMetrics(make_small_font(this)).height() + 8;
  // Above: the followed tones' marks; below: the frequency scale; on the
  // left the time scale, on the right the scroll bar.
  return rect().adjusted(frame_width + measure_axis_width(), band, -(frame_width + scroll_bar_->sizeHint().width()),
                         -band);
}

QPointF waterfall_view::map_to_view(double frequency_hz, double seconds) const {
  const QRectF plot = measure_plot();
  return {map_frequency(plot, frequency_hz), map_time(plot, find_top_tick(), seconds)};
}

std::pair<double, double> waterfall_view::measure_shown_seconds() const {
  const double top = static_cast<double>(find_top_tick()) / waterfall_rows_per_second;
  return {top - double(view_rows) / waterfall_rows_per_second, top};
}

// Compares with a small tolerance instead of exact equality, and from the last mark back, so that
// of equal marks the one added last is taken. There is no result while the line shown has no mark.
std::optional<std::size_t> waterfall_view::find_selected() const {
  if (!selected_) return std::nullopt;
  for (std::size_t k = marks_.size(); k-- > 0;) {
    const line_mark& mark = marks_[k];
    if (std::abs(mark.frequency_hz - selected_->frequency_hz) < 0.5 &&
        std::abs(mark.start_seconds - selected_->start_seconds) < 0.05 &&
        std::abs(mark.end_seconds - selected_->end_seconds) < 0.05) {
      return k;
    }
  }
  return std::nullopt;
}

std::vector<waterfall_view::placed_mark> waterfall_view::place_marks() const {
  const QRect plot = measure_plot();
  const long long top_tick = find_top_tick();
  const QFontMetrics metrics(make_small_font(this));
  // 25 Hz on either side, but at least 4 pixels; the boxes below are likewise at least 2 pixels
  // high, so that brief lines stay visible.
  const double half_width = std::max(4.0, 25.0 / (waterfall_high_hz - waterfall_low_hz) * plot.width());
  std::vector<placed_mark> placed;
  placed.reserve(marks_.size());
  for (std::size_t k = 0; k < marks_.size(); ++k) {
    const line_mark& mark = marks_[k];
    const double x = map_frequency(plot, mark.frequency_hz);
    const double top = map_time(plot, top_tick, mark.end_seconds);
    const double bottom = map_time(plot, top_tick, mark.start_seconds);
    placed.push_back({k, QRectF(x - half_width, top, 2 * half_width, std::max(2.0, bottom - top)), {}});
  }
  // The selected line's label first, so that it keeps its place; then each
  // label beside its box, on the right or else the left, moved down or up
  // a label's height at a time until it clears the labels placed before,
  // and if it can nearby, the other boxes too.
  std::vector<std::size_t> order;
  const std::optional<std::size_t> selected = find_selected();
  if (selected) order.push_back(*selected);
  for (std::size_t k = 0; k < marks_.size(); ++k) {
    if (k != selected && placed[k].box.intersects(QRectF(plot))) order.push_back(k);
  }
  std::vector<QRect> taken;
  const int height = metrics.height() + 2;
  for (std::size_t k : order) {
    const QRectF& box = placed[k].box;
    if (!box.intersects(QRectF(plot))) continue;
    const int width = metrics.horizontalAdvance(marks_[k].label) + 6;
    const int right = static_cast<int>(std::ceil(box.right())) + 4;
    const int left = static_cast<int>(std::floor(box.left())) - 4 - width;
    const int first_y = std::clamp(static_cast<int>(std::lround(box.top())), plot.top(), plot.bottom() + 1 - height);
    const auto is_free = [&](const QRect& label, bool of_boxes) {
      const auto meets = [&](const QRect& other) { return other.intersects(label); };
      if (std::any_of(taken.begin(), taken.end(), meets)) return false;
      if (!of_boxes) return true;
      return std::none_of(order.begin(), order.end(),
                          [&](std::size_t other) { return other != k && placed[other].box.intersects(QRectF(label)); });
    };
    // With labels 16 high and first_y at 100, this tries y at 100, 116, 84, 132, 68 and so on,
    // right before left at each. An empty rectangle means that no place was found.
    const auto find_free = [&](int tries, bool of_boxes) -> QRect {
      for (int step = 0; step <= tries; ++step) {
        for (int sign : {1, -1}) {
          if (step == 0 && sign < 0) continue;
          const int y = first_y + sign * step * height;
          if (y < plot.top() || y + height > plot.bottom() + 1) continue;
          for (int x : {right, left}) {
            if (x < plot.left() || x + width > plot.right() + 1) continue;
            const QRect label(x, y, width, height);
            if (is_free(label, of_boxes)) return label;
          }
        }
      }
      return {};
    };
    placed[k].label = find_free(3, true);
    // Enough steps to cross the whole plot from any start, now letting labels lie over boxes. If
    // this fails too, the box stays without a label.
    if (placed[k].label.isEmpty()) placed[k].label = find_free(plot.height() / height + 1, false);
    if (!placed[k].label.isEmpty()) taken.push_back(placed[k].label);
  }
  return placed;
}

std::vector<QRect> waterfall_view::list_label_rects() const {
  std::vector<QRect> rects;
  for (const placed_mark& mark : place_marks()) rects.push_back(mark.label);
  return rects;
}

std::vector<std::pair<int, QString>> waterfall_view::list_time_labels() const {
  const QRect plot = measure_plot();
  const int text_height = QFontMetrics(make_small_font(this)).height();
  const double pixels_a_second = plot.height() * double(waterfall_rows_per_second) / view_rows;
  // Labels at least two and a half lines apart, on round times.
  long long step = 3600;
  // At 3 pixels a second and text 16 high, labels need 40 pixels: 10 s gives only 30, so 15 s with
  // its 45 is chosen.
  for (long long seconds : {1, 2, 5, 10, 15, 20, 30, 60, 120, 300, 600, 900, 1800, 3600}) {
    if (seconds * pixels_a_second >= 2.5 * text_height) {
      step = seconds;
      break;
    }
  }
  const long long base = start_utc_ ? start_utc_->toMSecsSinceEpoch() : 0;
  const long long top = find_top_tick();
  const long long newest = base + top * 1000 / waterfall_rows_per_second;
  const long long oldest = base + std::max(0LL, top - view_rows) * 1000 / waterfall_rows_per_second;
  std::vector<std::pair<int, QString>> labels;
  for (long long at = floor_divide(newest, step * 1000) * step * 1000; at >= oldest; at -= step * 1000) {
    const int y = static_cast<int>(std::lround(map_time(plot, top, (at - base) / 1000.0)));
    if (y - text_height / 2 < frame_width || y + text_height / 2 > height() - frame_width) continue;
    labels.emplace_back(y, start_utc_ ? format_clock(at) : format_offset(at - base));
  }
  return labels;
}

QSize waterfall_view::sizeHint() const { return {660, 260}; }
QSize waterfall_view::minimumSizeHint() const { return {300, 120}; }

void waterfall_view::resizeEvent(QResizeEvent*) {
  const QRect plot = measure_plot();
  scroll_bar_->setGeometry(plot.right() + 1, plot.top(), scroll_bar_->sizeHint().width(), plot.height());
}

void waterfall_view::changeEvent(QEvent* event) {
  // A new font or style changes the margins without a resize, so the bar is placed again;
  // resizeEvent() does not look at its argument.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) resizeEvent(nullptr);
  QWidget::changeEvent(event);
}

void waterfall_view::keyPressEvent(QKeyEvent* event) {
  // Down goes back in time, as the older rows lie below.
  QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
  // The bar's minimum is the newest row, so Up subtracts and Home goes to the maximum. The bar
  // then moves the view through on_scroll().
  switch (event->key()) {
    case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
    case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
    case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
    case Qt::Key_Home: action = QAbstractSlider::SliderToMaximum; break;
    case Qt::Key_End: action = QAbstractSlider::SliderToMinimum; break;
    default: QWidget::keyPressEvent(event); return;
  }
  scroll_bar_->triggerAction(action);
  event->accept();
}

// The bar turns the notches into steps, so wheel, keys and dragging all reach the view by the same
// path.
void waterfall_view::wheelEvent(QWheelEvent* event) { QCoreApplication::sendEvent(scroll_bar_, event); }

void waterfall_view::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void waterfall_view::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void waterfall_view::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect plot = measure_plot();
  const QFont small = make_small_font(this);
  const QFontMetrics metrics(small);
  painter.setFont(small);
  painter.fillRect(rect(), palette().window());

  // The drawn ring from the top's line down, then from its start.
  const double scale = plot.height() / double(view_rows);
  const long long top = find_top_tick();
  const int newest = view_rows - 1 - static_cast<int>((top - 1) - floor_divide(top - 1, view_rows) * view_rows);
  const int upper = view_rows - newest;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(plot.left(), plot.top(), plot.width(), upper * scale), image_,
                    QRectF(0, newest, waterfall_bins, upper));
  if (upper < view_rows) {
    painter.drawImage(QRectF(plot.left(), plot.top() + upper * scale, plot.width(), newest * scale), image_,
                      QRectF(0, 0, waterfall_bins, newest));
  }

  // Each line read: a box on its track, its token beside it; the selected
  // one thicker, ringed in white.
  painter.setClipRect(plot);
  const std::optional<std::size_t> selected = find_selected();
  const std::vector<placed_mark> placed_marks = place_marks();
  painter.setBrush(Qt::NoBrush);
  for (const placed_mark& placed : placed_marks) {
    if (!placed.box.intersects(QRectF(plot))) continue;
    const bool chosen = placed.mark == selected;
    if (chosen) {
      painter.setPen(QPen(Qt::white, 1));
      painter.drawRect(placed.box.adjusted(-3, -3, 3, 3));
    }
    painter.setPen(QPen(marks_[placed.mark].unsure ? unsure_line_color : line_color, chosen ? 4 : 2));
    painter.drawRect(placed.box);
  }
  // The labels over every box.
  for (const placed_mark& placed : placed_marks) {
    if (placed.label.isEmpty()) continue;
    const line_mark& mark = marks_[placed.mark];
    const bool chosen = placed.mark == selected;
    const QColor color = mark.unsure ? unsure_line_color : line_color;
    painter.fillRect(placed.label, QColor(0, 0, 0, chosen ? 230 : 170));
    if (chosen) {
      painter.setPen(QPen(color, 1));
      painter.drawRect(QRectF(placed.label).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.setPen(color);
    painter.drawText(placed.label, Qt::AlignCenter, mark.label);
  }
  painter.setClipping(false);

  // The followed tones: a mark above the spectrum at each, named, from the
  // left; a name with no room left after the one before goes unnamed.
  const int marker = metrics.height() / 2 + 2;
  std::vector<const waterfall_tone*> tones;
  for (const waterfall_tone& tone : tones_) tones.push_back(&tone);
  std::sort(tones.begin(), tones.end(), [](auto* a, auto* b) { return a->frequency_hz < b->frequency_hz; });
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(palette().color(QPalette::WindowText));
  // Six pixels are added back below, so the first name may begin right at the plot's edge.
  double named_until = plot.left() - 6.0;
  for (const waterfall_tone* tone : tones) {
    const double x = map_frequency(plot, tone->frequency_hz);
    QPainterPath arrow;
    arrow.moveTo(x - marker / 2.0, plot.top() - marker - 1);
    arrow.lineTo(x + marker / 2.0, plot.top() - marker - 1);
    arrow.lineTo(x, plot.top() - 1);
    arrow.closeSubpath();
    painter.fillPath(arrow, QColor(255, 140, 0));
    const int width = metrics.horizontalAdvance(tone->label);
    // To the right of its arrow and of the last name, but pulled in at the plot's right edge. If
    // the last name ends at 200 and the edge allows only 190, the name would overlap and is left
    // out; its arrow is already drawn.
    const double text_x = std::min(std::max(x + marker, named_until + 6), double(plot.right() - width));
    if (text_x < named_until + 6) continue;
    painter.drawText(QPointF(text_x, plot.top() - 4), tone->label);
    named_until = text_x + width;
  }
  painter.setRenderHint(QPainter::Antialiasing, false);

  // The frequency scale.
  painter.setPen(palette().color(QPalette::WindowText));
  for (int hz = 250; hz <= waterfall_high_hz; hz += 250) {
    const int x = static_cast<int>(map_frequency(plot, hz));
    const bool named = hz % 500 == 0;
    painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + (named ? 5 : 3));
    if (!named) continue;
    QString text;
    append_number(text, hz, 1);
    if (hz == waterfall_high_hz) text += QStringLiteral(" Hz");
    const int width = metrics.horizontalAdvance(text);
    const int left = std::clamp(x - width / 2, plot.left(), plot.right() - width);
    painter.drawText(left, plot.bottom() + 6 + metrics.ascent(), text);
  }

  // The time scale.
  for (const auto& [y, text] : list_time_labels()) {
    painter.drawLine(plot.left() - 4, y, plot.left() - 1, y);
    const QRect box(frame_width, y - metrics.height() / 2, plot.left() - 6 - frame_width, metrics.height());
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
  }

  // Painted last, over everything else, in the strip that measure_plot() keeps free around the
  // plot.
  if (hasFocus()) {
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.fillRect(0, 0, width(), frame_width, highlight);
    painter.fillRect(0, height() - frame_width, width(), frame_width, highlight);
    painter.fillRect(0, 0, frame_width, height(), highlight);
    painter.fillRect(width() - frame_width, 0, frame_width, height(), highlight);
  }
}

}  // namespace ondravel
