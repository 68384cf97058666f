// Recordings of a keyed Morse tone with the faults of a real one: drift,
// uneven or hand keying, fading, other carriers and stations, voice, crashes,
// a receiver's CW filter and noise. Tests and benchmarks make their
// recordings with it.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ondravel {

// A steady tone besides the keyed one.
struct carrier {
  double frequency_hz = 1000;
  double level_db = 0;  // relative to the keyed tone's key-down power
};

// Another station keying on its own, as on a crowded band. Only the beacon
// fades; the station follows the beacon's drift, so the two stay
// `offset_hz` apart.
struct other_station {
  double offset_hz = 300;  // from the keyed tone; negative: below it
  double level_db = 0;     // key-down power relative to the keyed tone's
  std::string text;        // empty: a made-up QSO that lasts the recording
  double wpm = 18;
  double start_seconds = 0;  // its first key-down, from the recording's start
  double jitter = 0.1;       // as `synthesis::jitter`, for marks and gaps alike
};

// What to key and how. Times are in seconds; a unit is one dot, 1.2 / wpm.
struct synthesis {
  std::vector<std::string> lines;  // keyed in turn, `line_gap_seconds` apart
  int sample_rate = 22050;
  double wpm = 20;
  double tone_hz = 700;  // at the middle of the recording
  double drift_hz_per_second = 0;
  double jitter = 0;  // standard deviation of each element's and gap's relative length change
  double weight = 0;  // units added to every mark and taken from the gap after it
  // Hand keying: a dah's length in units, and gaps varied by `gap_jitter`
  // instead of `jitter`.
  double dah_units = 3;
  std::optional<double> gap_jitter;
  // Farnsworth spacing: below `wpm`, the letter and word gaps are stretched
  // so that the text goes at this speed while characters keep `wpm`.
  double farnsworth_wpm = 0;
  double edge_seconds = 0.005;  // raised-cosine rise and fall
  double fade_hz = 0;           // slow fading: its rate,
  double fade_depth_db = 0;     // and how far the level falls at its deepest
  // Rayleigh fading: the tone's amplitude times |h|, h a complex Gaussian
  // process low-pass filtered to `rayleigh_hz` (its power spectrum -3 dB
  // there; fades last about 1 / rayleigh_hz s) and scaled to unit mean power
  // over the recording. 0: none. `rayleigh_depth_db` limits the fades: the
  // power gain is held at that many dB below the mean instead of falling
  // further.
  double rayleigh_hz = 0;
  std::optional<double> rayleigh_depth_db;
  std::vector<carrier> carriers;
  std::vector<other_station> stations;
  // Voice: 300-2500 Hz noise spoken in syllables of 1/6 to 1/3 s, in bursts
  // between pauses. Its peak envelope power, at a syllable's middle, relative
  // to the keyed tone's key-down power; none: no voice.
  std::optional<double> voice_db;
  // Voiced speech: a pitch of 85-250 Hz that glides within each syllable,
  // its harmonics up to 3.4 kHz shaped by three formants that move from
  // syllable to syllable, in the same syllables and pauses as `voice`.
  // Each harmonic is a tone that wanders, as a receiver left on a voice
  // channel hears it. Its mean power over the recording relative to the
  // keyed tone's key-down power; none: no speech.
  std::optional<double> speech_db;
  // Static crashes: bursts of white noise whose amplitude decays as
  // exp(-t / impulse_seconds), at random times `impulses_per_second` on
  // average, their power starting `impulse_db` above the keyed tone's
  // key-down power.
  double impulses_per_second = 0;
  double impulse_db = 30;
  double impulse_seconds = 0.002;
  double lead_seconds = 1;
  double line_gap_seconds = 3;
  double trail_seconds = 1;
  std::optional<double> snr_db;  // key-down power over noise power in 2500 Hz; none: no noise
  double amplitude = 0.25;       // key-down tone peak
  // A receiver's CW filter: everything, noise included, passes a band-pass
  // this wide (Butterworth, eighth-order edges, -3 dB at tone_hz +- half the
  // width). `snr_db` still counts the noise in 2500 Hz before the filter.
  // 0: flat.
  double cw_filter_hz = 0;
  // The recording ends this long before the last line's last key-up instead
  // of `trail_seconds` after it; negative: after it.
  std::optional<double> cut_seconds;
};

// One key-down of the keyed lines as rendered: when, and how far fading
// brought its power down, on average over it (0 dB: not at all).
struct keyed_mark {
  double start_seconds = 0;
  double end_seconds = 0;
  double fade_db = 0;
};

// The recording `settings` describe, mono, at `settings.sample_rate`. Jitter,
// fading, made-up QSOs and every noise come from `random`. Characters without
// a Morse code are keyed as a word gap. Throws std::invalid_argument for a
// sample rate, speed or tone that cannot be rendered. `marks`, when given,
// receives the lines' key-downs in order, those the recording cuts off too.
std::vector<float> synthesize_beacon(const synthesis& settings, std::mt19937_64& random,
                                     std::vector<keyed_mark>* marks = nullptr);

// A line as the beacon keys it, "HOLLENT QW4NID 000000 " and a random
// 10-digit hexadecimal token.
std::string make_beacon_line(std::mt19937_64& random);

// An ordinary exchange of calls, reports and names, such as "CQ CQ DE W1AW
// W1AW K", long enough to last `seconds` at `wpm`. No word of it is ten
// hexadecimal digits.
std::string make_qso_text(std::mt19937_64& random, double seconds, double wpm);

// Seconds from the first key-down of `line` to its last key-up at `wpm`,
// without jitter or weight.
double measure_line_seconds(std::string_view line, double wpm);
// The same with the dah length and Farnsworth spacing of `keying`.
double measure_line_seconds(std::string_view line, const synthesis& keying);

}  // namespace ondravel
