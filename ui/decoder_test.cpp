// The decoder window with real widgets and real input events: layout, the
// decode action with its dialogs, the keyboard and the wheel.
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QTreeWidget>
#include <QWheelEvent>
#include <nlohmann/json.hpp>
#include <limits>
#include <sstream>

#include "cli/decode_command.h"
#include "decoding/beacon.h"
#include "decoding/result_rows.h"
#include "ui/decoder.h"
#include "ui/test_support.h"

using namespace ondravel;
using ondravel::testing::message_box_closer;

namespace {

using rows = QList<QPair<QString, QString>>;

// Reads the table back as label and value pairs in display order, so one QCOMPARE against a `rows`
// list checks the texts, their order and their number together. An empty table gives an empty
// list.
rows shown_rows(const decoder_window& w) {
  rows result;
  for (int i = 0; i < w.result_tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = w.result_tree->topLevelItem(i);
    result.append({item->text(0), item->text(1)});
  }
  return result;
}

// What the table shows for sample_line. The order matters: the copy test picks rows by index, and
// the tooltip test relies on the battery rows being 1 to 3 and the reset time being row 13.
const rows sample_rows = {
    {"Message Type", "Type 1"},
    {"Battery Voltage (V)", "3.30 V"},
    {"Battery Current (mA)", "23.70 mA"},
    {QString::fromUtf8("Battery Temperature (\u00B0C)"), QString::fromUtf8("25.04 \u00B0C")},
    {"Operation Modes", "Normal"},
    {"Kill Switch Main", "Normal"},
    {"Kill Switch FAB", "Normal"},
    {"Antenna Deploy Status", "Success"},
    {"Solar Cell +Y", "True"},
    {"Solar Cell +X", "False"},
    {"Solar Cell -Z", "True"},
    {"Solar Cell -X", "False"},
    {"Solar Cell +Z", "True"},
    {"Time After Last Reset (hours)", "5"},
};

// A full beacon line with uneven spacing. The last word, 807E8066AA, is the part that gets
// decoded: ten hexadecimal digits, so 40 bits, of which the first byte 0x80 is the battery
// voltage's raw 128.
const QString sample_line = QStringLiteral("Hollent  QW4NID 000000  807E8066AA");

// Types `text` into the empty field and presses Decode with the mouse.
void type_and_decode(decoder_window& w, const QString& text) {
  // keyClicks adds to what the field already holds, so without this a second call in the same test
  // would type its line onto the end of the first.
  w.entry->clear();
  QTest::keyClicks(w.entry, text);
  // The decode handler runs inside this call, error dialog included. A test that passes a line
  // meant to be refused therefore creates its message_box_closer before calling.
  QTest::mouseClick(w.decode_button, Qt::LeftButton);
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for its namesake. init and cleanup give every run, and every data row, a window of its own.
// Tests that change the style, palette or layout direction of the whole application put it back
// through a scope guard, because those settings outlive the window.
class decoder_test : public QObject {
  Q_OBJECT

 private slots:
  // One font on every platform, so that sizes measured in the tests do not
  // depend on the machine's default.
  void initTestCase() { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9)); }

  // Runs before each test function and again before each of its data rows. When the check here
  // fails, Qt Test skips the test body, so the tests can use `w` without testing it for null.
  void init() {
    w = testing::open_window();
    QVERIFY(w != nullptr);
  }
  // Runs after a failed test too. A failing QCOMPARE returns from the middle of a test, so closing
  // the window here rather than in the test bodies keeps it from lingering into the next one.
  void cleanup() { w.reset(); }

