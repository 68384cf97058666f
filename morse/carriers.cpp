#include "morse/carriers.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>

#include "morse/fft.h"
#include "morse/order.h"

namespace ondravel::detail {

namespace {

// Short enough that a keyed tone's letter gaps leave whole frames quiet.
constexpr double frame_seconds = 0.08;
constexpr double lowest_hz = 250;
constexpr double highest_hz = 2600;
// The quietest tenth of the frames: a keyed tone leaves more than that
// quiet, even within a line.
constexpr double floor_quantile = 0.1;
// A carrier's floor over the noise's, in power: 8 dB; and its quietest
// tenth over its own median: steady, where a keyed tone's is noise.
constexpr double carrier_ratio = 6.3;
constexpr double steadiness = 0.4;
constexpr std::size_t most_carriers = 8;
constexpr int fewest_frames = 6;
// Each of the two running means that follow a carrier's amplitude and phase.
constexpr double follow_seconds = 0.5;
// Blocks whose phases give a carrier's frequency: a turn of half a cycle
// between blocks is 2 Hz off.
constexpr double refine_seconds = 0.25;
// The stream is cleaned half a second at a time, each half second with
// what its estimates reach either side; the carriers are looked for every 10 s over
// the latest 20 s, and first once 5 s are in.
constexpr double slab_seconds = 0.25;
constexpr double context_seconds = 0.55;
constexpr double search_seconds = 20;
constexpr double search_every_seconds = 10;
constexpr double first_search_seconds = 5;

}  // namespace

std::vector<steady_carrier> find_carriers(std::span<const float> samples, int sample_rate) {
  const int window = static_cast<int>(std::lround(frame_seconds * sample_rate));
  int size = 16;
  while (size < window) size *= 2;
  const std::size_t hop = static_cast<std::size_t>(window / 2);
  if (samples.size() < static_cast<std::size_t>(window) + (fewest_frames - 1) * hop) return {};
  const std::size_t frames = (samples.size() - window) / hop + 1;
  const double bin_hz = static_cast<double>(sample_rate) / size;
  const int low_bin = std::max(2, static_cast<int>(lowest_hz / bin_hz));
  const int high_bin = std::min(size / 2 - 2, static_cast<int>(highest_hz / bin_hz));
  if (high_bin <= low_bin) return {};
  const auto bins = static_cast<std::size_t>(high_bin - low_bin + 1);

  std::vector<float> hann(window);
  for (int i = 0; i < window; ++i) hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / window));
  std::vector<float> power(bins * frames);  // [bin * frames + frame]
  real_fft fft(size);
  for (std::size_t m = 0; m < frames; ++m) {
    float* in = fft.input();
    std::fill(in, in + size, 0.0f);
    for (int i = 0; i < window; ++i) in[i] = samples[m * hop + i] * hann[i];
    fft.execute();
    const fftwf_complex* out = fft.output();
    for (std::size_t k = 0; k < bins; ++k) {
      const fftwf_complex& v = out[low_bin + k];
      power[k * frames + m] = v[0] * v[0] + v[1] * v[1];
    }
  }
  std::vector<double> floor(bins), median(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const std::span<float> row(&power[k * frames], frames);
    median[k] = find_nth_smallest(row, frames / 2);
    floor[k] = find_nth_smallest(row, static_cast<std::size_t>(floor_quantile * static_cast<double>(frames - 1)));
  }
  std::vector<double> sorted = floor;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(bins / 2), sorted.end());
  const double noise = sorted[bins / 2];
  if (!(noise > 0)) return {};

  std::vector<steady_carrier> found;
  for (std::size_t k = 1; k + 1 < bins; ++k) {
    if (floor[k] < carrier_ratio * noise || floor[k] < steadiness * median[k] || floor[k] < floor[k - 1] ||
        floor[k] <= floor[k + 1]) {
      continue;
    }
    // Where the peak lies between bins, from the log powers around it.
    const double left = std::log(floor[k - 1]), middle = std::log(floor[k]), right = std::log(floor[k + 1]);
    const double curvature = left - 2 * middle + right;
    const double shift = curvature < 0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
    found.push_back({(low_bin + static_cast<double>(k) + shift) * bin_hz, 10 * std::log10(floor[k] / noise)});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.level_db > b.level_db; });
  if (found.size() > most_carriers) found.resize(most_carriers);
  return found;
}

namespace {

// `samples` times a phasor turning at -`frequency`.
void mix(std::span<const float> samples, int sample_rate, double frequency, std::vector<std::complex<double>>& mixed) {
  const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * frequency / sample_rate);
  std::complex<double> phasor = 1;
  mixed.resize(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) {
    mixed[n] = static_cast<double>(samples[n]) * phasor;
    phasor *= turn;
    if ((n & 1023) == 1023) phasor /= std::abs(phasor);
  }
}

// The spectrum places a carrier within a hertz or so; its phase, turning
// from one block to the next, places it within a few millihertz.
double refine_frequency(std::span<const float> samples, int sample_rate, double frequency) {
  const auto block = static_cast<std::size_t>(refine_seconds * sample_rate);
  std::vector<std::complex<double>> mixed;
  for (int pass = 0; pass < 2 && block > 0 && samples.size() >= 2 * block; ++pass) {
    mix(samples, sample_rate, frequency, mixed);
    std::complex<double> turning = 0, previous = 0;
    for (std::size_t b = 0; b + block <= samples.size(); b += block) {
      std::complex<double> sum = 0;
      for (std::size_t n = b; n < b + block; ++n) sum += mixed[n];
      if (b > 0) turning += sum * std::conj(previous);
      previous = sum;
    }
    frequency += std::arg(turning) / (2 * std::numbers::pi * refine_seconds);
  }
  return frequency;
}

}  // namespace

