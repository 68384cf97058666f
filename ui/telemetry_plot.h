// One telemetry value of the heard lines plotted against time over a pass:
// confident points filled, unsure ones hollow in the warning colour, the
// selected line ringed. A widget of its own, drawn with QPainter as the
// waterfall is.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace ondravel {

// One heard line's value.
struct plot_point {
  double seconds = 0;  // UTC seconds since 1970 on a UTC axis, else seconds into the recording
  double value = 0;
  bool unsure = false;
  int row = -1;  // the line's row in the heard lines' table
};

// Round steps for an axis from `low` to `high` with about `wanted` of them:
// 1, 2 or 5 times a power of ten.
double choose_axis_step(double low, double high, int wanted);

class telemetry_plot : public QWidget {
 public:
  explicit telemetry_plot(QWidget* parent = nullptr);

  // Shows `points` (any order) of the value `label` ("Battery Voltage (V)":
  // its unit in brackets); `utc` says whether their times are UTC.
  void show_points(const QString& label, std::vector<plot_point> points, bool utc);
  // Rings the point of table row `row`; -1 rings none.
  void select_row(int row);
  int selected_row() const { return selected_row_; }
  // Called with a point's row when the user clicks it, or moves to it with
  // Left and Right.
  std::function<void(int row)> on_point_chosen;

  const std::vector<plot_point>& list_points() const { return points_; }
  // Where a point is drawn, in widget coordinates.
  QPointF map_point(const plot_point& point) const;
  // The area inside the axes.
  QRect measure_plot() const;

  static constexpr QColor unsure_color{255, 150, 0};

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct range {
    double low = 0, high = 1;
  };
  range time_range() const;
  range value_range() const;
  int count_value_steps() const;
  QString format_time(double seconds, double step) const;

  QString label_;
  std::vector<plot_point> points_;  // in time order
  bool utc_ = false;
  int selected_row_ = -1;
};

}  // namespace ondravel
