#include "morse/timing.h"

#include <algorithm>
#include <vector>
#include <optional>
#include <complex>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace ondravel::detail {

double log_bessel_i0(double x) {
  // Abramowitz and Stegun 9.8.1 and 9.8.2: within 2e-7 relative.
  if (x < 3.75) {
    const double t = (x / 3.75) * (x / 3.75);
    return std::log(1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
  }
  const double t = 3.75 / x;
  const double p = 0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377)))))));
  return x + std::log(p / std::sqrt(x));
}

namespace {

// Expectation-maximisation stops once a step moves no level by more than
// this, relatively.
constexpr double settled = 1e-6;

struct mixture {
  double noise, signal, share, log_likelihood;
};

// Expectation-maximisation of key-up (exponential power) and key-down
// (Rice magnitude) over value powers `power`.
mixture fit_mixture(std::span<const double> power, mixture start, int iterations) {
  mixture m = start;
  std::vector<double> magnitude(power.size());
  for (std::size_t j = 0; j < power.size(); ++j) magnitude[j] = std::sqrt(power[j]);
  for (int iteration = 0; iteration <= iterations; ++iteration) {
    const double amplitude = std::sqrt(m.signal);
    double on = 0, on_power = 0, off = 0, off_power = 0, log_likelihood = 0;
    const double prior_on = std::log(m.share / m.noise), prior_off = std::log((1 - m.share) / m.noise);
    // Only the last pass needs the likelihood; the others only how likely
    // key-down is for each value, the logistic of the log-odds.
    const bool last = iteration == iterations;
    for (std::size_t j = 0; j < power.size(); ++j) {
      const double y = power[j];
      const double log_off = prior_off - y / m.noise;
      const double odds = prior_on - prior_off - m.signal / m.noise + log_bessel_i0(2 * amplitude * magnitude[j] / m.noise);
      const double e = std::exp(-std::abs(odds));
      const double r = odds >= 0 ? 1 / (1 + e) : e / (1 + e);
      if (last) log_likelihood += log_off + std::max(odds, 0.0) + std::log1p(e);
      on += r;
      on_power += r * y;
      off += 1 - r;
      off_power += (1 - r) * y;
    }
    m.log_likelihood = log_likelihood;
    if (last) break;
    const mixture before = m;
    m.share = std::clamp(on / static_cast<double>(power.size()), 0.02, 0.98);
    if (off > 1e-9) m.noise = std::max(off_power / off, 1e-30);
    if (on > 1e-9) m.signal = std::max(on_power / on - m.noise, 0.05 * m.noise);
    m.noise = std::max(m.noise, 1e-4 * m.signal);
    // Settled: a further step would not move the levels' last digits that matter.
    if (std::abs(m.share - before.share) < settled && std::abs(m.noise - before.noise) < settled * before.noise &&
        std::abs(m.signal - before.signal) < settled * before.signal) {
      iteration = iterations - 1;
    }
  }
  return m;
}

}  // namespace

levels estimate_levels(std::span<const std::complex<float>> values, const levels* near) {
  // Some thousands of values fix three numbers well enough.
  const std::size_t stride = std::max<std::size_t>(1, values.size() / 20000);
  std::vector<double> power;
  for (std::size_t j = 0; j < values.size(); j += stride) power.push_back(std::norm(values[j]));
  if (power.empty()) return {};
  if (near && near->noise > 0 && near->amplitude > 0 && near->share > 0) {
    const mixture m = fit_mixture(power, {near->noise, near->amplitude * near->amplitude, near->share, 0}, 30);
    return {m.noise, std::sqrt(m.signal), m.share};
  }
  std::vector<double> sorted = power;
  std::sort(sorted.begin(), sorted.end());
  auto quantile = [&](double q) { return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))]; };

  // Were every value noise, its 5th percentile would be 0.0513 of the mean:
  // the noise is at most that, and key-down values push it up. A few
  // starting points below it, tried briefly, keep the fit out of the
  // solution where both kinds are noise.
  const double ceiling = std::max(quantile(0.05) / 0.0513, 1e-30);
  std::vector<double> sample;
  for (std::size_t j = 0; j < power.size(); j += std::max<std::size_t>(1, power.size() / 4000)) sample.push_back(power[j]);
  mixture best{};
  best.log_likelihood = -std::numeric_limits<double>::infinity();
  for (double fraction : {0.2, 0.3, 0.45, 0.65, 1.0}) {
    const double noise = ceiling * fraction;
    const mixture m = fit_mixture(sample, {noise, std::max(quantile(0.9) - noise, noise), 0.4, 0}, 12);
    if (m.log_likelihood > best.log_likelihood) best = m;
  }
  best = fit_mixture(power, best, 30);
  return {best.noise, std::sqrt(best.signal), best.share};
}

