#include "ui/listener.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/audio_file.h"
#include "audio/hearing.h"
#include "audio/level.h"
#include "audio/recording_time.h"
#ifdef ONDRAVEL_CAPTURE
#include "audio/capture.h"
#endif
#include "decoding/beacon.h"
#include "decoding/csv.h"
#include "decoding/result_rows.h"
#include "morse/doubt.h"
#include "ui/menu.h"
#include "ui/telemetry_plot.h"
#include "ui/waterfall.h"

namespace ondravel {

// One device or recording being heard, and the worker thread hearing it.
struct listen_session {
  std::thread worker;
  std::atomic<bool> stop{false};
  std::mutex mutex;
#ifdef ONDRAVEL_CAPTURE
  capture_source* capture = nullptr;  // while the device is open; under `mutex`
#endif
  bool live = false;
  bool clipped = false;  // some samples reached full scale
  double dropped_seconds = 0;  // told so far
  QString name;  // the device's or the recording's
  int number = 0;  // counted from 1 in this run
  QDateTime started_utc;
  // When the stream's first sample was captured (live, by the capture
  // clock) or when the recording began (by its name or tags), if known.
  std::optional<utc_time> stream_start;
};

struct device_listing {
  std::thread thread;
#ifdef ONDRAVEL_CAPTURE
  // Written by the thread, read once it has been joined.
  std::vector<capture_device> devices;
  bool failed = false;
#endif
};

namespace {

// What the worker hands the window, at most every report_interval.
struct worker_report {
  std::vector<heard_line> lines;
  std::vector<std::vector<float>> rows;
  std::vector<followed_tone> tones;
  double heard_seconds = 0, length_seconds = 0;
  bool measured = false;  // the level below was measured
  double rms_dbfs = 0, peak_dbfs = 0;
  bool clips = false;
  double silent_seconds = 0;
  double dropped_seconds = 0;  // sound the device dropped because the worker fell behind
  std::optional<utc_time> first_sample_utc;  // live: when the first sample was captured
};

// How the hearing ended: a dialog to show when `text` is not empty, and the
// status bar's message.
struct session_end {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text, informative, status;
};

constexpr auto report_interval = std::chrono::milliseconds(50);
// Reading the lines in progress reads seconds of sound again, up to a
// quarter of a second of work with five tones: on a thread of its own, so
// that the waterfall does not wait, once a second.
constexpr auto in_progress_interval = std::chrono::seconds(1);
// The end of a line in progress that is shown; a long exchange is cut at
// its start.
constexpr qsizetype shown_progress_characters = 48;
// A row marked unsure: a warm tint that reads on light and dark tables.
constexpr QColor unsure_tint(255, 150, 0, 80);
// How long a live input may be silent before the user is asked about it.
constexpr double silence_warning_seconds = 10;
// Levels shown, in dB below full scale.
constexpr int lowest_level_dbfs = -60;

QString format_hz(double hz) { return QString::number(std::lround(hz)) + QStringLiteral(" Hz"); }

QString format_offset(double seconds) {
  const long long tenths = std::llround(std::max(0.0, seconds) * 10);
  const long long minutes = tenths / 600;
  return QStringLiteral("%1:%2.%3")
      .arg(minutes)
      .arg((tenths / 10) % 60, 2, 10, QChar(u'0'))
      .arg(tenths % 10);
}

std::filesystem::path path_from_qt(const QString& path) {
  const QByteArray utf8 = path.toUtf8();
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void post(listener_window* window, std::function<void()> job) {
  QMetaObject::invokeMethod(window->root.get(), std::move(job), Qt::QueuedConnection);
}

void on_report(listener_window& window, const worker_report& report);
void on_session_end(listener_window& window, const session_end& end);

// A recording that could not be read, or at a rate that cannot be heard.
session_end describe_unreadable(const QString& name, const std::exception& error) {
  return {QMessageBox::Critical, QStringLiteral("%1 cannot be read. %2").arg(name, QString::fromStdString(error.what())),
          QStringLiteral("Open a recording in WAV, FLAC, Ogg Vorbis, Opus or MP3, sampled at 4 to 384 kHz, or convert it "
                         "to WAV first."),
          QStringLiteral("The recording could not be read")};
}

// The worker: reads the source, demodulates it, measures its level and
// spectrum, and posts what it found to the window.
void hear(listener_window* window, listen_session* session, std::string device, std::filesystem::path file) {
  session_end end;
  const QString name = session->name;
  worker_report report;
  try {
    std::ifstream stream;
    std::unique_ptr<audio_source> source;
    if (session->live) {
#ifdef ONDRAVEL_CAPTURE
      auto capture = std::make_unique<capture_source>(device);
      std::lock_guard lock(session->mutex);
      session->capture = capture.get();
      if (session->stop) capture->request_stop();
      source = std::move(capture);
#else
      (void)device;
      throw audio_file_error("This build of the program cannot hear a sound card.");
#endif
    } else {
      stream.open(file, std::ios::binary);
      if (!stream.is_open()) throw audio_file_error(std::string("It cannot be opened: ") + std::strerror(errno) + ".");
      source = std::make_unique<recording_reader>(stream);
    }
    hearing_session hearing(*source);
    const morse_demodulator& demodulator = hearing.demodulator();
    const input_meter& meter = hearing.meter();
    spectrum_meter spectrum(source->sample_rate());
    report.length_seconds = source->measure_seconds();
    const double length = report.length_seconds;
    auto posted = std::chrono::steady_clock::now();
    std::vector<followed_tone> in_progress;  // read lately, with their texts
    std::future<std::vector<followed_tone>> reading_in_progress;
    auto in_progress_taken = posted - in_progress_interval;
    // Clipping anywhere since the last report, however many blocks ago.
    bool clipped = false;
    const auto pass_on = [&] {
      report.heard_seconds = demodulator.heard_seconds();
      const auto now = std::chrono::steady_clock::now();
      if (reading_in_progress.valid() && reading_in_progress.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        in_progress = reading_in_progress.get();
      }
      if (!reading_in_progress.valid() && now - in_progress_taken >= in_progress_interval) {
        reading_in_progress = std::async(std::launch::async, [sound = demodulator.take_followed_sound()] {
          return sound.read_lines_in_progress();
        });
        in_progress_taken = now;
      }
      // Each tone keeps the text read last on it.
      report.tones = demodulator.list_followed_tones();
      for (followed_tone& tone : report.tones) {
        for (const followed_tone& read : in_progress) {
          if (std::abs(read.frequency_hz - tone.frequency_hz) < 20) tone.text = read.text;
        }
      }
      report.measured = true;
      report.rms_dbfs = meter.rms_dbfs();
      report.peak_dbfs = meter.peak_dbfs();
      report.clips = clipped || meter.clips();
      clipped = false;
      report.silent_seconds = meter.silent_seconds();
#ifdef ONDRAVEL_CAPTURE
      if (const auto* live = dynamic_cast<const capture_source*>(source.get())) {
        report.dropped_seconds = live->dropped_seconds();
        report.first_sample_utc = live->first_sample_utc();
      }
#endif
      post(window, [window, report] { on_report(*window, report); });
      report = {};
      report.length_seconds = length;
      posted = std::chrono::steady_clock::now();
    };
    for (std::optional<heard_block> block; !session->stop && (block = hearing.hear_next());) {
      report.lines.insert(report.lines.end(), block->lines.begin(), block->lines.end());
      std::vector<std::vector<float>> rows = spectrum.push_samples(block->samples);
      std::move(rows.begin(), rows.end(), std::back_inserter(report.rows));
      clipped = clipped || meter.clips();
      if (!block->lines.empty() || std::chrono::steady_clock::now() - posted >= report_interval) pass_on();
    }
    {
#ifdef ONDRAVEL_CAPTURE
      std::lock_guard lock(session->mutex);
      session->capture = nullptr;
#endif
    }
    // The device is let go before the held lines are read out.
    source.reset();
    const hearing_end heard_out = hearing.finish();
    const QString said = QString::fromStdString(heard_out.fault_text);
    switch (heard_out.fault) {
      case hearing_fault::none:
        break;
      case hearing_fault::cut:
        end.status = name + QStringLiteral(": ") + said;
        break;
      case hearing_fault::device_failed:
        end = {QMessageBox::Critical, QStringLiteral("Listening stopped: ") + said,
               QStringLiteral("The lines heard until then are kept. Check that the receiver's audio is still "
                              "connected, then press Start again, or choose another input."),
               QStringLiteral("Listening stopped: the device failed")};
        break;
      case hearing_fault::damaged:
        end = {QMessageBox::Critical, QStringLiteral("%1 cannot be read to its end. %2").arg(name, said),
               QStringLiteral("The lines heard before the damage are kept."), QStringLiteral("The recording is damaged")};
        break;
      case hearing_fault::not_numbers:
        // Refused whole, as a recording the demodulator cannot hear.
        throw audio_error(heard_out.fault_text);
    }
    if (heard_out.nothing && !session->live && !session->stop) {
      end = {QMessageBox::Warning, QStringLiteral("No beacon line was heard in %1.").arg(name),
             QString::fromStdString(heard_out.nothing->reason) + QStringLiteral(" Open another recording of the pass."),
             QStringLiteral("No beacon line was heard")};
    }
    const std::vector<heard_line>& last_lines = heard_out.lines;
    if (session->stop && end.status.isEmpty()) {
      // Keying on a followed tone that gave no line is told, not lost
      // without a word: its token had not begun.
      QStringList keyed;
      for (const followed_tone& tone : in_progress) {
        if (tone.text.find_first_not_of(' ') == std::string::npos) continue;
        const bool read = std::any_of(last_lines.begin(), last_lines.end(), [&](const heard_line& line) {
          return std::abs(line.frequency_hz - tone.frequency_hz) < 30;
        });
        if (!read) keyed << format_hz(tone.frequency_hz);
      }
      if (!keyed.isEmpty()) {
        end.status = QStringLiteral("A line was being keyed at %1 when %2 stopped; it ended before its token, so it "
                                    "has no row.")
                         .arg(keyed.join(QStringLiteral(", ")),
                              session->live ? QStringLiteral("listening") : QStringLiteral("reading"));
      }
    }
    report.lines.insert(report.lines.end(), last_lines.begin(), last_lines.end());
    pass_on();
#ifdef ONDRAVEL_CAPTURE
  } catch (const audio_device_error& error) {
    end = {QMessageBox::Critical, QString::fromStdString(error.what()),
           QStringLiteral("Check that the receiver's audio is connected and that no other program holds the "
                          "device, then press Start again, or choose another input."),
           QStringLiteral("The input could not be opened")};
#endif
  } catch (const audio_file_error& error) {
    end = describe_unreadable(name, error);
  } catch (const sample_rate_error& error) {
    end = describe_unreadable(name, error);
  } catch (const audio_error& error) {
    end = {QMessageBox::Critical, QStringLiteral("%1 cannot be heard. %2").arg(name, QString::fromStdString(error.what())),
           {}, QStringLiteral("The recording could not be heard")};
  }
  post(window, [window, end] { on_session_end(*window, end); });
}

// How much of a recording was read, `share` from 0 to 1.
void show_progress(listener_window& window, double share) {
  share = std::clamp(share, 0.0, 1.0);
  window.progress_bar->setValue(static_cast<int>(std::lround(share * window.progress_bar->maximum())));
  window.progress_label->setText(QStringLiteral("%1%").arg(std::lround(share * 100)));
}

void set_hearing(listener_window& window, bool hearing) {
  const bool has_device = window.device_combo->count() > 0;
  // The focus leaves a button as it is disabled: to the one that undoes it,
  // enabled first so that Qt does not pass the focus on by itself.
  const QWidget* focus = QApplication::focusWidget();
  QWidget* undo = hearing ? static_cast<QWidget*>(window.stop_button) : window.start_button;
  undo->setEnabled(true);
  if (focus == window.start_button || focus == window.open_button || focus == window.stop_button) undo->setFocus();
  window.start_button->setEnabled(!hearing);
  window.start_action->setEnabled(!hearing);
  window.stop_button->setEnabled(hearing);
  window.stop_action->setEnabled(hearing);
  window.open_button->setEnabled(!hearing);
  window.open_action->setEnabled(!hearing);
  window.clear_action->setEnabled(!hearing && !window.heard.empty());
  window.cancel_action->setEnabled(hearing && !window.session->live);
  window.device_combo->setEnabled(!hearing && has_device);
  window.root->setAcceptDrops(!hearing);
  if (!hearing) {
    window.level_bar->setValue(window.level_bar->minimum());
    window.level_label->setText(QStringLiteral("No input"));
    window.clip_box->setVisible(false);
    window.waterfall->set_tones({});
  }
}

void update_save(listener_window& window) {
  const bool any = !window.heard.empty();
  window.save_button->setEnabled(any);
  window.save_action->setEnabled(any);
  window.clear_action->setEnabled(any && !is_hearing(window));
}

#ifdef ONDRAVEL_CAPTURE
void show_devices(listener_window& window, const std::vector<capture_device>& devices) {
  window.device_combo->clear();
  for (const capture_device& device : devices) {
    const QString text = QStringLiteral("%1 (%2)").arg(QString::fromStdString(device.name),
                                                       QString::fromStdString(device.host_api));
    window.device_combo->addItem(text, device.index);
    if (device.is_default) window.device_combo->setCurrentIndex(window.device_combo->count() - 1);
  }
}
#endif

void fill_devices(listener_window& window) {
  window.device_combo->clear();
#ifdef ONDRAVEL_CAPTURE
  show_devices(window, list_capture_devices());
#endif
}

#ifdef ONDRAVEL_CAPTURE
void list_devices(device_listing& listing) {
  try {
    listing.devices = list_capture_devices();
  } catch (const std::exception&) {
    listing.failed = true;
  }
}
#endif

// Puts the devices listed at start-up in the list, waiting for the listing
// if it has not ended yet (or listing them now if it has not begun); once
// only.
void take_listing(listener_window& window) {
  if (window.listing == nullptr) return;
  const std::unique_ptr<device_listing> listing = std::move(window.listing);
#ifdef ONDRAVEL_CAPTURE
  if (listing->thread.joinable()) {
    listing->thread.join();
  } else {
    list_devices(*listing);
  }
  // A failed listing is told when Start is pressed, which tries again.
  if (!listing->failed) show_devices(window, listing->devices);
#endif
  window.device_combo->setEnabled(!is_hearing(window) && window.device_combo->count() > 0);
}

// The sound system starts once the window is first painted: before, its
// libraries' loading and its device probes held the painting back, on a
// thread of their own too.
class list_after_first_paint : public QObject {
 public:
  list_after_first_paint(listener_window& window, QObject* parent) : QObject(parent), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_.root.get() && event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      // Queued: the painted window reaches the screen first.
      listener_window* window = &window_;
      post(window, [window] { begin_listing(*window); });
      deleteLater();
    }
    return false;
  }

