/*
 * Describes the frame as one table of bit ranges, labels and conversion rules, and passes it to
 * the shared frame reader for both decoding and tracing, so an edit to a row reaches both.
 */
#include "decoding/type1.h"

#include <array>

#include "decoding/battery.h"
#include "decoding/frame_reader.h"

namespace ondravel {
namespace {

using namespace detail;

// Bit positions count from the start of the frame, not from the start of the 30 to 35 field that
// holds them.
constexpr std::array<flag, 5> solar_cells{{
    {30, "Solar Cell +Y"},
    {31, "Solar Cell +X"},
    {32, "Solar Cell -Z"},
    {33, "Solar Cell -X"},
    {34, "Solar Cell +Z"},
}};

// Ranges are half open: {25, 27} is bits 25 and 26, and only the value 3, both bits set, gives
// "Normal".
constexpr std::array<field, 9> type1_layout{{
    {0, 8, "Battery Voltage (V)", conversion{calculate_battery_voltage, explain_battery_voltage}},
    {8, 16, "Battery Current (mA)", conversion{calculate_battery_current, explain_battery_current}},
    {16, 24, "Battery Temperature (\u00B0C)", conversion{calculate_battery_temperature, explain_battery_temperature}},
    {25, 27, "Operation Modes", words{3, "Normal", "Unknown"}},
    {27, 28, "Kill Switch Main", words{1, "Kill", "Normal"}},
    {28, 29, "Kill Switch FAB", words{1, "Kill", "Normal"}},
    {29, 30, "Antenna Deploy Status", words{1, "Success", "Unsuccess"}},
    {30, 35, solar_cells_label, flag_group{solar_cells}},
    {35, 39, "Time After Last Reset (hours)", whole_number{}},
}};

}  // namespace

decoded_data decode_type1(std::string_view binary_string) {
  return read_frame(binary_string, "Type 1", type1_layout);
}

std::vector<row_source> trace_type1(std::string_view binary_string) {
  return trace_frame(binary_string, type1_layout);
}

}  // namespace ondravel
