// Type 2 frames (bit 24 = 1): three gyroscope bytes, seven subsystem flags
// and two mission status fields.
#pragma once

#include <string_view>
#include <vector>

#include "decoding/decoded_data.h"

namespace ondravel {

// Decodes a 40-character binary_string as a Type 2 frame: "Message Type" and
// twelve texts. Throws std::invalid_argument unless given 40 binary digits.
decoded_data decode_type2(std::string_view binary_string);

// Where each row of decode_type2's result came from, in table order.
std::vector<row_source> trace_type2(std::string_view binary_string);

}  // namespace ondravel
