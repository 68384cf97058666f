// The window's menu bar, the About and How to Use dialogs, the link to the
// maker's home page, and the message box every dialog of the program uses.
#pragma once

#include <QMessageBox>
#include <QString>

class QMenuBar;

namespace ondravel {

extern QMenuBar* menu_bar;

// Creates `menu_bar` with its three commands and attaches it to `root`.
QMenuBar* create_menu_bar();

// A modal message box over the window with one button; returns when the user
// closes it. The text is shown as plain text, never as markup.
void show_message(QMessageBox::Icon icon, const QString& title, const QString& text);

// The "Error" dialog.
void show_error(const QString& text);

void show_about();
void show_how_to_use();

// Asks the desktop to open `address` in the default browser; the outcome is
// ignored.
void open_website(const QString& address);

// The dialogs' texts, lines joined by '\n'.
QString about_text();
QString how_to_use_text();

}  // namespace ondravel
