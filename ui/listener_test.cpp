// The listening window with real widgets and real input events: the heard
// lines' table, the telemetry of the selected line, copying and saving as
// CSV, and recordings read on the worker thread.
#include <QClipboard>
#include <QComboBox>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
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
#include <QTimeZone>
#include <QMenuBar>
#include <QStatusBar>
#include <QAction>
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
#include "morse/code.h"
#include "test_signal/synthesize.h"
#include "ui/listener.h"
#include "ui/telemetry_plot.h"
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
  entry.source = QStringLiteral("pass.wav");
  // The session being heard, none begun yet.
  entry.session = 0;
  return entry;
}

// A line heard live from `device`, its first key-down at `utc`.
heard_entry make_live_entry(const std::string& text, const QDateTime& utc, double confidence, int session) {
  heard_entry entry = make_entry(text, 0, confidence);
  entry.live = true;
  entry.heard_utc = utc;
  entry.source = QStringLiteral("pulse");
  entry.session = session;
  return entry;
}

// The focus widget after `key` is pressed where the focus is.
QWidget* press_for_focus(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  return QApplication::focusWidget();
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

void click_row(QTableWidget* table, int row, Qt::KeyboardModifiers modifiers = {}) {
  const QRect cell = table->visualItemRect(table->item(row, token_column));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// Writes a recording of the beacon keying `lines` at 8 kHz, 16-bit WAV.
bool write_recording(const QString& path, const std::vector<std::string>& lines, double amplitude = 0.25,
                     std::vector<keyed_mark>* marks = nullptr) {
  synthesis settings;
  settings.lines = lines;
  settings.sample_rate = 8000;
  settings.wpm = 24;
  settings.tone_hz = 900;
  settings.snr_db = 15;
  settings.amplitude = amplitude;
  std::mt19937_64 random(7);
  const std::vector<float> samples = synthesize_beacon(settings, random, marks);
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

// A second of silence as 16-bit mono WAV at `rate` Hz.
QByteArray make_silent_wav(int rate) {
  QByteArray wav;
  const auto put = [&](quint32 value, int bytes) {
    for (int k = 0; k < bytes; ++k) wav.append(static_cast<char>((value >> (8 * k)) & 0xff));
  };
  const auto data_bytes = static_cast<quint32>(2 * rate);
  wav.append("RIFF");
  put(36 + data_bytes, 4);
  wav.append("WAVEfmt ");
  put(16, 4), put(1, 2), put(1, 2), put(static_cast<quint32>(rate), 4), put(static_cast<quint32>(2 * rate), 4), put(2, 2), put(16, 2);
  wav.append("data");
  put(data_bytes, 4);
  wav.append(QByteArray(static_cast<qsizetype>(data_bytes), '\0'));
  return wav;
}

}  // namespace

class listener_test : public QObject {
  Q_OBJECT

  std::unique_ptr<listener_window> w;
  QTemporaryDir dir;

  // The window built again under `style`; the guard puts the style back.
  [[nodiscard]] auto rebuild_in_style(const QString& style) {
    const QString original = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(style));
    w = build_listener();
    return qScopeGuard([this, original] {
      w.reset();
      QApplication::setStyle(QStyleFactory::create(original));
    });
  }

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

    // Shown on a screen of 1366 x 768 at 125 % or larger: six heard lines in
    // view, and a Type 1 line's telemetry whole, without scrolling.
    if (available.height() < 614) return;
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    std::vector<heard_entry> entries;
    for (int k = 0; k < 8; ++k) entries.push_back(make_entry(type1_line, 30.0 * k, 0.9999));
    show_heard_lines(*w, entries);
    click_row(w->lines_table, 7);
    QTableWidget* table = w->lines_table;
    int whole_rows = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
      const QRect cell = table->visualItemRect(table->item(row, time_column));
      whole_rows += cell.top() >= 0 && cell.bottom() <= table->viewport()->height();
    }
    QVERIFY2(whole_rows >= 6, qPrintable(QString::number(whole_rows)));
    QTreeWidget* tree = w->telemetry.tree;
    QCOMPARE(tree->topLevelItemCount(), 14);
    const QRect last = tree->visualItemRect(tree->topLevelItem(13));
    QVERIFY2(tree->viewport()->rect().contains(last), qPrintable(QStringLiteral("last row at %1, view %2 high").arg(last.bottom()).arg(tree->viewport()->height())));
    QVERIFY(!tree->horizontalScrollBar()->isVisible());
    QVERIFY(w->plot->height() >= w->plot->minimumSizeHint().height());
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
    const auto restore = rebuild_in_style(QStringLiteral("Adwaita-Dark"));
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
        {"plain heard line", w->lines_table->viewport()->grab(w->lines_table->visualItemRect(w->lines_table->item(0, time_column))).toImage()},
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
    QCOMPARE(headers, QStringList({"Time into recording", "Tone (Hz)", "Speed (WPM)", "SNR (dB)", "Token", "Type",
                                   "Confidence", "Heard", "Source"}));
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(row_texts(table, 0), QStringList({"0:05.0", "702", "22", "9.8", "807E8066AA", "Type 1", "1.00", "", "pass.wav"}));
    QCOMPARE(row_texts(table, 1), QStringList({"1:05.3", "702", "22", "9.8", "21F0A0FF00", "Type 2", "0.62", "", "pass.wav"}));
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

  // A heard line's CSV row is the command line's row for its text, with
  // what was heard of it after `type`: where, when, how, and how sure.
  void copy_and_save_write_the_heard_columns() {
    const std::vector<std::string> lines = {type1_line, refused_line, type2_line, type1_line};
    std::vector<heard_entry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) entries.push_back(make_entry(lines[i], 10.0 * i + 0.125, 0.9999));
    entries[2].line.token_confidence = 0.42;
    entries[3] = make_live_entry(type1_line, QDateTime(QDate(2026, 12, 15), QTime(6, 12, 33, 250), QTimeZone::utc()),
                                 0.9999, 2);
    entries[3].line.cut_short = true;
    entries[3].line.heard_times = 2;
    show_heard_lines(*w, entries);
    const std::string text_csv = run_csv(lines);
    const auto text_rows = QString::fromStdString(text_csv).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const struct {
      int entry, text_row;
      QStringList heard;
    } expected[] = {
        {0, 1, {"pass.wav", "", "0.12", "702.4", "21.6", "9.8", "0.9999", "", "1"}},
        {2, 2, {"pass.wav", "", "20.12", "702.4", "21.6", "9.8", "0.4200", "heard with confidence 0.42", "1"}},
        {3, 3, {"pulse", "2026-12-15T06:12:33.250Z", "0.00", "702.4", "21.6", "9.8", "0.9999",
                "stopped before the line ended", "2"}},
    };
    QVERIFY(count_unsaved(*w) == 4);
    QTableWidget* table = w->lines_table;
    // A token heard more than once says so in its row.
    QCOMPARE(table->item(3, heard_column)->text(), QStringLiteral("2 times"));
    QVERIFY(table->item(3, heard_column)->toolTip().contains(QStringLiteral("Heard 2 times in this session")));
    QCOMPARE(table->item(0, heard_column)->text(), QString());
    click_row(table, 0);
    click_row(table, 2, Qt::ControlModifier);
    click_row(table, 3, Qt::ControlModifier);
    table->setFocus();
    QTest::keySequence(table, QKeySequence::Copy);
    const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(copied.size(), 4);
    QCOMPARE(copied[0], QString::fromStdString("line,time,token,type,source,utc,offset_s,tone_hz,wpm,snr_db,confidence,unsure,heard_times,") +
                            text_rows[0].section(u',', 4));
    for (int k = 0; k < 3; ++k) {
      QStringList fields = copied[k + 1].split(u',');
      QCOMPARE(fields.mid(4, 9), expected[k].heard);
      QCOMPARE(fields[0], QString::number(expected[k].entry + 1));
      // `time` is the utc, the rest the text's row.
      QCOMPARE(fields[1], expected[k].heard[1]);
      fields.erase(fields.begin() + 4, fields.begin() + 13);
      QStringList text_fields = text_rows[expected[k].text_row].split(u',');
      QCOMPARE(fields.mid(2), text_fields.mid(2));
    }
    // Copied lines count as kept; the one left is not.
    QCOMPARE(count_unsaved(*w), 1);
    const QString path = dir.filePath(QStringLiteral("heard.csv"));
    QVERIFY(save_heard_csv(*w, path));
    QCOMPARE(count_unsaved(*w), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), make_heard_csv(w->heard));

    // A file that cannot be written: an error dialog, and false.
    message_box_closer closer;
    QVERIFY(!save_heard_csv(*w, dir.filePath(QStringLiteral("no such folder/heard.csv"))));
    QCOMPARE(closer.boxes().size(), std::size_t(1));
    QVERIFY(closer.boxes()[0].text.contains(QStringLiteral("could not be saved")));
  }

  void save_offers_a_name_with_source_and_date_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("name");
    QTest::newRow("recording") << "pass_2026-12-15T06-12-33.ogg" << false << "heard-lines-pass_2026-12-15T06-12-33-2026-12-15.csv";
    QTest::newRow("device") << "Monitor of Null Output (ALSA)" << true << "heard-lines-Monitor-of-Null-Output-ALSA-2026-12-15.csv";
    QTest::newRow("nothing a file system takes") << "///" << true << "heard-lines-2026-12-15.csv";
    QTest::newRow("dashes run together") << "Wine Sound Mapper - Input (MME)" << true
                                         << "heard-lines-Wine-Sound-Mapper-Input-MME-2026-12-15.csv";
    QTest::newRow("letters of any script") << QStringLiteral("проход.wav") << false
                                           << QStringLiteral("heard-lines-проход-2026-12-15.csv");
  }
  void save_offers_a_name_with_source_and_date() {
    QFETCH(QString, source);
    QFETCH(bool, live);
    QFETCH(QString, name);
    heard_entry entry = make_live_entry(type1_line, QDateTime(QDate(2026, 12, 15), QTime(23, 59), QTimeZone::utc()), 1, 1);
    entry.live = live;
    entry.source = source;
    QCOMPARE(suggest_csv_name({entry}), name);
    QCOMPARE(suggest_csv_name({}), QStringLiteral("heard-lines.csv"));
  }

  // Each session's times are of one kind, and the header says which.
  void time_header_says_what_the_times_are() {
    const QDateTime utc(QDate(2026, 12, 15), QTime(12, 39, 59), QTimeZone::utc());
    QTableWidgetItem* header = w->lines_table->horizontalHeaderItem(time_column);
    show_heard_lines(*w, {make_live_entry(type1_line, utc, 1, 1)});
    QCOMPARE(header->text(), QStringLiteral("Time (UTC)"));
    QCOMPARE(w->lines_table->item(0, time_column)->text(), QStringLiteral("12:39:59"));
    QCOMPARE(w->lines_table->item(0, source_column)->text(), QStringLiteral("pulse"));
    heard_entry recorded = make_entry(type2_line, 65.3, 1);
    recorded.session = 2;
    show_heard_lines(*w, {recorded});
    QCOMPARE(header->text(), QStringLiteral("Time"));
    QCOMPARE(w->lines_table->item(1, time_column)->text(), QStringLiteral("1:05.3"));
    QCOMPARE(w->lines_table->item(1, source_column)->text(), QStringLiteral("pass.wav"));
  }

  // Clear Lines and closing the window ask before heard lines that were
  // never saved or copied are lost, and do nothing on Cancel.
  void unsaved_lines_are_not_lost_without_asking_data() {
    QTest::addColumn<bool>("closing");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("saved_first");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("asked");
    QTest::newRow("close, Cancel") << true << "Cancel" << false << false << 1;
    QTest::newRow("close, Discard") << true << "Discard" << false << true << 1;
    QTest::newRow("close, all saved") << true << "Cancel" << true << true << 0;
    QTest::newRow("clear, Cancel") << false << "Cancel" << false << false << 1;
    QTest::newRow("clear, Discard") << false << "Discard" << false << true << 1;
    QTest::newRow("clear, all saved") << false << "Cancel" << true << true << 0;
  }
  void unsaved_lines_are_not_lost_without_asking() {
    QFETCH(bool, closing);
    QFETCH(QString, button);
    QFETCH(bool, saved_first);
    QFETCH(bool, done);
    QFETCH(int, asked);
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    show_heard_lines(*w, {make_entry(type1_line, 5, 1), make_entry(type2_line, 35, 0.5)});
    if (saved_first) QVERIFY(save_heard_csv(*w, dir.filePath(QStringLiteral("kept.csv"))));
    message_box_closer closer(button);
    if (closing) {
      QTest::keyClick(w->lines_table, Qt::Key_Q, Qt::ControlModifier);
    } else {
      QVERIFY(w->clear_action->isEnabled());
      QTest::keyClick(w->lines_table, Qt::Key_L, Qt::ControlModifier);
    }
    QCOMPARE(static_cast<int>(closer.boxes().size()), asked);
    if (asked > 0) {
      QCOMPARE(closer.boxes()[0].text, QStringLiteral("2 heard lines have not been saved or copied."));
      // In the order the platform lays them out.
      QStringList buttons = closer.boxes()[0].button_texts;
      buttons.sort();
      QCOMPARE(buttons, QStringList({"Cancel", "Discard", "Save"}));
    }
    if (closing) {
      QCOMPARE(w->root->isVisible(), !done);
    } else {
      QCOMPARE(w->lines_table->rowCount(), done ? 0 : 2);
      QCOMPARE(w->heard.empty(), done);
      if (done) QCOMPARE(w->waterfall->count_rows(), 0);
    }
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
    // A line the user chose keeps its telemetry shown, and the view still
    // follows.
    click_row(w->lines_table, 58);
    QCOMPARE(scrollbar->value(), scrollbar->maximum());
    show_heard_lines(*w, {make_entry(type1_line, 120, 0.9999), make_entry(type1_line, 130, 0.9999)});
    QCOMPARE(scrollbar->value(), scrollbar->maximum());
    QCOMPARE(w->lines_table->currentRow(), 58);
    QVERIFY(w->telemetry_label->text().contains(QStringLiteral("0:58.0")));
  }

  // Tab goes through every part of the window and back to the start, in
  // both directions; in a table it leaves, and the arrows move.
  void tab_goes_round_the_whole_window() {
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    QApplication::setActiveWindow(w->root.get());
    show_heard_lines(*w, {make_entry(type1_line, 5, 1), make_entry(type2_line, 35, 1)});
    w->stop_button->setEnabled(false);
    w->device_combo->setEnabled(true);
    w->device_combo->setFocus();
    QTRY_VERIFY(w->device_combo->hasFocus());
    const QList<QWidget*> expected = {w->device_combo, w->start_button, w->open_button, w->save_button,
                                      w->waterfall, w->lines_table, w->telemetry.tree, w->plot_combo, w->plot};
    QList<QWidget*> forward = {QApplication::focusWidget()};
    for (int k = 0; k < expected.size(); ++k) forward << press_for_focus(Qt::Key_Tab);
    QCOMPARE(forward.mid(0, expected.size()), expected);
    QCOMPARE(forward.last(), expected.first());
    QList<QWidget*> backward = {QApplication::focusWidget()};
    for (int k = 0; k < expected.size(); ++k) backward << press_for_focus(Qt::Key_Backtab, Qt::ShiftModifier);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
    // In the table: the arrows move the current row, Tab does not.
    w->lines_table->setFocus();
    w->lines_table->setCurrentCell(0, token_column);
    QTest::keyClick(w->lines_table, Qt::Key_Down);
    QCOMPARE(w->lines_table->currentRow(), 1);
    QTest::keyClick(w->lines_table, Qt::Key_Tab);
    QCOMPARE(w->lines_table->currentRow(), 1);
    QCOMPARE(QApplication::focusWidget(), w->telemetry.tree);
  }

  // The focus shows on every view, empty or not: its frame takes the
  // highlight colour.
  void focus_shows_on_empty_views() {
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    QApplication::setActiveWindow(w->root.get());
    const QColor highlight = w->root->palette().color(QPalette::Highlight);
    for (QWidget* view : std::initializer_list<QWidget*>{w->lines_table, w->telemetry.tree, w->waterfall, w->plot}) {
      const auto count_highlight = [&] {
        const QImage image = view->grab().toImage();
        int count = 0;
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, 0) == highlight || image.pixelColor(x, 1) == highlight;
        return count;
      };
      w->open_button->setFocus();
      QTRY_VERIFY(w->open_button->hasFocus());
      const int without = count_highlight();
      view->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(view->hasFocus());
      const int with = count_highlight();
      QVERIFY2(with > view->width() / 2 && without < view->width() / 4,
               qPrintable(QStringLiteral("%1: %2 with, %3 without").arg(view->accessibleName()).arg(with).arg(without)));
    }
  }

  // The share of the pixels of `command` on `bar` in the highlight colour.
  static double count_highlight(QMenuBar* bar, QAction* command) {
    const QImage image = bar->grab(bar->actionGeometry(command)).toImage();
    const QColor highlight = bar->palette().color(QPalette::Highlight);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        marked += std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                      std::abs(c.blue() - highlight.blue()) < 24;
      }
    }
    return image.isNull() ? 0 : double(marked) / (image.width() * image.height());
  }

  // The menu bar from the keyboard, as in the decoder window: Alt alone or
  // F10 highlights File, the arrows move, Return opens, Escape goes back.
  void menu_bar_works_from_the_keyboard_data() {
    QTest::addColumn<QString>("style");
    for (const char* style : {"Fusion", "Windows", "Adwaita-Dark"}) QTest::newRow(style) << style;
  }
  void menu_bar_works_from_the_keyboard() {
    QFETCH(QString, style);
    if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive)) QSKIP("style not installed");
    const auto restore = rebuild_in_style(style);
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    QMenuBar* bar = w->root->menuBar();
    for (const Qt::Key enter : {Qt::Key_Alt, Qt::Key_F10}) {
      w->open_button->setFocus();
      QTRY_VERIFY(w->open_button->hasFocus());
      if (enter == Qt::Key_Alt) {
        QTest::keyPress(w->open_button, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(w->open_button, Qt::Key_Alt);
      } else {
        QTest::keyClick(w->open_button, Qt::Key_F10);
      }
      QVERIFY(bar->hasFocus());
      QVERIFY(bar->activeAction() != nullptr);
      QCOMPARE(bar->activeAction()->text(), QStringLiteral("&File"));
      QVERIFY(QApplication::activePopupWidget() == nullptr);
      // And shown so: Fusion drew no highlight before a menu opened.
      QVERIFY(count_highlight(bar, bar->activeAction()) > 0.5);
      QTest::keyClick(bar, Qt::Key_Right);
      QCOMPARE(bar->activeAction()->text(), QStringLiteral("&Listen"));
      QTest::keyClick(bar, Qt::Key_Left);
      QCOMPARE(bar->activeAction()->text(), QStringLiteral("&File"));
      QTest::keyClick(bar, Qt::Key_Escape);
      QTRY_VERIFY(w->open_button->hasFocus());
      QVERIFY(bar->activeAction() == nullptr);
      QVERIFY(count_highlight(bar, bar->actions().first()) < 0.1);
    }
    // Return opens the highlighted menu.
    QTest::keyClick(w->open_button, Qt::Key_F10);
    testing::menu_closer menus;
    QTest::keyClick(bar, Qt::Key_Return);
    QTRY_COMPARE(menus.menus().size(), std::size_t(1));
    QVERIFY(menus.menus()[0].contains(QStringLiteral("C&lear Lines")));
  }

  // Shift+F10 opens the context menu of either table, as the menu key does.
  void shift_f10_opens_the_tables_menus() {
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    show_heard_lines(*w, {make_entry(type1_line, 5, 1)});
    for (QWidget* table : std::initializer_list<QWidget*>{w->lines_table, w->telemetry.tree}) {
      table->setFocus();
      testing::menu_closer menus;
      QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
      QTRY_COMPARE(menus.menus().size(), std::size_t(1));
      QVERIFY2(menus.menus()[0].first().startsWith(QStringLiteral("Copy")), qPrintable(menus.menus()[0].join(u'|')));
    }
  }

  // An unsure line's telemetry carries the same warning as its row.
  void unsure_line_telemetry_is_marked() {
    show_heard_lines(*w, {make_entry(type1_line, 5, 1), make_entry(type1_line, 35, 0.31, true)});
    click_row(w->lines_table, 0);
    QVERIFY(w->telemetry_warning->isHidden());
    click_row(w->lines_table, 1);
    QVERIFY(!w->telemetry_warning->isHidden());
    QCOMPARE(w->telemetry_warning_label->text(), explain_unsure(w->heard[1]));
    QCOMPARE(w->telemetry_warning_label->text(),
             QStringLiteral("The token may be wrong: the recording ended before the line did; heard with confidence 0.31"));
    QCOMPARE(w->telemetry.tree->topLevelItemCount(), 14);
  }

  // The plot: the chosen value of the session's lines over time, unsure
  // points hollow and orange, the selected line ringed, a click on a point
  // selecting its line.
  void plot_shows_the_value_over_the_session() {
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    const QDateTime start(QDate(2026, 12, 15), QTime(6, 12, 33), QTimeZone::utc());
    // Another session's line, then three of the session shown.
    heard_entry earlier = make_entry(type1_line, 5, 1);
    show_heard_lines(*w, {earlier});
    show_heard_lines(*w, {make_live_entry("HOLLENT QW4NID 000000 807E8066AA", start, 1, 2),
                          make_live_entry("HOLLENT QW4NID 000000 21F0A0FF00", start.addSecs(30), 1, 2),
                          make_live_entry("HOLLENT QW4NID 000000 857E8066AA", start.addSecs(60), 0.2, 2)});
    QCOMPARE(w->plot_combo->currentText(), QStringLiteral("Battery Voltage (V)"));
    QStringList choices;
    for (int k = 0; k < w->plot_combo->count(); ++k) choices << w->plot_combo->itemText(k);
    QCOMPARE(choices.size(), static_cast<int>(list_numeric_labels().size()));
    // The Type 2 line has no battery voltage; the earlier session is not shown.
    const std::vector<plot_point>& points = w->plot->list_points();
    QCOMPARE(points.size(), std::size_t(2));
    QCOMPARE(points[0].row, 1);
    QCOMPARE(points[1].row, 3);
    QVERIFY(!points[0].unsure);
    QVERIFY(points[1].unsure);
    QCOMPARE(points[0].value, *read_row_number(make_result_rows(decode_hex_data("807E8066AA")), "Battery Voltage (V)"));
    QCOMPARE(points[1].seconds - points[0].seconds, 60.0);
    // Drawn as said: filled in the highlight colour, hollow in orange.
    QApplication::processEvents();
    const QImage image = w->plot->grab().toImage();
    const QPoint sure = w->plot->map_point(points[0]).toPoint(), unsure = w->plot->map_point(points[1]).toPoint();
    const auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    QVERIFY(near(image.pixelColor(sure), w->plot->palette().color(QPalette::Highlight)));
    QVERIFY(!near(image.pixelColor(unsure), telemetry_plot::unsure_color));
    int orange = 0;
    for (int dx = -6; dx <= 6; ++dx) orange += near(image.pixelColor(unsure + QPoint(dx, 0)), telemetry_plot::unsure_color);
    QVERIFY2(orange >= 2, qPrintable(QString::number(orange)));
    // A click on a point selects its line, and the plot rings it.
    QTest::mouseClick(w->plot, Qt::LeftButton, {}, unsure);
    QCOMPARE(w->lines_table->currentRow(), 3);
    QCOMPARE(w->plot->selected_row(), 3);
    QVERIFY(!w->telemetry_warning->isHidden());
    // The keyboard moves along the points too.
    w->plot->setFocus();
    QTest::keyClick(w->plot, Qt::Key_Left);
    QCOMPARE(w->lines_table->currentRow(), 1);
    // Another value: the gyros are only in the Type 2 line.
    w->plot_combo->setCurrentText(QStringLiteral("Gyro X axis (deg/s)"));
    QCOMPARE(w->plot->list_points().size(), std::size_t(1));
    QCOMPARE(w->plot->list_points()[0].row, 2);
    QCOMPARE(w->plot->list_points()[0].value, 33.0);
    // Selecting the earlier session's line plots that session.
    w->plot_combo->setCurrentText(QStringLiteral("Battery Voltage (V)"));
    click_row(w->lines_table, 0);
    QCOMPARE(w->plot->list_points().size(), std::size_t(1));
    QCOMPARE(w->plot->list_points()[0].row, 0);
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
    // Keyed at 900 Hz; the tone is measured, to a hertz or two.
    QVERIFY2(std::abs(table->item(0, tone_column)->text().toInt() - 900) <= 5, qPrintable(table->item(0, tone_column)->text()));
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
    // What is saved is what ondravel-decode writes for the same recording.
    const QString before = QDir::currentPath();
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QDir::setCurrent(dir.path());
    std::istringstream in;
    std::ostringstream out, err;
    run_decode_command({"--format", "csv", "--audio", "pass.wav"}, in, out, err);
    QCOMPARE(make_heard_csv(w->heard), out.str());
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
    QTest::newRow("sampled too slowly")
        << make_silent_wav(3000)
        << "pass.wav cannot be read. It is recorded at 3000 Hz; only recordings at 4000 to 384000 Hz can be heard.";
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
    std::vector<keyed_mark> marks;
    QVERIFY(write_recording(pass, {type1_line, type2_line, type1_line}, 0.25, &marks));

    // A window made now lists the server's input.
    w = build_listener();
    w->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->root.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!is_listing_devices(*w), 20000);
    const int pulse = w->device_combo->findText(QStringLiteral("pulse"), Qt::MatchStartsWith);
    QVERIFY2(pulse >= 0, "no pulse device listed");
    w->device_combo->setCurrentIndex(pulse);
    QTest::mouseClick(w->start_button, Qt::LeftButton);
    QVERIFY(is_hearing(*w));
    QVERIFY(!w->start_button->isEnabled());
    // Listening before the pass comes, as a station does: when capture and
    // the pass begin together, PulseAudio holds a backlog that no clock
    // shows, and the first times come out up to 0.7 s late.
    QTest::qWait(3000);
    QProcess player;
    const QDateTime played = QDateTime::currentDateTimeUtc();
    player.start(QStringLiteral("paplay"), {"-d", "beacon", pass});
    // What is heard now: the tone followed, on the label and the waterfall.
    QTRY_VERIFY_WITH_TIMEOUT(w->hearing_label->text().startsWith(QStringLiteral("Following 9")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(w->level_bar->value() > w->level_bar->minimum(), 5000);
    // and the line in progress, as read so far.
    QTRY_VERIFY_WITH_TIMEOUT(w->hearing_label->text().contains(QStringLiteral(" Hz: HOLLENT QW4NID 000000")), 30000);
    // What was heard, when and how, for a failure to show whole: the
    // output's middle is cut on a long run.
    const auto list_heard = [&] {
      QString listed = QStringLiteral("status \"%1\"; %2 s after the pass began;")
                           .arg(w->root->statusBar()->currentMessage())
                           .arg(played.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0, 0, 'f', 1);
      for (const heard_entry& entry : w->heard) {
        listed += QStringLiteral(" [%1 at %2 s, %3 Hz, confidence %4]")
                      .arg(QString::fromStdString(entry.line.text))
                      .arg(entry.line.start_seconds, 0, 'f', 2)
                      .arg(entry.line.frequency_hz, 0, 'f', 0)
                      .arg(entry.line.token_confidence, 0, 'f', 3);
      }
      return listed;
    };
    // Each line's first key-down is the first mark after the gap between
    // lines.
    std::vector<std::size_t> line_marks = {0};
    for (std::size_t k = 1; k < marks.size(); ++k) {
      if (marks[k].start_seconds - marks[k - 1].end_seconds > 2) line_marks.push_back(k);
    }
    QCOMPARE(line_marks.size(), std::size_t(3));
    // The second line, within 10 s of its end.
    const QDateTime second_heard_by = played.addMSecs(std::llround((marks[line_marks[2] - 1].end_seconds + 10) * 1000));
    QTRY_VERIFY_WITH_TIMEOUT(w->lines_table->rowCount() >= 2 || QDateTime::currentDateTimeUtc() > second_heard_by, 90000);
    QVERIFY2(w->lines_table->rowCount() == 2, qPrintable(list_heard()));
    QVERIFY(w->waterfall->count_rows() > 10 * waterfall_rows_per_second);
    // Stop while the third line is being keyed, before its token: 12 s
    // before its end.
    const QDateTime stop_at = played.addMSecs(std::llround((marks.back().end_seconds - 12) * 1000));
    QTest::qWait(static_cast<int>(std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(stop_at))));
    QTest::mouseClick(w->stop_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!is_hearing(*w), 10000);
    player.kill();
    player.waitForFinished(10000);
    // Live lines carry the UTC time their first key-down was played, by
    // the capture clock.
    QVERIFY(w->heard.size() >= 2);
    for (const heard_entry& entry : w->heard) {
      qInfo("heard %s at %.0f Hz, %.2f s into the stream, %s, confidence %.2f", entry.line.text.c_str(), entry.line.frequency_hz,
            entry.line.start_seconds, qPrintable(entry.heard_utc.toString(Qt::ISODateWithMs)), entry.line.token_confidence);
    }
    const std::string played_lines[] = {type1_line, type2_line};
    for (std::size_t k = 0; k < w->heard.size(); ++k) {
      // A line whose first characters were not heard starts at the first
      // mark of what was.
      const std::string& text = w->heard[k].line.text;
      QVERIFY2(k < 2 && played_lines[k].ends_with(text), qPrintable(list_heard()));
      std::size_t first_mark = line_marks[k];
      for (char c : played_lines[k].substr(0, played_lines[k].size() - text.size())) first_mark += find_morse_code(c).size();
      const QDateTime keyed = played.addMSecs(std::llround(marks[first_mark].start_seconds * 1000));
      const qint64 early = w->heard[k].heard_utc.msecsTo(keyed);
      qInfo("line %zu listed %lld ms before it was played", k + 1, static_cast<long long>(early));
      QVERIFY2(std::abs(early) <= 250, qPrintable(QString::number(early)));
    }
    // Stopping keeps what was heard, and says that a line was being keyed.
    QCOMPARE(w->lines_table->rowCount(), 2);
    QCOMPARE(w->lines_table->item(0, token_column)->text(), QStringLiteral("807E8066AA"));
    QCOMPARE(w->lines_table->item(1, token_column)->text(), QStringLiteral("21F0A0FF00"));
    const QString said = w->root->statusBar()->currentMessage();
    // Keyed at 900 Hz: the tone followed at that moment, within the
    // tracker's 12.5 Hz bins (911 Hz was seen).
    const QRegularExpressionMatch keyed_at = QRegularExpression(QStringLiteral("^A line was being keyed at (\\d+) Hz")).match(said);
    QVERIFY2(keyed_at.hasMatch() && std::abs(keyed_at.captured(1).toInt() - 900) <= 15 &&
                 said.contains(QStringLiteral("when listening stopped")),
             qPrintable(said));
    const QDateTime first = w->heard.front().heard_utc;
    QCOMPARE(w->lines_table->item(0, time_column)->text(), first.toString(QStringLiteral("HH:mm:ss")));
    QVERIFY(w->start_button->isEnabled());
    // The CSV keeps each line's time and doubt.
    const QStringList saved = QString::fromStdString(make_heard_csv(w->heard)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(saved.size(), 3);
    QVERIFY(saved[1].section(u',', 5, 5).startsWith(first.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))));
    QVERIFY(saved[2].section(u',', 11, 11).isEmpty());
  }
#endif
};

QTEST_MAIN(listener_test)
#include "listener_test.moc"
