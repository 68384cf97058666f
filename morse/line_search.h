// The search that reads lines: an explicit-duration Viterbi search over
// the line model, each mark and gap a state held for a whole number of
// steps with its length's prior. The forward pass finds the best reading
// (traced, with the choices to walk back through); the backward pass
// gives the best score of everything after each state, which with the
// forward scores makes each token digit's posterior.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morse/line_model.h"
#include "morse/lines.h"

namespace ondravel::detail::line_model {

// Where a root's score came from.
enum class origin : std::uint8_t { silence, letter_gap, word_gap };

// The forward pass: best score of everything up to step i ending in each
// state, and, traced, the choices that led there.
struct forward_pass {
  std::size_t rows = 0, width = 0;
  std::vector<float> token_marked;  // key-down scores of every character at each token position
  std::vector<std::uint8_t> spaced_length, marked_length;
  std::vector<origin> root_origin;
  std::vector<float> ended;  // best score of a character of each context ending at each step
  std::vector<int> ended_node;
  std::vector<float> quiet;
  std::vector<std::uint8_t> quiet_from_line;
  float best = impossible;  // of the whole evidence
  std::size_t end_step = 0;
  bool ends_inside_line = false;
};

// The forward pass with its choices. `open`: lines end after any word and
// never read a token (ordinary text); else a line ends in its token.
// `keep_alternatives`: keeps every character's score at each token
// position, for weighing the digits.
forward_pass find_best_reading(const grammar& g, const priors& p, const mark_evidence& evidence, bool open,
                               bool keep_alternatives);

// The best score alone, which takes a fraction of the time. `free_end`:
// the sound went on after the evidence, so its last line may stop
// anywhere, inside a character or before or inside its token, at no cost
// for what was not heard.
float score_best_reading(const grammar& g, const priors& p, const mark_evidence& evidence, bool open, bool free_end);

// Back through the choices of a traced pass to its lines, in order; a line
// ends in `line_context`.
std::vector<read_line> trace_lines(const grammar& g, const priors& p, const forward_pass& f, int line_context);

// The backward pass of a beacon reading: for each step and context, the
// best score of everything after a character of that context ended there.
std::vector<float> score_after_characters(const grammar& g, const priors& p, const mark_evidence& evidence);

}  // namespace ondravel::detail::line_model
