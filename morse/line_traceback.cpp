// The traceback of the line search: from a traced forward pass's choices
// back to the lines it read, marks and all.
#include <algorithm>
#include <string>
#include <utility>

#include "morse/line_search.h"

namespace ondravel::detail::line_model {

// Back through the choices of a traced pass to its lines, in order; a line
// ends in `line_context`.
std::vector<read_line> trace_lines(const grammar& g, const priors& p, const forward_pass& f, int line_context) {
  const std::size_t width = f.width;
  const auto& spaced_length = f.spaced_length;
  const auto& marked_length = f.marked_length;
  const auto& root_origin = f.root_origin;
  const auto& ended_node = f.ended_node;
  const auto& quiet_from_line = f.quiet_from_line;
  const std::size_t end_step = f.end_step;
  const bool ends_inside_line = f.ends_inside_line;

  // Collected in reverse.
  struct reversed_line {
    std::string text;
    std::vector<run> marks;
    std::size_t token_end = 0;
  };
  std::vector<reversed_line> found;
  {
    // Each state says what ends at step `i` going back: silence, a whole character, the mark of
    // node `n`, or the gap that follows node `n`. Only quiet at step 0 ends the walk.
    enum class state { quiet, ended, marked, spaced };
    state at = ends_inside_line ? state::ended : state::quiet;
    std::size_t i = end_step;
    int context = line_context;
    int n = -1;
    // With no closing silence to open an entry, one must exist before the ended state writes to
    // `found.back()`.
    if (ends_inside_line) found.push_back({"", {}, i});
    while (true) {
      if (at == state::quiet) {
        if (i == 0) break;
        if (quiet_from_line[i]) {
          // Stepping over the whole closing gap puts `i` on the end of the line's last mark.
          i -= p.line_gap;
          found.push_back({"", {}, i});
          at = state::ended;
          context = line_context;
        } else {
          --i;
        }
      } else if (at == state::ended) {
        n = ended_node[i * contexts + context];
        found.back().text += g.nodes[n].character;
        at = state::marked;
      } else if (at == state::marked) {
        // Marks are half-open: a length of 3 chosen at step 40 gives first 37, last 40.
        const std::size_t first = i - marked_length[i * width + n];
        found.back().marks.push_back({first, i, true});
        i = first;
        n = g.nodes[n].parent;
        at = state::spaced;
      } else {
        const std::size_t d = spaced_length[i * width + n];
        // Short of the root the gap lies inside a character: A gives its dash, this gap, its dot,
        // then the root.
        if (n != g.root[g.nodes[n].context]) {
          i -= d;
          at = state::marked;
          continue;
        }
        const int c = g.nodes[n].context;
        const origin from = root_origin[i * contexts + c];
        if (from == origin::silence) {
          // No gap precedes a line's first character, so `i` stays where its first mark began.
          at = state::quiet;
        } else {
          i -= d;
          at = state::ended;
          if (from == origin::word_gap) {
            found.back().text += ' ';
            context = general;
          } else {
            // Token digits are contexts 1 to 10, so a digit in context 7 follows one in context 6.
            context = c == general ? general : c - 1;
          }
        }
      }
    }
  }
  std::reverse(found.begin(), found.end());

  std::vector<read_line> lines;
  for (reversed_line& r : found) {
    read_line line;
    line.text.assign(r.text.rbegin(), r.text.rend());
    line.marks.assign(r.marks.rbegin(), r.marks.rend());
    // `front()` and `back()` below need at least one mark.
    if (line.marks.empty()) continue;
    line.first = line.marks.front().first;
    line.last = line.marks.back().last;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace ondravel::detail::line_model
