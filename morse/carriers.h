// Steady carriers (a receiver's birdies, an unmodulated station) taken out
// of a recording before the keyed tones are read: one that is loud and near
// a keyed tone would otherwise sit in its envelope as a false key-down.
#pragma once

#include <span>
#include <vector>

namespace ondravel::detail {

// A carrier that stays on through the recording.
struct steady_carrier {
  double frequency_hz = 0;
  double level_db = 0;  // its power over the noise floor in the same bin
};

// The carriers in `samples` between 250 and 2600 Hz: peaks of the
// spectrum whose quietest fifth of the time stands well above the noise.
// Keyed tones are off too often to count, whatever their strength.
std::vector<steady_carrier> find_carriers(std::span<const float> samples, int sample_rate);

// Subtracts each carrier from `samples`: its amplitude and phase followed
// over about a second, so that a carrier that wanders by a fraction of a
// hertz goes too, and a keyed tone 30 Hz away is left alone.
void remove_carriers(std::vector<float>& samples, int sample_rate, std::span<const steady_carrier> carriers);

}  // namespace ondravel::detail
