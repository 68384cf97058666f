/*
 * Takes the telemetry word out of a line, expands it to a string of '0' and '1' and hands that to
 * the decoder its type bit selects. The length is checked before the digits, so a word wrong in
 * both ways is refused for its length. Refusals travel as exceptions to the caller, which can turn
 * them into a short message and a longer explanation. The explanation looks the word up in the
 * line again, so it needs the same text that was refused.
 */
#include "decoding/beacon.h"

#include <cstdio>
#include <set>

#include "decoding/frame_reader.h"
#include "decoding/text.h"
#include "decoding/type1.h"
#include "decoding/type2.h"

namespace ondravel {

// The 10 is spelled out in the text, so a change of token_length needs a change here too.
token_length_error::token_length_error()
    : std::runtime_error("The hexadecimal string must have 10 characters.") {}

namespace detail {

std::string make_printable(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string printable;
  printable.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character. Unsigned, bytes from 0x80 up are copied as they are and multi-byte characters
    // stay whole.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      printable += "\\x";
      printable += hex_digits[byte >> 4];
      printable += hex_digits[byte & 0xF];
    } else {
      printable += c;
    }
  }
  return printable;
}

}  // namespace detail

namespace {

std::string describe_parse_error(std::string_view token) {
  std::string message = "\"";
  message.append(detail::make_printable(token));
  message.append("\" is not a hexadecimal number; use only the digits 0-9 and A-F.");
  return message;
}

}  // namespace

parse_error::parse_error(std::string_view token) : std::runtime_error(describe_parse_error(token)) {}

std::string extract_hexadecimal(std::string_view text) {
  std::string normalized = normalize_beacon_text(text);
  // Normalizing has already trimmed the line, so a space at its end does not count: "807E8066AA "
  // is taken whole.
  if (normalized.find(' ') == std::string::npos) return normalized;
  return std::string(find_last_word(normalized));
}

void check_token_length(std::string_view token) {
  if (count_characters(token) != token_length) throw token_length_error();
}

namespace {

// Lower case has to count as a digit because explain_parse_failure tests the word as typed, before
// upper-casing. -1 marks a non-digit.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string hex_to_bin(std::string_view token) {
  if (token.empty()) throw parse_error(token);
  std::string bits;
  bits.reserve(4 * token.size());
  for (char c : token) {
    const int value = hex_digit_value(c);
    if (value < 0) throw parse_error(token);
    // Highest bit first: 'A' is 10 and gives "1010".
    for (int bit = 3; bit >= 0; --bit) bits.push_back(((value >> bit) & 1) != 0 ? '1' : '0');
  }
  return bits;
}

decoded_data decode_hex_data(std::string_view token) {
  check_token_length(token);
  const std::string binary_string = hex_to_bin(token);
  // The string holds exactly 40 bits by now, since ten characters passed and each proved to be a
  // one-byte digit; that makes the index valid. In 807E8066AA the seventh digit, 6, is 0110, so
  // its top bit is 0 and the data is Type 1.
  const bool format_identifier = binary_string[detail::type_bit] == '1';
  return format_identifier ? decode_type2(binary_string) : decode_type1(binary_string);
}

std::vector<row_source> trace_hex_data(std::string_view token) {
  check_token_length(token);
  const std::string binary_string = hex_to_bin(token);
  // Must pick the type as decode_hex_data does, or the sources would not line up with the rows.
  const bool format_identifier = binary_string[detail::type_bit] == '1';
  return format_identifier ? trace_type2(binary_string) : trace_type1(binary_string);
}

std::string describe_decode_error(const std::exception& error) {
  if (dynamic_cast<const token_length_error*>(&error) != nullptr) return error.what();
  return std::string("Failed to decode the data: ") + error.what();
}

decoded_data decode_beacon(std::string_view text) {
  // extract_hexadecimal normalizes the text itself.
  return decode_hex_data(extract_hexadecimal(text));
}

namespace {

std::string name_code_point(char32_t code_point) {
  char name[16];
  // %04X sets a minimum width: a tab gives U+0009, while U+1F6F0 keeps its five digits.
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

// `word` in quotes, each invisible character as <U+XXXX>.
std::string quote_word(std::string_view word) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < word.size();) {
    const auto c = detail::decode_utf8_char(word.substr(at));
    if (detail::is_invisible(c.code_point) || c.code_point == 0xFFFD) {
      quoted += '<' + name_code_point(c.code_point) + '>';
    } else {
      quoted.append(word.substr(at, c.length));
    }
    at += c.length;
  }
  return quoted + '"';
}

// The word extract_hexadecimal takes, before upper-casing.
std::string_view find_typed_word(std::string_view text) {
  // The choice between whole line and last word must mirror extract_hexadecimal, or an explanation
  // would quote a word other than the one refused.
  const std::string_view trimmed = trim_beacon_text(text);
  return trimmed.find(' ') == std::string_view::npos ? trimmed : find_last_word(trimmed);
}

std::string explain_length(std::string_view text) {
  const std::string_view trimmed = trim_beacon_text(text);
  const std::string_view word = find_typed_word(text);
  if (word.empty()) return "The line holds no word to decode.";
  std::string explanation = "The word taken, " + quote_word(word) + ", has " +
                            std::to_string(count_characters(word)) + " characters, not " +
                            std::to_string(token_length) + ".";
  if (trimmed.find(' ') != std::string_view::npos) return explanation;
  // The set drops repeats and sorts by code point, so the names come out in a fixed order.
  std::set<char32_t> separators;
  for (std::size_t at = 0; at < trimmed.size();) {
    const auto c = detail::decode_utf8_char(trimmed.substr(at));
    if (detail::is_unicode_whitespace(c.code_point)) separators.insert(c.code_point);
    at += c.length;
  }
  if (separators.empty()) return explanation;
  std::string names;
  for (char32_t separator : separators) names += (names.empty() ? "" : ", ") + name_code_point(separator);
  return explanation + "\nThe line has no plain space (U+0020), so it was taken whole: only a plain space "
                       "separates words, and the line's other spaces (" + names + ") do not.";
}

std::string explain_parse_failure(std::string_view text) {
  const std::string_view word = find_typed_word(text);
  std::size_t position = 1;
  for (std::size_t at = 0; at < word.size(); ++position) {
    const auto c = detail::decode_utf8_char(word.substr(at));
    if (c.length > 1 || hex_digit_value(word[at]) < 0) {
      const std::string character = detail::is_invisible(c.code_point) || c.code_point == 0xFFFD
                                        ? name_code_point(c.code_point)
                                        : '"' + std::string(word.substr(at, c.length)) + "\" (" +
                                              name_code_point(c.code_point) + ')';
      return "Character " + std::to_string(position) + " of " + quote_word(word) + ", " + character +
             ", is not a hexadecimal digit (0-9, A-F).";
    }
    at += c.length;
  }
  // Reached when the word is empty or has no wrong digit, as can happen if `text` is not the line
  // the error came from.
  return {};
}

}  // namespace

std::string explain_decode_error(std::string_view text, const std::exception& error) {
  if (dynamic_cast<const token_length_error*>(&error) != nullptr) return explain_length(text);
  if (dynamic_cast<const parse_error*>(&error) != nullptr) return explain_parse_failure(text);
  return {};
}

}  // namespace ondravel
