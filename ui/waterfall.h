// The waterfall: the spectrum from 300 to 2500 Hz scrolling down in time,
// newest at the top, with the tones followed now marked above it and each
// line read boxed on its track.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace ondravel {

namespace detail {
class real_fft;
}

inline constexpr double waterfall_low_hz = 300;
inline constexpr double waterfall_high_hz = 2500;
inline constexpr double waterfall_bin_hz = 10;
inline constexpr int waterfall_rows_per_second = 10;
// Bins from waterfall_low_hz to waterfall_high_hz, both included.
inline constexpr int waterfall_bins = static_cast<int>((waterfall_high_hz - waterfall_low_hz) / waterfall_bin_hz) + 1;

// Turns samples into spectrum rows, waterfall_rows_per_second of them a
// second of sound, each waterfall_bins powers in dB. Light enough for the
// audio thread: one FFT a row.
class spectrum_meter {
 public:
  explicit spectrum_meter(int sample_rate);
  ~spectrum_meter();
  spectrum_meter(const spectrum_meter&) = delete;
  spectrum_meter& operator=(const spectrum_meter&) = delete;

  // The rows the samples completed.
  std::vector<std::vector<float>> push_samples(std::span<const float> samples);

 private:
  int sample_rate_;
  std::size_t hop_;
  std::vector<float> window_, pending_;
  std::unique_ptr<detail::real_fft> fft_;
};

// A keyed tone to mark: its frequency and what it is called.
struct waterfall_tone {
  double frequency_hz = 0;
  QString label;
};

// Qt paints a widget only through its paintEvent.
class waterfall_view : public QWidget {
 public:
  explicit waterfall_view(QWidget* parent = nullptr);

  // Times given later count from now: a new stream starts at 0 s.
  void begin_stream();
  void add_rows(const std::vector<std::vector<float>>& rows);
  void set_tones(std::vector<waterfall_tone> tones);
  // A line read at `frequency_hz` from `start_seconds` to `end_seconds` of
  // the present stream; an `unsure` one in the warning colour.
  void mark_line(double frequency_hz, double start_seconds, double end_seconds, const QString& label,
                 bool unsure = false);

  static constexpr QColor line_color{80, 255, 120};
  static constexpr QColor unsure_line_color{255, 150, 0};

  // Rows added since the view was made.
  long long count_rows() const { return row_count_; }
  // Where a frequency and a time of the present stream are drawn now;
  // the time is off the view when it has scrolled away.
  QPointF map_to_view(double frequency_hz, double seconds) const;
  // The spectrum's rectangle in the widget, without the frequency scale.
  QRect measure_plot() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Rows kept: the view shows the latest this many tenths of a second.
  static constexpr int ring_rows = 900;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct line_mark {
    double frequency_hz;
    long long first_row, last_row;  // counted from the view's first row
    QString label;
    bool unsure;
  };
  QImage ring_;
  long long row_count_ = 0;
  long long stream_first_row_ = 0;
  std::vector<waterfall_tone> tones_;
  std::deque<line_mark> marks_;
};

}  // namespace ondravel
