// Type 1 frames (bit 24 = 0): battery, operating mode, kill switches,
// antenna, solar cells and hours since the last reset.
#pragma once

#include <string_view>
#include <vector>

#include "decoding/decoded_data.h"

namespace ondravel {

// Label of the nested solar_cell_status group in a Type 1 result.
inline constexpr std::string_view solar_cells_label = "Solar Cells Status";

// Decodes a 40-character binary_string as a Type 1 frame: "Message Type",
// voltage, current, temperature, four status words, the five solar-cell flags
// as one group and the hours as a whole number. Bit 24 and bit 39 are not
// read. Throws std::invalid_argument unless given 40 binary digits.
decoded_data decode_type1(std::string_view binary_string);

// Where each row of decode_type1's result came from, in table order.
std::vector<row_source> trace_type1(std::string_view binary_string);

}  // namespace ondravel
