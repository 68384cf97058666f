// The listening window, ondravel-listen: a capture device or a recording
// heard on a worker thread, its spectrum as a waterfall, each beacon line as
// it is read, and the selected line's telemetry in the decoder window's
// table.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "morse/demodulate.h"
#include "ui/results.h"

class QAction;
class QCloseEvent;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableWidget;
class QWidget;

namespace ondravel {

class telemetry_plot;
class waterfall_view;
struct listen_session;
struct device_listing;

// A line heard, with where and when.
struct heard_entry {
  heard_line line;
  std::string token;  // its hexadecimal word, empty when it has none
  bool live = false;
  // When its first key-down was keyed: live, from the capture clock; for a
  // recording whose start is known, that start and the line's offset.
  QDateTime heard_utc;
  QString source;  // the recording's file name, or the device's name
  int session = 0;  // which Start or recording heard it, from 1
  bool stopped = false;  // its session was stopped, not read to its end
  bool saved = false;  // saved or copied since it was heard
};

// The table's columns, left to right.
enum heard_column {
  time_column,
  tone_column,
  speed_column,
  snr_column,
  token_column,
  type_column,
  confidence_column,
  heard_column,  // how many lines of the session carried the token, when more than one
  source_column
};

struct listener_window {
  // The worker stops before the widgets go: it posts to them until then.
  ~listener_window();

  std::unique_ptr<QMainWindow> root;
  QComboBox* device_combo = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* open_button = nullptr;
  QPushButton* save_button = nullptr;
  QProgressBar* level_bar = nullptr;
  QLabel* level_label = nullptr;  // the level in words, beside the bar
  QWidget* clip_box = nullptr;  // "Clipping" and its sign, shown while the input clips
  QProgressBar* progress_bar = nullptr;
  QLabel* progress_label = nullptr;  // the share read, in words, beside the bar
  QLabel* hearing_label = nullptr;
  QSplitter* splitter = nullptr;  // the sound (left) beside the telemetry (right)
  QSplitter* sound_splitter = nullptr;  // the waterfall over the heard lines
  QSplitter* telemetry_splitter = nullptr;  // the telemetry table over its plot
  waterfall_view* waterfall = nullptr;
  QTableWidget* lines_table = nullptr;
  QAction* copy_lines_action = nullptr;
  QLabel* telemetry_label = nullptr;
  QWidget* telemetry_warning = nullptr;  // the sign and why, over an unsure line's values
  QLabel* telemetry_warning_label = nullptr;
  results_table telemetry;
  QComboBox* plot_combo = nullptr;  // the value plotted
  telemetry_plot* plot = nullptr;
  QAction* open_action = nullptr;
  QAction* save_action = nullptr;
  QAction* clear_action = nullptr;
  QAction* start_action = nullptr;
  QAction* stop_action = nullptr;
  QAction* cancel_action = nullptr;  // Escape: stops reading a recording

  std::vector<heard_entry> heard;
  int session_count = 0;
  QString last_folder;  // where Open and Save were last used in this run
  std::unique_ptr<listen_session> session;
  // The capture devices, listed on a thread of their own: the sound system
  // takes longer to list them than the window takes to paint.
  std::unique_ptr<device_listing> listing;
};

// Builds the window without showing it; its device list is filled once the
// sound system has listed the devices, on a thread of its own.
std::unique_ptr<listener_window> build_listener();

// Shares the window out between its views for the window's present size:
// the telemetry table whole, six heard lines, the rest to the waterfall and
// the plot; done once, as the window first shows.
void fit_views(listener_window& window);

// Whether the devices listed at start-up are not yet in the device list.
bool is_listing_devices(const listener_window& window);

// Start: hears the device chosen in device_combo until Stop.
void on_start(listener_window& window);
// Stop: ends the device or the recording being heard; the lines it still
// holds are read out and shown.
void on_stop(listener_window& window);
// Open Recording…: asks for a file, then open_recording.
void on_open_recording(listener_window& window);
// Hears the recording at `path` (from the start, as fast as it reads) on
// the worker; an unreadable file gets an error dialog.
void open_recording(listener_window& window, const QString& path);
// Save as CSV…: asks for a file name, then save_heard_csv.
void on_save_csv(listener_window& window);
// Writes every heard line to `path` as ondravel-decode --format csv does;
// an error dialog when it cannot.
bool save_heard_csv(listener_window& window, const QString& path);
// Copy: the selected heard lines (all when none is) as CSV, header first.
void on_copy_lines(listener_window& window);
// Clear Lines: empties the table, the plot and the waterfall, asking first
// when some lines were never saved or copied.
void on_clear_lines(listener_window& window);
// Closing the window: stops hearing (the line being keyed is read out),
// then asks Save / Discard / Cancel when some lines were never saved or
// copied; the event is ignored on Cancel or a failed save.
void on_close(listener_window& window, QCloseEvent* event);
// The heard lines never saved or copied.
int count_unsaved(const listener_window& window);

// Whether the worker is hearing something now.
bool is_hearing(const listener_window& window);

// Adds heard lines to the table (and their marks to the waterfall), as the
// worker does when it reads them.
void show_heard_lines(listener_window& window, std::vector<heard_entry> entries);

// The CSV ondravel-decode writes for these lines, numbered from 1 in order;
// `selected` (indices into `heard`) picks some, empty all. A line whose
// token the decoder refuses has no row.
std::string make_heard_csv(const std::vector<heard_entry>& heard, const std::vector<int>& selected = {});

// Why a heard line's token is unsure, or empty when it is not.
QString explain_unsure(const heard_entry& entry);

// The file name Save offers: the source and the date of the first line
// heard ("heard-lines-pass-2026-12-15.csv").
QString suggest_csv_name(const std::vector<heard_entry>& heard);

}  // namespace ondravel
