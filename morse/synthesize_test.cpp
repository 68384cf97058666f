/*
 * Checks synthesized recordings by measuring their samples: power over short stretches, zero
 * crossings, and counts of non-zero samples. Expected values are worked out from the settings, and
 * each test seeds its own generator so that its result repeats.
 */
#include "morse/synthesize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <span>

#include "decoding/beacon.h"

namespace ondravel {
namespace {

// Mean square of samples [from, to) seconds.
double measure_power(const std::vector<float>& samples, int sample_rate, double from, double to) {
  // The stretch must hold at least one sample and lie within the recording; neither is checked.
  const auto first = static_cast<std::size_t>(from * sample_rate), last = static_cast<std::size_t>(to * sample_rate);
  double sum = 0;
  for (std::size_t n = first; n < last; ++n) sum += static_cast<double>(samples[n]) * samples[n];
  return sum / static_cast<double>(last - first);
}

TEST(SynthesizeBeacon, KeysTheCodeAtThePaceOfTheSpeed) {
  // "AN" at 12 WPM: units of 0.1 s; .- then a letter gap, then -.
  synthesis s;
  s.lines = {"AN"};
  s.sample_rate = 8000;
  s.wpm = 12;
  s.lead_seconds = 0.5;
  s.trail_seconds = 0.5;
  std::mt19937_64 random(1);
  const std::vector<float> samples = synthesize_beacon(s, random);
  // Dot, gap, dash, letter gap, dash, gap, dot: 13 units or 1.3 s, which with 1 s of lead and
  // trail makes 18400 samples.
  const double units = 1 + 1 + 3 + 3 + 3 + 1 + 1;
  EXPECT_NEAR(static_cast<double>(samples.size()), (1.0 + units * 0.1) * 8000, 1);
  EXPECT_DOUBLE_EQ(measure_line_seconds("AN", 12), units * 0.1);

  const double key_down = s.amplitude * s.amplitude / 2;
  struct {
    double unit;  // from the first key-down
    bool on;
  } expected[] = {{0.5, true}, {1.5, false}, {3.5, true}, {5.5, false}, {6.5, false},
                  {9.5, true}, {11.5, false}, {12.5, true}, {14.0, false}};
  for (const auto& e : expected) {
    const double middle = 0.5 + e.unit * 0.1;
    // The 30 ms on either side stay clear of the keying edges, which reach 2.5 ms into an element.
    // The 60 ms hold 42 whole cycles of 700 Hz, so the squared sine averages one half.
    const double power = measure_power(samples, 8000, middle - 0.03, middle + 0.03);
    if (e.on) {
      EXPECT_NEAR(power, key_down, 0.01 * key_down) << "unit " << e.unit;
    } else {
      // Exactly zero holds because samples are left untouched where the envelope is zero, and no
      // noise or carrier is set.
      EXPECT_EQ(power, 0.0) << "unit " << e.unit;
    }
  }
}

TEST(SynthesizeBeacon, SetsNoiseByTheSignalToNoiseRatioIn2500Hz) {
  struct {
    int sample_rate;
    double snr_db;
  } cases[] = {{8000, 0}, {22050, -10}, {48000, 6}};
  for (const auto& c : cases) {
    synthesis s;
    s.sample_rate = c.sample_rate;
    s.snr_db = c.snr_db;
    // No lines are set, so the lead alone makes 2 s of pure noise. Its level still follows from
    // the amplitude, not from any keyed tone.
    s.lead_seconds = 2;
    s.trail_seconds = 0;
    std::mt19937_64 random(7);
    const std::vector<float> samples = synthesize_beacon(s, random);
    // Scales the power of the whole band down to 2500 Hz, by 0.625 at 8000 Hz. With the 16000
    // samples there the estimate scatters by about 0.05 dB, inside the tolerance.
    const double noise_in_band = measure_power(samples, c.sample_rate, 0, 2) * 2500 / (c.sample_rate / 2.0);
    const double key_down = s.amplitude * s.amplitude / 2;
    EXPECT_NEAR(10 * std::log10(key_down / noise_in_band), c.snr_db, 0.1) << c.sample_rate;
  }
}

TEST(SynthesizeBeacon, DriftsTheToneAboutItsMiddleFrequency) {
  // One long dash, 1.8 s, from 600 Hz to 760 Hz: zero crossings in the first
  // and last 0.2 s give the frequency there.
  synthesis s;
  s.lines = {"T"};
  s.sample_rate = 22050;
  s.wpm = 2;
  s.tone_hz = 680;
  s.drift_hz_per_second = 40;
  s.lead_seconds = 0.1;
  s.trail_seconds = 0.1;
  std::mt19937_64 random(3);
  const std::vector<float> samples = synthesize_beacon(s, random);
  auto count_frequency = [&](double from, double to) {
    int crossings = 0;
    for (auto n = static_cast<std::size_t>(from * 22050); n < static_cast<std::size_t>(to * 22050); ++n) {
      crossings += (samples[n] < 0) != (samples[n + 1] < 0);
    }
    // A cycle crosses zero twice. Over 0.2 s one crossing more or less moves the result by 2.5 Hz,
    // hence the tolerance of 6.
    return crossings / 2.0 / (to - from);
  };
  // The drift is linear, so the mean over a stretch is the frequency at its centre: 650 Hz at 0.25
  // s and 710 Hz at 1.75 s, with the recording's middle at 1 s.
  EXPECT_NEAR(count_frequency(0.15, 0.35), 680 + 40 * (0.25 - 1.0), 6);
  EXPECT_NEAR(count_frequency(1.65, 1.85), 680 + 40 * (1.75 - 1.0), 6);
}

TEST(SynthesizeBeacon, JitterAndWeightChangeTheKeying) {
  synthesis s;
  s.lines = {"HOLLENT"};
  s.sample_rate = 8000;
  std::mt19937_64 random(5);
  const std::vector<float> plain = synthesize_beacon(s, random);
  s.weight = 0.2;
  const std::vector<float> heavy = synthesize_beacon(s, random);
  s.weight = 0;
  s.jitter = 0.1;
  const std::vector<float> uneven = synthesize_beacon(s, random);
  auto count_key_down = [](const std::vector<float>& samples) {
    // Counts the edges as well, but they add the same to each mark in both recordings and cancel
    // in the difference.
    return std::count_if(samples.begin(), samples.end(), [](float x) { return x != 0; });
  };
  // HOLLENT has 19 marks, each 0.2 units (12 ms) longer and the gaps after
  // them shorter: only the last mark lengthens the recording.
  EXPECT_NEAR(static_cast<double>(heavy.size()), plain.size() + 0.012 * 8000, 1);
  EXPECT_NEAR(static_cast<double>(count_key_down(heavy) - count_key_down(plain)), 19 * 0.012 * 8000, 40);
  EXPECT_NE(uneven.size(), plain.size());
}

TEST(MakeBeaconLine, EndsInADecodableRandomToken) {
  std::mt19937_64 random(11);
  const std::string first = make_beacon_line(random);
  const std::string second = make_beacon_line(random);
  EXPECT_NE(first, second);
  for (const std::string& line : {first, second}) {
    EXPECT_EQ(line.substr(0, 22), "HOLLENT QW4NID 000000 ");
    EXPECT_EQ(line.size(), 32u);
    // The decoder's own functions must accept the generated token.
    EXPECT_NO_THROW(decode_hex_data(extract_hexadecimal(line))) << line;
  }
}

}  // namespace
}  // namespace ondravel