 private:
  static void begin_listing(listener_window& window) {
#ifdef ONDRAVEL_CAPTURE
    device_listing* listing = window.listing.get();
    if (listing == nullptr || listing->thread.joinable()) return;
    listener_window* target = &window;
    listing->thread = std::thread([target, listing] {
      list_devices(*listing);
      post(target, [target] { take_listing(*target); });
    });
#else
    (void)window;
#endif
  }

  listener_window& window_;
};

void list_devices_later(listener_window& window) {
#ifdef ONDRAVEL_CAPTURE
  window.listing = std::make_unique<device_listing>();
  window.root->installEventFilter(new list_after_first_paint(window, window.root.get()));
#else
  (void)window;
#endif
}

void begin_session(listener_window& window, bool live, const QString& name, const std::string& device,
                   const QString& file) {
  window.session = std::make_unique<listen_session>();
  listen_session* session = window.session.get();
  session->live = live;
  session->name = name;
  session->number = ++window.session_count;
  session->started_utc = QDateTime::currentDateTimeUtc();
  if (!live) session->stream_start = find_recording_start(path_from_qt(file));
  window.waterfall->begin_stream(live ? std::optional<QDateTime>(session->started_utc) : std::nullopt);
  set_hearing(window, true);
  window.progress_bar->setVisible(!live);
  window.progress_label->setVisible(!live);
  show_progress(window, 0);
  window.hearing_label->setText(live ? QStringLiteral("Listening to %1…").arg(name)
                                     : QStringLiteral("Reading %1…").arg(name));
  session->worker = std::thread(hear, &window, session, device, path_from_qt(file));
}

void on_report(listener_window& window, const worker_report& report) {
  listen_session* session = window.session.get();
  if (session == nullptr) return;
  // The capture clock's estimate grows tighter as the stream goes on.
  if (report.first_sample_utc) session->stream_start = report.first_sample_utc;
  window.waterfall->add_rows(report.rows);
  std::vector<waterfall_tone> marks;
  QStringList followed;
  for (const followed_tone& tone : report.tones) {
    marks.push_back({tone.frequency_hz, format_hz(tone.frequency_hz)});
    QString text = QString::fromStdString(tone.text);
    if (text.size() > shown_progress_characters) text = QStringLiteral("…") + text.right(shown_progress_characters - 1);
    followed << (text.isEmpty() ? format_hz(tone.frequency_hz) : format_hz(tone.frequency_hz) + QStringLiteral(": ") + text);
  }
  window.waterfall->set_tones(std::move(marks));
  if (session->live && report.silent_seconds >= silence_warning_seconds) {
    window.hearing_label->setText(
        QStringLiteral("No sound for %1 s: is the receiver's audio connected to this input, and not muted?")
            .arg(std::floor(report.silent_seconds)));
  } else if (!followed.isEmpty()) {
    window.hearing_label->setText(QStringLiteral("Following %1").arg(followed.join(QStringLiteral("; "))));
  } else if (report.measured) {
    window.hearing_label->setText(QStringLiteral("%1 %2: no keyed tone to follow yet")
                                      .arg(session->live ? QStringLiteral("Listening to") : QStringLiteral("Reading"),
                                           session->name));
  }
  if (report.measured) {
    const double rms = std::max<double>(lowest_level_dbfs, report.rms_dbfs);
    window.level_bar->setValue(static_cast<int>(std::lround(rms)));
    window.level_label->setText(report.rms_dbfs <= input_meter::silence_dbfs
                                    ? QStringLiteral("No sound")
                                    : QStringLiteral("%1 dBFS").arg(report.rms_dbfs, 0, 'f', 0));
    window.clip_box->setVisible(report.clips);
    session->clipped = session->clipped || report.clips;
  }
  if (report.dropped_seconds > session->dropped_seconds) {
    session->dropped_seconds = report.dropped_seconds;
    window.root->statusBar()->showMessage(
        QStringLiteral("The computer fell behind: %1 s of sound were dropped").arg(report.dropped_seconds, 0, 'f', 1));
  }
  if (!session->live && report.length_seconds > 0) {
    show_progress(window, report.heard_seconds / report.length_seconds);
  }
  if (report.lines.empty()) return;
  std::vector<heard_line> lines = report.lines;
  // Lines read together are listed in the order they started.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  std::vector<heard_entry> entries;
  for (heard_line& line : lines) {
    heard_entry entry;
    entry.token = extract_hexadecimal(line.text);
    entry.live = session->live;
    entry.source = session->name;
    entry.session = session->number;
    entry.stopped = session->stop;
    if (session->stream_start) {
      const utc_time keyed = add_seconds(*session->stream_start, line.start_seconds);
      entry.heard_utc = QDateTime::fromMSecsSinceEpoch(keyed.time_since_epoch().count(), QTimeZone::utc());
    } else if (session->live) {
      // A device that gave no capture time: its first sample came about
      // when it was started.
      entry.heard_utc = session->started_utc.addMSecs(static_cast<qint64>(std::llround(line.start_seconds * 1000)));
    }
    entry.line = std::move(line);
    entries.push_back(std::move(entry));
  }
  show_heard_lines(window, std::move(entries));
}

void on_session_end(listener_window& window, const session_end& end) {
  if (window.session == nullptr) return;
  if (window.session->worker.joinable()) window.session->worker.join();
  const bool live = window.session->live;
  const bool stopped = window.session->stop;
  const bool clipped = window.session->clipped;
  const QString name = window.session->name;
  window.session.reset();
  set_hearing(window, false);
  // A recording read in seconds would show its clipping only for a moment.
  if (!live && clipped) window.clip_box->setVisible(true);
  if (!live && end.text.isEmpty() && !stopped) show_progress(window, 1);
  QString status = end.status;
  if (status.isEmpty()) {
    status = live ? QStringLiteral("Stopped listening to %1").arg(name)
             : stopped ? QStringLiteral("Stopped reading %1").arg(name)
                       : QStringLiteral("Read %1").arg(name);
  }
  window.hearing_label->setText(status);
  if (end.status.isEmpty()) {
    window.root->statusBar()->clearMessage();
  } else {
    window.root->statusBar()->showMessage(end.status);
  }
  if (!end.text.isEmpty()) {
    show_message(window.root.get(), end.icon,
                 end.icon == QMessageBox::Critical ? QStringLiteral("Error") : QStringLiteral("Nothing Heard"),
                 end.text, end.informative);
  }
}

void stop_session(listener_window& window) {
  listen_session* session = window.session.get();
  if (session == nullptr) return;
  session->stop = true;
#ifdef ONDRAVEL_CAPTURE
  std::lock_guard lock(session->mutex);
  if (session->capture != nullptr) session->capture->request_stop();
#endif
}

// The session whose lines the plot shows: the selected line's, else the
// latest.
int choose_plot_session(const listener_window& window) {
  const int row = window.lines_table->currentRow();
  if (row >= 0 && row < static_cast<int>(window.heard.size())) return window.heard[static_cast<std::size_t>(row)].session;
  return window.heard.empty() ? 0 : window.heard.back().session;
}

void update_plot(listener_window& window) {
  const QString label = window.plot_combo->currentText();
  const std::string wanted = label.toStdString();
  const int session = choose_plot_session(window);
  std::vector<plot_point> points;
  bool utc = false;
  for (std::size_t k = 0; k < window.heard.size(); ++k) {
    const heard_entry& entry = window.heard[k];
    if (entry.session != session) continue;
    utc = entry.live;
    std::optional<double> value;
    try {
      value = read_row_number(make_result_rows(decode_hex_data(entry.token)), wanted);
    } catch (const std::exception&) {
      // A refused token has no values.
    }
    if (!value) continue;
    const double seconds = entry.live ? static_cast<double>(entry.heard_utc.toMSecsSinceEpoch()) / 1000
                                      : entry.line.start_seconds;
    points.push_back({seconds, *value, !explain_unsure(entry).isEmpty(), static_cast<int>(k)});
  }
  window.plot->show_points(label, std::move(points), utc);
  window.plot->select_row(window.lines_table->currentRow());
}

void on_select_line(listener_window& window) {
  const int row = window.lines_table->currentRow();
  QTreeWidget* tree = window.telemetry.tree;
  update_plot(window);
  if (row < 0 || row >= static_cast<int>(window.heard.size())) {
    tree->clear();
    window.telemetry_label->setText(QStringLiteral("Telemetry: select a heard line"));
    window.telemetry_warning->setVisible(false);
    window.waterfall->clear_selection();
    return;
  }
  const heard_entry& entry = window.heard[static_cast<std::size_t>(row)];
  const QString token = QString::fromStdString(entry.token);
  // The same sign and reason as the line's row, over its values.
  const QString unsure = explain_unsure(entry);
  window.telemetry_warning_label->setText(unsure);
  window.telemetry_warning->setVisible(!unsure.isEmpty());
  if (entry.session == window.session_count) {
    window.waterfall->show_line(entry.line.frequency_hz, entry.line.start_seconds, entry.line.end_seconds);
  } else {
    // An earlier session's sound is no longer on the waterfall.
    window.waterfall->clear_selection();
  }
  try {
    show_token(tree, entry.token);
    window.telemetry_label->setText(QStringLiteral("Telemetry of %1, heard at %2")
                                        .arg(token, window.lines_table->item(row, time_column)->text()));
  } catch (const std::exception& error) {
    tree->clear();
    window.telemetry_label->setText(QStringLiteral("No telemetry: %1").arg(QString::fromStdString(describe_decode_error(error))));
  }
}

// The few events Qt delivers only to an object: files dropped on the window.
class drop_events : public QObject {
 public:
  drop_events(listener_window& window, QObject* parent) : QObject(parent), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_.root.get()) return false;
    if (event->type() == QEvent::DragEnter) {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (find_file(drag->mimeData()).isEmpty() || is_hearing(window_)) return false;
      drag->acceptProposedAction();
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString file = find_file(drop->mimeData());
      if (file.isEmpty() || is_hearing(window_)) return false;
      drop->acceptProposedAction();
      open_recording(window_, file);
      return true;
    }
    return false;
  }

 private:
  static QString find_file(const QMimeData* data) {
    if (data == nullptr) return {};
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
  }

  listener_window& window_;
};

