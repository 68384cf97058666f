// Every text a result row can show, worked out once for each raw value of
// its bits by the decoder itself, so that a program writing millions of
// lines looks each row up instead of decoding it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/result_rows.h"

namespace ondravel {

// The 40-bit frame of a token of exactly ten ASCII hexadecimal digits (of
// either case), its first digit the most significant; nothing for any other
// token, which decode_hex_data refuses or reads as it is.
std::optional<std::uint64_t> read_token_bits(std::string_view token);

class row_text_tables {
 public:
  // What is written for row `index` of `rows`, a result of one message type
  // (row 0 is "Message Type"); it may add separators before or after it.
  using shaper = std::function<std::string(const std::vector<result_row>& rows, std::size_t index)>;

  // Builds the tables by decoding, for each row, every raw value of its bits.
  // Throws std::logic_error if a row's value is read from more than 12 bits.
  explicit row_text_tables(const shaper& shape);

  // "Type 1" or "Type 2".
  std::string_view name_type(std::uint64_t frame) const;

  // Appends the shaped text of every row of `frame`'s result, in table
  // order: what `shape` gives for make_result_rows(decode_hex_data(token)).
  void append_rows(std::string& out, std::uint64_t frame) const {
    for (const row_group& group : types_[type_index(frame)]) out.append(group.texts[(frame >> group.shift) & group.mask]);
  }

 private:
  // Rows next to each other in the table whose bits lie close together,
  // looked up at once: a few lookups a line rather than one a row.
  struct row_group {
    unsigned shift;
    std::uint64_t mask;
    std::vector<std::string> texts;  // the rows' shaped texts one after another, by raw value
  };
  static std::size_t type_index(std::uint64_t frame);

  std::array<std::vector<row_group>, 2> types_;
  std::array<std::string, 2> names_;
};

}  // namespace ondravel
