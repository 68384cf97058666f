#include "morse/line_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "morse/code.h"

namespace ondravel::detail::line_model {

namespace {

// Every context's nodes that a mark or a gap can follow number at most
// this many, and are worked on as this many: loops of a fixed length,
// which the compiler vectorises whole. The nodes past a span's end are
// ones nothing follows, whose scores stay impossible or go unread.
constexpr int lanes = 24;

// best[n] = max(best[n], before[n] + add), remembering `length` where it
// grows.
void keep_best(const float* __restrict before, float add, float length, float* __restrict best,
               float* __restrict best_length) {
  // Written without a branch, lengths being small whole numbers, so that
  // the compiler vectorises it.
  for (int n = 0; n < lanes; ++n) {
    const float value = before[n] + add;
    const float old = best[n];
    const float grows = value > old ? 1.0f : 0.0f;
    best[n] = std::max(old, value);
    best_length[n] += grows * (length - best_length[n]);
  }
}

void keep_max(const float* __restrict before, float add, float* __restrict best) {
  for (int n = 0; n < lanes; ++n) best[n] = std::max(best[n], before[n] + add);
}

// Empties the lanes of `spans` in `best`, the only ones a step reads.
void empty_lanes(std::vector<float>& best, const std::vector<std::pair<int, int>>& spans) {
  for (const auto& span : spans) std::fill_n(best.begin() + span.first, lanes, impossible);
}

// The best of rows `a` and `b` over nodes [first, last), in eight runs
// that the compiler vectorises.
float find_top(const float* a, const float* b, int first, int last) {
  float top[8];
  std::fill_n(top, 8, impossible);
  int n = first;
  for (; n + 8 <= last; n += 8) {
    for (int k = 0; k < 8; ++k) top[k] = std::max(top[k], std::max(a[n + k], b[n + k]));
  }
  for (; n < last; ++n) top[0] = std::max(top[0], std::max(a[n], b[n]));
  return *std::max_element(top, top + 8);
}

void check_lanes(const grammar& g) {
  for (int c = 0; c < contexts; ++c) {
    for (const auto& [b, end] : {g.dashed[c], g.dotted[c], g.spaced[c]}) {
      if (end - b > lanes || b + lanes > g.first[c + 1]) throw std::logic_error("a context's nodes do not fit the search's lanes");
    }
  }
}

// Rows of scores of which only the latest `depth` are ever looked at.
class ring {
 public:
  ring(std::size_t depth, std::size_t width) : width_(width) {
    // Rounded up to a power of two so that a mask can stand in for a remainder. A depth of 70
    // gives 128 rows and a mask of 127, and row 130 then shares storage with row 2.
    std::size_t size = 1;
    while (size < depth) size *= 2;
    mask_ = size - 1;
    values_.assign(size * width, impossible);
  }
  // Returns whatever was last written in that slot, so a caller must stay within the depth of the
  // rows already written.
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
  // -1 stands for a context that was never live; step 0 is a real step and has to be told apart
  // from it.
  explicit live_contexts(std::size_t depth) : depth_(depth) { last_.fill(-1); }
  void mark(int context, std::ptrdiff_t step) { last_[context] = step; }
  bool near(int context, std::ptrdiff_t step) const {
    // The distance is taken without its sign because the forward search asks about steps after the
    // last mark and the backward search about steps before it.
    return last_[context] >= 0 && std::abs(step - last_[context]) <= static_cast<std::ptrdiff_t>(depth_);
  }
  // The nodes of the contexts near `step` that a dash, a dot or a gap can
  // follow, as ranges.
  struct node_spans {
    std::vector<std::pair<int, int>> dashed, dotted, spaced;
  };
  // The ranges live in one member that is refilled on each call to save allocations, so the
  // returned reference describes `step` only until the next call.
  const node_spans& spans(const grammar& g, std::ptrdiff_t step) {
    spans_.dashed.clear();
    spans_.dotted.clear();
    spans_.spaced.clear();
    for (int c = 0; c < contexts; ++c) {
      if (!near(c, step)) continue;
      spans_.dashed.push_back(g.dashed[c]);
      spans_.dotted.push_back(g.dotted[c]);
      spans_.spaced.push_back(g.spaced[c]);
    }
    return spans_;
  }

 private:
  std::size_t depth_;
  std::array<std::ptrdiff_t, contexts> last_{};
  node_spans spans_;
};

using context_spans = live_contexts::node_spans;

// One forward pass. Traced, it keeps every step's choices; untraced, one
// scratch row of them is written over and over, and only the scores count.
template <bool traced>
class forward_search {
 public:
  forward_search(const grammar& g, const priors& p, const mark_evidence& evidence, bool open, bool keep_alternatives);
  forward_pass run(bool free_end);