// The events Qt delivers only to an event filter: closing the window, and
// the keys that work wherever the focus is (F10 for the menu bar, Shift+F10
// for a context menu).
class window_events : public QObject {
 public:
  window_events(listener_window& window, QObject* parent) : QObject(parent), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QMainWindow* root = window_.root.get();
    auto* widget = qobject_cast<QWidget*>(watched);
    if (root == nullptr || widget == nullptr || widget->window() != root) return false;
    if (event->type() == QEvent::Show && widget == root && !fitted_) {
      fitted_ = true;
      fit_views(window_);
    }
    if (event->type() == QEvent::Close && widget == root) {
      on_close(window_, static_cast<QCloseEvent*>(event));
      return !event->isAccepted();
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier;
    if (key->key() == Qt::Key_F10 && (key->modifiers() & others) == 0) {
      toggle_menu_keys(root->menuBar());
      return true;
    }
    return open_context_menu_by_key(widget, key);
  }

 private:
  listener_window& window_;
  bool fitted_ = false;
};

QAction* add_command(listener_window& window, QMenu* menu, const QString& text, const QKeySequence& keys,
                     void (*handler)(listener_window&)) {
  QAction* action = menu->addAction(text);
  action->setShortcut(keys);
  QObject::connect(action, &QAction::triggered, window.root.get(), [&window, handler] { handler(window); });
  return action;
}

