/*
 * Translates both ways between characters and Morse codes through two constant tables matched by
 * position, and reads hexadecimal digits by their place in a string.
 */
#include "morse/code.h"

#include <array>
#include <cstddef>

namespace ondravel {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Entry i is the code of alphabet[i], so '0' at index 26 gives "-----"; reordering one table alone
// mispairs them. Too few entries would still compile, leaving empty codes at the end.
constexpr std::array<std::string_view, alphabet.size()> codes = {
    ".-",    "-...",  "-.-.",  "-..",   ".",     "..-.",  "--.",   "....",  "..",
    ".---",  "-.-",   ".-..",  "--",    "-.",    "---",   ".--.",  "--.-",  ".-.",
    "...",   "-",     "..-",   "...-",  ".--",   "-..-",  "-.--",  "--..",  "-----",
    ".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----.",
};

}  // namespace

std::string_view find_morse_code(char character) {
  if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
  const std::size_t index = alphabet.find(character);
  return index == std::string_view::npos || character == '\0' ? std::string_view{} : codes[index];
}

char find_morse_character(std::string_view code) {
  // A linear scan over whole codes: a prefix or an empty code matches no entry and falls through
  // to '\0'.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == code) return alphabet[i];
  }
  return '\0';
}

std::string_view morse_alphabet() { return alphabet; }

int find_hex_digit(char c) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  // The position is the value: 'B' is found at 11.
  const auto at = hex.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace ondravel
