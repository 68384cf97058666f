// Row texts looked up by raw bits against the decoder itself.
#include "decoding/row_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoding/beacon.h"

namespace ondravel {
namespace {

TEST(RowTexts, ReadsOnlyTokensOfTenHexadecimalDigits) {
  const struct {
    std::string_view token;
    std::optional<std::uint64_t> frame;
  } cases[] = {
      {"807E8066AA", 0x807E8066AAu},
      {"807e8066aa", 0x807E8066AAu},
      {"FFFFFFFFFF", 0xFFFFFFFFFFu},
      {"0000000000", 0u},
      {"807E8066A", std::nullopt},
      {"807E8066AA0", std::nullopt},
      {"807E8066AG", std::nullopt},
      {"0x7E8066AA", std::nullopt},
      {"807E 066AA", std::nullopt},
      {"807E8066A\xC3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_token_bits(c.token), c.frame) << c.token;
}

// Each row's label, text, place and the size of its result, so that a row
// shaped from the wrong value, label, row or type shows.
std::string shape_plainly(const std::vector<result_row>& rows, std::size_t index) {
  return std::to_string(index) + "/" + std::to_string(rows.size()) + " " + rows[index].first + "=" +
         rows[index].second + ";";
}

TEST(RowTexts, EveryRowIsWhatTheDecoderGives) {
  const row_text_tables tables(shape_plainly);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> frames = {0, 0xFFFFFFFFFF, 0x807E8066AA, 0x21F0A0FF00, 0x0000008000, 0xFFFFFF7FFF};
  for (int i = 0; i < 20000; ++i) frames.push_back(random() & 0xFFFFFFFFFF);
  for (const std::uint64_t frame : frames) {
    char token[11];
    std::snprintf(token, sizeof token, "%010llX", static_cast<unsigned long long>(frame));
    const std::vector<result_row> rows = make_result_rows(decode_hex_data(token));
    std::string expected;
    for (std::size_t index = 0; index < rows.size(); ++index) expected += shape_plainly(rows, index);
    std::string looked_up = "kept ";
    tables.append_rows(looked_up, frame);
    ASSERT_EQ(looked_up, "kept " + expected) << token;
    ASSERT_EQ(tables.name_type(frame), rows.front().second) << token;
  }
}

}  // namespace
}  // namespace ondravel
