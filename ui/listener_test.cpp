// The listening window with real widgets and real input events: the heard
// lines' table, the telemetry of the selected line, copying and saving as
// CSV, and recordings read on the worker thread.
#include <QClipboard>
#include <QComboBox>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <random>
#include <sndfile.h>
#include <sstream>

#ifdef ONDRAVEL_CAPTURE
#include "audio/capture.h"
#endif
#include "cli/decode_command.h"
#include "decoding/beacon.h"
#include "decoding/result_rows.h"
#include "morse/synthesize.h"
#include "ui/listener.h"
#include "ui/test_support.h"
#include "ui/waterfall.h"

using namespace ondravel;
using ondravel::testing::message_box_closer;

namespace {

const std::string type1_line = "HOLLENT QW4NID 000000 807E8066AA";
const std::string type2_line = "HOLLENT QW4NID 000000 21F0A0FF00";
// A last word the decoder refuses: G is no hexadecimal digit.
const std::string refused_line = "HOLLENT QW4NID 000000 807E8066AG";

heard_entry make_entry(const std::string& text, double start, double confidence, bool cut_short = false) {
  heard_entry entry;
  entry.line.text = text;
  entry.line.start_seconds = start;
  entry.line.end_seconds = start + 12;
  entry.line.frequency_hz = 702.4;
  entry.line.speed_wpm = 21.6;
  entry.line.snr_db = 9.84;
  entry.line.token_confidence = confidence;
  entry.line.cut_short = cut_short;
  entry.line.signal = 1;
  entry.token = extract_hexadecimal(text);
  entry.recording = QStringLiteral("pass.wav");
  return entry;
}

QStringList row_texts(const QTableWidget* table, int row) {
  QStringList texts;
  for (int column = 0; column < table->columnCount(); ++column) texts << table->item(row, column)->text();
  return texts;
}

// What ondravel-decode --format csv writes for these lines given as arguments.
std::string run_csv(const std::vector<std::string>& lines) {
  std::vector<std::string> args = {"--format", "csv"};
  args.insert(args.end(), lines.begin(), lines.end());
  std::istringstream in;
  std::ostringstream out, err;
  run_decode_command(args, in, out, err);
  return out.str();
}

// The CSV's header and the rows at `rows` (from 0), CRLF kept.
std::string pick_csv_rows(const std::string& csv, const std::vector<int>& rows) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < csv.size();) {
    const std::size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end + 2 - at));
    at = end + 2;
  }
  std::string picked = lines.front();
  for (int row : rows) picked += lines.at(static_cast<std::size_t>(row) + 1);
  return picked;
}

void click_row(QTableWidget* table, int row, Qt::KeyboardModifiers modifiers = {}) {
  const QRect cell = table->visualItemRect(table->item(row, token_column));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// Writes a recording of the beacon keying `lines` at 8 kHz, 16-bit WAV.
bool write_recording(const QString& path, const std::vector<std::string>& lines, double amplitude = 0.25) {
  synthesis settings;
  settings.lines = lines;
  settings.sample_rate = 8000;
  settings.wpm = 24;
  settings.tone_hz = 900;
  settings.snr_db = 15;
  settings.amplitude = amplitude;
  std::mt19937_64 random(7);
  const std::vector<float> samples = synthesize_beacon(settings, random);
  SF_INFO info{};
  info.samplerate = settings.sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (sound == nullptr) return false;
  // Samples past full scale are held there, as a sound card's are.
  sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t written = sf_writef_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
  return written == static_cast<sf_count_t>(samples.size());
}

}  // namespace

class listener_test : public QObject {
  Q_OBJECT

  std::unique_ptr<listener_window> w;
  QTemporaryDir dir;

 private slots:
  void initTestCase() {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    QVERIFY(dir.isValid());
  }

  void init() {
    w = build_listener();
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    // The device list settled, so that no test races its filling.
    QTRY_VERIFY_WITH_TIMEOUT(!is_listing_devices(*w), 20000);
  }
  void cleanup() { w.reset(); }

