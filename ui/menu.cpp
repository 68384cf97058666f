#include "ui/menu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringList>
#include <QStyleFactory>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "ui/decoder.h"

#ifndef MAKER_HOME_URL
#error "MAKER_HOME_URL must be defined by the build"
#endif
#ifndef MAKER_EMAIL
#error "MAKER_EMAIL must be defined by the build"
#endif

namespace ondravel {

namespace {

// Most styles mark a command on the bar only while its drop-down menu is
// open: the highlighted one, from the keyboard or under the pointer, is
// marked here.
void mark_highlighted_command(QMenuBar* menu_bar) {
  menu_bar->setStyleSheet(QStringLiteral(
      "QMenuBar::item:selected { background: palette(highlight); color: palette(highlighted-text); }"));
}

}  // namespace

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
  QObject::connect(home, &QAction::triggered, root, [root] { open_website(root, QStringLiteral(MAKER_HOME_URL)); });
  // Shown when highlighted, though no drop-down menu opens.
  mark_highlighted_command(menu_bar);
  root->setMenuBar(menu_bar);
}

namespace {

QList<QAction*> list_commands(const QMenuBar* menu_bar) {
  QList<QAction*> commands;
  for (QAction* action : menu_bar->actions()) {
    if (action->isVisible() && action->isEnabled() && !action->isSeparator()) commands.append(action);
  }
  return commands;
}

void enter_menu_bar(decoder_window& window) {
  const QList<QAction*> commands = list_commands(window.menu_bar);
  if (commands.isEmpty()) return;
  QWidget* focus = QApplication::focusWidget();
  window.menu_return_focus = focus != nullptr && focus->window() == window.root.get() ? focus : nullptr;
  window.menu_bar->setFocus(Qt::MenuBarFocusReason);
  window.menu_bar->setActiveAction(commands.first());
}

void leave_menu_bar(decoder_window& window) {
  const QPointer<QWidget> back = std::exchange(window.menu_return_focus, nullptr);
  window.menu_bar->setActiveAction(nullptr);
  QWidget* focus = back != nullptr ? back.data() : static_cast<QWidget*>(window.entry);
  if (window.menu_bar->hasFocus()) focus->setFocus(Qt::MenuBarFocusReason);
}

void toggle_menu_bar(decoder_window& window) {
  if (window.menu_bar->hasFocus()) {
    leave_menu_bar(window);
  } else {
    enter_menu_bar(window);
  }
}

// A key pressed while the bar has the focus.
bool move_in_menu_bar(decoder_window& window, const QKeyEvent* key) {
  QMenuBar* menu_bar = window.menu_bar;
  const QList<QAction*> commands = list_commands(menu_bar);
  if (commands.isEmpty()) return false;
  const auto at = static_cast<int>(std::max<qsizetype>(0, commands.indexOf(menu_bar->activeAction())));
  const int count = static_cast<int>(commands.size());
  // Left is towards the first command, unless the bar runs right to left.
  const int forward = menu_bar->isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
  const int backward = menu_bar->isRightToLeft() ? Qt::Key_Right : Qt::Key_Left;
  const int code = key->key();
  if (code == forward || code == Qt::Key_Tab) {
    menu_bar->setActiveAction(commands[(at + 1) % count]);
  } else if (code == backward || code == Qt::Key_Backtab) {
    menu_bar->setActiveAction(commands[(at + count - 1) % count]);
  } else if (code == Qt::Key_Home) {
    menu_bar->setActiveAction(commands.first());
  } else if (code == Qt::Key_End) {
    menu_bar->setActiveAction(commands.last());
  } else if (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Space) {
    QAction* command = commands[at];
    // Back to the window first, so the focus is there when the dialog closes.
    leave_menu_bar(window);
    command->trigger();
  } else if (code == Qt::Key_Escape) {
    leave_menu_bar(window);
  } else if (code != Qt::Key_Up && code != Qt::Key_Down) {
    return false;
  }
  return true;
}

}  // namespace