// The window is watched while other programs have the focus, so its text
// keeps its active colours there: some styles (Adwaita-Dark) dim it to
// under 4.5:1 against its background.
void keep_text_when_inactive(QWidget* widget) {
  QPalette palette;
  const QPalette style = QApplication::palette(widget);
  for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    palette.setColor(QPalette::Inactive, role, style.color(QPalette::Active, role));
  }
  widget->setPalette(palette);
}

// Header labels in the window's own colours: the decoder's table keeps its
// light header (it sits on a white panel there), and some styles (Adwaita)
// draw header labels in a dimmed colour no palette role reaches; with a font
// of its own, Qt draws the label itself, in the colour given.
void style_header(QHeaderView* header) {
  header->setStyleSheet(QStringLiteral(
      "QHeaderView::section { color: palette(button-text); background: palette(button); font-weight: normal; padding: 2px 4px;"
      " border: none; border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); }"));
}

void create_root(listener_window& window) {
  window.root = std::make_unique<QMainWindow>();
  window.root->setWindowTitle(QStringLiteral("Ondravel Beacon Listener"));
  keep_text_when_inactive(window.root.get());
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/listen-icons/%1.png").arg(size));
  window.root->setWindowIcon(icon);
  window.root->installEventFilter(new drop_events(window, window.root.get()));
  qApp->installEventFilter(new window_events(window, window.root.get()));
}

