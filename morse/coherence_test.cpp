#include "morse/coherence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace ondravel::detail {
namespace {

constexpr double step_seconds = 0.012;
constexpr double amplitude = 10;

// Marks of a tone keyed as dots and dashes, five steps to a dot, whose rate
// off the track wanders smoothly by up to 20 degrees a step; and noise of
// power `noise` per value.
struct keyed {
  std::vector<std::complex<float>> noise, tone;
  std::vector<run> marks;
  std::vector<std::complex<float>> values() const {
    std::vector<std::complex<float>> v(noise.size());
    for (std::size_t j = 0; j < v.size(); ++j) v[j] = noise[j] + tone[j];
    return v;
  }
};

keyed key_tone(double noise, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal(0, std::sqrt(noise / 2));
  keyed k;
  std::size_t at = 5;
  for (int i = 0; i < 60; ++i) {
    const std::size_t steps = i % 3 == 0 ? 15 : 5;
    k.marks.push_back({at, at + steps, true});
    at += steps + (i % 4 == 3 ? 15 : 5);
  }
  k.noise.resize(at + 5);
  k.tone.resize(at + 5);
  double phase = 1;
  std::size_t m = 0;
  for (std::size_t j = 0; j < k.noise.size(); ++j) {
    phase += 20 * std::numbers::pi / 180 * std::sin(2 * std::numbers::pi * static_cast<double>(j) / 350);
    k.noise[j] = std::complex<float>(static_cast<float>(normal(random)), static_cast<float>(normal(random)));
    while (m < k.marks.size() && k.marks[m].last <= j) ++m;
    if (m < k.marks.size() && k.marks[m].first <= j) k.tone[j] = std::polar(static_cast<float>(amplitude), static_cast<float>(phase));
  }
  return k;
}

// Another sound at `level` over the tone, from phase `phase` on, turning
// `hz` off the track, over steps [first, last).
void add_sound(keyed& k, std::size_t first, std::size_t last, double level, double phase, double hz) {
  for (std::size_t j = first; j < last; ++j) {
    const double turned = phase + 2 * std::numbers::pi * hz * step_seconds * static_cast<double>(j - first);
    k.noise[j] += std::polar(static_cast<float>(amplitude * level), static_cast<float>(turned));
  }
}

// A tone's own marks, loud or faint, drifting as a track leaves them; and
// with what is left of a crash in one step of each dash.
TEST(FindForeignMarks, LeavesOneTonesMarksAlone) {
  for (bool crashes : {false, true}) {
    for (double noise : {1.0, 10.0, 40.0}) {
      for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        keyed k = key_tone(noise, seed);
        if (crashes) {
          for (std::size_t i = 0; i < k.marks.size(); i += 3) add_sound(k, k.marks[i].first + 7, k.marks[i].first + 8, 1.5, 2.2, 0);
        }
        const std::vector<bool> foreign = find_foreign_marks(k.values(), k.marks, noise, amplitude, step_seconds);
        EXPECT_EQ(std::count(foreign.begin(), foreign.end(), true), 0) << noise << ", seed " << seed << (crashes ? ", crashes" : "");
      }
    }
  }
}

// Another sound in a mark, as a speech harmonic crossing the tone leaves
// one: filling the gap between two dots with its own phase, lengthening a
// dot at its own rate, or running a dot on.
TEST(FindForeignMarks, FindsAMarkAnotherSoundMadeOrChanged) {
  constexpr double noise = 4;
  enum { filled_gap, lengthened_dot, dot_run_on };
  for (int change : {filled_gap, lengthened_dot, dot_run_on}) {
    keyed k = key_tone(noise, 3);
    std::size_t changed = 0;
    if (change == filled_gap) {
      changed = 37;  // two dots five steps apart, read as one mark
      add_sound(k, k.marks[37].last, k.marks[38].first, 1, 2.2, 0);
      k.marks[37].last = k.marks[38].last;
      k.marks.erase(k.marks.begin() + 38);
    } else if (change == lengthened_dot) {
      changed = 35;  // a dot before a letter gap
      add_sound(k, k.marks[35].last, k.marks[35].last + 7, 1.2, 0, 5);
      k.marks[35].last += 7;
    } else {
      changed = 35;  // a dot run on by two steps, too short to time its turn
      add_sound(k, k.marks[35].last, k.marks[35].last + 2, 1.5, 2.2, 0);
      k.marks[35].last += 2;
    }
    const std::vector<bool> foreign = find_foreign_marks(k.values(), k.marks, noise, amplitude, step_seconds);
    EXPECT_TRUE(foreign[changed]) << "change " << change;
    EXPECT_EQ(std::count(foreign.begin(), foreign.end(), true), 1) << "change " << change;
  }
}

}  // namespace
}  // namespace ondravel::detail
