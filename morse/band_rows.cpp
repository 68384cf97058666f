#include "morse/band_rows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "morse/fft.h"
#include "morse/tone.h"

namespace ondravel {

// The waterfall shows the band the beacon is looked for in.
static_assert(spectrum_low_hz == detail::lowest_tone_hz && spectrum_high_hz == detail::highest_tone_hz);

spectrum_meter::spectrum_meter(int sample_rate)
    : sample_rate_(sample_rate),
      hop_(static_cast<std::size_t>(std::max(1, static_cast<int>(std::lround(sample_rate / double(spectrum_rows_per_second)))))),
      window_(hop_),
      fft_bins_(spectrum_bins) {
  // Hann: a strong tone's leakage stays in its own few bins.
  double sum = 0;
  for (std::size_t i = 0; i < hop_; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(hop_)));
    sum += window_[i];
  }
  // A sine of amplitude a at a bin's centre gives a * sum / 2 there.
  full_scale_power_ = sum * sum / 4;
  for (int b = 0; b < spectrum_bins; ++b) {
    const double hz = spectrum_low_hz + b * spectrum_bin_hz;
    fft_bins_[static_cast<std::size_t>(b)] = std::lround(hz * static_cast<double>(hop_) / sample_rate_);
  }
  fft_ = std::make_unique<detail::real_fft>(static_cast<int>(hop_));
  pending_.reserve(hop_);
}

spectrum_meter::~spectrum_meter() = default;

std::vector<std::vector<float>> spectrum_meter::push_samples(std::span<const float> samples) {
  std::vector<std::vector<float>> rows;
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), hop_ - pending_.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (pending_.size() < hop_) break;
    rows.push_back(measure_row());
    pending_.clear();
  }
  return rows;
}

std::vector<float> spectrum_meter::measure_row() {
  float* in = fft_->input();
  for (std::size_t i = 0; i < hop_; ++i) in[i] = pending_[i] * window_[i];
  fft_->execute();
  const fftwf_complex* out = fft_->output();
  std::vector<float> row(spectrum_bins);
  for (std::size_t b = 0; b < row.size(); ++b) {
    const long k = fft_bins_[b];
    // Bins above the Nyquist frequency hold nothing.
    const double power = k <= static_cast<long>(hop_ / 2) ? double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1] : 0.0;
    // The floor keeps digital silence finite.
    row[b] = static_cast<float>(10 * std::log10(power / full_scale_power_ + 1e-20));
  }
  return row;
}

}  // namespace ondravel
