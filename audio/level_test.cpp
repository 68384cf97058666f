// The input level a person at the receiver sets by, and the silence and
// clipping they are warned of.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/level.h"

namespace ondravel {
namespace {

constexpr int rate = 8000;

std::vector<float> make_tone(double amplitude, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 700 * static_cast<double>(i) / rate));
  }
  return samples;
}

TEST(InputMeter, MeasuresTheLatestStretch) {
  input_meter meter(rate);
  // A loud second, then a quiet one: the reading follows the quiet one.
  meter.measure(make_tone(0.5, 1));
  EXPECT_NEAR(meter.rms_dbfs(), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
  EXPECT_NEAR(meter.peak_dbfs(), 20 * std::log10(0.5), 0.1);
  // In blocks of odd sizes, as a sound card hands them over.
  const std::vector<float> quiet = make_tone(0.01, 1);
  for (std::size_t at = 0; at < quiet.size(); at += 333) {
    meter.measure(std::span(quiet).subspan(at, std::min<std::size_t>(333, quiet.size() - at)));
  }
  EXPECT_NEAR(meter.rms_dbfs(), 20 * std::log10(0.01 / std::sqrt(2.0)), 0.5);
  EXPECT_FALSE(meter.clips());
  EXPECT_EQ(meter.silent_seconds(), 0);
}

TEST(InputMeter, CountsSilenceUntilSoundComesAndSeesClipping) {
  input_meter meter(rate);
  meter.measure(std::vector<float>(12 * rate, 0.0f));
  EXPECT_NEAR(meter.silent_seconds(), 12, input_meter::window_seconds);
  // Receiver noise far below full scale is sound, not silence.
  meter.measure(make_tone(0.001, 1));
  EXPECT_EQ(meter.silent_seconds(), 0);
  meter.measure(make_tone(1.2, 0.2));
  EXPECT_TRUE(meter.clips());
  // Clipping is told of while it lasts, not forever after.
  meter.measure(make_tone(0.3, 2));
  EXPECT_FALSE(meter.clips());
}

}  // namespace
}  // namespace ondravel
