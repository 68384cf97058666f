// Steady carriers (a receiver's birdies, an unmodulated station) taken out
// of a recording before the keyed tones are read: one that is loud and near
// a keyed tone would otherwise sit in its envelope as a false key-down.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ondravel::detail {

// A carrier that stays on through the stretch looked at.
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
void remove_carriers(std::span<float> samples, int sample_rate, std::span<const steady_carrier> carriers);

// Takes the carriers out of a stream as it comes in, half a second behind
// it while there are any (and at once while there are none), the carriers
// found anew every 10 s; each carrier's frequency refined to a few
// millihertz from how its phase turns.
class carrier_canceller {
 public:
  explicit carrier_canceller(int sample_rate);
  // Takes the stream's next samples, and appends to `out` those it has cleaned.
  void push_samples(std::span<const float> in, std::vector<float>& out);
  // Cleans the rest, at the end of the stream.
  void finish(std::vector<float>& out);
  // The loudest carrier found so far, at 0 Hz if none.
  const steady_carrier& loudest() const { return loudest_; }

 private:
  void clean(bool ending, std::vector<float>& out);
  std::size_t search_samples() const;

  int sample_rate_;
  std::vector<float> recent_;     // the stream from sample recent_start_
  std::size_t recent_start_ = 0;
  std::size_t done_ = 0;          // samples cleaned so far
  std::size_t searched_at_ = 0;   // done_ at the latest search
  std::size_t searched_ = 0;      // searches made
  std::vector<steady_carrier> carriers_;
  steady_carrier loudest_{0, -1e9};
};

}  // namespace ondravel::detail
