#include "decoding/battery.h"

#include <gtest/gtest.h>

namespace ondravel {
namespace {

struct conversion_case {
  unsigned raw;
  const char* voltage;
  const char* current;
  const char* temperature;
};

// The last rows lie next to a rounding boundary: 250 × 0.02578 is
// 6.44500000000000028…, 179 gives 7.3150006… °C, 58 gives 55.2449873… °C,
// 141 gives 3.63498 V, 74 gives 46.595026… °C.
constexpr conversion_case conversion_cases[] = {
    {0x00, "0.00 V", "6330.00 mA", "Invalid Temperature"},
    {0x01, "0.03 V", "6279.95 mA", "236.74 \u00B0C"},
    {0x7E, "3.25 V", "23.70 mA", "25.74 \u00B0C"},
    {0x7F, "3.27 V", "-26.35 mA", "25.39 \u00B0C"},
    {0x80, "3.30 V", "-76.40 mA", "25.04 \u00B0C"},
    {0xC5, "5.08 V", "-3529.85 mA", "0.34 \u00B0C"},
    {0xC6, "5.10 V", "-3579.90 mA", "-0.08 \u00B0C"},
    {0xFF, "6.57 V", "-6432.75 mA", "-62.42 \u00B0C"},
    {250, "6.45 V", "-6182.50 mA", "-40.07 \u00B0C"},
    {179, "4.61 V", "-2628.95 mA", "7.32 \u00B0C"},
    {58, "1.50 V", "3427.10 mA", "55.24 \u00B0C"},
    {141, "3.63 V", "-727.05 mA", "20.55 \u00B0C"},
    {74, "1.91 V", "2626.30 mA", "46.60 \u00B0C"},
};

TEST(BatteryConversions, MatchTableOfRawValues) {
  for (const auto& c : conversion_cases) {
    SCOPED_TRACE(testing::Message() << "raw " << c.raw);
    EXPECT_EQ(calculate_battery_voltage(c.raw), c.voltage);
    EXPECT_EQ(calculate_battery_current(c.raw), c.current);
    EXPECT_EQ(calculate_battery_temperature(c.raw), c.temperature);
  }
}

TEST(BatteryConversions, TemperatureIsDefinedForEveryNonZeroByte) {
  for (unsigned raw = 1; raw <= 255; ++raw) {
    EXPECT_NE(calculate_battery_temperature(raw), "Invalid Temperature") << "raw " << raw;
  }
}

TEST(BatteryConversions, OutOfRangeRawGivesInvalidTemperatureNotANumber) {
  // 256 / 256 - 1 is 0 and the logarithm of 0 is undefined; above 256 the
  // argument is negative.
  EXPECT_EQ(calculate_battery_temperature(256), "Invalid Temperature");
  EXPECT_EQ(calculate_battery_temperature(300), "Invalid Temperature");
}

TEST(FormatMeasurement, RoundsFromTheExactBinaryValueWithTiesToEven) {
  struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.125, "0.12 X"},   // exact tie, even neighbour below
      {0.375, "0.38 X"},   // exact tie, even neighbour above
      {2.675, "2.67 X"},   // binary value is 2.67499999…
      {-0.001, "-0.00 X"},
      {1234567.891, "1234567.89 X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::format_measurement(c.value, "X"), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace ondravel