  void window_is_titled_and_fits_the_screen() {
    QCOMPARE(w->root->windowTitle(), QStringLiteral("Ondravel Beacon Listener"));
    const QSize available = w->root->screen()->availableSize();
    QVERIFY2(w->root->frameGeometry().width() <= available.width() && w->root->frameGeometry().height() <= available.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(w->root->width()).arg(w->root->height())
                            .arg(available.width()).arg(available.height())));
    // Everything in view: no part squeezed below what it needs.
    QVERIFY(w->root->minimumSizeHint().height() <= available.height());
    QVERIFY(w->waterfall->height() >= w->waterfall->minimumSizeHint().height());
    QVERIFY(w->lines_table->height() >= 60);
    QVERIFY(w->telemetry.tree->height() >= 60);
    // Nothing to stop or save yet.
    QVERIFY(!w->stop_button->isEnabled());
    QVERIFY(!w->save_button->isEnabled());
    QVERIFY(w->open_button->isEnabled());
  }

  void window_has_its_own_icon() {
    const QIcon icon = w->root->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 24, 32, 48, 64, 128, 256}) QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    // Told apart from the decoder window's in the taskbar: not its icon.
    const QImage own = icon.pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage decoders = QImage(QStringLiteral(":/icons/48.png")).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!decoders.isNull());
    QCOMPARE(own.size(), decoders.size());
    QVERIFY(own != decoders);
  }

  void dark_themes_keep_the_window_legible() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    w->root->setPalette(dark);
    show_heard_lines(*w, {make_entry(type1_line, 5, 0.62)});
    // Unselected, so that the tint shows rather than the selection.
    w->lines_table->setCurrentCell(-1, -1);
    w->lines_table->clearSelection();
    QApplication::processEvents();
    // The frequency scale under the waterfall, the label of what is heard,
    // and an unsure row of the table.
    const QRect plot = w->waterfall->measure_plot();
    const QImage scale = w->waterfall->grab(QRect(0, plot.bottom() + 1, w->waterfall->width(),
                                                  w->waterfall->height() - plot.bottom() - 1)).toImage();
    QVERIFY2(testing::measure_contrast(scale) >= 4.5, "scale");
    QVERIFY2(testing::measure_contrast(w->hearing_label->grab().toImage()) >= 4.5, "label");
    const QRect cell = w->lines_table->visualItemRect(w->lines_table->item(0, speed_column));
    const QImage row = w->lines_table->viewport()->grab(cell).toImage();
    QVERIFY2(testing::measure_contrast(row) >= 4.5, "unsure row");
  }

  // Under Adwaita-Dark, which dims text in a window without the focus and
  // header labels always, the window stays legible while another has the
  // focus: the headers, a plain row of each table and the level.
  void adwaita_dark_stays_legible_in_the_background() {
    if (!QStyleFactory::keys().contains(QStringLiteral("Adwaita-Dark"), Qt::CaseInsensitive)) {
      QSKIP("style not installed");
    }
    const QString original_style = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Adwaita-Dark")));
    const auto restore = qScopeGuard([&] {
      w.reset();
      QApplication::setStyle(QStyleFactory::create(original_style));
    });
    w = build_listener();
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    show_heard_lines(*w, {make_entry(type1_line, 5, 0.9999), make_entry(type2_line, 35, 0.9999)});
    w->lines_table->setCurrentCell(-1, -1);
    w->lines_table->clearSelection();
    w->lines_table->selectRow(1);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!w->root->isActiveWindow());
    QTreeWidget* tree = w->telemetry.tree;
    QVERIFY(tree->topLevelItemCount() > 0);
    const struct {
      const char* what;
      QImage image;
    } parts[] = {
        {"heard lines' header", w->lines_table->horizontalHeader()->grab().toImage()},
        {"telemetry header", tree->header()->grab().toImage()},
        {"plain heard line", w->lines_table->viewport()->grab(w->lines_table->visualItemRect(w->lines_table->item(0, token_column))).toImage()},
        {"telemetry row", tree->viewport()->grab(tree->visualItemRect(tree->topLevelItem(0))).toImage()},
        {"level", w->level_label->grab().toImage()},
    };
    for (const auto& part : parts) {
      const double contrast = testing::measure_contrast(part.image);
      QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(part.what).arg(contrast)));
    }
  }

  void heard_lines_are_listed_in_order() {
    show_heard_lines(*w, {make_entry(type1_line, 5.04, 0.9991), make_entry(type2_line, 65.3, 0.62)});
    show_heard_lines(*w, {make_entry(type1_line, 125.0, 0.7, true)});
    QTableWidget* table = w->lines_table;
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column) headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, QStringList({"Time", "Tone (Hz)", "Speed (WPM)", "SNR (dB)", "Token", "Type", "Confidence"}));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(row_texts(table, 0), QStringList({"0:05.0", "702", "22", "9.8", "807E8066AA", "Type 1", "1.00"}));
    QCOMPARE(row_texts(table, 1), QStringList({"1:05.3", "702", "22", "9.8", "21F0A0FF00", "Type 2", "0.62"}));
    QCOMPARE(row_texts(table, 2).mid(0, 1), QStringList({"2:05.0"}));
    QCOMPARE(table->item(0, time_column)->toolTip(), QStringLiteral("5.0 s into pass.wav"));
    // The newest line is the current one, so its telemetry is shown.
    QCOMPARE(table->currentRow(), 2);
  }

  void unsure_tokens_are_marked_data() {
    QTest::addColumn<double>("confidence");
    QTest::addColumn<bool>("cut_short");
    QTest::addColumn<QString>("reason");
    QTest::newRow("sure") << 0.995 << false << QString();
    QTest::newRow("just under") << 0.989 << false << "heard with confidence 0.99";
    QTest::newRow("low") << 0.62 << false << "heard with confidence 0.62";
    QTest::newRow("cut short") << 0.999 << true << "the recording ended before the line did";
    QTest::newRow("both") << 0.5 << true << "the recording ended before the line did; heard with confidence 0.50";
  }
  void unsure_tokens_are_marked() {
    QFETCH(double, confidence);
    QFETCH(bool, cut_short);
    QFETCH(QString, reason);
    // 40 s of quiet spectrum for the lines' marks to stand on.
    w->waterfall->add_rows(std::vector<std::vector<float>>(400, std::vector<float>(waterfall_bins, -90.0f)));
    show_heard_lines(*w, {make_entry(type1_line, 1, 0.9999), make_entry(type1_line, 20, confidence, cut_short)});
    const QTableWidget* table = w->lines_table;
    // On the waterfall too: each line's box in its colour.
    const QImage waterfall = w->waterfall->grab().toImage();
    const auto count_marked = [&](double seconds, const QColor& color) {
      const QPointF at = w->waterfall->map_to_view(702.4, seconds);
      int marked = 0;
      for (int x = qRound(at.x()) - 30; x <= qRound(at.x()) + 30; ++x) marked += waterfall.pixelColor(x, qRound(at.y())) == color;
      return marked;
    };
    QVERIFY(count_marked(7, waterfall_view::line_color) >= 2);
    QVERIFY(count_marked(26, reason.isEmpty() ? waterfall_view::line_color : waterfall_view::unsure_line_color) >= 2);
    const QTableWidgetItem* sure = table->item(0, token_column);
    const QTableWidgetItem* token = table->item(1, token_column);
    QVERIFY(sure->icon().isNull());
    QCOMPARE(sure->background().style(), Qt::NoBrush);
    if (reason.isEmpty()) {
      QVERIFY(token->icon().isNull());
      QCOMPARE(token->background().style(), Qt::NoBrush);
      QVERIFY(!token->toolTip().contains(QStringLiteral("may be wrong")));
      return;
    }
    // An icon, not colour alone, and the tooltip says why, on every cell.
    QVERIFY(!token->icon().isNull());
    for (int column = 0; column < table->columnCount(); ++column) {
      const QTableWidgetItem* item = table->item(1, column);
      QVERIFY(item->background().style() != Qt::NoBrush);
      QVERIFY2(item->toolTip().startsWith(QStringLiteral("The token may be wrong: ") + reason), qPrintable(item->toolTip()));
    }
    // The tint shows on the screen.
    const QImage image = table->viewport()->grab().toImage();
    const QRect unsure_cell = table->visualItemRect(table->item(1, speed_column));
    const QRect sure_cell = table->visualItemRect(table->item(0, speed_column));
    QVERIFY(image.pixelColor(unsure_cell.left() + 2, unsure_cell.center().y()) !=
            image.pixelColor(sure_cell.left() + 2, sure_cell.center().y()));
  }

  void selected_line_shows_its_telemetry_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("line");
    QTest::newRow("Type 1") << 0 << QString::fromStdString(type1_line);
    QTest::newRow("Type 2") << 1 << QString::fromStdString(type2_line);
  }
  void selected_line_shows_its_telemetry() {
    QFETCH(int, row);
    QFETCH(QString, line);
    show_heard_lines(*w, {make_entry(type1_line, 1, 0.9999), make_entry(type2_line, 30, 0.9999),
                          make_entry(refused_line, 60, 0.9999)});
    // Away from the row first, so the click changes the selection.
    click_row(w->lines_table, 2);
    QCOMPARE(w->telemetry.tree->topLevelItemCount(), 0);
    QVERIFY(w->telemetry_label->text().startsWith(QStringLiteral("No telemetry: ")));
    click_row(w->lines_table, row);
    const std::string token = extract_hexadecimal(line.toStdString());
    const std::vector<result_row> expected = make_result_rows(decode_hex_data(token));
    const std::vector<row_source> sources = trace_hex_data(token);
    const QTreeWidget* tree = w->telemetry.tree;
    QCOMPARE(tree->topLevelItemCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = tree->topLevelItem(i);
      QCOMPARE(item->text(0).toStdString(), expected[static_cast<std::size_t>(i)].first);
      QCOMPARE(item->text(1).toStdString(), expected[static_cast<std::size_t>(i)].second);
      QCOMPARE(item->toolTip(1).toStdString(), describe_row_source(sources[static_cast<std::size_t>(i)]));
    }
    // The decoder window's copy: label TAB value, a line each.
    tree->topLevelItem(1)->setSelected(true);
    w->telemetry.tree->setFocus();
    QTest::keySequence(w->telemetry.tree, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromStdString(expected[1].first + "\t" + expected[1].second + "\n"));
  }

  void copy_puts_the_selected_lines_as_csv() {
    const std::vector<std::string> lines = {type1_line, refused_line, type2_line, type1_line};
    std::vector<heard_entry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) entries.push_back(make_entry(lines[i], 10.0 * i, 0.9999));
    show_heard_lines(*w, entries);
    const std::string all = run_csv(lines);
    QVERIFY(all.starts_with("line,time,token,type,"));
    QTableWidget* table = w->lines_table;
    click_row(table, 0);
    click_row(table, 2, Qt::ControlModifier);
    table->setFocus();
    QTest::keySequence(table, QKeySequence::Copy);
    // Rows 1 and 3 of the command line's output: the refused line has none.
    QCOMPARE(QApplication::clipboard()->text().toStdString(), pick_csv_rows(all, {0, 1}));
    click_row(table, 3);
    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text().toStdString(), pick_csv_rows(all, {2}));
  }

  void save_writes_what_the_command_line_writes() {
    const std::vector<std::string> lines = {type2_line, type1_line, refused_line, type1_line};
    std::vector<heard_entry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) entries.push_back(make_entry(lines[i], 10.0 * i, 0.9));
    show_heard_lines(*w, entries);
    QVERIFY(w->save_button->isEnabled());
    const QString path = dir.filePath(QStringLiteral("heard.csv"));
    QVERIFY(save_heard_csv(*w, path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), run_csv(lines));

    // A file that cannot be written: an error dialog, and false.
    message_box_closer closer;
    QVERIFY(!save_heard_csv(*w, dir.filePath(QStringLiteral("no such folder/heard.csv"))));
    QCOMPARE(closer.boxes().size(), std::size_t(1));
    QVERIFY(closer.boxes()[0].text.contains(QStringLiteral("could not be saved")));
  }

  void table_follows_new_lines_unless_scrolled_away() {
    std::vector<heard_entry> many;
    for (int i = 0; i < 60; ++i) many.push_back(make_entry(type1_line, i, 0.9999));
    show_heard_lines(*w, many);
    QScrollBar* scrollbar = w->lines_table->verticalScrollBar();
    QVERIFY(scrollbar->maximum() > 0);
    QCOMPARE(scrollbar->value(), scrollbar->maximum());
    // Scrolled up by the user: new lines do not pull the view down.
    QTest::keyClick(w->lines_table, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(scrollbar->value(), 0);
    show_heard_lines(*w, {make_entry(type2_line, 100, 0.9999)});
    QCOMPARE(scrollbar->value(), 0);
    QCOMPARE(w->lines_table->currentRow(), 0);
    // Back at the bottom, it follows again.
    QTest::keyClick(w->lines_table, Qt::Key_End, Qt::ControlModifier);
    show_heard_lines(*w, {make_entry(type2_line, 110, 0.9999)});
    QCOMPARE(scrollbar->value(), scrollbar->maximum());
    QCOMPARE(w->lines_table->currentRow(), 61);
  }

  void recording_is_read_into_the_table_data() {
    QTest::addColumn<bool>("dropped");
    QTest::newRow("opened") << false;
    QTest::newRow("dropped on the window") << true;
  }
  void recording_is_read_into_the_table() {
    QFETCH(bool, dropped);
    const QString path = dir.filePath(QStringLiteral("pass.wav"));
    QVERIFY(write_recording(path, {type1_line, type2_line}));
    message_box_closer closer;
    if (dropped) {
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(path)});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w->root.get(), &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w->root.get(), &drop);
    } else {
      w->open_button->setFocus();
      open_recording(*w, path);
      // The focus goes to the button that undoes what was pressed.
      QVERIFY(w->stop_button->hasFocus());
    }
    QVERIFY(is_hearing(*w));
    QVERIFY(w->stop_button->isEnabled());
    QVERIFY(!w->open_button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 60000);
    QCOMPARE(closer.boxes().size(), std::size_t(0));
    QTableWidget* table = w->lines_table;
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, token_column)->text(), QStringLiteral("807E8066AA"));
    QCOMPARE(table->item(1, token_column)->text(), QStringLiteral("21F0A0FF00"));
    QCOMPARE(table->item(1, type_column)->text(), QStringLiteral("Type 2"));
    QCOMPARE(table->item(0, tone_column)->text().toInt() / 10, 90);
    QVERIFY(table->item(0, time_column)->toolTip().endsWith(QStringLiteral("pass.wav")));
    // The waterfall had a row every tenth of a second of the recording.
    QFile file(path);
    const double seconds = (file.size() - 44) / 2.0 / 8000;
    QVERIFY(std::abs(w->waterfall->count_rows() - seconds * waterfall_rows_per_second) <= 2);
    QCOMPARE(w->progress_bar->value(), w->progress_bar->maximum());
    QCOMPARE(w->progress_label->text(), QStringLiteral("100%"));
    QVERIFY(w->start_button->isEnabled());
    if (!dropped) QVERIFY(w->start_button->hasFocus());
    QVERIFY(!w->clip_box->isVisible());

    // On the waterfall, each line is boxed on its track, and the tone
    // inside the box is brighter than the band far from it.
    const QImage image = w->waterfall->grab().toImage();
    const QColor mark = waterfall_view::line_color;
    for (const heard_entry& entry : w->heard) {
      const QPointF middle = w->waterfall->map_to_view(entry.line.frequency_hz,
                                                       (entry.line.start_seconds + entry.line.end_seconds) / 2);
      const int y = qRound(middle.y());
      int marked = 0;
      for (int x = qRound(middle.x()) - 30; x <= qRound(middle.x()) + 30; ++x) marked += image.pixelColor(x, y) == mark;
      QVERIFY2(marked >= 2, qPrintable(QStringLiteral("line at %1 Hz").arg(entry.line.frequency_hz)));
      const QPointF far = w->waterfall->map_to_view(2200, (entry.line.start_seconds + entry.line.end_seconds) / 2);
      int brighter = 0, looked = 0;
      for (double seconds = entry.line.start_seconds; seconds < entry.line.end_seconds; seconds += 0.5, ++looked) {
        const QPointF on = w->waterfall->map_to_view(entry.line.frequency_hz, seconds);
        const QPoint at = on.toPoint(), away(qRound(far.x()), at.y());
        brighter += image.pixelColor(at).lightness() > image.pixelColor(away).lightness() + 40;
      }
      // Most of a line's time has some key-down in each tenth of a second.
      QVERIFY2(brighter * 3 > looked * 2, qPrintable(QStringLiteral("%1 of %2").arg(brighter).arg(looked)));
    }
    QVERIFY(w->save_button->isEnabled());
  }

  void clipping_recording_is_told_of() {
    const QString path = dir.filePath(QStringLiteral("loud.wav"));
    QVERIFY(write_recording(path, {type1_line}, 1.0));
    open_recording(*w, path);
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 60000);
    QCOMPARE(w->lines_table->rowCount(), 1);
    QVERIFY(w->clip_box->isVisible());
    // The next recording, clean, clears it.
    const QString clean = dir.filePath(QStringLiteral("clean.wav"));
    QVERIFY(write_recording(clean, {type1_line}));
    open_recording(*w, clean);
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 60000);
    QVERIFY(!w->clip_box->isVisible());
  }

  void unreadable_recording_gets_an_error_dialog_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("says");
    QTest::newRow("not audio") << QByteArray("just some text, not a sound") << "pass.wav cannot be read.";
    QTest::newRow("no such file") << QByteArray() << "pass.wav cannot be read.";
  }
  void unreadable_recording_gets_an_error_dialog() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, says);
    QTemporaryDir here;
    const QString path = here.filePath(QStringLiteral("pass.wav"));
    if (!contents.isEmpty()) QVERIFY(testing::write_file(path, contents));
    message_box_closer closer;
    open_recording(*w, path);
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 20000);
    QTRY_COMPARE(closer.boxes().size(), std::size_t(1));
    QVERIFY2(closer.boxes()[0].text.startsWith(says), qPrintable(closer.boxes()[0].text));
    QVERIFY(!closer.boxes()[0].informative.isEmpty());
    QCOMPARE(w->lines_table->rowCount(), 0);
  }

