#include "morse/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace ondravel {
namespace {

// One key-down of `tone_hz` at `rate`: raised-cosine edges of 5 ms, keyed
// from 0.2503 s, between grid points at every rate tried, for 0.3 s of a
// second.
std::vector<float> key_tone(int rate, double tone_hz) {
  constexpr double start = 0.2503, length = 0.3, edge = 0.005, amplitude = 0.5;
  std::vector<float> samples(static_cast<std::size_t>(rate));
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    const double into = std::min(t - start, start + length - t);
    const double level = into <= 0 ? 0 : into >= edge ? 1 : (1 - std::cos(std::numbers::pi * into / edge)) / 2;
    samples[n] = static_cast<float>(amplitude * level * std::sin(2 * std::numbers::pi * tone_hz * t));
  }
  return samples;
}

std::vector<float> resample(int rate, std::span<const float> in) {
  resampler to_engine(rate);
  std::vector<float> out;
  to_engine.process(in, out);
  to_engine.flush(out);
  return out;
}

TEST(Resampler, KeepsAKeyedToneWholeAndInStep) {
  // Each output sample must match the tone keyed directly at 8 kHz: at
  // 700 Hz a shift of 2 us would already be off by 0.004.
  const struct {
    int rate;
    double tone_hz;
  } cases[] = {
      {4000, 700},     {6000, 2500},   {8000, 1000},   {11025, 2500}, {22050, 300},
      {44100, 1234.5}, {48000, 2000},  {96000, 2500},  {192000, 700}, {384000, 2000},
  };
  for (const auto& c : cases) {
    const std::vector<float> out = resample(c.rate, key_tone(c.rate, c.tone_hz));
    const std::vector<float> expected = key_tone(engine_sample_rate, c.tone_hz);
    ASSERT_EQ(out.size(), expected.size()) << c.rate;
    double worst = 0;
    std::size_t where = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double error = std::abs(out[k] - expected[k]);
      if (error > worst) worst = error, where = k;
    }
    EXPECT_LT(worst, 4e-3) << c.rate << " Hz, at sample " << where;
  }
}

TEST(Resampler, GivesTheSameOutputWhateverTheChunks) {
  std::mt19937_64 random(8);
  std::normal_distribution<float> noise(0, 0.3f);
  for (const int rate : {6000, 8000, 44100, 192000}) {
    std::vector<float> in(static_cast<std::size_t>(rate) * 3);
    for (float& sample : in) sample = noise(random);
    const std::vector<float> whole = resample(rate, in);

    // Twice through one resampler: flush() readies it for a new recording.
    resampler to_engine(rate);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> out;
      std::size_t chunks = 0;
      for (std::size_t next = 0; next < in.size(); ++chunks) {
        // Empty chunks among them, with no data at all, which must not end
        // the recording.
        std::size_t size = random() % 4 == 0 ? 0 : 1 + random() % (random() % 2 == 0 ? 7 : 5000);
        size = std::min(size, in.size() - next);
        to_engine.process(size == 0 ? std::span<const float>() : std::span(in).subspan(next, size), out);
        next += size;
      }
      to_engine.flush(out);
      ASSERT_EQ(out.size(), whole.size()) << rate << " Hz, pass " << pass;
      std::size_t differ = 0;
      for (std::size_t k = 0; k < out.size(); ++k) differ += out[k] != whole[k];
      EXPECT_EQ(differ, 0u) << rate << " Hz, pass " << pass << ", " << chunks << " chunks";
    }
  }
}

TEST(Resampler, RefusesARateBelowOneHertz) {
  for (const int rate : {0, -8000}) EXPECT_THROW(resampler{rate}, std::invalid_argument) << rate;
}

}  // namespace
}  // namespace ondravel