double estimate_quiet_noise(std::span<const std::complex<float>> values) {
  std::vector<double> power(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) power[j] = std::norm(values[j]);
  if (power.size() < 16) return 0;
  // The quietest quarter: almost all key-up values, since keying leaves at
  // least half the steps up. An exponential cut off at `top` has mean
  // N - top / (exp(top / N) - 1), which grows with N towards top / 2.
  const auto quarter = power.begin() + static_cast<std::ptrdiff_t>(power.size() / 4);
  std::nth_element(power.begin(), quarter, power.end());
  const double top = *quarter;
  double sum = 0;
  for (auto p = power.begin(); p != quarter; ++p) sum += *p;
  const double mean = sum / static_cast<double>(quarter - power.begin());
  if (!(top > 0) || mean >= 0.499 * top) return 0;
  double low = 1e-6 * top, high = 1e6 * top;
  for (int iteration = 0; iteration < 60; ++iteration) {
    const double n = std::sqrt(low * high);
    const double cut_mean = n - top / std::expm1(top / n);
    (cut_mean < mean ? low : high) = n;
  }
  return std::sqrt(low * high);
}

// Once the noise is known well, a key-down 20 dB under the tone's usual
// level is still seen in a fit over a fading window.
constexpr double lowest_level = 0.01;

followed_levels follow_amplitude(std::span<const std::complex<float>> values, const levels& overall,
                                 std::size_t window) {
  const auto steady = static_cast<float>(overall.amplitude);
  followed_levels result{overall.noise, std::vector<float>(values.size(), steady)};
  std::vector<float>& amplitude = result.amplitude;
  const std::size_t hop = std::max<std::size_t>(1, window / 4);
  if (values.size() < 2 * window || overall.amplitude <= 0) return result;

  // Fits where too little keying is seen to say anything are left out.
  std::vector<double> centre, level;
  // The mixture's noise takes in the faded key-downs and the keying's
  // edges; under fading the quiet values alone tell the noise.
  const double quiet_noise = estimate_quiet_noise(values);
  const double noise = quiet_noise > 0 ? std::min(overall.noise, quiet_noise) : overall.noise;
  if (window < 2) return result;
  std::vector<double> powers(window / 2 * 2);
  std::vector<double> power(values.size()), magnitude(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) power[j] = std::norm(values[j]), magnitude[j] = std::sqrt(power[j]);
  for (std::size_t middle = window / 2; middle + window / 2 <= values.size(); middle += hop) {
    // Started from the stretch's own loud values: started from the overall
    // level at the bottom of a deep fade, the fit finds no key-down at all.
    for (std::size_t j = 0; j < powers.size(); ++j) powers[j] = power[middle - window / 2 + j];
    const auto loud = powers.begin() + static_cast<std::ptrdiff_t>(powers.size() * 8 / 10);
    std::nth_element(powers.begin(), loud, powers.end());
    const double reference = overall.amplitude * overall.amplitude;
    double signal = std::clamp(*loud - noise, lowest_level * reference, 10 * reference), share = 0.4;
    double on = 0;
    for (int iteration = 0; iteration < 12; ++iteration) {
      const double a = std::sqrt(signal);
      const double prior = std::log(share / (1 - share)) - signal / noise;
      double on_power = 0;
      on = 0;
      for (std::size_t j = middle - window / 2; j < middle + window / 2; ++j) {
        const double odds = prior + log_bessel_i0(2 * a * magnitude[j] / noise);
        const double r = odds > 30 ? 1.0 : 1 / (1 + std::exp(-odds));
        on += r;
        on_power += r * power[j];
      }
      const double last_share = share, last_signal = signal;
      share = std::clamp(on / static_cast<double>(window), 0.01, 0.99);
      if (on > 1e-9) signal = std::clamp(on_power / on - noise, lowest_level * reference, 10 * reference);
      if (std::abs(share - last_share) < settled && std::abs(signal - last_signal) < settled * last_signal) break;
    }
    // Faint key-downs are told from the noise's own ups and downs by their
    // power summed over the window.
    if (share < 0.15 || on * signal < 6 * std::sqrt(static_cast<double>(window)) * noise) continue;
    centre.push_back(static_cast<double>(middle));
    level.push_back(std::sqrt(signal));
  }
  if (level.size() < 2) return result;
  std::vector<double> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  const double low = sorted[sorted.size() / 10], high = sorted[sorted.size() * 9 / 10];
  if (high < low * std::pow(10.0, 3.0 / 20)) return result;
  result.noise = noise;
  result.fading = true;

  std::size_t k = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    while (k + 1 < centre.size() && centre[k + 1] <= static_cast<double>(j)) ++k;
    if (j <= centre.front()) {
      amplitude[j] = static_cast<float>(level.front());
    } else if (k + 1 >= centre.size()) {
      amplitude[j] = static_cast<float>(level.back());
    } else {
      const double fraction = (static_cast<double>(j) - centre[k]) / (centre[k + 1] - centre[k]);
      amplitude[j] = static_cast<float>(level[k] + (level[k + 1] - level[k]) * fraction);
    }
  }
  return result;
}

