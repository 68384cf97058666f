// From a beacon line to decoded telemetry: finds the 10-digit telemetry
// token, expands it into the 40-bit frame and decodes the frame's type.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/decoded_data.h"

namespace ondravel {

// Characters in a telemetry token: 5 bytes, most significant digit first.
inline constexpr std::size_t token_length = 10;

// A token whose length is not `token_length`. what() is the text shown to
// the user.
class token_length_error : public std::runtime_error {
 public:
  token_length_error();
};

// A token that is not a hexadecimal number. what() names the token, with
// control characters written as \xNN so that a NUL cannot cut the message
// short and a tab or line break cannot hide in it.
class parse_error : public std::runtime_error {
 public:
  explicit parse_error(std::string_view token);
};

// The telemetry word of a beacon line: the line is trimmed and upper-cased;
// if it then holds a space (U+0020) its last whitespace-separated word is
// returned, otherwise the whole line. Never throws; may return any length,
// including empty.
std::string extract_hexadecimal(std::string_view text);

// Throws token_length_error unless `token` has exactly `token_length`
// characters (code points, not bytes).
void check_token_length(std::string_view token);

// The token's value in binary, 4 characters of '0'/'1' per token character,
// most significant first. Accepts only the digits 0-9, A-F and a-f; anything
// else (signs, prefixes, underscores, an empty token) throws parse_error.
std::string hex_to_bin(std::string_view token);

// Decodes a 10-digit token: Type 1 when frame bit 24 is 0, Type 2 otherwise.
// Throws parse_error for a non-hexadecimal token and token_length_error for
// a token of the wrong length.
decoded_data decode_hex_data(std::string_view token);

// Where each row of make_result_rows(decode_hex_data(token)) came from, in
// the same order. Throws as decode_hex_data does.
std::vector<row_source> trace_hex_data(std::string_view token);

// The whole decode of one beacon line, as a press of Decode does it:
// normalize, extract the token, check its length, decode. Throws
// token_length_error or parse_error.
decoded_data decode_beacon(std::string_view text);

// What the user is told when a beacon line does not decode: a refused
// length's own text, else "Failed to decode the data: " and the reason.
std::string describe_decode_error(const std::exception& error);

// What was checked when beacon line `text` did not decode with `error`, to
// show beneath describe_decode_error's text: the word taken and its length
// (and why a line without a plain space was taken whole), or the first
// character that is not a hexadecimal digit with its position and code
// point. Words are quoted as typed; invisible characters appear as <U+XXXX>.
// Empty for any other error.
std::string explain_decode_error(std::string_view text, const std::exception& error);

namespace detail {

// `text` with its control characters (U+0000..U+001F, U+007F) as \xNN.
std::string make_printable(std::string_view text);

}  // namespace detail
}  // namespace ondravel
