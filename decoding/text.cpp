/*
 * Splits, trims and measures UTF-8 text without assuming it is well formed. skip does the scanning
 * for trimming and word finding, and decode_utf8_char supplies one character at a time. A
 * malformed byte counts as one character, U+FFFD, of length 1, so each loop moves forward on any
 * input. Trimmed texts and words are views into the caller's string, which must outlive them.
 */
#include "decoding/text.h"

namespace ondravel {
namespace detail {

// `text` must not be empty, as the first byte is read at once. The lead byte gives the length and
// the top bits, and each following byte adds six: C2 B0 gives 2, then 2 * 64 + 0x30 = 0xB0, the
// degree sign.
utf8_char decode_utf8_char(std::string_view text) {
  constexpr utf8_char malformed{1, U'\uFFFD'};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return {1, lead};

  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;  // rejects overlong forms
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return malformed;
  }
  // A character cut off at the end of the text is malformed, which also keeps the loop below
  // within the view.
  if (text.size() < length) return malformed;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return malformed;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms (C0 80 would be 0), surrogates, and values past the last code point,
  // which lead bytes F5 to F7 would otherwise reach.
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return malformed;
  }
  return {length, code_point};
}

// The zero-width space U+200B is not whitespace here, so it does not separate words; is_invisible
// covers it.
bool is_unicode_whitespace(char32_t c) {
  // White_Space property of Unicode 15.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20 ||
         c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_invisible(char32_t c) {
  // Cc, Cf and the other Default_Ignorable_Code_Point ranges of Unicode 15.
  struct range {
    char32_t first;
    char32_t last;
  };
  static constexpr range ranges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
      {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  // Adds spaces the table does not hold, such as U+00A0 and U+2028. The plain space is the one
  // whitespace character not counted as invisible.
  if (c != 0x20 && is_unicode_whitespace(c)) return true;
  for (const range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace detail

namespace {

// Byte offset just past the first run of non-whitespace starting at `from`,
// or of whitespace when `whitespace` is true.
std::size_t skip(std::string_view text, std::size_t from, bool whitespace) {
  while (from < text.size()) {
    // Beacon lines are nearly all ASCII: spare it the UTF-8 decoding.
    const auto byte = static_cast<unsigned char>(text[from]);
    if (byte < 0x80) {
      if (detail::is_unicode_whitespace(byte) != whitespace) break;
      ++from;
      continue;
    }
    const auto c = detail::decode_utf8_char(text.substr(from));
    if (detail::is_unicode_whitespace(c.code_point) != whitespace) break;
    from += c.length;
  }
  return from;
}

}  // namespace

// UTF-8 is scanned forwards only, so `end` is moved past each word in turn and the last one
// decides. In " AB CD " begin is 1 and end goes 3, then 6, giving "AB CD". Text of whitespace
// alone gives an empty view.
std::string_view trim_beacon_text(std::string_view text) {
  const std::size_t begin = skip(text, 0, true);
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    at = skip(text, at, false);
    end = at;
    at = skip(text, at, true);
  }
  return text.substr(begin, end - begin);
}

std::string normalize_beacon_text(std::string_view text) {
  std::string result(trim_beacon_text(text));
  for (char& c : result) {
    // Only ASCII letters change. Bytes of longer UTF-8 characters fall outside 'a' to 'z', so they
    // are left whole.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Trailing whitespace is ignored, and a text without words gives an empty view.
std::string_view find_last_word(std::string_view text) {
  std::string_view last;
  for (std::size_t at = skip(text, 0, true); at < text.size();) {
    const std::size_t end = skip(text, at, false);
    last = text.substr(at, end - at);
    at = skip(text, end, true);
  }
  return last;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += detail::decode_utf8_char(text.substr(at)).length) {
    ++count;
  }
  return count;
}

}  // namespace ondravel
