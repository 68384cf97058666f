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
constexpr float step_cost = 1;
// More than most of a line's keying is worth: a track that hops between
// two stations as each pauses reads neither.
constexpr float jump_cost = 4000;
constexpr int fit_radius_blocks = 10;
constexpr std::size_t peak_search_bins = 4;
constexpr double outlier_hz = 25;
constexpr double drift_per_block_hz = 5;  // 30 Hz/s

// A track whose keying evidence is below this share of the strongest one's
// is not followed: too faint to read beside it, or the noise's own peaks.
constexpr double weakest_track_share = 0.15;
// Blocks on each side of a followed path left out of the search for the next
// one: about 40 Hz, the width of a keyed tone's spectrum at 30 WPM.
constexpr double cleared_hz = 40;

}  // namespace

std::vector<tone_track> track_tones(std::span<const float> samples, int sample_rate, int most) {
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

  // The strongest peak of the mean spectrum, for telling the user what was there.
  std::vector<double> mean(bins, 0.0);
  for (std::size_t k = 0; k < bins; ++k) {
    for (std::size_t m = 0; m < frames; ++m) mean[k] += power[k * frames + m];
  }
  const auto strongest = static_cast<std::size_t>(std::max_element(mean.begin(), mean.end()) - mean.begin());
  double offset = 0;
  if (strongest > 0 && strongest + 1 < bins) offset = interpolate_peak(mean[strongest - 1], mean[strongest], mean[strongest + 1]);
  track.strongest_hz = (low_bin + strongest + offset) * bin_hz;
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

  std::vector<tone_track> tracks;
  double strongest_weight = 0;
  for (int t = 0; t < most; ++t) {
    track = blank;
    track.strongest_hz = (low_bin + strongest + offset) * bin_hz;
    // Best path through the blocks.
    std::vector<float> score(bins), next(bins);
    std::vector<int> from(blocks * bins);
    std::copy(evidence.begin(), evidence.begin() + static_cast<std::ptrdiff_t>(bins), score.begin());
    for (std::size_t b = 1; b < blocks; ++b) {
      const auto best = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
      const float jump = score[best] - jump_cost;
      for (std::size_t k = 0; k < bins; ++k) {
        int source = static_cast<int>(k);
        float value = score[k];
        if (k > 0 && score[k - 1] - step_cost > value) {
          value = score[k - 1] - step_cost;
          source = static_cast<int>(k - 1);
        }
        if (k + 1 < bins && score[k + 1] - step_cost > value) {
          value = score[k + 1] - step_cost;
          source = static_cast<int>(k + 1);
        }
        if (jump > value) {
          value = jump;
          source = best;
        }
        next[k] = value + evidence[b * bins + k];
        from[b * bins + k] = source;
      }
      score.swap(next);
    }
    std::vector<int> path(blocks);
    path[blocks - 1] = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (std::size_t b = blocks - 1; b > 0; --b) path[b - 1] = from[b * bins + path[b]];

    // Frequency and weight of each block, then a weighted local line.
    std::vector<double> raw(blocks), weight(blocks);
    std::vector<float> row(bins);
    for (std::size_t b = 0; b < blocks; ++b) {
      const float* e = &evidence[b * bins];
      // The path may ride the skirt of a peak it is still moving towards.
      const auto on_path = static_cast<std::size_t>(path[b]);
      std::size_t k = on_path;
      for (std::size_t c = on_path >= peak_search_bins ? on_path - peak_search_bins : 0;
           c <= std::min(bins - 1, on_path + peak_search_bins); ++c) {
        if (e[c] > e[k]) k = c;
      }
      double shift = 0;
      if (k > 0 && k + 1 < bins) shift = interpolate_peak(e[k - 1], e[k], e[k + 1]);
      raw[b] = (low_bin + k + shift) * bin_hz;
      std::copy(e, e + bins, row.begin());
      std::nth_element(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(bins / 2), row.end());
      const double typical = row[bins / 2];
      weight[b] = std::max(0.0, e[k] - 4 * typical);
    }
    double total_weight = 0;
    for (double w : weight) total_weight += w;
    if (t == 0) strongest_weight = total_weight;
    if (t > 0 && total_weight < weakest_track_share * strongest_weight) break;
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
    // The next search looks elsewhere: what this track followed, where it
    // heard keying, is cleared.
    const auto cleared = static_cast<std::ptrdiff_t>(std::ceil(cleared_hz / bin_hz));
    for (std::size_t b = 0; b < blocks; ++b) {
      if (weight[b] <= 0) continue;
      const auto centre = static_cast<std::ptrdiff_t>(std::lround(raw[b] / bin_hz)) - low_bin;
      for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, centre - cleared);
           k <= std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(bins) - 1, centre + cleared); ++k) {
        evidence[b * bins + static_cast<std::size_t>(k)] = 0;
      }
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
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
