// UTF-8 text helpers for beacon lines pasted from anywhere: Unicode
// whitespace, code-point counting and upper case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ondravel {

// Removes leading and trailing Unicode whitespace (U+0020, tabs, line breaks,
// U+00A0, U+2000..U+200A, U+3000 and the rest of the set) and upper-cases the
// ASCII letters. Other characters are kept as they are: none of them can be a
// hexadecimal digit, so their case never changes whether a token decodes.
std::string normalize_beacon_text(std::string_view text);

// `text` without its leading and trailing Unicode whitespace, case kept.
std::string_view trim_beacon_text(std::string_view text);

// The last word of the text: empty when it holds only whitespace.
std::string_view find_last_word(std::string_view text);

// Number of characters (code points) in UTF-8 text. A byte that does not
// start a well-formed sequence counts as one character.
std::size_t count_characters(std::string_view text);

namespace detail {

// Length in bytes of the well-formed UTF-8 sequence at the start of `text`
// and its code point; a malformed byte gives length 1 and code point U+FFFD.
struct utf8_char {
  std::size_t length;
  char32_t code_point;
};
utf8_char decode_utf8_char(std::string_view text);

bool is_unicode_whitespace(char32_t code_point);

// Characters a reader cannot see or tell apart when printed: controls,
// format characters (U+200B, U+FEFF, bidi marks...), other default-ignorable
// characters and every whitespace character but U+0020.
bool is_invisible(char32_t code_point);

}  // namespace detail
}  // namespace ondravel
