// A noise blanker, as a receiver has: static crashes, far louder than
// anything keyed, are cut out of a stream before they read as key-downs.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace ondravel::detail {

class impulse_blanker {
 public:
  explicit impulse_blanker(int sample_rate);

  // Takes the stream's next samples and appends to `out` those it has
  // settled, some 25 ms behind, with every crash silenced: a stretch that
  // rises far above the loud level of the last 10 s, a few milliseconds
  // either side. What stays that loud for longer than a crash lasts is a
  // strong signal that has just begun, and is left alone.
  void push_samples(std::span<const float> in, std::vector<float>& out);
  // Settles the rest, at the end of the stream.
  void finish(std::vector<float>& out);

 private:
  void settle(bool ending, std::vector<float>& out);

  std::size_t block_, before_, after_, bridge_, longest_;
  std::deque<double> recent_rms_;  // of the latest 20 ms blocks that were not silent
  double block_sum_ = 0;           // of the block being filled
  std::size_t block_filled_ = 0;
  float threshold_ = 0;
  std::vector<float> pending_;     // taken, not yet settled; from sample pending_start_ of the stream
  std::size_t pending_start_ = 0;
  std::size_t loud_run_end_ = 0;   // just past the last crossing of a stretch too long to be a crash; 0 before one
};

}  // namespace ondravel::detail
