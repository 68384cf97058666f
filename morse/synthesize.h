// Recordings of a keyed Morse tone with the faults of a real one: drift,
// uneven keying, fading, other carriers and noise. Tests and benchmarks make
// their recordings with it.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ondravel {

// A steady tone besides the keyed one.
struct carrier {
  double frequency_hz = 1000;
  double level_db = 0;  // relative to the keyed tone's key-down power
};

// What to key and how. Times are in seconds; a unit is one dot, 1.2 / wpm.
struct synthesis {
  std::vector<std::string> lines;  // keyed in turn, `line_gap_seconds` apart
  int sample_rate = 22050;
  double wpm = 20;
  double tone_hz = 700;  // at the middle of the recording
  double drift_hz_per_second = 0;
  double jitter = 0;  // standard deviation of each element's and gap's relative length change
  double weight = 0;  // units added to every mark and taken from the gap after it
  double edge_seconds = 0.005;  // raised-cosine rise and fall
  double fade_hz = 0;           // slow fading: its rate,
  double fade_depth_db = 0;     // and how far the level falls at its deepest
  std::vector<carrier> carriers;
  double lead_seconds = 1;
  double line_gap_seconds = 3;
  double trail_seconds = 1;
  std::optional<double> snr_db;  // key-down power over noise power in 2500 Hz; none: no noise
  double amplitude = 0.25;       // key-down tone peak
};

// The recording `settings` describe, mono, at `settings.sample_rate`. Jitter,
// the fading's phase and the noise come from `random`. Characters without a
// Morse code are keyed as a word gap. Throws std::invalid_argument for a
// sample rate, speed or tone that cannot be rendered.
std::vector<float> synthesize_beacon(const synthesis& settings, std::mt19937_64& random);

// A line as the beacon keys it, "HOLLENT QW4NID 000000 " and a random
// 10-digit hexadecimal token.
std::string make_beacon_line(std::mt19937_64& random);

// Seconds from the first key-down of `line` to its last key-up at `wpm`,
// without jitter or weight.
double measure_line_seconds(std::string_view line, double wpm);

}  // namespace ondravel
