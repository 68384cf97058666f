/*
 * Reads a frame, held as a string of 40 '0' and '1' characters, against a table of fields.
 * read_frame turns each field into a labelled value through field_reader, and trace_frame reports
 * the bits behind each displayed row. Both call check_frame first, because the bit reads after it
 * index the string without a bounds check. A flag group is one entry in read_frame but one source
 * per flag in trace_frame, so the two line up only once the group is flattened.
 */
#include "decoding/frame_reader.h"

#include <algorithm>
#include <stdexcept>

namespace ondravel::detail {

// Shifts each bit in from the right, so "110" over [0, 3) goes 1, 3, 6. An empty range gives 0,
// and the caller must keep end_bit within the string.
std::uint64_t read_bits(std::string_view binary_string, unsigned first_bit, unsigned end_bit) {
  std::uint64_t value = 0;
  for (unsigned bit = first_bit; bit < end_bit; ++bit) {
    value = (value << 1) | (binary_string[bit] == '1' ? 1u : 0u);
  }
  return value;
}

namespace {

// Visitor with one overload per alternative of field::reading, so a new alternative does not
// compile until it is handled here.
struct field_reader {
  std::string_view binary_string;
  std::uint64_t value;

  decoded_value operator()(const words& w) const {
    return std::string(value == w.match ? w.on_match : w.otherwise);
  }
  decoded_value operator()(const conversion& c) const { return c.convert(static_cast<unsigned>(value)); }
  decoded_value operator()(whole_number) const { return static_cast<int>(value); }
  // Flags come from each member's own bit, not from `value`, so the field's range does not affect
  // them.
  decoded_value operator()(const flag_group& group) const {
    solar_cell_status flags;
    flags.reserve(group.members.size());
    for (const flag& member : group.members) {
      flags.emplace_back(std::string(member.label), binary_string[member.bit] == '1');
    }
    return flags;
  }
};

void check_frame(std::string_view binary_string) {
  const bool well_formed =
      binary_string.size() == frame_bits &&
      std::all_of(binary_string.begin(), binary_string.end(), [](char c) { return c == '0' || c == '1'; });
  if (!well_formed) throw std::invalid_argument("A telemetry frame must be 40 binary digits.");
}

}  // namespace

decoded_data read_frame(std::string_view binary_string, std::string_view message_type,
                        std::span<const field> layout) {
  check_frame(binary_string);

  decoded_data data;
  data.reserve(1 + layout.size());
  data.push_back({"Message Type", std::string(message_type)});
  for (const field& f : layout) {
    const field_reader reader{binary_string, read_bits(binary_string, f.first_bit, f.end_bit)};
    data.push_back({std::string(f.label), std::visit(reader, f.reading)});
  }
  return data;
}

std::vector<row_source> trace_frame(std::string_view binary_string, std::span<const field> layout) {
  check_frame(binary_string);
  std::vector<row_source> sources;
  // The type bit's source goes first to line up with the "Message Type" row.
  sources.push_back({type_bit, type_bit + 1, read_bits(binary_string, type_bit, type_bit + 1), {}});
  for (const field& f : layout) {
    if (const auto* group = std::get_if<flag_group>(&f.reading)) {
      for (const flag& member : group->members) {
        sources.push_back({member.bit, member.bit + 1, read_bits(binary_string, member.bit, member.bit + 1), {}});
      }
      continue;
    }
    const std::uint64_t raw = read_bits(binary_string, f.first_bit, f.end_bit);
    const auto* c = std::get_if<conversion>(&f.reading);
    // The formula stays empty for a reading that is no conversion and for a conversion whose
    // explain is null.
    sources.push_back({f.first_bit, f.end_bit, raw,
                       c != nullptr && c->explain != nullptr ? c->explain(static_cast<unsigned>(raw)) : std::string()});
  }
  return sources;
}

}  // namespace ondravel::detail
