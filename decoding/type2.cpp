/*
 * Describes the frame as one table of bit ranges, labels and conversion rules, and passes it to
 * the shared frame reader for both decoding and tracing, so the two follow the same rows.
 */
#include "decoding/type2.h"

#include <array>
#include <charconv>

#include "decoding/frame_reader.h"

namespace ondravel {
namespace {

using namespace detail;

// The byte itself, unscaled and unsigned: the satellite has no gyroscopes.
std::string format_gyro(unsigned raw) {
  // Sixteen characters hold any 32-bit unsigned number, which needs at most ten, so the conversion
  // cannot run out of room. to_chars writes no terminating null, hence the string is cut at
  // result.ptr.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, raw);
  return std::string(digits, result.ptr) + " deg/s";
}

// Ranges are half open. The mission fields compare all four bits with 15, so 1110, which is 14,
// reads as OFF.
constexpr std::array<field, 12> type2_layout{{
    {0, 8, "Gyro X axis (deg/s)", conversion{format_gyro}},
    {8, 16, "Gyro Y axis (deg/s)", conversion{format_gyro}},
    {16, 24, "Gyro Z axis (deg/s)", conversion{format_gyro}},
    {25, 26, "HSSC Automatical Trial", words{1, "Done", "Not Done"}},
    {26, 27, "COM to MAIN Flag", words{1, "Comm", "No Comm"}},
    {27, 28, "RESET to MAIN Flag", words{1, "Comm", "No Comm"}},
    {28, 29, "FAB to MAIN Flag", words{1, "Comm", "No Comm"}},
    {29, 30, "Battery Heater", words{1, "ON", "OFF"}},
    {30, 31, "Reservation Command", words{1, "Reserve", "Nothing"}},
    {31, 32, "Uplink Success", words{1, "Success", "Not Success"}},
    {32, 36, "Mission Status (ON/OFF)", words{15, "ON", "OFF"}},
    {36, 40, "Mission Operating Status", words{15, "Operating", "Not Operating"}},
}};

}  // namespace

decoded_data decode_type2(std::string_view binary_string) {
  return read_frame(binary_string, "Type 2", type2_layout);
}

std::vector<row_source> trace_type2(std::string_view binary_string) {
  return trace_frame(binary_string, type2_layout);
}

}  // namespace ondravel
