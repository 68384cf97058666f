// The menu bar clicked with the mouse and used from the keyboard: the two
// information dialogs with their exact texts, and the home-page command
// handed to a stand-in browser: a URL handler, or on Linux a stand-in
// xdg-open first on PATH.
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QRegularExpression>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolTip>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QUrl>
#include <csignal>
#include <sys/types.h>

#include "ui/decoder.h"
#include "ui/menu.h"
#include "ui/test_support.h"

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#define ONDRAVEL_XDG_OPEN 1
#endif

using namespace ondravel;
using ondravel::testing::message_box_closer;

namespace {

QAction* command(const decoder_window& w, const QString& text) {
  for (QAction* action : w.menu_bar->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

void click_command(const decoder_window& w, const QString& text) {
  QAction* action = command(w, text);
  QVERIFY2(action != nullptr, qPrintable(text));
  QTest::mouseClick(w.menu_bar, Qt::LeftButton, Qt::NoModifier, w.menu_bar->actionGeometry(action).center());
}

}  // namespace

class menu_test : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the browser.
  void open_url(const QUrl& url) { opened_.append(url); }

 private slots:
  void init() {
    w = testing::open_window();
    QVERIFY(w != nullptr);
    opened_.clear();
#ifdef ONDRAVEL_XDG_OPEN
    original_path_ = qgetenv("PATH");
    QVERIFY(bin_.isValid());
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + original_path_);
    write_xdg_open(QStringLiteral("exit 0"));
#endif
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open_url");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url");
  }
  void cleanup() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    w.reset();
#ifdef ONDRAVEL_XDG_OPEN
    qputenv("PATH", original_path_);
    QFile::remove(bin_.filePath(QStringLiteral("xdg-open")));
    QFile::remove(bin_.filePath(QStringLiteral("opened")));
