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

}  // namespace
}  // namespace ondravel
