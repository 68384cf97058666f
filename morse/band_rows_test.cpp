#include "morse/band_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace ondravel {
namespace {

std::vector<float> make_tone(int sample_rate, double seconds, double hz, double amplitude) {
  std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * sample_rate)));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / sample_rate + 0.3));
  }
  return samples;
}

int find_loudest(const std::vector<float>& row) {
  return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
}

TEST(SpectrumMeter, ToneLandsInItsBinAtItsLevel) {
  struct tone_case {
    int sample_rate;
    double hz, amplitude;
    double lowest_db_below;  // under the sine's own level: the Hann window's loss off a bin's centre
  };
  const tone_case cases[] = {
      {8000, 700, 0.5, 0.05},      // on a bin's centre
      {22050, 1230, 0.1, 0.05},
      {48000, 2490, 0.01, 0.05},
      {44100, 200, 1.0, 0.05},     // the lowest bin
      {48000, 3000, 0.2, 0.05},    // the highest
      {22050, 1004, 0.3, 1.0},     // 0.4 of a bin off
      {11025, 1503, 0.05, 1.5},    // bins a little narrower than 10 Hz
  };
  for (const tone_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sample_rate << " Hz, tone at " << c.hz << " Hz");
    spectrum_meter meter(c.sample_rate);
    // A little over a second: at 11025 Hz a hop is 1103 samples.
    const auto rows = meter.push_samples(make_tone(c.sample_rate, 1.05, c.hz, c.amplitude));
    ASSERT_EQ(rows.size(), 10u);
    const int bin = static_cast<int>(std::lround((c.hz - spectrum_low_hz) / spectrum_bin_hz));
    const double level_db = 20 * std::log10(c.amplitude);
    for (const std::vector<float>& row : rows) {
      ASSERT_EQ(row.size(), static_cast<std::size_t>(spectrum_bins));
      EXPECT_EQ(find_loudest(row), bin);
      EXPECT_LE(row[bin], level_db + 0.05);
      EXPECT_GE(row[bin], level_db - c.lowest_db_below);
      // The window's leakage stays within a few bins.
      for (int b = 0; b < spectrum_bins; ++b) {
        if (std::abs(b - bin) >= 6) {
          EXPECT_LT(row[b], row[bin] - 45) << "bin " << b;
        }
      }
    }
  }
}

TEST(SpectrumMeter, WhiteNoiseReadsItsPowerInABinsWidth) {
  const int sample_rate = 22050;
  const double sigma = 0.05;
  std::mt19937_64 random(5);
  std::normal_distribution<float> noise(0, static_cast<float>(sigma));
  std::vector<float> samples(static_cast<std::size_t>(10 * sample_rate));
  for (float& s : samples) s = noise(random);
  spectrum_meter meter(sample_rate);
  double sum = 0;
  int count = 0;
  for (const std::vector<float>& row : meter.push_samples(samples)) {
    for (float db : row) {
      sum += std::pow(10.0, db / 10);
      ++count;
    }
  }
  // Noise of variance s^2 under a Hann window of n samples, against a sine
  // of amplitude 1: 4 s^2 (sum of w^2) / (sum of w)^2 = 4 s^2 * 1.5 / n.
  const double n = sample_rate / double(spectrum_rows_per_second);
  const double expected_db = 10 * std::log10(4 * sigma * sigma * 1.5 / n);
  EXPECT_NEAR(10 * std::log10(sum / count), expected_db, 0.3);
}

TEST(SpectrumMeter, SilenceAndBinsAboveNyquistAreLow) {
  {
    spectrum_meter meter(48000);
    const auto rows = meter.push_samples(std::vector<float>(48000, 0.0f));
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows) EXPECT_LT(*std::max_element(row.begin(), row.end()), -150);
  }
  // At 4 kHz the band ends at 2 kHz; above it nothing shows, whatever plays.
  spectrum_meter meter(4000);
  const auto rows = meter.push_samples(make_tone(4000, 1, 1000, 0.5));
  ASSERT_EQ(rows.size(), 10u);
  const int nyquist_bin = static_cast<int>((2000 - spectrum_low_hz) / spectrum_bin_hz);
  for (const auto& row : rows) {
    EXPECT_EQ(find_loudest(row), static_cast<int>((1000 - spectrum_low_hz) / spectrum_bin_hz));
    for (int b = nyquist_bin + 1; b < spectrum_bins; ++b) {
      EXPECT_LT(row[b], -150) << "bin " << b;
    }
  }
}

TEST(SpectrumMeter, RowsDoNotDependOnTheBlocks) {
  const int sample_rate = 8000;
  std::mt19937_64 random(9);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> samples = make_tone(sample_rate, 2.05, 900, 0.2);
  for (float& s : samples) s += noise(random);
  spectrum_meter whole(sample_rate);
  const auto expected = whole.push_samples(samples);
  ASSERT_EQ(expected.size(), 20u);  // the last 0.05 s waits for the rest of its hop
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{333}, std::size_t{800}, std::size_t{1601}}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << block);
    spectrum_meter meter(sample_rate);
    std::vector<std::vector<float>> rows;
    for (std::size_t at = 0; at < samples.size(); at += block) {
      const std::size_t n = std::min(block, samples.size() - at);
      for (auto& row : meter.push_samples(std::span<const float>(samples).subspan(at, n))) rows.push_back(std::move(row));
    }
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
}  // namespace ondravel
