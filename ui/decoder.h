// The decoder window: its widgets, the start-up that builds them, the decode
// action, the wheel and keyboard scrolling, and copying the results.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>

#include "ui/results.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QRect;
class QScrollArea;
class QScrollBar;
class QTreeWidget;
class QWheelEvent;

namespace ondravel {

// The window's widgets, built once by build_window and handed to every
// handler. `root` owns all of them; they go when the window goes.
struct decoder_window {
  // The window goes first, while the rest is whole: its widgets still send
  // events as they go, and the handlers look at this structure.
  ~decoder_window() { root.reset(); }

  std::unique_ptr<QMainWindow> root;
  QMenuBar* menu_bar = nullptr;
  QFrame* main_frame = nullptr;
  QScrollArea* canvas = nullptr;
  QScrollBar* scrollbar = nullptr;
  QFrame* content_frame = nullptr;
  QFrame* top_frame = nullptr;
  QLabel* image_label = nullptr;
  QLabel* title_label = nullptr;
  QLabel* entry_label = nullptr;
  QLineEdit* entry = nullptr;
  QPushButton* decode_button = nullptr;
  QTreeWidget* result_tree = nullptr;
  QAction* copy_action = nullptr;
  QAction* copy_all_action = nullptr;
  // The part of the wheel's travel not yet turned into scrolling.
  std::int64_t wheel_remainder = 0;
  // Alt is down and no other key or button has been pressed since.
  bool alt_alone = false;
  // Where the focus goes back to when the keyboard leaves the menu bar.
  QPointer<QWidget> menu_return_focus;
};

// Side length of the picture at the top of the window, in logical pixels.
inline constexpr int picture_side = 300;

// The window's size when it first opens, and the least it may ever be.
inline constexpr QSize first_size(400, 800);
inline constexpr QSize smallest_size(200, 200);

// On a desktop that has no session bus, keeps the program from starting one:
// Qt's accessibility bridge would otherwise have libdbus autolaunch a
// dbus-launch and dbus-daemon pair that outlives the program. Call once,
// right after the QApplication is made. Does nothing where a bus is set up.
void prevent_bus_autolaunch();

// Builds the whole window, menu bar included, in start-up order, sized for
// the screen it will open on, without showing it. The picture is read from
// `image_path`. Throws picture_error when the picture is missing or
// unreadable.
std::unique_ptr<decoder_window> build_window(const QString& image_path);

// build_window, or, when the picture cannot be loaded, the reason on standard
// error and in an error dialog (returning when the user closes it), and null.
std::unique_ptr<decoder_window> start_decoder(const QString& image_path);

// The size the window opens at: first_size, widened to `content_width` (the
// width the content needs beside the scrollbar), then clamped to the screen's
// `available` area less the window frame's `frame_margins` (the title bar and
// borders the window manager adds).
QSize fit_first_size(int content_width, QSize available, QSize frame_margins);

// The window's minimum size: wide enough for `content_width`, so the panel
// is never cut off, unless the screen's `available` area less
// `frame_margins` is narrower; never below smallest_size.
QSize fit_minimum_size(int content_width, QSize available, QSize frame_margins);

// The Decode button's handler: decodes the entry's beacon line and replaces
// the table's rows, or shows the refusal or failure in an error dialog and
// leaves the table as it was.
void on_decode(decoder_window& window);

// Scrolls the view by whole notches of 120; smaller deltas are carried over
// to the next event until they add up to a notch, and dropped when the wheel
// turns the other way.
void on_mouse_wheel(decoder_window& window, const QWheelEvent* event);

// Copy (Ctrl+C): the selected rows, or every row when none is selected, to
// the clipboard as text, one row per line, label TAB value.
void on_copy(decoder_window& window);
// Copy All: every row.
void on_copy_all(decoder_window& window);

// Full path of a data file: `<prefix>/share/ondravel-cw-decoder/` when the
// program runs as `<prefix>/bin/ondravel-cw-decoder` from an install that
// has that directory, otherwise the executable's own directory.
QString get_image_path(const QString& file_name);
// The same, for an executable in `executable_dir`.
QString get_image_path(const QString& file_name, const QString& executable_dir);

}  // namespace ondravel
