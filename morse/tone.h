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
  double strongest_hz = 0;  // peak of the mean spectrum, keyed or not
};

// Follows the tones with the strongest keying: a spectrogram normalised by
// each frequency's own floor, so that a steady carrier counts for nothing;
// on/off contrast summed in blocks; the best path through the blocks that
// moves at most one frequency bin per block (about 60 Hz/s), jumping
// elsewhere only at a price; and a weighted local line through the path.
// Each following search clears what the tracks before it followed and
// looks again, up to `most` tracks, as long as what it finds keeps a fair
// share of the strongest's keying.
std::vector<tone_track> track_tones(std::span<const float> samples, int sample_rate, int most);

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
