#include "morse/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "morse/code.h"

namespace ondravel::detail {

namespace {

constexpr float impossible = -std::numeric_limits<float>::infinity();
constexpr int token_digits = 10;
constexpr int contexts = 1 + token_digits;  // words of the line, then each token digit
constexpr int general = 0;
constexpr int last_digit = contexts - 1;
constexpr std::string_view hexadecimal = "0123456789ABCDEF";

// Evidence beyond this per step only says "certainly" louder.
constexpr float weight_limit = 40;
// The most a digit can be trusted whose mark the fade hid at the level
// followed.
constexpr double faint_digit_probability = 0.9;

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
  std::array<int, contexts + 1> first{};            // nodes of context c: [first[c], first[c + 1])
  int slot = 0;  // index of an always-impossible value after the nodes of a row
};

grammar build_grammar() {
  grammar g;
  for (int context = 0; context < contexts; ++context) {
    g.root[context] = static_cast<int>(g.nodes.size());
    g.nodes.push_back({-1, {-1, -1}, context, '\0'});
    for (char c : morse_alphabet()) {
      int at = g.root[context];
      for (char element : find_morse_code(c)) {
        const int which = element == '.' ? 0 : 1;
        if (g.nodes[at].child[which] < 0) {
          g.nodes[at].child[which] = static_cast<int>(g.nodes.size());
          g.nodes.push_back({at, {-1, -1}, context, '\0'});
        }
        at = g.nodes[at].child[which];
      }
      g.nodes[at].character = c;
      g.nodes[at].ends = context == general || hexadecimal.find(c) != std::string_view::npos;
      g.alternatives[context].push_back(at);
      if (g.nodes[at].ends) g.complete[context].push_back(at);
    }
  }
  g.slot = static_cast<int>(g.nodes.size());
  for (int c = 0; c < contexts; ++c) g.first[c] = g.root[c];
  g.first[contexts] = g.slot;
  return g;
}

const grammar& get_grammar() {
  static const grammar g = build_grammar();
  return g;
}

int first_possible(const std::vector<float>& prior) {
  int d = 0;
  while (prior[d] == impossible) ++d;
  return d;
}

struct priors {
  std::vector<float> dot, dash, inner, letter, word;
  int shortest_mark, longest_mark, shortest_inner, shortest_letter, shortest_word;
  int line_gap;  // a line ends with at least this many steps of silence
  std::array<float, contexts> character{};
  float same_word, word_then_word, word_then_token, start_with_word, start_with_token, line_end;
};

priors make_priors(double steps_per_unit, const keying_style& style) {
  priors p;
  const double dash = style.dash_units, stretch = style.gap_scale;
  p.dot = make_length_prior(steps_per_unit, 1, 0.5, 2.0, 0.5, style.mark_spread);
  // An uneven hand's short dashes reach down among the long dots.
  p.dash = make_length_prior(steps_per_unit, dash, std::clamp(dash * (1 - 3.5 * style.mark_spread), 1.2, 2.0), dash + 2, 0.5,
                             style.mark_spread);
  p.dot.resize(p.dash.size(), impossible);
  // An uneven hand's gaps stray into each other's lengths, three of its
  // spreads either way: a letter gap as short as an inner one, a word gap
  // as a letter gap. The grammar tells them apart where lengths cannot.
  const double reach = 3 * style.gap_spread;
  p.inner = make_length_prior(steps_per_unit, 1, std::clamp(1 - reach, 0.2, 0.5), std::max(2.0, 1 + reach), 1, style.gap_spread);
  p.letter = make_length_prior(steps_per_unit, 3 * stretch, std::clamp(3 * stretch * (1 - reach), 0.2, 2.0),
                               std::max(5.0, 3 * (1 + reach)) * stretch, 1, style.gap_spread);
  p.word = make_length_prior(steps_per_unit, 7 * stretch, std::clamp(7 * (1 - reach), 1.0, 5.0) * stretch,
                             std::max(10.5, 7 * (1 + reach)) * stretch, 1, style.gap_spread);
  p.shortest_mark = first_possible(p.dot);
  p.longest_mark = static_cast<int>(p.dash.size()) - 1;
  p.shortest_inner = first_possible(p.inner);
  p.shortest_letter = first_possible(p.letter);
  p.shortest_word = first_possible(p.word);
  p.line_gap = static_cast<int>(p.word.size());
  p.character[general] = static_cast<float>(-std::log(static_cast<double>(morse_alphabet().size())));
  for (int c = 1; c < contexts; ++c) p.character[c] = static_cast<float>(-std::log(16.0));
  p.same_word = std::log(0.8f);
  p.word_then_word = std::log(0.2f * 0.7f);
  p.word_then_token = std::log(0.2f * 0.3f);
  // A line break must be worth more than a few noisy steps, or faint lines
  // fall apart into pieces that each end in ten digits.
  p.start_with_word = std::log(0.7f) - 15;
  p.start_with_token = std::log(0.3f) - 15;
  p.line_end = 0;
  return p;
}

// best[n] = max(best[n], before[n] + add), remembering `length` where it
// grows. Plain loops over floats, which the compiler vectorises.
void keep_best(const float* __restrict before, float add, float length, float* __restrict best,
               float* __restrict best_length, int count) {
  for (int n = 0; n < count; ++n) {
    const float value = before[n] + add;
    const bool better = value > best[n];
    best[n] = better ? value : best[n];
    best_length[n] = better ? length : best_length[n];
  }
}

void keep_max(const float* __restrict before, float add, float* __restrict best, int count) {
  for (int n = 0; n < count; ++n) best[n] = std::max(best[n], before[n] + add);
}

// Rows of scores of which only the latest `depth` are ever looked at.
class ring {
 public:
  ring(std::size_t depth, std::size_t width) : width_(width) {
    std::size_t size = 1;
    while (size < depth) size *= 2;
    mask_ = size - 1;
    values_.assign(size * width, impossible);
  }
  float* row(std::size_t i) { return &values_[(i & mask_) * width_]; }
  // Row i, emptied for writing.
  float* fresh_row(std::size_t i) {
    float* r = row(i);
    std::fill(r, r + width_, impossible);
    return r;
  }

