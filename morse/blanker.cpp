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
// Crossings this close are one stretch: a tone crosses at every peak, each
// half cycle. A stretch longer than the longest crash, and shorter than a
// dot at 50 WPM, is a signal.
constexpr double bridge_seconds = 0.003;
constexpr double longest_crash_seconds = 0.02;
// The loud level is what the last this many seconds reached.
constexpr double history_seconds = 10;
// A block this quiet, below a 16-bit sample's least step, is dead air.
constexpr double silent_level = 1e-6;

}  // namespace

impulse_blanker::impulse_blanker(int sample_rate)
    : block_(std::max<std::size_t>(1, static_cast<std::size_t>(block_seconds * sample_rate))),
      before_(static_cast<std::size_t>(guard_before_seconds * sample_rate)),
      after_(static_cast<std::size_t>(guard_after_seconds * sample_rate)),
      bridge_(static_cast<std::size_t>(bridge_seconds * sample_rate)),
      longest_(static_cast<std::size_t>(longest_crash_seconds * sample_rate)) {}

void impulse_blanker::push_samples(std::span<const float> in, std::vector<float>& out) {
  // The loud level, from the samples as they came. Dead air is no level:
  // a signal after it would all stand above.
  const auto most_blocks = static_cast<std::size_t>(history_seconds / block_seconds);
  for (const float x : in) {
    block_sum_ += static_cast<double>(x) * x;
    if (++block_filled_ < block_) continue;
    const double rms = std::sqrt(block_sum_ / static_cast<double>(block_));
    if (rms > silent_level) recent_rms_.push_back(rms);
    if (recent_rms_.size() > most_blocks) recent_rms_.pop_front();
    block_sum_ = 0, block_filled_ = 0;
  }
  if (recent_rms_.size() >= 10) {
    std::vector<double> rms(recent_rms_.begin(), recent_rms_.end());
    const auto loud = rms.begin() + static_cast<std::ptrdiff_t>(loud_quantile * static_cast<double>(rms.size() - 1));
    std::nth_element(rms.begin(), loud, rms.end());
    threshold_ = static_cast<float>(impulse_ratio * *loud);
  }
  pending_.insert(pending_.end(), in.begin(), in.end());
  settle(false, out);
}

void impulse_blanker::finish(std::vector<float>& out) { settle(true, out); }

void impulse_blanker::settle(bool ending, std::vector<float>& out) {
  // Every stretch that begins before `settled` has ended or outgrown a
  // crash by the end of what is pending.
  const std::size_t hold = longest_ + bridge_ + after_ + 1;
  std::size_t settled = ending ? pending_.size() : (pending_.size() > hold ? pending_.size() - hold : 0);
  const auto crosses = [&](std::size_t n) { return threshold_ > 0 && std::abs(pending_[n]) > threshold_; };
  std::size_t n = 0;
  while (n < settled) {
    if (!crosses(n)) {
      ++n;
      continue;
    }
    std::size_t last = n;
    for (std::size_t m = n + 1; m < pending_.size() && m <= last + bridge_; ++m) {
      if (crosses(m)) last = m;
    }
    const std::size_t first_in_stream = pending_start_ + n;
    const bool goes_on = first_in_stream <= loud_run_end_ + bridge_ && loud_run_end_ > 0;
    if (goes_on || last - n > longest_) {
      loud_run_end_ = pending_start_ + last + 1;
    } else {
      const std::size_t from = n >= before_ ? n - before_ : 0;
      const std::size_t to = std::min(pending_.size(), last + after_ + 1);
      std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(from), pending_.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
    }
    n = last + 1;
  }
  out.insert(out.end(), pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(settled));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(settled));
  pending_start_ += settled;
}

}  // namespace ondravel::detail