void create_menu(listener_window& window) {
  // The bar stays in the window: a desktop's global menu would take it out.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QMenuBar* bar = window.root->menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  window.open_action = add_command(window, file, QStringLiteral("&Open Recording…"), QKeySequence::Open, on_open_recording);
  window.save_action = add_command(window, file, QStringLiteral("&Save as CSV…"), QKeySequence::Save, on_save_csv);
  window.clear_action = add_command(window, file, QStringLiteral("C&lear Lines"), QKeySequence(Qt::CTRL | Qt::Key_L),
                                    on_clear_lines);
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  QObject::connect(quit, &QAction::triggered, window.root.get(), &QWidget::close);
  QMenu* listen = bar->addMenu(QStringLiteral("&Listen"));
  window.start_action = add_command(window, listen, QStringLiteral("&Start"), QKeySequence(Qt::Key_F5), on_start);
  window.stop_action = add_command(window, listen, QStringLiteral("S&top"), QKeySequence(Qt::SHIFT | Qt::Key_F5), on_stop);
  // Escape stops reading a recording as Stop does; a live input is only
  // stopped on purpose.
  window.cancel_action = new QAction(QStringLiteral("Stop Reading"), window.root.get());
  window.cancel_action->setShortcut(QKeySequence(Qt::Key_Escape));
  window.cancel_action->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(window.cancel_action, &QAction::triggered, window.root.get(), [&window] { on_stop(window); });
  window.root->addAction(window.cancel_action);
  enable_menu_keys(bar);
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  QObject::connect(help->addAction(QStringLiteral("&How to Listen")), &QAction::triggered, window.root.get(), [&window] {
    show_message(window.root.get(), QMessageBox::Information, QStringLiteral("How to Listen"),
                 QStringLiteral("Choose the input the receiver's audio comes into and press Start; each beacon line "
                                "is listed as it is read, and the selected line's telemetry is shown below it.\n"
                                "Open Recording… (or a file dropped on the window) reads a recording instead; "
                                "Escape stops reading it.\n"
                                "Each Start and each recording is a session of its own: the Source column says where "
                                "a line was heard, and the plot shows the chosen value over the selected line's "
                                "session. Clear Lines empties the table.\n"
                                "A line marked with a warning sign may hold a wrong token: its tooltip says why.\n"
                                "Keep the input level under 0 dBFS: Clipping means it is too loud."));
  });
}

// A warning sign beside `text`: a sign and words, not a colour alone.
QWidget* create_warning_box(const listener_window& window, QLabel* text) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* sign = new QLabel;
  const int side = sign->fontMetrics().height();
  sign->setPixmap(window.root->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
  sign->setAlignment(Qt::AlignTop);
  layout->addWidget(sign);
  layout->addWidget(text, 1);
  return box;
}

QPushButton* add_button(listener_window& window, QLayout* layout, const QString& text, void (*handler)(listener_window&)) {
  auto* button = new QPushButton(text);
  QObject::connect(button, &QPushButton::clicked, window.root.get(), [&window, handler] { handler(window); });
  layout->addWidget(button);
  return button;
}

void create_controls(listener_window& window, QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("&Input:"));
  window.device_combo = new QComboBox;
  window.device_combo->setAccessibleName(QStringLiteral("Capture device"));
  window.device_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  window.device_combo->setMinimumContentsLength(16);
  label->setBuddy(window.device_combo);
  row->addWidget(label);
  row->addWidget(window.device_combo, 1);
  window.start_button = add_button(window, row, QStringLiteral("&Start"), on_start);
  window.stop_button = add_button(window, row, QStringLiteral("S&top"), on_stop);
  auto* level_label = new QLabel(QStringLiteral("Level:"));
  row->addSpacing(8);
  row->addWidget(level_label);
  window.level_bar = new QProgressBar;
  window.level_bar->setRange(lowest_level_dbfs, 0);
  window.level_bar->setAccessibleName(QStringLiteral("Input level"));
  window.level_bar->setMinimumWidth(120);
  // The words beside the bar, not on it: some styles (Adwaita-Dark) draw a
  // bar's text too faint to read.
  window.level_bar->setTextVisible(false);
  // Thin, so that it reads as a meter and not as a field to type in.
  window.level_bar->setFixedHeight(std::max(8, window.level_bar->fontMetrics().height() / 2));
  row->addWidget(window.level_bar);
  window.level_label = new QLabel(QStringLiteral("No input"));
  window.level_label->setTextFormat(Qt::PlainText);
  // As wide as its longest text, so that the buttons never move.
  const QFontMetrics metrics = window.level_label->fontMetrics();
  int widest = 0;
  for (const QString& text : {QStringLiteral("No input"), QStringLiteral("No sound"), QStringLiteral("-60 dBFS")}) {
    widest = std::max(widest, metrics.horizontalAdvance(text));
  }
  window.level_label->setMinimumWidth(widest + metrics.averageCharWidth());
  row->addWidget(window.level_label);
  window.clip_box = create_warning_box(window, new QLabel(QStringLiteral("Clipping")));
  window.clip_box->setToolTip(QStringLiteral("Samples reach full scale: turn the receiver's audio or the input level down"));
  window.clip_box->setAccessibleName(QStringLiteral("The input clips"));
  // Shown and hidden without moving the buttons beside it.
  QSizePolicy keep = window.clip_box->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  window.clip_box->setSizePolicy(keep);
  row->addWidget(window.clip_box);
  layout->addLayout(row);
  // Below: what is heard, and the recording's commands.
  auto* second = new QHBoxLayout;
  window.hearing_label = new QLabel(QStringLiteral("Not listening"));
  window.hearing_label->setAccessibleName(QStringLiteral("What is heard"));
  window.hearing_label->setTextFormat(Qt::PlainText);
  // A long device name is cut rather than widening the window.
  window.hearing_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  second->addWidget(window.hearing_label, 1);
  window.open_button = add_button(window, second, QStringLiteral("&Open Recording…"), on_open_recording);
  window.save_button = add_button(window, second, QStringLiteral("Save as &CSV…"), on_save_csv);
  layout->addLayout(second);
}

// A frame in the highlight colour around a view while it has the focus,
// so that the focus shows on an empty table too. Drawn over the view's own
// frame, after it: a style sheet would cut the view off from the window's
// colours.
class focus_frame : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* view = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) view->update();
    if (event->type() != QEvent::Paint || !view->hasFocus()) return false;
    watched->removeEventFilter(this);
    QCoreApplication::sendEvent(view, event);
    watched->installEventFilter(this);
    QPainter painter(view);
    painter.setPen(QPen(view->palette().color(QPalette::Highlight), 2));
    painter.drawRect(QRectF(view->rect()).adjusted(1, 1, -1, -1));
    return true;
  }
};

void show_focus_frame(QAbstractScrollArea* view) {
  view->installEventFilter(new focus_frame(view));
}

void create_lines_table(listener_window& window) {
  QTableWidget* table = window.lines_table = new QTableWidget(0, 9);
  table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Tone (Hz)"), QStringLiteral("Speed (WPM)"),
                                    QStringLiteral("SNR (dB)"), QStringLiteral("Token"), QStringLiteral("Type"),
                                    QStringLiteral("Confidence"), QStringLiteral("Heard"), QStringLiteral("Source")});
  table->horizontalHeaderItem(time_column)
      ->setToolTip(QStringLiteral("When the line began: UTC when heard live; for a recording, how far into it"));
  table->horizontalHeaderItem(heard_column)
      ->setToolTip(QStringLiteral("How many lines of the session carried the token; their token and confidence combine them all"));
  table->horizontalHeaderItem(source_column)->setToolTip(QStringLiteral("The input or recording the line was heard in"));
  table->setAccessibleName(QStringLiteral("Heard lines"));
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Tab leaves the table; the arrows move in it.
  table->setTabKeyNavigation(false);
  table->verticalHeader()->setVisible(false);
  // Rows as compact as the telemetry's, so that more of them show.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
  table->setWordWrap(false);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->horizontalHeader()->setStretchLastSection(true);
  style_header(table->horizontalHeader());
  show_focus_frame(table);
  window.copy_lines_action = new QAction(QStringLiteral("Copy as CSV"), table);
  window.copy_lines_action->setShortcut(QKeySequence::Copy);
  window.copy_lines_action->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(window.copy_lines_action, &QAction::triggered, table, [&window] { on_copy_lines(window); });
  table->addAction(window.copy_lines_action);
  table->setContextMenuPolicy(Qt::ActionsContextMenu);
  QObject::connect(table, &QTableWidget::itemSelectionChanged, table, [&window] { on_select_line(window); });
  QObject::connect(table, &QTableWidget::currentCellChanged, table, [&window] { on_select_line(window); });
}

