// Start-up in the test's own process: a missing or unreadable picture ends
// it with the error dialog and no window; a good one builds the window.
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "ui/decoder.h"
#include "ui/test_support.h"

using namespace ondravel;
using ondravel::testing::message_box_closer;

// Runs start_decoder() on bad pictures and on a good one, and checks both what it returns and
// which message boxes the closer recorded. The data slot feeds the test of the same name row by
// row, and its `reason` must reappear word for word in the dialog.
class start_up_test : public QObject {
  Q_OBJECT

 private slots:
  void bad_picture_ends_start_up_with_the_error_dialog_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << false << "File not found";
    QTest::newRow("not a picture") << QByteArray("<html></html>\n") << true << "Unsupported image format";
  }
  void bad_picture_ends_start_up_with_the_error_dialog() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("oi.jpeg");
    if (exists) QVERIFY(testing::write_file(path, contents));
    // Made before the start, so that its timer is already running when the modal box opens;
    // otherwise the box would wait for a click.
    message_box_closer closer;
    QVERIFY(start_decoder(path) == nullptr);
    QCOMPARE(closer.boxes().size(), std::size_t{1});
    const testing::shown_message_box& box = closer.boxes()[0];
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, 1);
    QCOMPARE(box.text, QStringLiteral("Cannot read the picture \"%1\": %2.").arg(QDir::toNativeSeparators(path), reason));
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
  }

  void good_picture_builds_the_window_without_a_dialog() {
    message_box_closer closer;
    const auto w = start_decoder(testing::built_picture_path());
    // QVERIFY leaves the test on failure, so the next line is not reached with a null window.
    QVERIFY(w != nullptr && w->root != nullptr);
    QCOMPARE(w->image_label->pixmap().size(), QSize(300, 300));
    QCOMPARE(closer.boxes().size(), std::size_t{0});
  }
};

QTEST_MAIN(start_up_test)
#include "start_up_test.moc"