  // Pins the texts, fonts, colours and scrollbar policies of a window nobody has touched yet.
  void window_and_widgets_are_set_up() {
    QCOMPARE(w->root->windowTitle(), QStringLiteral("Ondravel CW Decoder V1.0 by QZ7KAM"));
    // Holds where the screen has room for 400 by 800 plus the frame and the content needs no more
    // than 400. first_size_fits_the_screen covers the clamped cases.
    QCOMPARE(w->root->size(), QSize(400, 800));
    QVERIFY(!w->root->windowIcon().isNull());
    QCOMPARE(w->root->windowIcon().availableSizes().size(), 7);
    QVERIFY(!w->image_label->accessibleName().isEmpty());
    QCOMPARE(w->root->menuBar()->actions().size(), 3);
    QCOMPARE(w->canvas->widget(), w->content_frame);
    QCOMPARE(w->canvas->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // With the bar permanently shown, the viewport's width does not change when the content grows
    // taller than the view. The minimum width, panel plus scrollbar, depends on that.
    QCOMPARE(w->canvas->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(w->scrollbar->isVisible());
    // The member is the scroll area's own bar and not a separate widget, so setting its value
    // moves the view.
    QCOMPARE(w->scrollbar, w->canvas->verticalScrollBar());
    QVERIFY(w->content_frame->autoFillBackground());
    QCOMPARE(w->content_frame->palette().color(QPalette::Window), QColor(Qt::white));

    // A pixmap's size is in device pixels, so 300 by 300 here means a scale of 1. At a scale of
    // 1.25 the same picture would hold 375 by 375.
    QCOMPARE(w->image_label->pixmap().size(), QSize(300, 300));
    QCOMPARE(w->title_label->text(), QStringLiteral("Ondravel CW Decoder"));
    // family() gives back the name that was asked for, even where the system substitutes another
    // font. The font really used comes from QFontInfo, as in the Windows test below.
    QCOMPARE(w->title_label->font().family(), QStringLiteral("Helvetica"));
    QCOMPARE(w->title_label->font().pointSize(), 16);
    QVERIFY(w->title_label->font().bold());
    QCOMPARE(w->entry_label->text(), QStringLiteral("Enter Hexadecimal Data:"));
    QCOMPARE(w->entry_label->font().pointSize(), 12);
    QVERIFY(!w->entry_label->font().bold());
    for (const QWidget* label : {static_cast<QWidget*>(w->title_label), static_cast<QWidget*>(w->entry_label)}) {
      // The label colours are compared with fixed white and black, not with the application's
      // palette, so a label that merely inherited its colours would pass only on a light desktop.
      QCOMPARE(label->palette().color(QPalette::Window), QColor(Qt::white));
      QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    QVERIFY(w->entry->text().isEmpty());
    QVERIFY(w->entry->maxLength() > 1'000'000);
    QCOMPARE(w->decode_button->text(), QStringLiteral("Decode"));
    QCOMPARE(w->result_tree->columnCount(), 2);
    QCOMPARE(w->result_tree->headerItem()->text(0), QStringLiteral("Key"));
    QCOMPARE(w->result_tree->headerItem()->text(1), QStringLiteral("Value"));
    // The rows have no children, so the table leaves out the column of expand arrows and its
    // indent.
    QVERIFY(!w->result_tree->rootIsDecorated());
    QCOMPARE(w->result_tree->topLevelItemCount(), 0);
  }

  // Windows has no Helvetica: the title and the prompt come out in Arial,
  // its metric twin. (fontconfig maps Helvetica to a twin of its own
  // choosing, so elsewhere there is no one right answer.)
  void title_and_prompt_are_arial_on_windows() {
#ifndef Q_OS_WIN
    // QSKIP returns from the test function, so off Windows the checks below are compiled but not
    // run.
    QSKIP("fontconfig chooses Helvetica's stand-in here");
#endif
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
      QSKIP("offscreen reads font files, not the list Windows offers; run on the windows platform");
    }
    QVERIFY2(QFontDatabase::hasFamily(QStringLiteral("Arial")), "every Windows has Arial");
    for (const QLabel* label : {w->title_label, w->entry_label}) {
      // QFontInfo tells which family the system matched to the request, where font().family()
      // would still answer Helvetica.
      QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Arial"));
    }
  }

  // Top to bottom in order, centred, each with its spacing above and below,
  // and content_frame at its natural size at the top of the view, centred.
  void content_is_stacked_with_its_spacing() {
    QCOMPARE(w->content_frame->y(), 0);
    // Centres and halves are whole numbers here, and an odd width rounds one way or the other, so
    // one pixel of difference is allowed.
    QVERIFY(qAbs(w->content_frame->geometry().center().x() - w->canvas->viewport()->width() / 2) <= 1);
    // Equal to its sizeHint means the scroll area has not stretched the panel to fill the
    // viewport.
    QCOMPARE(w->content_frame->size(), w->content_frame->sizeHint());
    struct stacked {
      const char* name;
      QWidget* widget;
      int spacing;
    };
    // Each spacing applies both above and below its widget, and neighbouring spacings add up.
    // Between title_label and entry_label the gap is 10 + 5 = 15, and between entry_label and
    // entry it is 5 + 5 = 10. The list must be in top-to-bottom order, since each position is
    // worked out from the widget before it.
    const stacked stack[] = {{"top_frame", w->top_frame, 10},     {"title_label", w->title_label, 10},
                             {"entry_label", w->entry_label, 5}, {"entry", w->entry, 5},
                             {"decode_button", w->decode_button, 10}, {"result_tree", w->result_tree, 10}};
    // The first pixel row below the previous widget. It starts at the panel's top edge, so
    // top_frame is expected at 0 + 0 + 10 = 10.
    int bottom = 0;
    int spacing_below = 0;
    for (const auto& [name, widget, spacing] : stack) {
      const QRect box = widget->geometry();
      QVERIFY2(box.top() == bottom + spacing_below + spacing, name);
      QVERIFY2(qAbs(box.center().x() - w->content_frame->width() / 2) <= 1, name);
      // QRect::bottom() is the last row inside the rectangle, top + height - 1, so one more gives
      // the first free row.
      bottom = box.bottom() + 1;
      spacing_below = spacing;
    }
    // The panel ends right after the last widget's lower spacing, with nothing added beneath the
    // table.
    QCOMPARE(w->content_frame->height(), bottom + spacing_below);
    // The position is relative to the label's parent, so the picture starts at that parent's
    // corner with no margin.
    QCOMPARE(w->image_label->geometry(), QRect(0, 0, 300, 300));
  }

  // A window wider than the panel has the panel in its middle, at the top.
  void wide_window_centres_the_panel_data() {
    QTest::addColumn<int>("width");
    // A width of 0 stands for leaving the window at the size it opened with.
    QTest::newRow("first size") << 0;
    QTest::newRow("600") << 600;
    QTest::newRow("1600, as maximised") << 1600;
  }
  void wide_window_centres_the_panel() {
    QFETCH(int, width);
    if (width > 0) w->root->resize(width, 700);
    // A window manager may apply a resize later, so this waits for the width to arrive. For the
    // row with 0 there is nothing to wait for, and the first half is true at once.
    QTRY_VERIFY(width == 0 || w->root->width() == width);
    // Lets pending layout work move the panel before its position is read.
    QCoreApplication::processEvents();
    const int spare = w->canvas->viewport()->width() - w->content_frame->width();
    QVERIFY(spare >= 0);
    QCOMPARE(w->content_frame->y(), 0);
    // Half of an odd spare width is rounded: with 25 pixels to spare, any x from 11 to 13 passes.
    QVERIFY2(qAbs(w->content_frame->x() - spare / 2) <= 1,
             qPrintable(QStringLiteral("x %1, spare %2").arg(w->content_frame->x()).arg(spare)));
    // The view scrolls only up and down.
    QCOMPARE(w->canvas->horizontalScrollBar()->maximum(), 0);
  }

  // The window cannot be made narrower than the panel beside the scrollbar,
  // so the prompt and the Value column are never cut off.
  void smallest_window_keeps_the_panel_whole() {
    // Asks for far less than is allowed. Qt holds a resize to the widget's minimum size, which the
    // next check reads back.
    w->root->resize(100, 100);
    QCoreApplication::processEvents();
    QCOMPARE(w->root->size(), w->root->minimumSize());
    QCOMPARE(w->root->height(), smallest_size.height());
    QVERIFY(w->canvas->viewport()->width() >= w->content_frame->width());
    for (const QWidget* widget : {static_cast<QWidget*>(w->entry_label), static_cast<QWidget*>(w->entry),
                                  static_cast<QWidget*>(w->result_tree)}) {
      // The widgets sit inside content_frame, so their own geometry is relative to the panel.
      // mapTo turns the corner into viewport coordinates, where being cut off can be judged.
      const QRect box(widget->mapTo(w->canvas->viewport(), QPoint(0, 0)), widget->size());
      // right() is the last pixel column inside the box, so it has to be strictly less than the
      // viewport's width.
      QVERIFY2(box.left() >= 0 && box.right() < w->canvas->viewport()->width(), qPrintable(widget->accessibleName()));
    }
    // No wider than needed: one pixel less would cut the panel.
    QCOMPARE(w->root->minimumWidth(), w->content_frame->width() + w->scrollbar->width());
  }

  // The minimum width from the panel's and the screen's: the panel's, unless
  // the screen is narrower.
  void minimum_size_is_the_panel_on_the_screen_data() {
    // Every row is worked out with a frame of 16 by 40 pixels, which the test passes in.
    QTest::addColumn<int>("content_width");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("full HD") << 376 << QSize(1920, 1040) << QSize(376, 200);
    QTest::newRow("larger font") << 520 << QSize(1920, 1040) << QSize(520, 200);
    // The screen leaves 480 - 16 = 464 for the window, less than the 520 the panel wants, so the
    // screen wins.
    QTest::newRow("screen narrower than the panel") << 520 << QSize(480, 1040) << QSize(464, 200);
    // The content would be satisfied with 150, and smallest_size raises that to 200.
    QTest::newRow("tiny content") << 150 << QSize(1920, 1040) << QSize(200, 200);
    // 150 - 16 = 134 and 120 - 40 = 80 both fall below smallest_size. The floor is applied last,
    // so the result may be larger than the screen.
    QTest::newRow("tiny screen") << 376 << QSize(150, 120) << QSize(200, 200);
  }
  void minimum_size_is_the_panel_on_the_screen() {
    QFETCH(int, content_width);
    QFETCH(QSize, available);
    QFETCH(QSize, minimum);
    QCOMPARE(fit_minimum_size(content_width, available, QSize(16, 40)), minimum);
  }

  // Only on a screen narrower than the panel can the window be narrower;
  // then the right-hand part of the content is cut off, and nothing moves
  // it sideways.
  void narrow_window_cuts_the_content_off_on_the_right() {
    // Taken before the window shrinks, to show below that the panel keeps its width and is not
    // squeezed.
    const int content_width = w->content_frame->width();
    // As on a screen 200 pixels wide.
    w->root->setMinimumSize(smallest_size);
    w->root->resize(200, 800);
    QTRY_VERIFY(w->canvas->viewport()->width() < content_width);
    QCoreApplication::processEvents();
    QCOMPARE(w->content_frame->width(), content_width);
    // With no spare width there is nothing to centre: the panel's left edge stays at the
    // viewport's left edge.
    QCOMPARE(w->content_frame->x(), 0);
    QVERIFY(!w->canvas->horizontalScrollBar()->isVisible());

    // Neither the wheel nor moving the focus shifts the content sideways.
    QApplication::setActiveWindow(w->root.get());
    // QApplication::focusWidget() is null while no window of the program is active, and the loop
    // below sends its keys to that widget.
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    // Three Tabs go once round the field, the button and the table, so each of them gets the focus
    // in the narrow window.
    for (int i = 0; i < 3; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(w->content_frame->x(), 0);
    }
    // A purely horizontal turn of two notches: the angle delta is -240 across and 0 down. The
    // empty first QPoint is the pixel delta, which a plain mouse wheel does not supply.
    QWheelEvent sideways(QPointF(5, 5), w->entry->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(-240, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->entry, &sideways);
    QCOMPARE(w->content_frame->x(), 0);
  }

  // The first size from the content's width and the screen's free area, less
  // the room kept for the window's frame.
  void first_size_is_clamped_to_the_screen_data() {
    // As for the minimum size, each row assumes a frame of 16 by 40 pixels.
    QTest::addColumn<int>("content_width");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    QTest::newRow("full HD") << 380 << QSize(1920, 1040) << QSize(400, 800);
    // 416 - 16 = 400 and 840 - 40 = 800: the boundary at which first_size still fits unclamped.
    QTest::newRow("exactly enough") << 380 << QSize(416, 840) << QSize(400, 800);
    // The height is cut to 574 - 40 = 534, while the width has 1093 - 16 = 1077 available and
    // stays at 400. The two directions are clamped independently.
    QTest::newRow("1366x768 at 125 %") << 380 << QSize(1093, 574) << QSize(400, 534);
    QTest::newRow("wide content") << 520 << QSize(1920, 1040) << QSize(520, 800);
    // The content first widens 400 to 520, then the screen's 480 - 16 = 464 cuts it back. Clamping
    // before widening would give 520, wider than the screen.
    QTest::newRow("wide content, narrow screen") << 520 << QSize(480, 1040) << QSize(464, 800);
    // The screen would leave 134 by 80, so both directions are raised to smallest_size.
    QTest::newRow("tiny screen: smallest size") << 380 << QSize(150, 120) << smallest_size;
  }
  void first_size_is_clamped_to_the_screen() {
    QFETCH(int, content_width);
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(fit_first_size(content_width, available, QSize(16, 40)), size);
  }

  // Run again by ctest on other screens and scales: the window opens inside
  // the screen's free area, as tall as it may up to 800, and shows all of its
  // content's width unless the screen is narrower.
  void first_size_fits_the_screen() {
    const QSize available = w->root->screen()->availableSize();
    QVERIFY(w->root->width() <= available.width());
    // The 40 is the height kept free for the window's frame. A free area 574 high gives a window
    // of 534, and one 1040 high gives the full 800.
    QCOMPARE(w->root->height(), std::min(800, available.height() - 40));
    const bool whole_width = w->canvas->viewport()->width() >= w->content_frame->width();
    // A cut-off panel is accepted only when the window already takes the screen's whole width less
    // the 16 pixels kept for the frame.
    QVERIFY(whole_width || w->root->width() >= available.width() - 16);
    const qreal scale = w->root->devicePixelRatioF();
    QCOMPARE(w->image_label->pixmap().devicePixelRatio(), scale);
    // At a scale of 1.25 the pixmap has to hold 375 by 375 device pixels, while the label still
    // measures 300 by 300 logical ones. A picture of 300 device pixels would be blurred when
    // drawn.
    QCOMPARE(w->image_label->pixmap().size(), QSize(qRound(300 * scale), qRound(300 * scale)));
    QCOMPARE(w->image_label->size(), QSize(300, 300));
  }

  // A larger desktop font makes the content wider than 400: the window opens
  // wide enough for all of it.
  void larger_fonts_widen_the_first_size_data() {
    QTest::addColumn<int>("point_size");
    QTest::newRow("9 pt") << 9;
    QTest::newRow("10 pt") << 10;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("14 pt") << 14;
  }
  void larger_fonts_widen_the_first_size() {
    QFETCH(int, point_size);
    // The application's font is shared by all tests, so it is kept here to be put back.
    const QFont font = QApplication::font();
    QFont larger = font;
    larger.setPointSize(point_size);
    QApplication::setFont(larger);
    // Opened again because build_window works out its sizes from the font in force at that moment.
    // The window from init was measured with the usual font. Assigning to `w` destroys that one.
    w = testing::open_window();
    // Put back before the first check, since a failing QVERIFY returns at once and would leave the
    // larger font to the tests that follow.
    QApplication::setFont(font);
    QVERIFY(w != nullptr);
    // All of the content, unless the screen is too narrow for it.
    const int available = w->root->screen()->availableSize().width();
    QVERIFY2(w->canvas->viewport()->width() >= w->content_frame->width() || w->root->width() >= available - 16,
             qPrintable(QStringLiteral("%1 < %2").arg(w->canvas->viewport()->width()).arg(w->content_frame->width())));
    QVERIFY(w->root->width() >= std::min(400, available));
  }

  // Tab to the table and walk its rows in a short window: the current row
  // stays in view, and so does whatever takes the focus.
  void focus_stays_in_view() {
    // At 300 high the table does not fit in the view, so staying in view takes actual scrolling.
    w->root->resize(420, 300);
    type_and_decode(*w, sample_line);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    // Top to bottom; the view never scrolls sideways.
    const auto in_view = [this](const QWidget* widget, QRect area) {
      // `area` is in the widget's own coordinates and is moved into the viewport's. A negative
      // result means its top has scrolled out above.
      const int top = widget->mapTo(w->canvas->viewport(), area.topLeft()).y();
      return top >= 0 && top + area.height() <= w->canvas->viewport()->height();
    };
    w->entry->setFocus();
    QTest::keyClick(w->entry, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->decode_button);
    QVERIFY(in_view(w->decode_button, w->decode_button->rect()));
    QTest::keyClick(w->decode_button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->result_tree);
    // Entering the table by Tab makes row 0 current, so the first Down reaches row 1 and the
    // thirteenth reaches row 13, the last that sample_line gives.
    for (int row = 1; row < 14; ++row) {
      QTest::keyClick(w->result_tree, Qt::Key_Down);
      QTreeWidgetItem* current = w->result_tree->currentItem();
      QCOMPARE(w->result_tree->indexOfTopLevelItem(current), row);
      // visualItemRect answers in the coordinates of the table's viewport, below the header.
      // Measuring from the table itself would be off by the header's height.
      QVERIFY2(in_view(w->result_tree->viewport(), w->result_tree->visualItemRect(current)), qPrintable(current->text(0)));
    }
    QTest::keyClick(w->result_tree, Qt::Key_Tab);
    // Tab leaves the table instead of stepping through its cells, and the order wraps round to the
    // field.
    QCOMPARE(QApplication::focusWidget(), w->entry);
    QVERIFY(in_view(w->entry, w->entry->rect()));
  }

  // Page Up, Page Down, Home and End scroll the view from the field (which
  // keeps Home and End for its cursor, and leaves Ctrl+Home and Ctrl+End)
  // and the button; in the table they move its rows.
  void page_keys_scroll_where_the_focus_has_no_use_for_them_data() {
    // `focus` names the widget that gets the key, and `moves` names what should happen: a scroll
    // of the view, nothing, or "row" for a move inside the table.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("moves");
    const int none = Qt::NoModifier, control = Qt::ControlModifier;
    QTest::newRow("field, Page Down") << "entry" << int(Qt::Key_PageDown) << none << "page down";
    QTest::newRow("field, Page Up") << "entry" << int(Qt::Key_PageUp) << none << "page up";
    QTest::newRow("field, End: the cursor's") << "entry" << int(Qt::Key_End) << none << "nothing";
    QTest::newRow("field, Ctrl+End") << "entry" << int(Qt::Key_End) << control << "bottom";
    QTest::newRow("field, Ctrl+Home") << "entry" << int(Qt::Key_Home) << control << "top";
    QTest::newRow("button, Page Down") << "decode_button" << int(Qt::Key_PageDown) << none << "page down";
    QTest::newRow("button, End") << "decode_button" << int(Qt::Key_End) << none << "bottom";
    QTest::newRow("button, Home") << "decode_button" << int(Qt::Key_Home) << none << "top";
    QTest::newRow("no focus, Page Down") << "none" << int(Qt::Key_PageDown) << none << "page down";
    QTest::newRow("table, Home: its rows'") << "result_tree" << int(Qt::Key_Home) << none << "row";
  }
  void page_keys_scroll_where_the_focus_has_no_use_for_them() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, moves);
    // Low enough that the content is more than two pages tall, which leaves room for a page either
    // way from the starting point.
    w->root->resize(420, 250);
    type_and_decode(*w, sample_line);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    QWidget* target = focus == "entry"           ? static_cast<QWidget*>(w->entry)
                      : focus == "decode_button" ? static_cast<QWidget*>(w->decode_button)
                      : focus == "result_tree"   ? static_cast<QWidget*>(w->result_tree)
                                                 : nullptr;
    if (target != nullptr) {
      target->setFocus();
    } else {
      // With the focus cleared, the key goes to the main window, as it would when no widget has
      // claimed the keyboard.
      QApplication::focusWidget()->clearFocus();
    }
    // Starts away from the top so that Home visibly moves the current row to 0.
    if (target == w->result_tree) w->result_tree->setCurrentItem(w->result_tree->topLevelItem(5));
    QScrollBar* bar = w->scrollbar;
    // The bar's range follows the layout, which may still be catching up with the resize and the
    // new rows.
    QTRY_VERIFY(bar->maximum() > 2 * bar->pageStep());
    // One page and 7 units down, so the outcomes differ. With a page of 200 the start is 207, Page
    // Up ends at 7 and not at the 0 that Home gives, and Page Down ends at 407.
    const int start = bar->pageStep() + 7;
    bar->setValue(start);
    QTest::keyClick(target != nullptr ? target : w->root.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // "nothing" and "row" both fall through to the starting value, though for "row" it goes
    // unused.
    const int expected = moves == "page down" ? start + bar->pageStep()
                         : moves == "page up" ? start - bar->pageStep()
                         : moves == "top"     ? 0
                         : moves == "bottom"  ? bar->maximum()
                                              : start;
    // In the table Home may also scroll the view to show row 0, so there the current row is
    // checked and the bar's value is not.
    if (moves != "row") QCOMPARE(bar->value(), expected);
    if (moves == "row") QCOMPARE(w->result_tree->indexOfTopLevelItem(w->result_tree->currentItem()), 0);
  }

  // Rows are selectable; Ctrl+C copies the selected rows (all of them when
  // none is), and the context menu offers Copy and Copy All.
  void copying_rows_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("copied");
    const QList<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    QTest::newRow("Ctrl+C, one row") << QList<int>{3} << "ctrl+c" << QList<int>{3};
    // Selected as 13, 1, 2 but expected as 1, 2, 13: the text follows the table's order, not the
    // order of selection.
    QTest::newRow("Ctrl+C, rows in table order") << QList<int>{13, 1, 2} << "ctrl+c" << QList<int>{1, 2, 13};
    QTest::newRow("Ctrl+C, none selected") << QList<int>{} << "ctrl+c" << all;
    QTest::newRow("Copy from the menu") << QList<int>{0, 1} << "Copy" << QList<int>{0, 1};
    QTest::newRow("Copy All from the menu") << QList<int>{0, 1} << "Copy All" << all;
  }
  void copying_rows() {
    QFETCH(QList<int>, selected);
    QFETCH(QString, command);
    QFETCH(QList<int>, copied);
    type_and_decode(*w, sample_line);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    w->result_tree->setFocus();
    // Earlier clicks and focus changes may have selected a row. Clearing makes the list below the
    // whole selection, which matters most for the row that selects none.
    w->result_tree->clearSelection();
    for (int row : selected) w->result_tree->topLevelItem(row)->setSelected(true);
    // A marker that no copy produces. Without it, a command that copied nothing could pass on text
    // left on the clipboard by the previous data row.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    if (command == "ctrl+c") {
      QTest::keySequence(w->result_tree, QKeySequence::Copy);
    } else {
      const QList<QAction*> menu = w->result_tree->actions();
      // Under this policy Qt builds the context menu from the widget's actions(), so searching
      // that list is the same as looking through the menu.
      QCOMPARE(w->result_tree->contextMenuPolicy(), Qt::ActionsContextMenu);
      const auto action = std::find_if(menu.begin(), menu.end(), [&](QAction* a) { return a->text() == command; });
      QVERIFY(action != menu.end());
      (*action)->trigger();
    }
    QString expected;
    // Every row ends in a newline, the last one too. Row 1 alone would be "Battery Voltage (V)", a
    // tab, "3.30 V" and a newline.
    for (int row : copied) expected += sample_rows[row].first + u'\t' + sample_rows[row].second + u'\n';
    QCOMPARE(QApplication::clipboard()->text(), expected);
  }

