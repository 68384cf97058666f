#include "morse/demodulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "morse/blanker.h"
#include "morse/carriers.h"
#include "morse/code.h"
#include "morse/lines.h"
#include "morse/resample.h"
#include "morse/timing.h"
#include "morse/tone.h"

namespace ondravel {

namespace {

// Ten dots and nine letter gaps at 30 WPM: the shortest token there is.
constexpr double shortest_line_seconds = (10 + 9 * 3) * 1.2 / 30;
// Five steps to a unit at 30 WPM, where a unit is 40 ms.
constexpr double speed_step_seconds = 0.008;
constexpr double steps_per_unit = 5;
// Lines closer than this many units are read together.
constexpr double region_gap_units = 50;
constexpr double region_margin_units = 25;
// Short enough to follow fading at 0.5 Hz.
constexpr double fading_window_seconds = 0.8;
// The last digit of a line the recording cuts off may have gone on: a
// dot heard may be the start of a longer code.
constexpr double cut_short_confidence = 0.5;
// A token read otherwise when the evidence is perturbed a little.
constexpr double unstable_confidence = 0.5;
// The perturbations: a track a little off the tone, and a key-down level
// fitted a little high or low.
struct perturbation {
  double offset_hz, level_scale;
};
constexpr perturbation perturbations[] = {{8, 0.8}, {-8, 1.25}};
// Keyed signals read in one recording, the strongest first.
constexpr int most_signals = 5;
// Lines closer in tone than this, at the same time, are one signal.
constexpr double echo_hz = 30;

std::string format(const char* pattern, double value) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

void check_samples(std::span<const float> samples, int sample_rate) {
  if (sample_rate < lowest_sample_rate || sample_rate > highest_sample_rate) {
    throw audio_error("The sample rate is " + std::to_string(sample_rate) + " Hz; only recordings at " +
                      std::to_string(lowest_sample_rate) + " to " + std::to_string(highest_sample_rate) +
                      " Hz can be read.");
  }
  if (samples.empty()) throw audio_error("The recording holds no sound.");
  float peak = 0;
  for (float sample : samples) {
    if (!std::isfinite(sample)) throw audio_error("The recording holds samples that are not numbers; the file is damaged.");
    peak = std::max(peak, std::abs(sample));
  }
  if (peak < 1e-6f) throw audio_error("The recording is silent: no beacon can be heard in it.");
  const double seconds = static_cast<double>(samples.size()) / sample_rate;
  if (seconds < shortest_line_seconds) {
    throw audio_error(format("The recording lasts %.2f s; a beacon line takes at least 1.5 s.", seconds));
  }
}

[[noreturn]] void throw_no_beacon(double strongest_hz) {
  throw audio_error(format("No beacon line was heard. The strongest tone was at %.0f Hz; "
                           "check that the recording holds the beacon's Morse tone.",
                           strongest_hz));
}

// Units a line takes as keyed, from its first key-down to its last key-up.
double count_units(std::string_view text) {
  double units = 0;
  bool first = true, after_space = false;
  for (char c : text) {
    if (c == ' ') {
      after_space = true;
      continue;
    }
    if (!first) units += after_space ? 7 : 3;
    const std::string_view code = find_morse_code(c);
    for (char element : code) units += element == '.' ? 2 : 4;
    units -= 1;
    first = false;
    after_space = false;
  }
  return units;
}

// Key-down and key-up power of a line's envelope, away from the edges.
detail::levels measure_line(const detail::baseband& envelope, std::size_t offset, const detail::read_line& line) {
  double on = 0, off = 0;
  std::size_t on_count = 0, off_count = 0;
  for (std::size_t m = 0; m < line.marks.size(); ++m) {
    const detail::run& mark = line.marks[m];
    for (std::size_t j = mark.first + 1; j + 1 < mark.last; ++j) on += std::norm(envelope.values[offset + j]), ++on_count;
    if (m + 1 < line.marks.size()) {
      for (std::size_t j = mark.last + 1; j + 1 < line.marks[m + 1].first; ++j) off += std::norm(envelope.values[offset + j]), ++off_count;
    }
  }
  detail::levels result;
  result.noise = off_count > 0 ? off / off_count : 0;
  const double signal = on_count > 0 ? on / on_count - result.noise : 0;
  result.amplitude = std::sqrt(std::max(signal, 0.0));
  return result;
}

using line_reading = detail::read_line;

// A token that the slightest change to the evidence reads otherwise was
// never heard for sure: `line` again in each of `others`, readings of the
// same stretch perturbed, with the same token.
bool is_stable(const line_reading& line, const std::vector<std::vector<line_reading>>& others) {
  const std::string_view token = std::string_view(line.text).substr(line.text.size() - 10);
  return std::all_of(others.begin(), others.end(), [&](const std::vector<line_reading>& reading) {
    return std::any_of(reading.begin(), reading.end(), [&](const line_reading& other) {
      const bool overlaps = other.first < line.last && line.first < other.last;
      return overlaps && std::string_view(other.text).substr(other.text.size() - 10) == token;
    });
  });
}

// The beacon lines heard along one track.
std::vector<heard_line> read_track(std::span<const float> samples, int sample_rate, const detail::tone_track& track) {
  // The speed, and where the keying is, from a finely sampled envelope.
  const detail::baseband fine = detail::mix_down(samples, sample_rate, track, speed_step_seconds);
  const detail::levels fine_levels = detail::estimate_levels(fine.values);
  const std::vector<float> fine_amplitude =
      detail::follow_amplitude(fine.values, fine_levels, static_cast<std::size_t>(fading_window_seconds / fine.step_seconds));
  const detail::keying keying =
      detail::estimate_keying(detail::weigh_key_down(fine.values, fine_amplitude, fine_levels.noise), fine.step_seconds);
  if (keying.runs.empty()) return {};
  const double unit = keying.unit_seconds;

  // The evidence along the track, and along readings of it perturbed a
  // little: beside the track, with another level.
  auto weigh = [&](const detail::baseband& envelope, double level_scale) {
    const detail::levels levels = detail::estimate_levels(envelope.values);
    std::vector<float> amplitude =
        detail::follow_amplitude(envelope.values, levels, static_cast<std::size_t>(fading_window_seconds / envelope.step_seconds));
    for (float& a : amplitude) a *= static_cast<float>(level_scale);
    return detail::weigh_key_down(envelope.values, amplitude, levels.noise);
  };
  const detail::baseband envelope = detail::mix_down(samples, sample_rate, track, unit / steps_per_unit);
  const double step = envelope.step_seconds;
  const std::vector<float> weights = weigh(envelope, 1);
  // Only a track that carries a beacon line is read again perturbed.
  std::vector<std::vector<float>> perturbed;
  auto perturb = [&] {
    for (const perturbation& p : perturbations) {
      perturbed.push_back(weigh(detail::mix_down(samples, sample_rate, track, unit / steps_per_unit, p.offset_hz), p.level_scale));
    }
  };

  // Stretches of keying with enough silence around them to read apart.
  struct region {
    double start, end;
  };
  std::vector<region> regions;
  for (const detail::run& r : keying.runs) {
    const double start = r.first * fine.step_seconds, end = r.last * fine.step_seconds;
    if (!regions.empty() && start - regions.back().end < region_gap_units * unit) {
      regions.back().end = end;
    } else {
      regions.push_back({start, end});
    }
  }

  std::vector<heard_line> heard;
  for (const region& r : regions) {
    const double margin = region_margin_units * unit;
    const auto first = static_cast<std::size_t>(std::max(0.0, (r.start - margin) / step));
    const auto last = std::min(weights.size(), static_cast<std::size_t>((r.end + margin) / step) + 1);
    if (last <= first) continue;
    const std::span<const float> part(weights.data() + first, last - first);
    std::vector<std::vector<detail::read_line>> others;
    for (const line_reading& line : detail::read_lines(part, unit / step, keying.style)) {
      // Someone else's text, which the beacon's grammar bent into a token.
      if (line.open_advantage > 0) continue;
      if (others.empty()) {
        if (perturbed.empty()) perturb();
        for (const std::vector<float>& w : perturbed) others.push_back(detail::read_lines(std::span(w).subspan(first, last - first), unit / step, keying.style, true));
      }
      heard_line h;
      h.text = line.text;
      h.start_seconds = (first + line.first) * step;
      h.end_seconds = (first + line.last) * step;
      double frequency = 0;
      int count = 0;
      for (double t = h.start_seconds; t <= h.end_seconds; t += 0.1, ++count) frequency += detail::find_frequency(track, t);
      h.frequency_hz = count > 0 ? frequency / count : detail::find_frequency(track, h.start_seconds);
      const double units = count_units(line.text);
      h.speed_wpm = units > 0 && h.end_seconds > h.start_seconds ? 1.2 * units / (h.end_seconds - h.start_seconds) : 1.2 / unit;
      const detail::levels measured = measure_line(envelope, first, line);
      // Tone amplitude a gives |value| = a * tone_gain; noise of variance v
      // gives value power v * noise_gain; SNR = (a^2 / 2) / (v * 2500 / (fs / 2)).
      const double tone = measured.amplitude / envelope.tone_gain;
      const double noise = measured.noise / envelope.noise_gain;
      h.snr_db = noise > 0 && tone > 0 ? 10 * std::log10(tone * tone * sample_rate / (4 * 2500 * noise)) : -99;
      // Even odds that a line is the beacon's or other text, before hearing it.
      h.token_confidence = line.token_probability / (1 + std::exp(line.open_advantage));
      h.digit_confidence = line.digit_probability;
      h.cut_short = line.cut_short;
      if (h.cut_short) h.token_confidence = std::min(h.token_confidence, cut_short_confidence);
      if (!is_stable(line, others)) h.token_confidence = std::min(h.token_confidence, unstable_confidence);
      heard.push_back(std::move(h));
    }
  }
  return heard;
}

// The same line heard again on a track beside its own, through another's
// skirt or a track that jumped: the more confident reading stays.
std::vector<heard_line> drop_echoes(std::vector<heard_line> heard) {
  std::sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) { return a.token_confidence > b.token_confidence; });
  std::vector<heard_line> kept;
  for (heard_line& line : heard) {
    const bool echo = std::any_of(kept.begin(), kept.end(), [&](const heard_line& k) {
      const double overlap = std::min(k.end_seconds, line.end_seconds) - std::max(k.start_seconds, line.start_seconds);
      return overlap > 0.5 * (line.end_seconds - line.start_seconds) && std::abs(k.frequency_hz - line.frequency_hz) < echo_hz;
    });
    if (!echo) kept.push_back(std::move(line));
  }
  return kept;
}

}  // namespace

