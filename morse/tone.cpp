#include "morse/tone.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <utility>

#include "morse/fft.h"
#include "morse/order.h"

namespace ondravel::detail {

namespace {

// Offset of a peak from the middle of three values, in bins, within half a bin.
double interpolate_peak(double left, double middle, double right) {
  const double curvature = left - 2 * middle + right;
  if (curvature >= 0) return 0;
  return std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5);
}

constexpr double frame_seconds = 0.08;
constexpr int frames_per_block = 4;
// Contrast grows linearly up to here, then logarithmically, so that one loud
// burst cannot outweigh a long keyed tone.
constexpr float contrast_knee = 30;
constexpr double floor_quantile = 0.2;
// A keyed tone can be down in more than four frames of five (a run of
// zeros, dashes smeared over their gaps by the frame), and its quiet fifth
// is then the tone, not the noise: a line went unheard for it. Noise's
// quiet twentieth is a quarter of its quiet fifth; no floor lies above this
// many times the quiet twentieth, which only a bin mostly keyed down reaches.
constexpr double low_quantile = 0.05;
constexpr double most_over_low = 10;
constexpr double floor_seconds = 20;
constexpr double floor_refresh_seconds = 4;
// Noise's own quiet fifth is a fifth of its mean (power in a bin is
// exponential); no floor lies below this share of the mean power that the
// bins this close hold, taking the middle one.
constexpr double neighbour_share = 0.1;
constexpr double neighbour_hz = 200;
// Bins whose floor lies this far below the noise's (its tenth from the top)
// carry none: a receiver's filter took them out.
constexpr double noisy_quantile = 0.9;
constexpr double silent_share = 0.01;
// A block's mean power over a bin's floor that noise all but never
// reaches, and a weak tone keyed down does.
constexpr double loud_ratio = 20;
constexpr float loud_over_median = 8;
// No block is linked before the floors have this much to go on, unless
// the stream ends first.
constexpr double first_floor_seconds = 5;
constexpr double contrast_radius_seconds = 0.5;
constexpr int fit_radius_blocks = 10;
constexpr std::size_t peak_search_bins = 4;
constexpr double outlier_hz = 25;
constexpr double drift_per_block_hz = 5;  // 30 Hz/s

// A trace goes on across pauses up to this long, a line gap and more.
constexpr double longest_trace_gap_seconds = 8;
// How far, in bins, a peak may lie from where a trace's drift puts it, and
// how much of the largest drift a trace's own slope may be wrong by.
constexpr double link_bins = 2.5;
constexpr double link_slack = 0.3;

// A line through the last 20 peaks of a trace: the bin at its end and the
// drift in bins per block.
std::pair<double, double> fit_end(const std::deque<trace_point>& points) {
  const std::size_t n = std::min<std::size_t>(points.size(), 20);
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  const auto x0 = static_cast<double>(points.back().block);
  for (std::size_t i = 0; i < n; ++i) {
    const trace_point& p = points[points.size() - 1 - i];
    const double x = static_cast<double>(p.block) - x0;
    sw += 1, sx += x, sy += p.bin, sxx += x * x, sxy += x * p.bin;
  }
  const double determinant = sw * sxx - sx * sx;
  const double slope = determinant > 1e-9 ? (sw * sxy - sx * sy) / determinant : 0.0;
  return {(sy - slope * sx) / sw, slope};
}

}  // namespace

tone_tracker::tone_tracker(int sample_rate)
    : sample_rate_(sample_rate),
      window_(std::max(16, static_cast<int>(std::lround(frame_seconds * sample_rate)))),
      hop_(window_ / 2),
      fft_([&] {
        int size = 16;
        while (size < std::max(16, static_cast<int>(std::lround(frame_seconds * sample_rate)))) size *= 2;
        return size;
      }()) {
  const int size = fft_.size();
  bin_hz_ = static_cast<double>(sample_rate) / size;
  low_bin_ = std::max(1, static_cast<int>(std::floor(lowest_tone_hz * 0.95 / bin_hz_)));
  const int high_bin = std::min(size / 2 - 1, static_cast<int>(std::ceil(highest_tone_hz * 1.02 / bin_hz_)));
  bins_ = static_cast<std::size_t>(high_bin - low_bin_ + 1);
  const double frame_step = static_cast<double>(hop_) / sample_rate;
  block_step_ = frame_step * frames_per_block;
  first_block_seconds_ = (window_ / 2.0) / sample_rate + (frames_per_block - 1) * frame_step / 2;
  hann_.resize(static_cast<std::size_t>(window_));
  for (int i = 0; i < window_; ++i) hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / window_));
  total_power_.assign(bins_, 0.0);
  floors_.assign(bins_, 0.0f);
}

