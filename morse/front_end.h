// The streaming part of the demodulator: whatever the chunks, the same
// sound at the engine's rate, crashes blanked and steady carriers
// cancelled, the keyed tones followed, and the latest stretch of it kept
// for the track reader to read from.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "morse/blanker.h"
#include "morse/carriers.h"
#include "morse/resample.h"
#include "morse/tone.h"

namespace ondravel::detail {

// The front end takes the stream in slabs of this many samples at the
// engine's rate: the blanker's and the scheduler's step.
inline constexpr std::size_t slab_samples = engine_sample_rate / 4;

// A stretch of the cleaned sound at the engine's rate.
struct kept_sound {
  std::span<const float> samples;
  std::size_t first_sample = 0;  // of the stream, at the engine's rate

  double start_seconds() const { return static_cast<double>(first_sample) / engine_sample_rate; }
  double end_seconds() const { return static_cast<double>(first_sample + samples.size()) / engine_sample_rate; }
};

class front_end {
 public:
  // Keeps at least the last `keep_seconds` of cleaned sound.
  front_end(int input_rate, double keep_seconds);

  // Takes the stream's next samples, at the input rate; checks nothing.
  void push_samples(std::span<const float> samples);
  // Moves one whole slab on through the stages; false when none is waiting.
  bool take_slab();
  // At the stream's end: moves the rest on, part of a slab, and lets the
  // tracker link its last blocks.
  void finish();

  kept_sound sound() const { return {sound_, sound_start_}; }
  tone_tracker& tracker() { return tracker_; }
  const tone_tracker& tracker() const { return tracker_; }
  const carrier_canceller& canceller() const { return canceller_; }

 private:
  void take(std::span<const float> slab, bool ending);

  std::size_t keep_samples_;
  resampler to_engine_;
  std::vector<float> resampled_;  // at the engine's rate, not yet taken; from resampled_used_ on
  std::size_t resampled_used_ = 0;
  impulse_blanker blanker_;
  std::vector<float> blanked_;  // what the blanker gave back from the latest slab
  carrier_canceller canceller_;
  std::vector<float> cleaned_;  // what the canceller gave back from the latest slab
  tone_tracker tracker_;
  std::vector<float> sound_;  // cleaned, from sample sound_start_ of the stream
  std::size_t sound_start_ = 0;
};

}  // namespace ondravel::detail
