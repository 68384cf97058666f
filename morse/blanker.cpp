#include "morse/blanker.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

std::size_t blank_impulses(std::vector<float>& samples, int sample_rate) {
  const auto block = std::max<std::size_t>(1, static_cast<std::size_t>(block_seconds * sample_rate));
  const std::size_t blocks = samples.size() / block;
  if (blocks < 10) return 0;
  std::vector<double> rms(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    double sum = 0;
    for (std::size_t n = b * block; n < (b + 1) * block; ++n) sum += static_cast<double>(samples[n]) * samples[n];
    rms[b] = std::sqrt(sum / static_cast<double>(block));
  }
  const auto loud = rms.begin() + static_cast<std::ptrdiff_t>(loud_quantile * static_cast<double>(blocks - 1));
  std::nth_element(rms.begin(), loud, rms.end());
  const auto threshold = static_cast<float>(impulse_ratio * *loud);
  if (!(threshold > 0)) return 0;

  const auto before = static_cast<std::size_t>(guard_before_seconds * sample_rate);
  const auto after = static_cast<std::size_t>(guard_after_seconds * sample_rate);
  std::size_t silenced = 0, blank_until = 0;
  std::vector<std::size_t> loud_samples;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    if (std::abs(samples[n]) > threshold) loud_samples.push_back(n);
  }
  for (std::size_t n : loud_samples) {
    const std::size_t from = std::max(n >= before ? n - before : 0, blank_until);
    const std::size_t to = std::min(samples.size(), n + after + 1);
    for (std::size_t i = from; i < to; ++i) samples[i] = 0, ++silenced;
    blank_until = std::max(blank_until, to);
  }
  return silenced;
}

}  // namespace ondravel::detail
