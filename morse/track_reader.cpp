#include "morse/track_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <string_view>

#include "morse/code.h"
#include "morse/coherence.h"
#include "morse/lines.h"
#include "morse/order.h"
#include "morse/timing.h"

namespace ondravel::detail {

namespace {

// Five steps to a unit at 30 WPM, where a unit is 40 ms.
constexpr double speed_step_seconds = 0.008;
constexpr double steps_per_unit = 5;
constexpr double uneven_steps_per_unit = 10;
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
// More digits than this read otherwise is another reading of the line, not
// a doubt in some of its digits.
constexpr int most_unstable_digits = 3;
// A token heard without the words keyed before it.
constexpr double token_alone_confidence = 0.5;
// An uneven hand's shortest gaps, a few tenths of a dot, are lost in noise
// this faint, and the marks either side run together into a dash the
// reading is sure of: five dots read as ..-. at 0.995. Of 11 such lines
// heard sure, one was wrong.
constexpr double uneven_faintest_sure_db = -3;
constexpr double uneven_faint_confidence = 0.9;
// A line fainter than this keeps the letters in the weighing of its
// digits, even behind them.
constexpr double faintest_among_digits_db = -7;
// Fading fast and deep takes part of a mark away: a dash whose end fell in
// a null reads as a dot. Under Rayleigh fading 20 dB deep at 2 Hz, +10 dB,
// 3 of 500 lines were read wrong at 0.998 to 0.9999, each with a sixth to a
// quarter of its marks seen only at a fainter level. The beacon's words are
// known: where fading that deep also misread one of them, the token is not
// sure either. Nor where a spin's nulls took a line this faint down to
// where noise fills a gap: a 5 read as F at 0.994, its words misread.
constexpr double faded_mark_share = 0.15;
constexpr double faded_confidence = 0.9;
// Sound on both sides of the tone at once, each side as loud as a quarter
// of the tone's key-down power and far above its own floor, is broadband,
// as a voice is; what it puts beside the tone it puts on it too, and it
// fills gaps. With a voice 10 dB over the beacon a 6 (-....) whose first gap
// it filled read as B at 0.9993, a 5 (.....) as B at 0.9975. Measured in
// the line's gaps, two of the reading window's main lobes to either side,
// beyond the keying's own sidebands. No confident line read in noise,
// beside stations or through codecs reached 0.5 % of its gaps' steps;
// those two, and a third, 1.8 to 5.1 %. Static crashes at -5 dB now and
// then pass 1.5 %, and their lines are left unsure too.
constexpr double broadband_power = 0.25;
constexpr double broadband_over_floor = 5;  // times the side's median power
constexpr double broadband_share = 0.015;   // of the gaps' steps
constexpr double broadband_confidence = 0.9;
// A token with a mark that another sound made or changed: a speech
// harmonic crossing the tone filled the gap between two dots of a 5, which
// read as F at 0.9999, or lengthened a 5's first dot into a 6's dash.
constexpr double foreign_confidence = 0.9;
// A voice puts on the tone what it puts beside it, and fills its gaps:
// where the sound beside the tone rises by more than its usual level, the
// noise on the tone is taken as that rise, so that the noise's own ups and
// downs leave the evidence alone. With a voice 10 dB over the beacon,
// exact lines went from 79 to 91 %. Beside the tone is three of the reading
// window's main lobes away, where a clean tone's keying at 30 WPM puts
// little, averaged over four steps either way without the loudest two, so
// that a static crash's few steps do not count (spread over the window,
// they took static crashes from 94 to 92 % confident and exact).
constexpr double beside_lobes = 3;
constexpr std::size_t beside_half_steps = 4, beside_loudest_left_out = 2;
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
// keying closer than this to the stream's end may go on after it. Nothing
// follows the beacon's token, so a line with its words and ten digits can
// only have gone on within its last character: past the longest gap inside
// one (an uneven hand's, Farnsworth spacing leaves those alone) it ended.
constexpr double open_end_gap_units = 11;
constexpr double open_character_units = 3.5;
// A line measured fainter than this is noise that happened to fit: at
// 30 WPM even an ideal detector sees each dot at about 0 dB there.
constexpr double faintest_line_db = -13;
// Beacons key at 5 to 50 WPM; a line read well outside that is no line.
// Most key at 10 to 30, and noise and a codec's artefacts read as fast
// keying far more often than as slow: a line faster than that counts only
// with the beacon's words before its token.
constexpr double slowest_wpm = 4.5, fastest_wpm = 55, usual_fastest_wpm = 32;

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
std::string_view find_start(const read_line& line, std::size_t size) {
  std::string_view text = std::string_view(line.text).substr(0, size);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Whether the words of `line` before its token end in the beacon's.
bool has_beacon_words(const read_line& line) {
  const std::string_view words = find_start(line, line.text.size() - token_digits);
  return count_slips(words, beacon_words, beacon_words.size()) <= beacon_word_slips;
}

// How many characters of `line`'s words before its token are misread,
// missed or added against an end of the beacon's: 0 for a line heard from
// its middle.
std::size_t count_word_slips(const read_line& line) {
  const std::string_view words = find_start(line, line.text.size() - token_digits);
  return count_slips(beacon_words, words, words.size());
}

// Whether the words before `line`'s token are not the beacon's, nor an end
// of them: the token is someone else's text or a rhythm of the fading's own.
bool has_other_words(const read_line& line) {
  return 2 * count_word_slips(line) > find_start(line, line.text.size() - token_digits).size();
}

// Whether the stream ended inside the token of `line`, the beacon's words
// heard before it.
bool has_begun_token(const read_line& line) { return line.digits_heard > 0 && has_beacon_words(line); }

// Whether what was heard of `line`, without the digits the model finished
// it with, is the start of the beacon's words: its line, cut before the
// token began.
bool is_beacon_start(const read_line& line) {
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

// The levels along an envelope: spin fading's steady beat where there is
// one, else a fit over a short window at each point.
followed_levels follow_levels(const baseband& envelope, const levels& overall, double unit_seconds) {
  if (std::optional<followed_levels> spin = follow_spin(envelope.values, overall, envelope.step_seconds, unit_seconds)) return *spin;
  return follow_amplitude(envelope.values, overall, static_cast<std::size_t>(fading_window_seconds / envelope.step_seconds));
}

// Key-down and key-up power of a line's envelope, away from the edges.
levels measure_line(const baseband& envelope, std::size_t offset, const read_line& line) {
  double on = 0, off = 0;
  std::size_t on_count = 0, off_count = 0;
  for (std::size_t m = 0; m < line.marks.size(); ++m) {
    const run& mark = line.marks[m];
    for (std::size_t j = mark.first + 1; j + 1 < mark.last; ++j) on += std::norm(envelope.values[offset + j]), ++on_count;
    if (m + 1 < line.marks.size()) {
      for (std::size_t j = mark.last + 1; j + 1 < line.marks[m + 1].first; ++j) off += std::norm(envelope.values[offset + j]), ++off_count;
    }
  }
  levels result;
  result.noise = off_count > 0 ? off / off_count : 0;
  const double signal = on_count > 0 ? on / on_count - result.noise : 0;
  result.amplitude = std::sqrt(std::max(signal, 0.0));
  return result;
}

using line_reading = read_line;

// The share of `line`'s gap steps in which broadband sound stands on both
// sides of its tone (see broadband_power).
double measure_broadband_share(std::span<const float> samples, int sample_rate, const tone_track& track, const baseband& envelope,
                               std::size_t first, const line_reading& line, const tone_track* nulled) {
  const double step = envelope.step_seconds;
  const double amplitude = measure_line(envelope, first, line).amplitude;
  // The line's own stretch of the sound, its steps counted from its first.
  const auto at = [&](std::size_t j) {
    return std::min(samples.size(), static_cast<std::size_t>(static_cast<double>(first + j) * step * sample_rate));
  };
  const std::size_t from = at(line.first), to = at(line.last);
  if (to <= from) return 0;
  const auto shift = [&](tone_track t) {
    t.start_seconds -= static_cast<double>(from) / sample_rate;
    return t;
  };
  const tone_track own = shift(track);
  const std::optional<tone_track> beside = nulled != nullptr ? std::optional(shift(*nulled)) : std::nullopt;
  std::vector<float> power[2];
  float loud[2];
  for (int side = 0; side < 2; ++side) {
    const baseband b = mix_down(samples.subspan(from, to - from), sample_rate, own, step, (side == 0 ? 2 : -2) / step,
                                beside ? &*beside : nullptr);
    for (const std::complex<float>& v : b.values) power[side].push_back(std::norm(v));
    std::vector<float> sorted = power[side];
    const float floor = sorted.empty() ? 0 : find_nth_smallest(sorted, sorted.size() / 2);
    loud[side] = static_cast<float>(std::max(broadband_power * amplitude * amplitude, broadband_over_floor * floor));
  }
  std::size_t steps = 0, broadband = 0;
  for (std::size_t m = 0; m + 1 < line.marks.size(); ++m) {
    for (std::size_t j = line.marks[m].last + 1; j + 1 < line.marks[m + 1].first; ++j) {
      const std::size_t k = j - line.first;
      if (k >= power[0].size() || k >= power[1].size()) continue;
      ++steps;
      broadband += power[0][k] > loud[0] && power[1][k] > loud[1];
    }
  }
  return steps > 0 ? static_cast<double>(broadband) / static_cast<double>(steps) : 0;
}

// Key-down evidence along a track: at the level followed, and where the
// tone fades, at fainter levels with what a mark that faint costs.
struct evidence {
  std::vector<float> weights;
  std::vector<std::vector<float>> faint_weights;
  std::vector<float> faint_costs;
  levels fitted;  // the envelope's levels, before any scaling
  bool spin = false;  // the level followed a spin's fades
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

// Where the perturbed readings of `line` read its token otherwise only in a
// few digits, the doubt is in those digits: each is put at even odds
// between the line's reading and theirs, so that repeated lines, which may
// settle those digits, can tell them from the rest. Otherwise the
// doubt is in the whole token and the digits are left as read.
void spread_unstable_digits(heard_line& h, const line_reading& line, const std::vector<std::vector<line_reading>>& others) {
  const std::string_view token = std::string_view(line.text).substr(line.text.size() - token_digits);
  std::array<std::array<int, 16>, token_digits> differing{};
  std::array<int, token_digits> differing_count{};
  for (const std::vector<line_reading>& reading : others) {
    const auto other = std::find_if(reading.begin(), reading.end(), [&](const line_reading& o) {
      return o.first < line.last && line.first < o.last && o.text.size() >= token_digits;
    });
    if (other == reading.end()) return;
    const std::string_view theirs = std::string_view(other->text).substr(other->text.size() - token_digits);
    int differ = 0;
    for (int d = 0; d < token_digits; ++d) differ += theirs[d] != token[d];
    if (differ > most_unstable_digits) return;
    for (int d = 0; d < token_digits; ++d) {
      const int x = find_hex_digit(theirs[d]);
      if (theirs[d] == token[d]) continue;
      if (x < 0) return;
      ++differing[d][x];
      ++differing_count[d];
    }
  }
  for (int d = 0; d < token_digits; ++d) {
    if (differing_count[d] == 0 || h.digit_guessed[d]) continue;
    for (int x = 0; x < 16; ++x) {
      h.digit_posteriors[d][x] = static_cast<float>(0.5 * h.digit_posteriors[d][x] + 0.5 * differing[d][x] / differing_count[d]);
    }
    h.digit_confidence[d] = h.digit_posteriors[d][find_hex_digit(token[d])];
  }
}

// The speed, and where the keying is, from a finely sampled envelope: its
// runs in steps of `step_seconds`.
struct measured_keying {
  detail::keying keying;
  double step_seconds = 0;
};

measured_keying measure_keying(std::span<const float> samples, int sample_rate, const tone_track& track,
                               const tone_track* nulled = nullptr) {
  const baseband fine = mix_down(samples, sample_rate, track, speed_step_seconds, 0, nulled);
  const levels fine_levels = estimate_levels(fine.values);
  const followed_levels fine_followed =
      follow_amplitude(fine.values, fine_levels, static_cast<std::size_t>(fading_window_seconds / fine.step_seconds));
  const keying plain = estimate_keying(weigh_key_down(fine.values, fine_followed.amplitude, fine_followed.noise), fine.step_seconds);
  // Spin fading chops marks up and so misleads the speed: measured again
  // along the fades' own levels. The speed also tells a spin's beat from
  // the keying's own, so a beat the misled speed would take for keying is
  // tried as well, and kept where the speed along it says it is not.
  bool keying_beat = false;
  if (const std::optional<followed_levels> spin =
          follow_spin(fine.values, fine_levels, fine.step_seconds, plain.unit_seconds, &keying_beat)) {
    return {estimate_keying(weigh_key_down(fine.values, spin->amplitude, spin->noise), fine.step_seconds), fine.step_seconds};
  }
  if (!keying_beat) return {plain, fine.step_seconds};
  if (const std::optional<followed_levels> spin = follow_spin(fine.values, fine_levels, fine.step_seconds, 0)) {
    const keying along = estimate_keying(weigh_key_down(fine.values, spin->amplitude, spin->noise), fine.step_seconds);
    if (follow_spin(fine.values, fine_levels, fine.step_seconds, along.unit_seconds)) return {along, fine.step_seconds};
  }
  return {plain, fine.step_seconds};
}

// How much louder the sound beside the tone is than usual, at each step of
// `envelope`: on the quieter side, so that a station on one side is not
// taken for it. Its usual level is its median.
std::vector<float> measure_rise_beside(std::span<const float> samples, int sample_rate, const tone_track& track,
                                       const baseband& envelope, const tone_track* nulled) {
  const double step = envelope.step_seconds;
  const std::size_t half = beside_half_steps;
  std::vector<float> quieter(envelope.values.size(), std::numeric_limits<float>::infinity());
  std::vector<float> power, window;
  for (const double offset : {beside_lobes / step, -beside_lobes / step}) {
    const baseband b = mix_down(samples, sample_rate, track, step, offset, nulled);
    power.resize(b.values.size());
    for (std::size_t j = 0; j < b.values.size(); ++j) power[j] = std::norm(b.values[j]);
    for (std::size_t j = 0; j < quieter.size() && j < power.size(); ++j) {
      const std::size_t from = j > half ? j - half : 0, to = std::min(power.size(), j + half + 1);
      window.assign(power.begin() + static_cast<std::ptrdiff_t>(from), power.begin() + static_cast<std::ptrdiff_t>(to));
      const std::size_t kept = window.size() > 2 * beside_loudest_left_out ? window.size() - beside_loudest_left_out : window.size();
      if (kept < window.size()) std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(kept), window.end());
      double sum = 0;
      for (std::size_t k = 0; k < kept; ++k) sum += window[k];
      quieter[j] = std::min(quieter[j], static_cast<float>(sum / static_cast<double>(kept)));
    }
  }
  std::vector<float> sorted = quieter;
  const float usual = sorted.empty() ? 0 : find_nth_smallest(sorted, sorted.size() / 2);
  std::vector<float> rise(quieter.size(), 1.0f);
  for (std::size_t j = 0; j < rise.size(); ++j) {
    if (usual > 0 && std::isfinite(quieter[j])) rise[j] = quieter[j] / usual;
  }
  return rise;
}

// The evidence along an envelope, with its level scaled by `level_scale`;
// the levels fitted from `near`'s, where given: the fit of the same track.
// Where the sound beside the tone rises (`rise_beside`, one per value), so
// does the noise on it.
evidence weigh_envelope(const baseband& envelope, double level_scale, double unit_seconds, const levels* near,
                        std::span<const float> rise_beside) {
  const levels levels = estimate_levels(envelope.values, near);
  followed_levels followed = follow_levels(envelope, levels, unit_seconds);
  std::vector<float> noise_scale(rise_beside.size());
  for (std::size_t j = 0; j < noise_scale.size(); ++j) noise_scale[j] = rise_beside[j] - 1;
  for (float& a : followed.amplitude) a *= static_cast<float>(level_scale);
  evidence e;
  e.fitted = levels;
  e.spin = followed.spin;
  e.weights = weigh_key_down(envelope.values, followed.amplitude, followed.noise, noise_scale);
  // The level of a fading tone is followed only slowly: a mark may lie in
  // a deeper, shorter fade.
  if (followed.fading) {
    for (const faint_level& f : faint_levels) {
      std::vector<float> faint = followed.amplitude;
      for (float& a : faint) a *= static_cast<float>(f.scale);
      std::vector<float> w = weigh_key_down(envelope.values, faint, followed.noise, noise_scale);
      // A step louder than the faint level says no more for it than one
      // at that level would: a loud dot-gap-dot must not pass for one
      // faint dash.
      for (std::size_t j = 0; j < w.size(); ++j) {
        w[j] = std::min(w[j], static_cast<float>(2 * faint[j] * faint[j] / find_step_noise(followed.noise, noise_scale, j)));
      }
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
  for (const run& r : measured.keying.runs) {
    const double start = r.first * measured.step_seconds, end = r.last * measured.step_seconds;
    if (!regions.empty() && start - regions.back().end < region_gap_units * measured.keying.unit_seconds) {
      regions.back().end = end;
    } else {
      regions.push_back({start, end});
    }
  }
  return regions;
}

// The SNR in 2500 Hz of `measured` levels of `envelope`'s values. Tone
// amplitude a gives |value| = a * tone_gain; noise of variance v gives value
// power v * noise_gain; SNR = (a^2 / 2) / (v * 2500 / (fs / 2)).
double measure_snr_db(const levels& measured, const baseband& envelope, int sample_rate) {
  const double tone = measured.amplitude / envelope.tone_gain;
  const double noise = measured.noise / envelope.noise_gain;
  return noise > 0 && tone > 0 ? 10 * std::log10(tone * tone * sample_rate / (4 * 2500 * noise)) : -99;
}

// A line read from `envelope`'s steps from `first` on, as heard: its times,
// tone, speed, SNR and confidence before perturbed readings have their say.
// Nothing for the noise's own pattern: far fainter than keying can be read
// at, or keyed faster or slower than any sender.
std::optional<heard_line> describe_line(const line_reading& line, std::size_t first, const baseband& envelope,
                                        const tone_track& track, int sample_rate, double unit) {
  const double step = envelope.step_seconds;
  heard_line h;
  h.text = line.text;
  h.start_seconds = (first + line.first) * step;
  h.end_seconds = (first + line.last) * step;
  double frequency = 0;
  int count = 0;
  for (double t = h.start_seconds; t <= h.end_seconds; t += 0.1, ++count) frequency += find_frequency(track, t);
  h.frequency_hz = count > 0 ? frequency / count : find_frequency(track, h.start_seconds);
  // Of a line the stream cut inside its token, only what was keyed by then.
  const double units = line.digits_heard == token_digits ? count_units(line.text) : 0;
  h.speed_wpm = units > 0 && h.end_seconds > h.start_seconds ? 1.2 * units / (h.end_seconds - h.start_seconds) : 1.2 / unit;
  h.snr_db = measure_snr_db(measure_line(envelope, first, line), envelope, sample_rate);
  if (h.snr_db < faintest_line_db || h.speed_wpm < slowest_wpm || h.speed_wpm > fastest_wpm) return std::nullopt;
  if (h.speed_wpm > usual_fastest_wpm && !has_beacon_words(line)) return std::nullopt;
  // Even odds that a line is the beacon's or other text, before hearing it.
  h.token_confidence = line.token_probability / (1 + std::exp(line.open_advantage));
  h.digit_confidence = line.digit_probability;
  h.digit_posteriors = line.digit_posteriors;
  h.digit_guessed = line.digit_guessed;
  h.cut_short = line.cut_short;
  if (!line.marks.empty()) h.faded_share = static_cast<double>(line.faint_marks) / static_cast<double>(line.marks.size());
  if (h.cut_short) h.token_confidence = std::min(h.token_confidence, cut_short_confidence);
  // Nothing of the words before the token heard: the line was heard from
  // its middle, and its first digit may be the end of one (the sound began
  // there, or lost what came before).
  if (line.text.find(' ') == std::string::npos) h.token_confidence = std::min(h.token_confidence, token_alone_confidence);
  if (has_other_words(line)) h.token_confidence = std::min(h.token_confidence, token_alone_confidence);
  return h;
}

// The token digits of `line` (read from `envelope`'s steps from `first` on)
// with a mark some other sound made or changed.
std::array<bool, token_digits> find_foreign_digits(const read_line& line, const baseband& envelope, std::size_t first,
                                                   const levels& fitted) {
  std::array<bool, token_digits> foreign{};
  if (line.text.size() < token_digits) return foreign;
  const std::string_view token = std::string_view(line.text).substr(line.text.size() - token_digits);
  std::size_t token_marks = 0;
  for (char c : token) token_marks += find_morse_code(c).size();
  if (line.marks.size() < token_marks) return foreign;
  const std::vector<bool> marks = find_foreign_marks(std::span(envelope.values).subspan(first), line.marks, fitted.noise,
                                                     fitted.amplitude, envelope.step_seconds);
  std::size_t k = line.marks.size() - token_marks;
  for (int d = 0; d < token_digits; ++d) {
    for (std::size_t i = 0; i < find_morse_code(token[d]).size(); ++i, ++k) foreign[d] = foreign[d] || marks[k];
  }
  return foreign;
}

// The lines along `track`, read from its envelope in `steps` a dot long;
// `ending`: the samples end the stream, perhaps inside a line.
track_reading read_track_in_steps(std::span<const float> samples, int sample_rate, const tone_track& track,
                                  const measured_keying& measured, double steps, bool ending, const tone_track* nulled) {
  const keying& keying = measured.keying;
  track_reading result;
  for (const run& r : keying.runs) result.keying_starts.push_back(static_cast<double>(r.first) * measured.step_seconds);
  const double unit = keying.unit_seconds;
  const baseband envelope = mix_down(samples, sample_rate, track, unit / steps, 0, nulled);
  const double step = envelope.step_seconds;
  // Only keying up to the stream's end, not a word gap's silence before it,
  // can be a line the end cut off.
  const double last_key_up = static_cast<double>(keying.runs.back().last) * measured.step_seconds;
  const double silence_at_end = static_cast<double>(samples.size()) / sample_rate - last_key_up;
  bool open_end = ending && silence_at_end < open_end_gap_units * keying.style.gap_scale * unit;
  // The lines in steps [first, last) of `e`.
  auto read = [&](const evidence& e, std::size_t first, std::size_t last, bool text_only) {
    std::vector<faint_evidence> faint;
    for (std::size_t k = 0; k < e.faint_weights.size(); ++k) {
      faint.push_back({std::span(e.faint_weights[k]).subspan(first, last - first), e.faint_costs[k]});
    }
    return read_lines(std::span(e.weights).subspan(first, last - first), unit / step, keying.style, text_only, faint,
                      open_end && last == e.weights.size());
  };
  const std::vector<float> rise_beside = measure_rise_beside(samples, sample_rate, track, envelope, nulled);
  const evidence weighed = weigh_envelope(envelope, 1, unit, nullptr, rise_beside);
  // The lines of steps [first, last), read as ended where the beacon's
  // line can have gone on no further.
  const auto is_whole = [&](const read_line& line) {
    return line.cut_short && line.digits_heard == token_digits && has_beacon_words(line) &&
           silence_at_end >= open_character_units * unit;
  };
  auto read_whole = [&](std::size_t first, std::size_t last) {
    std::vector<read_line> lines = read(weighed, first, last, false);
    if (!ending || last != weighed.weights.size() || std::none_of(lines.begin(), lines.end(), is_whole)) return lines;
    // The perturbed readings of the same stretch read it as ended too.
    open_end = false;
    lines = read(weighed, first, last, false);
    for (read_line& line : lines) {
      if (is_whole(line)) line.cut_short = false;
    }
    return lines;
  };
  // Only a track that carries a beacon line is read again perturbed: beside
  // the track, with another level.
  std::vector<evidence> perturbed;
  auto perturb = [&] {
    for (const perturbation& p : perturbations) {
      perturbed.push_back(weigh_envelope(mix_down(samples, sample_rate, track, unit / steps, p.offset_hz, nulled), p.level_scale, unit,
                                         &weighed.fitted, rise_beside));
    }
  };

  for (const region& r : find_regions(measured)) {
    const double margin = region_margin_units * unit;
    const auto first = static_cast<std::size_t>(std::max(0.0, (r.start - margin) / step));
    const auto last = std::min(weighed.weights.size(), static_cast<std::size_t>((r.end + margin) / step) + 1);
    if (last <= first) continue;
    std::vector<std::vector<read_line>> others;
    std::vector<line_reading> lines = read_whole(first, last);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      line_reading& line = lines[i];
      // Someone else's text, which the beacon's grammar bent into a token.
      if (line.open_advantage > open_reading_margin) continue;
      std::optional<heard_line> h = describe_line(line, first, envelope, track, sample_rate, unit);
      if (!h) continue;
      // Heard loud enough to be sure of, an uneven hand's marks are clear
      // and only its gaps in doubt, and they stray far: a letter gap as
      // short as an inner one regroups E D into L. Weighed against the
      // letters its marks regroup into, read better than the digits, half
      // of its tokens read right were unsure (of lines at 0.95 to 0.99, 0 to
      // +10 dB, none was wrong); against the other digits, the same reading.
      // Someone else's text is left as read, and so is a fading tone's
      // line, whose marks a fade may have taken: a B whose last dot fell in
      // a 10 dB fade read as D at 0.9999.
      // Any other line fainter than -7 dB keeps the letters behind every
      // digit in the weighing: there the model's own doubts in a digit (a
      // dot's edges lost in the noise) fall short, and the letters keep a
      // margin. At 30 WPM and -8 dB a 9 read for an 8, a digit 5.3 nats
      // behind, was 0.994 sure without them, 0.97 with them. So does a
      // fading tone's line whose beacon words came out misread: the fades
      // that misread them may have misread a digit as well.
      if (keying.style.gap_spread >= uneven_gap_spread && h->snr_db >= uneven_faintest_sure_db && weighed.faint_weights.empty() &&
          !has_other_words(line)) {
        line.take(line.among_digits);
        h = describe_line(line, first, envelope, track, sample_rate, unit);
      } else if (h->snr_db < faintest_among_digits_db || (!weighed.faint_weights.empty() && count_word_slips(line) > 0)) {
        line.take(line.against_all);
        h = describe_line(line, first, envelope, track, sample_rate, unit);
      }
      if (keying.style.gap_spread >= uneven_gap_spread && h->snr_db < uneven_faintest_sure_db) {
        h->token_confidence = std::min(h->token_confidence, uneven_faint_confidence);
      }
      const bool deep_fades = static_cast<double>(line.faint_marks) >= faded_mark_share * static_cast<double>(line.marks.size());
      const bool faint_spin = weighed.spin && h->snr_db < uneven_faintest_sure_db;
      if ((deep_fades || faint_spin) && count_word_slips(line) > 0) {
        h->token_confidence = std::min(h->token_confidence, faded_confidence);
      }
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
        if (!is_stable(line, others)) {
          h->token_confidence = unstable_confidence;
          spread_unstable_digits(*h, line, others);
        }
      }
      if (h->token_confidence >= confident_token && line.digits_heard == token_digits) {
        const std::array<bool, token_digits> foreign = find_foreign_digits(line, envelope, first, weighed.fitted);
        for (int d = 0; d < token_digits; ++d) {
          if (!foreign[d]) continue;
          h->digit_confidence[d] = std::min(h->digit_confidence[d], foreign_confidence);
          h->token_confidence = std::min(h->token_confidence, foreign_confidence);
        }
      }
      if (h->token_confidence >= confident_token &&
          measure_broadband_share(samples, sample_rate, track, envelope, first, line, nulled) > broadband_share) {
        h->token_confidence = broadband_confidence;
      }
      result.lines.push_back(std::move(*h));
    }
  }
  return result;
}

std::string_view find_last_word(std::string_view text) { return text.substr(text.rfind(' ') + 1); }

// An uneven hand's gaps of a fifth of a dot run its marks together in
// steps of a fifth; finer steps part them, but widen the filter enough to
// let in a station 50 Hz away, whose keying also makes the gaps look
// uneven. Both are read: the surer line of each pair stays, and where the
// two give different tokens, neither is sure.
void add_finer_reading(track_reading& reading, track_reading finer) {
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
}

}  // namespace

double measure_longest_line_seconds(double unit_seconds) {
  return (count_units(beacon_words) + 7 + token_digits * (count_units("0") + 3)) * unit_seconds;
}

double find_overlap(const heard_line& a, const heard_line& b) {
  return std::min(a.end_seconds, b.end_seconds) - std::max(a.start_seconds, b.start_seconds);
}

track_reading read_track(std::span<const float> samples, int sample_rate, const tone_track& track, bool ending,
                         const tone_track* nulled) {
  const measured_keying measured = measure_keying(samples, sample_rate, track, nulled);
  if (measured.keying.runs.empty()) return {};
  track_reading reading = read_track_in_steps(samples, sample_rate, track, measured, steps_per_unit, ending, nulled);
  // Sound that gave no line at all (speech, a codec's artefacts) is not
  // worth the finer steps' cost.
  if (measured.keying.style.gap_spread >= uneven_gap_spread && !reading.lines.empty()) {
    add_finer_reading(reading, read_track_in_steps(samples, sample_rate, track, measured, uneven_steps_per_unit, ending, nulled));
  }
  return reading;
}

// What has been keyed along `track` so far, read as ordinary text: the
// line in progress. Nothing for too little keying to measure.
std::string read_text_so_far(std::span<const float> samples, int sample_rate, const tone_track& track) {
  const keying keying = measure_keying(samples, sample_rate, track).keying;
  if (keying.runs.empty()) return {};
  const baseband envelope = mix_down(samples, sample_rate, track, keying.unit_seconds / steps_per_unit);
  const levels levels = estimate_levels(envelope.values);
  const followed_levels followed = follow_levels(envelope, levels, keying.unit_seconds);
  return read_text(weigh_key_down(envelope.values, followed.amplitude, followed.noise),
                           keying.unit_seconds / envelope.step_seconds, keying.style);
}

}  // namespace ondravel::detail
