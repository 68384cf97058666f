// Finding the keyed tone in a recording, following its drift, and bringing
// it down to a complex envelope.
#pragma once

#include <complex>
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "morse/fft.h"

namespace ondravel::detail {

// Lowest and highest tone searched for, in Hz.
inline constexpr double lowest_tone_hz = 200;
inline constexpr double highest_tone_hz = 3000;

// The keyed tone's frequency over the recording.
struct tone_track {
  double start_seconds = 0;  // time of the first frequency
  double step_seconds = 0;   // time between frequencies
  std::vector<double> frequency_hz;
};

// A peak of keying evidence in one block, linked into a trace.
struct trace_point {
  std::size_t block = 0;
  double bin = 0;     // from the tracker's lowest bin, interpolated
  double weight = 0;  // evidence over the block's own level
};

// One signal followed from block to block as it drifts: two stations
// keying at once stay apart, where one best path through the blocks would
// hop between them as each paused.
struct tone_trace {
  int id = 0;                      // from 1, in order of birth
  std::deque<trace_point> points;  // the oldest dropped as the stream moves on
  double bin = 0, slope = 0;       // where it is and how it drifts, bins per block
  double total = 0;                // weight of every point it ever had
  bool open = true;                // may still take peaks
  double loud_seconds = -1;        // the latest time its power stood well over the floor, in a block or the latest frames
};

// Follows the keyed tones of a stream: a spectrogram in 80 ms frames,
// each bin over its own floor (its quiet fifth of the last 20 s) so that a
// steady carrier counts for nothing; on/off contrast summed in blocks of
// four frames; each block's peaks linked into traces that drift at most
// 30 Hz/s and go on across pauses of up to 8 s. A block is linked once half
// a second of the stream beyond it is in.
class tone_tracker {
 public:
  explicit tone_tracker(int sample_rate);

  // Takes the next samples of the stream.
  void push_samples(std::span<const float> samples);
  // Links the blocks left at the end of the stream.
  void finish();

  // Blocks linked so far; block b is centred at block_seconds(b).
  std::size_t blocks_done() const { return blocks_done_; }
  double block_seconds(std::size_t block) const { return first_block_seconds_ + block * block_step_; }
  double block_step() const { return block_step_; }
  // The middle of the latest frame: how far the loudness of traces is known.
  double latest_seconds() const { return (static_cast<double>((frames_seen_ > 0 ? frames_seen_ - 1 : 0) * hop_) + window_ / 2.0) / sample_rate_; }
  std::vector<tone_trace>& traces() { return traces_; }
  const std::vector<tone_trace>& traces() const { return traces_; }
  // The frequency of a trace point's bin.
  double bin_frequency(double bin) const { return (low_bin_ + bin) * bin_hz_; }
  // The peak of the spectrum over the whole stream, keyed or not.
  double find_strongest_hz() const;
  // A weighted local line through `trace`'s points from block `first` up
  // to `last`, as frequencies from block `first` on: noise peaks before
  // and after a line must not bend it.
  tone_track fit_track(const tone_trace& trace, std::size_t first, std::size_t last) const;

 private:
  void add_frame(const float* samples);
  void refresh_floors();
  void link_block(std::size_t block);
  void mark_loud(std::span<const float> power, std::size_t block, double seconds);

  int sample_rate_, window_, hop_, low_bin_;
  std::size_t bins_;
  double bin_hz_, block_step_, first_block_seconds_;
  real_fft fft_;
  std::vector<float> hann_;
  std::vector<float> pending_;  // samples not yet in a whole frame, from frame_offset_
  std::deque<std::vector<float>> frames_;  // power per bin of the latest frames
  std::size_t first_frame_ = 0;            // index of frames_.front()
  std::size_t frames_seen_ = 0;
  std::vector<float> floors_;
  // Bins whose floor holds the band's noise: not those a receiver's filter
  // leaves silent.
  std::vector<std::size_t> noisy_bins_;
  std::size_t floors_at_ = 0;  // frames_seen_ when the floors were last refreshed
  std::vector<double> total_power_;
  std::size_t blocks_done_ = 0;
  std::vector<tone_trace> traces_;
  int next_id_ = 1;
  bool finished_ = false;
};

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
// With `nulled`, a stronger signal's track close beside it, the window is
// reshaped to take nothing from a tone on that track.
baseband mix_down(std::span<const float> samples, int sample_rate, const tone_track& track,
                  double step_seconds, double offset_hz = 0, const tone_track* nulled = nullptr);

}  // namespace ondravel::detail
