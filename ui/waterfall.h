// The waterfall: the spectrum from 200 to 3000 Hz scrolling down in time,
// newest at the top, with the tones followed now marked above it and each
// line read boxed on its track. It keeps the whole session, older parts at
// a coarser time step, and can be scrolled back.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morse/band_rows.h"

class QScrollBar;

namespace ondravel {

// The rows painted are spectrum_meter's, as they come.
inline constexpr double waterfall_low_hz = spectrum_low_hz;
inline constexpr double waterfall_high_hz = spectrum_high_hz;
inline constexpr double waterfall_bin_hz = spectrum_bin_hz;
inline constexpr int waterfall_rows_per_second = spectrum_rows_per_second;
inline constexpr int waterfall_bins = spectrum_bins;

// Rows of one session as 8-bit levels, one a tick (a tenth of a second):
// the latest at full resolution, older ones merged into rows of a second,
// then of ten seconds, so that a session of any length takes bounded
// memory. Merged by their maximum, so that a short key-down still shows.
// The oldest tier halves its resolution whenever it fills.
class waterfall_history {
 public:
  using row = std::array<std::uint8_t, waterfall_bins>;

  struct tier {
    long long ticks_per_row;
    std::size_t rows;  // kept at this step before going to the next tier
  };
  // 10 minutes at full resolution, 12 hours by the second, then by ten
  // seconds, coarser still past a day and a half: 8 hours take 7.6 MB, a
  // week under 13 MB.
  static constexpr std::array<tier, 3> usual_tiers = {{{1, 6000}, {10, 43200}, {100, 8640}}};

  // Each tier's step a multiple of the one before; the last one's rows even.
  explicit waterfall_history(std::span<const tier> tiers = usual_tiers);

  // Forgets every row; the next one pushed is at `first_tick`.
  void clear(long long first_tick);
  void push(const row& levels);

  // The oldest row's first tick, and the tick after the newest.
  long long first_tick() const;
  long long end_tick() const { return end_; }

  struct found {
    const std::uint8_t* levels = nullptr;  // null when the tick is not kept
    long long first_tick = 0, end_tick = 0;  // the ticks the row covers
  };
  found find(long long tick) const;

  // The ticks whose rows were merged into coarser ones since last asked,
  // as [first, end); first == end when none were.
  std::pair<long long, long long> take_merged();

  // What the rows take, in whole blocks as allocated.
  std::size_t count_bytes() const;

 private:
  // Rows in blocks, so that dropping the oldest frees memory as it goes.
  class row_queue {
   public:
    row_queue() = default;
    row_queue(row_queue&&) = default;
    row_queue& operator=(row_queue&&) = default;
    std::size_t size() const { return size_; }
    std::uint8_t* at(std::size_t index);
    const std::uint8_t* at(std::size_t index) const;
    std::uint8_t* push_back();
    void pop_front(std::size_t count);
    void clear();
    std::size_t count_bytes() const;

   private:
    static constexpr std::size_t block_rows = 256;
    std::deque<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t front_ = 0, size_ = 0;
  };
  struct level {
    tier step;
    long long first_tick = 0;
    row_queue rows;
    long long end_tick() const { return first_tick + static_cast<long long>(rows.size()) * step.ticks_per_row; }
  };
  void note_merged(long long first, long long end);

  std::vector<tier> tiers_;
  std::vector<level> levels_;  // finest, holding the newest rows, first
  long long end_ = 0;
  long long merged_first_ = 0, merged_end_ = 0;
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

  // A new session: the last one's rows, lines, tones and scrolling go, and
  // times given later count from now. With `start_utc` the time scale
  // shows the UTC clock, else how far into the session.
  void begin_stream(std::optional<QDateTime> start_utc = std::nullopt);
  // Empties the waterfall of rows and lines; times still count from the
  // session's start, and the view follows the newest rows again.
  void clear();
  void add_rows(const std::vector<std::vector<float>>& rows);
  void set_tones(std::vector<waterfall_tone> tones);
  // A line read at `frequency_hz` from `start_seconds` to `end_seconds` of
  // the present session; an `unsure` one in the warning colour.
  void mark_line(double frequency_hz, double start_seconds, double end_seconds, const QString& label,
                 bool unsure = false);
  // Scrolls the line marked with these to the middle of the view, unless it
  // is in view already, and draws its box as the selected one.
  void show_line(double frequency_hz, double start_seconds, double end_seconds);
  void clear_selection();

  static constexpr QColor line_color{80, 255, 120};
  static constexpr QColor unsure_line_color{255, 150, 0};
  // Rows the height of the view shows: 90 s.
  static constexpr int view_rows = 900;

  // Rows added since the session began.
  long long count_rows() const { return history_.end_tick(); }
  // The memory the kept rows and the drawn image take.
  std::size_t count_kept_bytes() const;
  // Where a frequency and a time of the present session are drawn now;
  // the time is off the plot when it is not in view.
  QPointF map_to_view(double frequency_hz, double seconds) const;
  // The spectrum's rectangle in the widget, without the scales.
  QRect measure_plot() const;
  // The seconds of the session at the plot's bottom and top edges.
  std::pair<double, double> measure_shown_seconds() const;
  // Whether new rows scroll the view, as when it shows the newest.
  bool is_following() const { return following_; }
  // Where each marked line's label is drawn, in the order the lines were
  // marked; an empty rectangle for a line out of view or with no room
  // left for its label.
  std::vector<QRect> list_label_rects() const;
  // The time scale's labels as drawn, top to bottom: the height each
  // names and its text.
  std::vector<std::pair<int, QString>> list_time_labels() const;
  QScrollBar* scroll_bar() const { return scroll_bar_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct line_mark {
    double frequency_hz;
    double start_seconds, end_seconds;
    QString label;
    bool unsure;
  };
  struct placed_mark {
    std::size_t mark;
    QRectF box;
    QRect label;  // empty when there is no room left for it
  };

  void on_scroll(int value);
  long long find_top_tick() const;
  void sync_scroll_bar();
  // Drops rows, lines and the selection; the rows to come count from
  // `first_tick`.
  void clear_from(long long first_tick);
  void update_image();
  void draw_ticks(long long first, long long end);
  std::vector<placed_mark> place_marks() const;
  std::optional<std::size_t> find_selected() const;
  int measure_axis_width() const;

  waterfall_history history_;
  std::optional<QDateTime> start_utc_;
  // While not following, the tick at the view's top edge.
  long long top_tick_ = 0;
  bool following_ = true;
  // The ticks just below image_top_ drawn into image_, newest at the top,
  // as a ring: tick t on line view_rows - 1 - t mod view_rows.
  QImage image_;
  long long image_top_ = 0;
  bool image_valid_ = false;
  std::vector<waterfall_tone> tones_;
  std::vector<line_mark> marks_;
  struct selection {
    double frequency_hz, start_seconds, end_seconds;
  };
  std::optional<selection> selected_;
  QScrollBar* scroll_bar_ = nullptr;
};

}  // namespace ondravel
