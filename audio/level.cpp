#include "audio/level.h"

#include <algorithm>
#include <cmath>

namespace ondravel {
namespace {

double to_dbfs(double amplitude) { return amplitude > 0 ? 20 * std::log10(amplitude) : -120.0; }

}  // namespace

void input_meter::measure(std::span<const float> block) {
  const auto window = static_cast<std::size_t>(window_seconds * sample_rate_);
  for (std::size_t at = 0; at < block.size();) {
    // A quiet stretch is judged whole, so that a lone click does not count
    // as sound coming in and a run of near-zero samples in noise as silence.
    const std::size_t count = std::min(block.size() - at, window - samples_);
    double stretch = 0;
    for (const float x : block.subspan(at, count)) {
      stretch += static_cast<double>(x) * x;
      peak_ = std::max(peak_, std::abs(x));
      clipped_ += std::abs(x) >= full_scale ? 1 : 0;
    }
    sum_squares_ += stretch;
    samples_ += count;
    at += count;
    if (samples_ == window) {
      const bool silent = to_dbfs(std::sqrt(sum_squares_ / static_cast<double>(samples_))) < silence_dbfs;
      silent_samples_ = silent ? silent_samples_ + samples_ : 0;
      last_sum_squares_ = sum_squares_, last_peak_ = peak_, last_samples_ = samples_, last_clipped_ = clipped_;
      sum_squares_ = 0, peak_ = 0, samples_ = 0, clipped_ = 0;
    }
  }
}

double input_meter::rms_dbfs() const {
  const std::size_t count = samples_ + last_samples_;
  return count == 0 ? -120.0 : to_dbfs(std::sqrt((sum_squares_ + last_sum_squares_) / static_cast<double>(count)));
}

double input_meter::peak_dbfs() const { return to_dbfs(std::max(peak_, last_peak_)); }

}  // namespace ondravel
