// Memory and speed of the listening window's waterfall over a long session:
// rows of noise with a keyed tone and a carrier, two a call as the window
// gets them at 20 reports a second, pushed into a shown waterfall_view for
// as many hours as asked, each keyed line marked. Prints, for each hour, the peak resident memory of
// the whole process so far, what the view says it keeps, and the time per
// row; then the time to paint the view following the newest rows and
// scrolled back into the merged part.
//
// usage: waterfall_memory [--hours H]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include <sys/resource.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ui/waterfall.h"

namespace {

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

// A minute of rows: exponential noise, a tone keyed at 900 Hz in 12 s lines
// every 30 s, a steady carrier at 1150 Hz.
std::vector<std::vector<float>> make_minute() {
  using ondravel::waterfall_bins;
  std::mt19937 random(2026);
  std::exponential_distribution<float> noise(1);
  const auto bin = [](double hz) { return static_cast<std::size_t>((hz - ondravel::waterfall_low_hz) / ondravel::waterfall_bin_hz); };
  std::vector<std::vector<float>> rows;
  for (int k = 0; k < 60 * ondravel::waterfall_rows_per_second; ++k) {
    std::vector<float> row(waterfall_bins);
    for (float& power : row) power = 10 * std::log10(noise(random) * 1e-9f);
    if (k % 300 < 120 && random() % 3 != 0) row[bin(900)] += 25;
    row[bin(1150)] += 15;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Milliseconds a paint of the whole view takes, over `times` paints.
double time_paint(ondravel::waterfall_view& view, int times) {
  QImage image(view.size(), QImage::Format_RGB32);
  {
    QPainter warm_up(&image);
    view.render(&warm_up);
  }
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < times; ++k) {
    QPainter painter(&image);
    view.render(&painter);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / times;
}

void press(ondravel::waterfall_view& view, Qt::Key key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&view, &event);
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hours" && i + 1 < argc) {
      hours = std::stod(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: waterfall_memory [--hours H]\n");
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::vector<std::vector<float>> minute = make_minute();
  ondravel::waterfall_view view;
  view.resize(1250, 360);
  view.show();
  QApplication::processEvents();
  view.begin_stream();
  std::printf("before: peak RSS %.1f MB\n", peak_megabytes());
  std::fflush(stdout);

  const long long rows = std::llround(hours * 3600 * ondravel::waterfall_rows_per_second);
  std::vector<std::vector<float>> report(2);
  double pushing = 0;
  long long next_hour = 3600LL * ondravel::waterfall_rows_per_second;
  for (long long k = 0; k < rows; k += 2) {
    report[0] = minute[static_cast<std::size_t>(k % minute.size())];
    report[1] = minute[static_cast<std::size_t>((k + 1) % minute.size())];
    const auto start = std::chrono::steady_clock::now();
    view.add_rows(report);
    // Each keyed line boxed once it has ended, as the window does.
    if ((k + 2) % 300 == 120) {
      const double end = static_cast<double>(k + 2) / ondravel::waterfall_rows_per_second;
      view.mark_line(900, end - 12, end, QStringLiteral("807E8066AA"));
    }
    pushing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (k + 2 >= next_hour || k + 2 >= rows) {
      std::printf("%5.2f h: peak RSS %.1f MB, the view keeps %.2f MB, %.2f us a row\n",
                  static_cast<double>(view.count_rows()) / ondravel::waterfall_rows_per_second / 3600, peak_megabytes(),
                  static_cast<double>(view.count_kept_bytes()) / 1e6, pushing / static_cast<double>(k + 2) * 1e6);
      std::fflush(stdout);
      next_hour += 3600LL * ondravel::waterfall_rows_per_second;
    }
  }
  std::printf("a paint of %dx%d following: %.2f ms\n", view.width(), view.height(), time_paint(view, 50));
  press(view, Qt::Key_Home);
  std::printf("a paint at the session's start: %.2f ms\n", time_paint(view, 50));
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 50; ++k) press(view, Qt::Key_PageUp);
  std::printf("a Page Up in the merged part: %.3f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 50);
  std::printf("end: peak RSS %.1f MB\n", peak_megabytes());
  return 0;
}