#endif
    if (!original_style_.isEmpty()) QApplication::setStyle(QStyleFactory::create(original_style_));
    original_style_.clear();
  }

  void menu_bar_holds_three_plain_commands() {
    QCOMPARE(w->root->menuBar(), w->menu_bar);
    QStringList texts;
    for (const QAction* action : w->menu_bar->actions()) {
      texts << action->text();
      QVERIFY(action->menu() == nullptr);
      QVERIFY(!action->isSeparator());
      QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(texts, (QStringList{"About", "How to Use", "QZ7KAM"}));
  }

  void information_dialogs_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("About") << "About" << "About"
                           << "Ondravel CW Decoder\nVersion 1.0\nCreated by Tamsel Vorukan QZ7KAM";
    const QStringList how_to_use = {
        "It's worth starting by mentioning that the Ondravel team did not provide us with the formula for "
        "converting hexadecimal numbers into real values, so I used the same conversion formula used for "
        "Hollent, which are extremely similar satellites.",
        "",
        "",
        "1. Enter the Ondravel decoded message in the input field.",
        "",
        "2. Click 'Decode' to process the message.",
        "",
        "3. The results will be displayed in the table below.",
        "",
        "4. Attention!! Enter hexadecimal value with 10 characters sent by satellite EX:Hollent  QW4NID 000000  "
        "XXXXXXXXXX.",
        "",
        "5. Type 2 message has 3 of its 5 bytes for the gyroscopes. However, Ondravel does not have gyroscopes, "
        "so it always starts with 000000.",
        "",
        QStringLiteral("6. If you notice any errors, please send an email to: ") + QStringLiteral(MAKER_EMAIL),
        "",
        "I don't know how to program very well, so be patient :)",
    };
    QTest::newRow("How to Use") << "How to Use" << "How to Use" << how_to_use.join('\n');
  }
  void information_dialogs() {
    QFETCH(QString, command);
    QFETCH(QString, title);
    QFETCH(QString, text);
    message_box_closer closer;
    click_command(*w, command);
    QTRY_COMPARE(closer.boxes().size(), std::size_t{1});
    const testing::shown_message_box& box = closer.boxes()[0];
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, 1);
    QVERIFY(openers_end());
    QVERIFY(opened().isEmpty());
  }

  void how_to_use_keeps_the_beacon_spacing_and_the_address() {
    const QStringList lines = how_to_use_text().split('\n');
    QCOMPARE(lines.size(), 16);
    QVERIFY(lines[9].contains("EX:Hollent  QW4NID 000000  XXXXXXXXXX."));
    QVERIFY(QStringLiteral(MAKER_EMAIL).contains('@'));
    QVERIFY(lines[13].endsWith(": " MAKER_EMAIL));
  }

  // The bar shows no tips of its own; the window shows the command's.
  void qz7kam_says_what_it_opens() {
    QAction* home = command(*w, "QZ7KAM");
    QVERIFY(home != nullptr);
    QCOMPARE(home->text(), QStringLiteral("QZ7KAM"));
    const QString tip = QStringLiteral("Opens the maker's home page in your web browser");
    QCOMPARE(home->statusTip(), tip);
    QVERIFY(w->menu_bar->accessibleDescription().contains(tip));
    const QPoint at = w->menu_bar->actionGeometry(home).center();
    QHelpEvent help(QEvent::ToolTip, at, w->menu_bar->mapToGlobal(at));
    QApplication::sendEvent(w->menu_bar, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    // About has no tip: none is shown over it.
    const QPoint about = w->menu_bar->actionGeometry(command(*w, "About")).center();
    QHelpEvent over_about(QEvent::ToolTip, about, w->menu_bar->mapToGlobal(about));
    QApplication::sendEvent(w->menu_bar, &over_about);
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  // The bar from the keyboard in every style: Alt alone or F10 enters it,
  // the arrows, Tab, Home and End move, Return, Enter or Space runs the
  // command, Escape, Alt or F10 leave; the focus is back in the field after.
  void keyboard_reaches_every_command_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("keys");
    // "About" or "How to Use" for the dialog shown, "QZ7KAM" for the page
    // opened, empty for nothing.
    QTest::addColumn<QString>("runs");
    const QList<QPair<QString, QString>> cases = {
        {"Alt Return", "About"},
        {"F10 Enter", "About"},
        {"F10 Right Space", "How to Use"},
        {"Alt Right Right Return", "QZ7KAM"},
        {"Alt Left Return", "QZ7KAM"},
        {"F10 Tab Tab Tab Return", "About"},
        {"F10 End Left Return", "How to Use"},
        {"F10 End Home Down Return", "About"},
        {"F10 Escape Return", ""},
        {"Alt Alt Return", ""},
        {"F10 F10 Return", ""},
        {"Alt+X Return", ""},
    };
    for (const QString& style : {QStringLiteral("Fusion"), QStringLiteral("Windows"), QStringLiteral("Adwaita-Dark")}) {
      for (const auto& [keys, runs] : cases) {
        QTest::addRow("%s: %s", qPrintable(style), qPrintable(keys)) << style << keys << runs;
      }
    }
  }
  void keyboard_reaches_every_command() {
    QFETCH(QString, style);
    QFETCH(QString, keys);
    QFETCH(QString, runs);
    use_style(style);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    QCOMPARE(QApplication::focusWidget(), w->entry);
    message_box_closer closer;
    for (const QString& name : keys.split(' ')) {
      QWidget* focus = QApplication::focusWidget();
      if (name == "Alt") {
        QTest::keyPress(focus, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(focus, Qt::Key_Alt);
      } else if (name == "Alt+X") {
        QTest::keyPress(focus, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyClick(focus, Qt::Key_X, Qt::AltModifier);
        QTest::keyRelease(focus, Qt::Key_Alt);
      } else {
        QTest::keyClick(focus, Qt::Key(QKeySequence(name)[0].key()));
      }
    }
    QCoreApplication::processEvents();
    QVERIFY(openers_end());
    QStringList shown;
    for (const auto& box : closer.boxes()) shown << box.title;
    if (runs == "QZ7KAM") {
      QCOMPARE(opened(), QList<QUrl>{QUrl(QStringLiteral(MAKER_HOME_URL))});
      QCOMPARE(shown, QStringList{});
    } else {
      QVERIFY(opened().isEmpty());
      QCOMPARE(shown, runs.isEmpty() ? QStringList{} : QStringList{runs});
    }
    QCOMPARE(w->root->focusWidget(), w->entry);
    QVERIFY(w->menu_bar->activeAction() == nullptr);
  }

  // The command the keyboard is on is filled with the highlight colour in
  // every style, and only that one; none is once the bar is left.
  void highlighted_command_is_marked_data() {
    QTest::addColumn<QString>("style");
    for (const char* style : {"Fusion", "Windows", "Adwaita-Dark"}) QTest::newRow(style) << style;
  }
  void highlighted_command_is_marked() {
    QFETCH(QString, style);
    use_style(style);
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    const QColor highlight = w->menu_bar->palette().color(QPalette::Highlight);
    const auto marked = [this, &highlight] {
      const QImage image = w->menu_bar->grab().toImage();
      QStringList texts;
      for (QAction* action : w->menu_bar->actions()) {
        const QRect box = w->menu_bar->actionGeometry(action);
        int filled = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
          for (int x = box.left(); x <= box.right(); ++x) filled += image.pixelColor(x, y) == highlight;
        }
        // Most of the entry, around its text.
        if (filled > box.width() * box.height() / 2) texts << action->text();
      }
      return texts;
    };
    QCOMPARE(marked(), QStringList{});
    QTest::keyClick(w->entry, Qt::Key_F10);
    QCOMPARE(marked(), QStringList{"About"});
    QTest::keyClick(w->menu_bar, Qt::Key_Right);
    QCOMPARE(marked(), QStringList{"How to Use"});
    QTest::keyClick(w->menu_bar, Qt::Key_Right);
    QCOMPARE(marked(), QStringList{"QZ7KAM"});
    QTest::keyClick(w->menu_bar, Qt::Key_Escape);
    QCOMPARE(marked(), QStringList{});
  }

  // Closing the window while the bar has the focus: its last events come
  // while it is being taken down (found by a crash in the heap).
  void window_closes_with_the_focus_on_the_bar() {
    QApplication::setActiveWindow(w->root.get());
    QVERIFY(QTest::qWaitForWindowActive(w->root.get()));
    QTest::keyClick(w->entry, Qt::Key_F10);
    QVERIFY(w->menu_bar->hasFocus());
    const QPointer<QMainWindow> root = w->root.get();
    w.reset();
    QVERIFY(root.isNull());
  }

  // Screen readers read each command by its label.
  void commands_are_named_by_their_labels() {
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(w->menu_bar);
    QVERIFY(bar != nullptr);
    QStringList names;
    for (int i = 0; i < bar->childCount(); ++i) names << bar->child(i)->text(QAccessible::Name);
    QCOMPARE(names, (QStringList{"About", "How to Use", "QZ7KAM"}));
  }

  // A desktop that cannot open the page: a dialog gives the address as
  // selectable text, as help, and Copy Address copies it. On Windows and
  // macOS openUrl says so; elsewhere xdg-open cannot start or fails.
  void qz7kam_without_a_browser_gives_the_address_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("copies");
    QTest::addColumn<QString>("failure");
#ifdef ONDRAVEL_XDG_OPEN
    const QStringList failures = {"xdg-open exits 3", "xdg-open is killed", "no xdg-open"};
#else
    const QStringList failures = {"openUrl fails"};
#endif
    for (const QString& failure : failures) {
      QTest::addRow("%s, Copy Address", qPrintable(failure)) << "Copy Address" << true << failure;
      QTest::addRow("%s, Close", qPrintable(failure)) << "Close" << false << failure;
    }
  }
  void qz7kam_without_a_browser_gives_the_address() {
    QFETCH(QString, button);
    QFETCH(bool, copies);
    QFETCH(QString, failure);
    if (failure == "openUrl fails") {
      // A handler that cannot be called makes openUrl return false.
      QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "no_such_browser");
      QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such method.*no_such_browser"));
    }
#ifdef ONDRAVEL_XDG_OPEN
    else if (failure == "xdg-open exits 3") {
      write_xdg_open(QStringLiteral("exit 3"));
    } else if (failure == "xdg-open is killed") {
      write_xdg_open(QStringLiteral("kill -9 $$"));
    } else {
      QVERIFY(QFile::remove(bin_.filePath(QStringLiteral("xdg-open"))));
      qputenv("PATH", QFile::encodeName(bin_.path()));
    }
#endif
    QApplication::clipboard()->setText(QStringLiteral("before"));
    message_box_closer closer(button);
    click_command(*w, "QZ7KAM");
    QTRY_COMPARE(closer.boxes().size(), std::size_t{1});
    const testing::shown_message_box& box = closer.boxes()[0];
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY(box.title != QStringLiteral("Error"));
    QVERIFY(box.text.contains(QStringLiteral("browser")));
    QCOMPARE(box.informative, QStringLiteral(MAKER_HOME_URL));
    QCOMPARE(box.informative_format, Qt::PlainText);
    QVERIFY(box.text_interaction.testFlag(Qt::TextSelectableByMouse));
    QVERIFY(box.text_interaction.testFlag(Qt::TextSelectableByKeyboard));
    QCOMPARE(QSet<QString>(box.button_texts.begin(), box.button_texts.end()),
             (QSet<QString>{"Copy Address", "Close"}));
    QCOMPARE(QApplication::clipboard()->text(), copies ? QStringLiteral(MAKER_HOME_URL) : QStringLiteral("before"));
    QVERIFY(openers_end());
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    if (failure.startsWith("xdg-open")) {
      QCOMPARE(opened(), QList<QUrl>{QUrl(QStringLiteral(MAKER_HOME_URL))});
    } else {
      QVERIFY(opened().isEmpty());
    }
  }

  void qz7kam_opens_the_home_page_without_a_dialog() {
    message_box_closer closer;
    click_command(*w, "QZ7KAM");
    QVERIFY(openers_end());
    QTRY_COMPARE(opened().size(), 1);
    QCOMPARE(opened()[0], QUrl(QStringLiteral(MAKER_HOME_URL)));
    QVERIFY(opened()[0].isValid());
    QCoreApplication::processEvents();
    QCOMPARE(closer.boxes().size(), std::size_t{0});
  }