#ifdef ONDRAVEL_CAPTURE
  // The window is painted before the sound system lists its devices, and
  // the list then holds what the sound system lists.
  void devices_are_listed_after_the_window_shows() {
    w = build_listener();
    QVERIFY(is_listing_devices(*w));
    QVERIFY(!w->device_combo->isEnabled());
    // Not begun while the window is not yet painted.
    QTest::qWait(500);
    QVERIFY(is_listing_devices(*w));
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!is_listing_devices(*w), 20000);
    QStringList listed;
    try {
      for (const capture_device& device : list_capture_devices()) listed << QString::fromStdString(device.name);
    } catch (const audio_device_error&) {
      // No sound system: nothing to list.
    }
    QStringList shown;
    for (int k = 0; k < w->device_combo->count(); ++k) shown << w->device_combo->itemText(k).section(QStringLiteral(" ("), 0, 0);
    QCOMPARE(shown, listed);
    QCOMPARE(w->device_combo->isEnabled(), !listed.isEmpty());
  }
#endif

#if defined(Q_OS_LINUX) && defined(ONDRAVEL_CAPTURE)
  void devices_that_cannot_be_heard_get_an_error_dialog_data() {
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("at_once");
    QTest::newRow("none found") << false << false;
    QTest::newRow("one that has gone") << true << false;
    // Start pressed before the listing at start-up has ended waits for it.
    QTest::newRow("none found, Start pressed at once") << false << true;
  }
  void devices_that_cannot_be_heard_get_an_error_dialog() {
    QFETCH(bool, listed);
    QFETCH(bool, at_once);
    // No sound server: an empty runtime folder.
    QTemporaryDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (at_once) {
      w = build_listener();
      QVERIFY(is_listing_devices(*w));
      w->root->show();
    } else {
      w->device_combo->clear();
    }
    if (listed) w->device_combo->addItem(QStringLiteral("Gone (ALSA)"), 99999);
    message_box_closer closer;
    QTest::mouseClick(w->start_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 20000);
    if (!listed && w->device_combo->count() > 0) QSKIP("this machine has a sound card of its own");
    QTRY_COMPARE(closer.boxes().size(), std::size_t(1));
    const auto& box = closer.boxes()[0];
    QCOMPARE(box.icon, QMessageBox::Critical);
    if (!listed) QCOMPARE(box.text, QStringLiteral("No sound capture device was found."));
    QVERIFY2(box.informative.contains(QStringLiteral("press Start again")), qPrintable(box.informative));
    QVERIFY(w->start_button->isEnabled());
    QVERIFY(!w->stop_button->isEnabled());
  }

  // The whole way from a sound card: a PulseAudio null sink stands in for
  // it, its monitor the input, the pass played into it in real time.
  void lines_played_into_the_sound_card_are_listed() {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty()) {
      QSKIP("pulseaudio and paplay are needed");
    }
    QTemporaryDir runtime(QStringLiteral("/tmp/ondravel-listen-XXXXXX"));
    QVERIFY(runtime.isValid());
    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR"), saved_home = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
      qputenv("XDG_RUNTIME_DIR", saved_runtime);
      qputenv("HOME", saved_home);
      qunsetenv("PULSE_SOURCE");
    });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("HOME", QFile::encodeName(runtime.path()));
    qputenv("PULSE_SOURCE", "beacon.monitor");
    QProcess server;
    server.start(QStringLiteral("pulseaudio"),
                 {"-n", "--daemonize=no", "--exit-idle-time=-1", "-L", "module-null-sink sink_name=beacon", "-L",
                  "module-native-protocol-unix"});
    const auto stop_server = qScopeGuard([&] {
      server.terminate();
      server.waitForFinished(10000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath(QStringLiteral("pulse/native"))), 20000);
    const QString pass = runtime.filePath(QStringLiteral("pass.wav"));
    QVERIFY(write_recording(pass, {type1_line, type2_line}));

    // A window made now lists the server's input.
    w = build_listener();
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!is_listing_devices(*w), 20000);
    const int pulse = w->device_combo->findText(QStringLiteral("pulse"), Qt::MatchStartsWith);
    QVERIFY2(pulse >= 0, "no pulse device listed");
    w->device_combo->setCurrentIndex(pulse);
    const QDateTime started = QDateTime::currentDateTimeUtc();
    QTest::mouseClick(w->start_button, Qt::LeftButton);
    QVERIFY(is_hearing(*w));
    QVERIFY(!w->start_button->isEnabled());
    QTest::qWait(1500);
    QProcess player;
    player.start(QStringLiteral("paplay"), {"-d", "beacon", pass});
    // What is heard now: the tone followed, on the label and the waterfall.
    QTRY_VERIFY_WITH_TIMEOUT(w->hearing_label->text().startsWith(QStringLiteral("Following 9")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w->level_bar->value() > w->level_bar->minimum(), 5000);
    // and the line in progress, as read so far.
    QTRY_VERIFY_WITH_TIMEOUT(w->hearing_label->text().contains(QStringLiteral(" Hz: HOLLENT QW4NID 000000")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w->lines_table->rowCount() == 2, 60000);
    QVERIFY(w->waterfall->count_rows() > 10 * waterfall_rows_per_second);
    QVERIFY(player.state() == QProcess::NotRunning || player.waitForFinished(30000));
    QCOMPARE(player.exitCode(), 0);
    QTest::mouseClick(w->stop_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 10000);
    // Stopping keeps what was heard.
    QCOMPARE(w->lines_table->rowCount(), 2);
    QCOMPARE(w->lines_table->item(0, token_column)->text(), QStringLiteral("807E8066AA"));
    QCOMPARE(w->lines_table->item(1, token_column)->text(), QStringLiteral("21F0A0FF00"));
    // Live lines carry the UTC time they began.
    const QDateTime first = w->heard.front().heard_utc;
    QVERIFY(first >= started && first <= QDateTime::currentDateTimeUtc());
    QCOMPARE(w->lines_table->item(0, time_column)->text(), first.toString(QStringLiteral("HH:mm:ss")));
    QVERIFY(w->start_button->isEnabled());
  }
#endif
};

QTEST_MAIN(listener_test)
#include "listener_test.moc"
