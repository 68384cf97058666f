/*
 * Checks the Type 1 decoder from the outside, first with whole frames and then with frames that
 * differ from all zeros in a few chosen bits. The whole frames pin every label, value and
 * position. The sparse ones show which bit drives which entry, with an all-zero decode as the
 * baseline. The last test covers input that must be refused.
 */
#include "decoding/type1.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "decoding/beacon.h"

namespace ondravel {
namespace {

// Forty '0' with the given bits set.
std::string frame_with_bits(std::initializer_list<unsigned> bits) {
  std::string frame(40, '0');
  // The string index is the bit number, so bit 0 is the leftmost character. An index of 40 or more
  // would write outside the string's digits.
  for (unsigned bit : bits) frame[bit] = '1';
  return frame;
}

// Returns a reference into `data`, so the result must be used or copied while `data` is alive. A
// missing label throws, which fails the calling test.
const decoded_value& value_of(const decoded_data& data, const std::string& label) {
  for (const auto& entry : data) {
    if (entry.label == label) return entry.value;
  }
  throw std::out_of_range("no entry " + label);
}

TEST(DecodeType1, SampleFrame) {
  // The fourth byte, 66, is 01100110: bits 25 and 26 give Normal, 27 and 28 are clear, 29 gives
  // Success and 30 lights +Y. The last byte, AA, is 10101010: bits 32 and 34 light -Z and +Z, and
  // bits 35 to 38 are 0101, which is 5 hours.
  const decoded_data expected = {
      {"Message Type", std::string("Type 1")},
      {"Battery Voltage (V)", std::string("3.30 V")},
      {"Battery Current (mA)", std::string("23.70 mA")},
      {"Battery Temperature (\u00B0C)", std::string("25.04 \u00B0C")},
      {"Operation Modes", std::string("Normal")},
      {"Kill Switch Main", std::string("Normal")},
      {"Kill Switch FAB", std::string("Normal")},
      {"Antenna Deploy Status", std::string("Success")},
      {"Solar Cells Status", solar_cell_status{{"Solar Cell +Y", true},
                                               {"Solar Cell +X", false},
                                               {"Solar Cell -Z", true},
                                               {"Solar Cell -X", false},
                                               {"Solar Cell +Z", true}}},
      {"Time After Last Reset (hours)", 5},
  };
  EXPECT_EQ(decode_type1(hex_to_bin("807E8066AA")), expected);
  // Bit 39 is not read.
  EXPECT_EQ(decode_type1(hex_to_bin("807E8066AB")), expected);
}

TEST(DecodeType1, AllZeroFrame) {
  // Zero bits do not mean zero readings: raw 0 gives 6330.00 mA and an invalid temperature.
  const decoded_data expected = {
      {"Message Type", std::string("Type 1")},
      {"Battery Voltage (V)", std::string("0.00 V")},
      {"Battery Current (mA)", std::string("6330.00 mA")},
      {"Battery Temperature (\u00B0C)", std::string("Invalid Temperature")},
      {"Operation Modes", std::string("Unknown")},
      {"Kill Switch Main", std::string("Normal")},
      {"Kill Switch FAB", std::string("Normal")},
      {"Antenna Deploy Status", std::string("Unsuccess")},
      {"Solar Cells Status", solar_cell_status{{"Solar Cell +Y", false},
                                               {"Solar Cell +X", false},
                                               {"Solar Cell -Z", false},
                                               {"Solar Cell -X", false},
                                               {"Solar Cell +Z", false}}},
      {"Time After Last Reset (hours)", 0},
  };
  EXPECT_EQ(decode_type1(std::string(40, '0')), expected);
}

TEST(DecodeType1, EachStatusBitMovesOnlyItsOwnField) {
  struct {
    std::initializer_list<unsigned> bits;
    const char* label;
    const char* word;
  } cases[] = {
      {{25}, "Operation Modes", "Unknown"},
      {{26}, "Operation Modes", "Unknown"},
      {{25, 26}, "Operation Modes", "Normal"},
      {{27}, "Kill Switch Main", "Kill"},
      {{28}, "Kill Switch FAB", "Kill"},
      {{29}, "Antenna Deploy Status", "Success"},
  };
  // The mode reads Unknown here too, so bits 25 and 26 alone leave the whole result equal to this
  // baseline and only the pair changes it.
  const decoded_data zero = decode_type1(std::string(40, '0'));
  for (const auto& c : cases) {
    const decoded_data data = decode_type1(frame_with_bits(c.bits));
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i].label == c.label) {
        EXPECT_EQ(std::get<std::string>(data[i].value), c.word) << c.label;
      } else {
        // Comparing every other entry with the baseline catches a range that overlaps its
        // neighbour.
        EXPECT_EQ(data[i], zero[i]) << "setting a bit of " << c.label << " changed " << data[i].label;
      }
    }
  }
}

TEST(DecodeType1, SolarCellBitsInOrder) {
  const char* labels[] = {"Solar Cell +Y", "Solar Cell +X", "Solar Cell -Z", "Solar Cell -X", "Solar Cell +Z"};
  for (unsigned bit = 30; bit < 35; ++bit) {
    // The decoded frame is a temporary that dies at the end of this statement, so `cells` has to
    // be a copy and not a reference.
    const auto cells = std::get<solar_cell_status>(value_of(decode_type1(frame_with_bits({bit})), "Solar Cells Status"));
    ASSERT_EQ(cells.size(), 5u);
    for (unsigned i = 0; i < 5; ++i) {
      EXPECT_EQ(cells[i].first, labels[i]);
      // Bit 32, for example, must light cells[2], "Solar Cell -Z", and leave the other four dark.
      EXPECT_EQ(cells[i].second, i == bit - 30) << "bit " << bit << " cell " << labels[i];
    }
  }
}

TEST(DecodeType1, HoursAreBits35To38) {
  EXPECT_EQ(std::get<int>(value_of(decode_type1(frame_with_bits({35, 36, 37, 38})), "Time After Last Reset (hours)")), 15);
  // Bit 35 is the most significant of the four, so alone it is worth 8.
  EXPECT_EQ(std::get<int>(value_of(decode_type1(frame_with_bits({35})), "Time After Last Reset (hours)")), 8);
  // Bit 38 is worth 1. A range that ran on into bit 39 would read 3 here.
  EXPECT_EQ(std::get<int>(value_of(decode_type1(frame_with_bits({38, 39})), "Time After Last Reset (hours)")), 1);
}

TEST(DecodeType1, RefusesMalformedFrames) {
  // One digit short, one digit over, and the right length with a character that is not binary.
  for (const std::string& frame : {std::string(39, '0'), std::string(41, '0'), std::string(39, '0') + "2"}) {
    EXPECT_THROW(decode_type1(frame), std::invalid_argument) << frame;
  }
}

}  // namespace
}  // namespace ondravel
