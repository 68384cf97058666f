// Brings a recording at any sample rate to the one the demodulator works at.
#pragma once

#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace ondravel {

// The tone lies below 3000 Hz, so 8 kHz keeps it whole with room for the
// anti-alias filter, and everything downstream is cheaper than at 48 kHz.
inline constexpr int engine_sample_rate = 8000;

// A stream resampler from `input_rate` to engine_sample_rate. Feed it the
// recording in chunks of any size with process(), then call flush() once:
// the output appended to `out` is the same whatever the chunking, and in
// step with the input (output sample k is the input at time k / 8000 s),
// about input length * 8000 / input_rate samples in all. At
// engine_sample_rate it copies. After flush() it starts a new recording.
// The constructor throws std::invalid_argument for a rate below 1 Hz.
class resampler {
 public:
  explicit resampler(int input_rate);
  ~resampler();
  resampler(resampler&&) noexcept;
  resampler& operator=(resampler&&) noexcept;

  void process(std::span<const float> in, std::vector<float>& out);
  void flush(std::vector<float>& out);

 private:
  struct close {
    void operator()(soxr* state) const;
  };
  std::unique_ptr<soxr, close> state_;  // none at engine_sample_rate
  double ratio_ = 1;
};

}  // namespace ondravel
