// The beacon line as a model to read on/off evidence with: every
// character's dots and dashes as tries, one per context (the words of a
// line, then each digit of its token), and how long a mark or gap of one
// keying style may last, in evidence steps.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "morse/timing.h"

namespace ondravel::detail::line_model {

inline constexpr float impossible = -std::numeric_limits<float>::infinity();
inline constexpr int token_digits = 10;
inline constexpr int contexts = 1 + token_digits;  // words of the line, then each token digit
inline constexpr int general = 0;
inline constexpr int last_digit = contexts - 1;
inline constexpr std::string_view hexadecimal = "0123456789ABCDEF";

struct node {
  int parent = -1;
  int child[2] = {-1, -1};  // after a dot, after a dash
  int context = 0;
  char character = '\0';
  bool ends = false;  // the character may stand here: any in a word, a hexadecimal digit in the token
};

// The characters of every context as tries of dots and dashes, side by side.
// A token position holds every character, not only the hexadecimal digits:
// a reading may never take one of the others, but they are weighed against
// the digit read, so that a letter no digit explains makes the token unsure.
struct grammar {
  std::vector<node> nodes;
  std::array<int, contexts> root{};
  std::array<std::vector<int>, contexts> complete;      // nodes where a character may end
  std::array<std::vector<int>, contexts> alternatives;  // nodes of every character, in alphabet order
  std::array<int, contexts + 1> first{};                // nodes of context c: [first[c], first[c + 1])
  // Within each context the nodes are kept in this order: a dash after,
  // then both, then a dot after, then neither. The search extends only the
  // nodes a mark or a gap can follow, which then lie side by side.
  std::array<std::pair<int, int>, contexts> dashed{}, dotted{}, spaced{};  // [first, last) of each
  int slot = 0;  // index of an always-impossible value after the nodes of a row
};

const grammar& get_grammar();

// Log-probabilities of each length in steps (impossible where it cannot
// be), and of the choices between characters, words and lines.
struct priors {
  std::vector<float> dot, dash, inner, letter, word;
  int shortest_mark, longest_mark, shortest_inner, shortest_letter, shortest_word;
  int line_gap;  // a line ends with at least this many steps of silence
  std::array<float, contexts> character{};
  float same_word, word_then_word, word_then_token, start_with_word, start_with_token, line_end;
};

priors make_priors(double steps_per_unit, const keying_style& style);

// How many steps back any choice reaches: the rows a search keeps.
std::size_t find_depth(const priors& p);

// Running sums of the evidence, each step's clamped.
std::vector<double> sum_evidence(std::span<const float> weights);

// A mark's evidence over steps [from, to): at the level followed, or at a
// fainter one for what that costs, whichever explains it better.
struct mark_evidence {
  std::span<const double> sum;
  std::vector<std::span<const double>> faint_sums;
  std::vector<float> faint_costs;

  std::size_t steps() const { return sum.size() - 1; }
  float operator()(std::size_t from, std::size_t to) const {
    auto best = static_cast<float>(sum[to] - sum[from]);
    for (std::size_t k = 0; k < faint_sums.size(); ++k) {
      best = std::max(best, static_cast<float>(faint_sums[k][to] - faint_sums[k][from]) + faint_costs[k]);
    }
    return best;
  }
  // Whether a mark there, where the tone fades, is not seen at the level
  // followed: the fade took it deeper.
  bool is_faint(std::size_t from, std::size_t to) const { return !faint_sums.empty() && sum[to] - sum[from] <= 0; }
  // The same over steps [first, last].
  mark_evidence part(std::size_t first, std::size_t last) const {
    mark_evidence e{sum.subspan(first, last - first + 1), {}, faint_costs};
    for (std::span<const double> f : faint_sums) e.faint_sums.push_back(f.subspan(first, last - first + 1));
    return e;
  }
};

}  // namespace ondravel::detail::line_model