namespace {

// Spin rates looked for, and harmonics fitted: a deep null is sharper than
// a sine. A beat stands out of the keying's own spread of power by this
// much, and fades the level by at least this much, or is no spin fading.
constexpr double slowest_spin_hz = 0.15, fastest_spin_hz = 3.2;
constexpr int spin_harmonics = 4;
constexpr double spin_prominence = 8;
constexpr double spin_steadiness = 0.4;
constexpr double scan_span_seconds = 0.05;
constexpr double keying_beat_slack = 0.15;
constexpr double spin_depth = 2;  // 3 dB in power
constexpr double fewest_spin_turns = 4;
constexpr double spin_floor = 0.001;
// Phases of a turn whose levels are fitted apart.
constexpr std::size_t spin_phases = 24;

// Sum of x[j] e^(-2 pi i f j step).
std::complex<double> find_beat(std::span<const double> x, double f, double step) {
  const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * f * step);
  std::complex<double> phasor = 1, sum = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    sum += x[j] * phasor;
    phasor *= turn;
    if ((j & 1023) == 1023) phasor /= std::abs(phasor);
  }
  return sum;
}

// Posterior odds of key-down for a value of power `y` at key-down power
// `signal`, as a probability.
double find_key_down_share(double y, double signal, double noise, double prior) {
  const double odds = prior - signal / noise + log_bessel_i0(2 * std::sqrt(signal * y) / noise);
  const double e = std::exp(-std::abs(odds));
  return odds >= 0 ? 1 / (1 + e) : e / (1 + e);
}

struct shape_fit {
  double scale, share;
};

// The key-down power at each value is `scale` times `shape`: the scale
// fitted by expectation-maximisation over the values' powers, the noise
// held. The shape alone comes from the power's beat, keying and all, so it
// carries the share of the time keyed down in it as well.
shape_fit fit_shape_scale(std::span<const std::complex<float>> values, std::span<const double> shape, double noise,
                          shape_fit fit) {
  for (int iteration = 0; iteration < 30; ++iteration) {
    const double prior = std::log(fit.share / (1 - fit.share));
    double on = 0, on_excess = 0, on_shape = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
      const double y = std::norm(values[j]);
      const double r = find_key_down_share(y, fit.scale * shape[j], noise, prior);
      on += r;
      on_excess += r * (y - noise);
      on_shape += r * shape[j];
    }
    if (!(on_shape > 0)) break;
    const double before = fit.scale;
    fit.share = std::clamp(on / static_cast<double>(values.size()), 0.02, 0.98);
    fit.scale = std::max(on_excess / on_shape, 0.05 * before);
    if (std::abs(fit.scale - before) < settled * before) break;
  }
  return fit;
}

