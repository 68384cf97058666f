/*
 * Checks the lookup from character to code against known pairs, then the reverse lookup by a round
 * trip over the whole alphabet.
 */
#include "morse/code.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ondravel {
namespace {

TEST(FindMorseCode, KnowsLettersAndDigits) {
  struct {
    char character;
    const char* code;
  } cases[] = {
      {'A', ".-"},    {'a', ".-"},    {'B', "-..."},  {'E', "."},     {'H', "...."}, {'Q', "--.-"},
      {'T', "-"},     {'Z', "--.."},  {'z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'4', "....-"},
      {'5', "....."}, {'9', "----."}, {' ', ""},      {'?', ""},      {'\0', ""},     {'/', ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_morse_code(c.character), c.code) << c.character;
}

TEST(FindMorseCharacter, InvertsFindMorseCode) {
  std::set<std::string> codes;
  // The round trip would fail for the later of two characters sharing a code, since the search
  // returns the first match.
  for (char c : morse_alphabet()) {
    const std::string code(find_morse_code(c));
    EXPECT_EQ(find_morse_character(code), c) << code;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 36u) << "every character has its own code";
  EXPECT_EQ(find_morse_character(""), '\0');
  // Six symbols are more than any entry has; the longest, the digits, have five.
  EXPECT_EQ(find_morse_character("......"), '\0');
  EXPECT_EQ(find_morse_character(".-.-.-"), '\0');
}

}  // namespace
}  // namespace ondravel
