// The decoder window: its widgets, the start-up that builds them, the decode
// action and the wheel scrolling.
#pragma once

#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QTreeWidget;
class QWheelEvent;

namespace ondravel {

// The window's widgets. build_window creates them once; `root` owns them all
// until destroy_window.
extern QMainWindow* root;
extern QFrame* main_frame;
extern QScrollArea* canvas;
extern QScrollBar* scrollbar;
extern QFrame* content_frame;
extern QFrame* top_frame;
extern QLabel* image_label;
extern QLabel* title_label;
extern QLabel* entry_label;
extern QLineEdit* entry;
extern QPushButton* decode_button;
extern QTreeWidget* result_tree;

// Side length of the picture at the top of the window, in pixels.
inline constexpr int picture_side = 300;

// Builds the whole window, menu bar included, in start-up order, without
// showing it. The picture is read from `image_path`. Throws picture_error
// when the picture is missing or unreadable; the widgets built so far stay
// until destroy_window.
void build_window(const QString& image_path);

// Deletes the window with every widget and clears the pointers.
void destroy_window();

// build_window, or, when the picture cannot be loaded, the reason on standard
// error and in an error dialog (returning when the user closes it), no
// window, and false.
bool start_decoder(const QString& image_path);

// The Decode button's handler: decodes the entry's beacon line and replaces
// the table's rows, or shows the refusal or failure in an error dialog and
// leaves the table as it was.
void on_decode();

// Scrolls the view by whole notches of 120; smaller deltas are carried over
// to the next event until they add up to a notch, and dropped when the wheel
// turns the other way.
void on_mouse_wheel(const QWheelEvent* event);

// Full path of a data file: `<prefix>/share/ondravel-cw-decoder/` when the
// program runs as `<prefix>/bin/ondravel-cw-decoder` from an install that
// has that directory, otherwise the executable's own directory.
QString get_image_path(const QString& file_name);
// The same, for an executable in `executable_dir`.
QString get_image_path(const QString& file_name, const QString& executable_dir);

}  // namespace ondravel