std::vector<heard_line> demodulate_morse(std::span<const float> recording, int recording_rate) {
  check_samples(recording, recording_rate);
  std::vector<float> clean;
  if (recording_rate == engine_sample_rate) {
    clean.assign(recording.begin(), recording.end());
  } else {
    resampler to_engine(recording_rate);
    to_engine.process(recording, clean);
    to_engine.flush(clean);
  }
  const int sample_rate = engine_sample_rate;
  detail::blank_impulses(clean, sample_rate);
  const std::vector<detail::steady_carrier> carriers = detail::find_carriers(clean, sample_rate);
  detail::remove_carriers(clean, sample_rate, carriers);
  const detail::heard_tones tones = detail::track_tones(clean, sample_rate, most_signals);
  const std::vector<detail::tone_track>& tracks = tones.tracks;
  std::vector<heard_line> heard;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (heard_line& line : read_track(clean, sample_rate, tracks[t])) {
      line.signal = static_cast<int>(t) + 1;
      heard.push_back(std::move(line));
    }
  }
  heard = drop_echoes(std::move(heard));
  // A steady carrier is what a user hears loudest, though it is gone by now.
  if (heard.empty()) throw_no_beacon(carriers.empty() ? tones.strongest_hz : carriers.front().frequency_hz);
  std::sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  return heard;
}

}  // namespace ondravel
