#include "morse/demodulate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "morse/front_end.h"
#include "morse/scheduler.h"
#include "morse/track_reader.h"

namespace ondravel {

namespace {

// Ten dots and nine letter gaps at 50 WPM: the shortest token there is.
constexpr double shortest_line_seconds = (10 + 9 * 3) * 1.2 / 50;

// `value` with `decimals` digits after the point.
std::string format_number(double value, int decimals) {
  char text[64];
  // std::to_chars writes no terminating zero, so the returned ptr marks the end of the text. It
  // also ignores the locale: the point stays a point, and 0.888 with one decimal gives "0.9".
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
}

// Names the strongest tone of a stream at `input_rate` Hz in which no line
// was heard; one outside the band looked in is said to be so.
[[noreturn]] void throw_no_beacon(double strongest_hz, int input_rate) {
  // At 4000 Hz the upper limit is 0.45 * 4000 = 1800 Hz; at 8000 Hz that product is 3600, so
  // highest_tone_hz applies.
  const double lowest = detail::lowest_tone_hz, highest = std::min(detail::highest_tone_hz, 0.45 * input_rate);
  const std::string hz = format_number(strongest_hz, 0);
  // Compares the rounded frequency, the one the message prints, so that a tone at 3000.4 Hz is not
  // reported as "3000 Hz" outside a band that ends at 3000.
  if (std::lround(strongest_hz) < lowest || std::lround(strongest_hz) > highest) {
    throw no_beacon_error("The strongest tone, at " + hz + " Hz, lies outside the " + format_number(lowest, 0) +
                          "\u2013" + format_number(highest, 0) + " Hz band where the beacon is looked for.");
  }
  throw no_beacon_error("The strongest tone was at " + hz + " Hz; check that the recording holds the beacon's Morse tone.");
}

}  // namespace

// Samples flow through the front end, slab by slab; after each slab the
// scheduler reads the traces that are due with the track reader.
struct morse_demodulator::stream {
  explicit stream(int rate) : input_rate(rate), front(rate, detail::scheduler_reach_seconds) {}

  int input_rate;
  // Counted at the input rate, before the front end, so that dividing by input_rate gives the
  // stream's time.
  std::size_t input_samples = 0;
  float peak = 0;
  detail::front_end front;
  detail::line_scheduler scheduler;
  bool finished = false;

  std::vector<heard_line> read_due(bool ending) { return scheduler.read_due(front.tracker(), front.sound(), ending); }
};

morse_demodulator::morse_demodulator(int sample_rate) {
  // Runs before the stream is built, so a refused rate never reaches the front end or the division
  // in heard_seconds().
  check_sample_rate(sample_rate);
  stream_ = std::make_unique<stream>(sample_rate);
}

// Defaulted here, where stream is a complete type, because unique_ptr needs that to delete it. A
// moved-from demodulator has no stream and may only be assigned to or destroyed.
morse_demodulator::~morse_demodulator() = default;
morse_demodulator::morse_demodulator(morse_demodulator&&) noexcept = default;
morse_demodulator& morse_demodulator::operator=(morse_demodulator&&) noexcept = default;

double morse_demodulator::heard_seconds() const {
  return static_cast<double>(stream_->input_samples) / stream_->input_rate;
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
    // Each tone is read from its own start to the end of the shared sound; one without a start
    // keeps an empty text.
    if (t.first) tones.back().text = detail::read_text_so_far(std::span(parts_->sound).subspan(*t.first), engine_sample_rate, t.track);
  }
  return tones;
}

std::vector<followed_tone> morse_demodulator::list_followed_tones() const {
  const stream& s = *stream_;
  std::vector<followed_tone> tones;
  for (std::size_t trace : s.scheduler.find_followed(s.front.tracker())) tones.push_back(s.scheduler.describe_tone(s.front.tracker(), trace));
  return tones;
}

