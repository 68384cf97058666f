/*
 * Renders text as Morse audio in stages: characters become alternating mark and gap lengths in
 * units, these become key-down intervals in seconds on one running clock, and the intervals become
 * a smooth envelope that shapes a sine. Steady carriers, then noise, are added on top. Random
 * draws come from the caller's generator in a fixed order, so equal seeds and settings repeat a
 * recording.
 */
#include "morse/synthesize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "morse/code.h"

namespace ondravel {

namespace {

// Key-down intervals in units from the line's start, nominal lengths.
struct key_down {
  double start;
  double end;
};

// Mark and gap lengths in units, alternating, starting with a mark.
std::vector<double> make_element_lengths(std::string_view line) {
  std::vector<double> lengths;
  bool word_gap_pending = false;
  for (char c : line) {
    const std::string_view code = find_morse_code(c);
    if (code.empty()) {
      // A gap is only noted here and written before the next mark, so leading and trailing blanks
      // vanish and repeated ones merge: "A  N" gives 1 1 3 7 3 1 1. The list therefore also ends
      // with a mark.
      word_gap_pending = !lengths.empty();
      continue;
    }
    if (!lengths.empty()) lengths.push_back(word_gap_pending ? 7 : 3);
    word_gap_pending = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (i > 0) lengths.push_back(1);
      lengths.push_back(code[i] == '.' ? 1 : 3);
    }
  }
  return lengths;
}

}  // namespace

double measure_line_seconds(std::string_view line, double wpm) {
  double units = 0;
  for (double length : make_element_lengths(line)) units += length;
  return units * 1.2 / wpm;
}

std::string make_beacon_line(std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::uniform_int_distribution<int> digit(0, 15);
  std::string line = "HOLLENT QW4NID 000000 ";
  for (int i = 0; i < 10; ++i) line += digits[digit(random)];
  return line;
}

std::vector<float> synthesize_beacon(const synthesis& settings, std::mt19937_64& random) {
  if (settings.sample_rate < 1000) throw std::invalid_argument("sample rate below 1000 Hz");
  // Written as a negation so that NaN is refused too.
  if (!(settings.wpm > 0)) throw std::invalid_argument("speed must be positive");
  if (!(settings.tone_hz > 0 && settings.tone_hz < settings.sample_rate / 2.0))
    throw std::invalid_argument("tone outside 0 Hz to half the sample rate");

  const double fs = settings.sample_rate;
  const double unit = 1.2 / settings.wpm;
  std::normal_distribution<double> jitter(0.0, settings.jitter);
  auto vary = [&](double length) {
    // Without jitter nothing is drawn, so the phases and noise of a seed do not depend on the
    // text. The floor of 0.2 keeps an extreme draw from giving a zero or negative length.
    const double factor = settings.jitter > 0 ? 1 + jitter(random) : 1;
    return length * std::max(factor, 0.2);
  };

  // Key-down times in seconds.
  std::vector<key_down> marks;
  double time = settings.lead_seconds;
  for (std::size_t line = 0; line < settings.lines.size(); ++line) {
    if (line > 0) time += settings.line_gap_seconds;
    const std::vector<double> lengths = make_element_lengths(settings.lines[line]);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const bool mark = i % 2 == 0;
      const double shift = mark ? settings.weight : -settings.weight;
      // With weight 0.2 a dot lasts 1.2 units and the gap after it 0.8, so the next key-down stays
      // in place. Where the floor applies, the pair no longer keeps its sum.
      const double length = std::max(vary(lengths[i]) + shift, 0.2) * unit;
      if (mark) marks.push_back({time, time + length});
      time += length;
    }
  }
  time += settings.trail_seconds;

  const auto count = static_cast<std::size_t>(std::ceil(time * fs));
  std::vector<float> samples(count, 0.0f);

  // Keying envelope with raised-cosine edges centred on the key times.
  std::vector<float> envelope(count, 0.0f);
  // At least one sample wide, so an edge of 0 seconds does not divide by zero below.
  const double edge = std::max(settings.edge_seconds, 1.0 / fs);
  for (const key_down& mark : marks) {
    // Held at 0 before the conversion, as a negative double has no defined unsigned value.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor((mark.start - edge / 2) * fs)));
    const auto last = std::min(count, static_cast<std::size_t>(std::ceil((mark.end + edge / 2) * fs)) + 1);
    for (std::size_t n = first; n < last; ++n) {
      const double t = n / fs;
      const double rise = std::clamp((t - mark.start + edge / 2) / edge, 0.0, 1.0);
      const double fall = std::clamp((mark.end + edge / 2 - t) / edge, 0.0, 1.0);
      const double level = std::min(rise, fall);
      const auto shaped = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * level));
      // The shape is at one half exactly on the key times, so marks keep their nominal length
      // there. Where the edges of neighbouring marks overlap, the higher one counts, as a sum
      // could exceed 1.
      envelope[n] = std::max(envelope[n], shaped);
    }
  }

  const double middle = time / 2;
  std::uniform_real_distribution<double> any_phase(0.0, 2 * std::numbers::pi);
  // Drawn even without fading, so that turning fading on leaves the tone's phase and the noise
  // unchanged.
  const double fade_phase = any_phase(random);
  double phase = any_phase(random);
  for (std::size_t n = 0; n < count; ++n) {
    const double t = n / fs;
    double gain = 1;
    if (settings.fade_hz > 0 && settings.fade_depth_db > 0) {
      const double depth = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * settings.fade_hz * t + fade_phase);
      gain = std::pow(10.0, -settings.fade_depth_db * depth / 20);
    }
    if (envelope[n] > 0) samples[n] = static_cast<float>(settings.amplitude * gain * envelope[n] * std::sin(phase));
    const double frequency = settings.tone_hz + settings.drift_hz_per_second * (t - middle);
    // The phase is summed step by step, through gaps too, because the frequency changes: the sine
    // of frequency times t would drift at twice the rate.
    phase = std::fmod(phase + 2 * std::numbers::pi * frequency / fs, 2 * std::numbers::pi);
  }

  for (const carrier& other : settings.carriers) {
    const double peak = settings.amplitude * std::pow(10.0, other.level_db / 20);
    const double start = any_phase(random);
    const double step = 2 * std::numbers::pi * other.frequency_hz / fs;
    for (std::size_t n = 0; n < count; ++n) samples[n] += static_cast<float>(peak * std::sin(start + step * n));
  }

  if (settings.snr_db) {
    // Key-down power a^2/2 over the noise power that falls in 2500 Hz.
    const double signal_power = settings.amplitude * settings.amplitude / 2;
    const double noise_in_band = signal_power / std::pow(10.0, *settings.snr_db / 10);
    // White noise spreads evenly up to fs / 2, so its whole variance is the in-band power times
    // (fs / 2) / 2500. At 8000 Hz, 0 dB and amplitude 0.25 that is 0.03125 * 1.6 = 0.05, a
    // deviation of about 0.22.
    const double deviation = std::sqrt(noise_in_band * (fs / 2) / 2500);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(deviation));
    for (float& sample : samples) sample += noise(random);
  }
  return samples;
}

}  // namespace ondravel
