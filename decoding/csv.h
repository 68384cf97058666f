// Decoded lines as CSV, one row a line (RFC 4180, CRLF): the columns
// line,time,token,type and then the values of Type 1 and of Type 2 under
// their row labels, the other type's columns left empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/result_rows.h"

namespace ondravel {

struct csv_columns {
  // The row labels of Type 1, then of Type 2, "Message Type" aside (it is
  // `type`); a result's rows come in the same order as its type's labels.
  std::vector<std::string> labels;
  std::size_t type1_columns = 0;
};

csv_columns list_csv_columns();

// A field, quoted when it holds a comma, a quote or a line break, its
// quotes doubled.
void append_csv_field(std::string& row, std::string_view field);

// The header line, CRLF included.
void append_csv_header(std::string& out, const csv_columns& columns);

// One decoded line's row, CRLF included: its number `line`, the timestamp
// its text starts with (if any), its token and its result `rows`.
void append_csv_row(std::string& out, const csv_columns& columns, long long line, std::string_view text,
                    std::string_view token, const std::vector<result_row>& rows);

// The ISO 8601 date and time a log line starts with ("2026-12-15 06:12:33Z",
// "2026-12-15T06:12:33.250+01:00"), or empty when it starts with none.
std::string_view find_leading_timestamp(std::string_view line);

}  // namespace ondravel
