// Reading beacon lines out of on/off evidence: words of letters and digits,
// the last one exactly ten hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "morse/timing.h"

namespace ondravel::detail {

// How much better, in log-likelihood, the best reading of a line as ordinary
// text may be than its best reading as a beacon line for the line still to
// count as the beacon's, unsure. Best readings alone favour the freer text:
// an uneven hand's or a faint line's beacon reading trails by a few, while
// another station's words trail by dozens.
inline constexpr double open_reading_margin = 20;

// Evidence of key-down at a fainter level than the one weighed, for a tone
// that fades: a mark may be read at this level instead, for
// `log_probability`.
struct faint_evidence {
  std::span<const float> weights;
  float log_probability = 0;
};

// How sure a line's token digits are, each against what else could stand in
// its place.
struct digit_weighing {
  std::array<double, 10> digit_probability{};
  std::array<std::array<float, 16>, 10> digit_posteriors{};
  double token_probability = 0;
};

// A line read from the evidence, times in evidence steps.
struct read_line {
  std::string text;
  std::size_t first = 0;  // first key-down
  std::size_t last = 0;   // end of the last key-down
  // Weighed only for a line not much better read as ordinary text:
  std::array<double, 10> digit_probability{};  // of each token digit as read, against the other characters
  // Of each of the sixteen hexadecimal digits in each token position, as
  // far as the reading tells them apart; the one read has its
  // digit_probability.
  std::array<std::array<float, 16>, 10> digit_posteriors{};
  // Token digits the reading guessed at: a mark of it was not seen, nor
  // keyed yet where the evidence ends.
  std::array<bool, 10> digit_guessed{};
  double token_probability = 0;                // of the whole token
  // Those three weighed against every character; against the other digits
  // alone wherever no letter reads better and the digit's marks and gaps are
  // clear (as read); and against the other digits alone everywhere. The
  // caller may take another, knowing the line.
  digit_weighing against_all, where_clear, among_digits;
  void take(const digit_weighing& w) {
    digit_probability = w.digit_probability;
    digit_posteriors = w.digit_posteriors;
    token_probability = w.token_probability;
  }
  bool cut_short = false;      // the evidence ends before the word gap that would close the line
  // Token digits with a mark begun in the evidence. Fewer where it ends
  // inside the token: the rest are as the model reads them with nothing
  // heard, at most unheard_digit_probability each, and no marks of the line.
  int digits_heard = 10;
  double open_advantage = 0;   // log-likelihood of the best reading as ordinary text over the best as a beacon line
  std::size_t faint_marks = 0;  // of `marks`, those seen only at a fainter level than the one followed; weighed lines only
  std::vector<run> marks;
};

// The most likely lines in `weights` (log-likelihood ratios of key-down, one
// per step, `steps_per_unit` steps to a dot), over everything else being
// silence. Every character is scored as a whole, dots, dashes and gaps
// stretched within what uneven keying allows; the last word of a line must
// be ten of the sixteen hexadecimal digits, and each of them gets its
// probability from the best readings that put another character there
// (`where_clear`; the others beside it).
// `text_only` leaves out the probabilities and the open reading, when only
// what was read matters.
// `faint` holds the evidence at fainter levels, where the tone fades: a
// mark read there makes its digit's probability at most 0.9.
// `open_end`: the sound goes on after the evidence unheard, as where a
// stream stops, so a line may run past its end (`digits_heard`).
std::vector<read_line> read_lines(std::span<const float> weights, double steps_per_unit, const keying_style& style,
                                  bool text_only = false, std::span<const faint_evidence> faint = {},
                                  bool open_end = false);

// A token digit keyed after the evidence ends: one of sixteen.
inline constexpr double unheard_digit_probability = 1.0 / 16;

// The last line in `weights` read as ordinary text, as far as it goes: what
// a listener would have written down of a line still being keyed.
std::string read_text(std::span<const float> weights, double steps_per_unit, const keying_style& style);

}  // namespace ondravel::detail
