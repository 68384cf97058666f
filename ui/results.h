// The table of a token's decoded values, shared by the decoder window and
// the listening window: a row per value, label and value, each telling where
// its value came from; Copy and Copy All as its context menu.
#pragma once

#include <QColor>
#include <string>
#include <vector>

#include "decoding/result_rows.h"

class QAction;
class QTreeWidget;
class QWidget;

namespace ondravel {

// The frame around the table's current row while the table has the focus.
inline constexpr QColor focus_mark_color(0x2f, 0x6d, 0xb5);

struct results_table {
  QTreeWidget* tree = nullptr;
  QAction* copy_action = nullptr;      // Ctrl+C while the table has the focus
  QAction* copy_all_action = nullptr;
};

// An empty table with its two columns, its row painting and its commands.
results_table create_results_table(QWidget* parent);

// Replaces the rows; `sources` (may be shorter) gives each row's tooltip.
void show_result_rows(QTreeWidget* tree, const std::vector<result_row>& rows, const std::vector<row_source>& sources);

// Decodes the 10-digit `token` and shows its rows. Throws what the decoding
// library throws for a token it refuses, leaving the rows as they were.
void show_token(QTreeWidget* tree, const std::string& token);

// The selected rows, or every row when none is selected, to the clipboard
// as text, one row per line, label TAB value.
void copy_result_rows(const QTreeWidget* tree);
// Every row.
void copy_all_result_rows(const QTreeWidget* tree);

}  // namespace ondravel
