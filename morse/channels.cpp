#include "morse/channels.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "morse/fft.h"
#include "morse/tone.h"

namespace ondravel {

namespace {

// About 8 Hz bins: a keyed tone stands well over the noise in one.
constexpr double segment_seconds = 0.128;
// Power averaged over some 4 s, so that the noise's own peaks stay low
// and a tone keyed half the time counts fully.
constexpr double smoothing_segments = 32;
// Averaged so, noise alone peaks about 1.5 dB over its median in some bin
// of the band: only a tone more than twice the median counts.
constexpr double tone_over_floor = 2;

}  // namespace

channel_mixer::channel_mixer(int channels, int sample_rate) : channels_(channels) {
  if (channels < 1) throw std::invalid_argument("a recording of " + std::to_string(channels) + " channels");
  weights_.assign(static_cast<std::size_t>(channels), 1.0 / channels);
  start_weights_ = weights_;
  int size = 16;
  while (size < segment_seconds * sample_rate) size *= 2;
  segment_ = static_cast<std::size_t>(size);
  const double bin_hz = static_cast<double>(sample_rate) / size;
  low_bin_ = static_cast<std::size_t>(std::ceil(detail::lowest_tone_hz / bin_hz));
  high_bin_ = static_cast<std::size_t>(std::floor(std::min(detail::highest_tone_hz, 0.45 * sample_rate) / bin_hz)) + 1;
  if (channels == 1) return;
  fft_ = std::make_unique<detail::real_fft>(size);
  window_.resize(segment_);
  for (std::size_t n = 0; n < segment_; ++n) {
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(n) + 0.5) / size));
  }
  smoothed_.assign(static_cast<std::size_t>(channels), std::vector<double>(high_bin_ - low_bin_, 0.0));
}

channel_mixer::~channel_mixer() = default;

void channel_mixer::push_frames(std::span<const float> interleaved, std::vector<float>& mono) {
  const auto channels = static_cast<std::size_t>(channels_);
  if (channels == 1) {
    mono.insert(mono.end(), interleaved.begin(), interleaved.end());
    return;
  }
  for (std::size_t at = 0; at + channels <= interleaved.size(); at += channels) {
    // The weights move to the latest ones across a segment, not at a step
    // that would key the tone itself.
    const double along = static_cast<double>(pending_.size() / channels + 1) / static_cast<double>(segment_);
    double sample = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      sample += (start_weights_[c] + (weights_[c] - start_weights_[c]) * along) * interleaved[at + c];
    }
    mono.push_back(static_cast<float>(sample));
    pending_.insert(pending_.end(), interleaved.begin() + static_cast<std::ptrdiff_t>(at),
                    interleaved.begin() + static_cast<std::ptrdiff_t>(at + channels));
    if (pending_.size() == segment_ * channels) weigh_segment();
  }
}

void channel_mixer::weigh_segment() {
  const auto channels = static_cast<std::size_t>(channels_);
  std::vector<double> weights(channels, 0.0);
  double total = 0;
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t n = 0; n < segment_; ++n) fft_->input()[n] = window_[n] * pending_[n * channels + c];
    fft_->execute();
    std::vector<double>& smoothed = smoothed_[c];
    for (std::size_t k = low_bin_; k < high_bin_; ++k) {
      const double power = fft_->output()[k][0] * fft_->output()[k][0] + fft_->output()[k][1] * fft_->output()[k][1];
      double& s = smoothed[k - low_bin_];
      s = segments_ == 0 ? power : s + (power - s) / smoothing_segments;
    }
    std::vector<double> sorted = smoothed;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double floor = *middle, peak = *std::max_element(smoothed.begin(), smoothed.end());
    // The tone's amplitude over the noise's power: a channel of noise alone,
    // or of silence, adds nothing.
    if (floor > 0) weights[c] = std::sqrt(std::max(peak - tone_over_floor * floor, 0.0)) / floor;
    total += weights[c];
  }
  ++segments_;
  start_weights_ = weights_;
  if (total > 0 && std::isfinite(total)) {
    for (std::size_t c = 0; c < channels; ++c) weights_[c] = weights[c] / total;
  } else {
    weights_.assign(channels, 1.0 / static_cast<double>(channels));
  }
  pending_.clear();
}

}  // namespace ondravel
