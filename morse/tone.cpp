#include "morse/tone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>

#include "morse/fft.h"

namespace ondravel::detail {

namespace {

// Offset of a peak from the middle of three values, in bins, within half a bin.
double interpolate_peak(double left, double middle, double right) {
  const double curvature = left - 2 * middle + right;
  if (curvature >= 0) return 0;
  return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

// Minimum of values[i - radius .. i + radius] for every i.
std::vector<float> slide_minimum(const float* values, std::size_t count, std::size_t radius) {
  std::vector<float> minimum(count);
  std::deque<std::size_t> candidates;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (; next < count && next <= i + radius; ++next) {
      while (!candidates.empty() && values[candidates.back()] >= values[next]) candidates.pop_back();
      candidates.push_back(next);
    }
    while (candidates.front() + radius < i) candidates.pop_front();
    minimum[i] = values[candidates.front()];
  }
  return minimum;
}

constexpr double frame_seconds = 0.08;
constexpr int frames_per_block = 4;
// Contrast grows linearly up to here, then logarithmically, so that one loud
// burst cannot outweigh a long keyed tone.
constexpr float contrast_knee = 30;
constexpr double floor_quantile = 0.2;
constexpr double contrast_radius_seconds = 0.5;
constexpr int fit_radius_blocks = 10;
constexpr std::size_t peak_search_bins = 4;
constexpr double outlier_hz = 25;
constexpr double drift_per_block_hz = 5;  // 30 Hz/s

// A track whose keying evidence is below this share of the strongest one's
// is not followed: too faint to read beside it, or the noise's own peaks.
constexpr double weakest_track_share = 0.15;
// A trace goes on across pauses up to this long, a line gap and more.
constexpr double longest_trace_gap_seconds = 8;
// How far, in bins, a peak may lie from where a trace's drift puts it, and
// how much of the largest drift a trace's own slope may be wrong by.
constexpr double link_bins = 2.5;
constexpr double link_slack = 0.3;
// Fewer peaks than this, 1.6 s of keying, is no line.
constexpr std::size_t shortest_trace_blocks = 10;

}  // namespace

heard_tones track_tones(std::span<const float> samples, int sample_rate, int most) {
  const int window = std::max(16, static_cast<int>(std::lround(frame_seconds * sample_rate)));
  int size = 16;
  while (size < window) size *= 2;
  const int hop = window / 2;
  const std::size_t frames =
      samples.size() > static_cast<std::size_t>(window) ? (samples.size() - window) / hop + 1 : 1;
  const double bin_hz = static_cast<double>(sample_rate) / size;
  const int low_bin = std::max(1, static_cast<int>(std::floor(lowest_tone_hz * 0.95 / bin_hz)));
  const int high_bin = std::min(size / 2 - 1, static_cast<int>(std::ceil(highest_tone_hz * 1.02 / bin_hz)));
  const std::size_t bins = static_cast<std::size_t>(high_bin - low_bin + 1);

  std::vector<float> hann(window);
  for (int i = 0; i < window; ++i) hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / window));

  // power[bin * frames + frame]
  std::vector<float> power(bins * frames);
  {
    real_fft fft(size);
    float* in = fft.input();
    for (std::size_t m = 0; m < frames; ++m) {
      const std::size_t start = m * hop;
      std::fill(in, in + size, 0.0f);
      const std::size_t available = std::min<std::size_t>(window, samples.size() - std::min(start, samples.size()));
      for (std::size_t i = 0; i < available; ++i) in[i] = samples[start + i] * hann[i];
      fft.execute();
      const fftwf_complex* out = fft.output();
      for (std::size_t k = 0; k < bins; ++k) {
        const fftwf_complex& value = out[low_bin + k];
        power[k * frames + m] = value[0] * value[0] + value[1] * value[1];
      }
    }
  }

  tone_track track;
  const double frame_step = static_cast<double>(hop) / sample_rate;
  track.step_seconds = frame_step * frames_per_block;
  track.start_seconds = (window / 2.0) / sample_rate + (frames_per_block - 1) * frame_step / 2;
  const tone_track blank = track;
  heard_tones result;

  // The strongest peak of the mean spectrum, for telling the user what was there.
  std::vector<double> mean(bins, 0.0);
  for (std::size_t k = 0; k < bins; ++k) {
    for (std::size_t m = 0; m < frames; ++m) mean[k] += power[k * frames + m];
  }
  const auto strongest = static_cast<std::size_t>(std::max_element(mean.begin(), mean.end()) - mean.begin());
  double offset = 0;
  if (strongest > 0 && strongest + 1 < bins) offset = interpolate_peak(mean[strongest - 1], mean[strongest], mean[strongest + 1]);
  result.strongest_hz = (low_bin + strongest + offset) * bin_hz;
  const double loudest = *std::max_element(mean.begin(), mean.end()) / static_cast<double>(frames);

  // Each bin over its own floor, then how far it rises above its recent
  // minimum: keying rises and falls, a steady carrier does not.
  const std::size_t blocks = (frames + frames_per_block - 1) / frames_per_block;
  std::vector<float> evidence(blocks * bins, 0.0f);  // [block * bins + bin]
  const auto radius = static_cast<std::size_t>(std::lround(contrast_radius_seconds / frame_step));
  std::vector<float> scratch(frames);
  for (std::size_t k = 0; k < bins; ++k) {
    float* row = &power[k * frames];
    std::copy(row, row + frames, scratch.begin());
    const auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(floor_quantile * (frames - 1));
    std::nth_element(scratch.begin(), nth, scratch.end());
    const float floor = std::max(*nth, static_cast<float>(loudest * 1e-6) + 1e-30f);
    for (std::size_t m = 0; m < frames; ++m) row[m] /= floor;
    const std::vector<float> minimum = slide_minimum(row, frames, radius);
    for (std::size_t m = 0; m < frames; ++m) {
      const float contrast = row[m] - minimum[m];
      evidence[(m / frames_per_block) * bins + k] +=
          contrast <= contrast_knee ? contrast : contrast_knee * (1 + std::log(contrast / contrast_knee));
    }
  }

  // Each block's peaks of keying evidence, linked from block to block into
  // traces, each following one signal as it drifts: two stations keying at
  // once stay apart, where one best path through the blocks would hop
  // between them as each paused.
  struct point {
    std::size_t block;
    double bin, weight;
  };
  struct trace {
    std::vector<point> points;
    double bin = 0, slope = 0, total = 0;
  };
  // A line through the first or last 20 peaks of a trace: the bin at that
  // end and the drift in bins per block.
  auto fit_end = [](const std::vector<point>& points, bool last) {
    const std::size_t n = std::min<std::size_t>(points.size(), 20);
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double x0 = static_cast<double>(last ? points.back().block : points.front().block);
    for (std::size_t i = 0; i < n; ++i) {
      const point& p = last ? points[points.size() - 1 - i] : points[i];
      const double x = static_cast<double>(p.block) - x0;
      sw += 1, sx += x, sy += p.bin, sxx += x * x, sxy += x * p.bin;
    }
    const double determinant = sw * sxx - sx * sx;
    const double slope = determinant > 1e-9 ? (sw * sxy - sx * sy) / determinant : 0.0;
    return std::pair{(sy - slope * sx) / sw, slope};  // bin at the end, bins per block
  };
  std::vector<trace> traces;
  std::vector<std::size_t> open;  // traces that may still go on
  std::vector<point> peaks;
  std::vector<float> row(bins);
  const auto gap_blocks = static_cast<std::size_t>(longest_trace_gap_seconds / track.step_seconds);
  const double drift_bins = drift_per_block_hz / bin_hz;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* e = &evidence[b * bins];
    std::copy(e, e + bins, row.begin());
    std::nth_element(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(bins / 2), row.end());
    const double least = 4 * row[bins / 2];
    peaks.clear();
    for (std::size_t k = 1; k + 1 < bins; ++k) {
      if (e[k] <= least) continue;
      bool top = true;
      for (std::size_t c = k >= peak_search_bins ? k - peak_search_bins : 0; c <= std::min(bins - 1, k + peak_search_bins); ++c) {
        if (e[c] > e[k] || (c < k && e[c] == e[k])) top = false;
      }
      if (top) peaks.push_back({b, k + interpolate_peak(e[k - 1], e[k], e[k + 1]), e[k] - least});
    }
    std::sort(peaks.begin(), peaks.end(), [](const point& x, const point& y) { return x.weight > y.weight; });
    std::vector<bool> taken(traces.size(), false);
    for (const point& p : peaks) {
      std::size_t chosen = traces.size();
      double heaviest = 0;
      for (std::size_t i : open) {
        if (taken[i]) continue;
        const trace& t = traces[i];
        const auto gap = static_cast<double>(b - t.points.back().block);
        const double miss = std::abs(p.bin - (t.bin + t.slope * gap));
        // The most established trace within reach: a stray one born beside
        // a signal must not take it over.
        if (miss <= link_bins + drift_bins * link_slack * gap && (chosen == traces.size() || t.total > heaviest)) {
          chosen = i, heaviest = t.total;
        }
      }
      if (chosen == traces.size()) {
        traces.push_back({{}, p.bin, 0, 0});
        taken.push_back(false);
        open.push_back(chosen);
      }
      trace& t = traces[chosen];
      t.points.push_back(p);
      // Where it is and how it drifts, from a line through its latest peaks.
      const auto [bin, slope] = fit_end(t.points, true);
      t.bin = bin;
      t.slope = std::clamp(slope, -drift_bins, drift_bins);
      t.total += p.weight;
      taken[chosen] = true;
    }
    std::erase_if(open, [&](std::size_t i) { return b - traces[i].points.back().block > gap_blocks; });
  }
  // A fade can outlast what linking allows for: a trace that starts where
  // an earlier one, drifting on, would be is the same signal.
  std::sort(traces.begin(), traces.end(), [](const trace& x, const trace& y) {
    return x.points.front().block < y.points.front().block;
  });
  for (std::size_t later = 0; later < traces.size(); ++later) {
    trace& b = traces[later];
    if (b.points.empty()) continue;
    const auto [start_bin, start_slope] = fit_end(b.points, false);
    trace* joined = nullptr;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      trace& a = traces[earlier];
      if (a.points.empty() || a.points.back().block >= b.points.front().block) continue;
      const auto gap = static_cast<double>(b.points.front().block - a.points.back().block);
      if (gap > static_cast<double>(gap_blocks)) continue;
      const auto [end_bin, end_slope] = fit_end(a.points, true);
      const double slope = std::clamp((end_slope + start_slope) / 2, -drift_bins, drift_bins);
      if (std::abs(end_bin + slope * gap - start_bin) <= link_bins + drift_bins * link_slack * gap &&
          (joined == nullptr || a.total > joined->total)) {
        joined = &a;
      }
    }
    if (joined == nullptr) continue;
    joined->points.insert(joined->points.end(), b.points.begin(), b.points.end());
    joined->total += b.total;
    b.points.clear();
    b.total = 0;
  }
  std::erase_if(traces, [](const trace& t) { return t.points.empty(); });
  std::sort(traces.begin(), traces.end(), [](const trace& x, const trace& y) { return x.total > y.total; });
  const double least_total = traces.empty() ? 0 : weakest_track_share * traces.front().total;
  std::erase_if(traces, [&](const trace& t) { return t.points.size() < shortest_trace_blocks || t.total < least_total; });
  if (traces.size() > static_cast<std::size_t>(most)) traces.resize(static_cast<std::size_t>(most));

  for (const trace& followed : traces) {
    track = blank;
    std::vector<double> raw(blocks, 0.0), weight(blocks, 0.0);
    for (const point& p : followed.points) raw[p.block] = (low_bin + p.bin) * bin_hz, weight[p.block] = p.weight;
    // A weighted line through the blocks around each one, fitted to those
    // near their weighted median, then again to those near the first line:
    // noise peaks before and after a line must not bend it.
    track.frequency_hz.assign(blocks, 0.0);
    std::vector<bool> fitted(blocks, false);
    std::vector<std::pair<double, double>> near;  // frequency, weight
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t first = b >= fit_radius_blocks ? b - fit_radius_blocks : 0;
      const std::size_t last = std::min(blocks - 1, b + fit_radius_blocks);
      near.clear();
      double total = 0;
      for (std::size_t c = first; c <= last; ++c) {
        if (weight[c] > 0) near.emplace_back(raw[c], weight[c]), total += weight[c];
      }
      if (near.empty()) continue;
      std::sort(near.begin(), near.end());
      double median = near.front().first, below = 0;
      for (const auto& [frequency, w] : near) {
        median = frequency;
        below += w;
        if (below >= total / 2) break;
      }
      double centre = median, slope = 0;
      for (int pass = 0; pass < 2; ++pass) {
        double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t c = first; c <= last; ++c) {
          const double x = static_cast<double>(c) - static_cast<double>(b);
          const double allowed = pass == 0 ? outlier_hz + drift_per_block_hz * std::abs(x) : outlier_hz;
          if (std::abs(raw[c] - centre - slope * x) > allowed) continue;
          const double w = weight[c] * (1 - std::abs(x) / (fit_radius_blocks + 1));
          s += w;
          sx += w * x;
          sy += w * raw[c];
          sxx += w * x * x;
          sxy += w * x * raw[c];
        }
        if (s <= 0) break;
        const double determinant = s * sxx - sx * sx;
        if (determinant <= 1e-9 * s * s) {
          centre = sy / s;
          slope = 0;
        } else {
          centre = (sy * sxx - sx * sxy) / determinant;
          slope = (s * sxy - sx * sy) / determinant;
        }
      }
      track.frequency_hz[b] = centre;
      fitted[b] = true;
    }
    std::ptrdiff_t previous = -1;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (fitted[b]) {
        previous = static_cast<std::ptrdiff_t>(b);
        continue;
      }
      std::size_t next = b + 1;
      while (next < blocks && !fitted[next]) ++next;
      if (previous < 0 && next >= blocks) {
        track.frequency_hz[b] = raw[b];
      } else if (previous < 0 || (next < blocks && next - b < b - static_cast<std::size_t>(previous))) {
        track.frequency_hz[b] = track.frequency_hz[next];
      } else {
        track.frequency_hz[b] = track.frequency_hz[static_cast<std::size_t>(previous)];
      }
    }
    result.tracks.push_back(std::move(track));
  }
  return result;
}

