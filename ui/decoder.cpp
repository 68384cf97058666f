#include "ui/decoder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "decoding/beacon.h"
#include "decoding/result_rows.h"
#include "ui/image.h"
#include "ui/menu.h"

namespace ondravel {

QMainWindow* root = nullptr;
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

namespace {

// Wheel delta of one notch.
constexpr int notch = 120;
// The part of the wheel's travel not yet turned into scrolling.
std::int64_t wheel_remainder = 0;

// Rows the result table shows without scrolling: a Type 1 result has 14.
constexpr int visible_rows = 15;
constexpr int entry_characters = 50;
// Wide enough for the longest label and value side by side.
constexpr int result_tree_characters = 60;

// The one class the program needs: Qt delivers application-wide wheel events
// only to an event filter object.
class wheel_filter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || root == nullptr) return false;
    // Every widget of the window scrolls the content, the table and the field
    // included; other windows keep their own wheel handling.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != root) return false;
    on_mouse_wheel(static_cast<QWheelEvent*>(event));
    return true;
  }
};

void paint_white(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// Places `widget` in content_frame's column, centred, with `spacing` pixels
// of empty space above and below it.
void stack_in_content(QWidget* widget, int spacing) {
  auto* layout = static_cast<QVBoxLayout*>(content_frame->layout());
  layout->addSpacing(spacing);
  layout->addWidget(widget, 0, Qt::AlignHCenter);
  layout->addSpacing(spacing);
}

QMainWindow* create_root() {
  root = new QMainWindow;
  root->setWindowTitle(QStringLiteral("Ondravel CW Decoder V1.0 by QZ7KAM"));
  root->resize(400, 800);
  return root;
}

QFrame* create_main_frame() {
  main_frame = new QFrame(root);
  auto* layout = new QHBoxLayout(main_frame);
  layout->setContentsMargins(0, 0, 0, 0);
  root->setCentralWidget(main_frame);
  return main_frame;
}

// The scroll area keeps its own vertical scrollbar on its right edge, tied
// to the view both ways, and refreshes the scrollable extent when it or the
// content changes size.
QScrollArea* create_canvas() {
  canvas = new QScrollArea(main_frame);
  canvas->setWidgetResizable(false);
  canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  canvas->setFrameShape(QFrame::NoFrame);
  // The canvas is no Tab stop: Tab goes entry, Decode, table.
  canvas->setFocusPolicy(Qt::NoFocus);
  // No sideways scrolling at all: a hidden bar would still let the focus
  // move the content left, and then nothing could bring it back.
  QScrollBar* sideways = canvas->horizontalScrollBar();
  QObject::connect(sideways, &QScrollBar::rangeChanged, sideways, [sideways] { sideways->setRange(0, 0); });
  main_frame->layout()->addWidget(canvas);
  scrollbar = canvas->verticalScrollBar();
  return canvas;
}

void bind_wheel_scrolling() {
  wheel_remainder = 0;
  qApp->installEventFilter(new wheel_filter(root));
}

QFrame* create_content_frame() {
  content_frame = new QFrame;
  paint_white(content_frame);
  auto* layout = new QVBoxLayout(content_frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Always exactly as large as what it holds.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  canvas->setWidget(content_frame);
  return content_frame;
}

QFrame* create_top_frame() {
  top_frame = new QFrame(content_frame);
  auto* layout = new QVBoxLayout(top_frame);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_in_content(top_frame, 10);
  return top_frame;
}

QLabel* create_image_label(const QString& image_path) {
  const QImage picture = resample_lanczos3(read_picture(image_path), QSize(picture_side, picture_side));
  image_label = new QLabel(top_frame);
  image_label->setPixmap(QPixmap::fromImage(picture));
  image_label->setFixedSize(picture_side, picture_side);
  top_frame->layout()->addWidget(image_label);
  return image_label;
}

// Helvetica exists on few systems. Where it is missing, Arial, its metric
// twin, stands in (as Windows' own font substitutes have it), else any
// sans-serif face rather than the platform's default, which may be serif.
QFont helvetica(int point_size, int weight = QFont::Normal) {
  QFont::insertSubstitution(QStringLiteral("Helvetica"), QStringLiteral("Arial"));
  QFont font(QStringLiteral("Helvetica"), point_size, weight);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QLabel* create_title_label() {
  title_label = new QLabel(QStringLiteral("Ondravel CW Decoder"), content_frame);
  title_label->setFont(helvetica(16, QFont::Bold));
  paint_white(title_label);
  stack_in_content(title_label, 10);
  return title_label;
}

QLabel* create_entry_label() {
  entry_label = new QLabel(QStringLiteral("Enter Hexadecimal Data:"), content_frame);
  entry_label->setFont(helvetica(12));
  paint_white(entry_label);
  stack_in_content(entry_label, 5);
  return entry_label;
}

QLineEdit* create_entry() {
  entry = new QLineEdit(content_frame);
  // The default limit of 32767 would silently cut a long paste, and a cut
  // line decodes a different last word.
  entry->setMaxLength(std::numeric_limits<int>::max());
  const QFontMetrics metrics(entry->font());
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  entry->setFixedWidth(entry_characters * metrics.averageCharWidth() + 2 * frame + 4);
  entry->setAccessibleName(QStringLiteral("Hexadecimal data"));
  entry->setAccessibleDescription(
      QStringLiteral("The beacon line; its last word is the 10-digit telemetry group."));
  entry_label->setBuddy(entry);
  stack_in_content(entry, 5);
  return entry;
}

QPushButton* create_decode_button() {
  decode_button = new QPushButton(QStringLiteral("Decode"), content_frame);
  // A style sheet, unlike the palette, colours the button in every style.
  decode_button->setStyleSheet(QStringLiteral(
      "QPushButton { background: white; color: black; border: 1px solid #7a7a7a; border-radius: 3px;"
      " padding: 5px 18px; }"
      "QPushButton:hover { border-color: #2f6db5; }"
      "QPushButton:pressed { background: #e2e2e2; }"
      "QPushButton:focus { border: 2px solid #2f6db5; padding: 4px 17px; }"));
  decode_button->setAccessibleName(QStringLiteral("Decode"));
  QObject::connect(decode_button, &QPushButton::clicked, [] { on_decode(); });
  stack_in_content(decode_button, 10);
  return decode_button;
}

QTreeWidget* create_result_tree() {
  result_tree = new QTreeWidget(content_frame);
  result_tree->setColumnCount(2);
  result_tree->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
  result_tree->setRootIsDecorated(false);
  result_tree->setItemsExpandable(false);
  result_tree->setUniformRowHeights(true);
  result_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  result_tree->setAccessibleName(QStringLiteral("Decoded values"));

  // Measured on a sample row, since the row height depends on font and style.
  auto* sample = new QTreeWidgetItem(result_tree, {QStringLiteral("Key"), QStringLiteral("Value")});
  const int row_height = result_tree->sizeHintForRow(0);
  delete sample;
  const int frame = 2 * result_tree->frameWidth();
  result_tree->setFixedSize(result_tree_characters * QFontMetrics(result_tree->font()).averageCharWidth() + frame,
                            result_tree->header()->sizeHint().height() + visible_rows * row_height + frame);
  // Labels are shown whole; values get the rest of the width.
  result_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  stack_in_content(result_tree, 10);
  return result_tree;
}

}  // namespace

void build_window(const QString& image_path) {
  create_root();
  create_main_frame();
  create_canvas();
  bind_wheel_scrolling();
  create_content_frame();
  create_menu_bar();
  create_top_frame();
  create_image_label(image_path);
  create_title_label();
  create_entry_label();
  create_entry();
  create_decode_button();
  create_result_tree();
  QWidget::setTabOrder(entry, decode_button);
  QWidget::setTabOrder(decode_button, result_tree);
  entry->setFocus();
}

void destroy_window() {
  delete root;
  root = nullptr;
  main_frame = nullptr;
  canvas = nullptr;
  scrollbar = nullptr;
  content_frame = nullptr;
  top_frame = nullptr;
  image_label = nullptr;
  title_label = nullptr;
  entry_label = nullptr;
  entry = nullptr;
  decode_button = nullptr;
  result_tree = nullptr;
  menu_bar = nullptr;
  wheel_remainder = 0;
}

bool start_decoder(const QString& image_path) {
  try {
    build_window(image_path);
    return true;
  } catch (const picture_error& error) {
    destroy_window();
    std::cerr << error.what() << std::endl;
    show_error(QString::fromStdString(error.what()));
    return false;
  }
}

void on_decode() {
  try {
    const std::vector<result_row> rows = make_result_rows(decode_beacon(entry->text().toStdString()));
    result_tree->clear();
    for (const auto& [label, text] : rows) {
      new QTreeWidgetItem(result_tree, {QString::fromStdString(label), QString::fromStdString(text)});
    }
  } catch (const std::exception& error) {
    show_error(QString::fromStdString(describe_decode_error(error)));
    // Back to the line, as typed, so the next keys mend it.
    entry->setFocus(Qt::OtherFocusReason);
  }
}

void on_mouse_wheel(const QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  if ((delta > 0) != (wheel_remainder > 0)) wheel_remainder = 0;
  const std::int64_t travel = wheel_remainder + delta;
  // Away from the user (positive) scrolls up; division truncates toward zero.
  const std::int64_t units = -(travel / notch);
  wheel_remainder = travel % notch;
  if (units != 0) scrollbar->setValue(scrollbar->value() + static_cast<int>(units) * scrollbar->singleStep());
}

QString get_image_path(const QString& file_name) {
  return get_image_path(file_name, QCoreApplication::applicationDirPath());
}

QString get_image_path(const QString& file_name, const QString& executable_dir) {
  const QDir dir(executable_dir);
  // Relative to the executable, so a moved install still finds its data.
  const QString installed_data = dir.filePath(QStringLiteral("../share/ondravel-cw-decoder"));
  if (QFileInfo(installed_data).isDir()) return QDir::cleanPath(installed_data + u'/' + file_name);
  return QDir::cleanPath(dir.filePath(file_name));
}

}  // namespace ondravel