QWidget* create_telemetry_panel(listener_window& window) {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  window.telemetry_label = new QLabel(QStringLiteral("Telemetry: select a heard line"));
  window.telemetry_label->setTextFormat(Qt::PlainText);
  layout->addWidget(window.telemetry_label);
  // The warning of an unsure line, as its row shows it: a sign and why.
  window.telemetry_warning_label = new QLabel;
  window.telemetry_warning_label->setTextFormat(Qt::PlainText);
  window.telemetry_warning_label->setWordWrap(true);
  window.telemetry_warning = create_warning_box(window, window.telemetry_warning_label);
  window.telemetry_warning->setAccessibleName(QStringLiteral("The token may be wrong"));
  window.telemetry_warning->setVisible(false);
  layout->addWidget(window.telemetry_warning);
  window.telemetry = create_results_table(panel);
  window.telemetry.tree->setMinimumHeight(80);
  style_header(window.telemetry.tree->header());
  show_focus_frame(window.telemetry.tree);
  layout->addWidget(window.telemetry.tree, 1);
  return panel;
}

QWidget* create_plot_panel(listener_window& window) {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("&Plot:"));
  window.plot_combo = new QComboBox;
  window.plot_combo->setAccessibleName(QStringLiteral("Value plotted over the pass"));
  for (const std::string& name : list_numeric_labels()) window.plot_combo->addItem(QString::fromStdString(name));
  label->setBuddy(window.plot_combo);
  row->addWidget(label);
  row->addWidget(window.plot_combo, 1);
  layout->addLayout(row);
  window.plot = new telemetry_plot;
  window.plot->on_point_chosen = [&window](int row_chosen) {
    if (row_chosen < 0 || row_chosen >= window.lines_table->rowCount()) return;
    window.lines_table->setCurrentCell(row_chosen, token_column);
    window.lines_table->scrollToItem(window.lines_table->item(row_chosen, token_column));
  };
  layout->addWidget(window.plot, 1);
  QObject::connect(window.plot_combo, &QComboBox::currentIndexChanged, window.plot, [&window] { update_plot(window); });
  return panel;
}

void create_views(listener_window& window, QVBoxLayout* layout) {
  // The sound on the left (the waterfall over the lines heard in it), what
  // the selected line says on the right (its values over the plot); each
  // split can be dragged, and stays where it was put for the run.
  window.splitter = new QSplitter(Qt::Horizontal);
  window.splitter->setChildrenCollapsible(false);
  window.sound_splitter = new QSplitter(Qt::Vertical);
  window.sound_splitter->setChildrenCollapsible(false);
  window.waterfall = new waterfall_view;
  window.sound_splitter->addWidget(window.waterfall);
  create_lines_table(window);
  window.sound_splitter->addWidget(window.lines_table);
  window.sound_splitter->setStretchFactor(0, 3);
  window.sound_splitter->setStretchFactor(1, 2);
  window.telemetry_splitter = new QSplitter(Qt::Vertical);
  window.telemetry_splitter->setChildrenCollapsible(false);
  window.telemetry_splitter->addWidget(create_telemetry_panel(window));
  window.telemetry_splitter->addWidget(create_plot_panel(window));
  window.telemetry_splitter->setStretchFactor(0, 3);
  window.telemetry_splitter->setStretchFactor(1, 2);
  window.splitter->addWidget(window.sound_splitter);
  window.splitter->addWidget(window.telemetry_splitter);
  window.splitter->setStretchFactor(0, 3);
  window.splitter->setStretchFactor(1, 2);
  layout->addWidget(window.splitter, 1);
}

// Room kept for the title bar and borders the window manager adds.
constexpr QSize estimated_frame_margins(16, 40);
constexpr QSize preferred_size(1120, 760);

void fit_to_screen(listener_window& window) {
  const QSize room = window.root->screen()->availableSize() - estimated_frame_margins;
  window.root->resize(preferred_size.boundedTo(room));
}

// Heard lines kept in view when the window first shows, room permitting.
constexpr int shown_heard_lines = 6;

}  // namespace

void fit_views(listener_window& window) {
  // A Type 1 token's rows measure the telemetry table: shown whole and
  // unclipped on the right, the heard lines' table six rows high on the
  // left, the waterfall and the plot taking the rest. Each split can be
  // dragged after, and stays where it was put for the run.
  QTreeWidget* tree = window.telemetry.tree;
  show_token(tree, "807E8066AA");
  int tree_width = 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width() + 8;
  // Public in the view's base class only.
  const QAbstractItemView* view = tree;
  for (int column = 0; column < tree->columnCount(); ++column) tree_width += view->sizeHintForColumn(column) + 16;
  const int tree_height = 2 * tree->frameWidth() + tree->header()->sizeHint().height() +
                          tree->topLevelItemCount() * view->sizeHintForRow(0) + 4;
  tree->clear();
  const QList<int> across = window.splitter->sizes();
  const int width = across[0] + across[1];
  // Never less than the layout gave, even where that is more than half.
  const int right = std::max(across[1], std::min(tree_width, width / 2));
  window.splitter->setSizes({width - right, right});

  const QList<int> telemetry = window.telemetry_splitter->sizes();
  const int height = telemetry[0] + telemetry[1];
  // Room for the two lines of an unsure line's warning too.
  const int panel = tree_height + window.telemetry_label->sizeHint().height() +
                    2 * window.telemetry_label->fontMetrics().lineSpacing() + 12;
  const int plot_least = window.plot_combo->sizeHint().height() + window.plot->minimumSizeHint().height();
  const int top = std::max(telemetry[0], std::min(panel, height - plot_least));
  window.telemetry_splitter->setSizes({top, height - top});

  QTableWidget* table = window.lines_table;
  const QList<int> sound = window.sound_splitter->sizes();
  const int sound_height = sound[0] + sound[1];
  const int lines = 2 * table->frameWidth() + table->horizontalHeader()->sizeHint().height() +
                    shown_heard_lines * table->verticalHeader()->defaultSectionSize() +
                    table->horizontalScrollBar()->sizeHint().height() + 4;
  const int bottom = std::max(sound[1], std::min(lines, sound_height - window.waterfall->minimumSizeHint().height()));
  window.sound_splitter->setSizes({sound_height - bottom, bottom});
}

namespace {

}  // namespace

listener_window::~listener_window() {
  stop_session(*this);
  if (session != nullptr && session->worker.joinable()) session->worker.join();
  if (listing != nullptr && listing->thread.joinable()) listing->thread.join();
  root.reset();
}

