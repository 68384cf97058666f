// From the beacon's Morse tone to its text lines, as the sound comes in:
// finds every keyed tone in the passband, follows each through its drift,
// measures its keying and reads its lines, whose last word is the 10-digit
// hexadecimal telemetry token.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "morse/sample_rate.h"

namespace ondravel {

// A recording that holds no beacon line. what() is the text shown to the user.
class audio_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stream in which no beacon line was heard, at its end. what() is "No
// beacon line was heard. " and the reason; reason() is the reason alone
// ("The recording is silent."), for a front end that has said in its own
// words that nothing was heard.
class no_beacon_error : public audio_error {
 public:
  explicit no_beacon_error(const std::string& reason)
      : audio_error("No beacon line was heard. " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A token whose confidence is below this deserves a warning. The
// confidence is close to the chance that the token is right, and this
// threshold keeps tokens read wrong but not flagged under 1 % at every SNR
// tried, at the cost of flagging some right ones at -8 dB and below.
inline constexpr double confident_token = 0.99;

// One beacon line heard in a recording.
struct heard_line {
  std::string text;  // upper case, single spaces, the token last
  double start_seconds = 0;  // first key-down
  double end_seconds = 0;    // last key-up
  double frequency_hz = 0;   // mean tone frequency over the line
  double speed_wpm = 0;      // PARIS words per minute
  double snr_db = 0;         // key-down power over noise power in 2500 Hz
  double token_confidence = 0;  // probability that the whole token is right, always finite
  std::array<double, 10> digit_confidence{};  // probability of each token digit
  // Each token position's probability of each of the sixteen digits, 0-F;
  // the one in the text has its digit_confidence.
  std::array<std::array<float, 16>, 10> digit_posteriors{};
  // Token digits the reader guessed at, a mark of them hidden by a fade or
  // not yet keyed: however often repeated, a guess is no evidence.
  std::array<bool, 10> digit_guessed{};
  // The recording ends before the line was heard whole; never confident.
  // Where it ends inside the token, the digits not keyed by then are the
  // reader's guess, each at a digit_confidence of 1/16 at most.
  bool cut_short = false;
  // Of the line's marks, those heard only at a level far below the one
  // followed: fading faster than the level can follow took them down.
  double faded_share = 0;
  int signal = 0;  // which keyed signal of the recording, from 1 in the order first heard
  // How many lines of the session, this one and those before it, carried
  // its token; above 1, its token and confidences are those of them all.
  int heard_times = 1;
};

// A keyed tone the demodulator follows now.
struct followed_tone {
  double frequency_hz = 0;  // its latest
  int signal = 0;           // the signal of the lines heard in it, 0 before the first
  std::string text;         // keyed since its last line, as read so far; read_followed_tones only
};

// The latest sound of the tones followed at one moment, taken from the
// stream so that their lines in progress can be read away from it, on
// another thread: taking it is quick, reading it is not.
class followed_sound {
 public:
  followed_sound();
  ~followed_sound();
  followed_sound(followed_sound&&) noexcept;
  followed_sound& operator=(followed_sound&&) noexcept;

  // Each tone followed then, strongest first, with the text keyed on it
  // since its last line as it reads so far: the line in progress.
  std::vector<followed_tone> read_lines_in_progress() const;

 private:
  friend class morse_demodulator;
  struct parts;
  std::unique_ptr<parts> parts_;
};

// The demodulator as a stream. Samples go in, in chunks of any size; each
// line comes out within about 3 s of its last key-up, counted in the
// stream's time. Memory stays the same however long the stream runs. The
// lines are the same whatever the chunks.
class morse_demodulator {
 public:
  // Throws sample_rate_error for a rate outside 4000-384000 Hz.
  explicit morse_demodulator(int sample_rate);
  ~morse_demodulator();
  morse_demodulator(morse_demodulator&&) noexcept;
  morse_demodulator& operator=(morse_demodulator&&) noexcept;

  // Takes the stream's next samples; returns the lines they completed.
  // Throws audio_error for a sample that is not a number.
  std::vector<heard_line> push_samples(std::span<const float> samples);
  // Ends the stream and returns the lines still open, the last of them cut
  // short if the stream ended inside it: once its token has begun after
  // the beacon's words; a line ended before that is not returned. Throws
  // no_beacon_error for a stream that was empty, silent or too short to
  // hold a line, and for one in which no line was heard at all (saying so
  // of a line ended before its token, else naming the strongest tone, and
  // saying so when it lies outside the band where the beacon is looked for).
  std::vector<heard_line> finish();

  // Seconds of the stream taken so far.
  double heard_seconds() const;
  // The tones keyed lately that are strong enough to be read, strongest
  // first.
  std::vector<followed_tone> list_followed_tones() const;
  // The same with up to the last 40 s of sound of each, to read their
  // lines in progress from; a copy, which the stream going on leaves alone.
  followed_sound take_followed_sound() const;
  // take_followed_sound().read_lines_in_progress(): reads seconds of sound
  // again, so ask once a second or so, not for every chunk.
  std::vector<followed_tone> read_followed_tones() const;

 private:
  struct stream;
  std::unique_ptr<stream> stream_;
};

// The beacon lines in mono `samples` taken at `sample_rate` Hz, in order of
// their first key-down: the stream above, fed the whole recording.
// The tone may lie anywhere from 200 to 3000 Hz (below 0.45 times the rate
// in a recording slower than 6.7 kHz) and drift by up to 30 Hz/s, keyed at 5
// to 50 WPM, with steady carriers beside it. Throws sample_rate_error for
// a rate outside 4000-384000 Hz, audio_error for an empty, silent or
// non-finite recording, one too short to hold a line, and one where no line is heard
// (naming the line it ends in before its token, or the strongest tone that
// was there).
std::vector<heard_line> demodulate_morse(std::span<const float> samples, int sample_rate);

}  // namespace ondravel