bool on_menu_keys(decoder_window& window, QWidget* widget, QEvent* event) {
  const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier;
  const bool is_key = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress ||
                      event->type() == QEvent::KeyRelease;
  const auto* key = is_key ? static_cast<const QKeyEvent*>(event) : nullptr;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Alt is handled here alone: QMenuBar's own handling, in the styles
      // that have it, would toggle the bar a second time.
      return key->key() == Qt::Key_Alt;
    case QEvent::KeyPress:
      window.alt_alone = key->key() == Qt::Key_Alt && (key->modifiers() & others) == 0;
      if (key->key() == Qt::Key_F10 && (key->modifiers() & (others | Qt::AltModifier)) == 0) {
        toggle_menu_bar(window);
        return true;
      }
      return widget == window.menu_bar && window.menu_bar->hasFocus() && move_in_menu_bar(window, key);
    case QEvent::KeyRelease:
      if (key->key() != Qt::Key_Alt || !std::exchange(window.alt_alone, false)) return false;
      toggle_menu_bar(window);
      return true;
    case QEvent::MouseButtonPress:
      window.alt_alone = false;
      if (widget != window.menu_bar && window.menu_bar->hasFocus()) leave_menu_bar(window);
      return false;
    case QEvent::WindowDeactivate:
      window.alt_alone = false;
      return false;
    case QEvent::FocusOut:
      // Leaving by the pointer or to another window leaves no highlight.
      if (widget == window.menu_bar) {
        window.menu_return_focus = nullptr;
        window.menu_bar->setActiveAction(nullptr);
      }
      return false;
    default:
      return false;
  }
}

namespace {

// The style's own, but for the one hint that turns on the bar's keyboard
// mode.
class menu_keys_style : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

void enable_menu_keys(QMenuBar* menu_bar) {
  auto* style = new menu_keys_style(QStyleFactory::create(QApplication::style()->name()));
  style->setParent(menu_bar);
  menu_bar->setStyle(style);
  // Fusion draws no highlight on the bar until a menu opens: Alt or F10
  // seemed to do nothing.
  mark_highlighted_command(menu_bar);
}

void toggle_menu_keys(QMenuBar* menu_bar) {
  // What the bar watches its window for: Alt pressed alone, then released.
  // (An Alt key event reports Alt among its modifiers unless it was made
  // with it.)
  QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
  QCoreApplication::sendEvent(menu_bar->window(), &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
  QCoreApplication::sendEvent(menu_bar->window(), &release);
}

bool open_context_menu_by_key(QWidget* widget, const QKeyEvent* key) {
  if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
  const QPoint at = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at), key->modifiers());
  QApplication::sendEvent(widget, &menu);
  return true;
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

namespace {

void show_address(QWidget* parent, const QString& address) {
  // Help, not an error: the address is all the user needs.
  QMessageBox box(QMessageBox::Information, QStringLiteral("Maker's Home Page"),
                  QStringLiteral("No web browser could be opened for the maker's home page. "
                                 "You can copy its address and open it in your browser:"),
                  QMessageBox::Close, parent);
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(address);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPushButton* copy = box.addButton(QStringLiteral("Copy Address"), QMessageBox::ActionRole);
  box.setDefaultButton(copy);
  box.exec();
  if (box.clickedButton() == copy) QApplication::clipboard()->setText(address);
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
// xdg-open still running when the window goes is ended quietly: QProcess
// would warn, and its end must not show a dialog over a window being
// destroyed.
class page_opener : public QProcess {
 public:
  using QProcess::QProcess;
  page_opener(const page_opener&) = delete;
  page_opener& operator=(const page_opener&) = delete;
  ~page_opener() override {
    if (state() == NotRunning) return;
    disconnect();
    kill();
    waitForFinished(1000);
  }
};
#endif

}  // namespace

void open_website(QWidget* parent, const QString& address) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
  // Qt's openUrl reports success once xdg-open has started, even when
  // xdg-open then finds no browser: only its exit status tells.
  auto* opener = new page_opener(parent);
  QPointer<QWidget> over(parent);
  // Its messages go where the program's go; a browser it runs in the
  // foreground must not fill a pipe nobody reads.
  opener->setProcessChannelMode(QProcess::ForwardedChannels);
  opener->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, over, address](QProcess::ProcessError error) {
    // A crash is reported by finished() too.
    if (error != QProcess::FailedToStart) return;
    opener->deleteLater();
    show_address(over, address);
  });
  QObject::connect(opener, &QProcess::finished, opener,
                   [opener, over, address](int status, QProcess::ExitStatus exit) {
                     opener->deleteLater();
                     if (exit != QProcess::NormalExit || status != 0) show_address(over, address);
                   });
  opener->start(QStringLiteral("xdg-open"), {address});
#else
  if (!QDesktopServices::openUrl(QUrl(address))) show_address(parent, address);
#endif
}

}  // namespace ondravel
