// Test helpers for the window: closing the modal message boxes it opens,
// after reading what they show, and the picture the build places beside the
// program.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <vector>

#include "ui/decoder.h"

namespace ondravel::testing {

struct shown_message_box {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat text_format = Qt::AutoText;
  int buttons = 0;
};

// While it lives, every modal message box is recorded as soon as it is shown
// and then closed by a click on its first button, so an unexpected dialog
// cannot hang a test.
class message_box_closer {
 public:
  message_box_closer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      const QList<QAbstractButton*> buttons = box->buttons();
      boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat(),
                        static_cast<int>(buttons.size())});
      if (buttons.isEmpty()) {
        box->reject();
      } else {
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
      }
    });
    timer_.start();
  }

  const std::vector<shown_message_box>& boxes() const { return boxes_; }

 private:
  QTimer timer_;
  std::vector<shown_message_box> boxes_;
};

// Writes `contents` to a new file at `path`; false if it cannot.
inline bool write_file(const QString& path, const QByteArray& contents) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// The picture the build copies next to the program.
inline QString built_picture_path() {
  return get_image_path(QStringLiteral("oi.jpeg"), QFileInfo(QStringLiteral(ONDRAVEL_PROGRAM)).absolutePath());
}

}  // namespace ondravel::testing