 private:
  void extend_marks(std::size_t i, const context_spans& spans, float* mark_row, std::uint8_t* mark_length_row);
  void end_characters(std::size_t i, std::size_t row, const float* mark_row);
  void end_line(std::size_t i, std::size_t row);
  void extend_gaps(std::size_t i, const context_spans& spans, float* space_row, std::uint8_t* space_length_row);
  void start_characters(std::size_t i, std::size_t row, float* space_row, std::uint8_t* space_length_row);
  void prune(std::size_t i, const float* mark_row, const float* space_row);
  void find_end(bool free_end);

  const grammar& g_;
  const priors& p_;
  const mark_evidence& evidence_;
  // The context whose characters may end a line: any word character in an open reading, only the
  // last token digit otherwise.
  const int line_context_;
  // Impossible in an open reading, which shuts both ways into the token contexts, from silence and
  // from a word.
  const float start_with_token_, word_then_token_;
  const bool keep_alternatives_;
  // Declared in this order because token_width_ is computed from letters_, and members are
  // initialised in order of declaration.
  const std::size_t letters_, token_width_;
  ring spaced_, marked_;
  live_contexts live_;
  std::vector<float> best_dot_, best_dash_, best_gap_;
  std::vector<float> dot_length_, dash_length_, gap_length_;
  forward_pass f_;
};

template <bool traced>
forward_search<traced>::forward_search(const grammar& g, const priors& p, const mark_evidence& evidence, bool open,
                                       bool keep_alternatives)
    : g_(g),
      p_(p),
      evidence_(evidence),
      line_context_(open ? general : last_digit),
      start_with_token_(open ? impossible : p.start_with_token),
      word_then_token_(open ? impossible : p.word_then_token),
      keep_alternatives_(traced && keep_alternatives),
      letters_(morse_alphabet().size()),
      token_width_(token_digits * letters_),
      spaced_(find_depth(p), g.nodes.size() + 1),
      marked_(find_depth(p), g.nodes.size() + 1),
      live_(find_depth(p)) {
  check_lanes(g);
  const std::size_t rows = f_.rows = evidence.steps() + 1;
  const std::size_t width = f_.width = g.nodes.size() + 1;  // the last column stays impossible
  const std::size_t kept = traced ? rows : 1;
  f_.token_marked.assign(keep_alternatives_ ? rows * token_width_ : 0, impossible);
  f_.spaced_length.assign(kept * width, 0);
  f_.marked_length.assign(kept * width, 0);
  f_.root_origin.assign(kept * contexts, origin::silence);
  f_.ended.assign(rows * contexts, impossible);
  f_.ended_node.assign(kept * contexts, -1);
  f_.quiet.assign(rows, impossible);
  f_.quiet_from_line.assign(kept, 0);
  for (std::vector<float>* v : {&best_dot_, &best_dash_, &best_gap_, &dot_length_, &dash_length_, &gap_length_}) v->resize(width);
  live_.mark(general, 0);
  live_.mark(1, 0);
}

template <bool traced>
forward_pass forward_search<traced>::run(bool free_end) {
  // The order within a step matters. Characters end on the marks just extended, start_characters
  // needs the quiet score that end_line sets, and extend_gaps writes whole spans, so the roots are
  // filled in after it. The spans are taken before prune, so a context revived at step i is first
  // extended at step i + 1.
  for (std::size_t i = 0; i < f_.rows; ++i) {
    const context_spans& spans = live_.spans(g_, static_cast<std::ptrdiff_t>(i));
    const std::size_t row = traced ? i : 0;
    float* mark_row = marked_.fresh_row(i);
    std::uint8_t* mark_length_row = &f_.marked_length[row * f_.width];
    if (i > 0) extend_marks(i, spans, mark_row, mark_length_row);
    end_characters(i, row, mark_row);
    end_line(i, row);
    float* space_row = spaced_.fresh_row(i);
    std::uint8_t* space_length_row = &f_.spaced_length[row * f_.width];
    extend_gaps(i, spans, space_row, space_length_row);
    start_characters(i, row, space_row, space_length_row);
    prune(i, mark_row, space_row);
  }
  find_end(free_end);
  // f_ is a member, so without the move it would be copied. The search is spent afterwards: one
  // object serves one run.
  return std::move(f_);
}

// A dot or a dash of each possible length ends at step i.
template <bool traced>
void forward_search<traced>::extend_marks(std::size_t i, const context_spans& spans, float* mark_row, std::uint8_t* mark_length_row) {
  empty_lanes(best_dot_, spans.dotted);
  empty_lanes(best_dash_, spans.dashed);
  const int longest = std::min<int>(p_.longest_mark, static_cast<int>(i));
  for (int d = p_.shortest_mark; d <= longest; ++d) {
    const float e = evidence_(i - d, i);
    const float* before = spaced_.row(i - d);
    if (p_.dot[d] != impossible) {
      for (const auto& [b, end] : spans.dotted) {
        if constexpr (traced) keep_best(before + b, e + p_.dot[d], static_cast<float>(d), &best_dot_[b], &dot_length_[b]);
        else keep_max(before + b, e + p_.dot[d], &best_dot_[b]);
      }
    }
    if (p_.dash[d] != impossible) {
      for (const auto& [b, end] : spans.dashed) {
        if constexpr (traced) keep_best(before + b, e + p_.dash[d], static_cast<float>(d), &best_dash_[b], &dash_length_[b]);
        else keep_max(before + b, e + p_.dash[d], &best_dash_[b]);
      }
    }
  }
  for (const auto& [b, end] : spans.dotted) {
    for (int n = b; n < end; ++n) {
      const int child = g_.nodes[n].child[0];
      mark_row[child] = best_dot_[n];
      if constexpr (traced) mark_length_row[child] = static_cast<std::uint8_t>(dot_length_[n]);
    }
  }
  for (const auto& [b, end] : spans.dashed) {
    for (int n = b; n < end; ++n) {
      const int child = g_.nodes[n].child[1];
      mark_row[child] = best_dash_[n];
      if constexpr (traced) mark_length_row[child] = static_cast<std::uint8_t>(dash_length_[n]);
    }
  }
}

// The best character of each context that ends at step i.
template <bool traced>
void forward_search<traced>::end_characters(std::size_t i, std::size_t row, const float* mark_row) {
  float* end_row = &f_.ended[i * contexts];
  int* end_node_row = &f_.ended_node[row * contexts];
  for (int c = 0; c < contexts; ++c) {
    // The score stored in `ended` already includes the context's character prior. If no character
    // can end here, the score stays impossible.
    for (int n : g_.complete[c]) {
      if (mark_row[n] + p_.character[c] > end_row[c]) end_row[c] = mark_row[n] + p_.character[c], end_node_row[c] = n;
    }
  }
  // Token contexts start at 1 and positions at 0, so context 3 fills position 2. These are bare
  // mark scores without the character prior, which weigh_digits adds itself.
  for (int c = 1; keep_alternatives_ && c < contexts; ++c) {
    for (std::size_t k = 0; k < letters_; ++k) {
      f_.token_marked[i * token_width_ + (c - 1) * letters_ + k] = mark_row[g_.alternatives[c][k]];
    }
  }
}

// Silence at step i: on from the step before, or a line ended a line gap ago.
template <bool traced>
void forward_search<traced>::end_line(std::size_t i, std::size_t row) {
  // Silence costs nothing and earns nothing: the score is carried over unchanged, and evidence
  // enters only through marks.
  f_.quiet[i] = i == 0 ? 0 : f_.quiet[i - 1];
  if (i >= static_cast<std::size_t>(p_.line_gap)) {
    // A line counts as over only after a full line gap. With a gap of 20, a character that ended
    // at step 40 can first turn into silence at step 60. On a tie the older silence stays.
    const float line = f_.ended[(i - p_.line_gap) * contexts + line_context_] + p_.line_end;
    if (line > f_.quiet[i]) f_.quiet[i] = line, f_.quiet_from_line[row] = 1;
  }
}

// A gap inside a character, of each possible length, ends at step i.
template <bool traced>
void forward_search<traced>::extend_gaps(std::size_t i, const context_spans& spans, float* space_row, std::uint8_t* space_length_row) {
  empty_lanes(best_gap_, spans.spaced);
  const int longest_inner = std::min<int>(static_cast<int>(p_.inner.size()) - 1, static_cast<int>(i));
  for (int d = p_.shortest_inner; d <= longest_inner; ++d) {
    const float* before = marked_.row(i - d);
    for (const auto& [b, end] : spans.spaced) {
      if constexpr (traced) keep_best(before + b, p_.inner[d], static_cast<float>(d), &best_gap_[b], &gap_length_[b]);
      else keep_max(before + b, p_.inner[d], &best_gap_[b]);
    }
  }
  for (const auto& [b, end] : spans.spaced) {
    for (int n = b; n < end; ++n) {
      space_row[n] = best_gap_[n];
      if constexpr (traced) space_length_row[n] = static_cast<std::uint8_t>(gap_length_[n]);
    }
  }
}

// Roots: a character starts after silence or after another character.
template <bool traced>
void forward_search<traced>::start_characters(std::size_t i, std::size_t row, float* space_row, std::uint8_t* space_length_row) {
  origin* origin_row = &f_.root_origin[row * contexts];
  // Every root is scored, whether its context is live or not. This is how a context the beam had
  // dropped can come back.
  for (int c = 0; c < contexts; ++c) {
    const int root = g_.root[c];
    float best = impossible;
    int length = 0;
    origin from = origin::silence;
    // Strictly greater again, so ties go to the first candidate: silence before gaps, and shorter
    // gaps before longer ones.
    auto consider = [&](float value, int d, origin o) {
      if (value > best) best = value, length = d, from = o;
    };
    // Length 0, because the character starts at the very step whose quiet score it builds on; the
    // walk back then enters silence without moving.
    if (c == general) consider(f_.quiet[i] + p_.start_with_word, 0, origin::silence);
    if (c == 1) consider(f_.quiet[i] + start_with_token_, 0, origin::silence);
    // The first token context cannot follow a letter gap. Later ones are reached only this way,
    // each from the context before it: context 3 from context 2. General characters follow general
    // ones within a word.
    if (c != 1) {
      const int previous = c == general ? general : c - 1;
      const float extra = c == general ? p_.same_word : 0;
      const int longest = std::min<int>(static_cast<int>(p_.letter.size()) - 1, static_cast<int>(i));
      for (int d = p_.shortest_letter; d <= longest; ++d) {
        consider(f_.ended[(i - d) * contexts + previous] + p_.letter[d] + extra, d, origin::letter_gap);
      }
    }
    // Both a new word and the token's first digit may follow a word gap, and in either case the
    // character before the gap is a general one.
    if (c <= 1) {
      const float extra = c == general ? p_.word_then_word : word_then_token_;
      const int longest = std::min<int>(static_cast<int>(p_.word.size()) - 1, static_cast<int>(i));
      for (int d = p_.shortest_word; d <= longest; ++d) {
        consider(f_.ended[(i - d) * contexts + general] + p_.word[d] + extra, d, origin::word_gap);
      }
    }
    space_row[root] = best;
    space_length_row[root] = static_cast<std::uint8_t>(length);
    origin_row[c] = from;
  }
}

// The beam: contexts whose best state at step i is near the best of all.
template <bool traced>
void forward_search<traced>::prune(std::size_t i, const float* mark_row, const float* space_row) {
  std::array<float, contexts> top;
  top.fill(impossible);
  float best_now = f_.quiet[i];
  for (int c = 0; c < contexts; ++c) {
    top[c] = find_top(mark_row, space_row, g_.first[c], g_.first[c + 1]);
    best_now = std::max(best_now, top[c]);
  }
  for (int c = 0; c < contexts; ++c) {
    if (top[c] >= best_now - beam) live_.mark(c, static_cast<std::ptrdiff_t>(i));
  }
}

// The best end: silence, or a line cut short by the end of the evidence.
template <bool traced>
void forward_search<traced>::find_end(bool free_end) {
  const std::size_t steps = f_.rows - 1;
  f_.best = f_.quiet[steps];
  f_.end_step = steps;
  // Ends older than this have already passed into the quiet score. With 100 steps and a line gap
  // of 20, the end at 80 is counted in quiet[100], and 81 to 100 are left to try here.
  const std::size_t last_gap = steps >= static_cast<std::size_t>(p_.line_gap) ? steps - p_.line_gap + 1 : 0;
  for (std::size_t i = last_gap; i <= steps; ++i) {
    const float value = f_.ended[i * contexts + line_context_] + p_.line_end;
    if (value > f_.best) f_.best = value, f_.end_step = i, f_.ends_inside_line = true;
  }
  // The ring still holds the mark rows of that last stretch: it is as deep
  // as the longest word gap.
  for (std::size_t i = last_gap; free_end && i <= steps; ++i) {
    const float* mark_row = marked_.row(i);
    for (int c = 0; c < contexts; ++c) {
      f_.best = std::max(f_.best, f_.ended[i * contexts + c] + p_.line_end);
      for (int n = g_.first[c]; n < g_.first[c + 1]; ++n) f_.best = std::max(f_.best, mark_row[n] + p_.character[c]);
    }
  }
}

// The backward pass of a beacon reading: best score of everything after
// each state. A key-down's scores are kept by the node before it, after a
// dot and after a dash, so that the mark loop reads rows in order.
class backward_search {
 public:
  backward_search(const grammar& g, const priors& p, const mark_evidence& evidence);
  std::vector<float> run();

