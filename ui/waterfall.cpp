#include "ui/waterfall.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "morse/fft.h"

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

}  // namespace

spectrum_meter::spectrum_meter(int sample_rate)
    : sample_rate_(sample_rate),
      hop_(static_cast<std::size_t>(std::max(1, static_cast<int>(std::lround(sample_rate / double(waterfall_rows_per_second)))))),
      window_(hop_),
      fft_(std::make_unique<detail::real_fft>(static_cast<int>(hop_))) {
  // Hann: a strong tone's leakage stays in its own few bins.
  for (std::size_t i = 0; i < hop_; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / hop_));
  }
  pending_.reserve(hop_);
}

spectrum_meter::~spectrum_meter() = default;

std::vector<std::vector<float>> spectrum_meter::push_samples(std::span<const float> samples) {
  std::vector<std::vector<float>> rows;
  const int size = fft_->size();
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), hop_ - pending_.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (pending_.size() < hop_) break;
    float* in = fft_->input();
    for (std::size_t i = 0; i < hop_; ++i) in[i] = pending_[i] * window_[i];
    pending_.clear();
    fft_->execute();
    const fftwf_complex* out = fft_->output();
    std::vector<float> row(waterfall_bins);
    for (int b = 0; b < waterfall_bins; ++b) {
      const double hz = waterfall_low_hz + b * waterfall_bin_hz;
      const long k = std::lround(hz * size / sample_rate_);
      const double power = k <= size / 2 ? double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1] : 0.0;
      row[b] = static_cast<float>(10 * std::log10(power + 1e-20));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

waterfall_view::waterfall_view(QWidget* parent)
    : QWidget(parent), ring_(waterfall_bins, ring_rows, QImage::Format_RGB32) {
  ring_.fill(list_colors()[0]);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QStringLiteral("Waterfall"));
  setAccessibleDescription(QStringLiteral("The spectrum from 300 to 2500 Hz over the latest minute and a half"));
}

void waterfall_view::begin_stream() { stream_first_row_ = row_count_; }

void waterfall_view::add_rows(const std::vector<std::vector<float>>& rows) {
  const auto& colors = list_colors();
  std::vector<float> sorted;
  for (const std::vector<float>& row : rows) {
    // The newest row goes above the one before it.
    const int line = ring_rows - 1 - static_cast<int>(row_count_ % ring_rows);
    auto* pixels = reinterpret_cast<QRgb*>(ring_.scanLine(line));
    sorted = row;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float noise = sorted[sorted.size() / 2] + floor_offset_db;
    for (int b = 0; b < waterfall_bins && b < static_cast<int>(row.size()); ++b) {
      const float level = std::clamp((row[b] - noise) / shown_range_db, 0.0f, 1.0f);
      pixels[b] = colors[static_cast<std::size_t>(level * 255)];
    }
    ++row_count_;
  }
  // Marks that scrolled away go.
  while (!marks_.empty() && marks_.front().last_row < row_count_ - ring_rows) marks_.pop_front();
  update();
}

void waterfall_view::set_tones(std::vector<waterfall_tone> tones) {
  tones_ = std::move(tones);
  update();
}

void waterfall_view::mark_line(double frequency_hz, double start_seconds, double end_seconds, const QString& label,
                               bool unsure) {
  const auto row_at = [this](double seconds) {
    return stream_first_row_ + static_cast<long long>(std::floor(seconds * waterfall_rows_per_second));
  };
  marks_.push_back({frequency_hz, row_at(start_seconds), row_at(end_seconds), label, unsure});
  update();
}

QRect waterfall_view::measure_plot() const {
  const int text = QFontMetrics(make_small_font(this)).height();
  // Above: the followed tones' marks; below: the frequency scale.
  return rect().adjusted(0, text + 8, 0, -(text + 8));
}

QPointF waterfall_view::map_to_view(double frequency_hz, double seconds) const {
  const QRectF plot = measure_plot();
  const double x = plot.left() + (frequency_hz - waterfall_low_hz) / (waterfall_high_hz - waterfall_low_hz) * plot.width();
  const double row = stream_first_row_ + seconds * waterfall_rows_per_second;
  const double age = static_cast<double>(row_count_) - row;
  return {x, plot.top() + age * plot.height() / ring_rows};
}

