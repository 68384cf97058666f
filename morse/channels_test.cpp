/*
 * Feeds synthetic two-channel and one-channel recordings through channel_mixer and checks the mono
 * it returns and the weights it settles on. make_channel builds each channel from a seeded
 * generator, so runs repeat, and interleave joins two of them into frames. The cases cover
 * weighing by tone, averaging, independence from call boundaries and the single-channel path.
 */
#include "morse/channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

namespace ondravel {
namespace {

constexpr int rate = 8000;
constexpr double seconds = 8;

// What one channel holds.
enum class holds { keyed_tone, noise, silence };

// `what` for `seconds`: a 700 Hz tone keyed on and off every 60 ms at -10 dB
// in 2500 Hz, over white noise; the noise alone; or nothing.
std::vector<float> make_channel(holds what, unsigned seed) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  if (what == holds::silence) return out;
  // The tone's power is 0.25² / 2 = 0.03125, so -10 dB puts 0.3125 of noise in 2500 Hz.
  const double amplitude = 0.25, in_band = amplitude * amplitude / 2 / 0.1;
  std::mt19937 random(seed);
  // White noise spreads over rate / 2 = 4000 Hz, so its variance is 0.3125 * 4000 / 2500 = 0.5, a
  // deviation near 0.71 against the tone's 0.25.
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(in_band * rate / 2 / 2500)));
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    const bool down = what == holds::keyed_tone && std::fmod(t, 0.12) < 0.06;
    out[n] = noise(random) + (down ? static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 700 * t)) : 0.0f);
  }
  return out;
}

// Goes by the length of `left`, so `right` must be at least as long.
std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> frames;
  for (std::size_t n = 0; n < left.size(); ++n) frames.push_back(left[n]), frames.push_back(right[n]);
  return frames;
}

TEST(ChannelMixer, WeighsEachChannelByTheToneItCarries) {
  const struct {
    const char* name;
    holds left, right;
    double least_left, most_left;  // the left channel's share at the end
  } cases[] = {
      {"the beacon left, noise right", holds::keyed_tone, holds::noise, 0.95, 1},
      {"noise left, the beacon right", holds::noise, holds::keyed_tone, 0, 0.05},
      {"noise alone in both", holds::noise, holds::noise, 0.5, 0.5},
      {"the beacon left, silence right", holds::keyed_tone, holds::silence, 1, 1},
      {"silence in both", holds::silence, holds::silence, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    channel_mixer mixer(2, rate);
    std::vector<float> mono;
    // Different seeds keep the noise in the two channels independent.
    mixer.push_frames(interleave(make_channel(c.left, 1), make_channel(c.right, 2)), mono);
    EXPECT_EQ(mono.size(), static_cast<std::size_t>(seconds * rate)) << c.name;
    ASSERT_EQ(mixer.weights().size(), 2u);
    EXPECT_NEAR(mixer.weights()[0] + mixer.weights()[1], 1, 1e-12) << c.name;
    EXPECT_GE(mixer.weights()[0], c.least_left) << c.name;
    EXPECT_LE(mixer.weights()[0], c.most_left) << c.name;
  }
}

TEST(ChannelMixer, AveragesChannelsAlike) {
  const std::vector<float> channel = make_channel(holds::keyed_tone, 3);
  channel_mixer mixer(2, rate);
  std::vector<float> mono;
  mixer.push_frames(interleave(channel, channel), mono);
  ASSERT_EQ(mono.size(), channel.size());
  // Equal weights add up to the input only within rounding, hence the float comparison.
  for (std::size_t n = 0; n < mono.size(); ++n) ASSERT_FLOAT_EQ(mono[n], channel[n]) << n;
}

TEST(ChannelMixer, GivesTheSameMonoHoweverTheFramesAreCut) {
  const std::vector<float> frames = interleave(make_channel(holds::keyed_tone, 4), make_channel(holds::noise, 5));
  channel_mixer whole(2, rate), cut(2, rate);
  std::vector<float> at_once, in_pieces;
  whole.push_frames(frames, at_once);
  std::size_t at = 0;
  // Whole frames, from one to a few thousand at a time.
  for (std::size_t piece = 1; at < frames.size(); piece = piece * 3 % 4099 + 1) {
    // Two samples make a frame, and push_frames drops an incomplete one at the end of a call, so
    // each count must stay even.
    const std::size_t count = std::min(2 * piece, frames.size() - at);
    cut.push_frames(std::span(frames).subspan(at, count), in_pieces);
    at += count;
  }
  // Exact equality holds because weights change only when a segment fills, wherever a call ends.
  EXPECT_EQ(at_once, in_pieces);
}

TEST(ChannelMixer, PassesOneChannelThrough) {
  const std::vector<float> channel = make_channel(holds::keyed_tone, 6);
  channel_mixer mixer(1, rate);
  std::vector<float> mono;
  mixer.push_frames(channel, mono);
  EXPECT_EQ(mono, channel);
  EXPECT_THROW(channel_mixer(0, rate), std::invalid_argument);
}

}  // namespace
}  // namespace ondravel
