// A frame layout is a table of fields; one reader walks it and turns a
// 40-character binary_string into decoded_data in the table's order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decoding/decoded_data.h"

namespace ondravel::detail {

inline constexpr std::size_t frame_bits = 40;

// A status word: `on_match` when the field equals `match`, else `otherwise`.
struct words {
  std::uint64_t match;
  std::string_view on_match;
  std::string_view otherwise;
};

// Display text computed from the field's value (the battery conversions)
// and, where it has one, the formula with the value put in.
struct conversion {
  std::string (*convert)(unsigned raw);
  std::string (*explain)(unsigned raw) = nullptr;
};

// The field's value as a whole number.
struct whole_number {};

// One true/false flag per bit, each with its label, as a nested group.
struct flag {
  unsigned bit;
  std::string_view label;
};
struct flag_group {
  std::span<const flag> members;
};

// Bits [first_bit, end_bit) of the frame, first bit most significant.
struct field {
  unsigned first_bit;
  unsigned end_bit;
  std::string_view label;
  std::variant<words, conversion, whole_number, flag_group> reading;
};

// The unsigned value of bits [first_bit, end_bit) of a binary_string.
std::uint64_t read_bits(std::string_view binary_string, unsigned first_bit, unsigned end_bit);

// Decodes a frame with the given layout. The result starts with
// "Message Type" `message_type`, then one entry per field in table order.
// Throws std::invalid_argument unless `binary_string` is 40 characters of
// '0' and '1'.
decoded_data read_frame(std::string_view binary_string, std::string_view message_type,
                        std::span<const field> layout);

// Bit 24 tells a Type 1 frame (0) from a Type 2 frame (1).
inline constexpr unsigned type_bit = 24;

// Where each row of read_frame's result, flattened as the result table shows
// it, came from: "Message Type" from type_bit, then one source per field or
// per flag of a group. Throws as read_frame does.
std::vector<row_source> trace_frame(std::string_view binary_string, std::span<const field> layout);

}  // namespace ondravel::detail