  // Ctrl+C in the field copies the field's selected text, not rows.
  void ctrl_c_in_the_field_copies_its_text() {
    // Fills the table first, so that a shortcut wrongly taken by the table would have rows to put
    // on the clipboard.
    type_and_decode(*w, sample_line);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    w->entry->setFocus();
    // Selects the first seven characters, "Hollent".
    w->entry->setSelection(0, 7);
    QTest::keySequence(w->entry, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Hollent"));
  }

  // Each row's tooltip says where its value came from; the battery rows show
  // their formula with the numbers put in.
  void rows_tell_where_their_values_came_from() {
    type_and_decode(*w, sample_line);
    // The numbers can be followed by hand. 128 × 0.02578 = 3.29984, shown as 3.30. 126 × (-50.05)
    // = -6306.3, and adding 6330 leaves 23.70. For the temperature, ln(256 / 128 - 1) = ln 1 = 0,
    // so it comes to 1185000 / 3976 - 273 = 25.04.
    const QStringList tips = {
        QString::fromUtf8("bits 0-7, raw 128 (0x80); 128 \u00D7 0.02578 = 3.30 V"),
        QString::fromUtf8("bits 8-15, raw 126 (0x7E); 126 \u00D7 (-50.05) + 6330 = 23.70 mA"),
        QString::fromUtf8("bits 16-23, raw 128 (0x80); 1185000 / (3976 - 298 \u00D7 ln(256 / 128 - 1)) - 273 = "
                          "25.04 \u00B0C"),
    };
    // Row 0 is the message type, so the battery rows 1 to 3 match tips 0 to 2. Both columns carry
    // the same tip, and the pointer may rest on either.
    for (int row = 1; row <= 3; ++row) {
      const QTreeWidgetItem* item = w->result_tree->topLevelItem(row);
      QCOMPARE(item->toolTip(0), tips[row - 1]);
      QCOMPARE(item->toolTip(1), tips[row - 1]);
    }
    // Bits are counted from the left of the word. The last byte, AA or 10101010, is bits 32 to 39,
    // so bits 35 to 38 are 0101, which is 5.
    QCOMPARE(w->result_tree->topLevelItem(13)->toolTip(1), QStringLiteral("bits 35-38, raw 5 (0x5)"));
    // Shown by a real tooltip event over the value cell.
    const QRect cell = w->result_tree->visualItemRect(w->result_tree->topLevelItem(1));
    // Five pixels into the Value column and half-way down the row. Both parts are viewport
    // coordinates, which is where item views receive their tooltip events.
    const QPoint at(w->result_tree->header()->sectionPosition(1) + 5, cell.center().y());
    QHelpEvent help(QEvent::ToolTip, at, w->result_tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w->result_tree->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tips[0]);
    // The tooltip belongs to the application and not to the window, so it is hidden here instead
    // of being left for the next test.
    QToolTip::hideText();
  }

  // Beneath each error's unchanged text, what was checked, as plain text.
  void error_dialogs_say_what_was_checked_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("informative");
    // Tabs do not separate words, so the line counts as one word of 7 + 1 + 6 + 1 + 10 = 25
    // characters, although its last ten would decode on their own.
    QTest::newRow("tabs only") << QStringLiteral("HOLLENT\tQW4NID\t807E8066AA")
                               << QStringLiteral("The word taken, \"HOLLENT<U+0009>QW4NID<U+0009>807E8066AA\", has 25 "
                                                 "characters, not 10.\nThe line has no plain space (U+0020), so it was "
                                                 "taken whole: only a plain space separates words, and the line's "
                                                 "other spaces (U+0009) do not.");
    // The detail quotes the word as typed, in lower case, unlike the main message of a failed
    // decode, which shows it in capitals.
    QTest::newRow("nine characters") << QStringLiteral("Hollent 807e8066a")
                                     << QStringLiteral("The word taken, \"807e8066a\", has 9 characters, not 10.");
    // The Greek capital omicron looks like a Latin O. The word has ten characters and passes the
    // length check, so it is the digit check that names the culprit by its code.
    QTest::newRow("omicron") << QString::fromUtf8("x 807E8066A\u039F")
                             << QString::fromUtf8("Character 10 of \"807E8066A\u039F\", \"\u039F\" (U+039F), is not a "
                                                  "hexadecimal digit (0-9, A-F).");
    // 4 + 1 + 5 characters make ten, so this too reaches the digit check. The space has no visible
    // shape, so it is written as <U+200B> inside the quoted word and named by its code alone
    // afterwards.
    QTest::newRow("zero-width space") << QString::fromUtf8("x 807E\u200B8066A")
                                      << QStringLiteral("Character 5 of \"807E<U+200B>8066A\", U+200B, is not a "
                                                        "hexadecimal digit (0-9, A-F).");
    // Exactly ten characters that look like a tag, to show that the dialog displays them instead
    // of reading them as formatting.
    QTest::newRow("markup") << QStringLiteral("x <b>123456>")
                            << QStringLiteral("Character 1 of \"<b>123456>\", \"<\" (U+003C), is not a hexadecimal "
                                              "digit (0-9, A-F).");
  }
  void error_dialogs_say_what_was_checked() {
    QFETCH(QString, line);
    QFETCH(QString, informative);
    // Must exist before the click: the error dialog opens inside the click and would otherwise
    // wait for a user.
    message_box_closer closer;
    w->entry->setText(line);
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    QCOMPARE(closer.boxes()[0].informative, informative);
    // Left to detect the format itself, Qt could take text such as "<b>" for rich text and swallow
    // it.
    QCOMPARE(closer.boxes()[0].informative_format, Qt::PlainText);
  }

