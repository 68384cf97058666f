// Turns decoded_data into the (label, text) rows of the result table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoding/decoded_data.h"

namespace ondravel {

using result_row = std::pair<std::string, std::string>;

// One row per entry, in order; the solar-cell group is flattened into one row
// per cell and gets no row of its own. Whole numbers are shown in decimal,
// flags as "True" or "False", texts unchanged.
// Taken by value: a temporary's strings move into the rows.
std::vector<result_row> make_result_rows(decoded_data data);

// The labels of the rows of every result of one message type ("Type 1" or
// "Type 2"), in table order, "Message Type" first. Throws
// std::invalid_argument for any other type.
std::vector<std::string> list_row_labels(std::string_view message_type);

// A row's value as a bare number where the label names the unit its text
// carries ("3.30 V" under "Battery Voltage (V)" gives "3.30"), empty for
// invalid_temperature, and the text itself otherwise. Views into `text`.
std::string_view make_bare_value(std::string_view label, std::string_view text);

// The labels whose values are numbers (the battery values, the gyros, the
// hours since reset), Type 1's then Type 2's, in table order: what a plot of
// the telemetry over a pass can show.
std::vector<std::string> list_numeric_labels();

// The number the row under `label` holds (its bare value read as a number),
// or nothing when `rows` has no such row or its value is no number (an
// invalid temperature).
std::optional<double> read_row_number(const std::vector<result_row>& rows, std::string_view label);

// Where a row's value came from, as one line: "bits 0-7, raw 128 (0x80)",
// then "; " and the formula when there is one.
std::string describe_row_source(const row_source& source);

}  // namespace ondravel
