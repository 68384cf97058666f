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
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>
#include <nlohmann/json.hpp>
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

rows shown_rows() {
  rows result;
  for (int i = 0; i < result_tree->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = result_tree->topLevelItem(i);
    result.append({item->text(0), item->text(1)});
  }
  return result;
}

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

const QString sample_line = QStringLiteral("Hollent  QW4NID 000000  807E8066AA");

// Types `text` into the empty field and presses Decode with the mouse.
void type_and_decode(const QString& text) {
  entry->clear();
  QTest::keyClicks(entry, text);
  QTest::mouseClick(decode_button, Qt::LeftButton);
}

}  // namespace

class decoder_test : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    build_window(testing::built_picture_path());
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root));
  }
  void cleanup() { destroy_window(); }

  void window_and_widgets_are_set_up() {
    QCOMPARE(root->windowTitle(), QStringLiteral("Ondravel CW Decoder V1.0 by QZ7KAM"));
    QCOMPARE(root->size(), QSize(400, 800));
    QCOMPARE(root->menuBar()->actions().size(), 3);
    QCOMPARE(canvas->widget(), content_frame);
    QCOMPARE(canvas->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(canvas->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(scrollbar->isVisible());
    QCOMPARE(scrollbar, canvas->verticalScrollBar());
    QVERIFY(content_frame->autoFillBackground());
    QCOMPARE(content_frame->palette().color(QPalette::Window), QColor(Qt::white));

    QCOMPARE(image_label->pixmap().size(), QSize(300, 300));
    QCOMPARE(title_label->text(), QStringLiteral("Ondravel CW Decoder"));
    QCOMPARE(title_label->font().family(), QStringLiteral("Helvetica"));
    QCOMPARE(title_label->font().pointSize(), 16);
    QVERIFY(title_label->font().bold());
    QCOMPARE(entry_label->text(), QStringLiteral("Enter Hexadecimal Data:"));
    QCOMPARE(entry_label->font().pointSize(), 12);
    QVERIFY(!entry_label->font().bold());
    for (const QWidget* label : {static_cast<QWidget*>(title_label), static_cast<QWidget*>(entry_label)}) {
      QCOMPARE(label->palette().color(QPalette::Window), QColor(Qt::white));
      QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    QVERIFY(entry->text().isEmpty());
    QVERIFY(entry->maxLength() > 1'000'000);
    QCOMPARE(decode_button->text(), QStringLiteral("Decode"));
    QCOMPARE(result_tree->columnCount(), 2);
    QCOMPARE(result_tree->headerItem()->text(0), QStringLiteral("Key"));
    QCOMPARE(result_tree->headerItem()->text(1), QStringLiteral("Value"));
    QVERIFY(!result_tree->rootIsDecorated());
    QCOMPARE(result_tree->topLevelItemCount(), 0);
  }

  // Windows has no Helvetica: the title and the prompt come out in Arial,
  // its metric twin. (fontconfig maps Helvetica to a twin of its own
  // choosing, so elsewhere there is no one right answer.)
  void title_and_prompt_are_arial_on_windows() {
#ifndef Q_OS_WIN
    QSKIP("fontconfig chooses Helvetica's stand-in here");
#endif
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
      QSKIP("offscreen reads font files, not the list Windows offers; run on the windows platform");
    }
    QVERIFY2(QFontDatabase::hasFamily(QStringLiteral("Arial")), "every Windows has Arial");
    for (const QLabel* label : {title_label, entry_label}) {
      QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Arial"));
    }
  }

  // Top to bottom in order, centred, each with its spacing above and below,
  // and content_frame at its natural size in the top-left corner.
  void content_is_stacked_with_its_spacing() {
    QCOMPARE(content_frame->pos(), QPoint(0, 0));
    QCOMPARE(content_frame->size(), content_frame->sizeHint());
    struct stacked {
      const char* name;
      QWidget* widget;
      int spacing;
    };
    const stacked stack[] = {{"top_frame", top_frame, 10},     {"title_label", title_label, 10},
                             {"entry_label", entry_label, 5}, {"entry", entry, 5},
                             {"decode_button", decode_button, 10}, {"result_tree", result_tree, 10}};
    int bottom = 0;
    int spacing_below = 0;
    for (const auto& [name, widget, spacing] : stack) {
      const QRect box = widget->geometry();
      QVERIFY2(box.top() == bottom + spacing_below + spacing, name);
      QVERIFY2(qAbs(box.center().x() - content_frame->width() / 2) <= 1, name);
      bottom = box.bottom() + 1;
      spacing_below = spacing;
    }
    QCOMPARE(content_frame->height(), bottom + spacing_below);
    QCOMPARE(image_label->geometry(), QRect(0, 0, 300, 300));
  }

  void narrow_window_cuts_the_content_off_on_the_right() {
    const int content_width = content_frame->width();
    root->resize(200, 800);
    QTRY_VERIFY(canvas->viewport()->width() < content_width);
    QCoreApplication::processEvents();
    QCOMPARE(content_frame->width(), content_width);
    QCOMPARE(content_frame->x(), 0);
    QVERIFY(!canvas->horizontalScrollBar()->isVisible());

    // Neither the wheel nor moving the focus shifts the content sideways.
    QApplication::setActiveWindow(root);
    QVERIFY(QTest::qWaitForWindowActive(root));
    for (int i = 0; i < 3; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(content_frame->x(), 0);
    }
    QWheelEvent sideways(QPointF(5, 5), entry->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(-240, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(entry, &sideways);
    QCOMPARE(content_frame->x(), 0);
  }

  void sample_line_shows_the_fourteen_rows_in_order() {
    message_box_closer closer;
    const QString typed = QStringLiteral("hollent  qw4nid 000000  807e8066aa");
    type_and_decode(typed);
    QCOMPARE(closer.boxes().size(), std::size_t{0});
    QCOMPARE(shown_rows(), sample_rows);
    // The field keeps what the user typed.
    QCOMPARE(entry->text(), typed);
    // All fourteen rows are in view, and the table has room for fifteen.
    const int row_height = result_tree->visualItemRect(result_tree->topLevelItem(0)).height();
    const QRect last = result_tree->visualItemRect(result_tree->topLevelItem(13));
    QVERIFY(last.bottom() < result_tree->viewport()->height());
    QCOMPARE(result_tree->viewport()->height() / row_height, 15);
  }

  void empty_field_is_refused_and_the_table_stays_empty() {
    message_box_closer closer;
    QTest::mouseClick(decode_button, Qt::LeftButton);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    QCOMPARE(closer.boxes()[0].title, QStringLiteral("Error"));
    QCOMPARE(closer.boxes()[0].text, QStringLiteral("The hexadecimal string must have 10 characters."));
    QCOMPARE(closer.boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(closer.boxes()[0].buttons, 1);
    QCOMPARE(result_tree->topLevelItemCount(), 0);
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
    QTest::newRow("last word 11 after a 10") << QStringLiteral("807E8066AA 807E8066AA.") << length;
    QTest::newRow("help sample with full stop") << QStringLiteral("EX:Hollent  QW4NID 000000  807E8066AA.")
                                                << length;
    QTest::newRow("letter G") << QStringLiteral("807E8066AG")
                              << failed + QStringLiteral("\"807E8066AG\" is not a hexadecimal number; "
                                                         "use only the digits 0-9 and A-F.");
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
    type_and_decode(sample_line);
    QCOMPARE(shown_rows(), sample_rows);

    type_and_decode(line);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    const testing::shown_message_box& box = closer.boxes()[0];
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, message);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text_format, Qt::PlainText);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(shown_rows(), sample_rows);
    // The field has the window's focus again, its text as typed, so the
    // next keys mend the line rather than go to the button.
    QCOMPARE(root->focusWidget(), static_cast<QWidget*>(entry));
    QCOMPARE(entry->text(), line);
  }

  void type2_replaces_type1_whole() {
    message_box_closer closer;
    type_and_decode(sample_line);
    type_and_decode(QStringLiteral("Hollent  QW4NID 000000  000000D5F7"));
    QCOMPARE(closer.boxes().size(), std::size_t{0});
    rows expected;
    for (const auto& [label, text] : make_result_rows(decode_hex_data("000000D5F7"))) {
      expected.append({QString::fromStdString(label), QString::fromStdString(text)});
    }
    QCOMPARE(expected.size(), 13);
    QCOMPARE(expected.first(), (QPair<QString, QString>("Message Type", "Type 2")));
    QCOMPARE(shown_rows(), expected);
  }

  // The window and ondravel-decode read one library: for the same lines they
  // show the same rows, and the same text for a refused line.
  void window_and_command_line_agree() {
    const QStringList lines = {sample_line, QStringLiteral("a 0000000000"), QStringLiteral("FFFFFFFFFF"),
                               QStringLiteral("x 12345678FE"), QStringLiteral("x 1234"),
                               QStringLiteral("x 12345G7890"), QString::fromUtf8("\u039F 807E8066A\u039F")};
    for (const QString& line : lines) {
      std::istringstream in;
      std::ostringstream out;
      std::ostringstream err;
      run_decode_command({"--format", "jsonl", line.toStdString()}, in, out, err);
      const auto record = nlohmann::json::parse(out.str());

      result_tree->clear();
      testing::message_box_closer closer;
      entry->setText(line);  // keyClicks types ASCII only
      QTest::mouseClick(decode_button, Qt::LeftButton);
      if (record.contains("error")) {
        QCOMPARE(closer.boxes().size(), size_t{1});
        QCOMPARE(closer.boxes()[0].text, QString::fromStdString(record["message"].get<std::string>()));
        continue;
      }
      QVERIFY2(closer.boxes().empty(), qPrintable(line));
      rows from_command_line;
      for (const auto& value : record["values"]) {
        from_command_line.append({QString::fromStdString(value["key"].get<std::string>()),
                                  QString::fromStdString(value["value"].get<std::string>())});
      }
      QCOMPARE(shown_rows(), from_command_line);
    }
  }

  void pressing_decode_twice_gives_no_duplicates() {
    type_and_decode(sample_line);
    QTest::mouseClick(decode_button, Qt::LeftButton);
    QCOMPARE(shown_rows(), sample_rows);
  }

  void return_in_the_field_does_not_decode() {
    message_box_closer closer;
    QTest::keyClicks(entry, sample_line);
    QTest::keyClick(entry, Qt::Key_Return);
    QTest::keyClick(entry, Qt::Key_Enter);
    QCOMPARE(result_tree->topLevelItemCount(), 0);
    QCOMPARE(closer.boxes().size(), std::size_t{0});
  }

  // A paste longer than QLineEdit's default limit of 32767 characters is
  // kept whole: cut at that limit, this line would end in a Type 2 token.
  void long_paste_is_taken_whole() {
    const QString tail = QStringLiteral(" 000000D5F7 807E8066AA");
    const QString head = QString(32767 - 11, u'0');
    const QString line = head + tail;
    QApplication::clipboard()->setText(line);
    QTest::keySequence(entry, QKeySequence::Paste);
    QCOMPARE(entry->text().size(), line.size());
    QTest::mouseClick(decode_button, Qt::LeftButton);
    QCOMPARE(shown_rows(), sample_rows);
  }

  void keyboard_alone_reaches_entry_decode_and_table() {
    QApplication::setActiveWindow(root);
    QVERIFY(QTest::qWaitForWindowActive(root));
    QCOMPARE(QApplication::focusWidget(), entry);
    QTest::keyClicks(QApplication::focusWidget(), sample_line);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), decode_button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(shown_rows(), sample_rows);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), result_tree);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), entry);

    const QStringList names = {entry->accessibleName(), decode_button->accessibleName(),
                               result_tree->accessibleName()};
    for (const QString& name : names) QVERIFY(!name.isEmpty());
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3);
  }

  void wheel_scrolls_whole_notches_data() {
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
    QTest::newRow("touchpad steps add up") << QList<int>{-40, -40, -40} << "content" << 1;
    QTest::newRow("remainder carried past a notch") << QList<int>{100, 100, 40} << "content" << -2;
    QTest::newRow("direction change drops the carry") << QList<int>{60, -100} << "content" << 0;
    QTest::newRow("after the change the new way adds up") << QList<int>{60, -100, -20} << "content" << 1;
    QTest::newRow("carry then full notch back") << QList<int>{-90, 120} << "content" << -1;
    QTest::newRow("over the field") << QList<int>{-240} << "entry" << 2;
    QTest::newRow("over the table") << QList<int>{-120} << "result_tree" << 1;
    QTest::newRow("over the table, up") << QList<int>{120} << "result_tree" << -1;
    QTest::newRow("over the button") << QList<int>{-120} << "decode_button" << 1;
    QTest::newRow("over the picture") << QList<int>{-120} << "image_label" << 1;
    QTest::newRow("over the scrollbar") << QList<int>{-120} << "scrollbar" << 1;
    QTest::newRow("over the scrollbar, small steps") << QList<int>{-60} << "scrollbar" << 0;
  }
  void wheel_scrolls_whole_notches() {
    QFETCH(QList<int>, deltas);
    QFETCH(QString, target);
    QFETCH(int, units);
    // Room to scroll several units either way.
    root->resize(400, 400);
    type_and_decode(sample_line);
    QTRY_VERIFY(scrollbar->maximum() >= 8 * scrollbar->singleStep());
    const int start = 4 * scrollbar->singleStep();
    scrollbar->setValue(start);

    QWidget* widget = target == "entry"           ? static_cast<QWidget*>(entry)
                      : target == "result_tree"   ? result_tree->viewport()
                      : target == "decode_button" ? decode_button
                      : target == "image_label"   ? image_label
                      : target == "scrollbar"     ? scrollbar
                                                  : canvas->viewport();
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    for (int delta : deltas) {
      QWheelEvent event(inside, widget->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(widget, &event);
    }
    QCOMPARE(scrollbar->value(), start + units * scrollbar->singleStep());
    QCOMPARE(shown_rows(), sample_rows);
    QCOMPARE(result_tree->verticalScrollBar()->value(), 0);
  }
};

QTEST_MAIN(decoder_test)
#include "decoder_test.moc"