followed_sound morse_demodulator::take_followed_sound() const {
  const stream& s = *stream_;
  const detail::kept_sound sound = s.front.sound();
  followed_sound taken;
  std::vector<std::optional<detail::line_scheduler::progress_part>> found;
  // Starts at the end of the kept sound, so that if no tone has a line in progress the copy below
  // is empty.
  std::size_t earliest = sound.first_sample + sound.samples.size();
  for (std::size_t trace : s.scheduler.find_followed(s.front.tracker())) {
    found.push_back(s.scheduler.find_in_progress(s.front.tracker(), sound, trace));
    if (found.back()) earliest = std::min(earliest, found.back()->first_sample);
    // Pushed for every trace, even one with nothing in progress, so that tones[k] and found[k]
    // stay the same tone.
    taken.parts_->tones.push_back({s.scheduler.describe_tone(s.front.tracker(), trace), std::nullopt, {}});
  }
  const std::span<const float> since = sound.samples.subspan(earliest - sound.first_sample);
  taken.parts_->sound.assign(since.begin(), since.end());
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (!found[k]) continue;
    // Needs a second pass, as the earliest start is known only after all tones are seen. With
    // parts at samples 1200 and 1300 of the stream, the copy begins at 1200 and the offsets become
    // 0 and 100.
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
  // A second at a time: a whole recording pushed at once would otherwise
  // be resampled, and held, all at once.
  const auto piece = static_cast<std::size_t>(std::max(1, s.input_rate));
  std::vector<heard_line> heard;
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    s.front.push_samples(samples.subspan(at, std::min(piece, samples.size() - at)));
    while (s.front.take_slab()) {
      for (heard_line& line : s.read_due(false)) heard.push_back(std::move(line));
    }
  }
  return heard;
}

std::vector<heard_line> morse_demodulator::finish() {
  stream& s = *stream_;
  if (s.finished) return {};
  // Set before the checks that throw, so that a second call returns nothing even if the first one
  // threw.
  s.finished = true;
  // Tested before the peak, which is also 0 for an empty stream and would have it called silent.
  if (s.input_samples == 0) throw no_beacon_error("The recording holds no sound.");
  if (s.peak < 1e-6f) throw no_beacon_error("The recording is silent.");
  const double seconds = heard_seconds();
  if (seconds < shortest_line_seconds) {
    throw no_beacon_error("The recording lasts " + format_number(seconds, 2) + " s; a beacon line takes at least " +
                          format_number(shortest_line_seconds, 1) + " s.");
  }
  s.front.finish();
  std::vector<heard_line> heard = s.read_due(true);
  // Asks the scheduler's count rather than `heard`, since lines may already have come out of
  // push_samples(); an empty last reading is then no error.
  if (s.scheduler.reported() == 0 && s.scheduler.unfinished_hz() > 0) {
    throw no_beacon_error("The recording ends while a line at " + format_number(s.scheduler.unfinished_hz(), 0) +
                          " Hz is still being keyed, before its token.");
  }
  // A steady carrier is what a user hears loudest, though it is gone by now.
  const double loudest_carrier = s.front.canceller().loudest().frequency_hz;
  if (s.scheduler.reported() == 0) {
    throw_no_beacon(loudest_carrier > 0 ? loudest_carrier : s.front.tracker().find_strongest_hz(), s.input_rate);
  }
  return heard;
}

std::vector<heard_line> demodulate_morse(std::span<const float> recording, int recording_rate) {
  morse_demodulator demodulator(recording_rate);
  std::vector<heard_line> heard = demodulator.push_samples(recording);
  for (heard_line& line : demodulator.finish()) heard.push_back(std::move(line));
  // Lines arrive in the order they were completed: one keyed from 2 to 30 s comes after another
  // keyed from 6 to 25 s. Sorting by start puts it first, and the stable sort keeps the order of
  // arrival for equal starts.
  std::stable_sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  return heard;
}

}  // namespace ondravel