void tone_tracker::push_samples(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t used = 0;
  while (pending_.size() - used >= static_cast<std::size_t>(window_)) {
    add_frame(pending_.data() + used);
    used += static_cast<std::size_t>(hop_);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  // A block's contrast looks half a second ahead; its floor, once the
  // stream has gone on long enough to have one.
  const auto radius = static_cast<std::size_t>(std::lround(contrast_radius_seconds * sample_rate_ / hop_));
  if (frames_seen_ < static_cast<std::size_t>(first_floor_seconds * sample_rate_ / hop_)) return;
  while ((blocks_done_ + 1) * frames_per_block + radius <= frames_seen_) link_block(blocks_done_);
}

void tone_tracker::finish() {
  if (finished_) return;
  finished_ = true;
  if (frames_seen_ == 0 && !pending_.empty()) {
    // Shorter than a frame: one, padded with silence.
    pending_.resize(static_cast<std::size_t>(window_), 0.0f);
    add_frame(pending_.data());
  }
  while (blocks_done_ * frames_per_block < frames_seen_) link_block(blocks_done_);
}

void tone_tracker::add_frame(const float* samples) {
  float* in = fft_.input();
  std::fill(in, in + fft_.size(), 0.0f);
  for (int i = 0; i < window_; ++i) in[i] = samples[i] * hann_[i];
  fft_.execute();
  const fftwf_complex* out = fft_.output();
  std::vector<float> row(bins_);
  for (std::size_t k = 0; k < bins_; ++k) {
    const fftwf_complex& value = out[low_bin_ + static_cast<int>(k)];
    row[k] = value[0] * value[0] + value[1] * value[1];
    total_power_[k] += row[k];
  }
  frames_.push_back(std::move(row));
  ++frames_seen_;
  // The latest frames, ahead of the blocks linked: a trace keying down
  // there is not paused, though its blocks will only be linked later.
  if (blocks_done_ == 0 || frames_.size() < frames_per_block) return;
  std::vector<float> power(bins_, 0.0f);
  for (std::size_t m = frames_.size() - frames_per_block; m < frames_.size(); ++m) {
    for (std::size_t k = 0; k < bins_; ++k) power[k] += frames_[m][k] / frames_per_block;
  }
  mark_loud(power, (frames_seen_ - 1) / frames_per_block, latest_seconds());
}

void tone_tracker::mark_loud(std::span<const float> power, std::size_t block, double seconds) {
  // The block's median power, found only once some bin is loud.
  float median = -1;
  const auto find_median = [&] {
    std::vector<float> sorted(power.begin(), power.end());
    return find_nth_smallest(sorted, bins_ / 2);
  };
  for (tone_trace& t : traces_) {
    if (!t.open || t.points.empty() || block < t.points.back().block) continue;
    // A long dash, or a run of them, shows no contrast but is loud. A
    // crash is loud in every bin.
    const double at = t.bin + t.slope * static_cast<double>(block - t.points.back().block);
    const auto centre = static_cast<std::ptrdiff_t>(std::lround(at));
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, centre - 1); k <= std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(bins_) - 1, centre + 1); ++k) {
      const float p = power[static_cast<std::size_t>(k)];
      if (!(p > loud_ratio * floors_[static_cast<std::size_t>(k)])) continue;
      if (median < 0) median = find_median();
      if (p > loud_over_median * median) t.loud_seconds = std::max(t.loud_seconds, seconds);
    }
  }
}

