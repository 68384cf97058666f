// The window's menu bar, the About and How to Use dialogs, the link to the
// maker's home page, and the message box every dialog of the program uses.
#pragma once

#include <QMessageBox>
#include <QString>

class QEvent;
class QKeyEvent;
class QMenuBar;
class QWidget;

namespace ondravel {

struct decoder_window;

// Creates the window's menu bar with its three commands and attaches it to
// the window.
void create_menu_bar(decoder_window& window);

// The menu bar from the keyboard, the same in every style (some offer no
// keyboard use at all): Alt, pressed and released alone, or F10 highlights
// the first command; Left and Right (Tab and Shift+Tab) move, Home and End
// go to the ends, Return, Enter or Space runs the highlighted command, and
// Escape, Alt or F10 leave the bar, the focus going back where it was.
// Called by the window's event filter with each event for one of its
// widgets; true when the event was used up.
bool on_menu_keys(decoder_window& window, QWidget* widget, QEvent* event);

// A menu bar of drop-down menus from the keyboard, the same in every style
// (some offer no keyboard use at all): Alt, pressed and released alone,
// highlights its first menu, Left and Right move, Return, Enter, Space or
// Down opens the highlighted menu, and Escape goes back to where the focus
// was. Qt's own keyboard mode of the bar, switched on whatever the style.
void enable_menu_keys(QMenuBar* menu_bar);
// F10 does what Alt alone does on a bar enable_menu_keys was given.
void toggle_menu_keys(QMenuBar* menu_bar);

// Shift+F10 opens the context menu of `widget` (the focused one) where the
// menu key does; true when `key` was that. Windows does this itself and
// never sends the key; X11 only knows the menu key.
bool open_context_menu_by_key(QWidget* widget, const QKeyEvent* key);

// A modal message box over `parent` (none: on its own) with one button;
// returns when the user closes it. `informative`, when not empty, is shown
// beneath the text in a smaller paragraph. Both are plain text, never markup.
void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                  const QString& informative = {});

// The "Error" dialog.
void show_error(QWidget* parent, const QString& text, const QString& informative = {});

void show_about(QWidget* parent);
void show_how_to_use(QWidget* parent);

// Asks the desktop to open `address` in the default browser. When the
// desktop cannot (no browser is set up), shows the address in a dialog over
// `parent`, to be copied. On Windows and macOS the answer is known at once
// and the call returns when the dialog is closed; elsewhere it returns at
// once, xdg-open (a child of `parent`) opening the page, and the dialog
// follows if xdg-open cannot start or fails.
void open_website(QWidget* parent, const QString& address);

// The dialogs' texts, lines joined by '\n'.
QString about_text();
QString how_to_use_text();

}  // namespace ondravel