 private:
  std::size_t width_;
  std::size_t mask_ = 0;
  std::vector<float> values_;
};

// Contexts whose best state falls this far below the best of all at the
// same step cannot come back; they are left alone until they are reached
// again from a live one.
constexpr float beam = 150;

// Which contexts are worked on at each step: those live within the last
// `depth` steps, whose rows may still be read.
class live_contexts {
 public:
  explicit live_contexts(std::size_t depth) : depth_(depth) { last_.fill(-1); }
  void mark(int context, std::ptrdiff_t step) { last_[context] = step; }
  bool near(int context, std::ptrdiff_t step) const {
    return last_[context] >= 0 && std::abs(step - last_[context]) <= static_cast<std::ptrdiff_t>(depth_);
  }
  // Node ranges of the contexts near `step`, neighbours merged.
  const std::vector<std::pair<int, int>>& spans(const grammar& g, std::ptrdiff_t step) {
    spans_.clear();
    for (int c = 0; c < contexts; ++c) {
      if (!near(c, step)) continue;
      if (!spans_.empty() && spans_.back().second == g.first[c]) {
        spans_.back().second = g.first[c + 1];
      } else {
        spans_.emplace_back(g.first[c], g.first[c + 1]);
      }
    }
    return spans_;
  }

 private:
  std::size_t depth_;
  std::array<std::ptrdiff_t, contexts> last_{};
  std::vector<std::pair<int, int>> spans_;
};

// Where a root's score came from.
enum class origin : std::uint8_t { silence, letter_gap, word_gap };

// Running sums of the evidence, each step's clamped.
std::vector<double> sum_evidence(std::span<const float> weights) {
  std::vector<double> sum(weights.size() + 1, 0.0);
  for (std::size_t j = 0; j < weights.size(); ++j) sum[j + 1] = sum[j] + std::clamp(weights[j], -weight_limit, weight_limit);
  return sum;
}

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
  bool is_faint(std::size_t from, std::size_t to) const {
    return !faint_sums.empty() && sum[to] - sum[from] <= 0;
  }
  // The same over steps [first, last].
  mark_evidence part(std::size_t first, std::size_t last) const {
    mark_evidence e{sum.subspan(first, last - first + 1), {}, faint_costs};
    for (std::span<const double> f : faint_sums) e.faint_sums.push_back(f.subspan(first, last - first + 1));
    return e;
  }
};

