// The result of decoding one telemetry frame: labelled values in display order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ondravel {

// The five solar-cell flags of a Type 1 frame, label to flag, in display order.
using solar_cell_status = std::vector<std::pair<std::string, bool>>;

// A decoded value: display text, a whole number (the Type 1 hours) or the
// solar-cell group (Type 1 only).
using decoded_value = std::variant<std::string, int, solar_cell_status>;

struct decoded_entry {
  std::string label;
  decoded_value value;

  friend bool operator==(const decoded_entry&, const decoded_entry&) = default;
};

// Ordered label -> value. The first entry is always "Message Type".
using decoded_data = std::vector<decoded_entry>;

// Where one result row's value came from: frame bits [first_bit, end_bit),
// bit 0 being the token's most significant, the unsigned value read there,
// and for a converted value the conversion with that value put in.
struct row_source {
  unsigned first_bit;
  unsigned end_bit;
  std::uint64_t raw;
  std::string formula;

  friend bool operator==(const row_source&, const row_source&) = default;
};

}  // namespace ondravel
