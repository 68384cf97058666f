/*
 * Checks the Type 2 decoder with whole frames, single flag bits, partly set mission fields and
 * malformed input. Successful decodes go through values_of, which checks the labels and reduces
 * the result to a list of texts. The tests then address entries by position: the message type at
 * 0, the gyros at 1 to 3, the flags at 4 to 10 and the mission fields at 11 and 12.
 */
#include "decoding/type2.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "decoding/beacon.h"

namespace ondravel {
namespace {

const std::vector<std::string> type2_labels = {
    "Message Type",       "Gyro X axis (deg/s)",     "Gyro Y axis (deg/s)",     "Gyro Z axis (deg/s)",
    "HSSC Automatical Trial", "COM to MAIN Flag",     "RESET to MAIN Flag",      "FAB to MAIN Flag",
    "Battery Heater",     "Reservation Command",     "Uplink Success",          "Mission Status (ON/OFF)",
    "Mission Operating Status",
};

// The decoded values, checking on the way that the labels are the Type 2
// labels in order and that every value is a text.
std::vector<std::string> values_of(const decoded_data& data) {
  std::vector<std::string> values;
  std::vector<std::string> labels;
  for (const auto& entry : data) {
    labels.push_back(entry.label);
    // std::get throws if an entry holds something other than a text, which fails the test.
    values.push_back(std::get<std::string>(entry.value));
  }
  // EXPECT and not ASSERT, because ASSERT macros can only be used in functions returning void.
  EXPECT_EQ(labels, type2_labels);
  return values;
}

TEST(DecodeType2, WholeFrames) {
  // In the first frame D5 is 11010101: bit 24 is the type, and bits 25 to 31 read 1010101, so the
  // flags alternate from Done to Success. F7 then gives 1111, ON, and 0111, Not Operating.
  struct {
    std::string frame;
    std::vector<std::string> values;
  } cases[] = {
      {hex_to_bin("000000D5F7"),
       {"Type 2", "0 deg/s", "0 deg/s", "0 deg/s", "Done", "No Comm", "Comm", "No Comm", "ON", "Nothing",
        "Success", "ON", "Not Operating"}},
      {hex_to_bin("FFFFFFFFFF"),
       {"Type 2", "255 deg/s", "255 deg/s", "255 deg/s", "Done", "Comm", "Comm", "Comm", "ON", "Reserve",
        "Success", "ON", "Operating"}},
      {hex_to_bin("0000008000"),
       {"Type 2", "0 deg/s", "0 deg/s", "0 deg/s", "Not Done", "No Comm", "No Comm", "No Comm", "OFF",
        "Nothing", "Not Success", "OFF", "Not Operating"}},
      {hex_to_bin("0A64FF80EF"),
       {"Type 2", "10 deg/s", "100 deg/s", "255 deg/s", "Not Done", "No Comm", "No Comm", "No Comm", "OFF",
        "Nothing", "Not Success", "OFF", "Operating"}},
      {hex_to_bin("000000807E"),
       {"Type 2", "0 deg/s", "0 deg/s", "0 deg/s", "Not Done", "No Comm", "No Comm", "No Comm", "OFF",
        "Nothing", "Not Success", "OFF", "Not Operating"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_of(decode_type2(c.frame)), c.values) << c.frame;
  }
}

TEST(DecodeType2, OneBitFlagsInOrder) {
  // Bits 25 to 31, each alone, turn on exactly one of the seven flags.
  const char* on_words[] = {"Done", "Comm", "Comm", "Comm", "ON", "Reserve", "Success"};
  const char* off_words[] = {"Not Done", "No Comm", "No Comm", "No Comm", "OFF", "Nothing", "Not Success"};
  for (unsigned bit = 25; bit < 32; ++bit) {
    std::string frame(40, '0');
    // Bit 24 marks the frame as Type 2. No field covers it, so it does not disturb the flags.
    frame[24] = '1';
    frame[bit] = '1';
    const auto values = values_of(decode_type2(frame));
    for (unsigned flag = 0; flag < 7; ++flag) {
      // The offset 4 skips the message type and the three gyros: bit 27 is flag 2, found at
      // values[6].
      EXPECT_EQ(values[4 + flag], flag == bit - 25 ? on_words[flag] : off_words[flag]) << "bit " << bit;
    }
  }
}

TEST(DecodeType2, MissionFieldsCountOnlyWhenAllFourBitsAreSet) {
  // 1110 and 0111 in both fields: three bits set is not enough.
  for (const char* tail : {"EE", "77", "E7"}) {
    // FF sets bit 31, so with the tail EE a mission status range starting one bit early would see
    // 1111 and wrongly read ON.
    const auto values = values_of(decode_type2(hex_to_bin(std::string("000000FF") + tail)));
    EXPECT_EQ(values[11], "OFF") << tail;
    EXPECT_EQ(values[12], "Not Operating") << tail;
  }
}

TEST(DecodeType2, RefusesMalformedFrames) {
  // Valid digits but too few, then the right length with a character that is not a digit.
  EXPECT_THROW(decode_type2(std::string(8, '1')), std::invalid_argument);
  EXPECT_THROW(decode_type2(std::string(39, '1') + "x"), std::invalid_argument);
}

}  // namespace
}  // namespace ondravel