std::size_t find_depth(const priors& p) {
  return 1 + std::max({p.dash.size(), p.inner.size(), p.letter.size(), p.word.size()});
}

// The forward pass: best score of everything up to step i ending in each
// state, and the choices that led there.
struct forward_pass {
  std::size_t rows = 0, width = 0;
  std::vector<float> token_marked;  // key-down scores of every character at each token position
  std::vector<std::uint8_t> spaced_length, marked_length;
  std::vector<origin> root_origin;
  std::vector<float> ended;
  std::vector<int> ended_node;
  std::vector<float> quiet;
  std::vector<std::uint8_t> quiet_from_line;
  float best = impossible;  // of the whole evidence
  std::size_t end_step = 0;
  bool ends_inside_line = false;
};

// The open reading lets a line end after any word and never reads a token:
// how well the evidence is explained as ordinary text. Untraced, only the
// best score is kept, not the choices, which cost most of the time; the
// token's alternatives are kept only where its digits are to be weighed.
// `free_end` (untraced only): the sound went on after the evidence, so its
// last line may stop anywhere, inside a character or before or inside its
// token, at no cost for what was not heard.
forward_pass run_forward(const grammar& g, const priors& p, const mark_evidence& evidence, bool open, bool traced = true,
                         bool weigh_digits = true, bool free_end = false) {
  const std::size_t steps = evidence.steps();
  const int line_context = open ? general : last_digit;
  const float start_with_token = open ? impossible : p.start_with_token;
  const float word_then_token = open ? impossible : p.word_then_token;

  forward_pass f;
  const std::size_t rows = f.rows = steps + 1;
  const std::size_t width = f.width = g.nodes.size() + 1;  // the last column stays impossible
  const std::size_t depth = find_depth(p);
  ring spaced(depth, width), marked(depth, width);
  const std::size_t letters = morse_alphabet().size();
  const std::size_t token_width = token_digits * letters;
  const std::size_t kept = traced ? rows : 1;  // untraced, one scratch row is written over and over
  const bool keep_alternatives = traced && weigh_digits;
  f.token_marked.assign(keep_alternatives ? rows * token_width : 0, impossible);
  f.spaced_length.assign(kept * width, 0);
  f.marked_length.assign(kept * width, 0);
  f.root_origin.assign(kept * contexts, origin::silence);
  f.ended.assign(rows * contexts, impossible);
  f.ended_node.assign(kept * contexts, -1);
  f.quiet.assign(rows, impossible);
  f.quiet_from_line.assign(kept, 0);
  auto& token_marked = f.token_marked;
  auto& spaced_length = f.spaced_length;
  auto& marked_length = f.marked_length;
  auto& root_origin = f.root_origin;
  auto& ended = f.ended;
  auto& ended_node = f.ended_node;
  auto& quiet = f.quiet;
  auto& quiet_from_line = f.quiet_from_line;

  std::vector<float> best_dot(width), best_dash(width), best_gap(width);
  std::vector<float> dot_length(width), dash_length(width), gap_length(width);
  live_contexts live(depth);
  live.mark(general, 0);
  live.mark(1, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& spans = live.spans(g, static_cast<std::ptrdiff_t>(i));
    const std::size_t at_row = traced ? i : 0;
    float* mark_row = marked.fresh_row(i);
    std::uint8_t* mark_length_row = &marked_length[at_row * width];
    if (i > 0) {
      std::fill(best_dot.begin(), best_dot.end(), impossible);
      std::fill(best_dash.begin(), best_dash.end(), impossible);
      const int longest = std::min<int>(p.longest_mark, static_cast<int>(i));
      for (int d = p.shortest_mark; d <= longest; ++d) {
        const float e = evidence(i - d, i);
        const float* before = spaced.row(i - d);
        for (const auto& [b, end] : spans) {
          if (!traced) {
            if (p.dot[d] != impossible) keep_max(before + b, e + p.dot[d], &best_dot[b], end - b);
            if (p.dash[d] != impossible) keep_max(before + b, e + p.dash[d], &best_dash[b], end - b);
            continue;
          }
          if (p.dot[d] != impossible) keep_best(before + b, e + p.dot[d], static_cast<float>(d), &best_dot[b], &dot_length[b], end - b);
          if (p.dash[d] != impossible) keep_best(before + b, e + p.dash[d], static_cast<float>(d), &best_dash[b], &dash_length[b], end - b);
        }
      }
      for (const auto& [b, end] : spans) {
        for (int n = b; n < end; ++n) {
          const node& at = g.nodes[n];
          if (at.child[0] >= 0) mark_row[at.child[0]] = best_dot[n], mark_length_row[at.child[0]] = static_cast<std::uint8_t>(dot_length[n]);
          if (at.child[1] >= 0) mark_row[at.child[1]] = best_dash[n], mark_length_row[at.child[1]] = static_cast<std::uint8_t>(dash_length[n]);
        }
      }
    }

    float* end_row = &ended[i * contexts];
    int* end_node_row = &ended_node[at_row * contexts];
    for (int c = 0; c < contexts; ++c) {
      for (int n : g.complete[c]) {
        if (mark_row[n] + p.character[c] > end_row[c]) end_row[c] = mark_row[n] + p.character[c], end_node_row[c] = n;
      }
    }
    for (int c = 1; keep_alternatives && c < contexts; ++c) {
      for (std::size_t k = 0; k < letters; ++k) token_marked[i * token_width + (c - 1) * letters + k] = mark_row[g.alternatives[c][k]];
    }

    quiet[i] = i == 0 ? 0 : quiet[i - 1];
    if (i >= static_cast<std::size_t>(p.line_gap)) {
      const float line = ended[(i - p.line_gap) * contexts + line_context] + p.line_end;
      if (line > quiet[i]) quiet[i] = line, quiet_from_line[at_row] = 1;
    }

    float* space_row = spaced.fresh_row(i);
    std::uint8_t* space_length_row = &spaced_length[at_row * width];
    std::fill(best_gap.begin(), best_gap.end(), impossible);
    const int longest_inner = std::min<int>(static_cast<int>(p.inner.size()) - 1, static_cast<int>(i));
    for (int d = p.shortest_inner; d <= longest_inner; ++d) {
      const float* before = marked.row(i - d);
      for (const auto& [b, end] : spans) {
        if (traced) keep_best(before + b, p.inner[d], static_cast<float>(d), &best_gap[b], &gap_length[b], end - b);
        else keep_max(before + b, p.inner[d], &best_gap[b], end - b);
      }
    }
    for (const auto& [b, end] : spans) {
      for (int n = b; n < end; ++n) {
        if (g.nodes[n].child[0] >= 0 || g.nodes[n].child[1] >= 0) space_row[n] = best_gap[n], space_length_row[n] = static_cast<std::uint8_t>(gap_length[n]);
      }
    }

    // Roots: a character starts after silence or after another character.
    origin* origin_row = &root_origin[at_row * contexts];
    for (int c = 0; c < contexts; ++c) {
      const int root = g.root[c];
      float best = impossible;
      int length = 0;
      origin from = origin::silence;
      auto consider = [&](float value, int d, origin o) {
        if (value > best) best = value, length = d, from = o;
      };
      if (c == general) consider(quiet[i] + p.start_with_word, 0, origin::silence);
      if (c == 1) consider(quiet[i] + start_with_token, 0, origin::silence);
      if (c != 1) {
        const int previous = c == general ? general : c - 1;
        const float extra = c == general ? p.same_word : 0;
        const int longest = std::min<int>(static_cast<int>(p.letter.size()) - 1, static_cast<int>(i));
        for (int d = p.shortest_letter; d <= longest; ++d) consider(ended[(i - d) * contexts + previous] + p.letter[d] + extra, d, origin::letter_gap);
      }
      if (c <= 1) {
        const float extra = c == general ? p.word_then_word : word_then_token;
        const int longest = std::min<int>(static_cast<int>(p.word.size()) - 1, static_cast<int>(i));
        for (int d = p.shortest_word; d <= longest; ++d) consider(ended[(i - d) * contexts + general] + p.word[d] + extra, d, origin::word_gap);
      }
      space_row[root] = best;
      space_length_row[root] = static_cast<std::uint8_t>(length);
      origin_row[c] = from;
    }

    std::array<float, contexts> top;
    top.fill(impossible);
    float best_now = quiet[i];
    for (int c = 0; c < contexts; ++c) {
      for (int n = g.first[c]; n < g.first[c + 1]; ++n) top[c] = std::max({top[c], mark_row[n], space_row[n]});
      best_now = std::max(best_now, top[c]);
    }
    for (int c = 0; c < contexts; ++c) {
      if (top[c] >= best_now - beam) live.mark(c, static_cast<std::ptrdiff_t>(i));
    }
  }

  // The best end: silence, or a line cut short by the end of the evidence.
  f.best = quiet[steps];
  f.end_step = steps;
  for (std::size_t i = steps >= static_cast<std::size_t>(p.line_gap) ? steps - p.line_gap + 1 : 0; i <= steps; ++i) {
    const float value = ended[i * contexts + line_context] + p.line_end;
    if (value > f.best) f.best = value, f.end_step = i, f.ends_inside_line = true;
  }
  // The ring still holds the mark rows of that last stretch: it is as deep
  // as the longest word gap.
  for (std::size_t i = steps >= static_cast<std::size_t>(p.line_gap) ? steps - p.line_gap + 1 : 0; free_end && i <= steps; ++i) {
    const float* mark_row = marked.row(i);
    for (int c = 0; c < contexts; ++c) {
      f.best = std::max(f.best, ended[i * contexts + c] + p.line_end);
      for (int n = g.first[c]; n < g.first[c + 1]; ++n) f.best = std::max(f.best, mark_row[n] + p.character[c]);
    }
  }
  return f;
}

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
    enum class state { quiet, ended, marked, spaced };
    state at = ends_inside_line ? state::ended : state::quiet;
    std::size_t i = end_step;
    int context = line_context;
    int n = -1;
    if (ends_inside_line) found.push_back({"", {}, i});
    while (true) {
      if (at == state::quiet) {
        if (i == 0) break;
        if (quiet_from_line[i]) {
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
        const std::size_t first = i - marked_length[i * width + n];
        found.back().marks.push_back({first, i, true});
        i = first;
        n = g.nodes[n].parent;
        at = state::spaced;
      } else {
        const std::size_t d = spaced_length[i * width + n];
        if (n != g.root[g.nodes[n].context]) {
          i -= d;
          at = state::marked;
          continue;
        }
        const int c = g.nodes[n].context;
        const origin from = root_origin[i * contexts + c];
        if (from == origin::silence) {
          at = state::quiet;
        } else {
          i -= d;
          at = state::ended;
          if (from == origin::word_gap) {
            found.back().text += ' ';
            context = general;
          } else {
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
    if (line.marks.empty()) continue;
    line.first = line.marks.front().first;
    line.last = line.marks.back().last;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The index of the first of `line`'s marks that its token keys.
std::size_t find_token_mark(const read_line& line) {
  std::size_t token_marks = 0;
  for (char d : std::string_view(line.text).substr(line.text.size() - token_digits)) token_marks += find_morse_code(d).size();
  return line.marks.size() - std::min(line.marks.size(), token_marks);
}

// How many of `line`'s token digits begin before step `heard`.
int count_digits_heard(const read_line& line, std::size_t heard) {
  std::size_t mark = find_token_mark(line);
  int count = 0;
  for (char d : std::string_view(line.text).substr(line.text.size() - token_digits)) {
    if (mark < line.marks.size() && line.marks[mark].first < heard) ++count;
    mark += find_morse_code(d).size();
  }
  return count;
}

// `lines` as heard before step `heard`: what the model keyed after it to
// finish a line is no mark of it.
std::vector<read_line> drop_unheard(std::vector<read_line> lines, std::size_t heard) {
  std::erase_if(lines, [&](const read_line& line) { return line.first >= heard; });
  for (read_line& line : lines) {
    std::erase_if(line.marks, [&](const run& mark) { return mark.first >= heard; });
    line.marks.back().last = std::min(line.marks.back().last, heard);
    line.last = line.marks.back().last;
  }
  return lines;
}

}  // namespace

std::vector<read_line> read_lines(std::span<const float> weights, double steps_per_unit, const keying_style& style,
                                  bool text_only, std::span<const faint_evidence> faint, bool open_end) {
  const grammar& g = get_grammar();
  const priors p = make_priors(steps_per_unit, style);
  // Where the sound goes on unheard, the evidence is followed by steps that
  // weigh nothing either way: the line still being keyed is read to its
  // end, the digits not heard as the model reads them. There is room for
  // the digit cut off, of up to five marks, and the rest as the model keys
  // them when nothing is heard: the one digit of one mark, E.
  const std::size_t heard = weights.size();
  const std::size_t longest_letter = p.longest_mark + p.letter.size();
  const std::size_t padding =
      open_end ? 5 * (p.longest_mark + p.inner.size()) + p.letter.size() + (token_digits - 1) * longest_letter + p.line_gap : 0;
  const std::size_t steps = heard + padding;
  std::vector<double> sum = sum_evidence(weights);
  sum.resize(steps + 1, sum.back());
  std::vector<std::vector<double>> faint_sums;
  mark_evidence evidence{sum, {}, {}};
  for (const faint_evidence& f : faint) {
    faint_sums.push_back(sum_evidence(f.weights));
    faint_sums.back().resize(steps + 1, faint_sums.back().back());
    evidence.faint_costs.push_back(f.log_probability);
  }
  for (const std::vector<double>& f : faint_sums) evidence.faint_sums.push_back(f);
  const forward_pass f = run_forward(g, p, evidence, false, true, !text_only);
  const std::size_t rows = f.rows, width = f.width, depth = find_depth(p);
  const auto count = static_cast<int>(g.nodes.size());
  const std::size_t letters = morse_alphabet().size();
  const std::size_t token_width = token_digits * letters;
  const auto& token_marked = f.token_marked;

  std::vector<read_line> lines = trace_lines(g, p, f, last_digit);
  std::erase_if(lines, [&](const read_line& line) { return line.first >= heard; });
  for (read_line& line : lines) line.digits_heard = count_digits_heard(line, heard);
  if (text_only) return drop_unheard(std::move(lines), heard);

  // How much better ordinary text explains each line and the silence around
  // it than a beacon line does. Where every line is much better read as text,
  // there are no digits to weigh. A line that runs past the evidence is
  // weighed on what was heard of it, either reading free to stop where the
  // evidence does: the model's digits after it cost what no text pays.
  bool any_beacon = false;
  for (read_line& line : lines) {
    const bool runs_past = line.last > heard;
    const std::size_t to = runs_past ? heard : std::min(heard, line.last + p.line_gap);
    const std::size_t around_first = line.first - std::min(line.first, static_cast<std::size_t>(p.line_gap));
    const mark_evidence around = evidence.part(around_first, to);
    line.open_advantage =
        run_forward(g, p, around, true, false, true, runs_past).best - run_forward(g, p, around, false, false, true, runs_past).best;
    any_beacon = any_beacon || line.open_advantage <= open_reading_margin;
  }
  if (!any_beacon) return drop_unheard(std::move(lines), heard);

  // Backward: best score of everything after each state. A key-down's
  // scores are kept by the node before it, after a dot and after a dash, so
  // that the mark loop reads rows in order.
  ring spaced_after(depth, width), dotted_after(depth, width), dashed_after(depth, width);
  std::vector<float> ended_after(rows * contexts, impossible), quiet_after(rows + 1, 0.0f);
  std::vector<float> best_after(width), marked_after(width);
  live_contexts live_after(depth);
  for (std::size_t i = rows; i-- > 0;) {
    const auto& spans = live_after.spans(g, static_cast<std::ptrdiff_t>(i));
    std::fill(best_after.begin(), best_after.end(), impossible);
    const int longest = std::min<int>(p.longest_mark, static_cast<int>(steps - i));
    for (int d = p.shortest_mark; d <= longest; ++d) {
      const float e = evidence(i, i + d);
      const float* dotted = dotted_after.row(i + d);
      const float* dashed = dashed_after.row(i + d);
      for (const auto& [b, end] : spans) {
        if (p.dot[d] != impossible) keep_max(dotted + b, e + p.dot[d], &best_after[b], end - b);
        if (p.dash[d] != impossible) keep_max(dashed + b, e + p.dash[d], &best_after[b], end - b);
      }
    }
    float* space_after_row = spaced_after.row(i);
    std::copy(best_after.begin(), best_after.end(), space_after_row);

    quiet_after[i] = std::max({quiet_after[i + 1], space_after_row[g.root[general]] + p.start_with_word,
                               space_after_row[g.root[1]] + p.start_with_token});
    if (i == steps) quiet_after[i] = 0;

    float* end_after_row = &ended_after[i * contexts];
    for (int c = 0; c < contexts; ++c) {
      float value = impossible;
      if (c == last_digit) {
        value = p.line_end + (i + p.line_gap <= steps ? quiet_after[i + p.line_gap] : 0.0f);
      } else {
        const int next = c == general ? general : c + 1;
        const float extra = c == general ? p.same_word : 0;
        const int longest_letter = std::min<int>(static_cast<int>(p.letter.size()) - 1, static_cast<int>(steps - i));
        for (int d = p.shortest_letter; d <= longest_letter; ++d)
          value = std::max(value, spaced_after.row(i + d)[g.root[next]] + p.letter[d] + extra);
        if (c == general) {
          const int longest_word = std::min<int>(static_cast<int>(p.word.size()) - 1, static_cast<int>(steps - i));
          for (int d = p.shortest_word; d <= longest_word; ++d) {
            const float* row = spaced_after.row(i + d);
            value = std::max({value, row[g.root[general]] + p.word[d] + p.word_then_word,
                              row[g.root[1]] + p.word[d] + p.word_then_token});
          }
        }
      }
      end_after_row[c] = value;
    }

    std::fill(best_after.begin(), best_after.end(), impossible);
    const int longest_inner = std::min<int>(static_cast<int>(p.inner.size()) - 1, static_cast<int>(steps - i));
    for (int d = p.shortest_inner; d <= longest_inner; ++d) {
      const float* after = spaced_after.row(i + d);
      for (const auto& [b, end] : spans) keep_max(after + b, p.inner[d], &best_after[b], end - b);
    }
    std::array<float, contexts> top;
    float best_now = quiet_after[i];
    for (int c = 0; c < contexts; ++c) {
      top[c] = end_after_row[c] + p.character[c];
      for (int n = g.first[c]; n < g.first[c + 1]; ++n) {
        const node& at = g.nodes[n];
        float value = at.child[0] >= 0 || at.child[1] >= 0 ? best_after[n] : impossible;
        if (at.ends) value = std::max(value, p.character[at.context] + end_after_row[at.context]);
        marked_after[n] = value;
        top[c] = std::max({top[c], value, space_after_row[n]});
      }
      best_now = std::max(best_now, top[c]);
    }
    for (int c = 0; c < contexts; ++c) {
      if (top[c] >= best_now - beam) live_after.mark(c, static_cast<std::ptrdiff_t>(i));
    }
    float* dotted_row = dotted_after.fresh_row(i);
    float* dashed_row = dashed_after.fresh_row(i);
    for (int n = 0; n < count; ++n) {
      const node& at = g.nodes[n];
      if (at.child[0] >= 0) dotted_row[n] = marked_after[at.child[0]];
      if (at.child[1] >= 0) dashed_row[n] = marked_after[at.child[1]];
    }
  }

  for (read_line& line : lines) {
    if (line.open_advantage > open_reading_margin) continue;
    // A line is whole once the word gap after it has been heard.
    const bool runs_past = line.last > heard;
    line.cut_short = runs_past || heard - line.last < static_cast<std::size_t>(std::ceil(7 * style.gap_scale * steps_per_unit));

    // Each digit against the best readings with any other character in its
    // place, digit or not.
    const std::string_view token = std::string_view(line.text).substr(line.text.size() - token_digits);
    line.token_probability = 1;
    const std::size_t from = line.first, to = runs_past ? steps : std::min(heard, line.last + p.line_gap);
    std::vector<double> score(letters);
    // The token's marks, from the first of its first digit.
    std::size_t mark = find_token_mark(line);
    for (int position = 0; position < token_digits; ++position) {
      const int c = 1 + position;
      std::fill(score.begin(), score.end(), -std::numeric_limits<double>::infinity());
      for (std::size_t k = 0; k < letters; ++k) {
        for (std::size_t i = from; i <= to; ++i) {
          score[k] = std::max<double>(score[k], token_marked[i * token_width + position * letters + k] + p.character[c] +
                                                    ended_after[i * contexts + c]);
        }
      }
      const double top = *std::max_element(score.begin(), score.end());
      const auto chosen = morse_alphabet().find(token[position]);
      double probability = 0;
      if (std::isfinite(top) && std::isfinite(score[chosen])) {
        double total = 0;
        for (double value : score) total += std::exp(value - top);
        probability = std::exp(score[chosen] - top) / total;
      }
      // A mark not seen at the level followed was guessed at, its length
      // and the gaps beside it with it.
      bool faint_mark = false;
      for (std::size_t e = 0; e < find_morse_code(token[position]).size() && mark < line.marks.size(); ++e, ++mark) {
        faint_mark = faint_mark || evidence.is_faint(line.marks[mark].first, line.marks[mark].last);
      }
      if (faint_mark) probability = std::min(probability, faint_digit_probability);
      // The model's preference among digits nobody heard is no evidence.
      if (position >= line.digits_heard) probability = std::min(probability, unheard_digit_probability);
      line.digit_probability[position] = probability;
      line.token_probability *= probability;
    }
  }
  return drop_unheard(std::move(lines), heard);
}

std::string read_text(std::span<const float> weights, double steps_per_unit, const keying_style& style) {
  const grammar& g = get_grammar();
  const priors p = make_priors(steps_per_unit, style);
  const std::vector<double> sum = sum_evidence(weights);
  const forward_pass f = run_forward(g, p, mark_evidence{sum, {}, {}}, true, true, false);
  const std::vector<read_line> lines = trace_lines(g, p, f, general);
  return lines.empty() ? std::string() : lines.back().text;
}

}  // namespace ondravel::detail
