#include "ui/decoder.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "decoding/beacon.h"
#include "decoding/result_rows.h"
#include "ui/image.h"
#include "ui/menu.h"
#include "ui/results.h"

namespace ondravel {
namespace {

// Wheel delta of one notch.
constexpr int notch = 120;

// Rows the result table shows without scrolling: a Type 1 result has 14.
constexpr int visible_rows = 15;
constexpr int entry_characters = 50;
// Wide enough for the longest label and value side by side.
constexpr int result_tree_characters = 60;
// Room kept for the title bar and borders the window manager adds, which
// are not known before the window is first shown.
constexpr QSize estimated_frame_margins(16, 40);

void ensure_row_visible(decoder_window& window, const QTreeWidgetItem* item);
void keep_panel_whole(decoder_window& window);

// The one class the program needs: Qt delivers application-wide events only
// to an event filter object.
class window_events : public QObject {
 public:
  window_events(decoder_window& window, QObject* parent) : QObject(parent), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // root is already null while the window is being destroyed.
    const QWidget* root = window_.root.get();
    auto* widget = qobject_cast<QWidget*>(watched);
    if (root == nullptr || widget == nullptr || widget->window() != root) return false;
    if (on_menu_keys(window_, widget, event)) return true;
    switch (event->type()) {
      case QEvent::Wheel:
        // Every widget of the window scrolls the content, the table and the
        // field included; other windows keep their own wheel handling.
        on_mouse_wheel(window_, static_cast<QWheelEvent*>(event));
        return true;
      case QEvent::FocusIn:
        keep_in_view(widget);
        return false;
      case QEvent::Resize:
        // The panel changes size with the desktop's font.
        if (widget == window_.content_frame) keep_panel_whole(window_);
        return false;
      case QEvent::KeyPress:
        return open_context_menu_by_key(widget, static_cast<QKeyEvent*>(event)) ||
               scroll_by_key(widget, static_cast<QKeyEvent*>(event));
      case QEvent::ToolTip:
        return show_command_tip(widget, static_cast<QHelpEvent*>(event));
      default:
        return false;
    }
  }

 private:
  // Whatever has the focus stays in the visible part of the view; for the
  // table, that is its current row.
  void keep_in_view(const QWidget* widget) {
    if (widget == window_.result_tree && window_.result_tree->currentItem() != nullptr) {
      ensure_row_visible(window_, window_.result_tree->currentItem());
    } else if (window_.content_frame->isAncestorOf(widget)) {
      // The whole widget, not only the text cursor that ensureWidgetVisible
      // keeps in view for a field.
      const QPoint centre = widget->mapTo(window_.content_frame, widget->rect().center());
      window_.canvas->ensureVisible(0, centre.y(), 0, widget->height() / 2 + 10);
    }
  }

  // Page Up, Page Down, Home and End scroll the view when they reach the
  // scroll area or the window, that is when the focused widget has no use
  // for them.
  bool scroll_by_key(const QWidget* widget, const QKeyEvent* key) {
    if (widget != window_.canvas && widget != window_.root.get()) return false;
    if ((key->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier)) != 0) return false;
    static const std::map<int, QAbstractSlider::SliderAction> actions = {
        {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub},
        {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
        {Qt::Key_Home, QAbstractSlider::SliderToMinimum},
        {Qt::Key_End, QAbstractSlider::SliderToMaximum},
    };
    const auto action = actions.find(key->key());
    if (action == actions.end()) return false;
    window_.scrollbar->triggerAction(action->second);
    return true;
  }

  // A menu bar shows no tips of its own; its commands' tips are shown here.
  bool show_command_tip(const QWidget* widget, const QHelpEvent* help) {
    if (widget != window_.menu_bar) return false;
    QAction* action = window_.menu_bar->actionAt(help->pos());
    if (action == nullptr || action->toolTip() == action->text()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), action->toolTip(), window_.menu_bar,
                         window_.menu_bar->actionGeometry(action));
    }
    return true;
  }

  decoder_window& window_;
};

