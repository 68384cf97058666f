/*
 * Builds the two halves of the line model: a grammar of character tries, one per context, and the
 * log-probabilities of lengths and choices for one keying style. The grammar is built once and
 * shared, while priors are made anew for each speed and style. Lengths index the prior vectors
 * directly in evidence steps, and find_depth derives from their sizes how many rows a search must
 * hold.
 */
#include "morse/line_model.h"

#include <algorithm>
#include <cmath>

#include "morse/code.h"

namespace ondravel::detail::line_model {

namespace {

// Evidence beyond this per step only says "certainly" louder.
constexpr float weight_limit = 40;

// Each context's nodes reordered: a dash after, both, a dot after, neither.
grammar order_nodes(grammar g) {
  // Lower ranks come first; nodes that allow both a dot and a dash sit in the middle, so that the
  // dashed and dotted ranges can overlap there.
  const auto rank = [&](int n) {
    const bool dot = g.nodes[n].child[0] >= 0, dash = g.nodes[n].child[1] >= 0;
    return dash && !dot ? 0 : dash ? 1 : dot ? 2 : 3;
  };
  std::vector<int> order, moved_to(g.nodes.size());
  for (int c = 0; c < contexts; ++c) {
    const auto begin = order.size();
    for (int n = g.first[c]; n < g.first[c + 1]; ++n) order.push_back(n);
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
    int count[4] = {};
    for (int n = g.first[c]; n < g.first[c + 1]; ++n) ++count[rank(n)];
    const int first = g.first[c];
    // With first 10 and counts 2, 3, 1, 4, dashed is [10, 15), dotted [12, 16) and spaced [10,
    // 16); the last four nodes are leaves.
    g.dashed[c] = {first, first + count[0] + count[1]};
    g.dotted[c] = {first + count[0], first + count[0] + count[1] + count[2]};
    g.spaced[c] = {first, first + count[0] + count[1] + count[2]};
  }
  // `order` maps new index to old, and moved_to is its inverse, needed for every stored link.
  // Nodes stay within their context's block, so `first` and `slot` hold unchanged.
  for (std::size_t k = 0; k < order.size(); ++k) moved_to[order[k]] = static_cast<int>(k);
  const auto renumber = [&](int n) { return n < 0 ? n : moved_to[n]; };
  std::vector<node> nodes(g.nodes.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    node at = g.nodes[order[k]];
    at.parent = renumber(at.parent);
    at.child[0] = renumber(at.child[0]);
    at.child[1] = renumber(at.child[1]);
    nodes[k] = at;
  }
  g.nodes = std::move(nodes);
  for (int c = 0; c < contexts; ++c) {
    g.root[c] = renumber(g.root[c]);
    for (int& n : g.complete[c]) n = renumber(n);
    for (int& n : g.alternatives[c]) n = renumber(n);
  }
  return g;
}

// Characters with a common beginning share nodes, and a node gets its character only where a code
// ends.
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
      // In a token context G is listed among the alternatives but not in `complete`, so it can be
      // weighed but not read.
      g.nodes[at].ends = context == general || hexadecimal.find(c) != std::string_view::npos;
      g.alternatives[context].push_back(at);
      if (g.nodes[at].ends) g.complete[context].push_back(at);
    }
  }
  g.slot = static_cast<int>(g.nodes.size());
  // These bounds must be set before order_nodes, which sorts block by block; a root is its block's
  // first node only until then.
  for (int c = 0; c < contexts; ++c) g.first[c] = g.root[c];
  g.first[contexts] = g.slot;
  return order_nodes(std::move(g));
}

// Needs at least one possible length in `prior`, as nothing else ends the loop.
int first_possible(const std::vector<float>& prior) {
  int d = 0;
  while (prior[d] == impossible) ++d;
  return d;
}

}  // namespace

const grammar& get_grammar() {
  static const grammar g = build_grammar();
  return g;
}

priors make_priors(double steps_per_unit, const keying_style& style) {
  priors p;
  const double dash = style.dash_units, stretch = style.gap_scale;
  p.dot = make_length_prior(steps_per_unit, 1, 0.5, 2.0, 0.5, style.mark_spread);
  // An uneven hand's short dashes reach down among the long dots.
  p.dash = make_length_prior(steps_per_unit, dash, std::clamp(dash * (1 - 3.5 * style.mark_spread), 1.2, 2.0), dash + 2, 0.5,
                             style.mark_spread);
  // Padded to the dash's size so that one length, up to longest_mark, can index both.
  p.dot.resize(p.dash.size(), impossible);
  // An uneven hand's gaps stray into each other's lengths, three of its
  // spreads either way: a letter gap as short as an inner one, a word gap
  // as a letter gap. The grammar tells them apart where lengths cannot.
  const double reach = 3 * style.gap_spread;
  // A gap_spread of 0.2 makes reach 0.6, so the lower bounds in units, at gap_scale 1, are 0.4
  // here, 1.2 for a letter gap and 2.8 for a word gap.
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
  // One step more than the longest length the word prior can index.
  p.line_gap = static_cast<int>(p.word.size());
  p.character[general] = static_cast<float>(-std::log(static_cast<double>(morse_alphabet().size())));
  for (int c = 1; c < contexts; ++c) p.character[c] = static_cast<float>(-std::log(16.0));
  // The three choices share out the whole probability: 0.8 + 0.14 + 0.06 = 1.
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

// The extra row is the current one: a line gap reaches back word.size() steps.
std::size_t find_depth(const priors& p) {
  return 1 + std::max({p.dash.size(), p.inner.size(), p.letter.size(), p.word.size()});
}

// Starts with a zero, so steps [from, to) weigh sum[to] - sum[from]. Weights 1, 50, -2 give 0, 1,
// 41, 39, the 50 being clamped to 40.
std::vector<double> sum_evidence(std::span<const float> weights) {
  std::vector<double> sum(weights.size() + 1, 0.0);
  for (std::size_t j = 0; j < weights.size(); ++j) sum[j + 1] = sum[j] + std::clamp(weights[j], -weight_limit, weight_limit);
  return sum;
}

}  // namespace ondravel::detail::line_model
