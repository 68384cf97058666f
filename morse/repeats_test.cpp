#include "morse/repeats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ondravel {
namespace {

constexpr std::string_view hex = "0123456789ABCDEF";

// A reading of `token` whose digits are each read with `sure`, the rest
// of each digit's probability on `instead` (where one is given, else
// spread over the other fifteen); `doubt` lowers the token's confidence
// beyond its digits', as a line that might be other text is.
struct digit_reading {
  int position;
  char instead;
  double probability;  // of the digit read
  bool guessed = false;  // a mark of it faded away
};

heard_line make_line(const std::string& token, double sure, std::vector<digit_reading> digits = {}, double doubt = 1) {
  heard_line line;
  line.text = "HOLLENT QW4NID 000000 " + token;
  double product = 1;
  for (int d = 0; d < 10; ++d) {
    double p = sure;
    char instead = 0;
    for (const digit_reading& r : digits) {
      if (r.position == d) p = r.probability, instead = r.instead;
    }
    const auto read = hex.find(token[d]);
    for (std::size_t x = 0; x < 16; ++x) {
      line.digit_posteriors[d][x] = static_cast<float>(instead != 0 ? (x == hex.find(instead) ? 1 - p : 0.0) : (1 - p) / 15);
    }
    line.digit_posteriors[d][read] = static_cast<float>(p);
    for (const digit_reading& r : digits) line.digit_guessed[d] = line.digit_guessed[d] || (r.position == d && r.guessed);
    line.digit_confidence[d] = p;
    product *= p;
  }
  line.token_confidence = product * doubt;
  return line;
}

heard_line make_faded(heard_line line) {
  line.faded_share = 0.2;
  return line;
}

std::string read_token(const heard_line& line) { return line.text.substr(line.text.size() - 10); }

TEST(RepeatedLines, CombinesAgreeingReadingsAndKeepsDifferentTokensApart) {
  const struct {
    const char* name;
    std::vector<heard_line> lines;
    std::vector<int> heard_times;  // of each line as combined
    std::string last_token;        // the last line's, as combined
    bool last_confident;
  } cases[] = {
      {"two unsure readings that agree on every digit",
       {make_line("807E8066AA", 0.95), make_line("807E8066AA", 0.95)},
       {1, 2},
       "807E8066AA",
       true},
      {"five faint readings",
       {make_line("21F0A0FF00", 0.85), make_line("21F0A0FF00", 0.85), make_line("21F0A0FF00", 0.85),
        make_line("21F0A0FF00", 0.85), make_line("21F0A0FF00", 0.85)},
       {1, 2, 3, 4, 5},
       "21F0A0FF00",
       true},
      // Each misreads another digit, unsure of it. The telemetry may have
      // changed there, so neither is made sure of the other's digit.
      {"readings each wrong in another digit",
       {make_line("8C7E8066AA", 0.98, {{1, '0', 0.55}}), make_line("807E8966AA", 0.98, {{5, '0', 0.55}})},
       {1, 1},
       "807E8966AA",
       false},
      // Unsure where the other is sure, and reading that digit as the
      // other did: settled.
      {"a reading unsure of a digit the other reads surely",
       {make_line("807E8066AA", 0.98), make_line("807E8066AA", 0.98, {{5, '9', 0.85}})},
       {1, 2},
       "807E8066AA",
       true},
      // A digit read as likely as not, but read as the others did: its
      // alternatives together are no likelier than it is.
      {"a reading fairly unsure of a digit the other reads surely",
       {make_line("807E8066AA", 0.98), make_line("807E8066AA", 0.98, {{5, '9', 0.6}})},
       {1, 2},
       "807E8066AA",
       true},
      // In fades a null splits a dash into two dots alike in two lines:
      // they agree less independently than they seem.
      {"a faded reading fairly unsure of a digit the other reads surely",
       {make_line("807E8066AA", 0.98), make_faded(make_line("807E8066AA", 0.98, {{5, '9', 0.6}}))},
       {1, 1},
       "807E8066AA",
       false},
      // The slowly changing telemetry's next token is not taken for the
      // last: a digit the earlier readings settled is not read otherwise.
      {"a later reading that differs in a digit the others settled",
       {make_line("807E8066AA", 0.95), make_line("807E8066AA", 0.95), make_line("807E8066A8", 0.95, {{9, 'A', 0.6}})},
       {1, 2, 1},
       "807E8066A8",
       false},
      {"the next token, its changed digit read fairly surely, neither line confident",
       {make_line("807E8066AA", 0.9), make_line("807E8066AB", 0.9)},
       {1, 1},
       "807E8066AB",
       false},
      {"a pass alternating two tokens, both unsure",
       {make_line("807E8066AA", 0.95), make_line("21F0A0FF00", 0.95), make_line("807E8066AA", 0.95),
        make_line("21F0A0FF00", 0.95)},
       {1, 1, 2, 2},
       "21F0A0FF00",
       true},
      {"tokens that differ in one digit each reads surely",
       {make_line("807E8066AA", 0.8, {{9, 'B', 0.995}}), make_line("807E8066AB", 0.8, {{9, 'A', 0.995}})},
       {1, 1},
       "807E8066AB",
       false},
      {"a confident line beside an unsure one of another token",
       {make_line("807E8066AB", 0.7, {{9, 'A', 0.6}}), make_line("807E8066AA", 0.9995)},
       {1, 1},
       "807E8066AA",
       true},
      // A fade hid a mark of the same digit in both: the reader's guesses
      // agree as any two guesses of its would, whatever was keyed. Alone,
      // as surely as they are read, they would make a confident token.
      {"readings that each guessed at a faded digit alike",
       {make_line("CF699A43B2", 0.999, {{2, 0, 0.9, true}}), make_line("CF699A43B2", 0.999, {{2, 0, 0.9, true}})},
       {1, 2},
       "CF699A43B2",
       false},
      {"a digit guessed at that an earlier line heard",
       {make_line("CFC99A43B2", 0.999), make_line("CFC99A43B2", 0.999, {{2, 0, 0.9, true}})},
       {1, 2},
       "CFC99A43B2",
       true},
      {"readings of doubtful lines count for little",
       {make_line("807E8066AA", 0.85, {}, 0.001), make_line("807E8066AA", 0.85, {}, 0.001)},
       {1, 2},
       "807E8066AA",
       false},
  };
  for (const auto& c : cases) {
    repeated_lines repeats;
    std::vector<heard_line> combined;
    for (const heard_line& line : c.lines) combined.push_back(repeats.combine_line(line));
    for (std::size_t k = 0; k < combined.size(); ++k) {
      EXPECT_EQ(combined[k].heard_times, c.heard_times[k]) << c.name << ", line " << k + 1;
      // Heard once, a line is as it was read.
      if (c.heard_times[k] == 1) {
        EXPECT_EQ(combined[k].text, c.lines[k].text) << c.name << ", line " << k + 1;
        EXPECT_EQ(combined[k].token_confidence, c.lines[k].token_confidence) << c.name << ", line " << k + 1;
      }
    }
    const heard_line& last = combined.back();
    EXPECT_EQ(read_token(last), c.last_token) << c.name;
    EXPECT_EQ(last.token_confidence >= confident_token, c.last_confident) << c.name << ": " << last.token_confidence;
    EXPECT_EQ(last.text.substr(0, last.text.size() - 10), c.lines.back().text.substr(0, last.text.size() - 10)) << c.name;
    double product = 1;
    for (int d = 0; d < 10; ++d) {
      EXPECT_EQ(last.digit_posteriors[d][hex.find(read_token(last)[d])], static_cast<float>(last.digit_confidence[d])) << c.name;
      product *= last.digit_confidence[d];
    }
    // The whole token is no surer than its digits together.
    EXPECT_LE(last.token_confidence, product * (1 + 1e-9) + 1e-12) << c.name;
  }
}

TEST(RepeatedLines, ALineCutShortIsLeftAsItIsAndAddsNothing) {
  repeated_lines repeats;
  heard_line cut = make_line("807E8066AA", 0.8);
  cut.cut_short = true;
  cut.token_confidence = 0.5;
  const heard_line first = repeats.combine_line(cut);
  EXPECT_EQ(first.heard_times, 1);
  EXPECT_EQ(first.token_confidence, 0.5);
  const heard_line second = repeats.combine_line(make_line("807E8066AA", 0.8));
  EXPECT_EQ(second.heard_times, 1);
  const heard_line again = repeats.combine_line(cut);
  EXPECT_EQ(again.heard_times, 1);
  EXPECT_EQ(again.token_confidence, 0.5);
}

TEST(RepeatedLines, TwoAgreeingReadingsAreAsSureAsTheirIndependenceAllows) {
  // Two readings right with probability 0.85 a digit agree. The first is
  // what the second repeats unless the digit changed (one time in 20, to
  // any digit): each digit is then wrong only where both are wrong alike
  // or it changed; not yet a confident token.
  repeated_lines repeats;
  repeats.combine_line(make_line("807E8066AA", 0.85));
  const heard_line second = repeats.combine_line(make_line("807E8066AA", 0.85));
  const double right = 0.85 * (0.95 * 0.85 + 0.05 / 16), wrong = 0.15 * (0.95 * 0.15 / 15 + 0.05 / 16);
  const double digit = right / (right + wrong);
  for (int d = 0; d < 10; ++d) EXPECT_NEAR(second.digit_confidence[d], digit, 0.01) << d;
  EXPECT_NEAR(second.token_confidence, std::pow(digit, 10), 0.005);
  EXPECT_LT(second.token_confidence, confident_token);
}

}  // namespace
}  // namespace ondravel
