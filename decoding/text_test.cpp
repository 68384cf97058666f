#include "decoding/text.h"

#include <gtest/gtest.h>

#include <string>

namespace ondravel {
namespace {

TEST(NormalizeBeaconText, TrimsUnicodeWhitespaceAndUpperCasesAscii) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"  abc\t\r\n", "ABC"},
      {"\u00A0\u2003a b\u3000\u2029", "A B"},
      {"\u200Babc", "\u200BABC"},  // zero-width space is not whitespace
      {"\u00E9a", "\u00E9A"},      // non-ASCII letters are kept as typed
      {"\xFF" "a \xC3", "\xFF" "A \xC3"},  // malformed bytes are kept
      {"", ""},
      {"\u3000", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_beacon_text(c.text), c.expected) << c.text;
  }
}

TEST(FindLastWord, SplitsAtRunsOfAnyWhitespace) {
  EXPECT_EQ(find_last_word("  a  b\t\tc\n\u00A0d\u3000 "), "d");
  EXPECT_EQ(find_last_word("a b\u2029\u2003cd"), "cd");
  EXPECT_EQ(find_last_word("\u3000 \t"), "");
  EXPECT_EQ(find_last_word("word"), "word");
}

TEST(CountCharacters, CountsCodePoints) {
  struct {
    const char* text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"807E8066AA", 10},
      {"\u00B0", 1},
      {"\u3000", 1},
      {"\xF0\x9F\x93\xA1", 1},  // satellite antenna emoji
      {"\xC3", 1},              // truncated sequence
      {"\xC0\xAF", 2},          // overlong '/' : two malformed bytes
      {"\xED\xA0\x80", 3},      // surrogate: three malformed bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_characters(c.text), c.count) << c.text;
  }
}

}  // namespace
}  // namespace ondravel