  // A long word is quoted cut in the middle, its start and end kept and its
  // length said exactly, so the dialog stays narrower than the screen.
  void long_words_are_quoted_cut_in_the_middle_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("quoted");
    // 5 + 50 + 5 = 60 characters, the longest word that is still quoted whole. The next one is a
    // single character longer. The distinct ends show that both are kept.
    const QString sixty = QStringLiteral("BEGIN") + QString(50, u'x') + QStringLiteral("FINIS");
    const QString sixty_one = QStringLiteral("BEGIN") + QString(51, u'x') + QStringLiteral("FINIS");
    const QString long_paste = QStringLiteral("BEGIN") + QString(99'990, u'x') + QStringLiteral("FINIS");
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("60 characters: whole") << sixty << sixty;
    // The cut form keeps 28 characters from each end around an ellipsis, so 61 characters become
    // 57 and the five in the middle are lost.
    QTest::newRow("61 characters: cut") << sixty_one
                                        << sixty_one.left(28) + ellipsis + sixty_one.right(28);
    QTest::newRow("100,000 characters") << long_paste << long_paste.left(28) + ellipsis + long_paste.right(28);
    // Characters outside the BMP, two UTF-16 units each, are never split.
    QString stars;
    // Each star is a surrogate pair, so 70 of them take 140 QChars. The 28 characters kept at each
    // end are therefore left(56) and right(56).
    for (int i = 0; i < 70; ++i) stars += QString::fromUcs4(U"\U0001F320", 1);
    QTest::newRow("70 shooting stars") << stars << stars.left(56) + ellipsis + stars.right(56);
  }
  void long_words_are_quoted_cut_in_the_middle() {
    QFETCH(QString, word);
    QFETCH(QString, quoted);
    message_box_closer closer;
    w->entry->setText(QStringLiteral("Hollent  QW4NID 000000  ") + word);
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    const testing::shown_message_box& box = closer.boxes()[0];
    QCOMPARE(box.text, QStringLiteral("The hexadecimal string must have 10 characters."));
    // Converted to UCS-4 to count characters instead of UTF-16 units: the stars have to be
    // reported as 70, not 140.
    const auto length = word.toUcs4().size();
    QCOMPARE(box.informative,
             QStringLiteral("The word taken, \"%1\", has %2 characters, not 10.").arg(quoted).arg(length));
    // Cutting through the middle of a surrogate pair would leave half a character, which is not
    // valid UTF-16.
    QVERIFY(box.informative.isValidUtf16());
    QVERIFY2(box.size.width() <= w->root->screen()->availableSize().width() / 2,
             qPrintable(QString::number(box.size.width())));
  }