void remove_carriers(std::span<float> samples, int sample_rate, std::span<const steady_carrier> carriers) {
  const std::size_t count = samples.size();
  const auto length = std::max<std::size_t>(1, static_cast<std::size_t>(follow_seconds * sample_rate));
  std::vector<std::complex<double>> mixed(count), once(count);
  // A running mean of `length` centred on each sample, shorter at the ends.
  auto smooth = [&](const std::vector<std::complex<double>>& in, std::vector<std::complex<double>>& out) {
    std::complex<double> sum = 0;
    std::size_t first = 0, last = 0;  // the mean of in[first, last)
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t want_last = std::min(count, n + length / 2 + 1);
      const std::size_t want_first = n >= length / 2 ? n - length / 2 : 0;
      for (; last < want_last; ++last) sum += in[last];
      for (; first < want_first; ++first) sum -= in[first];
      out[n] = sum / static_cast<double>(last - first);
    }
  };
  for (const steady_carrier& carrier : carriers) {
    mix(samples, sample_rate, carrier.frequency_hz, mixed);
    const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * carrier.frequency_hz / sample_rate);
    std::complex<double> phasor = 1;
    // Twice, for a triangle whose sidelobes fall fast: a keyed tone 30 Hz
    // away must not leak into the carrier's estimate.
    smooth(mixed, once);
    smooth(once, mixed);
    for (std::size_t n = 0; n < count; ++n) {
      samples[n] -= static_cast<float>(2 * (mixed[n] * std::conj(phasor)).real());
      phasor *= turn;
      if ((n & 1023) == 1023) phasor /= std::abs(phasor);
    }
  }
}

carrier_canceller::carrier_canceller(int sample_rate) : sample_rate_(sample_rate) {}

void carrier_canceller::push_samples(std::span<const float> in, std::vector<float>& out) {
  recent_.insert(recent_.end(), in.begin(), in.end());
  clean(false, out);
}

void carrier_canceller::finish(std::vector<float>& out) { clean(true, out); }

void carrier_canceller::clean(bool ending, std::vector<float>& out) {
  const auto slab = static_cast<std::size_t>(slab_seconds * sample_rate_);
  const auto context = static_cast<std::size_t>(context_seconds * sample_rate_);
  const auto first = static_cast<std::size_t>(first_search_seconds * sample_rate_);
  for (;;) {
    const std::size_t end = recent_start_ + recent_.size();
    if (done_ >= end || (!ending && end < std::max(done_ + slab, first))) return;
    if (searched_ == 0 || done_ >= searched_at_ + static_cast<std::size_t>(search_every_seconds * sample_rate_)) {
      // The carriers of the latest 20 s, up to the end of the slab; the
      // first time, of all the first 5 s.
      const std::size_t to = std::min(end, std::max(done_ + slab, first));
      const std::size_t from = std::max(recent_start_, to > search_samples() ? to - search_samples() : 0);
      const std::span<const float> window(recent_.data() + (from - recent_start_), to - from);
      carriers_ = find_carriers(window, sample_rate_);
      for (steady_carrier& c : carriers_) {
        c.frequency_hz = refine_frequency(window, sample_rate_, c.frequency_hz);
        if (c.level_db > loudest_.level_db) loudest_ = c;
      }
      searched_at_ = done_;
      ++searched_;
    }
    // Each sample's carrier estimate spans half a second either side, so
    // with that much context the slabs join without a seam. Without a
    // carrier the sound passes at once.
    if (!carriers_.empty() && !ending && end < done_ + slab + context) return;
    const std::size_t last = std::min(end, done_ + slab);
    if (carriers_.empty()) {
      out.insert(out.end(), recent_.begin() + static_cast<std::ptrdiff_t>(done_ - recent_start_),
                 recent_.begin() + static_cast<std::ptrdiff_t>(last - recent_start_));
    } else {
      const std::size_t from = std::max(recent_start_, done_ > context ? done_ - context : 0);
      const std::size_t to = std::min(end, done_ + slab + context);
      std::vector<float> part(recent_.begin() + static_cast<std::ptrdiff_t>(from - recent_start_),
                              recent_.begin() + static_cast<std::ptrdiff_t>(to - recent_start_));
      remove_carriers(part, sample_rate_, carriers_);
      out.insert(out.end(), part.begin() + static_cast<std::ptrdiff_t>(done_ - from), part.begin() + static_cast<std::ptrdiff_t>(last - from));
    }
    done_ = last;
    // What neither a search nor a context reaches any more.
    const std::size_t keep_from = done_ > search_samples() ? done_ - search_samples() : 0;
    if (keep_from > recent_start_ + slab * 8) {
      recent_.erase(recent_.begin(), recent_.begin() + static_cast<std::ptrdiff_t>(keep_from - recent_start_));
      recent_start_ = keep_from;
    }
  }
}

std::size_t carrier_canceller::search_samples() const { return static_cast<std::size_t>(search_seconds * sample_rate_); }

}  // namespace ondravel::detail
