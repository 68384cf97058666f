// Finding the keyed tone in a recording, following its drift, and bringing
// it down to a complex envelope.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace ondravel::detail {

// Lowest and highest tone searched for, in Hz.
inline constexpr double lowest_tone_hz = 300;
inline constexpr double highest_tone_hz = 2500;

// The keyed tone's frequency over the recording.
struct tone_track {
  double start_seconds = 0;  // time of the first frequency
  double step_seconds = 0;   // time between frequencies
  std::vector<double> frequency_hz;
};

// The keyed tones of a recording, and what was loudest in it.
struct heard_tones {
  std::vector<tone_track> tracks;  // strongest keying first
  double strongest_hz = 0;         // peak of the mean spectrum, keyed or not
};

// Follows the tones with the strongest keying: a spectrogram normalised by
// each frequency's own floor, so that a steady carrier counts for nothing;
// on/off contrast summed in blocks; each block's peaks linked into traces
// that drift at most 30 Hz/s and go on across pauses, so that two stations
// keying at once are followed apart; the `most` traces with the most
// keying, as long as each keeps a fair share of the strongest's; and a
// weighted local line through each.
heard_tones track_tones(std::span<const float> samples, int sample_rate, int most);

// The track's frequency at `seconds`, held constant past either end.
double find_frequency(const tone_track& track, double seconds);

// A complex envelope sampled every `step_seconds`.
struct baseband {
  double step_seconds = 0;
  std::vector<std::complex<float>> values;  // value j is centred at j * step_seconds
  double noise_gain = 0;  // value power per unit of input noise variance: sum of squared window weights
  double tone_gain = 0;   // value magnitude per unit of tone amplitude: half the window's sum
};

// Mixes the recording down along `track` (shifted by `offset_hz`) and sums
// each 2-step span under a Hann window. The step is rounded to whole samples.
baseband mix_down(std::span<const float> samples, int sample_rate, const tone_track& track,
                  double step_seconds, double offset_hz = 0);

}  // namespace ondravel::detail
