// A noise blanker, as a receiver has: static crashes, far louder than
// anything keyed, are cut out of a stream before they read as key-downs.
#pragma once

#include <cstddef>
#include <deque>
#include <span>

namespace ondravel::detail {

class impulse_blanker {
 public:
  explicit impulse_blanker(int sample_rate);

  // Silences every stretch of `samples`, the stream's next stretch, that
  // rises far above the loud level of the last 10 s, a few milliseconds
  // either side. Returns how many samples were silenced.
  std::size_t blank_impulses(std::span<float> samples);

 private:
  std::size_t block_, before_, after_;
  std::deque<double> recent_rms_;  // of the latest 20 ms blocks
};

}  // namespace ondravel::detail
