// How loud the input is: what a person at the receiver needs to set its
// audio level, and to know that anything comes in at all.
#pragma once

#include <cstddef>
#include <span>

namespace ondravel {

class input_meter {
 public:
  explicit input_meter(int sample_rate) : sample_rate_(sample_rate) {}

  void measure(std::span<const float> block);

  // Over the latest `window_seconds`, in dB below full scale.
  double rms_dbfs() const;
  double peak_dbfs() const;
  // Whether a sample reached full scale in that stretch.
  bool clips() const { return clipped_ + last_clipped_ > 0; }
  // How long the input has been silent, up to now.
  double silent_seconds() const { return static_cast<double>(silent_samples_) / sample_rate_; }

  static constexpr double window_seconds = 0.5;
  // Under this the input is taken for no sound at all: a receiver's audio
  // always carries its noise.
  static constexpr double silence_dbfs = -70;
  static constexpr float full_scale = 0.99f;

 private:
  int sample_rate_;
  // This stretch and the last one whole: readings cover at least a window.
  double sum_squares_ = 0, last_sum_squares_ = 0;
  float peak_ = 0, last_peak_ = 0;
  std::size_t samples_ = 0, last_samples_ = 0;
  std::size_t clipped_ = 0, last_clipped_ = 0;
  std::size_t silent_samples_ = 0;
};

}  // namespace ondravel