#ifdef ONDRAVEL_XDG_OPEN
  // The command returns at once, and an xdg-open still running when the
  // window goes is ended with it, quietly and with no dialog.
  void window_closed_while_xdg_open_runs() {
    write_xdg_open(QStringLiteral("exec sleep 30"));
    QTest::failOnWarning(QRegularExpression("QProcess"));
    message_box_closer closer;
    QElapsedTimer clock;
    clock.start();
    click_command(*w, "QZ7KAM");
    QVERIFY(clock.elapsed() < 5000);
    QProcess* opener = nullptr;
    QTRY_VERIFY((opener = w->root->findChild<QProcess*>()) != nullptr && opener->state() == QProcess::Running);
    const qint64 pid = opener->processId();
    QVERIFY(pid > 0);
    QPointer<QProcess> watched(opener);
    w->root->close();
    w.reset();
    QVERIFY(watched.isNull());
    // Ended and reaped: no process, not even a zombie, has that id.
    QVERIFY(::kill(static_cast<pid_t>(pid), 0) != 0);
    QTest::qWait(50);
    QCOMPARE(closer.boxes().size(), std::size_t{0});
  }
#endif

 private:
  // The window again, under `style`; skips the test when it is not installed.
  void use_style(const QString& style) {
    if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive)) QSKIP("style not installed");
    original_style_ = QApplication::style()->name();
    w.reset();
    QApplication::setStyle(QStyleFactory::create(style));
    w = testing::open_window();
    QVERIFY(w != nullptr);
  }

  // The pages opened: by the URL handler, and by the stand-in xdg-open,
  // which must get the address as its one argument.
  QList<QUrl> opened() const {
    QList<QUrl> pages = opened_;
#ifdef ONDRAVEL_XDG_OPEN
    QFile record(bin_.filePath(QStringLiteral("opened")));
    if (record.open(QIODevice::ReadOnly)) {
      const QStringList lines = QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts);
      for (qsizetype i = 0; i < lines.size(); i += 2) {
        if (lines[i] != QStringLiteral("1") || i + 1 >= lines.size()) {
          return {QUrl(QStringLiteral("bad-arguments:") + lines[i])};
        }
        pages << QUrl(lines[i + 1]);
      }
    }
#endif
    return pages;
  }
  // True once every xdg-open the window started has ended and is gone.
  bool openers_end() const {
    QElapsedTimer clock;
    clock.start();
    while (w->root->findChild<QProcess*>() != nullptr) {
      if (clock.elapsed() > 10000) return false;
      QTest::qWait(10);
    }
    return true;
  }
#ifdef ONDRAVEL_XDG_OPEN
  // The stand-in xdg-open: it records its arguments, then runs `then`.
  void write_xdg_open(const QString& then) {
    QFile script(bin_.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >>'%1'\n%2\n")
                     .arg(bin_.filePath(QStringLiteral("opened")), then)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  QTemporaryDir bin_;
  QByteArray original_path_;
#endif

  std::unique_ptr<decoder_window> w;
  QList<QUrl> opened_;

  QString original_style_;
};

QTEST_MAIN(menu_test)
#include "menu_test.moc"
