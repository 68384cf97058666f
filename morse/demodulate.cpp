#include "morse/demodulate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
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
constexpr double uneven_gap_spread = 0.2, uneven_steps_per_unit = 10;
// Lines closer than this many units are read together.
constexpr double region_gap_units = 150;
constexpr double region_margin_units = 25;
// Short enough to follow fading at 0.5 Hz.
constexpr double fading_window_seconds = 0.8;
// How much fainter than the level followed a mark of a fading tone may be,
// and how often: from -6 to -25 dB, the deeper the rarer. Rayleigh fading
// at 0.5 Hz takes marks that deep between two looks of the follower.
struct faint_level {
  double scale, probability;
};
constexpr faint_level faint_levels[] = {{0.5, 0.05}, {0.3, 0.03}, {0.18, 0.02}, {0.1, 0.01}, {0.056, 0.005}};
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
// The beacon keys these words before every token. A line the stream ends
// inside of, before the last of its digits, counts as the beacon's only
// after them, with this many characters misread, missed or added at most:
// ten hexadecimal digits no longer tell it from someone else's text.
constexpr std::string_view beacon_words = "HOLLENT QW4NID 000000";
constexpr std::size_t beacon_word_slips = 3;
constexpr int token_digits = 10;
// The longest word gap, and half a dot for where a mark's edge is seen:
// keying closer than this to the stream's end may go on after it.
constexpr double open_end_gap_units = 11;
// A line measured fainter than this is noise that happened to fit: at
// 30 WPM even an ideal detector sees each dot at about 0 dB there.
constexpr double faintest_line_db = -13;
// Senders key at 10 to 30 WPM (less with Farnsworth spacing); a line read
// well outside that is no line.
constexpr double slowest_wpm = 5, fastest_wpm = 32;
// Keyed signals read over the same stretch, the strongest first.
constexpr int most_signals = 5;
// Lines closer in tone than this, at the same time, are one signal; and
// lines this close that end on the same key-up: a strong signal's keying
// sidebands, read as a line of their own.
constexpr double echo_hz = 30;
constexpr double sideband_hz = 250;
// The stream is taken in slabs of this many samples at the engine's rate:
// the blanker's and the reader's step.
constexpr std::size_t slab_samples = engine_sample_rate / 4;
// A trace whose keying pauses this long has ended a line: longer than a
// word gap at 10 WPM, with a hand's unevenness. A reading there that finds
// no line is no loss: the next one starts as far back, unless that is
// already this long ago.
constexpr double quiet_seconds = 1.0;
constexpr double longest_retry_seconds = 90;
// A point weaker than this share of the trace's typical one is not keying.
constexpr double activity_share = 0.3;
// A trace keying on without such a pause is read when it has gone on this
// long, and again later from this far back, so that a line the first
// reading cut is read whole by the next.
constexpr double longest_read_seconds = 150;
constexpr double overlap_seconds = 50;
// Sound read before a trace's first unread point: silence to measure
// the noise against.
constexpr double lead_seconds = 3;
// Where a line was read, the next reading starts this long after its end;
// where the next line has begun, a reading ends this long before it.
constexpr double after_line_seconds = 0.2;
constexpr double before_next_seconds = 0.1;
constexpr double kept_sound_seconds = longest_read_seconds + lead_seconds + 2;
// A trace with fewer points than this, 1.6 s of keying, holds no line; one
// with less keying than this share of the strongest's over the same
// stretch is too faint to read beside it, or the noise's own peaks.
constexpr std::size_t shortest_trace_blocks = 10;
constexpr double weakest_track_share = 0.15;
// How far back the tones said to be followed now were keyed.
constexpr double followed_seconds = 5;
// A line in progress is read from at most this far back.
constexpr double in_progress_seconds = 40;

// `value` with `decimals` digits after the point.
std::string format_number(double value, int decimals) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
}

// Names the strongest tone of a stream at `input_rate` Hz in which no line
// was heard; one outside the band looked in is said to be so.
[[noreturn]] void throw_no_beacon(double strongest_hz, int input_rate) {
  const double lowest = detail::lowest_tone_hz, highest = std::min(detail::highest_tone_hz, 0.45 * input_rate);
  const std::string hz = format_number(strongest_hz, 0);
  if (std::lround(strongest_hz) < lowest || std::lround(strongest_hz) > highest) {
    throw no_beacon_error("The strongest tone, at " + hz + " Hz, lies outside the " + format_number(lowest, 0) +
                          "\u2013" + format_number(highest, 0) + " Hz band where the beacon is looked for.");
  }
  throw no_beacon_error("The strongest tone was at " + hz + " Hz; check that the recording holds the beacon's Morse tone.");
}