// The key-down power at each phase of the spin, fitted over every turn
// from `start`'s: a few harmonics of the power, keying and all, leave a
// deep null's level (a hundredth of the mean's) to the keying's own
// spread, while the values of one phase over a line's turns fix it.
std::vector<double> fit_phase_levels(std::span<const std::complex<float>> values, std::span<const double> start,
                                     double spin_hz, double step_seconds, double noise, double share, double floor) {
  // Each value's place in its turn, in phases from 0 to spin_phases.
  std::vector<double> place(values.size());
  std::vector<std::size_t> phase(values.size());
  std::array<double, spin_phases> level{}, count{};
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double turns = spin_hz * static_cast<double>(j) * step_seconds;
    place[j] = (turns - std::floor(turns)) * spin_phases;
    phase[j] = std::min<std::size_t>(spin_phases - 1, static_cast<std::size_t>(place[j]));
    level[phase[j]] += start[j], ++count[phase[j]];
  }
  for (std::size_t b = 0; b < spin_phases; ++b) level[b] = count[b] > 0 ? std::max(level[b] / count[b], floor) : floor;
  const double prior = std::log(share / (1 - share));
  for (int iteration = 0; iteration < 12; ++iteration) {
    std::array<double, spin_phases> on{}, on_excess{};
    for (std::size_t j = 0; j < values.size(); ++j) {
      const std::size_t b = phase[j];
      const double y = std::norm(values[j]);
      const double r = find_key_down_share(y, level[b], noise, prior);
      on[b] += r;
      on_excess[b] += r * (y - noise);
    }
    for (std::size_t b = 0; b < spin_phases; ++b) {
      if (on[b] > 1) level[b] = std::max(on_excess[b] / on[b], floor);
    }
  }
  // Between phase centres the level moves evenly in decibels.
  std::vector<double> result(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double x = place[j] - 0.5;
    const double below = std::floor(x), fraction = x - below;
    const auto b0 = static_cast<std::size_t>((static_cast<long long>(below) + spin_phases) % spin_phases);
    const std::size_t b1 = (b0 + 1) % spin_phases;
    result[j] = std::exp(std::log(level[b0]) * (1 - fraction) + std::log(level[b1]) * fraction);
  }
  return result;
}

}  // namespace

