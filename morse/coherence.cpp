#include "morse/coherence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace ondravel::detail {

namespace {

// A mark's phase off its own steady turn: by this many standard deviations
// of the noise's and this share of the key-down power. Clean marks at +10 dB
// stray by a hundredth; a harmonic filling a gap, by a fifth to most of it.
constexpr double least_stray_sigmas = 16;
constexpr double least_stray_share = 0.1;
constexpr std::size_t stray_steps_left_out = 2;
// A mark's rate of turn against its neighbours': the tone's own drifts off
// the track by up to 20 degrees a step over a few seconds, smoothly. A
// harmonic lengthening a dot turned 5 Hz faster than the marks beside it.
constexpr std::size_t shortest_turning_steps = 8;
constexpr std::size_t shortest_neighbour_steps = 3;
constexpr double neighbour_seconds = 0.6;
constexpr double least_rate_hz = 2.25;
constexpr double least_rate_sigmas = 4;

struct turning {
  std::size_t first = 0, steps = 0;
  double rate = 0;  // radians a step
  double centre = 0;
  double power = 0;  // of the tone in a value, the noise's taken off
  // The inverse of the noise's variance of `rate`, times the noise's power.
  // The rate over n steps is the phase's turn over n - 1 of them, and a
  // value's phase spreads by noise / (2 power).
  double precision() const { return steps > 1 ? std::pow(static_cast<double>(steps - 1), 2) * power : 0; }
};

// How far the phase of steps [first, first + steps) strays from one steady
// turn at `rate`: the power off the mark's mean phase, in standard
// deviations of the noise's and as a share of `amplitude` squared. The
// steps that stray most are left out, so that a crash the blanker cut
// short or a stronger station's beat in a step or two does not count.
bool strays(std::span<const std::complex<float>> values, const turning& t, double noise, double amplitude) {
  if (t.steps < 3) return false;
  std::vector<std::complex<double>> turned(t.steps);
  std::complex<double> sum = 0;
  for (std::size_t j = 0; j < t.steps; ++j) {
    turned[j] = std::complex<double>(values[t.first + j]) * std::polar(1.0, -t.rate * static_cast<double>(j));
    sum += turned[j];
  }
  if (std::abs(sum) == 0) return false;
  const std::complex<double> back = std::conj(sum) / std::abs(sum);
  std::vector<double> off;
  for (const std::complex<double>& v : turned) off.push_back(std::norm((v * back).imag()));
  std::sort(off.begin(), off.end());
  off.resize(off.size() - stray_steps_left_out);
  double total = 0;
  for (double o : off) total += o;
  const auto n = static_cast<double>(off.size());
  const double sigmas = (total / (noise / 2) - (n - 1)) / std::sqrt(2 * n);
  const double share = (total / n - noise / 2) / (amplitude * amplitude);
  return sigmas > least_stray_sigmas && share > least_stray_share;
}

// Whether mark `k` turns at a rate its neighbours do not: their rates,
// each weighed by its precision, fitted as a line in time and compared at
// the mark's centre.
bool turns_apart(std::span<const turning> marks, std::size_t k, double noise, double step_seconds) {
  const turning& mark = marks[k];
  if (mark.steps < shortest_turning_steps || mark.power < noise) return false;
  const double reach = neighbour_seconds / step_seconds;
  // The marks come in time order: those within reach lie side by side.
  const auto before = [&](const turning& m) { return m.centre <= mark.centre - reach; };
  const auto first = static_cast<std::size_t>(std::partition_point(marks.begin(), marks.end(), before) - marks.begin());
  std::size_t last = first;
  while (last < marks.size() && marks[last].centre < mark.centre + reach) ++last;
  const auto counts = [&](std::size_t j) {
    return j != k && marks[j].steps >= shortest_neighbour_steps && marks[j].power >= noise;
  };
  const auto rate_from = [&](std::size_t j) { return std::remainder(marks[j].rate - mark.rate, 2 * std::numbers::pi); };
  double s0 = 0, s1 = 0, s2 = 0, b0 = 0, b1 = 0;
  std::size_t count = 0;
  for (std::size_t j = first; j < last; ++j) {
    if (!counts(j)) continue;
    const double t = marks[j].centre - mark.centre, r = rate_from(j), w = marks[j].precision() / noise;
    s0 += w, s1 += w * t, s2 += w * t * t, b0 += w * r, b1 += w * t * r;
    ++count;
  }
  const double determinant = s0 * s2 - s1 * s1;
  if (count < 3 || determinant <= 0) return false;
  const double at = (s2 * b0 - s1 * b1) / determinant, slope = (s0 * b1 - s1 * b0) / determinant;
  // How far the neighbours stray from the line, over what noise explains:
  // the tone's own drift that a line does not follow.
  double scatter = 0;
  for (std::size_t j = first; j < last; ++j) {
    if (!counts(j)) continue;
    const double residual = rate_from(j) - at - slope * (marks[j].centre - mark.centre);
    scatter += marks[j].precision() / noise * residual * residual;
  }
  scatter /= static_cast<double>(count - 2);
  const double own = mark.precision() / noise;
  const double variance = 2 / own + s2 / determinant * std::max(scatter, 2.0) + scatter / own;
  const double apart = std::abs(at);
  return apart / (2 * std::numbers::pi * step_seconds) > least_rate_hz && apart > least_rate_sigmas * std::sqrt(variance);
}

}  // namespace

std::vector<bool> find_foreign_marks(std::span<const std::complex<float>> values, std::span<const run> marks, double noise,
                                     double amplitude, double step_seconds) {
  std::vector<bool> foreign(marks.size(), false);
  if (noise <= 0 || amplitude <= 0) return foreign;
  std::vector<turning> turnings;
  for (const run& m : marks) {
    turning t;
    t.first = std::min(m.first, values.size());
    t.steps = std::max(std::min(m.last, values.size()), t.first) - t.first;
    std::complex<double> turn = 0;
    for (std::size_t j = t.first + 1; j < t.first + t.steps; ++j) {
      turn += std::complex<double>(values[j]) * std::conj(std::complex<double>(values[j - 1]));
    }
    t.rate = std::abs(turn) > 0 ? std::arg(turn) : 0;
    double power = 0;
    for (std::size_t j = t.first; j < t.first + t.steps; ++j) power += std::norm(values[j]);
    t.power = t.steps > 0 ? power / static_cast<double>(t.steps) - noise : 0;
    t.centre = static_cast<double>(m.first + m.last) / 2;
    turnings.push_back(t);
  }
  for (std::size_t k = 0; k < turnings.size(); ++k) {
    foreign[k] = strays(values, turnings[k], noise, amplitude) || turns_apart(turnings, k, noise, step_seconds);
  }
  return foreign;
}

}  // namespace ondravel::detail
