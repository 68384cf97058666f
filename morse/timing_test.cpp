#include "morse/timing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "test_signal/synthesize.h"

namespace ondravel::detail {
namespace {

// On/off evidence of a sender's keying, clean, one value per `step` s.
std::vector<float> weigh_keying(const std::vector<keyed_mark>& marks, double step, double seconds) {
  std::vector<float> weights(static_cast<std::size_t>(seconds / step), -4.0f);
  for (const keyed_mark& m : marks) {
    for (auto j = static_cast<std::size_t>(m.start_seconds / step);
         j < weights.size() && static_cast<double>(j) * step < m.end_seconds; ++j) {
      weights[j] = 4.0f;
    }
  }
  return weights;
}

// How uneven a hand is must be measured finer than the steps its lengths
// are counted in: a spread of under two steps is what tells a careless hand
// from a neat one, and what the reader allows it.
TEST(EstimateKeying, MeasuresHowUnevenAHandIs) {
  struct {
    double mark_jitter, gap_jitter;
  } cases[] = {{0.05, 0.05}, {0.05, 0.15}, {0.1, 0.25}, {0.15, 0.35}};
  constexpr double step = 0.008;
  double less_uneven = 0;
  for (const auto& c : cases) {
    std::mt19937_64 random(7);
    synthesis s;
    for (int line = 0; line < 6; ++line) s.lines.push_back(make_beacon_line(random));
    s.sample_rate = 8000;
    s.jitter = c.mark_jitter;
    s.gap_jitter = c.gap_jitter;
    std::vector<keyed_mark> marks;
    const std::vector<float> samples = synthesize_beacon(s, random, &marks);
    const keying k = estimate_keying(weigh_keying(marks, step, static_cast<double>(samples.size()) / s.sample_rate), step);
    EXPECT_NEAR(k.style.gap_spread, c.gap_jitter, 0.08) << c.gap_jitter;
    EXPECT_GT(k.style.gap_spread, less_uneven) << c.gap_jitter;
    less_uneven = k.style.gap_spread;
    EXPECT_NEAR(k.style.mark_spread, c.mark_jitter, 0.05) << c.mark_jitter;
  }
}

// Noise moves each edge of a mark by about as much whatever its length,
// and so spreads dots three times as far as dashes: the sender's own
// unevenness is what is left of the dashes' spread once the noise the dots
// show is taken out of it.
TEST(EstimateKeying, MeasuresTheSendersSpreadNotTheNoiseAtTheEdges) {
  constexpr double step = 0.008, unit = 0.06;
  for (const double edge_units : {0.0, 0.05, 0.1}) {
    std::mt19937_64 random(11);
    synthesis s;
    for (int line = 0; line < 6; ++line) s.lines.push_back(make_beacon_line(random));
    s.sample_rate = 8000;
    s.jitter = 0.05;
    std::vector<keyed_mark> marks;
    const std::vector<float> samples = synthesize_beacon(s, random, &marks);
    std::normal_distribution<double> edge(0, edge_units * unit);
    for (keyed_mark& m : marks) {
      m.start_seconds += edge(random);
      m.end_seconds += edge(random);
    }
    const keying k = estimate_keying(weigh_keying(marks, step, static_cast<double>(samples.size()) / s.sample_rate), step);
    EXPECT_NEAR(k.style.mark_spread, 0.05, 0.04) << edge_units << " units at each edge";
    EXPECT_LT(k.style.gap_spread, uneven_gap_spread) << edge_units;
  }
}

}  // namespace
}  // namespace ondravel::detail