// One complete light palette, for the white panel and everything in it, so
// that a dark desktop theme cannot put dark text on it or white text in its
// fields. Colours as in a common light desktop theme.
QPalette make_light_palette() {
  QPalette palette;
  const std::pair<QPalette::ColorRole, QColor> colors[] = {
      {QPalette::Window, Qt::white},
      {QPalette::WindowText, Qt::black},
      {QPalette::Base, Qt::white},
      {QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5)},
      {QPalette::Text, Qt::black},
      {QPalette::PlaceholderText, QColor(0x70, 0x70, 0x70)},
      {QPalette::Button, QColor(0xef, 0xef, 0xef)},
      {QPalette::ButtonText, Qt::black},
      {QPalette::BrightText, Qt::white},
      {QPalette::Light, Qt::white},
      {QPalette::Midlight, QColor(0xe3, 0xe3, 0xe3)},
      {QPalette::Mid, QColor(0xb8, 0xb8, 0xb8)},
      {QPalette::Dark, QColor(0xa0, 0xa0, 0xa0)},
      {QPalette::Shadow, QColor(0x69, 0x69, 0x69)},
      {QPalette::Highlight, QColor(0x30, 0x6d, 0xb5)},
      {QPalette::HighlightedText, Qt::white},
      {QPalette::Link, QColor(0x00, 0x4e, 0xa8)},
      {QPalette::LinkVisited, QColor(0x55, 0x1a, 0x8b)},
      {QPalette::ToolTipBase, QColor(0xff, 0xff, 0xdc)},
      {QPalette::ToolTipText, Qt::black},
  };
  for (const auto& [role, color] : colors) palette.setColor(role, color);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, QColor(0x6d, 0x6d, 0x6d));
  }
  return palette;
}

