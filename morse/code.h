// International Morse code for the characters of a beacon line: the 26
// letters and the 10 digits.
#pragma once

#include <string_view>

namespace ondravel {

// The code of `character` as dots and dashes, e.g. ".-" for 'A'. Letters may
// be upper or lower case. Empty for a character Morse has no code for here.
std::string_view find_morse_code(char character);

// The upper-case letter or digit whose code is `code`, or '\0' when none is.
char find_morse_character(std::string_view code);

// The value 0-15 of an upper-case hexadecimal digit, or -1 for any other
// character.
int find_hex_digit(char c);

// The characters find_morse_code knows, letters first.
std::string_view morse_alphabet();

}  // namespace ondravel