std::optional<followed_levels> follow_spin(std::span<const std::complex<float>> values, const levels& overall,
                                           double step_seconds, double unit_seconds, bool* keying_beat) {
  if (keying_beat != nullptr) *keying_beat = false;
  const double seconds = static_cast<double>(values.size()) * step_seconds;
  if (overall.amplitude <= 0 || seconds * fastest_spin_hz < fewest_spin_turns) return std::nullopt;
  const double quiet_noise = estimate_quiet_noise(values);
  const double noise = quiet_noise > 0 ? std::min(overall.noise, quiet_noise) : overall.noise;
  // The signal's power at each value, the mean taken out.
  std::vector<double> power(values.size());
  double mean = 0;
  for (std::size_t j = 0; j < values.size(); ++j) power[j] = std::max(0.0, static_cast<double>(std::norm(values[j])) - noise), mean += power[j];
  mean /= static_cast<double>(power.size());
  if (!(mean > 0)) return std::nullopt;
  std::vector<double> centred(power.size());
  for (std::size_t j = 0; j < power.size(); ++j) centred[j] = power[j] - mean;
  // Looked for in sums over spans far shorter than the fastest beat.
  const auto span = std::max<std::size_t>(1, static_cast<std::size_t>(scan_span_seconds / step_seconds));
  std::vector<double> summed;
  for (std::size_t j = 0; j + span <= centred.size(); j += span) {
    summed.push_back(0);
    for (std::size_t k = j; k < j + span; ++k) summed.back() += centred[k];
  }
  const double summed_step = static_cast<double>(span) * step_seconds;
  const double resolution = 1 / seconds;
  std::vector<double> strength;
  double best_f = 0, best = 0;
  for (double f = std::max(slowest_spin_hz, fewest_spin_turns / seconds); f <= fastest_spin_hz; f += resolution / 4) {
    strength.push_back(std::abs(find_beat(summed, f, summed_step)));
    if (strength.back() > best) best = strength.back(), best_f = f;
  }
  if (strength.size() < 8) return std::nullopt;
  for (double f = best_f - resolution / 4; f <= best_f + resolution / 4; f += resolution / 40) {
    const double s = std::abs(find_beat(summed, f, summed_step));
    if (s > best) best = s, best_f = f;
  }
  // Keying on an even grid of units beats too: a dot and its gap, a dash
  // and its gap, over and over.
  const double cycles = best_f * 4 * unit_seconds;
  if (unit_seconds > 0 && cycles > 0.5 && std::abs(cycles - std::round(cycles)) < keying_beat_slack) {
    if (keying_beat != nullptr) *keying_beat = true;
    return std::nullopt;
  }
  std::nth_element(strength.begin(), strength.begin() + static_cast<std::ptrdiff_t>(strength.size() / 2), strength.end());
  const double typical = strength[strength.size() / 2];
  if (best < spin_prominence * typical) return std::nullopt;
  // A steady beat all through the keying, not a rhythm of the keying's own
  // in one stretch of it (a run of zeros, keyed slowly): its strength in
  // each third of the stretch that holds the signal's power.
  double total = 0;
  for (double p : power) total += p;
  std::size_t first = 0, last = power.size();
  for (double sum = 0; first < power.size() && (sum += power[first]) < 0.05 * total;) ++first;
  for (double sum = 0; last > first && (sum += power[last - 1]) < 0.05 * total;) --last;
  const std::size_t third = (last - first) / 3;
  if (third == 0) return std::nullopt;
  std::array<double, 3> parts{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::span<const double> part = std::span(centred).subspan(first + k * third, third);
    // Each third's beat from its own start: only its strength counts.
    parts[k] = std::abs(find_beat(part, best_f, step_seconds));
  }
  if (*std::min_element(parts.begin(), parts.end()) < spin_steadiness * *std::max_element(parts.begin(), parts.end())) return std::nullopt;
  // The fade's shape: the beat and its harmonics, over the mean.
  std::array<std::complex<double>, spin_harmonics + 1> harmonic{};
  for (int h = 1; h <= spin_harmonics; ++h) harmonic[h] = find_beat(power, h * best_f, step_seconds) / static_cast<double>(power.size());
  std::vector<double> shape(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) {
    double value = mean;
    for (int h = 1; h <= spin_harmonics; ++h) {
      value += 2 * (harmonic[h] * std::polar(1.0, 2 * std::numbers::pi * h * best_f * static_cast<double>(j) * step_seconds)).real();
    }
    shape[j] = value;
  }
  const double top = *std::max_element(shape.begin(), shape.end());
  double low = top;
  for (double& v : shape) v = std::max(v, spin_floor * top), low = std::min(low, v);
  if (top < spin_depth * low) return std::nullopt;
  followed_levels result{noise, std::vector<float>(values.size()), true, true};
  const double share = overall.share > 0 ? std::clamp(overall.share, 0.1, 0.9) : 0.4;
  const shape_fit fit = fit_shape_scale(values, shape, noise, {overall.amplitude * overall.amplitude / mean, share});
  for (double& v : shape) v *= fit.scale;
  const std::vector<double> level =
      fit_phase_levels(values, shape, best_f, step_seconds, noise, fit.share, spin_floor * fit.scale * top);
  for (std::size_t j = 0; j < values.size(); ++j) result.amplitude[j] = static_cast<float>(std::sqrt(level[j]));
  return result;
}

std::vector<float> weigh_key_down(std::span<const std::complex<float>> values, std::span<const float> amplitude,
                                  double noise, std::span<const float> noise_scale) {
  std::vector<float> weights(values.size());
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double a = amplitude[j];
    const double n = find_step_noise(noise, noise_scale, j);
    weights[j] = static_cast<float>(log_bessel_i0(2 * a * std::abs(values[j]) / n) - a * a / n);
  }
  return weights;
}

double find_length_spread(double nominal, double spread) {
  // Jitter spreads long elements more, quantisation short ones. Held tight,
  // so that a faint dot cannot vanish into a letter gap for free, unless
  // the hand is seen to be uneven.
  return std::max(0.05 * nominal + 0.15, spread * nominal);
}

std::vector<float> make_length_prior(double steps_per_unit, double nominal, double low, double high, double share,
                                     double relative_spread) {
  constexpr float impossible = -std::numeric_limits<float>::infinity();
  const double spread = find_length_spread(nominal, relative_spread);
  const int first = std::max(1, static_cast<int>(std::ceil(low * steps_per_unit)));
  const int last = std::max(first, static_cast<int>(std::floor(high * steps_per_unit)));
  std::vector<float> prior(last + 1, impossible);
  double total = 0;
  for (int d = first; d <= last; ++d) {
    const double z = (d / steps_per_unit - nominal) / spread;
    total += std::exp(-0.5 * z * z);
  }
  for (int d = first; d <= last; ++d) {
    const double z = (d / steps_per_unit - nominal) / spread;
    prior[d] = static_cast<float>(std::log(share) - 0.5 * z * z - std::log(total));
  }
  return prior;
}