void tone_tracker::refresh_floors() {
  // The last 20 s, or what there is of them: a carrier's floor is its
  // level, a keyed tone's the noise between its elements.
  const auto keep = static_cast<std::size_t>(floor_seconds * sample_rate_ / hop_);
  const std::size_t first = frames_seen_ > keep ? frames_seen_ - keep : 0;
  // Every other frame: neighbours overlap by half and tell little more.
  // Gathered bin by bin, each bin's values side by side.
  const std::size_t from = std::max(first, first_frame_);
  const std::size_t taken = from < frames_seen_ ? (frames_seen_ - from + 1) / 2 : 0;
  std::vector<float> columns(bins_ * taken);
  std::vector<std::size_t> counts(bins_, 0);
  for (std::size_t m = from; m < frames_seen_; m += 2) {
    const float* frame = frames_[m - first_frame_].data();
    for (std::size_t k = 0; k < bins_; ++k) {
      // Dead air is no floor: all noise after it would stand far above.
      if (frame[k] != 0) columns[k * taken + counts[k]++] = frame[k];
    }
  }
  std::vector<float> means(bins_, 0.0f);
  double loudest = 0;
  for (std::size_t k = 0; k < bins_; ++k) {
    if (counts[k] == 0) {
      floors_[k] = 0;
      continue;
    }
    const auto column = columns.begin() + static_cast<std::ptrdiff_t>(k * taken);
    const auto end = column + static_cast<std::ptrdiff_t>(counts[k]);
    double sum = 0;
    for (auto v = column; v != end; ++v) sum += *v;
    means[k] = static_cast<float>(sum / static_cast<double>(counts[k]));
    loudest = std::max(loudest, static_cast<double>(means[k]));
    const auto nth = static_cast<std::size_t>(floor_quantile * static_cast<double>(counts[k] - 1));
    const std::span values(&*column, counts[k]);
    const float low = find_nth_smallest(values, static_cast<std::size_t>(low_quantile * static_cast<double>(counts[k] - 1)));
    floors_[k] = std::min(find_nth_smallest(values, nth), static_cast<float>(most_over_low * low));
  }
  // A lossy codec leaves holes in the spectrum where it spends no bits:
  // there a bin's quiet fifth lies far below the noise around it, and the
  // codec's scattered leftovers would stand out as loud keying. No floor
  // lies below a share of what its neighbours hold on the whole.
  const auto reach = static_cast<std::size_t>(std::lround(neighbour_hz / bin_hz_));
  std::vector<float> around;
  for (std::size_t k = 0; k < bins_; ++k) {
    around.assign(means.begin() + static_cast<std::ptrdiff_t>(k > reach ? k - reach : 0),
                  means.begin() + static_cast<std::ptrdiff_t>(std::min(bins_, k + reach + 1)));
    const float middle = find_nth_smallest(around, around.size() / 2);
    floors_[k] = std::max(floors_[k], static_cast<float>(neighbour_share * middle));
  }
  for (float& f : floors_) f = std::max(f, static_cast<float>(loudest * 1e-6) + 1e-30f);
  // A carrier's floor is its level, so the noise's is taken a little below
  // the top.
  std::vector<float> sorted = floors_;
  const float noise = find_nth_smallest(sorted, static_cast<std::size_t>(noisy_quantile * static_cast<double>(bins_ - 1)));
  noisy_bins_.clear();
  for (std::size_t k = 0; k < bins_; ++k) {
    if (floors_[k] >= silent_share * noise) noisy_bins_.push_back(k);
  }
  floors_at_ = frames_seen_;
}

