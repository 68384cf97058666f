/*
 * Packs a token into a 40-bit integer and builds, for each message type, the tables that turn such
 * an integer into row texts. The constructor takes each row's bits from trace_hex_data, joins
 * neighbouring rows into groups, and decodes one made-up token per raw value of a group. A lookup
 * then needs only the group's shift and mask. Frame bit 0 is the integer's highest bit, so bit n
 * sits at position 39 - n throughout.
 */
#include "decoding/row_texts.h"

#include <algorithm>
#include <stdexcept>

#include "decoding/beacon.h"
#include "decoding/frame_reader.h"

namespace ondravel {
namespace {

constexpr unsigned frame_bits = static_cast<unsigned>(detail::frame_bits);
// Bit 24 lands at position 40 - 1 - 24 = 15, so the mask is 0x8000.
constexpr std::uint64_t type_mask = std::uint64_t{1} << (frame_bits - 1 - detail::type_bit);

// Each byte's value as a hexadecimal digit, or -1: a table, since a branch
// on random digits is mispredicted half the time.
constexpr std::array<std::int8_t, 256> hex_digit_values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return values;
}();

// Fills the token from its last digit backwards, lowest four bits first: 0x8000 gives
// "0000008000".
std::string make_token(std::uint64_t frame) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string token(token_length, '0');
  for (std::size_t i = 0; i < token_length; ++i) token[token_length - 1 - i] = digits[(frame >> (4 * i)) & 0xF];
  return token;
}

}  // namespace

std::optional<std::uint64_t> read_token_bits(std::string_view token) {
  if (token.size() != token_length) return std::nullopt;
  std::uint64_t frame = 0;
  int any_bad = 0;
  for (const char c : token) {
    const int digit = hex_digit_values[static_cast<unsigned char>(c)];
    // -1 has its sign bit set and OR keeps it, so one bad character leaves any_bad negative. The
    // loop runs on without a branch, and the spoilt frame is dropped afterwards.
    any_bad |= digit;
    frame = frame << 4 | static_cast<unsigned>(digit & 0xF);
  }
  if (any_bad < 0) return std::nullopt;
  return frame;
}

std::size_t row_text_tables::type_index(std::uint64_t frame) { return (frame & type_mask) != 0 ? 1 : 0; }

row_text_tables::row_text_tables(const shaper& shape) {
  // A group spans at most this many bits, so at most 256 texts.
  constexpr unsigned group_bits = 8;
  for (std::size_t type = 0; type < 2; ++type) {
    const std::uint64_t base = type == 0 ? 0 : type_mask;
    const std::vector<row_source> sources = trace_hex_data(make_token(base));
    const std::vector<result_row> base_rows = make_result_rows(decode_hex_data(make_token(base)));
    names_[type] = base_rows.front().second;
    // The type's own bit keeps the type, so the row read from it never
    // changes within a type and joins any group.
    const auto is_type_row = [&](std::size_t index) {
      return sources[index].first_bit == detail::type_bit && sources[index].end_bit == detail::type_bit + 1;
    };
    // Each pass takes the longest run of rows that fits. In Type 1 the first group is the type's
    // row with bits 0-7 (shift 32, mask 0xFF), while a later one covers bits 25-32 (shift 7),
    // seven rows in one lookup.
    for (std::size_t first = 0; first < sources.size();) {
      unsigned low = frame_bits, high = 0;
      std::size_t last = first;
      for (; last < sources.size(); ++last) {
        if (is_type_row(last)) continue;
        const row_source& source = sources[last];
        if (source.end_bit - source.first_bit > 12) {
          throw std::logic_error("a row is read from more than 12 bits: " + base_rows[last].first);
        }
        const unsigned new_low = std::min(low, source.first_bit), new_high = std::max(high, source.end_bit);
        // While no bits are taken yet, high is below low and the test is skipped. A row wider than
        // group_bits therefore still gets a group, and every pass moves forward.
        if (high > low && new_high - new_low > group_bits) break;
        low = new_low;
        high = new_high;
      }
      // An empty range gives shift 0 and mask 0, hence a single text for all frames.
      if (high < low) low = high = frame_bits;  // the type's row alone
      row_group group{frame_bits - high, (std::uint64_t{1} << (high - low)) - 1, {}};
      group.texts.reserve(group.mask + 1);
      for (std::uint64_t raw = 0; raw <= group.mask; ++raw) {
        // Bits outside the group keep the base's values, which cannot alter these rows since their
        // texts depend only on the group's bits and the type.
        const std::vector<result_row> rows =
            make_result_rows(decode_hex_data(make_token((base & ~(group.mask << group.shift)) | raw << group.shift)));
        std::string texts;
        for (std::size_t index = first; index < last; ++index) texts += shape(rows, index);
        group.texts.push_back(std::move(texts));
      }
      types_[type].push_back(std::move(group));
      first = last;
    }
  }
}

// The view points into names_ and lives only as long as the tables.
std::string_view row_text_tables::name_type(std::uint64_t frame) const { return names_[type_index(frame)]; }

}  // namespace ondravel
