#include "morse/blanker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ondravel::detail {

namespace {

constexpr double block_seconds = 0.02;
// The loud level: what the loudest tenth of 20 ms blocks reaches, a keyed
// tone with the noise on it. A crash stands far above it; a tone's own peaks
// are 1.4 times its RMS and Gaussian noise reaches 5 times its RMS once in
// a million samples.
constexpr double loud_quantile = 0.9;
constexpr double impulse_ratio = 8;
// Either side of what crosses the threshold. More would cut holes in the
// keying that read as gaps.
constexpr double guard_before_seconds = 0.002;
constexpr double guard_after_seconds = 0.002;
// The loud level is what the last this many seconds reached.
constexpr double history_seconds = 10;

}  // namespace

impulse_blanker::impulse_blanker(int sample_rate)
    : block_(std::max<std::size_t>(1, static_cast<std::size_t>(block_seconds * sample_rate))),
      before_(static_cast<std::size_t>(guard_before_seconds * sample_rate)),
      after_(static_cast<std::size_t>(guard_after_seconds * sample_rate)) {}

std::size_t impulse_blanker::blank_impulses(std::span<float> samples) {
  const auto most_blocks = static_cast<std::size_t>(history_seconds / block_seconds);
  for (std::size_t start = 0; start + block_ <= samples.size(); start += block_) {
    double sum = 0;
    for (std::size_t n = start; n < start + block_; ++n) sum += static_cast<double>(samples[n]) * samples[n];
    recent_rms_.push_back(std::sqrt(sum / static_cast<double>(block_)));
    if (recent_rms_.size() > most_blocks) recent_rms_.pop_front();
  }
  if (recent_rms_.size() < 10) return 0;
  std::vector<double> rms(recent_rms_.begin(), recent_rms_.end());
  const auto loud = rms.begin() + static_cast<std::ptrdiff_t>(loud_quantile * static_cast<double>(rms.size() - 1));
  std::nth_element(rms.begin(), loud, rms.end());
  const auto threshold = static_cast<float>(impulse_ratio * *loud);
  if (!(threshold > 0)) return 0;

  std::size_t silenced = 0, blank_until = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    if (!(std::abs(samples[n]) > threshold)) continue;
    const std::size_t from = std::max(n >= before_ ? n - before_ : 0, blank_until);
    const std::size_t to = std::min(samples.size(), n + after_ + 1);
    for (std::size_t i = from; i < to; ++i) silenced += samples[i] != 0, samples[i] = 0;
    blank_until = std::max(blank_until, to);
  }
  return silenced;
}

}  // namespace ondravel::detail