void tone_tracker::link_block(std::size_t b) {
  if (blocks_done_ == 0 || frames_seen_ >= floors_at_ + static_cast<std::size_t>(floor_refresh_seconds * sample_rate_ / hop_)) {
    refresh_floors();
  }
  // Each bin over its floor, then how far it rises above its minimum within
  // half a second: keying rises and falls, a steady carrier does not.
  const auto radius = static_cast<std::size_t>(std::lround(contrast_radius_seconds * sample_rate_ / hop_));
  std::vector<float> evidence(bins_, 0.0f), minimum(bins_);
  const std::size_t first_frame = b * frames_per_block;
  const std::size_t end_frame = std::min(frames_seen_, first_frame + frames_per_block);
  for (std::size_t m = first_frame; m < end_frame; ++m) {
    const std::size_t from = std::max(m >= radius ? m - radius : 0, first_frame_);
    const std::size_t to = std::min(frames_seen_ - 1, m + radius);
    const std::vector<float>& row = frames_[m - first_frame_];
    // Frame by frame, bins side by side: the loop the vectoriser takes.
    std::copy(row.begin(), row.end(), minimum.begin());
    for (std::size_t c = from; c <= to; ++c) {
      const float* frame = frames_[c - first_frame_].data();
      for (std::size_t k = 0; k < bins_; ++k) minimum[k] = std::min(minimum[k], frame[k]);
    }
    for (std::size_t k = 0; k < bins_; ++k) {
      const float contrast = (row[k] - minimum[k]) / floors_[k];
      evidence[k] += contrast <= contrast_knee ? contrast : contrast_knee * (1 + std::log(contrast / contrast_knee));
    }
  }
  ++blocks_done_;

  // The block's mean power in each bin.
  std::vector<float> block_power(bins_, 0.0f);
  for (std::size_t m = first_frame; m < end_frame; ++m) {
    const std::vector<float>& row = frames_[m - first_frame_];
    for (std::size_t k = 0; k < bins_; ++k) block_power[k] += row[k] / static_cast<float>(end_frame - first_frame);
  }

  // The block's peaks, the strongest first, each to the most established
  // trace within reach: a stray one born beside a signal must not take it
  // over.
  // Against the noise's evidence: behind a receiver's CW filter most of the
  // band is silent, and every peak of the noise it passes stood out
  // against that as keying.
  std::vector<float> row(noisy_bins_.size());
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = evidence[noisy_bins_[i]];
  const double least = 4 * find_nth_smallest(row, row.size() / 2);
  std::vector<trace_point> peaks;
  for (std::size_t k = 1; k + 1 < bins_; ++k) {
    const float* e = evidence.data();
    if (e[k] <= least) continue;
    bool top = true;
    for (std::size_t c = k >= peak_search_bins ? k - peak_search_bins : 0; c <= std::min(bins_ - 1, k + peak_search_bins); ++c) {
      if (e[c] > e[k] || (c < k && e[c] == e[k])) top = false;
    }
    if (top) peaks.push_back({b, k + interpolate_peak(e[k - 1], e[k], e[k + 1]), e[k] - least});
  }
  std::sort(peaks.begin(), peaks.end(), [](const trace_point& x, const trace_point& y) { return x.weight > y.weight; });
  const auto gap_blocks = static_cast<std::size_t>(longest_trace_gap_seconds / block_step_);
  const double drift_bins = drift_per_block_hz / bin_hz_;
  std::vector<bool> taken(traces_.size(), false);
  for (const trace_point& p : peaks) {
    std::size_t chosen = traces_.size();
    double heaviest = 0;
    for (std::size_t i = 0; i < traces_.size(); ++i) {
      const tone_trace& t = traces_[i];
      if (!t.open || taken[i] || t.points.empty()) continue;
      const auto gap = static_cast<double>(b - t.points.back().block);
      const double miss = std::abs(p.bin - (t.bin + t.slope * gap));
      if (miss <= link_bins + drift_bins * link_slack * gap && (chosen == traces_.size() || t.total > heaviest)) {
        chosen = i, heaviest = t.total;
      }
    }
    if (chosen == traces_.size()) {
      traces_.push_back({next_id_++, {}, p.bin, 0, 0, true});
      taken.push_back(false);
    }
    tone_trace& t = traces_[chosen];
    t.points.push_back(p);
    const auto [bin, slope] = fit_end(t.points);
    t.bin = bin;
    t.slope = std::clamp(slope, -drift_bins, drift_bins);
    t.total += p.weight;
    taken[chosen] = true;
  }
  for (tone_trace& t : traces_) {
    if (t.open && !t.points.empty() && b - t.points.back().block > gap_blocks) t.open = false;
  }
  mark_loud(block_power, b, block_seconds(b));
  // Frames no block needs any more, beyond the floor's 20 s.
  const auto keep = static_cast<std::size_t>(floor_seconds * sample_rate_ / hop_) + radius;
  while (!frames_.empty() && first_frame_ + keep < end_frame) frames_.pop_front(), ++first_frame_;
}