void paint_white(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// Places `widget` in content_frame's column, centred, with `spacing` pixels
// of empty space above and below it.
void stack_in_content(decoder_window& window, QWidget* widget, int spacing) {
  auto* layout = static_cast<QVBoxLayout*>(window.content_frame->layout());
  layout->addSpacing(spacing);
  layout->addWidget(widget, 0, Qt::AlignHCenter);
  layout->addSpacing(spacing);
}

void create_root(decoder_window& window) {
  window.root = std::make_unique<QMainWindow>();
  window.root->setWindowTitle(QStringLiteral("Ondravel CW Decoder V1.0 by QZ7KAM"));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icons/%1.png").arg(size));
  window.root->setWindowIcon(icon);
  window.root->resize(first_size);
}

void create_main_frame(decoder_window& window) {
  window.main_frame = new QFrame(window.root.get());
  auto* layout = new QHBoxLayout(window.main_frame);
  layout->setContentsMargins(0, 0, 0, 0);
  window.root->setCentralWidget(window.main_frame);
}

// The scroll area keeps its own vertical scrollbar on its right edge, tied
// to the view both ways, and refreshes the scrollable extent when it or the
// content changes size.
void create_canvas(decoder_window& window) {
  QScrollArea* canvas = window.canvas = new QScrollArea(window.main_frame);
  canvas->setWidgetResizable(false);
  // In a window wider than the panel, the panel sits in the middle.
  canvas->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  canvas->setFrameShape(QFrame::NoFrame);
  // The canvas is no Tab stop: Tab goes entry, Decode, table.
  canvas->setFocusPolicy(Qt::NoFocus);
  // No sideways scrolling at all: a hidden bar would still let the focus
  // move the content left, and then nothing could bring it back.
  QScrollBar* sideways = canvas->horizontalScrollBar();
  QObject::connect(sideways, &QScrollBar::rangeChanged, sideways, [sideways] { sideways->setRange(0, 0); });
  window.main_frame->layout()->addWidget(canvas);
  window.scrollbar = canvas->verticalScrollBar();
}

void bind_window_events(decoder_window& window) {
  window.wheel_remainder = 0;
  qApp->installEventFilter(new window_events(window, window.root.get()));
}

void create_content_frame(decoder_window& window) {
  window.content_frame = new QFrame;
  window.content_frame->setPalette(make_light_palette());
  paint_white(window.content_frame);
  // Breeze-like styles (Adwaita among them) stop filling a flat scroll
  // area's content when it is painted in the Window role; the Base role, as
  // white in this palette, keeps the panel white there too.
  window.content_frame->setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(window.content_frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Always exactly as large as what it holds.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  window.canvas->setWidget(window.content_frame);
}

void create_top_frame(decoder_window& window) {
  window.top_frame = new QFrame(window.content_frame);
  auto* layout = new QVBoxLayout(window.top_frame);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_in_content(window, window.top_frame, 10);
}

void create_image_label(decoder_window& window, const QString& image_path) {
  // Sharp on a scaled screen: as many device pixels as the screen shows.
  const QPixmap picture = load_picture(image_path, picture_side, window.root->screen()->devicePixelRatio());
  window.image_label = new QLabel(window.top_frame);
  window.image_label->setPixmap(picture);
  window.image_label->setFixedSize(picture_side, picture_side);
  window.image_label->setAccessibleName(QStringLiteral("Ondravel satellite"));
  window.top_frame->layout()->addWidget(window.image_label);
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

void create_title_label(decoder_window& window) {
  window.title_label = new QLabel(QStringLiteral("Ondravel CW Decoder"), window.content_frame);
  window.title_label->setFont(helvetica(16, QFont::Bold));
  paint_white(window.title_label);
  stack_in_content(window, window.title_label, 10);
}

void create_entry_label(decoder_window& window) {
  window.entry_label = new QLabel(QStringLiteral("Enter Hexadecimal Data:"), window.content_frame);
  window.entry_label->setFont(helvetica(12));
  paint_white(window.entry_label);
  stack_in_content(window, window.entry_label, 5);
}

void create_entry(decoder_window& window) {
  QLineEdit* entry = window.entry = new QLineEdit(window.content_frame);
  // The default limit of 32767 would silently cut a long paste, and a cut
  // line decodes a different last word.
  entry->setMaxLength(std::numeric_limits<int>::max());
  const QFontMetrics metrics(entry->font());
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  entry->setFixedWidth(entry_characters * metrics.averageCharWidth() + 2 * frame + 4);
  entry->setAccessibleName(QStringLiteral("Hexadecimal data"));
  entry->setAccessibleDescription(
      QStringLiteral("The beacon line; its last word is the 10-digit telemetry group."));
  window.entry_label->setBuddy(entry);
  stack_in_content(window, entry, 5);
}

void create_decode_button(decoder_window& window) {
  QPushButton* button = window.decode_button = new QPushButton(QStringLiteral("Decode"), window.content_frame);
  // A style sheet, unlike the palette, colours the button in every style.
  // The focused button shows its border only, not the style's focus box too.
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: white; color: black; border: 1px solid #7a7a7a; border-radius: 3px;"
      " padding: 5px 18px; outline: none; }"
      "QPushButton:hover { border-color: #2f6db5; }"
      "QPushButton:pressed { background: #e2e2e2; }"
      "QPushButton:focus { border: 2px solid #2f6db5; padding: 4px 17px; }"));
  button->setAccessibleName(QStringLiteral("Decode"));
  // Return and Enter press the button when it has the focus, as Space does;
  // Return in the field still does nothing.
  button->setAutoDefault(true);
  QObject::connect(button, &QPushButton::clicked, [&window] { on_decode(window); });
  stack_in_content(window, button, 10);
}

void create_result_tree(decoder_window& window) {
  const results_table table = create_results_table(window.content_frame);
  QTreeWidget* tree = window.result_tree = table.tree;
  window.copy_action = table.copy_action;
  window.copy_all_action = table.copy_all_action;
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Measured on a sample row, since the row height depends on font and style.
  auto* sample = new QTreeWidgetItem(tree, {QStringLiteral("Key"), QStringLiteral("Value")});
  const int row_height = tree->sizeHintForRow(0);
  delete sample;
  const int frame = 2 * tree->frameWidth();
  tree->setFixedSize(result_tree_characters * QFontMetrics(tree->font()).averageCharWidth() + frame,
                     tree->header()->sizeHint().height() + visible_rows * row_height + frame);
  // Keyboard moves through the rows keep the current row in the view.
  QObject::connect(tree, &QTreeWidget::currentItemChanged, tree, [&window](const QTreeWidgetItem* current) {
    if (window.root != nullptr && current != nullptr && window.result_tree->hasFocus()) {
      ensure_row_visible(window, current);
    }
  });
  stack_in_content(window, tree, 10);
}

void ensure_row_visible(decoder_window& window, const QTreeWidgetItem* item) {
  const QRect row = window.result_tree->visualItemRect(item);
  const QPoint centre = window.result_tree->viewport()->mapTo(window.content_frame, row.center());
  window.canvas->ensureVisible(0, centre.y(), 0, row.height() / 2 + 2);
}

// The width the window needs to show all of the panel beside the scrollbar.
int measure_content_width(const decoder_window& window) {
  return window.content_frame->sizeHint().width() + window.scrollbar->sizeHint().width();
}

// Narrower than the panel, the window would cut off the prompt and the
// values with no way to reach them, so it cannot be made narrower, unless
// the screen itself is. (Sideways scrolling would reach them, but a reader
// would have to scroll back and forth along every row.)
void keep_panel_whole(decoder_window& window) {
  const QSize available = window.root->screen()->availableSize();
  window.root->setMinimumSize(fit_minimum_size(measure_content_width(window), available, estimated_frame_margins));
}

// Opens wide enough for the content and no larger than the screen.
void fit_to_screen(decoder_window& window) {
  const QSize available = window.root->screen()->availableSize();
  keep_panel_whole(window);
  window.root->resize(fit_first_size(measure_content_width(window), available, estimated_frame_margins));
}

// After a decode the rows are what the user came for: as much of the table
// as the view holds is brought into view, with the field too where both
// fit, moving the view as little as that needs.
void scroll_to_results(decoder_window& window) {
  const QRect field = window.entry->geometry();
  const QRect table = window.result_tree->geometry();
  // Each with its spacing, as laid out in the panel.
  const int field_top = field.top() - 5;
  const int table_top = table.top() - 10;
  const int bottom = table.bottom() + 1 + 10;
  const int height = window.canvas->viewport()->height();
  const int lowest = bottom - height;
  const int highest = bottom - field_top <= height ? field_top : table_top;
  // A table taller than the view shows from its heading down.
  const int value = lowest <= highest ? std::clamp(window.scrollbar->value(), lowest, highest) : highest;
  window.scrollbar->setValue(value);
}

// A quoted word longer than this, in characters, is cut in the middle.
constexpr qsizetype longest_quoted_word = 60;
// Characters kept from each end of a word cut.
constexpr qsizetype kept_at_each_end = 28;

// `text` with, on each line, what stands between the first and the last
// quotation mark cut in the middle when it is too long: a long paste quoted
// whole made the error dialog as wide as the screen and cut it off. The
// word's start and end stay, and so does the length the text gives.
QString elide_quoted_words(const QString& text) {
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) {
    const qsizetype open = line.indexOf(u'"');
    const qsizetype close = line.lastIndexOf(u'"');
    if (open < 0 || close <= open) continue;
    // Counted in characters, so a pair of surrogates is never split.
    const QList<uint> word = line.mid(open + 1, close - open - 1).toUcs4();
    if (word.size() <= longest_quoted_word) continue;
    const auto from_ucs4 = [](QList<uint>::const_iterator first, qsizetype count) {
      return QString::fromUcs4(reinterpret_cast<const char32_t*>(&*first), count);
    };
    const QString cut = from_ucs4(word.cbegin(), kept_at_each_end) + QChar(0x2026) +
                        from_ucs4(word.cend() - kept_at_each_end, kept_at_each_end);
    line = line.left(open + 1) + cut + line.mid(close);
  }
  return lines.join(u'\n');
}

}  // namespace

