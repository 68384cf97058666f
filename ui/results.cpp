#include "ui/results.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeySequence>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "decoding/beacon.h"

namespace ondravel {
namespace {

// Qt paints a view's cells only through a delegate object. This one draws
// every cell's text left to right and marks the current row, whole, while
// the table has the focus.
class result_delegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int mark_width = 2;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Labels and values are English words and numbers with units: read
    // right to left they would come out as "V 3.30". In a right-to-left
    // layout they still start at the cell's right-hand side.
    const Qt::Alignment side = option->direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    option->direction = Qt::LeftToRight;
    option->displayAlignment = side | Qt::AlignVCenter;
    // The row mark replaces the style's box around one cell, faint in most
    // styles.
    option->state &= ~QStyle::State_HasFocus;
  }

  // Room above and below the text for the row mark.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 2 * mark_width);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (view == nullptr || !view->hasFocus() || view->currentIndex().row() != index.row()) return;
    // Each cell draws its own part of one frame around the whole row: blue,
    // and white inside it, so it shows on a selected (blue) row too.
    const QRect row = view->visualRect(index.siblingAtColumn(0))
                          .united(view->visualRect(index.siblingAtColumn(index.model()->columnCount() - 1)));
    painter->save();
    painter->setClipRect(option.rect);
    const auto draw_frame = [painter](QRect box, int width, const QColor& color) {
      painter->fillRect(QRect(box.left(), box.top(), box.width(), width), color);
      painter->fillRect(QRect(box.left(), box.bottom() - width + 1, box.width(), width), color);
      painter->fillRect(QRect(box.left(), box.top(), width, box.height()), color);
      painter->fillRect(QRect(box.right() - width + 1, box.top(), width, box.height()), color);
    };
    draw_frame(row, mark_width, focus_mark_color);
    draw_frame(row.adjusted(mark_width, mark_width, -mark_width, -mark_width), 1, Qt::white);
    painter->restore();
  }
};

QString format_rows(const QList<QTreeWidgetItem*>& items) {
  QString text;
  for (const QTreeWidgetItem* item : items) text += item->text(0) + u'\t' + item->text(1) + u'\n';
  return text;
}

QList<QTreeWidgetItem*> list_rows(const QTreeWidget* tree, bool selected_only) {
  QList<QTreeWidgetItem*> items;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (!selected_only || item->isSelected()) items.append(item);
  }
  return items;
}

QAction* add_table_command(QTreeWidget* tree, const QString& text, void (*handler)(const QTreeWidget*)) {
  auto* action = new QAction(text, tree);
  QObject::connect(action, &QAction::triggered, tree, [tree, handler] { handler(tree); });
  tree->addAction(action);
  return action;
}

}  // namespace

results_table create_results_table(QWidget* parent) {
  results_table table;
  QTreeWidget* tree = table.tree = new QTreeWidget(parent);
  tree->setColumnCount(2);
  tree->setHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setUniformRowHeights(true);
  tree->setAccessibleName(QStringLiteral("Decoded values"));
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setItemDelegate(new result_delegate(tree));
  // Some styles (Adwaita) draw header labels in a dimmed text colour that
  // no palette role reaches; a style sheet keeps them black in every style.
  // With a font of its own, Qt draws the label itself, in that colour.
  tree->header()->setStyleSheet(QStringLiteral(
      "QHeaderView::section { color: black; background: #f0f0f0; font-weight: normal; padding: 2px 4px;"
      " border: none; border-right: 1px solid #c8c8c8; border-bottom: 1px solid #c8c8c8; }"));
  // Labels are shown whole; values get the rest of the width.
  tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

  table.copy_action = add_table_command(tree, QStringLiteral("Copy"), copy_result_rows);
  table.copy_action->setShortcut(QKeySequence::Copy);
  // Only while the table has the focus: Ctrl+C elsewhere copies there.
  table.copy_action->setShortcutContext(Qt::WidgetShortcut);
  table.copy_all_action = add_table_command(tree, QStringLiteral("Copy All"), copy_all_result_rows);
  tree->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The row mark moves: Qt repaints only the cells that changed.
  QObject::connect(tree, &QTreeWidget::currentItemChanged, tree, [tree] { tree->viewport()->update(); });
  return table;
}

void show_result_rows(QTreeWidget* tree, const std::vector<result_row>& rows, const std::vector<row_source>& sources) {
  tree->clear();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [label, text] = rows[i];
    auto* item = new QTreeWidgetItem(tree, {QString::fromStdString(label), QString::fromStdString(text)});
    if (i < sources.size()) {
      const QString origin = QString::fromStdString(describe_row_source(sources[i]));
      item->setToolTip(0, origin);
      item->setToolTip(1, origin);
    }
  }
}

void show_token(QTreeWidget* tree, const std::string& token) {
  const std::vector<result_row> rows = make_result_rows(decode_hex_data(token));
  show_result_rows(tree, rows, trace_hex_data(token));
}

void copy_result_rows(const QTreeWidget* tree) {
  QList<QTreeWidgetItem*> rows = list_rows(tree, true);
  if (rows.isEmpty()) rows = list_rows(tree, false);
  if (!rows.isEmpty()) QApplication::clipboard()->setText(format_rows(rows));
}

void copy_all_result_rows(const QTreeWidget* tree) {
  const QList<QTreeWidgetItem*> rows = list_rows(tree, false);
  if (!rows.isEmpty()) QApplication::clipboard()->setText(format_rows(rows));
}

}  // namespace ondravel
