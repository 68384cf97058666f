// The waterfall with real widgets and real input events: the session kept
// whole in bounded memory, scrolled back by keys and the wheel, the time
// scale, the lines' boxes and labels, and the history's merged rows.
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <random>
#include <vector>

#include "ui/test_support.h"
#include "ui/waterfall.h"

using namespace ondravel;

namespace {

// Flat background level of every bin in the synthetic rows; a keyed tone stands 40 dB above it, at
// -50.
constexpr float noise_db = -90;
// Keys pressed on the view; these two stand for a notch of the wheel.
constexpr int wheel_down = -1;
// Doubles as the sign of the wheel's turn in press(), and neither value equals any Qt key code, so
// keys and notches can share one list.
constexpr int wheel_up = 1;

// Rounds to the nearest bin without checking the range, so the frequency must lie between the
// waterfall's low and high ends.
int find_bin(double frequency_hz) { return static_cast<int>(std::lround((frequency_hz - waterfall_low_hz) / waterfall_bin_hz)); }

// `seconds` of flat noise from `from_seconds` on, with a loud tone at
// `tone_hz` while `keyed` says so.
std::vector<std::vector<float>> make_rows(double from_seconds, double seconds, double tone_hz = 0,
                                          bool (*keyed)(double) = nullptr) {
  // Ten rows a second: 0.2 s gives 2 rows. Rounding rather than truncating keeps a product such as
  // 1.9999 from losing a row.
  const auto count = static_cast<std::size_t>(std::lround(seconds * waterfall_rows_per_second));
  std::vector<std::vector<float>> rows(count, std::vector<float>(waterfall_bins, noise_db));
  for (std::size_t k = 0; k < count; ++k) {
    // `keyed` is asked in session time, so `from_seconds` has to match the rows already added for
    // the tone to fall where the test expects it.
    const double at = from_seconds + static_cast<double>(k) / waterfall_rows_per_second;
    // Only the one bin nearest the tone is raised, so a probe at another frequency still sees
    // noise. `tone_hz` is used only here; its default of 0 does for rows without `keyed`.
    if (keyed != nullptr && keyed(at)) rows[k][static_cast<std::size_t>(find_bin(tone_hz))] = noise_db + 40;
  }
  return rows;
}

// Half-open: rows 20 to 119 are lit. The tests probe 7 s for the tone and 40 s for the quiet after
// it.
bool in_first_ten_seconds(double at) { return at >= 2 && at < 12; }

// Pixels of `area` in `color`, or within `near` of it in each channel.
int count_pixels(const QImage& image, const QRect& area, const QColor& color, int near = 0) {
  int count = 0;
  // pixelColor() needs a point inside the image. An area wholly outside leaves an empty rectangle,
  // whose bottom is above its top, so the loops do not run and the count is 0.
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // The comparison yields 0 or 1 and is added as such. All three channels must be near; with
      // `near` 0 the colour must match exactly.
      count += std::abs(pixel.red() - color.red()) <= near && std::abs(pixel.green() - color.green()) <= near &&
               std::abs(pixel.blue() - color.blue()) <= near;
    }
  }
  return count;
}

// Lines in a stretch of the plot around a box's left edge drawn in the
// line colour: the pen's width.
int measure_edge(const waterfall_view& view, const QImage& image, double frequency_hz, double seconds) {
  // The box's edge is found from the mark's centre line, so `seconds` should be well inside the
  // line, away from the box's top and bottom edges.
  const QPointF middle = view.map_to_view(frequency_hz, seconds);
  // A box reaches 25 Hz to each side of its tone, but never less than 4 pixels. On a plot 560
  // pixels wide, 25 / 2800 * 560 gives 5; below 448 pixels the minimum takes over.
  const double half_width = std::max(4.0, 25.0 / (waterfall_high_hz - waterfall_low_hz) * view.measure_plot().width());
  const int edge = qRound(middle.x() - half_width);
  // One pixel high and 17 wide, 8 to each side of the edge, so the count of exact matches is the
  // pen's thickness: 2 for a plain box, 4 for the selected one.
  return count_pixels(image, QRect(edge - 8, qRound(middle.y()), 17, 1), waterfall_view::line_color);
}