QSize fit_minimum_size(int content_width, QSize available, QSize frame_margins) {
  const int room = std::max(smallest_size.width(), available.width() - frame_margins.width());
  return QSize(std::clamp(content_width, smallest_size.width(), room), smallest_size.height());
}

QSize fit_first_size(int content_width, QSize available, QSize frame_margins) {
  const QSize room = (available - frame_margins).expandedTo(smallest_size);
  return QSize(std::max(first_size.width(), content_width), first_size.height()).boundedTo(room);
}

void prevent_bus_autolaunch() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  static const char address[] = "DBUS_SESSION_BUS_ADDRESS";
  if (!qEnvironmentVariableIsEmpty(address)) return;
  // libdbus's own place for a user's bus, which it tries before autolaunching.
  const QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime_dir.isEmpty() && QFileInfo::exists(runtime_dir + QStringLiteral("/bus"))) return;
  // With no bus there is no screen reader listening either. Qt tries the
  // session bus once and keeps the outcome, so one try against an address
  // that fails at once, made now by setting up the bridge, is its last; the
  // environment is then put back for the browser the program may start.
  qputenv(address, "disabled:");
  QAccessible::isActive();
  qunsetenv(address);
#endif
}

std::unique_ptr<decoder_window> build_window(const QString& image_path) {
  auto window = std::make_unique<decoder_window>();
  create_root(*window);
  create_main_frame(*window);
  create_canvas(*window);
  bind_window_events(*window);
  create_content_frame(*window);
  create_menu_bar(*window);
  create_top_frame(*window);
  create_image_label(*window, image_path);
  create_title_label(*window);
  create_entry_label(*window);
  create_entry(*window);
  create_decode_button(*window);
  create_result_tree(*window);
  QWidget::setTabOrder(window->entry, window->decode_button);
  QWidget::setTabOrder(window->decode_button, window->result_tree);
  window->entry->setFocus();
  fit_to_screen(*window);
  return window;
}