 private:
  void extend_marks(std::size_t i, const context_spans& spans, float* space_after_row);
  void end_characters(std::size_t i, float* end_after_row);
  void extend_gaps(std::size_t i, const context_spans& spans);
  void prune(std::size_t i, const float* space_after_row, const float* end_after_row);

  const grammar& g_;
  const priors& p_;
  const mark_evidence& evidence_;
  // Declared ahead of the rings and vectors, whose sizes are computed from these two.
  const std::size_t steps_, width_;
  // Column n of spaced_after_ holds the best score when the next mark starts from node n at that
  // step. The other two hold the score once n's dot or dash has ended there.
  ring spaced_after_, dotted_after_, dashed_after_;
  std::vector<float> ended_after_, quiet_after_;
  std::vector<float> best_after_, marked_after_;
  live_contexts live_after_;
};

backward_search::backward_search(const grammar& g, const priors& p, const mark_evidence& evidence)
    : g_(g),
      p_(p),
      evidence_(evidence),
      steps_(evidence.steps()),
      width_(g.nodes.size() + 1),
      spaced_after_(find_depth(p), width_),
      dotted_after_(find_depth(p), width_),
      dashed_after_(find_depth(p), width_),
      ended_after_((steps_ + 1) * contexts, impossible),
      quiet_after_(steps_ + 2, 0.0f),
      best_after_(width_),
      marked_after_(width_),
      live_after_(find_depth(p)) {
  check_lanes(g);
}

std::vector<float> backward_search::run() {
  // Counts an unsigned index down safely: the body first sees steps_ and last sees 0. best_after_
  // is scratch for both extend_marks and extend_gaps, so prune must read it right after
  // extend_gaps and before the next step.
  for (std::size_t i = steps_ + 1; i-- > 0;) {
    const context_spans& spans = live_after_.spans(g_, static_cast<std::ptrdiff_t>(i));
    float* space_after_row = spaced_after_.row(i);
    extend_marks(i, spans, space_after_row);
    // The element past the last step exists so that i + 1 can be read on the first round.
    quiet_after_[i] = std::max({quiet_after_[i + 1], space_after_row[g_.root[general]] + p_.start_with_word,
                                space_after_row[g_.root[1]] + p_.start_with_token});
    if (i == steps_) quiet_after_[i] = 0;
    float* end_after_row = &ended_after_[i * contexts];
    end_characters(i, end_after_row);
    extend_gaps(i, spans);
    prune(i, space_after_row, end_after_row);
    // Emptied first, because nodes without a dot or dash child are skipped below and would
    // otherwise show scores from a step long past.
    float* dotted_row = dotted_after_.fresh_row(i);
    float* dashed_row = dashed_after_.fresh_row(i);
    for (std::size_t n = 0; n < g_.nodes.size(); ++n) {
      const node& at = g_.nodes[n];
      if (at.child[0] >= 0) dotted_row[n] = marked_after_[at.child[0]];
      if (at.child[1] >= 0) dashed_row[n] = marked_after_[at.child[1]];
    }
  }
  return std::move(ended_after_);
}

// A dot or a dash of each possible length starts at step i.
void backward_search::extend_marks(std::size_t i, const context_spans& spans, float* space_after_row) {
  std::fill(best_after_.begin(), best_after_.end(), impossible);
  const int longest = std::min<int>(p_.longest_mark, static_cast<int>(steps_ - i));
  for (int d = p_.shortest_mark; d <= longest; ++d) {
    const float e = evidence_(i, i + d);
    const float* dotted = dotted_after_.row(i + d);
    const float* dashed = dashed_after_.row(i + d);
    if (p_.dot[d] != impossible) {
      for (const auto& [b, end] : spans.dotted) keep_max(dotted + b, e + p_.dot[d], &best_after_[b]);
    }
    if (p_.dash[d] != impossible) {
      for (const auto& [b, end] : spans.dashed) keep_max(dashed + b, e + p_.dash[d], &best_after_[b]);
    }
  }
  std::copy(best_after_.begin(), best_after_.end(), space_after_row);
}

// After a character of each context ends at step i: the next character,
// the next word, or the line's end.
void backward_search::end_characters(std::size_t i, float* end_after_row) {
  for (int c = 0; c < contexts; ++c) {
    float value = impossible;
    if (c == last_digit) {
      // Where the line gap would run past the evidence, only the line's end is charged, as
      // find_end does. With 100 steps and a gap of 20, that holds for characters ending from step
      // 81 on.
      value = p_.line_end + (i + p_.line_gap <= steps_ ? quiet_after_[i + p_.line_gap] : 0.0f);
    } else {
      // The same moves as in start_characters, seen from the earlier character: general goes on to
      // general, and a token digit to the next digit.
      const int next = c == general ? general : c + 1;
      const float extra = c == general ? p_.same_word : 0;
      const int longest_letter = std::min<int>(static_cast<int>(p_.letter.size()) - 1, static_cast<int>(steps_ - i));
      for (int d = p_.shortest_letter; d <= longest_letter; ++d) {
        value = std::max(value, spaced_after_.row(i + d)[g_.root[next]] + p_.letter[d] + extra);
      }
      if (c == general) {
        const int longest_word = std::min<int>(static_cast<int>(p_.word.size()) - 1, static_cast<int>(steps_ - i));
        for (int d = p_.shortest_word; d <= longest_word; ++d) {
          const float* row = spaced_after_.row(i + d);
          value = std::max({value, row[g_.root[general]] + p_.word[d] + p_.word_then_word, row[g_.root[1]] + p_.word[d] + p_.word_then_token});
        }
      }
    }
    // Stored without this context's character prior. The forward token scores lack it as well, and
    // weigh_digits adds it once when joining the two.
    end_after_row[c] = value;
  }
}

// A gap inside a character, of each possible length, starts at step i.
void backward_search::extend_gaps(std::size_t i, const context_spans& spans) {
  std::fill(best_after_.begin(), best_after_.end(), impossible);
  const int longest_inner = std::min<int>(static_cast<int>(p_.inner.size()) - 1, static_cast<int>(steps_ - i));
  for (int d = p_.shortest_inner; d <= longest_inner; ++d) {
    const float* after = spaced_after_.row(i + d);
    for (const auto& [b, end] : spans.spaced) keep_max(after + b, p_.inner[d], &best_after_[b]);
  }
}

// Each node's score after its mark ends at step i, and the beam.
void backward_search::prune(std::size_t i, const float* space_after_row, const float* end_after_row) {
  std::array<float, contexts> top;
  float best_now = quiet_after_[i];
  for (int c = 0; c < contexts; ++c) {
    // end_after_row is filled for every context, live or not, so its score can wake one. Liveness
    // thus spreads backwards from the last digit, which alone can end a line.
    top[c] = end_after_row[c] + p_.character[c];
    for (int n = g_.first[c]; n < g_.first[c + 1]; ++n) {
      const node& at = g_.nodes[n];
      // After a mark the character either goes on through an inner gap or, where the node
      // completes one, ends here. A node without children can only end.
      float value = at.child[0] >= 0 || at.child[1] >= 0 ? best_after_[n] : impossible;
      if (at.ends) value = std::max(value, p_.character[at.context] + end_after_row[at.context]);
      marked_after_[n] = value;
      top[c] = std::max({top[c], value, space_after_row[n]});
    }
    best_now = std::max(best_now, top[c]);
  }
  for (int c = 0; c < contexts; ++c) {
    if (top[c] >= best_now - beam) live_after_.mark(c, static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

// Always run without a free end, so that end_step and the stored choices belong to the score
// returned in `best`.
forward_pass find_best_reading(const grammar& g, const priors& p, const mark_evidence& evidence, bool open,
                               bool keep_alternatives) {
  return forward_search<true>(g, p, evidence, open, keep_alternatives).run(false);
}

// `open` and `free_end` change which ends are allowed, so two scores of the same evidence can be
// compared directly.
float score_best_reading(const grammar& g, const priors& p, const mark_evidence& evidence, bool open, bool free_end) {
  return forward_search<false>(g, p, evidence, open, false).run(free_end).best;
}

// Takes no `open`: the backward search always lets lines end in the last digit. The result is
// indexed by step times `contexts` plus context, like `ended`.
std::vector<float> score_after_characters(const grammar& g, const priors& p, const mark_evidence& evidence) {
  return backward_search(g, p, evidence).run();
}

}  // namespace ondravel::detail::line_model