namespace {

constexpr double long_gap_units = 10.5;
constexpr double scan_seconds = 90;
constexpr float impossible = -std::numeric_limits<float>::infinity();

struct scan {
  float score = impossible;
  std::vector<run> runs;
};

// The largest of `start` and term(d) for d in [first, last], in four
// independent runs: one chain of comparisons would wait on each in turn.
template <class term>
float find_largest(int first, int last, float start, term value) {
  float best[4] = {start, impossible, impossible, impossible};
  int d = first;
  for (; d + 3 <= last; d += 4) {
    for (int k = 0; k < 4; ++k) best[k] = std::max(best[k], value(d + k));
  }
  for (; d <= last; ++d) best[0] = std::max(best[0], value(d));
  return std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
}

// Best alternation of marks and gaps at `steps_per_unit`, a gap of over
// long_gap_units being silence of any length.
scan scan_unit(std::span<const double> cumulative, double steps_per_unit, bool keep_runs) {
  const std::size_t steps = cumulative.size() - 1;
  std::vector<float> mark_prior = make_length_prior(steps_per_unit, 3, 2.0, 5.0, 0.5);
  const std::vector<float> dot_prior = make_length_prior(steps_per_unit, 1, 0.5, 2.0, 0.5);
  for (std::size_t d = 0; d < dot_prior.size(); ++d) mark_prior[d] = std::max(mark_prior[d], dot_prior[d]);
  std::vector<float> gap_prior = make_length_prior(steps_per_unit, 7, 5.0, long_gap_units, 0.12);
  const std::vector<float> letter_prior = make_length_prior(steps_per_unit, 3, 2.0, 5.0, 0.3);
  const std::vector<float> inner_prior = make_length_prior(steps_per_unit, 1, 0.5, 2.0, 0.55);
  for (std::size_t d = 0; d < letter_prior.size(); ++d) gap_prior[d] = std::max(gap_prior[d], letter_prior[d]);
  for (std::size_t d = 0; d < inner_prior.size(); ++d) gap_prior[d] = std::max(gap_prior[d], inner_prior[d]);
  const int longest_mark = static_cast<int>(mark_prior.size()) - 1;
  const int longest_gap = static_cast<int>(gap_prior.size()) - 1;
  int shortest_mark = 1, shortest_gap = 1;
  while (mark_prior[shortest_mark] == impossible) ++shortest_mark;
  while (gap_prior[shortest_gap] == impossible) ++shortest_gap;
  const int quiet_length = longest_gap + 1;
  const auto long_prior = static_cast<float>(std::log(0.03));

  std::vector<float> marked(steps + 1, impossible), ready(steps + 1, impossible), quiet(steps + 1, impossible);
  std::vector<std::uint16_t> mark_length(keep_runs ? steps + 1 : 0), gap_length(keep_runs ? steps + 1 : 0);
  std::vector<std::uint8_t> quiet_from_mark(keep_runs ? steps + 1 : 0);
  ready[0] = quiet[0] = 0;
  for (std::size_t i = 1; i <= steps; ++i) {
    float best = impossible;
    int chosen = 0;
    const int mark_limit = std::min<int>(longest_mark, static_cast<int>(i));
    const auto mark_value = [&](int d) {
      return ready[i - d] + static_cast<float>(cumulative[i] - cumulative[i - d]) + mark_prior[d];
    };
    if (keep_runs) {
      for (int d = shortest_mark; d <= mark_limit; ++d) {
        const float value = mark_value(d);
        if (value > best) best = value, chosen = d;
      }
    } else {
      best = find_largest(shortest_mark, mark_limit, impossible, mark_value);
    }
    marked[i] = best;

    quiet[i] = quiet[i - 1];
    bool from_mark = false;
    if (i >= static_cast<std::size_t>(quiet_length) && marked[i - quiet_length] + long_prior > quiet[i]) {
      quiet[i] = marked[i - quiet_length] + long_prior;
      from_mark = true;
    }
    float ready_best = quiet[i];
    int gap = 0;
    const int gap_limit = std::min<int>(longest_gap, static_cast<int>(i));
    const auto gap_value = [&](int d) { return marked[i - d] + gap_prior[d]; };
    if (keep_runs) {
      for (int d = shortest_gap; d <= gap_limit; ++d) {
        const float value = gap_value(d);
        if (value > ready_best) ready_best = value, gap = d;
      }
    } else {
      ready_best = find_largest(shortest_gap, gap_limit, ready_best, gap_value);
    }
    ready[i] = ready_best;
    if (keep_runs) {
      mark_length[i] = static_cast<std::uint16_t>(chosen);
      gap_length[i] = static_cast<std::uint16_t>(gap);
      quiet_from_mark[i] = from_mark;
    }
  }

  // The recording may end in any gap, however short.
  scan result;
  enum class state { marked, ready, quiet } at = state::quiet;
  result.score = quiet[steps];
  std::size_t i = steps;
  if (ready[steps] > result.score) result.score = ready[steps], at = state::ready;
  for (std::size_t j = steps - std::min<std::size_t>(steps, quiet_length); j <= steps; ++j) {
    if (marked[j] + long_prior > result.score) result.score = marked[j] + long_prior, at = state::marked, i = j;
  }
  if (!keep_runs) return result;

  while (i > 0) {
    if (at == state::marked) {
      const std::size_t first = i - mark_length[i];
      result.runs.push_back({first, i, true});
      i = first;
      at = state::ready;
    } else if (at == state::ready) {
      if (gap_length[i] == 0) {
        at = state::quiet;
        continue;
      }
      i -= gap_length[i];
      at = state::marked;
    } else if (quiet_from_mark[i]) {
      i -= static_cast<std::size_t>(quiet_length);
      at = state::marked;
    } else {
      --i;
    }
  }
  std::reverse(result.runs.begin(), result.runs.end());
  return result;
}

// The `fraction` quantile of lengths counted in whole steps of `step`,
// read between the steps as if each step's lengths were spread evenly over
// it: a count of steps alone only moves by whole steps.
double find_grouped_quantile(const std::vector<double>& sorted, double fraction, double step) {
  const double rank = fraction * static_cast<double>(sorted.size());
  const double value = sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(rank))];
  const auto below = std::lower_bound(sorted.begin(), sorted.end(), value - step / 2) - sorted.begin();
  const auto through = std::upper_bound(sorted.begin(), sorted.end(), value + step / 2) - sorted.begin();
  return value - step / 2 + (rank - static_cast<double>(below)) / static_cast<double>(through - below) * step;
}