QSize waterfall_view::sizeHint() const { return {660, 260}; }
QSize waterfall_view::minimumSizeHint() const { return {300, 120}; }

void waterfall_view::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect plot = measure_plot();
  const QFont small = make_small_font(this);
  const QFontMetrics metrics(small);
  painter.setFont(small);
  painter.fillRect(rect(), palette().window());

  // The ring from its newest line down, then from its start.
  const double scale = plot.height() / double(ring_rows);
  const int newest = ring_rows - 1 - static_cast<int>((row_count_ + ring_rows - 1) % ring_rows);
  const int upper = row_count_ == 0 ? ring_rows : ring_rows - newest;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(plot.left(), plot.top(), plot.width(), upper * scale), ring_,
                    QRectF(0, row_count_ == 0 ? 0 : newest, waterfall_bins, upper));
  if (upper < ring_rows) {
    painter.drawImage(QRectF(plot.left(), plot.top() + upper * scale, plot.width(), (ring_rows - upper) * scale),
                      ring_, QRectF(0, 0, waterfall_bins, ring_rows - upper));
  }

  // Each line read: a box on its track, its token beside it.
  painter.setClipRect(plot);
  const double half_width = std::max(4.0, 25.0 / (waterfall_high_hz - waterfall_low_hz) * plot.width());
  for (const line_mark& mark : marks_) {
    const double x = plot.left() + (mark.frequency_hz - waterfall_low_hz) / (waterfall_high_hz - waterfall_low_hz) * plot.width();
    const double top = plot.top() + (row_count_ - 1 - mark.last_row) * scale;
    const double bottom = plot.top() + (row_count_ - mark.first_row) * scale;
    const QRectF box(x - half_width, top, 2 * half_width, std::max(2.0, bottom - top));
    const QColor color = mark.unsure ? unsure_line_color : line_color;
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    const QRectF text = metrics.boundingRect(mark.label).adjusted(-3, -1, 3, 1);
    const bool left = x + half_width + text.width() + 4 > plot.right();
    const QPointF at(left ? box.left() - text.width() - 4 : box.right() + 4, std::max<double>(plot.top(), top));
    const QRectF label_box(at, text.size());
    painter.fillRect(label_box, QColor(0, 0, 0, 170));
    painter.setPen(color);
    painter.drawText(label_box, Qt::AlignCenter, mark.label);
  }
  painter.setClipping(false);

  // The followed tones: a mark above the spectrum at each, named.
  const int marker = metrics.height() / 2 + 2;
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const waterfall_tone& tone : tones_) {
    const double x = plot.left() + (tone.frequency_hz - waterfall_low_hz) / (waterfall_high_hz - waterfall_low_hz) * plot.width();
    QPainterPath arrow;
    arrow.moveTo(x - marker / 2.0, plot.top() - marker - 1);
    arrow.lineTo(x + marker / 2.0, plot.top() - marker - 1);
    arrow.lineTo(x, plot.top() - 1);
    arrow.closeSubpath();
    painter.fillPath(arrow, QColor(255, 140, 0));
    painter.setPen(palette().color(QPalette::WindowText));
    const int width = metrics.horizontalAdvance(tone.label);
    const double text_x = std::clamp(x + marker, double(plot.left()), double(plot.right() - width));
    painter.drawText(QPointF(text_x, plot.top() - 4), tone.label);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);

  // The frequency scale.
  painter.setPen(palette().color(QPalette::WindowText));
  for (int hz = 500; hz <= 2500; hz += 250) {
    const int x = plot.left() + static_cast<int>((hz - waterfall_low_hz) / (waterfall_high_hz - waterfall_low_hz) * plot.width());
    const bool named = hz % 500 == 0;
    painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + (named ? 5 : 3));
    if (!named) continue;
    const QString text = QString::number(hz) + (hz == 2500 ? QStringLiteral(" Hz") : QString());
    const int width = metrics.horizontalAdvance(text);
    const int left = std::clamp(x - width / 2, plot.left(), plot.right() - width);
    painter.drawText(left, plot.bottom() + 6 + metrics.ascent(), text);
  }
}

}  // namespace ondravel
