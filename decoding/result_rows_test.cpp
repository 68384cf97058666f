/*
 * Checks the result rows mostly by decoding real tokens and comparing labels, texts, numbers and
 * bit sources with values worked out by hand. The sample 807E8066AA serves as the Type 1 frame in
 * several tests, and 21F0A0FF00 as a Type 2 frame. Other tests compare two paths with each other,
 * such as list_row_labels with the rows of a decoded token, so a change to a layout must keep both
 * in step.
 */
#include "decoding/result_rows.h"

#include <gtest/gtest.h>

#include <optional>

#include "decoding/battery.h"
#include "decoding/beacon.h"

namespace ondravel {
namespace {

// The token's bytes are 128, 126, 128, 0x66 and 0xAA. 0x66 is 01100110: bit 24 is 0 for Type 1,
// bits 25-26 give 3, bits 27 and 28 are 0, bit 29 is 1, and bits 30 and 31 are the first two
// cells. 0xAA is 10101010: three more cells 1, 0, 1, then 0101 in bits 35-38 for the 5 hours.
TEST(MakeResultRows, Type1SampleGivesFourteenRowsWithTheCellsFlattened) {
  const std::vector<result_row> expected = {
      {"Message Type", "Type 1"},
      {"Battery Voltage (V)", "3.30 V"},
      {"Battery Current (mA)", "23.70 mA"},
      {"Battery Temperature (\u00B0C)", "25.04 \u00B0C"},
      {"Operation Modes", "Normal"},
      {"Kill Switch Main", "Normal"},
      {"Kill Switch FAB", "Normal"},
      {"Antenna Deploy Status", "Success"},
      {"Solar Cell +Y", "True"},
      {"Solar Cell +X", "False"},
      {"Solar Cell -Z", "True"},
      {"Solar Cell -X", "False"},
      {"Solar Cell +Z", "True"},
      {"Time After Last Reset (hours)", "5"},
  };
  EXPECT_EQ(make_result_rows(decode_hex_data("807E8066AA")), expected);
}

TEST(MakeResultRows, Type2GivesOneRowPerEntry) {
  // The fourth byte, 0xD5, has its top bit set, which makes this a Type 2 frame.
  const decoded_data data = decode_hex_data("000000D5F7");
  const auto rows = make_result_rows(data);
  ASSERT_EQ(rows.size(), 13u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // std::get throws if an entry holds anything but a string, so this also checks that the Type 2
    // entries are all texts.
    EXPECT_EQ(rows[i], result_row(data[i].label, std::get<std::string>(data[i].value)));
  }
}

TEST(MakeResultRows, WholeNumbersInDecimalWithoutPadding) {
  // Built by hand, without the decoder, so that only the int branch of make_result_rows is
  // exercised.
  const decoded_data data = {{"A", 0}, {"B", 15}, {"C", 7}};
  const std::vector<result_row> expected = {{"A", "0"}, {"B", "15"}, {"C", "7"}};
  EXPECT_EQ(make_result_rows(data), expected);
}

TEST(ListRowLabels, MatchesTheRowsOfEachTypeInOrder) {
  // The first two tokens have bit 24 clear and the last two have it set, so each type is checked
  // with two different sets of values.
  for (const char* token : {"807E8066AA", "0000010000", "FFFFFEFFFF", "FFFFFFFFFF"}) {
    const auto rows = make_result_rows(decode_hex_data(token));
    std::vector<std::string> labels;
    for (const auto& [label, text] : rows) labels.push_back(label);
    // The first row's text is the message type itself, which picks the list to compare with.
    EXPECT_EQ(list_row_labels(rows.front().second), labels) << token;
  }
  EXPECT_EQ(list_row_labels("Type 1").size(), 14u);
  EXPECT_EQ(list_row_labels("Type 2").size(), 13u);
  EXPECT_THROW(list_row_labels("Type 3"), std::invalid_argument);
}

TEST(ListNumericLabels, NamesTheValuesThatAreNumbersInTableOrder) {
  // The first four labels are Type 1's and the three gyros are Type 2's. Rows that show words or
  // flags must not appear.
  const std::vector<std::string> expected = {
      "Battery Voltage (V)",   "Battery Current (mA)", "Battery Temperature (\u00B0C)",
      "Time After Last Reset (hours)", "Gyro X axis (deg/s)", "Gyro Y axis (deg/s)", "Gyro Z axis (deg/s)"};
  EXPECT_EQ(list_numeric_labels(), expected);
}

TEST(ReadRowNumber, ReadsTheBareValueAsANumber) {
  const auto type1 = make_result_rows(decode_hex_data("807E8066AA"));
  // The first byte, 0x21, is the X gyro's 33, and the fourth, 0xFF, sets the type bit.
  const auto type2 = make_result_rows(decode_hex_data("21F0A0FF00"));
  const struct {
    const std::vector<result_row>* rows;
    const char* label;
    std::optional<double> expected;
  } cases[] = {
      {&type1, "Battery Voltage (V)", 3.30},
      {&type1, "Battery Current (mA)", 23.70},
      {&type1, "Time After Last Reset (hours)", 5},
      {&type1, "Operation Modes", std::nullopt},
      {&type1, "Solar Cell +Y", std::nullopt},
      {&type1, "Gyro X axis (deg/s)", std::nullopt},  // the other type's
      {&type2, "Gyro X axis (deg/s)", 33},
      {&type2, "Battery Voltage (V)", std::nullopt},
  };
  // Doubles are compared exactly: the literal and the parsed text are the same decimal number, so
  // both round to the same double.
  for (const auto& [rows, label, expected] : cases) EXPECT_EQ(read_row_number(*rows, label), expected) << label;
  // A temperature without a value is no number.
  std::vector<result_row> invalid = type1;
  // The text is overwritten in a copy of the rows, which tests the reading of an invalid
  // temperature apart from the decoding that leads to one.
  for (auto& [label, text] : invalid) {
    if (label.starts_with("Battery Temperature")) text = invalid_temperature;
  }
  EXPECT_EQ(read_row_number(invalid, "Battery Temperature (\u00B0C)"), std::nullopt);
}

// "OFF" under "(ON/OFF)" shows that a parenthesis in the label is not enough: the text has to end
// with the whole of "ON/OFF", after a space, to be cut.
TEST(MakeBareValue, DropsOnlyTheUnitTheLabelNames) {
  const struct {
    const char* label;
    const char* text;
    const char* expected;
  } cases[] = {
      {"Battery Voltage (V)", "3.30 V", "3.30"},
      {"Battery Current (mA)", "-76.40 mA", "-76.40"},
      {"Battery Temperature (\u00B0C)", "25.04 \u00B0C", "25.04"},
      {"Battery Temperature (\u00B0C)", "Invalid Temperature", ""},
      {"Gyro X axis (deg/s)", "0 deg/s", "0"},
      {"Time After Last Reset (hours)", "5", "5"},
      {"Mission Status (ON/OFF)", "OFF", "OFF"},
      {"Operation Modes", "Normal", "Normal"},
      {"Solar Cell +Y", "True", "True"},
      // A unit that is not the label's stays.
      {"Battery Voltage (V)", "3.30 mA", "3.30 mA"},
  };
  for (const auto& [label, text, expected] : cases) {
    EXPECT_EQ(make_bare_value(label, text), expected) << label << " / " << text;
  }
}

TEST(TraceHexData, GivesOneSourcePerRowWithItsBitsAndRawValue) {
  // Sources and rows are matched by index, so their counts must agree for both types, also when
  // the temperature's raw value is 0.
  for (const char* token : {"807E8066AA", "000000D5F7", "FFFFFFFFFF", "0000000000"}) {
    EXPECT_EQ(trace_hex_data(token).size(), make_result_rows(decode_hex_data(token)).size()) << token;
  }
  const std::vector<row_source> type1 = trace_hex_data("807E8066AA");
  const std::vector<std::string> described = {
      "bit 24, raw 0 (0x0)",
      "bits 0-7, raw 128 (0x80); 128 \u00D7 0.02578 = 3.30 V",
      "bits 8-15, raw 126 (0x7E); 126 \u00D7 (-50.05) + 6330 = 23.70 mA",
      "bits 16-23, raw 128 (0x80); 1185000 / (3976 - 298 \u00D7 ln(256 / 128 - 1)) - 273 = 25.04 \u00B0C",
      "bits 25-26, raw 3 (0x3)",
      "bit 27, raw 0 (0x0)",
      "bit 28, raw 0 (0x0)",
      "bit 29, raw 1 (0x1)",
      "bit 30, raw 1 (0x1)",
      "bit 31, raw 0 (0x0)",
      "bit 32, raw 1 (0x1)",
      "bit 33, raw 0 (0x0)",
      "bit 34, raw 1 (0x1)",
      "bits 35-38, raw 5 (0x5)",
  };
  ASSERT_EQ(type1.size(), described.size());
  for (std::size_t i = 0; i < type1.size(); ++i) EXPECT_EQ(describe_row_source(type1[i]), described[i]) << i;

  const std::vector<row_source> type2 = trace_hex_data("21F0A0FF00");
  // The expected end_bit is exclusive, so the single type bit is {24, 25}. The formulas are empty
  // because these rows have no conversion to explain.
  EXPECT_EQ(type2[0], (row_source{24, 25, 1, ""}));
  EXPECT_EQ(type2[1], (row_source{0, 8, 0x21, ""}));
  EXPECT_EQ(type2[11], (row_source{32, 36, 0, ""}));
  EXPECT_EQ(describe_row_source(type2[3]), "bits 16-23, raw 160 (0xA0)");
}

TEST(TraceHexData, TemperatureWithoutAValueSaysSo) {
  // Raw 0 would divide 256 by zero, so the formula ends in words instead of a result. Index 3 is
  // the temperature's row.
  EXPECT_EQ(trace_hex_data("0000000000")[3].formula,
            "1185000 / (3976 - 298 \u00D7 ln(256 / 0 - 1)) - 273 has no value");
  // Nine digits fail on length; ten characters with a 'G' pass the length check and fail on the
  // digit.
  EXPECT_THROW(trace_hex_data("807E8066A"), token_length_error);
  EXPECT_THROW(trace_hex_data("807E8066AG"), parse_error);
}

}  // namespace
}  // namespace ondravel