// Spread of `values`, lengths in whole steps of `step`, relative to their
// median: the standard deviation of a normal with their interquartile range.
double measure_spread(std::vector<double> values, double step) {
  if (values.size() < 8) return 0;
  std::sort(values.begin(), values.end());
  const double median = find_grouped_quantile(values, 0.5, step);
  const double range = find_grouped_quantile(values, 0.75, step) - find_grouped_quantile(values, 0.25, step);
  return median > 0 ? range / 1.349 / median : 0;
}

// Dashes spread less than this are keyed evenly.
constexpr double even_dash_spread = 0.1;

// The sender's own relative spread of marks' lengths, from the spreads of
// dots and dashes measured `dot` and `dash` units long. Noise moves every
// edge about as far whatever the mark, and a sender's unevenness stretches
// each mark in proportion to its length, so the two spreads tell them
// apart: at 40 WPM and -5 dB, dots spread 0.19 and dashes 0.07, where the
// sender keyed 0.05 both. The reading weighs the noise step by step
// already; its lengths should expect only the sender's.
double find_sender_spread(double dot_spread, double dot, double dash_spread, double dash) {
  const double inverse = 1 / (dot * dot) - 1 / (dash * dash);
  const double edge = inverse > 0 ? std::max(0.0, (dot_spread * dot_spread - dash_spread * dash_spread) / inverse) : 0;
  return std::sqrt(std::max(0.0, dash_spread * dash_spread - edge / (dash * dash)));
}