// The fewest characters to change, add or drop to turn the end of `text`
// into `words`, or into their start at least `least` characters long.
std::size_t count_slips(std::string_view text, std::string_view words, std::size_t least) {
  // row[j]: the fewest for words[0, j) and some end of the text so far.
  std::vector<std::size_t> row(words.size() + 1);
  for (std::size_t j = 0; j <= words.size(); ++j) row[j] = j;
  for (char c : text) {
    std::size_t diagonal = row[0];
    for (std::size_t j = 1; j <= words.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({diagonal + (c == words[j - 1] ? 0 : 1), above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return *std::min_element(row.begin() + static_cast<std::ptrdiff_t>(std::min(least, words.size())), row.end());
}

// The first `size` characters of `line`'s text, without a trailing space.
std::string_view find_start(const detail::read_line& line, std::size_t size) {
  std::string_view text = std::string_view(line.text).substr(0, size);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Whether the stream ended inside the token of `line`, the beacon's words
// heard before it.
bool has_begun_token(const detail::read_line& line) {
  const std::string_view words = find_start(line, line.text.size() - token_digits);
  return line.digits_heard > 0 && count_slips(words, beacon_words, beacon_words.size()) <= beacon_word_slips;
}

// Whether what was heard of `line`, without the digits the model finished
// it with, is the start of the beacon's words: its line, cut before the
// token began.
bool is_beacon_start(const detail::read_line& line) {
  const std::string_view heard = find_start(line, line.text.size() - (token_digits - line.digits_heard));
  return count_slips(heard, beacon_words, beacon_words.find(' ')) <= beacon_word_slips;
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

// Key-down evidence along a track: at the level followed, and where the
// tone fades, at fainter levels with what a mark that faint costs.
struct evidence {
  std::vector<float> weights;
  std::vector<std::vector<float>> faint_weights;
  std::vector<float> faint_costs;
};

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

// The beacon lines heard along one track, and where each stretch of keying
// on it starts, in seconds.
struct track_reading {
  std::vector<heard_line> lines;
  std::vector<double> keying_starts;
  // The tone of a beacon line the stream ended in before its token began:
  // no line to report, but not nothing heard either. 0: none.
  double unfinished_hz = 0;
};

// The speed, and where the keying is, from a finely sampled envelope: its
// runs in steps of `step_seconds`.
struct measured_keying {
  detail::keying keying;
  double step_seconds = 0;
};

measured_keying measure_keying(std::span<const float> samples, int sample_rate, const detail::tone_track& track) {
  const detail::baseband fine = detail::mix_down(samples, sample_rate, track, speed_step_seconds);
  const detail::levels fine_levels = detail::estimate_levels(fine.values);
  const detail::followed_levels fine_followed =
      detail::follow_amplitude(fine.values, fine_levels, static_cast<std::size_t>(fading_window_seconds / fine.step_seconds));
  return {detail::estimate_keying(detail::weigh_key_down(fine.values, fine_followed.amplitude, fine_followed.noise), fine.step_seconds),
          fine.step_seconds};
}

// The evidence along an envelope, with its level scaled by `level_scale`.
evidence weigh_envelope(const detail::baseband& envelope, double level_scale) {
  const detail::levels levels = detail::estimate_levels(envelope.values);
  detail::followed_levels followed =
      detail::follow_amplitude(envelope.values, levels, static_cast<std::size_t>(fading_window_seconds / envelope.step_seconds));
  for (float& a : followed.amplitude) a *= static_cast<float>(level_scale);
  evidence e;
  e.weights = detail::weigh_key_down(envelope.values, followed.amplitude, followed.noise);
  // The level of a fading tone is followed only slowly: a mark may lie in
  // a deeper, shorter fade.
  if (followed.fading) {
    for (const faint_level& f : faint_levels) {
      std::vector<float> faint = followed.amplitude;
      for (float& a : faint) a *= static_cast<float>(f.scale);
      std::vector<float> w = detail::weigh_key_down(envelope.values, faint, followed.noise);
      // A step louder than the faint level says no more for it than one
      // at that level would: a loud dot-gap-dot must not pass for one
      // faint dash.
      for (std::size_t j = 0; j < w.size(); ++j) w[j] = std::min(w[j], static_cast<float>(2 * faint[j] * faint[j] / followed.noise));
      e.faint_weights.push_back(std::move(w));
      e.faint_costs.push_back(static_cast<float>(std::log(f.probability)));
    }
  }
  return e;
}

// Stretches of keying with enough silence around them to read apart, in
// seconds.
struct region {
  double start, end;
};
std::vector<region> find_regions(const measured_keying& measured) {
  std::vector<region> regions;
  for (const detail::run& r : measured.keying.runs) {
    const double start = r.first * measured.step_seconds, end = r.last * measured.step_seconds;
    if (!regions.empty() && start - regions.back().end < region_gap_units * measured.keying.unit_seconds) {
      regions.back().end = end;
    } else {
      regions.push_back({start, end});
    }
  }
  return regions;
}

// A line read from `envelope`'s steps from `first` on, as heard: its times,
// tone, speed, SNR and confidence before perturbed readings have their say.
// Nothing for the noise's own pattern: far fainter than keying can be read
// at, or keyed faster or slower than any sender.
std::optional<heard_line> describe_line(const line_reading& line, std::size_t first, const detail::baseband& envelope,
                                        const detail::tone_track& track, int sample_rate, double unit) {
  const double step = envelope.step_seconds;
  heard_line h;
  h.text = line.text;
  h.start_seconds = (first + line.first) * step;
  h.end_seconds = (first + line.last) * step;
  double frequency = 0;
  int count = 0;
  for (double t = h.start_seconds; t <= h.end_seconds; t += 0.1, ++count) frequency += detail::find_frequency(track, t);
  h.frequency_hz = count > 0 ? frequency / count : detail::find_frequency(track, h.start_seconds);
  // Of a line the stream cut inside its token, only what was keyed by then.
  const double units = line.digits_heard == token_digits ? count_units(line.text) : 0;
  h.speed_wpm = units > 0 && h.end_seconds > h.start_seconds ? 1.2 * units / (h.end_seconds - h.start_seconds) : 1.2 / unit;
  const detail::levels measured = measure_line(envelope, first, line);
  // Tone amplitude a gives |value| = a * tone_gain; noise of variance v
  // gives value power v * noise_gain; SNR = (a^2 / 2) / (v * 2500 / (fs / 2)).
  const double tone = measured.amplitude / envelope.tone_gain;
  const double noise = measured.noise / envelope.noise_gain;
  h.snr_db = noise > 0 && tone > 0 ? 10 * std::log10(tone * tone * sample_rate / (4 * 2500 * noise)) : -99;
  if (h.snr_db < faintest_line_db || h.speed_wpm < slowest_wpm || h.speed_wpm > fastest_wpm) return std::nullopt;
  // Even odds that a line is the beacon's or other text, before hearing it.
  h.token_confidence = line.token_probability / (1 + std::exp(line.open_advantage));
  h.digit_confidence = line.digit_probability;
  h.cut_short = line.cut_short;
  if (h.cut_short) h.token_confidence = std::min(h.token_confidence, cut_short_confidence);
  return h;
}

// The lines along `track`, read from its envelope in `steps` a dot long;
// `ending`: the samples end the stream, perhaps inside a line.
track_reading read_track_in_steps(std::span<const float> samples, int sample_rate, const detail::tone_track& track,
                                  const measured_keying& measured, double steps, bool ending) {
  const detail::keying& keying = measured.keying;
  track_reading result;
  for (const detail::run& r : keying.runs) result.keying_starts.push_back(static_cast<double>(r.first) * measured.step_seconds);
  const double unit = keying.unit_seconds;
  const detail::baseband envelope = detail::mix_down(samples, sample_rate, track, unit / steps);
  const double step = envelope.step_seconds;
  // Only keying up to the stream's end, not a word gap's silence before it,
  // can be a line the end cut off.
  const double last_key_up = static_cast<double>(keying.runs.back().last) * measured.step_seconds;
  const bool open_end = ending && static_cast<double>(samples.size()) / sample_rate - last_key_up <
                                      open_end_gap_units * keying.style.gap_scale * unit;
  // The lines in steps [first, last) of `e`.
  auto read = [&](const evidence& e, std::size_t first, std::size_t last, bool text_only) {
    std::vector<detail::faint_evidence> faint;
    for (std::size_t k = 0; k < e.faint_weights.size(); ++k) {
      faint.push_back({std::span(e.faint_weights[k]).subspan(first, last - first), e.faint_costs[k]});
    }
    return detail::read_lines(std::span(e.weights).subspan(first, last - first), unit / step, keying.style, text_only, faint,
                              open_end && last == e.weights.size());
  };
  const evidence weighed = weigh_envelope(envelope, 1);
  // Only a track that carries a beacon line is read again perturbed: beside
  // the track, with another level.
  std::vector<evidence> perturbed;
  auto perturb = [&] {
    for (const perturbation& p : perturbations) {
      perturbed.push_back(weigh_envelope(detail::mix_down(samples, sample_rate, track, unit / steps, p.offset_hz), p.level_scale));
    }
  };

  for (const region& r : find_regions(measured)) {
    const double margin = region_margin_units * unit;
    const auto first = static_cast<std::size_t>(std::max(0.0, (r.start - margin) / step));
    const auto last = std::min(weighed.weights.size(), static_cast<std::size_t>((r.end + margin) / step) + 1);
    if (last <= first) continue;
    std::vector<std::vector<detail::read_line>> others;
    for (const line_reading& line : read(weighed, first, last, false)) {
      // Someone else's text, which the beacon's grammar bent into a token.
      if (line.open_advantage > detail::open_reading_margin) continue;
      std::optional<heard_line> h = describe_line(line, first, envelope, track, sample_rate, unit);
      if (!h) continue;
      if (line.digits_heard < token_digits && !has_begun_token(line)) {
        if (is_beacon_start(line)) result.unfinished_hz = h->frequency_hz;
        continue;
      }
      // Read again perturbed only where that can still lower the confidence.
      if (h->token_confidence > unstable_confidence) {
        if (others.empty()) {
          if (perturbed.empty()) perturb();
          for (const evidence& e : perturbed) others.push_back(read(e, first, last, true));
        }
        if (!is_stable(line, others)) h->token_confidence = unstable_confidence;
      }
      result.lines.push_back(std::move(*h));
    }
  }
  return result;
}

std::string_view find_last_word(std::string_view text) { return text.substr(text.rfind(' ') + 1); }

// How long lines `a` and `b` were keyed at the same time, in seconds.
double find_overlap(const heard_line& a, const heard_line& b) {
  return std::min(a.end_seconds, b.end_seconds) - std::max(a.start_seconds, b.start_seconds);
}

track_reading read_track(std::span<const float> samples, int sample_rate, const detail::tone_track& track, bool ending) {
  const measured_keying measured = measure_keying(samples, sample_rate, track);
  if (measured.keying.runs.empty()) return {};
  track_reading reading = read_track_in_steps(samples, sample_rate, track, measured, steps_per_unit, ending);
  if (measured.keying.style.gap_spread < uneven_gap_spread) return reading;
  // An uneven hand's gaps of a fifth of a dot run its marks together in
  // steps of a fifth; finer steps part them, but widen the filter enough to
  // let in a station 50 Hz away, whose keying also makes the gaps look
  // uneven. Both are read: the surer line of each pair stays, and where the
  // two give different tokens, neither is sure.
  track_reading finer = read_track_in_steps(samples, sample_rate, track, measured, uneven_steps_per_unit, ending);
  if (reading.unfinished_hz == 0) reading.unfinished_hz = finer.unfinished_hz;
  for (heard_line& fine : finer.lines) {
    const auto same = std::find_if(reading.lines.begin(), reading.lines.end(), [&](const heard_line& line) {
      return find_overlap(line, fine) > 0.5 * std::min(line.end_seconds - line.start_seconds, fine.end_seconds - fine.start_seconds);
    });
    if (same == reading.lines.end()) {
      reading.lines.push_back(std::move(fine));
      continue;
    }
    const bool agree = find_last_word(same->text) == find_last_word(fine.text);
    if (fine.token_confidence > same->token_confidence) *same = std::move(fine);
    if (!agree) same->token_confidence = std::min(same->token_confidence, unstable_confidence);
  }
  std::sort(reading.lines.begin(), reading.lines.end(),
            [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  return reading;
}

// What has been keyed along `track` so far, read as ordinary text: the
// line in progress. Nothing for too little keying to measure.
std::string read_text_so_far(std::span<const float> samples, int sample_rate, const detail::tone_track& track) {
  const detail::keying keying = measure_keying(samples, sample_rate, track).keying;
  if (keying.runs.empty()) return {};
  const detail::baseband envelope = detail::mix_down(samples, sample_rate, track, keying.unit_seconds / steps_per_unit);
  const detail::levels levels = detail::estimate_levels(envelope.values);
  const detail::followed_levels followed =
      detail::follow_amplitude(envelope.values, levels, static_cast<std::size_t>(fading_window_seconds / envelope.step_seconds));
  return detail::read_text(detail::weigh_key_down(envelope.values, followed.amplitude, followed.noise),
                           keying.unit_seconds / envelope.step_seconds, keying.style);
}

// Whether `line` is `kept` heard again: at the same time, mostly within
// it, and close in tone; `either_way` also when `kept` lies mostly within
// `line`.
bool is_echo(const heard_line& line, const heard_line& kept, bool either_way = false) {
  const double overlap = find_overlap(line, kept);
  double shorter = line.end_seconds - line.start_seconds;
  if (either_way) shorter = std::min(shorter, kept.end_seconds - kept.start_seconds);
  const double apart = std::abs(kept.frequency_hz - line.frequency_hz);
  const double unit_seconds = 1.2 / std::max({kept.speed_wpm, line.speed_wpm, 1.0});
  // A line the stream's end cut off ends where the sound did, not on a
  // key-up of its own: beside a line heard whole it is that line's
  // sideband, read up to the end.
  const bool in_step = std::abs(kept.end_seconds - line.end_seconds) < unit_seconds || (line.cut_short && !kept.cut_short);
  return overlap > 0.5 * shorter && (apart < echo_hz || (apart < sideband_hz && in_step));
}

}  // namespace

// The stream's stages, each with its state: resampling to the engine's
// rate, the blanker, the carrier canceller, the tone tracker, the recent
// sound each trace is read from, and what has been reported.
struct morse_demodulator::stream {
  explicit stream(int rate)
      : input_rate(rate), to_engine(rate), blanker(engine_sample_rate), canceller(engine_sample_rate), tracker(engine_sample_rate) {}

  // How a trace is read: up to which block its points were read, from
  // where the next reading must start at the latest, and its signal number.
  struct reading {
    std::size_t read_until = 0;
    std::size_t waited_at = 0;  // a reading found nothing up to here
    int retries = 0;            // readings since then with no new keying
    double resume_seconds = std::numeric_limits<double>::infinity();
    double last_line_end = -std::numeric_limits<double>::infinity();  // of the latest line read whole in it
    int signal = 0;
  };

  int input_rate;
  std::size_t input_samples = 0;
  float peak = 0;
  resampler to_engine;
  std::vector<float> resampled;  // at the engine's rate, not yet a whole slab
  detail::impulse_blanker blanker;
  std::vector<float> blanked;  // what the blanker gave back
  detail::carrier_canceller canceller;
  std::vector<float> cleaned;  // what the canceller gave back
  detail::tone_tracker tracker;
  std::vector<float> sound;       // blanked and cleared, from sample sound_start of the stream
  std::size_t sound_start = 0;
  std::map<int, reading> readings;  // by trace
  std::vector<heard_line> recent;   // reported lately, for telling echoes
  int signals = 0;
  std::size_t reported = 0;
  double unfinished_hz = 0;  // of a line the stream ended in before its token
  bool finished = false;

  // A trace whose points from `first_block` on are to be read.
  struct due_trace {
    std::size_t index, first_block;  // in tracker.traces(), and its first unread point's block
    double total;                    // weight of its unread points
    bool forced;                     // read for its length, not after a pause
    bool heard = false;              // a line was read in it
    bool retry = false;              // read again with no new keying
  };

  double now_seconds() const { return static_cast<double>(sound_start + sound.size()) / engine_sample_rate; }
  void take_slab(std::span<const float> slab, bool ending);
  std::vector<heard_line> read_due(bool ending);
  std::vector<due_trace> find_due(bool ending);
  std::vector<due_trace> choose_strongest(const std::vector<due_trace>& due);
  std::vector<heard_line> read_chosen(std::vector<due_trace>& chosen, bool ending);
  void mark_read(std::vector<due_trace> due, const std::vector<due_trace>& chosen);
  std::vector<heard_line> report(std::vector<heard_line> heard);
  void forget_past();
  // Traces followed now, strongest first, and what they tell a listener.
  std::vector<std::size_t> find_followed() const;
  followed_tone describe_tone(std::size_t trace) const;
  // Where the line in progress on a trace begins in the sound, and the
  // trace's track from there.
  struct progress_part {
    std::size_t first_sample;
    detail::tone_track track;
  };
  std::optional<progress_part> find_in_progress(std::size_t trace) const;
};

void morse_demodulator::stream::take_slab(std::span<const float> slab, bool ending) {
  blanked.clear();
  blanker.push_samples(slab, blanked);
  if (ending) blanker.finish(blanked);
  cleaned.clear();
  canceller.push_samples(blanked, cleaned);
  if (ending) canceller.finish(cleaned);
  sound.insert(sound.end(), cleaned.begin(), cleaned.end());
  tracker.push_samples(cleaned);
  // What no reading can reach any more.
  const auto keep = static_cast<std::size_t>(kept_sound_seconds * engine_sample_rate);
  if (sound.size() > 2 * keep) {
    const std::size_t drop = sound.size() - keep;
    sound.erase(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(drop));
    sound_start += drop;
  }
}

std::vector<morse_demodulator::stream::due_trace> morse_demodulator::stream::find_due(bool ending) {
  const std::size_t now_block = tracker.blocks_done();
  const double step = tracker.block_step();
  std::vector<due_trace> due;
  const std::vector<detail::tone_trace>& traces = tracker.traces();
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const detail::tone_trace& t = traces[i];
    const reading& r = readings[t.id];
    const auto first = std::find_if(t.points.begin(), t.points.end(), [&](const detail::trace_point& p) { return p.block >= r.read_until; });
    if (static_cast<std::size_t>(t.points.end() - first) < shortest_trace_blocks) continue;
    std::vector<double> weights;
    double total = 0;
    for (auto p = first; p != t.points.end(); ++p) weights.push_back(p->weight), total += p->weight;
    std::nth_element(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(weights.size() / 2), weights.end());
    const double typical = weights[weights.size() / 2];
    std::size_t last_active = first->block;
    for (auto p = first; p != t.points.end(); ++p) {
      if (p->weight >= activity_share * typical) last_active = p->block;
    }
    const double active_seconds = std::max(tracker.block_seconds(last_active), t.loud_seconds);
    // After a reading that heard nothing, new keying is waited for; when
    // none comes (the sound has gone silent, and a line read a moment too
    // soon would never be read) the trace is read again, less often each time.
    const bool keyed_since = last_active >= r.waited_at;
    const double waited_since = std::max(active_seconds, r.waited_at > 0 ? tracker.block_seconds(r.waited_at) : 0.0);
    const double retry_after = quiet_seconds * std::ldexp(1.0, std::min(r.retries, 10));
    const bool quiet = tracker.latest_seconds() - active_seconds >= quiet_seconds &&
                       (keyed_since || tracker.latest_seconds() - waited_since >= retry_after);
    const bool forced = static_cast<double>(now_block - first->block) * step >= longest_read_seconds;
    if (ending || quiet || forced) due.push_back({i, first->block, total, forced && !quiet && !ending, false, quiet && !keyed_since});
  }
  return due;
}

std::vector<morse_demodulator::stream::due_trace> morse_demodulator::stream::choose_strongest(const std::vector<due_trace>& due) {
  std::vector<due_trace> chosen;
  for (const due_trace& d : due) {
    std::vector<double> totals;
    for (const detail::tone_trace& t : tracker.traces()) {
      double total = 0;
      for (const detail::trace_point& p : t.points) {
        if (p.block >= d.first_block) total += p.weight;
      }
      totals.push_back(total);
    }
    const double strongest = *std::max_element(totals.begin(), totals.end());
    const auto stronger = std::count_if(totals.begin(), totals.end(), [&](double x) { return x > d.total; });
    if (d.total >= weakest_track_share * strongest && stronger < most_signals) chosen.push_back(d);
  }
  return chosen;
}

std::vector<heard_line> morse_demodulator::stream::read_chosen(std::vector<due_trace>& chosen, bool ending) {
  const std::size_t now_block = tracker.blocks_done();
  const double sound_begins = static_cast<double>(sound_start) / engine_sample_rate;
  std::vector<heard_line> heard;
  for (due_trace& d : chosen) {
    const detail::tone_trace& t = tracker.traces()[d.index];
    reading& r = readings[t.id];
    // From a little before its first unread point, or further back where
    // a reading before cut a line; never into a line already read, whose
    // tail would read as the start of the next.
    const double wanted = std::max({sound_begins, std::min(tracker.block_seconds(d.first_block) - lead_seconds, r.resume_seconds),
                                    r.last_line_end + after_line_seconds});
    const auto first_sample = static_cast<std::size_t>(std::lround(wanted * engine_sample_rate));
    const double start = static_cast<double>(first_sample) / engine_sample_rate;
    // The track from the block that covers the reading's start.
    const auto first_block = static_cast<std::size_t>(std::max(0.0, std::floor((start - tracker.block_seconds(0)) / tracker.block_step())));
    detail::tone_track track = tracker.fit_track(t, first_block, now_block - 1);
    track.start_seconds -= start;
    std::span<const float> part(sound.data() + (first_sample - sound_start), sound_start + sound.size() - first_sample);
    track_reading reading = read_track(part, engine_sample_rate, track, ending);
    // The next line may have begun since the pause: read again without
    // it, whose marks would otherwise blur the end of the line before.
    if (!ending) {
      double last_end = -1;
      for (const heard_line& line : reading.lines) {
        if (!line.cut_short) last_end = std::max(last_end, line.end_seconds);
      }
      const auto next = std::find_if(reading.keying_starts.begin(), reading.keying_starts.end(),
                                     [&](double t) { return t > last_end + after_line_seconds; });
      if (last_end >= 0 && next != reading.keying_starts.end()) {
        const auto end = static_cast<std::size_t>((*next - before_next_seconds) * engine_sample_rate);
        track_reading again = read_track(part.first(std::min(end, part.size())), engine_sample_rate, track, false);
        const auto whole = [](const track_reading& x) {
          return std::count_if(x.lines.begin(), x.lines.end(), [](const heard_line& line) { return !line.cut_short; });
        };
        if (whole(again) >= whole(reading)) reading = std::move(again);
      }
    }
    if (reading.unfinished_hz > 0) unfinished_hz = reading.unfinished_hz;
    std::vector<heard_line>& lines = reading.lines;
    for (heard_line& line : lines) {
      // A line the sound so far cuts off is read again when it has ended.
      if (line.cut_short && !ending) continue;
      d.heard = true;
      line.start_seconds += start;
      line.end_seconds += start;
      r.last_line_end = std::max(r.last_line_end, line.end_seconds);
      line.signal = t.id;  // numbered when reported
      heard.push_back(std::move(line));
    }
  }
  return heard;
}

void morse_demodulator::stream::mark_read(std::vector<due_trace> due, const std::vector<due_trace>& chosen) {
  const std::size_t now_block = tracker.blocks_done();
  for (const due_trace& d : chosen) {
    // Nothing heard after a pause: perhaps only a long word gap. The line
    // is read again, from as far back, after the next pause.
    if (!d.heard && !d.forced && static_cast<double>(now_block - d.first_block) * tracker.block_step() < longest_retry_seconds) {
      reading& r = readings[tracker.traces()[d.index].id];
      r.retries = d.retry ? r.retries + 1 : 0;
      r.waited_at = now_block;
      std::erase_if(due, [&](const due_trace& x) { return x.index == d.index; });
    }
  }
  for (const due_trace& d : due) {
    reading& r = readings[tracker.traces()[d.index].id];
    r.read_until = now_block;
    r.resume_seconds = d.forced ? now_seconds() - overlap_seconds : std::numeric_limits<double>::infinity();
  }
}

std::vector<heard_line> morse_demodulator::stream::report(std::vector<heard_line> heard) {
  // The same line heard again, on a trace beside its own or by a reading
  // before: the more confident reading stays, of two confident ones the
  // longer (a keying sideband's trace may read the token alone), or the
  // one reported.
  std::sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) {
    const bool a_sure = a.token_confidence >= confident_token, b_sure = b.token_confidence >= confident_token;
    if (a_sure && b_sure) return a.end_seconds - a.start_seconds > b.end_seconds - b.start_seconds;
    return a.token_confidence > b.token_confidence;
  });
  std::vector<heard_line> kept;
  for (heard_line& line : heard) {
    const auto echoes = [&](const heard_line& k) { return is_echo(line, k, true); };
    const auto echoes_reported = [&](const heard_line& k) { return is_echo(line, k); };
    if (std::any_of(kept.begin(), kept.end(), echoes) || std::any_of(recent.begin(), recent.end(), echoes_reported)) continue;
    kept.push_back(std::move(line));
  }
  std::sort(kept.begin(), kept.end(), [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  for (heard_line& line : kept) {
    reading& r = readings[line.signal];
    if (r.signal == 0) r.signal = ++signals;
    line.signal = r.signal;
    recent.push_back(line);
  }
  reported += kept.size();
  return kept;
}

void morse_demodulator::stream::forget_past() {
  const double sound_begins = static_cast<double>(sound_start) / engine_sample_rate;
  std::erase_if(recent, [&](const heard_line& line) { return line.end_seconds < sound_begins; });
  std::vector<detail::tone_trace>& traces = tracker.traces();
  for (detail::tone_trace& t : traces) {
    while (!t.points.empty() && tracker.block_seconds(t.points.front().block) < sound_begins) t.points.pop_front();
  }
  std::erase_if(traces, [&](const detail::tone_trace& t) {
    const bool gone = t.points.empty() || (!t.open && t.points.back().block < readings[t.id].read_until);
    if (gone) readings.erase(t.id);
    return gone;
  });
}

std::vector<heard_line> morse_demodulator::stream::read_due(bool ending) {
  if (tracker.blocks_done() == 0) return {};
  // A trace is read once its keying has paused long enough to close a
  // line, or it has gone on so long that it must be read anyway; only the
  // traces with a fair share of the strongest keying over the same
  // stretch, and at most a few: the rest is too faint to read beside it,
  // or the noise's own peaks.
  const std::vector<due_trace> due = find_due(ending);
  if (due.empty()) return {};
  std::vector<due_trace> chosen = choose_strongest(due);
  std::vector<heard_line> heard = read_chosen(chosen, ending);
  mark_read(due, chosen);
  heard = report(std::move(heard));
  forget_past();
  return heard;
}

morse_demodulator::morse_demodulator(int sample_rate) {
  if (const std::optional<std::string> fault = find_sample_rate_fault(sample_rate)) throw audio_error(*fault);
  stream_ = std::make_unique<stream>(sample_rate);
}

morse_demodulator::~morse_demodulator() = default;
morse_demodulator::morse_demodulator(morse_demodulator&&) noexcept = default;
morse_demodulator& morse_demodulator::operator=(morse_demodulator&&) noexcept = default;

double morse_demodulator::heard_seconds() const {
  return static_cast<double>(stream_->input_samples) / stream_->input_rate;
}

std::vector<std::size_t> morse_demodulator::stream::find_followed() const {
  // Keying over the last few seconds, which is what a listener hears now.
  const double since = tracker.latest_seconds() - followed_seconds;
  std::vector<std::pair<double, std::size_t>> recent;
  for (std::size_t i = 0; i < tracker.traces().size(); ++i) {
    const detail::tone_trace& t = tracker.traces()[i];
    double total = 0;
    std::size_t points = 0;
    for (auto p = t.points.rbegin(); p != t.points.rend() && tracker.block_seconds(p->block) >= since; ++p) {
      total += p->weight;
      ++points;
    }
    // The noise's own peaks make short traces too.
    if (points < shortest_trace_blocks || !t.open) continue;
    recent.push_back({total, i});
  }
  std::sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> followed;
  for (const auto& [total, i] : recent) {
    if (total < weakest_track_share * recent.front().first || static_cast<int>(followed.size()) == most_signals) break;
    followed.push_back(i);
  }
  return followed;
}

followed_tone morse_demodulator::stream::describe_tone(std::size_t trace) const {
  const detail::tone_trace& t = tracker.traces()[trace];
  const auto known = readings.find(t.id);
  return {tracker.bin_frequency(t.points.back().bin), known != readings.end() ? known->second.signal : 0, {}};
}

std::optional<morse_demodulator::stream::progress_part> morse_demodulator::stream::find_in_progress(std::size_t trace) const {
  const detail::tone_trace& t = tracker.traces()[trace];
  const auto known = readings.find(t.id);
  const double since_line = known != readings.end() ? known->second.last_line_end + after_line_seconds : 0;
  const double wanted = std::max({static_cast<double>(sound_start) / engine_sample_rate, now_seconds() - in_progress_seconds,
                                  since_line, tracker.block_seconds(0)});
  const auto first_sample = static_cast<std::size_t>(std::lround(wanted * engine_sample_rate));
  if (first_sample >= sound_start + sound.size()) return std::nullopt;
  const double start = static_cast<double>(first_sample) / engine_sample_rate;
  const auto first_block = static_cast<std::size_t>(std::floor((start - tracker.block_seconds(0)) / tracker.block_step()));
  if (tracker.blocks_done() <= first_block + 1) return std::nullopt;
  progress_part part{first_sample, tracker.fit_track(t, first_block, tracker.blocks_done() - 1)};
  part.track.start_seconds -= start;
  return part;
}

// The sound since the earliest of them, and where each tone's part of it
// begins; a tone with nothing to read has no part.
struct followed_sound::parts {
  struct tone {
    followed_tone described;
    std::optional<std::size_t> first;  // in `sound`
    detail::tone_track track;          // from `first`
  };
  std::vector<float> sound;
  std::vector<tone> tones;
};

followed_sound::followed_sound() : parts_(std::make_unique<parts>()) {}
followed_sound::~followed_sound() = default;
followed_sound::followed_sound(followed_sound&&) noexcept = default;
followed_sound& followed_sound::operator=(followed_sound&&) noexcept = default;

std::vector<followed_tone> followed_sound::read_lines_in_progress() const {
  std::vector<followed_tone> tones;
  for (const parts::tone& t : parts_->tones) {
    tones.push_back(t.described);
    if (t.first) tones.back().text = read_text_so_far(std::span(parts_->sound).subspan(*t.first), engine_sample_rate, t.track);
  }
  return tones;
}

std::vector<followed_tone> morse_demodulator::list_followed_tones() const {
  std::vector<followed_tone> tones;
  for (std::size_t trace : stream_->find_followed()) tones.push_back(stream_->describe_tone(trace));
  return tones;
}

followed_sound morse_demodulator::take_followed_sound() const {
  const stream& s = *stream_;
  followed_sound taken;
  std::vector<std::optional<stream::progress_part>> found;
  std::size_t earliest = s.sound_start + s.sound.size();
  for (std::size_t trace : s.find_followed()) {
    found.push_back(s.find_in_progress(trace));
    if (found.back()) earliest = std::min(earliest, found.back()->first_sample);
    taken.parts_->tones.push_back({s.describe_tone(trace), std::nullopt, {}});
  }
  taken.parts_->sound.assign(s.sound.begin() + static_cast<std::ptrdiff_t>(earliest - s.sound_start), s.sound.end());
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (!found[k]) continue;
    taken.parts_->tones[k].first = found[k]->first_sample - earliest;
    taken.parts_->tones[k].track = std::move(found[k]->track);
  }
  return taken;
}

std::vector<followed_tone> morse_demodulator::read_followed_tones() const { return take_followed_sound().read_lines_in_progress(); }

std::vector<heard_line> morse_demodulator::push_samples(std::span<const float> samples) {
  stream& s = *stream_;
  for (float sample : samples) {
    if (!std::isfinite(sample)) throw audio_error("The recording holds samples that are not numbers; the file is damaged.");
    s.peak = std::max(s.peak, std::abs(sample));
  }
  s.input_samples += samples.size();
  s.to_engine.process(samples, s.resampled);
  std::vector<heard_line> heard;
  std::size_t used = 0;
  for (; s.resampled.size() - used >= slab_samples; used += slab_samples) {
    s.take_slab(std::span(s.resampled).subspan(used, slab_samples), false);
    for (heard_line& line : s.read_due(false)) heard.push_back(std::move(line));
  }
  s.resampled.erase(s.resampled.begin(), s.resampled.begin() + static_cast<std::ptrdiff_t>(used));
  return heard;
}

std::vector<heard_line> morse_demodulator::finish() {
  stream& s = *stream_;
  if (s.finished) return {};
  s.finished = true;
  if (s.input_samples == 0) throw no_beacon_error("The recording holds no sound.");
  if (s.peak < 1e-6f) throw no_beacon_error("The recording is silent.");
  const double seconds = heard_seconds();
  if (seconds < shortest_line_seconds) {
    throw no_beacon_error("The recording lasts " + format_number(seconds, 2) + " s; a beacon line takes at least " +
                          format_number(shortest_line_seconds, 1) + " s.");
  }
  s.to_engine.flush(s.resampled);
  s.take_slab(s.resampled, true);
  s.resampled.clear();
  s.tracker.finish();
  std::vector<heard_line> heard = s.read_due(true);
  if (s.reported == 0 && s.unfinished_hz > 0) {
    throw no_beacon_error("The recording ends while a line at " + format_number(s.unfinished_hz, 0) +
                          " Hz is still being keyed, before its token.");
  }
  // A steady carrier is what a user hears loudest, though it is gone by now.
  const double loudest_carrier = s.canceller.loudest().frequency_hz;
  if (s.reported == 0) throw_no_beacon(loudest_carrier > 0 ? loudest_carrier : s.tracker.find_strongest_hz(), s.input_rate);
  return heard;
}

std::vector<heard_line> demodulate_morse(std::span<const float> recording, int recording_rate) {
  morse_demodulator demodulator(recording_rate);
  std::vector<heard_line> heard = demodulator.push_samples(recording);
  for (heard_line& line : demodulator.finish()) heard.push_back(std::move(line));
  std::stable_sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  return heard;
}

}  // namespace ondravel
