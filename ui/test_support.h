// Test helpers for the window: closing the modal message boxes it opens,
// after reading what they show, and the picture the build places beside the
// program.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QHash>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "ui/decoder.h"

namespace ondravel::testing {

struct shown_message_box {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat text_format = Qt::AutoText;
  int buttons = 0;
  QString informative;
  // Of the informative text's label; PlainText when there is none.
  Qt::TextFormat informative_format = Qt::PlainText;
  QStringList button_texts;
  Qt::TextInteractionFlags text_interaction;
  QSize size;
};

// While it lives, every modal message box is recorded as soon as it is shown
// and then closed by a click on its button labelled `button`, else on its
// first, so an unexpected dialog cannot hang a test.
class message_box_closer {
 public:
  explicit message_box_closer(const QString& button = {}) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      const QList<QAbstractButton*> buttons = box->buttons();
      const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
      QStringList texts;
      QAbstractButton* chosen = buttons.isEmpty() ? nullptr : buttons.first();
      for (QAbstractButton* b : buttons) {
        texts << b->text();
        if (b->text() == button) chosen = b;
      }
      boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat(),
                        static_cast<int>(buttons.size()), box->informativeText(),
                        informative != nullptr ? informative->textFormat() : Qt::PlainText, texts,
                        box->textInteractionFlags(), box->size()});
      if (chosen == nullptr) {
        box->reject();
      } else {
        QTest::mouseClick(chosen, Qt::LeftButton);
      }
    });
    timer_.start();
  }

  const std::vector<shown_message_box>& boxes() const { return boxes_; }

 private:
  QTimer timer_;
  std::vector<shown_message_box> boxes_;
};

// While it lives, every pop-up menu is recorded as soon as it is shown, as
// the texts of its entries, and then closed.
class menu_closer {
 public:
  menu_closer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || !menu->isVisible()) return;
      QStringList texts;
      for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) texts << action->text();
      }
      menus_.push_back(texts);
      menu->close();
    });
    timer_.start();
  }

  const std::vector<QStringList>& menus() const { return menus_; }

 private:
  QTimer timer_;
  std::vector<QStringList> menus_;
};

// WCAG contrast ratio between the most common colour of `image`, its
// background, and the colour that stands out most from it, its text.
inline double measure_contrast(const QImage& image) {
  const auto luminance = [](QRgb rgb) {
    const auto linear = [](int channel) {
      const double c = channel / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
  };
  const auto ratio = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  QRgb background = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) std::tie(background, most) = std::pair(it.key(), it.value());
  }
  double best = 1.0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    best = std::max(best, ratio(luminance(background), luminance(it.key())));
  }
  return best;
}

// Writes `contents` to a new file at `path`; false if it cannot.
inline bool write_file(const QString& path, const QByteArray& contents) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// The picture the build copies next to the program.
inline QString built_picture_path() {
  return get_image_path(QStringLiteral("oi.jpeg"), QFileInfo(QStringLiteral(ONDRAVEL_PROGRAM)).absolutePath());
}

// A fresh window on the built picture, shown and exposed; null if it is not.
inline std::unique_ptr<decoder_window> open_window() {
  auto window = build_window(built_picture_path());
  window->root->show();
  if (!QTest::qWaitForWindowExposed(window->root.get())) return nullptr;
  return window;
}

}  // namespace ondravel::testing