// The sender's dash length, gap stretch and unevenness, from the runs
// (`steps_per_unit` steps to a dot) when there are enough of them.
keying_style measure_style(const std::vector<run>& runs, double steps_per_unit) {
  keying_style style;
  std::vector<double> dots, dashes, inner, between;
  for (std::size_t m = 0; m < runs.size(); ++m) {
    const double mark = static_cast<double>(runs[m].last - runs[m].first) / steps_per_unit;
    (mark < 2 ? dots : dashes).push_back(mark);
    if (m + 1 == runs.size()) break;
    const double gap = static_cast<double>(runs[m + 1].first - runs[m].last) / steps_per_unit;
    if (gap < 2) inner.push_back(gap);
    else if (gap < 30) between.push_back(gap);
  }
  if (dots.size() < 10 || dashes.size() < 10 || inner.size() < 10 || between.size() < 10) return style;
  const double step = 1 / steps_per_unit;
  const double dot = find_median(dots);
  style.gap_spread = measure_spread(inner, step);
  const double dot_spread = measure_spread(dots, step), dash_spread = measure_spread(dashes, step);
  // Where the dashes too are uneven (an uneven hand, fades fast enough to
  // chop marks), the wider of the two reads them better.
  style.mark_spread = style.gap_spread < uneven_gap_spread && dash_spread < even_dash_spread
                          ? find_sender_spread(dot_spread, dot, dash_spread, find_median(dashes))
                          : std::max(dot_spread, dash_spread);
  // Keying edges lengthen marks and shorten gaps alike: differences keep
  // clear of that.
  style.dash_units = std::clamp(find_median(dashes) - dot + 1, 2.5, 4.5);
  // Most gaps between characters are letter gaps; the word gaps are the
  // longest few.
  std::sort(between.begin(), between.end());
  between.resize(between.size() * 3 / 4);
  style.gap_scale = std::clamp((find_median(between) + dot - 1) / 3, 1.0, 3.0);
  return style;
}

}  // namespace

double find_median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

keying estimate_keying(std::span<const float> weights, double step_seconds) {
  if (weights.size() < 2) return {};
  std::vector<double> cumulative(weights.size() + 1, 0.0);
  for (std::size_t j = 0; j < weights.size(); ++j) cumulative[j + 1] = cumulative[j] + weights[j];

  // The speed is chosen on the stretch with the most key-down evidence.
  const auto span_steps = std::min(weights.size(), static_cast<std::size_t>(scan_seconds / step_seconds));
  std::vector<double> positive(weights.size() + 1, 0.0);
  for (std::size_t j = 0; j < weights.size(); ++j) positive[j + 1] = positive[j] + std::max(0.0f, weights[j]);
  std::size_t start = 0;
  for (std::size_t j = 0; j + span_steps <= weights.size(); ++j) {
    if (positive[j + span_steps] - positive[j] > positive[start + span_steps] - positive[start]) start = j;
  }
  std::vector<double> part(cumulative.begin() + static_cast<std::ptrdiff_t>(start),
                           cumulative.begin() + static_cast<std::ptrdiff_t>(start + span_steps + 1));

  double best_unit = 0;
  float best_score = impossible;
  auto consider = [&](double unit) {
    const float score = scan_unit(part, unit / step_seconds, false).score;
    if (score > best_score) best_score = score, best_unit = unit;
  };
  // Within a few per cent is enough: the lengths it reads fix the rest.
  for (double unit = 0.022; unit <= 0.26; unit *= 1.15) consider(unit);
  const double coarse = best_unit;
  for (double factor : {0.94, 0.97, 1.03, 1.06}) consider(coarse * factor);

  keying result;
  result.runs = scan_unit(cumulative, best_unit / step_seconds, true).runs;

  // Filtering lengthens marks and shortens gaps alike, so marks and gaps
  // together give the unit without that bias; the scan favours short units
  // a little, whose lengths it spreads less.
  const double k = best_unit / step_seconds;
  double steps = 0, units = 0;
  for (std::size_t m = 0; m < result.runs.size(); ++m) {
    const auto mark = static_cast<double>(result.runs[m].last - result.runs[m].first);
    steps += mark;
    units += mark < 2 * k ? 1 : 3;
    if (m + 1 == result.runs.size()) break;
    const auto gap = static_cast<double>(result.runs[m + 1].first - result.runs[m].last);
    if (gap >= long_gap_units * k) continue;
    steps += gap;
    units += gap < 2 * k ? 1 : gap < 5 * k ? 3 : 7;
  }
  result.unit_seconds = units > 0 ? steps / units * step_seconds : best_unit;
  result.style = measure_style(result.runs, result.unit_seconds / step_seconds);
  return result;
}

}  // namespace ondravel::detail
