// Battery conversions of a Type 1 frame: a raw byte to display text, the
// number with two decimals, a space and the unit.
#pragma once

#include <string>
#include <string_view>

namespace ondravel {

// The temperature's text where the formula has no value.
inline constexpr std::string_view invalid_temperature = "Invalid Temperature";

// raw × 0.02578, in volts: 128 gives "3.30 V".
std::string calculate_battery_voltage(unsigned raw);

// raw × (-50.05) + 6330, in milliamperes: 128 gives "-76.40 mA".
std::string calculate_battery_current(unsigned raw);

// 1185000 / (3976 - 298 ln(256 / raw - 1)) - 273, in degrees Celsius: 128
// gives "25.04 °C". Where the formula is undefined (raw 0, a logarithm of a
// non-positive number, a non-finite result) it gives invalid_temperature.
std::string calculate_battery_temperature(unsigned raw);

// The formulas above with `raw` put in and their result, for showing where a
// value came from: 128 gives "128 × 0.02578 = 3.30 V".
std::string explain_battery_voltage(unsigned raw);
std::string explain_battery_current(unsigned raw);
std::string explain_battery_temperature(unsigned raw);

namespace detail {

// `value` in fixed notation with two decimals, rounded to nearest (ties to
// even) from its exact binary value, then a space and `unit`.
std::string format_measurement(double value, const char* unit);

}  // namespace detail
}  // namespace ondravel
