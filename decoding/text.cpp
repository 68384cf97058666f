#include "decoding/text.h"

namespace ondravel {
namespace detail {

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
  if (text.size() < length) return malformed;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return malformed;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return malformed;
  }
  return {length, code_point};
}

bool is_unicode_whitespace(char32_t c) {
  // White_Space property of Unicode 15.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20 ||
         c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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

std::string normalize_beacon_text(std::string_view text) {
  const std::size_t begin = skip(text, 0, true);
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    at = skip(text, at, false);
    end = at;
    at = skip(text, at, true);
  }
  std::string result(text.substr(begin, end - begin));
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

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