double tone_tracker::find_strongest_hz() const {
  const auto strongest = static_cast<std::size_t>(std::max_element(total_power_.begin(), total_power_.end()) - total_power_.begin());
  double offset = 0;
  if (strongest > 0 && strongest + 1 < bins_) {
    offset = interpolate_peak(total_power_[strongest - 1], total_power_[strongest], total_power_[strongest + 1]);
  }
  return (low_bin_ + strongest + offset) * bin_hz_;
}

tone_track tone_tracker::fit_track(const tone_trace& followed, std::size_t first_block, std::size_t last_block) const {
  tone_track track;
  track.step_seconds = block_step_;
  track.start_seconds = block_seconds(first_block);
  const std::size_t blocks = last_block + 1 - first_block;
  std::vector<double> raw(blocks, 0.0), weight(blocks, 0.0);
  for (const trace_point& p : followed.points) {
    if (p.block < first_block || p.block > last_block) continue;
    raw[p.block - first_block] = (low_bin_ + p.bin) * bin_hz_, weight[p.block - first_block] = p.weight;
  }
  // A weighted line through the blocks around each one, fitted to those
  // near their weighted median, then again to those near the first line.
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
  // Blocks without a fit take their nearest neighbour's.
  std::ptrdiff_t previous = -1;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (fitted[b]) {
      previous = static_cast<std::ptrdiff_t>(b);
      continue;
    }
    std::size_t next = b + 1;
    while (next < blocks && !fitted[next]) ++next;
    if (previous < 0 && next >= blocks) {
      track.frequency_hz[b] = (low_bin_ + followed.bin) * bin_hz_;
    } else if (previous < 0 || (next < blocks && next - b < b - static_cast<std::size_t>(previous))) {
      track.frequency_hz[b] = track.frequency_hz[next];
    } else {
      track.frequency_hz[b] = track.frequency_hz[static_cast<std::size_t>(previous)];
    }
  }
  return track;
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
                  double step_seconds, double offset_hz, const tone_track* nulled) {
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
  double tone_gains = 0, noise_gains = 0;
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
    std::complex<double> late(late_re, late_im), early(early_re, early_im);
    if (nulled != nullptr) {
      // The same sums again with the window turned to the stronger tone,
      // each centred where its window is; less r times them leaves nothing
      // of that tone, r being what the plain window takes of it.
      const double apart = 2 * std::numbers::pi * (find_frequency(*nulled, middle) - frequency) / sample_rate;
      const std::complex<double> step = std::polar(1.0, -apart);
      const std::complex<double> back_half = std::polar(1.0, apart * static_cast<double>(half));
      std::complex<double> reach = 0, q = std::conj(back_half);  // q: e^(i apart (i - half))
      for (std::size_t i = 0; i < 2 * half; ++i, q *= std::conj(step)) reach += static_cast<double>(i < half ? rising[i] : falling[i - half]) * q;
      const std::complex<double> r = reach / sum;
      double tone = 0, noise = 0;
      q = back_half;  // e^(-i apart (i - half))
      for (std::size_t i = 0; i < 2 * half; ++i, q *= step) {
        const std::complex<double> h = static_cast<double>(i < half ? rising[i] : falling[i - half]) * (1.0 - r * q);
        tone += h.real();
        noise += std::norm(h);
      }
      tone_gains += tone / 2, noise_gains += noise;
      std::complex<double> late_turned = 0, early_turned = 0;
      std::complex<double> p = phasor;
      const std::complex<double> turn_and_step = turn * step;
      for (std::size_t n = start; n < end; ++n) {
        const std::size_t i = n - start;
        const std::complex<double> mixed = static_cast<double>(samples[n]) * p;
        late_turned += static_cast<double>(falling[i]) * mixed;
        early_turned += static_cast<double>(rising[i]) * mixed;
        p *= turn_and_step;
      }
      early_turned *= back_half;
      late -= r * late_turned;
      early -= r * early_turned;
    }
    // Phase carries over exactly; only the rounding drift is removed.
    phasor = std::complex<double>(re, im) / std::hypot(re, im);
    result.values[block] += std::complex<float>(late);
    result.values[block + 1] += std::complex<float>(early);
  }
  if (nulled != nullptr && blocks > 0) {
    result.tone_gain = tone_gains / static_cast<double>(blocks);
    result.noise_gain = noise_gains / static_cast<double>(blocks);
  }
  return result;
}

}  // namespace ondravel::detail
