#include "ui/menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QStringList>
#include <QUrl>

#include "ui/decoder.h"

#ifndef MAKER_HOME_URL
#error "MAKER_HOME_URL must be defined by the build"
#endif
#ifndef MAKER_EMAIL
#error "MAKER_EMAIL must be defined by the build"
#endif

namespace ondravel {

void create_menu_bar(decoder_window& window) {
  QMainWindow* root = window.root.get();
  // The bar stays in the window: a desktop's global menu would take it out,
  // and merely asking for one connects to the session bus.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QMenuBar* menu_bar = window.menu_bar = new QMenuBar(root);
  // Plain commands on the bar itself: no drop-down menus, no shortcuts.
  QObject::connect(menu_bar->addAction(QStringLiteral("About")), &QAction::triggered, root,
                   [root] { show_about(root); });
  QObject::connect(menu_bar->addAction(QStringLiteral("How to Use")), &QAction::triggered, root,
                   [root] { show_how_to_use(root); });
  QAction* home = menu_bar->addAction(QStringLiteral("QZ7KAM"));
  const QString opens = QStringLiteral("Opens the maker's home page in your web browser");
  home->setToolTip(opens);
  home->setStatusTip(opens);
  // Screen readers read no description of a menu bar command: the bar says it.
  menu_bar->setAccessibleDescription(QStringLiteral("QZ7KAM: ") + opens);
  QObject::connect(home, &QAction::triggered, [] { open_website(QStringLiteral(MAKER_HOME_URL)); });
  root->setMenuBar(menu_bar);
}

void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                  const QString& informative) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // A beacon line can hold '<'; it must not turn the message into markup.
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(informative);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  box.exec();
}

void show_error(QWidget* parent, const QString& text, const QString& informative) {
  show_message(parent, QMessageBox::Critical, QStringLiteral("Error"), text, informative);
}

QString about_text() {
  return QStringList{
      QStringLiteral("Ondravel CW Decoder"),
      QStringLiteral("Version 1.0"),
      QStringLiteral("Created by Tamsel Vorukan QZ7KAM"),
  }
      .join(u'\n');
}

QString how_to_use_text() {
  return QStringList{
      QStringLiteral("It's worth starting by mentioning that the Ondravel team did not provide us with the formula "
                     "for converting hexadecimal numbers into real values, so I used the same conversion formula "
                     "used for Hollent, which are extremely similar satellites."),
      QString(),
      QString(),
      QStringLiteral("1. Enter the Ondravel decoded message in the input field."),
      QString(),
      QStringLiteral("2. Click 'Decode' to process the message."),
      QString(),
      QStringLiteral("3. The results will be displayed in the table below."),
      QString(),
      // The spacing copies the satellite's beacon line: two, one, two.
      QStringLiteral("4. Attention!! Enter hexadecimal value with 10 characters sent by satellite "
                     "EX:Hollent  QW4NID 000000  XXXXXXXXXX."),
      QString(),
      QStringLiteral("5. Type 2 message has 3 of its 5 bytes for the gyroscopes. However, Ondravel does not have "
                     "gyroscopes, so it always starts with 000000."),
      QString(),
      QStringLiteral("6. If you notice any errors, please send an email to: ") + QStringLiteral(MAKER_EMAIL),
      QString(),
      QStringLiteral("I don't know how to program very well, so be patient :)"),
  }
      .join(u'\n');
}

void show_about(QWidget* parent) {
  show_message(parent, QMessageBox::Information, QStringLiteral("About"), about_text());
}

void show_how_to_use(QWidget* parent) {
  show_message(parent, QMessageBox::Information, QStringLiteral("How to Use"), how_to_use_text());
}

void open_website(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

}  // namespace ondravel