struct marked {
  double frequency_hz, start, end;
};

}  // namespace

// Lets a test table hold a column of these lists. The macro specialises a Qt template, so it has
// to stand at global scope, after the type is complete.
Q_DECLARE_METATYPE(std::vector<marked>)

class waterfall_test : public QObject {
  Q_OBJECT

  std::unique_ptr<waterfall_view> view;

  // Delivers one step of input straight to the view. Both branches are synchronous, so the scroll
  // position can be read as soon as this returns.
  void press(int key) {
    if (key == wheel_down || key == wheel_up) {
      const QPointF at = view->measure_plot().center();
      // Qt counts 120 units of angle to a notch, positive when turned away from the user, so `key`
      // gives the direction: wheel_down sends -120. The pixel delta is left empty, as with a plain
      // mouse wheel.
      QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * key), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(view.get(), &wheel);
    } else {
      QTest::keyClick(view.get(), static_cast<Qt::Key>(key));
    }
  }

  // The pair is bottom edge, then top edge, and newer rows are higher, so the second is the latest
  // time in view.
  double shown_top() const { return view->measure_shown_seconds().second; }

 private slots:
  // Set before any widget exists, since label sizes, and the room labels need, follow from the
  // font.
  void initTestCase() { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9)); }

  // Qt Test runs this before each test function and each of its data rows, so no scrolling, marks
  // or rows carry over from one case to the next.
  void init() {
    view = std::make_unique<waterfall_view>();
    view->resize(720, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->begin_stream();
  }
  void cleanup() { view.reset(); }

  // Every tick pushed is found in a row that covers it, holding the loudest
  // of the ticks merged into it; the newest ticks stay whole.
  void history_keeps_each_tick_in_its_merged_row_data() {
    // With the tiers below, 18 ticks fit the finest one's 20 rows, while 60 leave the older 40 in
    // rows of 5 ticks.
    QTest::addColumn<int>("pushed");
    QTest::newRow("within the finest tier") << 18;
    QTest::newRow("finest tier overflowed") << 60;
    QTest::newRow("middle tier overflowed") << 400;
    QTest::newRow("last tier halved three times") << 5000;
  }
  void history_keeps_each_tick_in_its_merged_row() {
    QFETCH(int, pushed);
    // Small enough to overflow after a few pushes, yet within the constructor's conditions: the
    // steps 1, 5 and 25 are each a multiple of the one before, and the last tier's 8 rows are an
    // even number.
    const waterfall_history::tier tiers[] = {{1, 20}, {5, 30}, {25, 8}};
    waterfall_history history(tiers);
    // A fixed seed makes a failure repeatable. With every level random, a maximum taken over the
    // wrong ticks would hardly match by chance.
    std::mt19937 random(11);
    std::vector<waterfall_history::row> rows(static_cast<std::size_t>(pushed));
    for (auto& row : rows) {
      for (auto& level : row) level = static_cast<std::uint8_t>(random() % 256);
      history.push(row);
    }
    QCOMPARE(history.end_tick(), pushed);
    QCOMPARE(history.first_tick(), 0);
    // The ticks just outside [0, pushed) on either side must be reported as not kept.
    QVERIFY(history.find(-1).levels == nullptr);
    QVERIFY(history.find(pushed).levels == nullptr);
    long long rows_kept = 0;
    // Has no step of its own: each pass goes on from the end of the row just found.
    for (long long tick = 0; tick < pushed;) {
      const waterfall_history::found row = history.find(tick);
      QVERIFY2(row.levels != nullptr, qPrintable(QString::number(tick)));
      // Each row must start exactly where the last one ended, which rules out both gaps and
      // overlaps over the whole session.
      QCOMPARE(row.first_tick, tick);
      // An end past `tick` is also what keeps this loop advancing; the upper bound forbids a
      // merged row that claims ticks not pushed yet.
      QVERIFY(row.end_tick > tick && row.end_tick <= pushed);
      waterfall_history::row loudest{};
      // Works out the expected row independently from the pushed ones: the maximum of each bin
      // over all the ticks covered.
      for (long long t = row.first_tick; t < row.end_tick; ++t) {
        for (int b = 0; b < waterfall_bins; ++b) loudest[b] = std::max(loudest[b], rows[static_cast<std::size_t>(t)][b]);
      }
      QVERIFY2(std::equal(loudest.begin(), loudest.end(), row.levels), qPrintable(QString::number(tick)));
      // The newest 20 ticks at full resolution.
      if (tick >= pushed - 20) QCOMPARE(row.end_tick - row.first_tick, 1);
      tick = row.end_tick;
      ++rows_kept;
    }
    // Bounded: at most the tiers' rows and a group waiting to merge each.
    QVERIFY2(rows_kept <= 20 + 5 + 30 + 8, qPrintable(QString::number(rows_kept)));
  }

  void history_tells_which_ticks_were_merged() {
    const waterfall_history::tier tiers[] = {{1, 4}, {2, 4}};
    waterfall_history history(tiers);
    const waterfall_history::row row{};
    // Four rows may stay at full resolution and the fifth waits alone, as merging into the next
    // tier takes a pair.
    for (int k = 0; k < 5; ++k) history.push(row);
    QCOMPARE(history.take_merged(), std::pair(0LL, 0LL));
    history.push(row);
    // The sixth row completes the pair, so ticks 0 and 1 become one row, reported as [0, 2).
    QCOMPARE(history.take_merged(), std::pair(0LL, 2LL));
    // Asking resets the record, so a second call without a push in between reports nothing.
    QCOMPARE(history.take_merged(), std::pair(0LL, 0LL));
    // The last tier halves when full: all its ticks change.
    for (int k = 0; k < 6; ++k) history.push(row);
    // After 12 pushes the newest 4 ticks are whole and ticks 0 to 7 fill the last tier with four
    // rows of 2. Halving turns these into two rows of 4, so the span reported reaches back to 0
    // although ticks 0 and 1 were reported before.
    QCOMPARE(history.take_merged(), std::pair(0LL, 8LL));
    QCOMPARE(history.find(0).end_tick, 4);
    // Cleared, the next row is at the tick given.
    history.clear(100);
    QCOMPARE(history.first_tick(), 100);
    // Tick 100 is where the next row goes, but it cannot be found until that row is pushed.
    QVERIFY(history.find(99).levels == nullptr && history.find(100).levels == nullptr);
    history.push(row);
    QCOMPARE(history.find(100).first_tick, 100);
    QCOMPARE(history.end_tick(), 101);
  }

  // Five minutes, the start's tone out of view while following, in view
  // after Home, still drawn from the rows kept.
  void rows_are_kept_past_the_view_and_reached_by_scrolling() {
    view->add_rows(make_rows(0, 300, 1000, in_first_ten_seconds));
    QCOMPARE(view->count_rows(), 3000);
    // The view is 900 rows or 90 s high, so following the newest of 300 s it starts at 210.
    QCOMPARE(view->measure_shown_seconds(), std::pair(210.0, 300.0));
    const QRect plot = view->measure_plot();
    // Widget heights grow downwards and older rows lie lower, so a time before the view maps below
    // the plot.
    QVERIFY(view->map_to_view(1000, 7).y() > plot.bottom());
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Home);
    QCOMPARE(view->measure_shown_seconds(), std::pair(0.0, 90.0));
    const QImage image = view->grab().toImage();
    const QPoint tone = view->map_to_view(1000, 7).toPoint();
    QVERIFY(plot.contains(tone));
    QVERIFY2(image.pixelColor(tone).lightness() > 150, qPrintable(image.pixelColor(tone).name()));
    // The same moment at another frequency: the light must come from the tone's bin and not from
    // the whole row.
    const QPoint quiet = view->map_to_view(1500, 7).toPoint();
    QVERIFY2(image.pixelColor(quiet).lightness() < 60, qPrintable(image.pixelColor(quiet).name()));
    // After the tone: quiet at its frequency too.
    const QPoint after = view->map_to_view(1000, 40).toPoint();
    QVERIFY(image.pixelColor(after).lightness() < 60);
  }

  void keys_and_wheel_move_the_view_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<double>("top");
    // Each line scrolled is 5 s, as for the Down key. The lines to a notch are a setting of the
    // platform, so the expected value is computed: with 3 lines a notch is 15 s and the top goes
    // to 585.
    const double notch = QApplication::wheelScrollLines() * 5.0;
    // A page is the whole view: from 600 one goes to 510. Home puts the top at 90, with the
    // session's start at the bottom edge. Steps beyond either end are cut off there, so Up at the
    // newest and Page Down after Home change nothing.
    QTest::newRow("Page Down") << QList<int>{Qt::Key_PageDown} << 510.0;
    QTest::newRow("Page Down, Page Up") << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp} << 600.0;
    QTest::newRow("Down") << QList<int>{Qt::Key_Down} << 595.0;
    QTest::newRow("Down twice, Up") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << 595.0;
    QTest::newRow("Up at the newest") << QList<int>{Qt::Key_Up} << 600.0;
    QTest::newRow("Home") << QList<int>{Qt::Key_Home} << 90.0;
    QTest::newRow("Home, Page Down") << QList<int>{Qt::Key_Home, Qt::Key_PageDown} << 90.0;
    QTest::newRow("Home, Page Up") << QList<int>{Qt::Key_Home, Qt::Key_PageUp} << 180.0;
    QTest::newRow("Home, End") << QList<int>{Qt::Key_Home, Qt::Key_End} << 600.0;
    QTest::newRow("wheel down") << QList<int>{wheel_down} << 600 - notch;
    QTest::newRow("wheel down twice, up") << QList<int>{wheel_down, wheel_down, wheel_up} << 600 - notch;
    QTest::newRow("wheel up at the newest") << QList<int>{wheel_up} << 600.0;
  }
  void keys_and_wheel_move_the_view() {
    QFETCH(QList<int>, keys);
    QFETCH(double, top);
    view->add_rows(make_rows(0, 600));
    view->setFocus();
    for (int key : keys) press(key);
    QCOMPARE(shown_top(), top);
    // Only the newest follows new rows.
    QCOMPARE(view->is_following(), top == 600.0);
    // The bar counts rows back from the newest: 0 while following, 50 with the top at 595, 5100
    // after Home.
    QCOMPARE(view->scroll_bar()->value(), qRound((600 - top) * waterfall_rows_per_second));
  }

  void new_rows_leave_a_scrolled_back_view_alone() {
    view->add_rows(make_rows(0, 300, 1000, in_first_ten_seconds));
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    const auto shown = view->measure_shown_seconds();
    const QRect plot = view->measure_plot();
    // Only the plot is compared, since the scroll bar is expected to change.
    const QImage before = view->grab(plot).toImage();
    const int value = view->scroll_bar()->value();
    // The new rows carry a tone throughout, so any of them drawn into the old view would change
    // the picture; plain noise could go unnoticed.
    view->add_rows(make_rows(300, 10, 1000, [](double) { return true; }));
    QCOMPARE(view->measure_shown_seconds(), shown);
    QVERIFY(!view->is_following());
    QVERIFY(view->grab(plot).toImage() == before);
    // The bar's handle moves away from the newest instead.
    QCOMPARE(view->scroll_bar()->value(), value + 100);
    // Back at the newest, the view follows again.
    QTest::keyClick(view.get(), Qt::Key_End);
    view->add_rows(make_rows(310, 10));
    QCOMPARE(shown_top(), 320.0);
    QVERIFY(view->is_following());
  }

  // Rows merged into seconds while in view are drawn as the seconds they
  // are now, as they would be when scrolled to afresh.
  void rows_merged_in_view_are_drawn_merged() {
    // Every other tick is lit, so the track is dotted at full resolution and solid once merged by
    // maximum. The 600 s are 6000 rows, just what the finest tier holds, so nothing is merged yet.
    view->add_rows(make_rows(0, 600, 1000, [](double at) { return at < 60 && std::lround(at * 10) % 2 == 0; }));
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Home);
    const QRect plot = view->measure_plot();
    const QImage fine = view->grab(plot).toImage();
    // 300 more rows push the oldest 300 ticks into rows of a second, while the view still shows
    // them.
    view->add_rows(make_rows(600, 30));
    const QImage merged = view->grab(plot).toImage();
    QVERIFY(merged != fine);
    // Goes to 90 to 180 s, which shares no row with the first view, so that Home has to draw the
    // oldest rows anew.
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    QTest::keyClick(view.get(), Qt::Key_Home);
    QCOMPARE(view->measure_shown_seconds(), std::pair(0.0, 90.0));
    QVERIFY(view->grab(plot).toImage() == merged);
  }

  void new_session_or_clearing_leaves_nothing_of_the_last_data() {
    QTest::addColumn<bool>("new_session");
    QTest::newRow("new session") << true;
    QTest::newRow("cleared") << false;
  }
  void new_session_or_clearing_leaves_nothing_of_the_last() {
    QFETCH(bool, new_session);
    // Leaves behind one of everything that could survive: lit rows, a line on them and a later
    // one, a tone, and a selection that has scrolled the view back.
    view->add_rows(make_rows(0, 200, 900, [](double at) { return at < 100; }));
    view->mark_line(900, 5, 17, QStringLiteral("807E8066AA"));
    view->mark_line(900, 110, 122, QStringLiteral("21F0A0FF00"));
    view->set_tones({{900, QStringLiteral("900")}});
    view->show_line(900, 5, 17);
    QVERIFY(!view->is_following());
    if (new_session) {
      view->begin_stream();
      QCOMPARE(view->count_rows(), 0);
    } else {
      view->clear();
      // Clearing drops the rows but not the clock: the 2000 rows added still count, so the next
      // one belongs at 200 s.
      QCOMPARE(view->count_rows(), 2000);
    }
    QVERIFY(view->is_following());
    QCOMPARE(view->scroll_bar()->value(), 0);
    QCOMPARE(view->scroll_bar()->maximum(), 0);
    QVERIFY(view->list_label_rects().empty());
    // 0 after a new session, 200 after clearing. In the first case the new rows cover 5 to 17 s
    // again, where a leftover mark would show.
    const double from = view->count_rows() / double(waterfall_rows_per_second);
    view->add_rows(make_rows(from, 30));
    // Nothing of the last rows, boxes or the selection anywhere in view,
    // even where the new session's times meet the old lines'.
    const QImage image = view->grab().toImage();
    const QRect plot = view->measure_plot();
    QCOMPARE(count_pixels(image, plot, waterfall_view::line_color), 0);
    QCOMPARE(count_pixels(image, plot, Qt::white), 0);
    int lit = 0;
    // Walks the whole height of the plot in the tone's column. The time given to map_to_view()
    // does not matter, as only x is used.
    for (int y = plot.top(); y <= plot.bottom(); ++y) lit += image.pixelColor(view->map_to_view(900, 0).toPoint().x(), y).lightness() > 100;
    QCOMPARE(lit, 0);
    // A new session drops the tones; clearing keeps what is followed now.
    const int tone_x = qRound(view->map_to_view(900, 0).x());
    // Looks for the tone's marker in a small square just above the plot, centred on the tone.
    QCOMPARE(count_pixels(image, QRect(tone_x - 3, plot.top() - 8, 7, 7), QColor(255, 140, 0)) > 0, !new_session);
    // Lines marked now are boxed where their times are, counted from the
    // session's start either way.
    view->mark_line(900, from + 5, from + 17, QStringLiteral("807E8066AA"));
    QCOMPARE(view->list_label_rects().size(), std::size_t(1));
    QVERIFY(!view->list_label_rects()[0].isEmpty());
    QVERIFY(measure_edge(*view, view->grab().toImage(), 900, from + 11) >= 2);
  }

  void show_line_brings_an_old_line_into_view() {
    view->add_rows(make_rows(0, 600));
    view->mark_line(700, 60, 72, QStringLiteral("807E8066AA"));
    view->mark_line(1200, 540, 552, QStringLiteral("21F0A0FF00"));
    const QRect plot = view->measure_plot();
    // The view shows 510 to 600 s, so a line at 60 s is out of it and its label rectangle is
    // empty, though it still has its place in the list.
    QVERIFY(!plot.contains(view->map_to_view(700, 66).toPoint()));
    QVERIFY(view->list_label_rects()[0].isEmpty());
    // One in view already: the view stays as it is, the box turns selected.
    QCOMPARE(measure_edge(*view, view->grab().toImage(), 1200, 546), 2);
    view->show_line(1200, 540, 552);
    QVERIFY(view->is_following());
    QCOMPARE(shown_top(), 600.0);
    QCOMPARE(measure_edge(*view, view->grab().toImage(), 1200, 546), 4);
    // An old one is scrolled to the middle, and only it is selected.
    view->show_line(700, 60, 72);
    QVERIFY(!view->is_following());
    QVERIFY(std::abs(view->map_to_view(700, 66).y() - plot.center().y()) < 2);
    QVERIFY(!view->list_label_rects()[0].isEmpty());
    QCOMPARE(measure_edge(*view, view->grab().toImage(), 700, 66), 4);
    view->show_line(1200, 540, 552);
    // The view stood around 66 s, so this line was out of it again. Only its being in view is
    // checked.
    QVERIFY(plot.contains(view->map_to_view(1200, 546).toPoint()));
    QCOMPARE(measure_edge(*view, view->grab().toImage(), 1200, 546), 4);
    view->clear_selection();
    QCOMPARE(measure_edge(*view, view->grab().toImage(), 1200, 546), 2);
    // A line near the start is shown with the start at the bottom.
    view->show_line(700, 1, 13);
    // Its middle is 7 s, and centring it would put the bottom edge at -38 s, so the view stops at
    // the session's start instead.
    QCOMPARE(view->measure_shown_seconds(), std::pair(0.0, 90.0));
  }

  void labels_of_close_lines_do_not_overlap_data() {
    QTest::addColumn<std::vector<marked>>("lines");
    // Boxes reach 25 Hz to each side, so those of 700 and 730 Hz overlap from 705 to 725 and their
    // labels compete for the same room.
    QTest::newRow("30 Hz apart at once") << std::vector<marked>{{700, 20, 32}, {730, 20, 32}};
    QTest::newRow("five close in time") << std::vector<marked>{
        {700, 20, 32}, {720, 22, 34}, {745, 24, 36}, {760, 25, 37}, {800, 26, 38}};
    // These end at 92 and 93 s while the view ends at 90, so the boxes run past the top edge and
    // the labels have to be kept inside it.
    QTest::newRow("at the top edge") << std::vector<marked>{{700, 80, 92}, {730, 80, 92}, {760, 81, 93}};
    QTest::newRow("at the right edge") << std::vector<marked>{{2460, 20, 32}, {2490, 20, 32}};
    QTest::newRow("one after another on a track") << std::vector<marked>{{700, 20, 32}, {700, 33, 45}, {700, 46, 58}};
  }
  void labels_of_close_lines_do_not_overlap() {
    QFETCH(std::vector<marked>, lines);
    // Exactly one view of rows, so each line is at least partly in view and show_line() below
    // selects without scrolling.
    view->add_rows(make_rows(0, 90));
    for (const marked& line : lines) view->mark_line(line.frequency_hz, line.start, line.end, QStringLiteral("807E8066AA"));
    // Selected, one keeps its place and is drawn on top of no other.
    view->show_line(lines.back().frequency_hz, lines.back().start, lines.back().end);
    const std::vector<QRect> rects = view->list_label_rects();
    QCOMPARE(rects.size(), lines.size());
    const QRect plot = view->measure_plot();
    const QImage image = view->grab().toImage();
    for (std::size_t i = 0; i < rects.size(); ++i) {
      QVERIFY2(!rects[i].isEmpty() && plot.contains(rects[i]), qPrintable(QString::number(i)));
      // Drawn where it says: the token's text in the line colour.
      QVERIFY(count_pixels(image, rects[i], waterfall_view::line_color, 40) > 20);
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        QVERIFY2(!rects[i].intersects(rects[j]), qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
      }
    }
    // A label stays beside its own box: level with it or stacked nearby.
    for (std::size_t i = 0; i < rects.size(); ++i) {
      // The line's end is the upper edge of its box, as later times are higher.
      const QPointF top = view->map_to_view(lines[i].frequency_hz, lines[i].end);
      QVERIFY(std::abs(rects[i].center().x() - top.x()) < 120);
      // A line ending after the newest row maps above the plot, so the plot's top stands in for
      // it. Up to five label heights leave room for stacking.
      QVERIFY(std::abs(rects[i].top() - std::max<double>(plot.top(), top.y())) <= 5 * rects[i].height());
    }
  }

  // Eight hours kept whole in bounded memory, the first seconds still there.
  void long_session_fits_in_bounded_memory() {
    // Two quiet rows, added over and over; nothing in them depends on the time, so one copy serves
    // for the whole session.
    std::vector<std::vector<float>> rows = make_rows(0, 0.2);
    view->add_rows(make_rows(0, 20, 1000, in_first_ten_seconds));
    const long long hours = 8;
    // Starts at 200, after the 20 s with the tone, and ends at 288000 rows. Adding two at a time
    // has the history merge little by little, as a live session would.
    for (long long k = 200; k < hours * 3600 * waterfall_rows_per_second; k += 2) view->add_rows(rows);
    QCOMPARE(view->count_rows(), hours * 3600 * waterfall_rows_per_second);
    const std::size_t bytes = view->count_kept_bytes();
    QVERIFY2(bytes < 30'000'000, qPrintable(QString::number(bytes)));
    view->setFocus();
    // The first seconds are long since merged into rows of a second. The tone starts and ends on
    // whole seconds, so merging does not smear it into the quiet.
    QTest::keyClick(view.get(), Qt::Key_Home);
    QCOMPARE(view->measure_shown_seconds(), std::pair(0.0, 90.0));
    const QImage image = view->grab().toImage();
    QVERIFY(image.pixelColor(view->map_to_view(1000, 7).toPoint()).lightness() > 150);
    QVERIFY(image.pixelColor(view->map_to_view(1000, 40).toPoint()).lightness() < 60);
  }

  void time_scale_names_round_times_data() {
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("top");
    // The 300 ms put the clock's whole seconds between session seconds: the label 12:02:00 belongs
    // at 119.7 s, not 120.
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0, 0, 300), QTimeZone::utc());
    QTest::newRow("UTC clock") << noon << 120.0 << "^\\d\\d:\\d\\d:\\d\\d$" << "12:02:00";
    QTest::newRow("UTC past midnight") << QDateTime(QDate(2024, 5, 1), QTime(23, 59, 30), QTimeZone::utc()) << 90.0
                                       << "^\\d\\d:\\d\\d:\\d\\d$" << "00:01:00";
    // The same instant written at two hours' offset, which must still be shown in UTC. An invalid
    // QDateTime in the rows after it means no start time, so the scale counts from the session's
    // start.
    QTest::newRow("UTC from another zone") << noon.toOffsetFromUtc(7200) << 120.0 << "^\\d\\d:\\d\\d:\\d\\d$" << "12:02:00";
    QTest::newRow("into the recording") << QDateTime() << 180.0 << "^\\d+:\\d\\d$" << "3:00";
    QTest::newRow("hours into the recording") << QDateTime() << 7200.0 << "^\\d+:\\d\\d:\\d\\d$" << "2:00:00";
  }
  void time_scale_names_round_times() {
    QFETCH(QDateTime, start);
    QFETCH(double, seconds);
    QFETCH(QString, pattern);
    QFETCH(QString, top);
    view->begin_stream(start.isValid() ? std::optional(start) : std::nullopt);
    view->add_rows(make_rows(0, seconds));
    const auto labels = view->list_time_labels();
    QVERIFY(labels.size() >= 3);
    QCOMPARE(labels.front().second, top);
    const QRegularExpression format(pattern);
    // Each label at the height of the time it names, on a round step.
    const auto read_seconds = [&](const QString& text) {
      long long total = 0;
      // Folds the parts in base 60, whether there are two or three: "3:00" gives 180 and
      // "12:02:00" gives 43320.
      for (const QString& part : text.split(u':')) total = total * 60 + part.toLongLong();
      if (!start.isValid()) return double(total);
      const QDateTime utc = start.toUTC();
      const long long clock = utc.time().msecsSinceStartOfDay();
      // Clock time back to session time. Past midnight the difference is negative and fmod() would
      // keep the sign, so a day is added first: 00:01:00 with a start at 23:59:30 gives 60 - 86370
      // + 86400 = 90 s.
      return std::fmod(total * 1000.0 - clock + 86400e3, 86400e3) / 1000;
    };
    std::vector<double> times;
    for (const auto& [y, text] : labels) {
      QVERIFY2(format.match(text).hasMatch(), qPrintable(text));
      const double at = read_seconds(text);
      // Label heights are whole pixels, hence the tolerance of one.
      QVERIFY2(std::abs(view->map_to_view(1000, at).y() - y) <= 1, qPrintable(text));
      times.push_back(at);
    }
    // Labels run from top to bottom, so times fall and the step is positive.
    const double step = times[0] - times[1];
    const int text_height = QFontMetrics(view->font()).height();
    QVERIFY(view->map_to_view(1000, 0).y() - view->map_to_view(1000, step).y() >= 2 * text_height * 0.85);
    for (std::size_t k = 1; k < times.size(); ++k) QVERIFY(std::abs(times[k - 1] - times[k] - step) < 1e-6);
    const auto shown = view->measure_shown_seconds();
    // The lowest label is in view and one more step down would not be, so none is left out at the
    // bottom. The max() keeps the limit at the session's start should the edge lie before it.
    QVERIFY(times.back() >= std::max(0.0, shown.first) && times.back() - step < std::max(0.0, shown.first));
  }

  void time_scale_is_legible_in_both_palettes_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void time_scale_is_legible_in_both_palettes() {
    QFETCH(bool, dark);
    if (dark) {
      QPalette palette;
      // Only the background and text roles change, so the scale must take its colours from the
      // palette to stay legible.
      palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
      palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
      view->setPalette(palette);
    }
    view->add_rows(make_rows(0, 120));
    const QRect plot = view->measure_plot();
    // Just the strip left of the plot, so that the spectrum's own colours do not count towards the
    // contrast.
    const QImage scale = view->grab(QRect(0, plot.top(), plot.left(), plot.height())).toImage();
    QVERIFY2(testing::measure_contrast(scale) >= 4.5, qPrintable(QString::number(testing::measure_contrast(scale))));
  }

  void focus_comes_by_tab_and_is_framed() {
    // Uses a window of its own, as moving by Tab needs a second widget to come from. The layout
    // gives both widgets to the window, which deletes them.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* waterfall = new waterfall_view;
    layout->addWidget(before);
    layout->addWidget(waterfall);
    window.resize(720, 440);
    window.show();
    // Keyboard focus takes effect only in an active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(!waterfall->accessibleName().isEmpty());
    before->setFocus();
    const QColor highlight = waterfall->palette().color(QPalette::Highlight);
    // Grabs afresh on each call, and counts the highlight colour in the top two and bottom two
    // lines of pixels.
    const auto count_framed = [&] {
      const QImage image = waterfall->grab().toImage();
      return count_pixels(image, QRect(0, 0, image.width(), 2), highlight) +
             count_pixels(image, QRect(0, image.height() - 2, image.width(), 2), highlight);
    };
    QCOMPARE(count_framed(), 0);
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(waterfall->hasFocus());
    // Two lines at the top and two at the bottom, each lit over the full width: the frame is 2
    // pixels thick and unbroken.
    QCOMPARE(count_framed(), 4 * waterfall->width());
    // Qt reports Shift+Tab as a key of its own, Backtab, with Shift still held.
    QTest::keyClick(waterfall, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(before->hasFocus());
    QCOMPARE(count_framed(), 0);
  }
};

// Supplies main() with a QApplication, which widgets need. The class is declared in a source file,
// so its generated meta-object code has to be included after it.
QTEST_MAIN(waterfall_test)
#include "waterfall_test.moc"