std::unique_ptr<decoder_window> start_decoder(const QString& image_path) {
  try {
    return build_window(image_path);
  } catch (const picture_error& error) {
    std::cerr << error.what() << std::endl;
    show_error(nullptr, QString::fromStdString(error.what()));
    return nullptr;
  }
}

void on_decode(decoder_window& window) {
  const std::string line = window.entry->text().toStdString();
  try {
    const std::vector<result_row> rows = make_result_rows(decode_beacon(line));
    show_result_rows(window.result_tree, rows, trace_hex_data(extract_hexadecimal(line)));
    scroll_to_results(window);
  } catch (const std::exception& error) {
    show_error(window.root.get(), elide_quoted_words(QString::fromStdString(describe_decode_error(error))),
               elide_quoted_words(QString::fromStdString(explain_decode_error(line, error))));
    // Back to the line, as typed, so the next keys mend it.
    window.entry->setFocus(Qt::OtherFocusReason);
  }
}

void on_mouse_wheel(decoder_window& window, const QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  std::int64_t& remainder = window.wheel_remainder;
  if ((delta > 0) != (remainder > 0)) remainder = 0;
  const std::int64_t travel = remainder + delta;
  // Away from the user (positive) scrolls up; division truncates toward zero.
  const std::int64_t units = -(travel / notch);
  remainder = travel % notch;
  QScrollBar* scrollbar = window.scrollbar;
  if (units != 0) scrollbar->setValue(scrollbar->value() + static_cast<int>(units) * scrollbar->singleStep());
}

void on_copy(decoder_window& window) { copy_result_rows(window.result_tree); }

void on_copy_all(decoder_window& window) { copy_all_result_rows(window.result_tree); }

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
