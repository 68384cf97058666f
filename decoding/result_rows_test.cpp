#include "decoding/result_rows.h"

#include <gtest/gtest.h>

#include "decoding/beacon.h"

namespace ondravel {
namespace {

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
  const decoded_data data = decode_hex_data("000000D5F7");
  const auto rows = make_result_rows(data);
  ASSERT_EQ(rows.size(), 13u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], result_row(data[i].label, std::get<std::string>(data[i].value)));
  }
}

TEST(MakeResultRows, WholeNumbersInDecimalWithoutPadding) {
  const decoded_data data = {{"A", 0}, {"B", 15}, {"C", 7}};
  const std::vector<result_row> expected = {{"A", "0"}, {"B", "15"}, {"C", "7"}};
  EXPECT_EQ(make_result_rows(data), expected);
}

TEST(ListRowLabels, MatchesTheRowsOfEachTypeInOrder) {
  for (const char* token : {"807E8066AA", "0000010000", "FFFFFEFFFF", "FFFFFFFFFF"}) {
    const auto rows = make_result_rows(decode_hex_data(token));
    std::vector<std::string> labels;
    for (const auto& [label, text] : rows) labels.push_back(label);
    EXPECT_EQ(list_row_labels(rows.front().second), labels) << token;
  }
  EXPECT_EQ(list_row_labels("Type 1").size(), 14u);
  EXPECT_EQ(list_row_labels("Type 2").size(), 13u);
  EXPECT_THROW(list_row_labels("Type 3"), std::invalid_argument);
}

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

}  // namespace
}  // namespace ondravel
