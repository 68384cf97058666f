/*
 * Pins down the path from a beacon line to decoded data stage by stage: extracting the word,
 * checking its length, expanding its digits, decoding, and wording the refusals. Tables of inputs
 * are run against spelled-out results. thrown_message and explain_refusal turn an exception into
 * text, so that refusals can be compared as strings.
 */
#include "decoding/beacon.h"

#include <gtest/gtest.h>

#include <string>

namespace ondravel {
namespace {

// The message of the E thrown by f; fails the test if nothing is thrown.
// Any other exception type escapes and fails the test too.
template <class E, class F>
std::string thrown_message(F f) {
  try {
    f();
  } catch (const E& e) {
    // The text is copied into the result here, because what() points into an exception that is
    // about to be destroyed.
    return e.what();
  }
  // ADD_FAILURE records the failure but does not leave the function, so a value still has to be
  // returned.
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// Spelled out rather than taken from token_length_error().what(), so a change of the wording fails
// these tests.
const std::string length_message = "The hexadecimal string must have 10 characters.";

TEST(ExtractHexadecimal, FindsTheTelemetryWord) {
  struct {
    const char* text;
    const char* token;
  } cases[] = {
      {"807E8066AA", "807E8066AA"},
      {"807e8066aa", "807E8066AA"},
      {"Hollent  QW4NID 000000  807E8066AA", "807E8066AA"},
      {"hollent  qw4nid 000000  807e8066aa", "807E8066AA"},
      {"  \n807E8066AA \r\n", "807E8066AA"},
      {"A     B\n\nC", "C"},
      {"NAME\tCALL 000000\t807E8066AA", "807E8066AA"},  // a space is present: split at tabs too
      {"NAME\tCALL\t807E8066AA", "NAME\tCALL\t807E8066AA"},  // tabs only: taken whole
      {"NAME\u00A0CALL 807E8066AA", "807E8066AA"},          // no-break space separates
      {"\u3000NAME \u2003807E8066AA\u00A0", "807E8066AA"},  // ideographic and em spaces
      {"NAME\u00A0807E8066AA", "NAME\u00A0807E8066AA"},     // no U+0020 at all: whole
      {"", ""},
      {" \t\r\n ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_hexadecimal(c.text), c.token) << '"' << c.text << '"';
  }
}

TEST(ExtractHexadecimal, IsUnchangedWhenAppliedTwice) {
  for (const char* text : {"  Hollent  QW4NID 000000  807e8066aa\n", "a\tb", "x"}) {
    const std::string once = extract_hexadecimal(text);
    // A second pass finds no plain space to split at: a last word holds no white space, and a line
    // is taken whole when it has no plain space.
    EXPECT_EQ(extract_hexadecimal(once), once) << text;
  }
}

TEST(CheckTokenLength, CountsCharactersNotBytes) {
  EXPECT_NO_THROW(check_token_length("807E8066AA"));
  EXPECT_NO_THROW(check_token_length("807E8066A\u00C9"));  // 10 characters, 11 bytes
  // The last token has 11 characters, one of them two bytes long; the first shows that an empty
  // token is a length error too.
  for (const char* token : {"", "807E8066A", "807E8066AAB", "80\u00C97E8066AA"}) {
    EXPECT_EQ(thrown_message<token_length_error>([&] { check_token_length(token); }), length_message)
        << token;
  }
}

TEST(HexToBin, ExpandsEachDigitToFourBits) {
  EXPECT_EQ(hex_to_bin("807E8066AA"), "1000000001111110100000000110011010101010");
  EXPECT_EQ(hex_to_bin("807e8066aa"), "1000000001111110100000000110011010101010");
  EXPECT_EQ(hex_to_bin("0000000000"), std::string(40, '0'));
  EXPECT_EQ(hex_to_bin("FFFFFFFFFF"), std::string(40, '1'));
  // Leading zeros are kept, so frame positions do not shift; D5F7 ends the frame as 1101 0101 1111
  // 0111.
  EXPECT_EQ(hex_to_bin("000000D5F7"), std::string(24, '0') + "1101010111110111");
  EXPECT_EQ(hex_to_bin("0"), "0000");
}

// In ASCII, G follows F and ':' follows 9, so they test the upper edges of the digit ranges. A
// sign and a 0X prefix are forms that strtoull would accept in base 16.
TEST(HexToBin, RefusesEverythingButHexadecimalDigits) {
  for (const char* token : {"807E8066AG", "807E8066A:", "807E8O66AA", "+07E8066AA", "-07E8066AA",
                            "0X7E8066AA", "807E_066AA", "807E8066 A", "807E8066A\xEF\xBC\x91", ""}) {
    const std::string message = thrown_message<parse_error>([&] { hex_to_bin(token); });
    EXPECT_NE(message.find('"' + std::string(token) + '"'), std::string::npos) << message;
  }
}

TEST(DecodeHexData, SeventhDigitChoosesTheMessageType) {
  for (char digit : std::string("0123456789ABCDEF")) {
    for (const char* rest : {"000000_000", "FFFFFF_FFF", "807E80_6AA"}) {
      std::string token = rest;
      // The underscore marks the seventh place, the digit whose top bit is frame bit 24.
      token[6] = digit;
      // Letters come after digits in ASCII, so this holds for 8, 9 and A to F, the digits with
      // their top bit set.
      const bool type2 = digit >= '8';
      const auto data = decode_hex_data(token);
      ASSERT_FALSE(data.empty());
      EXPECT_EQ(data.front().label, "Message Type");
      EXPECT_EQ(std::get<std::string>(data.front().value), type2 ? "Type 2" : "Type 1") << token;
      EXPECT_EQ(data.size(), type2 ? 13u : 10u) << token;
    }
  }
}

TEST(DecodeHexData, RefusesTokensOfTheWrongLength) {
  for (const char* token : {"", "807E8066A", "807E8066AAB"}) {
    EXPECT_EQ(thrown_message<token_length_error>([&] { decode_hex_data(token); }), length_message);
  }
}

TEST(DecodeBeacon, RefusesLinesWhoseLastWordIsNotTenCharacters) {
  // A good token earlier in the line does not help: in the fifth line the last word has 11
  // characters, and in the last line the no-break space keeps everything together as one word of
  // 12.
  for (const char* text : {"", "   \n", "807E8066A", "807E8066AAB", "807E8066AA 807E8066AAB",
                           "HOLLENT\tQW4NID\t807E8066AA", "807E8066AA\u00A0X"}) {
    EXPECT_EQ(thrown_message<token_length_error>([&] { decode_beacon(text); }), length_message)
        << '"' << text << '"';
  }
}

TEST(DecodeBeacon, ParseErrorNamesTheUpperCasedToken) {
  // The message is built from the extracted token, so the typed "ag" appears as "AG".
  EXPECT_EQ(thrown_message<parse_error>([] { decode_beacon("Hollent  QW4NID 000000  807e8066ag"); }),
            "\"807E8066AG\" is not a hexadecimal number; use only the digits 0-9 and A-F.");
}

TEST(DecodeBeacon, ParseErrorShowsControlCharactersInTheToken) {
  // The length 10 is given because a string built from the bare pointer would end at the NUL. Ten
  // characters with no plain space are taken whole and pass the length check, so the control
  // characters reach hex_to_bin.
  EXPECT_EQ(thrown_message<parse_error>([] { decode_beacon(std::string("ab\0cd\tef\x7Fg", 10)); }),
            "\"AB\\x00CD\\x09EF\\x7FG\" is not a hexadecimal number; use only the digits 0-9 and A-F.");
}

TEST(DecodeBeacon, DecodesTheSampleLineAsItsLastWord) {
  EXPECT_EQ(decode_beacon("  Hollent  QW4NID 000000  807e8066aa\n"), decode_hex_data("807E8066AA"));
  EXPECT_EQ(decode_beacon("\u3000000000D5F7\u3000"), decode_hex_data("000000D5F7"));
}

TEST(DescribeDecodeError, PrefixesEverythingButTheLengthRefusal) {
  EXPECT_EQ(describe_decode_error(token_length_error()), "The hexadecimal string must have 10 characters.");
  EXPECT_EQ(describe_decode_error(parse_error("12345G7890")),
            std::string("Failed to decode the data: ") + parse_error("12345G7890").what());
}

// What explain_decode_error says about the line decode_beacon refused.
std::string explain_refusal(std::string_view line) {
  try {
    decode_beacon(line);
  } catch (const std::exception& error) {
    return explain_decode_error(line, error);
  }
  ADD_FAILURE() << "the line decoded: " << line;
  return {};
}

TEST(ExplainDecodeError, NamesTheWordTakenAndWhatIsWrongWithIt) {
  const std::string whole = "\nThe line has no plain space (U+0020), so it was taken whole: only a plain space "
                            "separates words, and the line's other spaces (";
  // A wrong length is reported before a wrong digit, so the rows that expect a "Character" message
  // have a word of exactly ten characters; U+200B and U+1F6F0 count as one each.
  struct {
    const char* line;
    std::string explanation;
  } cases[] = {
      {"", "The line holds no word to decode."},
      {" \t\u3000 ", "The line holds no word to decode."},
      {"807E8066A", "The word taken, \"807E8066A\", has 9 characters, not 10."},
      {"hollent qw4nid 807e8066aab", "The word taken, \"807e8066aab\", has 11 characters, not 10."},
      {"EX:Hollent  QW4NID 000000  807E8066AA.", "The word taken, \"807E8066AA.\", has 11 characters, not 10."},
      {"\u039F\u039F", "The word taken, \"\u039F\u039F\", has 2 characters, not 10."},
      // Only U+0020 separates words: with tabs alone the whole line is one word.
      {"HOLLENT\tQW4NID\t807E8066AA",
       "The word taken, \"HOLLENT<U+0009>QW4NID<U+0009>807E8066AA\", has 25 characters, not 10." + whole +
           "U+0009) do not."},
      {"HOLLENT\u00A0QW4NID\u3000\u00A0807E8066AA",
       "The word taken, \"HOLLENT<U+00A0>QW4NID<U+3000><U+00A0>807E8066AA\", has 26 characters, not 10." + whole +
           "U+00A0, U+3000) do not."},
      {"807E8066A\u200B", "Character 10 of \"807E8066A<U+200B>\", U+200B, is not a hexadecimal digit (0-9, A-F)."},
      {"hollent qw4nid 8o7e8066aa",
       "Character 2 of \"8o7e8066aa\", \"o\" (U+006F), is not a hexadecimal digit (0-9, A-F)."},
      {"x 807E8066A\u039F",
       "Character 10 of \"807E8066A\u039F\", \"\u039F\" (U+039F), is not a hexadecimal digit (0-9, A-F)."},
      {"x \U0001F6F0807E8066A",
       "Character 1 of \"\U0001F6F0807E8066A\", \"\U0001F6F0\" (U+1F6F0), is not a hexadecimal digit (0-9, A-F)."},
      {"x -807E8066A", "Character 1 of \"-807E8066A\", \"-\" (U+002D), is not a hexadecimal digit (0-9, A-F)."},
  };
  for (const auto& [line, explanation] : cases) EXPECT_EQ(explain_refusal(line), explanation) << line;
}

TEST(ExplainDecodeError, SaysNothingAboutOtherErrors) {
  // std::runtime_error is the base of both of the decoder's exceptions, so this also shows that
  // the base alone matches neither.
  EXPECT_EQ(explain_decode_error("807E8066AA", std::runtime_error("out of memory")), "");
}

}  // namespace
}  // namespace ondravel
