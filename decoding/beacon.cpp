#include "decoding/beacon.h"

#include "decoding/text.h"
#include "decoding/type1.h"
#include "decoding/type2.h"

namespace ondravel {

token_length_error::token_length_error()
    : std::runtime_error("The hexadecimal string must have 10 characters.") {}

namespace detail {

std::string make_printable(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string printable;
  printable.reserve(text.size());
  for (char c : text) {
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
  if (normalized.find(' ') == std::string::npos) return normalized;
  return std::string(find_last_word(normalized));
}

void check_token_length(std::string_view token) {
  if (count_characters(token) != token_length) throw token_length_error();
}

namespace {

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
    for (int bit = 3; bit >= 0; --bit) bits.push_back(((value >> bit) & 1) != 0 ? '1' : '0');
  }
  return bits;
}

decoded_data decode_hex_data(std::string_view token) {
  check_token_length(token);
  const std::string binary_string = hex_to_bin(token);
  const bool format_identifier = binary_string[24] == '1';
  return format_identifier ? decode_type2(binary_string) : decode_type1(binary_string);
}

std::string describe_decode_error(const std::exception& error) {
  if (dynamic_cast<const token_length_error*>(&error) != nullptr) return error.what();
  return std::string("Failed to decode the data: ") + error.what();
}

decoded_data decode_beacon(std::string_view text) {
  // extract_hexadecimal normalizes the text itself.
  return decode_hex_data(extract_hexadecimal(text));
}

}  // namespace ondravel