  // Under a dark desktop palette or a dark style the panel stays white and
  // keeps dark text on light backgrounds throughout: the panel, header,
  // rows, field, button and prompt are drawn with a contrast of at least
  // 4.5:1.
  void dark_themes_keep_the_panel_legible_data() {
    QTest::addColumn<QString>("style");
    // An empty style name selects the palette case. A name selects the style case and leaves the
    // palette alone.
    QTest::newRow("dark palette") << QString();
    QTest::newRow("Adwaita-Dark style") << QStringLiteral("Adwaita-Dark");
  }
  void dark_themes_keep_the_panel_legible() {
    QFETCH(QString, style);
    // Both belong to the application, so they are noted before anything changes, for the guard
    // below to restore.
    const QString original_style = QApplication::style()->name();
    const QPalette original_palette = QApplication::palette();
    if (!style.isEmpty()) {
      // Skipping here returns before the style or palette has been touched, so nothing needs
      // undoing yet.
      if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive)) QSKIP("style not installed");
      QApplication::setStyle(QStyleFactory::create(style));
    } else {
      // Built from a button and a window colour, then given foregrounds close to their
      // backgrounds, such as 0x50 button text on a 0x3a button. A widget of the panel that
      // inherited these colours would fall far short of 4.5:1.
      QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
      dark.setColor(QPalette::Text, QColor(0xdd, 0xdd, 0xdd));
      dark.setColor(QPalette::ButtonText, QColor(0x50, 0x50, 0x50));
      dark.setColor(QPalette::WindowText, QColor(0x55, 0x55, 0x55));
      dark.setColor(QPalette::Base, QColor(0x30, 0x30, 0x30));
      dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
      QApplication::setPalette(dark);
    }
    // Runs however the test ends, a failed check included. The window goes first, so it is not
    // restyled while being torn down.
    const auto restore = qScopeGuard([&] {
      w.reset();
      QApplication::setStyle(QStyleFactory::create(original_style));
      QApplication::setPalette(original_palette);
    });
    // The window from init was built under the old theme. What matters is one that starts up under
    // the dark one.
    w = testing::open_window();
    QVERIFY(w != nullptr);
    type_and_decode(*w, sample_line);
    w->entry->setText(QStringLiteral("807E8066AA"));
    const QHeaderView* header = w->result_tree->header();
    const QRect row = w->result_tree->visualItemRect(w->result_tree->topLevelItem(1));
    struct part {
      const char* name;
      QWidget* widget;
      QRect area;
    };
    // The areas are drawn in by 3 pixels where a widget has a border or a focus frame, so that the
    // ratio is measured between text and background and not against an edge line.
    const part parts[] = {
        {"header", w->result_tree->header()->viewport(),
         QRect(3, 3, header->sectionSize(0) - 6, header->height() - 6)},
        {"row", w->result_tree->viewport(), QRect(0, row.top(), w->result_tree->viewport()->width(), row.height())},
        {"field", w->entry, w->entry->rect().adjusted(3, 3, -3, -3)},
        {"button", w->decode_button, w->decode_button->rect().adjusted(3, 3, -3, -3)},
        {"prompt", w->entry_label, w->entry_label->rect()},
        {"title", w->title_label, w->title_label->rect()},
    };
    // The panel itself, beside the picture.
    QCOMPARE(w->content_frame->grab(QRect(2, 2, 4, 4)).toImage().pixel(1, 1), qRgb(255, 255, 255));
    for (const auto& [name, widget, area] : parts) {
      const double ratio = testing::measure_contrast(widget->grab(area).toImage());
      QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(name).arg(ratio)));
    }
  }

  // Run again by ctest on other screens and scales. After Decode the whole
  // table is in view with the field above it where both fit, else the table
  // from its heading down; a refusal leaves the view where it was.
  void results_come_into_view_after_decode_data() {
    QTest::addColumn<int>("height");
    QTest::newRow("first size") << 0;
    QTest::newRow("500 high") << 500;
    QTest::newRow("380 high: the table alone") << 380;
    QTest::newRow("250 high: part of the table") << 250;
  }
  void results_come_into_view_after_decode() {
    QFETCH(int, height);
    if (height > 0) w->root->resize(w->root->width(), height);
    QTRY_VERIFY(height == 0 || w->root->height() == height);
    QCoreApplication::processEvents();
    const QWidget* viewport = w->canvas->viewport();
    // The part of `widget` in view, in its own coordinates.
    const auto visible_part = [viewport](const QWidget* widget) {
      // The overlap is shifted back by the widget's position. A widget 100 high whose top is 30
      // above the view yields its rows 30 to 99, and one wholly in view yields exactly its rect().
      const QRect box(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
      return box.intersected(viewport->rect()).translated(-box.topLeft());
    };
    QTreeWidget* tree = w->result_tree;
    // Checks the starting point: if the table were already in full view, the test would pass
    // without the view moving.
    if (height > 0) QVERIFY2(visible_part(tree).height() < tree->height(), "the table starts below the fold");

    message_box_closer closer;
    w->entry->setText(sample_line);
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(closer.boxes().size(), std::size_t{0});
    const int room = viewport->height();
    // From the field's top to the table's bottom. The + 1 is needed because bottom() is the last
    // row inside.
    const int field_to_table_bottom = tree->geometry().bottom() - w->entry->geometry().top() + 1;
    if (tree->height() <= room) {
      QCOMPARE(visible_part(tree), tree->rect());
      // Compares two truths: the field must be wholly in view when both fit, and must not be when
      // they do not.
      QCOMPARE(visible_part(w->entry) == w->entry->rect(), field_to_table_bottom <= room);
    } else {
      // The heading at the top of the view, below the table's spacing, and
      // as many rows as fit.
      const int top = tree->mapTo(viewport, QPoint(0, 0)).y();
      QVERIFY2(top >= 0 && top <= 10, qPrintable(QString::number(top)));
      // With the heading near the top, the table has to fill the view down to its lower edge.
      QCOMPARE(visible_part(tree).height(), room - top);
    }

    // Read after the successful decode has scrolled, so the refusal below is checked from a
    // position that is not simply the top.
    const int view = w->scrollbar->value();
    w->entry->setText(QStringLiteral("807E8066A"));
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    QCOMPARE(w->scrollbar->value(), view);
  }

  void sample_line_shows_the_fourteen_rows_in_order() {
    message_box_closer closer;
    // All in lower case, yet the rows have to equal those of sample_line: the digits count the
    // same in either case.
    const QString typed = QStringLiteral("hollent  qw4nid 000000  807e8066aa");
    type_and_decode(*w, typed);
    QCOMPARE(closer.boxes().size(), std::size_t{0});
    QCOMPARE(shown_rows(*w), sample_rows);
    // The field keeps what the user typed.
    QCOMPARE(w->entry->text(), typed);
    // All fourteen rows are in view, and the table has room for fifteen.
    const int row_height = w->result_tree->visualItemRect(w->result_tree->topLevelItem(0)).height();
    // Row 13 is the last. If its bottom lies inside the table's viewport, so do the rows above it.
    const QRect last = w->result_tree->visualItemRect(w->result_tree->topLevelItem(13));
    QVERIFY(last.bottom() < w->result_tree->viewport()->height());
    // A whole-number division, so 15 means the viewport holds at least 15 row heights and less
    // than 16.
    QCOMPARE(w->result_tree->viewport()->height() / row_height, 15);
  }

  // An empty line has no word to decode, and is refused for its length before any digit is looked
  // at.
  void empty_field_is_refused_and_the_table_stays_empty() {
    message_box_closer closer;
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    QCOMPARE(closer.boxes()[0].title, QStringLiteral("Error"));
    QCOMPARE(closer.boxes()[0].text, QStringLiteral("The hexadecimal string must have 10 characters."));
    QCOMPARE(closer.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(closer.boxes()[0].buttons, 1);
    QCOMPARE(w->result_tree->topLevelItemCount(), 0);
  }

  void refusals_and_failures_keep_the_previous_rows_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    const QString length = QStringLiteral("The hexadecimal string must have 10 characters.");
    const QString failed = QStringLiteral("Failed to decode the data: ");
    QTest::newRow("empty") << QString() << length;
    QTest::newRow("spaces only") << QStringLiteral("    ") << length;
    QTest::newRow("nine digits") << QStringLiteral("807E8066A") << length;
    QTest::newRow("eleven digits") << QStringLiteral("807E8066AAB") << length;
    // The last word is the one that counts: the full stop makes it 11 characters, and the good
    // word before it is not used instead.
    QTest::newRow("last word 11 after a 10") << QStringLiteral("807E8066AA 807E8066AA.") << length;
    QTest::newRow("help sample with full stop") << QStringLiteral("EX:Hollent  QW4NID 000000  807E8066AA.")
                                                << length;
    // Ten characters, so the length passes and the digit check fails. This gives the other kind of
    // message, with the "Failed to decode" prefix.
    QTest::newRow("letter G") << QStringLiteral("807E8066AG")
                              << failed + QStringLiteral("\"807E8066AG\" is not a hexadecimal number; "
                                                         "use only the digits 0-9 and A-F.");
    // The main message shows the word in capitals, so the mistyped small o appears as O, easily
    // mistaken for a zero. The detail beneath it names the character.
    QTest::newRow("letter o, upper-cased in the message")
        << QStringLiteral("hollent qw4nid 8o7e8066aa")
        << failed + QStringLiteral("\"8O7E8066AA\" is not a hexadecimal number; use only the digits 0-9 and A-F.");
    QTest::newRow("markup is shown as text")
        << QStringLiteral("<b>123456>")
        << failed + QStringLiteral("\"<B>123456>\" is not a hexadecimal number; use only the digits 0-9 and A-F.");
  }
  void refusals_and_failures_keep_the_previous_rows() {
    QFETCH(QString, line);
    QFETCH(QString, message);
    message_box_closer closer;
    // Fills the table first, so that keeping the rows can be told from merely leaving it empty.
    // The closer already exists, so the single box counted below also shows that this decode
    // raised none.
    type_and_decode(*w, sample_line);
    QCOMPARE(shown_rows(*w), sample_rows);

    type_and_decode(*w, line);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    const testing::shown_message_box& box = closer.boxes()[0];
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, message);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text_format, Qt::PlainText);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(shown_rows(*w), sample_rows);
    // The field has the window's focus again, its text as typed, so the
    // next keys mend the line rather than go to the button.
    QCOMPARE(w->root->focusWidget(), static_cast<QWidget*>(w->entry));
    QCOMPARE(w->entry->text(), line);
  }

  void type2_replaces_type1_whole() {
    message_box_closer closer;
    type_and_decode(*w, sample_line);
    // Type 2 has 13 rows against the 14 of Type 1, so a handler that overwrote rows in place would
    // leave one behind.
    type_and_decode(*w, QStringLiteral("Hollent  QW4NID 000000  000000D5F7"));
    QCOMPARE(closer.boxes().size(), std::size_t{0});
    rows expected;
    // The expected rows come straight from the decoding library, so this test checks the window's
    // replacing of rows and not the values themselves.
    for (const auto& [label, text] : make_result_rows(decode_hex_data("000000D5F7"))) {
      expected.append({QString::fromStdString(label), QString::fromStdString(text)});
    }
    // Guards the comparison: if the library returned nothing, an empty table would otherwise count
    // as correct.
    QCOMPARE(expected.size(), 13);
    QCOMPARE(expected.first(), (QPair<QString, QString>("Message Type", "Type 2")));
    QCOMPARE(shown_rows(*w), expected);
  }

  // The window and ondravel-decode read one library: for the same lines they
  // show the same rows, and the same text for a refused line.
  void window_and_command_line_agree() {
    // A mix of lines that decode and lines that are refused for length, for the letter G and for
    // an omicron, so that both branches below are taken.
    const QStringList lines = {sample_line, QStringLiteral("a 0000000000"), QStringLiteral("FFFFFFFFFF"),
                               QStringLiteral("x 12345678FE"), QStringLiteral("x 1234"),
                               QStringLiteral("x 12345G7890"), QString::fromUtf8("\u039F 807E8066A\u039F")};
    for (const QString& line : lines) {
      std::istringstream in;
      std::ostringstream out;
      std::ostringstream err;
      // The line goes in as an argument and the input stream stays empty. With one line, jsonl
      // output is a single JSON object, so all of it can be parsed at once.
      run_decode_command({"--format", "jsonl", line.toStdString()}, in, out, err);
      const auto record = nlohmann::json::parse(out.str());

      // Rows left by the previous line must not be able to stand in for a decode that did nothing.
      w->result_tree->clear();
      // Made anew for each line, so its count of boxes starts from zero each time.
      testing::message_box_closer closer;
      w->entry->setText(line);  // keyClicks types ASCII only
      QTest::mouseClick(w->decode_button, Qt::LeftButton);
      // A refused line's record carries `error`. Its `message` has to match the dialog's main text
      // and its `detail` the smaller text beneath.
      if (record.contains("error")) {
        QCOMPARE(closer.boxes().size(), size_t{1});
        QCOMPARE(closer.boxes()[0].text, QString::fromStdString(record["message"].get<std::string>()));
        QCOMPARE(closer.boxes()[0].informative, QString::fromStdString(record["detail"].get<std::string>()));
        continue;
      }
      QVERIFY2(closer.boxes().empty(), qPrintable(line));
      rows from_command_line;
      for (const auto& value : record["values"]) {
        from_command_line.append({QString::fromStdString(value["key"].get<std::string>()),
                                  QString::fromStdString(value["value"].get<std::string>())});
      }
      QCOMPARE(shown_rows(*w), from_command_line);
    }
  }

  void pressing_decode_twice_gives_no_duplicates() {
    type_and_decode(*w, sample_line);
    // The field keeps its text after a decode, so a second click decodes the same line again. Rows
    // that were added instead of replaced would make 28.
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(shown_rows(*w), sample_rows);
  }

  void return_in_the_field_does_not_decode() {
    message_box_closer closer;
    QTest::keyClicks(w->entry, sample_line);
    // Return and the keypad's Enter are separate key codes, so both are tried. The line in the
    // field is valid, so a decode would show up as rows.
    QTest::keyClick(w->entry, Qt::Key_Return);
    QTest::keyClick(w->entry, Qt::Key_Enter);
    QCOMPARE(w->result_tree->topLevelItemCount(), 0);
    QCOMPARE(closer.boxes().size(), std::size_t{0});
  }

  // A paste longer than QLineEdit's default limit of 32767 characters is
  // kept whole: cut at that limit, this line would end in a Type 2 token.
  void long_paste_is_taken_whole() {
    const QString tail = QStringLiteral(" 000000D5F7 807E8066AA");
    // 32767 - 11 zeros, and " 000000D5F7" is 11 characters long, so a cut at the limit would fall
    // exactly after that word. The line would still decode, but to Type 2 rows, and the comparison
    // at the end would notice.
    const QString head = QString(32767 - 11, u'0');
    const QString line = head + tail;
    QApplication::clipboard()->setText(line);
    // Pastes through the keyboard shortcut, the way such a long line would really arrive, where
    // setText would bypass the paste handling.
    QTest::keySequence(w->entry, QKeySequence::Paste);
    QCOMPARE(w->entry->text().size(), line.size());
    QTest::mouseClick(w->decode_button, Qt::LeftButton);
    QCOMPARE(shown_rows(*w), sample_rows);
  }

  // What a key does depends on where the focus is: Return and Enter press
  // a focused Decode as Space does, and decode nothing from the field or the
  // table; Shift+F10 opens the focused widget's context menu.
  void keys_act_on_the_focused_widget_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("decodes");
    // The start of the menu that opens, its entries joined by '|'; empty
    // when none may open.
    QTest::addColumn<QString>("menu");
    const int none = Qt::NoModifier, keypad = Qt::KeypadModifier, shift = Qt::ShiftModifier;
    const int enter = Qt::Key_Enter, ret = Qt::Key_Return, space = Qt::Key_Space, f10 = Qt::Key_F10;
    QTest::newRow("button, Return") << "decode_button" << ret << none << true << "";
    QTest::newRow("button, keypad Enter") << "decode_button" << enter << keypad << true << "";
    QTest::newRow("button, Space") << "decode_button" << space << none << true << "";
    QTest::newRow("field, Return") << "entry" << ret << none << false << "";
    QTest::newRow("field, keypad Enter") << "entry" << enter << keypad << false << "";
    QTest::newRow("table, Return") << "result_tree" << ret << none << false << "";
    QTest::newRow("table, keypad Enter") << "result_tree" << enter << keypad << false << "";
    QTest::newRow("table, Shift+F10") << "result_tree" << f10 << shift << false << "Copy|Copy All";
    QTest::newRow("field, Shift+F10") << "entry" << f10 << shift << false << "&Undo";
    QTest::newRow("button, Shift+F10: no menu of its own") << "decode_button" << f10 << shift << false << "";
  }
  void keys_act_on_the_focused_widget() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, decodes);
    QFETCH(QString, menu);
    type_and_decode(*w, sample_line);
    // A decode now would show Type 2.
    w->entry->setText(QStringLiteral("Hollent  QW4NID 000000  000000D5F7"));
    // Key handling and context menus depend on the window being active, so the test waits for that
    // before it sets the focus.
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    QWidget* target = focus == "entry"         ? static_cast<QWidget*>(w->entry)
                      : focus == "result_tree" ? static_cast<QWidget*>(w->result_tree)
                                               : w->decode_button;
    target->setFocus();
    message_box_closer boxes;
    // An open menu would wait for a choice, so this closes it and keeps a list of its entries. It
    // is also what shows that no menu opened.
    testing::menu_closer menus;
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (menu.isEmpty()) {
      // A menu may open a little after the key, so the test waits 50 ms before it concludes that
      // none did.
      QTest::qWait(50);
      QCOMPARE(menus.menus().size(), std::size_t{0});
    } else {
      QTRY_COMPARE(menus.menus().size(), std::size_t{1});
      // Only the start is compared, because the field's standard menu continues after Undo with
      // entries that are not of interest here.
      QVERIFY2(menus.menus()[0].join('|').startsWith(menu), qPrintable(menus.menus()[0].join('|')));
    }
    QCOMPARE(boxes.boxes().size(), std::size_t{0});
    // The first row's value tells which line was decoded last: Type 1 is from the start of the
    // test, Type 2 from the key press.
    QCOMPARE(w->result_tree->topLevelItem(0)->text(1), decodes ? QStringLiteral("Type 2") : QStringLiteral("Type 1"));
  }

  // While the table has the focus its current row has a frame all round,
  // clear on a plain row and on a selected one, in every style; it goes
  // when the focus leaves the table.
  void current_row_is_marked_data() {
    QTest::addColumn<QString>("style");
    QTest::newRow("Fusion") << QStringLiteral("Fusion");
    QTest::newRow("Windows") << QStringLiteral("Windows");
    QTest::newRow("Adwaita-Dark") << QStringLiteral("Adwaita-Dark");
  }
  void current_row_is_marked() {
    QFETCH(QString, style);
    // Checked before anything is changed, so a missing style skips the test with nothing to
    // restore.
    if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive)) QSKIP("style not installed");
    const QString original_style = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(style));
    // Set up right after the style changes, so that a failed check further down cannot leave the
    // style to later tests.
    const auto restore = qScopeGuard([&] {
      w.reset();
      QApplication::setStyle(QStyleFactory::create(original_style));
    });
    w = testing::open_window();
    QVERIFY(w != nullptr);
    type_and_decode(*w, sample_line);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    QTreeWidget* tree = w->result_tree;
    // The rows whose frame is drawn: blue along the top and bottom edges at
    // both ends and the middle and down both sides, white just inside.
    const auto marked_rows = [tree] {
      const QImage image = tree->viewport()->grab().toImage();
      QList<int> marked;
      for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QRect box = tree->visualItemRect(tree->topLevelItem(row));
        // Samples both sides half-way down the row, and two pixels in from the top and bottom
        // edges. The white inside is what tells a frame from a row filled with the same colour.
        bool frame = image.pixelColor(box.left(), box.center().y()) == focus_mark_color &&
                     image.pixelColor(box.right(), box.center().y()) == focus_mark_color &&
                     image.pixelColor(box.center().x(), box.top() + 2) == QColor(Qt::white) &&
                     image.pixelColor(box.center().x(), box.bottom() - 2) == QColor(Qt::white);
        // The end samples sit one pixel in from the corners, where a style may draw the corner
        // itself differently.
        for (int x : {box.left() + 1, box.center().x(), box.right() - 1}) {
          frame = frame && image.pixelColor(x, box.top()) == focus_mark_color &&
                  image.pixelColor(x, box.bottom()) == focus_mark_color;
        }
        if (frame) marked.append(row);
      }
      return marked;
    };
    // Rows are present but the table does not have the focus yet, so no row may be framed.
    QCOMPARE(marked_rows(), QList<int>{});
    w->decode_button->setFocus();
    // Goes in by Tab and not by setFocus, since coming in by keyboard is what makes row 0 current
    // without a click.
    QTest::keyClick(w->decode_button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), tree);
    QCOMPARE(marked_rows(), QList<int>{0});
    // Down selects the row it moves to; Ctrl+Down moves without selecting.
    QTest::keyClick(tree, Qt::Key_Down);
    QVERIFY(tree->topLevelItem(1)->isSelected());
    QCOMPARE(marked_rows(), QList<int>{1});
    QTest::keyClick(tree, Qt::Key_Down, Qt::ControlModifier);
    // The current row has moved on to one that is not selected, so the next check sees the frame
    // on a plain row, after the selected row 1 before it.
    QCOMPARE(tree->indexOfTopLevelItem(tree->currentItem()), 2);
    QCOMPARE(marked_rows(), QList<int>{2});
    QTest::keyClick(tree, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->entry);
    QCOMPARE(marked_rows(), QList<int>{});
  }

  // In a right-to-left layout every cell still reads left to right:
  // "3.30 V", not "V 3.30".
  void cells_read_left_to_right_in_a_right_to_left_layout() {
    // Set before the window is opened, so that the widgets are built under it. The guard resets it
    // for the tests that follow.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    const auto restore = qScopeGuard([&] {
      w.reset();
      QApplication::setLayoutDirection(Qt::LeftToRight);
    });
    w = testing::open_window();
    QVERIFY(w != nullptr);
    QCOMPARE(w->result_tree->layoutDirection(), Qt::RightToLeft);
    type_and_decode(*w, sample_line);
    QTreeWidget* tree = w->result_tree;
    // The real drawing of the table, from which single cells are cut below and compared with text
    // drawn both ways.
    const QImage shown = tree->viewport()->grab().toImage();
    // The dark pixels of `image`, cut to their bounding box.
    const auto ink = [](const QImage& image) {
      // Starts as a null rectangle, and uniting it with the first dark pixel gives just that
      // pixel. Trimming to the box takes the text's position in the cell out of the comparison.
      QRect box;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (qGray(image.pixel(x, y)) < 160) box |= QRect(x, y, 1, 1);
        }
      }
      return image.copy(box);
    };
    const auto draw = [tree](const QString& text, QSize size, Qt::LayoutDirection direction) {
      QImage image(size, QImage::Format_RGB32);
      image.fill(Qt::white);
      QPainter painter(&image);
      painter.setFont(tree->font());
      painter.setPen(Qt::black);
      // AlignAbsolute keeps the text at the left even when it runs right to left, so the two
      // drawings differ in reading order and not in side.
      QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
      option.setTextDirection(direction);
      option.setWrapMode(QTextOption::NoWrap);
      painter.drawText(QRectF(4, 0, size.width() - 8, size.height()), text, option);
      return image;
    };
    const auto difference = [](const QImage& a, const QImage& b) {
      // Pictures of different sizes cannot be compared pixel by pixel, so they count as being as
      // far apart as possible.
      if (a.size() != b.size()) return std::numeric_limits<qint64>::max();
      qint64 sum = 0;
      for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) sum += qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
      }
      return sum;
    };
    // Counts the cells that could be judged. Without it the test would pass even if the loop
    // skipped every one of them.
    int compared = 0;
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
      for (int column = 0; column < 2; ++column) {
        const QModelIndex index = tree->model()->index(row, column);
        const QRect cell = tree->visualRect(index);
        const QString text = index.data().toString();
        const QImage right = ink(draw(text, cell.size(), Qt::LeftToRight));
        const QImage wrong = ink(draw(text, cell.size(), Qt::RightToLeft));
        // Plain words such as "Normal" look the same in either direction and so prove nothing
        // about the cell.
        if (right == wrong) continue;
        ++compared;
        const QImage cell_ink = ink(shown.copy(cell));
        // The cell only has to be nearer to the left-to-right drawing, so small differences
        // between the table's drawing and the painter's do not fail the test.
        QVERIFY2(difference(cell_ink, right) < difference(cell_ink, wrong), qPrintable(text));
      }
    }
    // The three values with a unit read otherwise right to left.
    QCOMPARE(compared, 3);
  }

  void keyboard_alone_reaches_entry_decode_and_table() {
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    // The field has the focus as soon as the window is active, so typing can start without a
    // click.
    QCOMPARE(QApplication::focusWidget(), w->entry);
    // Keys go to whichever widget holds the focus and not to a named one, so a wrong Tab order
    // would send them astray and fail the test.
    QTest::keyClicks(QApplication::focusWidget(), sample_line);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->decode_button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(shown_rows(*w), sample_rows);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->result_tree);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->entry);

    const QStringList names = {w->entry->accessibleName(), w->decode_button->accessibleName(),
                               w->result_tree->accessibleName()};
    for (const QString& name : names) QVERIFY(!name.isEmpty());
    // A set drops duplicates, so a size of 3 means the three names differ and a screen reader's
    // user can tell the widgets apart.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3);
  }

  void wheel_scrolls_whole_notches_data() {
    // The deltas are sent one event at a time, in order. A positive delta turns the wheel away
    // from the user and scrolls up, so 120 gives -1 unit.
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QString>("target");
    // Units moved; positive is down.
    QTest::addColumn<int>("units");
    QTest::newRow("one notch away scrolls up") << QList<int>{120} << "content" << -1;
    QTest::newRow("two notches towards scroll down two") << QList<int>{-240} << "content" << 2;
    QTest::newRow("three notches in one event") << QList<int>{-360} << "content" << 3;
    QTest::newRow("half a notch alone does nothing") << QList<int>{60} << "content" << 0;
    QTest::newRow("-100 alone does nothing") << QList<int>{-100} << "content" << 0;
    QTest::newRow("119 does nothing") << QList<int>{119} << "content" << 0;
    QTest::newRow("horizontal only does nothing") << QList<int>{0} << "content" << 0;
    QTest::newRow("two halves make a notch") << QList<int>{60, 60} << "content" << -1;
    // -40 three times is -120, one notch down, reached only at the third event.
    QTest::newRow("touchpad steps add up") << QList<int>{-40, -40, -40} << "content" << 1;
    // 100 is carried. The next 100 makes 200, which scrolls one notch and leaves 80. The last 40
    // makes 120, the second notch.
    QTest::newRow("remainder carried past a notch") << QList<int>{100, 100, 40} << "content" << -2;
    QTest::newRow("direction change drops the carry") << QList<int>{60, -100} << "content" << 0;
    // The 60 is dropped when the direction turns, then -100 and -20 make -120, one notch down. Had
    // the 60 been kept, the sum would be -60 and nothing would move.
    QTest::newRow("after the change the new way adds up") << QList<int>{60, -100, -20} << "content" << 1;
    // The carried -90 is dropped, so 120 is a full notch up. Kept, it would leave only 30 and no
    // movement.
    QTest::newRow("carry then full notch back") << QList<int>{-90, 120} << "content" << -1;
    QTest::newRow("over the field") << QList<int>{-240} << "entry" << 2;
    QTest::newRow("over the table") << QList<int>{-120} << "result_tree" << 1;
    QTest::newRow("over the table, up") << QList<int>{120} << "result_tree" << -1;
    QTest::newRow("over the button") << QList<int>{-120} << "decode_button" << 1;
    QTest::newRow("over the picture") << QList<int>{-120} << "image_label" << 1;
    QTest::newRow("over the scrollbar") << QList<int>{-120} << "scrollbar" << 1;
    // Left to itself a scrollbar may act on half a notch. Here it has to follow the same
    // whole-notch rule as the rest of the window.
    QTest::newRow("over the scrollbar, small steps") << QList<int>{-60} << "scrollbar" << 0;
  }
  void wheel_scrolls_whole_notches() {
    QFETCH(QList<int>, deltas);
    QFETCH(QString, target);
    QFETCH(int, units);
    // Room to scroll several units either way.
    w->root->resize(400, 400);
    type_and_decode(*w, sample_line);
    // The start is four steps down and no row moves more than three, so a range of eight steps
    // keeps either end from cutting a movement short.
    QTRY_VERIFY(w->scrollbar->maximum() >= 8 * w->scrollbar->singleStep());
    const int start = 4 * w->scrollbar->singleStep();
    w->scrollbar->setValue(start);

    // For the table and the scroll area the event goes to the viewport, the child widget that lies
    // under the pointer and receives real wheel events.
    QWidget* widget = target == "entry"           ? static_cast<QWidget*>(w->entry)
                      : target == "result_tree"   ? w->result_tree->viewport()
                      : target == "decode_button" ? w->decode_button
                      : target == "image_label"   ? w->image_label
                      : target == "scrollbar"     ? w->scrollbar
                                                  : w->canvas->viewport();
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    for (int delta : deltas) {
      QWheelEvent event(inside, widget->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(widget, &event);
    }
    QCOMPARE(w->scrollbar->value(), start + units * w->scrollbar->singleStep());
    QCOMPARE(shown_rows(*w), sample_rows);
    // The table must not take the wheel for itself: the window's view moves and the rows stay put
    // inside the table.
    QCOMPARE(w->result_tree->verticalScrollBar()->value(), 0);
  }

 private:
  // The window under test, replaced before each run. A test that needs another font, style or
  // layout direction assigns a new one to it, which destroys the one from init.
  std::unique_ptr<decoder_window> w;
};

// Supplies main() with a QApplication and runs the slots of the class. The .moc file is included
// afterwards because a Q_OBJECT class defined in a source file needs its generated code compiled
// where the class is visible.
QTEST_MAIN(decoder_test)
#include "decoder_test.moc"