std::unique_ptr<listener_window> build_listener() {
  auto window = std::make_unique<listener_window>();
  create_root(*window);
  create_menu(*window);
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  create_controls(*window, layout);
  create_views(*window, layout);
  window->root->setCentralWidget(central);
  window->progress_bar = new QProgressBar;
  window->progress_bar->setRange(0, 1000);
  window->progress_bar->setAccessibleName(QStringLiteral("Progress through the recording"));
  window->progress_bar->setMaximumWidth(220);
  window->progress_bar->setVisible(false);
  // The words beside the bar, as beside the level's.
  window->progress_bar->setTextVisible(false);
  window->root->statusBar()->addPermanentWidget(window->progress_bar);
  window->progress_label = new QLabel;
  window->progress_label->setTextFormat(Qt::PlainText);
  window->progress_label->setVisible(false);
  window->root->statusBar()->addPermanentWidget(window->progress_label);
  set_hearing(*window, false);
  list_devices_later(*window);
  update_save(*window);
  QWidget* order[] = {window->device_combo, window->start_button, window->stop_button,  window->open_button,
                      window->save_button,  window->waterfall,    window->lines_table,  window->telemetry.tree,
                      window->plot_combo,   window->plot};
  for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  window->device_combo->setFocus();
  fit_to_screen(*window);
  return window;
}

bool is_hearing(const listener_window& window) { return window.session != nullptr; }

bool is_listing_devices(const listener_window& window) { return window.listing != nullptr; }

void on_start(listener_window& window) {
  if (is_hearing(window)) return;
  // One user of the sound system at a time: the listing ends first.
  take_listing(window);
  if (window.device_combo->count() == 0) {
    try {
      fill_devices(window);
    } catch (const std::exception& error) {
      show_error(window.root.get(), QString::fromStdString(error.what()),
                 QStringLiteral("Check that the computer's sound system works, then press Start again."));
      return;
    }
  }
  if (window.device_combo->count() == 0) {
    show_error(window.root.get(), QStringLiteral("No sound capture device was found."),
               QStringLiteral("Connect the receiver's audio to a sound card or USB audio input, then press Start again."));
    set_hearing(window, false);
    return;
  }
  const std::string device = std::to_string(window.device_combo->currentData().toInt());
  begin_session(window, true, window.device_combo->currentText(), device, {});
}

void on_stop(listener_window& window) {
  stop_session(window);
}

namespace {

// Where Open and Save begin: the folder last used in this run, else the
// home folder.
QString choose_start_folder(const listener_window& window) {
  if (!window.last_folder.isEmpty() && QDir(window.last_folder).exists()) return window.last_folder;
  return QDir::homePath();
}

// Every format the build reads, by the names such files carry.
QString list_recording_filters() {
  QStringList patterns;
  for (const std::string& extension : list_recording_extensions()) {
    patterns << QStringLiteral("*.") + QString::fromStdString(extension);
  }
  return QStringLiteral("Recordings (%1);;All files (*)").arg(patterns.join(u' '));
}

}  // namespace

void on_open_recording(listener_window& window) {
  if (is_hearing(window)) return;
  const QString path = QFileDialog::getOpenFileName(window.root.get(), QStringLiteral("Open Recording"),
                                                    choose_start_folder(window), list_recording_filters());
  if (path.isEmpty()) return;
  window.last_folder = QFileInfo(path).absolutePath();
  open_recording(window, path);
}

void open_recording(listener_window& window, const QString& path) {
  if (is_hearing(window)) return;
  begin_session(window, false, QFileInfo(path).fileName(), {}, path);
}

void on_save_csv(listener_window& window) {
  if (window.heard.empty()) return;
  const QString path = QFileDialog::getSaveFileName(window.root.get(), QStringLiteral("Save Heard Lines as CSV"),
                                                    QDir(choose_start_folder(window)).filePath(suggest_csv_name(window.heard)),
                                                    QStringLiteral("CSV files (*.csv);;All files (*)"));
  if (path.isEmpty()) return;
  window.last_folder = QFileInfo(path).absolutePath();
  save_heard_csv(window, path);
}

bool save_heard_csv(listener_window& window, const QString& path) {
  const std::string csv = make_heard_csv(window.heard);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
      file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size()) && file.flush()) {
    for (heard_entry& entry : window.heard) entry.saved = true;
    window.root->statusBar()->showMessage(QStringLiteral("Saved %1 lines to %2").arg(window.heard.size()).arg(QDir::toNativeSeparators(path)));
    return true;
  }
  show_error(window.root.get(), QStringLiteral("The heard lines could not be saved to %1.").arg(QDir::toNativeSeparators(path)),
             file.errorString() + QStringLiteral(".\nChoose another folder or file name and save again."));
  return false;
}

void on_copy_lines(listener_window& window) {
  std::vector<int> selected;
  for (const QModelIndex& index : window.lines_table->selectionModel()->selectedRows()) selected.push_back(index.row());
  std::sort(selected.begin(), selected.end());
  if (window.heard.empty()) return;
  QApplication::clipboard()->setText(QString::fromStdString(make_heard_csv(window.heard, selected)));
  if (selected.empty()) {
    for (heard_entry& entry : window.heard) entry.saved = true;
  } else {
    for (int k : selected) window.heard[static_cast<std::size_t>(k)].saved = true;
  }
}

QString explain_unsure(const heard_entry& entry) {
  // A live input only ends by Stop (or by failing, which also cuts).
  const line_cut_by cut = entry.stopped || entry.live ? line_cut_by::stop : line_cut_by::end_of_recording;
  const std::string reasons = explain_unsure(entry.line, cut);
  if (reasons.empty()) return {};
  return QStringLiteral("The token may be wrong: ") + QString::fromStdString(reasons);
}

namespace {

// The time column's header says what its times are.
void update_time_header(listener_window& window) {
  const bool any_live = std::any_of(window.heard.begin(), window.heard.end(), [](const heard_entry& e) { return e.live; });
  const bool any_offset = std::any_of(window.heard.begin(), window.heard.end(), [](const heard_entry& e) { return !e.live; });
  QString header = QStringLiteral("Time");
  if (any_live && !any_offset) header = QStringLiteral("Time (UTC)");
  if (any_offset && !any_live) header = QStringLiteral("Time into recording");
  QTableWidgetItem* item = window.lines_table->horizontalHeaderItem(time_column);
  if (item->text() != header) item->setText(header);
}

// "3 times" for a token that lines of the session carried three times;
// nothing for one heard once.
QString describe_repeats(const heard_line& line) {
  return line.heard_times > 1 ? QStringLiteral("%1 times").arg(line.heard_times) : QString();
}

}  // namespace

