#include "decoding/battery.h"

#include <charconv>
#include <cmath>

namespace ondravel {
namespace detail {

std::string format_measurement(double value, const char* unit) {
  // "-1.8e308" in fixed notation needs 310 characters; no finite double needs more.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  text += ' ';
  text += unit;
  return text;
}

}  // namespace detail

std::string calculate_battery_voltage(unsigned raw) {
  return detail::format_measurement(raw * 0.02578, "V");
}

std::string calculate_battery_current(unsigned raw) {
  return detail::format_measurement(raw * -50.05 + 6330, "mA");
}

std::string calculate_battery_temperature(unsigned raw) {
  const std::string invalid(invalid_temperature);
  if (raw == 0) return invalid;
  // Evaluated step by step in this order; the constants are not
  // simplifications of one another (1185000 is not 3976 × 298).
  const double q = 256.0 / raw - 1;
  if (!(q > 0)) return invalid;
  const double x = -std::log(q);
  const double d = x * 298 + 3976;
  const double t = 1185000 / d - 273;
  if (!std::isfinite(t)) return invalid;
  return detail::format_measurement(t, "\u00B0C");
}

std::string explain_battery_voltage(unsigned raw) {
  return std::to_string(raw) + " \u00D7 0.02578 = " + calculate_battery_voltage(raw);
}

std::string explain_battery_current(unsigned raw) {
  return std::to_string(raw) + " \u00D7 (-50.05) + 6330 = " + calculate_battery_current(raw);
}

std::string explain_battery_temperature(unsigned raw) {
  std::string text = "1185000 / (3976 - 298 \u00D7 ln(256 / " + std::to_string(raw) + " - 1)) - 273";
  const std::string value = calculate_battery_temperature(raw);
  // Only raw 0 has no value: it divides by zero.
  return value == invalid_temperature ? text + " has no value" : text + " = " + value;
}

}  // namespace ondravel
