// Turns decoded_data into the (label, text) rows of the result table.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "decoding/decoded_data.h"

namespace ondravel {

using result_row = std::pair<std::string, std::string>;

// One row per entry, in order; the solar-cell group is flattened into one row
// per cell and gets no row of its own. Whole numbers are shown in decimal,
// flags as "True" or "False", texts unchanged.
std::vector<result_row> make_result_rows(const decoded_data& data);

}  // namespace ondravel