void show_heard_lines(listener_window& window, std::vector<heard_entry> entries) {
  QTableWidget* table = window.lines_table;
  QScrollBar* scrollbar = table->verticalScrollBar();
  const bool at_bottom = scrollbar->value() >= scrollbar->maximum();
  // The newest line becomes the current one only when the current one was
  // the newest (or none): a line the user chose stays chosen.
  const bool follow = at_bottom && (table->currentRow() < 0 || table->currentRow() == table->rowCount() - 1);
  for (heard_entry& entry : entries) {
    const heard_line& line = entry.line;
    const int row = table->rowCount();
    table->insertRow(row);
    QString time, when;
    if (entry.live) {
      time = entry.heard_utc.toString(QStringLiteral("HH:mm:ss"));
      when = entry.heard_utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz 'UTC'"));
    } else {
      time = format_offset(line.start_seconds);
      when = QStringLiteral("%1 s into %2").arg(line.start_seconds, 0, 'f', 1).arg(entry.source);
      if (entry.heard_utc.isValid()) {
        when += entry.heard_utc.toString(QStringLiteral(", yyyy-MM-dd HH:mm:ss 'UTC'"));
      }
    }
    QString type = QStringLiteral("—");
    QString refusal;
    try {
      type = QString::fromStdString(make_result_rows(decode_hex_data(entry.token)).front().second);
    } catch (const std::exception& error) {
      refusal = QString::fromStdString(describe_decode_error(error));
    }
    const QString cells[] = {time,
                             QString::number(std::lround(line.frequency_hz)),
                             QString::number(line.speed_wpm, 'f', 0),
                             QString::number(line.snr_db, 'f', 1),
                             QString::fromStdString(entry.token),
                             type,
                             QString::number(line.token_confidence, 'f', 2),
                             describe_repeats(line),
                             entry.source};
    const QString unsure = explain_unsure(entry);
    for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      if (column != token_column && column != type_column && column != time_column && column != source_column) {
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
      QString tip = column == time_column    ? when
                    : column == type_column && !refusal.isEmpty() ? refusal
                    : column == source_column ? (entry.live ? QStringLiteral("Heard live from %1") : QStringLiteral("Read from %1")).arg(entry.source)
                    : column == heard_column && line.heard_times > 1
                        ? QStringLiteral("Heard %1 times in this session: the token and its confidence combine the %1 readings")
                              .arg(line.heard_times)
                    : QStringLiteral("Heard: ") + QString::fromStdString(line.text);
      if (!unsure.isEmpty()) {
        tip = unsure + u'\n' + tip;
        item->setBackground(unsure_tint);
      }
      item->setToolTip(tip);
      table->setItem(row, column, item);
    }
    if (!unsure.isEmpty()) {
      table->item(row, token_column)->setIcon(table->style()->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    // Not by colour alone: a question mark after an unsure token.
    if (entry.session == window.session_count) {
      window.waterfall->mark_line(line.frequency_hz, line.start_seconds, line.end_seconds,
                                  QString::fromStdString(entry.token) + (unsure.isEmpty() ? QString() : QStringLiteral(" ?")),
                                  !unsure.isEmpty());
    }
    window.heard.push_back(std::move(entry));
  }
  update_save(window);
  update_time_header(window);
  if (follow) {
    table->setCurrentCell(table->rowCount() - 1, time_column);
  } else {
    update_plot(window);
  }
  if (at_bottom) table->scrollToBottom();
}

std::string make_heard_csv(const std::vector<heard_entry>& heard, const std::vector<int>& selected) {
  const csv_columns columns = list_csv_columns();
  std::string csv;
  append_csv_header(csv, columns, true);
  const auto append_line = [&](std::size_t k) {
    const heard_entry& entry = heard[k];
    std::vector<result_row> rows;
    try {
      rows = make_result_rows(decode_hex_data(entry.token));
    } catch (const std::exception&) {
      // As ondravel-decode: a refused token has no row.
      return;
    }
    const std::string source = entry.source.toStdString();
    const std::string utc =
        entry.heard_utc.isValid() ? format_utc(utc_time(std::chrono::milliseconds(entry.heard_utc.toMSecsSinceEpoch())))
                                  : std::string();
    const line_cut_by cut = entry.stopped || entry.live ? line_cut_by::stop : line_cut_by::end_of_recording;
    const std::string unsure = explain_unsure(entry.line, cut);
    const heard_line& line = entry.line;
    const csv_audio_fields audio{source, utc, line.start_seconds, line.frequency_hz, line.speed_wpm,
                                 line.snr_db, line.token_confidence, unsure, line.heard_times};
    append_csv_row(csv, columns, static_cast<long long>(k + 1), line.text, entry.token, rows, &audio);
  };
  if (selected.empty()) {
    for (std::size_t k = 0; k < heard.size(); ++k) append_line(k);
  } else {
    for (int k : selected) {
      if (k >= 0 && static_cast<std::size_t>(k) < heard.size()) append_line(static_cast<std::size_t>(k));
    }
  }
  return csv;
}

QString suggest_csv_name(const std::vector<heard_entry>& heard) {
  if (heard.empty()) return QStringLiteral("heard-lines.csv");
  const heard_entry& first = heard.front();
  // The file's name without its extension, or the device's, as a name a
  // file system takes.
  QString source = first.live ? first.source : QFileInfo(first.source).completeBaseName();
  // Letters of any script stay: file systems take them.
  source.replace(QRegularExpression(QStringLiteral("[^\\w.-]+"), QRegularExpression::UseUnicodePropertiesOption),
                 QStringLiteral("-"));
  source.replace(QRegularExpression(QStringLiteral("-{2,}")), QStringLiteral("-"));
  source = source.left(60);
  while (source.startsWith(u'-') || source.startsWith(u'.')) source.remove(0, 1);
  while (source.endsWith(u'-')) source.chop(1);
  const QDate date = (first.heard_utc.isValid() ? first.heard_utc : QDateTime::currentDateTimeUtc()).toUTC().date();
  QStringList parts{QStringLiteral("heard-lines")};
  if (!source.isEmpty()) parts << source;
  parts << date.toString(QStringLiteral("yyyy-MM-dd"));
  return parts.join(u'-') + QStringLiteral(".csv");
}

int count_unsaved(const listener_window& window) {
  return static_cast<int>(std::count_if(window.heard.begin(), window.heard.end(), [](const heard_entry& e) { return !e.saved; }));
}

namespace {

// Save / Discard / Cancel over lines never saved or copied, before `what`
// ("quitting", "clearing the lines"); true when the user saved them or let
// them go.
bool keep_or_discard_unsaved(listener_window& window, const QString& what) {
  const int unsaved = count_unsaved(window);
  if (unsaved == 0) return true;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Unsaved Lines"),
                  unsaved == 1 ? QStringLiteral("1 heard line has not been saved or copied.")
                               : QStringLiteral("%1 heard lines have not been saved or copied.").arg(unsaved),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, window.root.get());
  box.setInformativeText(QStringLiteral("Save them as CSV before %1? Discard loses them.").arg(what));
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      on_save_csv(window);
      return count_unsaved(window) == 0;
    case QMessageBox::Discard: return true;
    default: return false;
  }
}

// Ends the session being heard and takes in what it still reports, so that
// a line being keyed is listed before the lines are judged.
void end_session_now(listener_window& window) {
  if (!is_hearing(window)) return;
  stop_session(window);
  if (window.session->worker.joinable()) window.session->worker.join();
  QCoreApplication::sendPostedEvents(window.root.get());
}

}  // namespace

void on_clear_lines(listener_window& window) {
  if (is_hearing(window) || window.heard.empty()) return;
  if (!keep_or_discard_unsaved(window, QStringLiteral("clearing them"))) return;
  window.heard.clear();
  window.lines_table->setRowCount(0);
  window.waterfall->clear();
  window.telemetry.tree->clear();
  update_save(window);
  update_time_header(window);
  on_select_line(window);
  window.root->statusBar()->showMessage(QStringLiteral("The heard lines were cleared"));
}

void on_close(listener_window& window, QCloseEvent* event) {
  const bool was_hearing = is_hearing(window);
  end_session_now(window);
  if (keep_or_discard_unsaved(window, QStringLiteral("quitting"))) {
    event->accept();
    return;
  }
  event->ignore();
  if (was_hearing) window.root->statusBar()->showMessage(QStringLiteral("Listening stopped; the heard lines are kept"));
}

}  // namespace ondravel
