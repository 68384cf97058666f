// From the complex envelope to on/off evidence and the keying speed.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <optional>
#include <vector>

namespace ondravel::detail {

// Envelope levels: mean noise power of a value and the key-down magnitude.
struct levels {
  double noise = 0;
  double amplitude = 0;
  double share = 0;  // of the values key-down, where a fit gave it
};

// Fits key-down and key-up levels to the envelope's values (a mixture of
// Rice and Rayleigh magnitudes) by expectation-maximisation. From several
// starting guesses; or, with `near`, from the fit of a like envelope (the
// same sound mixed down a little off the tone), which reaches the same
// fit in a fraction of the time.
levels estimate_levels(std::span<const std::complex<float>> values, const levels* near = nullptr);

// Mean noise power of a value from the quietest quarter of `values`, fitted
// as the low end of an exponential; 0 when they do not look like one.
double estimate_quiet_noise(std::span<const std::complex<float>> values);

// The noise and the key-down magnitude at each value, for a tone that fades.
struct followed_levels {
  double noise = 0;
  std::vector<float> amplitude;
  bool fading = false;  // the level moves
  bool spin = false;    // with a spin's steady beat
};

// The same fit as estimate_levels on `window` values around each point,
// with the noise held at the quiet values' (or `overall`'s, if lower).
// Stays at `overall` unless the level really moves, by more than 3 dB
// between the quieter and louder stretches of keying.
followed_levels follow_amplitude(std::span<const std::complex<float>> values, const levels& overall,
                                 std::size_t window);

// A tumbling satellite's antenna sweeps nulls through its signal at a
// steady rate, faster than a window fit can follow. The levels of such
// spin fading, values `step_seconds` apart: nothing where the power shows
// no such steady beat, or only one the keying at `unit_seconds` makes; then
// `keying_beat`, where given, says whether the beat was the keying's.
std::optional<followed_levels> follow_spin(std::span<const std::complex<float>> values, const levels& overall,
                                           double step_seconds, double unit_seconds, bool* keying_beat = nullptr);

// log I0(x), the modified Bessel function of order 0, for x >= 0.
double log_bessel_i0(double x);

// The noise power at value `j`: `noise`, times `noise_scale[j]` where that
// is given and over 1.
inline double find_step_noise(double noise, std::span<const float> noise_scale, std::size_t j) {
  return j < noise_scale.size() && noise_scale[j] > 1 ? noise * noise_scale[j] : noise;
}

// Log-likelihood ratio of key-down over key-up for each value, at
// `amplitude[j]` (one per value) over noise of power find_step_noise.
std::vector<float> weigh_key_down(std::span<const std::complex<float>> values, std::span<const float> amplitude,
                                  double noise, std::span<const float> noise_scale = {});

// A stretch of key-down or key-up, in envelope steps [first, last).
struct run {
  std::size_t first = 0;
  std::size_t last = 0;
  bool key_down = false;
};

// Log-probability of each length in steps, index 0 up, of an element or gap
// of `nominal` units kept between `low` and `high` units; impossible lengths
// are minus infinity. `share` is the probability of this kind of element;
// `spread`, relative to `nominal`, widens it for an uneven hand.
std::vector<float> make_length_prior(double steps_per_unit, double nominal, double low, double high, double share,
                                     double spread = 0);
// The spread, in units, that make_length_prior gives lengths of `nominal`
// units for a relative spread of `spread`.
double find_length_spread(double nominal, double spread);

// Middle value of `values`, which it reorders; 0 for none.
double find_median(std::vector<double>& values);

// Gaps spread this much (relative to their length) or more are an uneven
// hand's.
inline constexpr double uneven_gap_spread = 0.2;

// How a sender keys, measured from the marks and gaps of a signal: what the
// reader expects of lengths.
struct keying_style {
  double dash_units = 3;   // a dash, in dots
  double gap_scale = 1;    // letter and word gaps over their usual 3 and 7 dots, stretched by Farnsworth spacing
  double mark_spread = 0;  // relative spread of marks' lengths
  double gap_spread = 0;   // relative spread of gaps' lengths
};

// The unit (dot length) in seconds that best explains on/off evidence
// `weights` sampled every `step_seconds`, searched from 24 to 240 ms
// (50 to 5 WPM) and a little beyond, and the key-down runs at that unit.
// Every unit is tried on the same steps, so that only how well the lengths
// fit tells units apart; the busiest 90 s are enough to choose.
struct keying {
  double unit_seconds = 0;
  std::vector<run> runs;
  keying_style style;
};
keying estimate_keying(std::span<const float> weights, double step_seconds);

}  // namespace ondravel::detail