double find_frequency(const tone_track& track, double seconds) {
  const auto& f = track.frequency_hz;
  if (f.empty()) return 0;
  const double position = (seconds - track.start_seconds) / track.step_seconds;
  if (position <= 0) return f.front();
  const auto index = static_cast<std::size_t>(position);
  if (index + 1 >= f.size()) return f.back();
  const double fraction = position - static_cast<double>(index);
  return f[index] + (f[index + 1] - f[index]) * fraction;
}

baseband mix_down(std::span<const float> samples, int sample_rate, const tone_track& track,
                  double step_seconds, double offset_hz) {
  const auto half = static_cast<std::size_t>(std::max(1L, std::lround(step_seconds * sample_rate)));
  baseband result;
  result.step_seconds = static_cast<double>(half) / sample_rate;

  // Window j spans samples [(j - 1) * half, (j + 1) * half): each block of
  // `half` samples feeds the second half of window j and the first of j + 1.
  std::vector<float> rising(half), falling(half);
  double sum = 0, sum_squares = 0;
  for (std::size_t i = 0; i < 2 * half; ++i) {
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (i + 0.5) / half);
    (i < half ? rising[i] : falling[i - half]) = static_cast<float>(w);
    sum += w;
    sum_squares += w * w;
  }
  result.noise_gain = sum_squares;
  result.tone_gain = sum / 2;

  const std::size_t blocks = (samples.size() + half - 1) / half;
  result.values.assign(blocks + 1, {0.0f, 0.0f});
  std::complex<double> phasor(1, 0);
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t start = block * half;
    const double middle = (start + half / 2.0) / sample_rate;
    const double frequency = find_frequency(track, middle) + offset_hz;
    const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * frequency / sample_rate);
    const std::size_t end = std::min(samples.size(), start + half);
    double late_re = 0, late_im = 0, early_re = 0, early_im = 0;
    double re = phasor.real(), im = phasor.imag();
    const double turn_re = turn.real(), turn_im = turn.imag();
    for (std::size_t n = start; n < end; ++n) {
      const double x = samples[n];
      const std::size_t i = n - start;
      late_re += x * re * falling[i];
      late_im += x * im * falling[i];
      early_re += x * re * rising[i];
      early_im += x * im * rising[i];
      const double next_re = re * turn_re - im * turn_im;
      im = re * turn_im + im * turn_re;
      re = next_re;
    }
    // Phase carries over exactly; only the rounding drift is removed.
    phasor = std::complex<double>(re, im) / std::hypot(re, im);
    result.values[block] += std::complex<float>(static_cast<float>(late_re), static_cast<float>(late_im));
    result.values[block + 1] += std::complex<float>(static_cast<float>(early_re), static_cast<float>(early_im));
  }
  return result;
}

}  // namespace ondravel::detail
