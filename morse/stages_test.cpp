// Each stage of the demodulator on its own, fed a signal made for what it
// must do; the whole chain is tested in demodulate_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <optional>
#include <complex>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "morse/blanker.h"
#include "morse/carriers.h"
#include "morse/code.h"
#include "morse/front_end.h"
#include "test_signal/synthesize.h"
#include "morse/timing.h"
#include "morse/tone.h"
#include "morse/track_reader.h"

namespace ondravel::detail {
namespace {

constexpr int rate = 8000;

// A tone keyed on and off, `on` seconds each way, at `hz` plus a drift in Hz/s.
std::vector<float> key_tone(double seconds, double hz, double amplitude, double on, double drift = 0) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  double phase = 0;
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    phase += 2 * std::numbers::pi * (hz + drift * t) / rate;
    const bool down = std::fmod(t, 2 * on) < on;
    out[n] = down ? static_cast<float>(amplitude * std::sin(phase)) : 0.0f;
  }
  return out;
}

void add_noise(std::vector<float>& samples, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, static_cast<float>(sigma));
  for (float& s : samples) s += noise(random);
}

// Power of `hz` in `samples` (a Goertzel filter), as the square of its amplitude.
double measure_tone(std::span<const float> samples, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 4 * power / (static_cast<double>(samples.size()) * samples.size());
}

double measure_energy(std::span<const float> samples) {
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

// Pushes `in` through a stage in uneven chunks, then finishes it.
template <typename stage>
std::vector<float> run_stage(stage& s, std::span<const float> in) {
  std::vector<float> out;
  for (std::size_t at = 0, chunk = 1; at < in.size(); at += chunk, chunk = chunk * 7 % 997 + 1) {
    s.push_samples(in.subspan(at, std::min(chunk, in.size() - at)), out);
  }
  s.finish(out);
  return out;
}

TEST(ImpulseBlanker, RemovesACrashAndKeepsTheDots) {
  // 4 s of 30 ms dots, then one 3 ms crash 30 times louder between two dots.
  std::vector<float> in = key_tone(4, 700, 0.1, 0.03);
  add_noise(in, 0.01, 1);
  const std::size_t crash = static_cast<std::size_t>(3.045 * rate);  // in a gap
  for (std::size_t n = crash; n < crash + 24; ++n) in[n] = (n % 2 ? 3.0f : -3.0f);
  impulse_blanker blanker(rate);
  const std::vector<float> out = run_stage(blanker, in);
  ASSERT_EQ(out.size(), in.size());
  const auto around = [](const std::vector<float>& s, std::size_t first, std::size_t count) {
    return std::span(s).subspan(first, count);
  };
  EXPECT_LT(measure_energy(around(out, crash - 40, 100)), 0.01 * measure_energy(around(in, crash - 40, 100)));
  // Every dot but the two beside the crash, untouched.
  const std::size_t dot = static_cast<std::size_t>(0.06 * rate);
  for (std::size_t first = 0; first + dot <= in.size(); first += dot) {
    if (first + 2 * dot > crash && first < crash + 2 * dot) continue;
    ASSERT_NEAR(measure_energy(around(out, first, dot)), measure_energy(around(in, first, dot)), 1e-6) << first;
  }
}

TEST(ImpulseBlanker, KeepsALoudDotAt50WpmAfterQuiet) {
  // 3 s of noise, then one 24 ms dot 30 times louder than anything before.
  std::vector<float> in(static_cast<std::size_t>(3.5 * rate), 0.0f);
  add_noise(in, 0.01, 4);
  const auto first = static_cast<std::size_t>(3 * rate), length = static_cast<std::size_t>(0.024 * rate);
  const std::vector<float> dot = key_tone(0.024, 700, 0.3, 1);
  for (std::size_t n = 0; n < length; ++n) in[first + n] += dot[n];
  impulse_blanker blanker(rate);
  const std::vector<float> out = run_stage(blanker, in);
  ASSERT_EQ(out.size(), in.size());
  const auto energy = [&](const std::vector<float>& s) { return measure_energy(std::span(s).subspan(first, length)); };
  EXPECT_NEAR(energy(out), energy(in), 1e-6);
}

TEST(CarrierCanceller, RemovesACarrierAndKeepsAKeyedTone50HzAway) {
  std::vector<float> in = key_tone(24, 1050, 0.1, 0.25);
  const std::vector<float> carrier = key_tone(24, 1000, 0.5, 1000);
  for (std::size_t n = 0; n < in.size(); ++n) in[n] += carrier[n];
  add_noise(in, 0.01, 2);
  carrier_canceller canceller(rate);
  const std::vector<float> out = run_stage(canceller, in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_NEAR(canceller.loudest().frequency_hz, 1000, 1);
  // Once it has been found: the last 10 s.
  const std::span<const float> before = std::span(in).last(10 * rate), after = std::span(out).last(10 * rate);
  EXPECT_LT(measure_tone(after, 1000), 0.001 * measure_tone(before, 1000));
  EXPECT_NEAR(10 * std::log10(measure_tone(after, 1050) / measure_tone(before, 1050)), 0, 0.5);
}

TEST(ToneTracker, FollowsAToneDrifting20HzPerSecond) {
  std::vector<float> in = key_tone(12, 800, 0.1, 0.06, 20);
  add_noise(in, 0.02, 3);
  tone_tracker tracker(rate);
  tracker.push_samples(in);
  tracker.finish();
  const tone_trace* longest = nullptr;
  for (const tone_trace& t : tracker.traces()) {
    if (longest == nullptr || t.points.size() > longest->points.size()) longest = &t;
  }
  ASSERT_NE(longest, nullptr);
  const tone_track track = tracker.fit_track(*longest, 0, tracker.blocks_done() - 1);
  for (double t : {1.0, 4.0, 7.0, 10.0}) EXPECT_NEAR(find_frequency(track, t), 800 + 20 * t, 5) << t;
}

// A lossy codec codes the noise faithfully up to about 2.3 kHz; above it
// spends its bits on a few coefficients and leaves holes between them, so
// that tones there come and go from frame to frame as keying does, far
// above their own quiet fifth. Taken for keying, they weighed 15 times the
// keyed tone.
TEST(ToneTracker, TakesACodecsScatteredLeftoversForLessThanKeying) {
  const double seconds = 20;
  std::vector<float> noise(static_cast<std::size_t>(seconds * rate));
  add_noise(noise, 0.16, 7);
  // Low-passed: a windowed sinc, 6 dB down at 2300 Hz and 50 dB at 2550 Hz.
  constexpr int taps = 101;
  std::vector<double> fir(taps);
  for (int i = 0; i < taps; ++i) {
    const double x = i - taps / 2, cut = 2300.0 / rate;
    const double sinc = x == 0 ? 2 * cut : std::sin(2 * std::numbers::pi * cut * x) / (std::numbers::pi * x);
    fir[static_cast<std::size_t>(i)] = sinc * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (taps - 1)));
  }
  std::vector<float> in = key_tone(seconds, 700, 0.1, 0.18);
  for (std::size_t n = taps; n < in.size(); ++n) {
    double sum = 0;
    for (std::size_t i = 0; i < taps; ++i) sum += fir[i] * noise[n - i];
    in[n] += static_cast<float>(sum);
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<double> any(0, 1);
  const auto frame = static_cast<std::size_t>(0.08 * rate);
  for (double hz = 2400; hz < 3000; hz += 25) {
    const double phase = 2 * std::numbers::pi * any(random);
    for (std::size_t start = 0; start < in.size(); start += frame) {
      if (any(random) < 0.5) continue;
      for (std::size_t n = start; n < std::min(in.size(), start + frame); ++n) {
        in[n] += static_cast<float>(0.03 * std::sin(phase + 2 * std::numbers::pi * hz * static_cast<double>(n) / rate));
      }
    }
  }
  tone_tracker tracker(rate);
  tracker.push_samples(in);
  tracker.finish();
  const tone_trace* strongest = nullptr;
  for (const tone_trace& t : tracker.traces()) {
    if (strongest == nullptr || t.total > strongest->total) strongest = &t;
  }
  ASSERT_NE(strongest, nullptr);
  EXPECT_NEAR(tracker.bin_frequency(strongest->bin), 700, 10);
  for (const tone_trace& t : tracker.traces()) {
    if (&t != strongest) {
      EXPECT_LT(t.total, 0.7 * strongest->total) << tracker.bin_frequency(t.bin) << " Hz";
    }
  }
}

// The front end's output does not depend on how the stream is cut up.
TEST(FrontEnd, GivesTheSameSoundAndTracesWhateverTheChunks) {
  std::vector<float> in = key_tone(8, 600, 0.1, 0.08);
  add_noise(in, 0.02, 4);
  const auto run = [&](std::size_t chunk) {
    front_end front(11025, 20);
    std::vector<float> sound;
    for (std::size_t at = 0; at < in.size(); at += chunk) {
      front.push_samples(std::span(in).subspan(at, std::min(chunk, in.size() - at)));
      while (front.take_slab()) {
      }
    }
    front.finish();
    std::vector<double> bins;
    for (const tone_trace& t : front.tracker().traces()) {
      for (const trace_point& p : t.points) bins.push_back(p.bin);
    }
    const kept_sound kept = front.sound();
    return std::make_pair(std::vector<float>(kept.samples.begin(), kept.samples.end()), bins);
  };
  const auto whole = run(in.size());
  EXPECT_FALSE(whole.second.empty());
  for (std::size_t chunk : {1u, 441u, 4096u}) EXPECT_EQ(run(chunk), whole) << chunk;
}

// The track reader without the scheduler: a synthesized line, and the
// track it was keyed on.
TEST(TrackReader, ReadsOneLineAlongItsTrack) {
  std::mt19937_64 random(7);
  synthesis s;
  s.lines = {"HOLLENT QW4NID 000000 807E8066AA"};
  s.sample_rate = rate;
  s.tone_hz = 720;
  s.snr_db = 5;
  const std::vector<float> samples = synthesize_beacon(s, random);
  struct track_case {
    double hz;
    std::size_t lines;
  };
  for (const track_case& c : {track_case{720, 1}, track_case{1500, 0}}) {
    const tone_track track{0, 1, {c.hz}};
    const track_reading reading = read_track(samples, rate, track, true);
    ASSERT_EQ(reading.lines.size(), c.lines) << c.hz;
    if (c.lines == 0) continue;
    const heard_line& line = reading.lines.front();
    EXPECT_EQ(line.text, s.lines.front());
    EXPECT_GE(line.token_confidence, confident_token);
    EXPECT_NEAR(line.frequency_hz, 720, 0.01);
    EXPECT_NEAR(line.speed_wpm, s.wpm, 1);
    EXPECT_NEAR(line.start_seconds, s.lead_seconds, 0.02);
  }
}

// A beacon line keyed at `hz`, 10 dB over the noise, with its marks and
// the index of its token's first mark.
struct keyed_line {
  std::vector<float> samples;
  std::vector<keyed_mark> marks;
  std::size_t token_mark = 0;
};
keyed_line key_beacon_line(std::string line, double hz, unsigned seed) {
  std::mt19937_64 random(seed);
  synthesis s;
  s.lines = {line};
  s.sample_rate = rate;
  s.tone_hz = hz;
  s.snr_db = 10;
  keyed_line keyed;
  keyed.samples = synthesize_beacon(s, random, &keyed.marks);
  for (char c : std::string_view(line).substr(0, line.rfind(' '))) {
    if (c != ' ') keyed.token_mark += find_morse_code(c).size();
  }
  return keyed;
}

// "000000" keys the tone down in nine frames of ten, the frames smearing
// the gaps between dashes, so that the tone's quiet fifth over 20 s can be
// the tone itself. Taken for its floor, it left the token's keying no
// contrast, the trace wandered off onto the keying's sidebands and the
// line was lost: when the floors were refreshed, which the dead air before
// the sound decides. Through the token the tone stays the heaviest.
TEST(ToneTracker, KeepsFollowingAToneKeyedDownNineFramesInTen) {
  const keyed_line keyed = key_beacon_line("HOLLENT QW4NID 000000 807E8066AA", 700, 7);
  const double token_starts = keyed.marks[keyed.token_mark].start_seconds, line_ends = keyed.marks.back().end_seconds;
  for (double dead_air = 0; dead_air < 4; dead_air += 0.25) {
    std::vector<float> in(static_cast<std::size_t>(dead_air * rate), 0.0f);
    in.insert(in.end(), keyed.samples.begin(), keyed.samples.end());
    tone_tracker tracker(rate);
    tracker.push_samples(in);
    tracker.finish();
    std::map<int, std::pair<double, double>> keyed_in_token;  // trace: weight, weighted frequency
    for (const tone_trace& t : tracker.traces()) {
      for (const trace_point& p : t.points) {
        const double at = tracker.block_seconds(p.block) - dead_air;
        if (at < token_starts || at > line_ends) continue;
        keyed_in_token[t.id].first += p.weight;
        keyed_in_token[t.id].second += p.weight * tracker.bin_frequency(p.bin);
      }
    }
    const auto heaviest = std::max_element(keyed_in_token.begin(), keyed_in_token.end(),
                                           [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    ASSERT_NE(heaviest, keyed_in_token.end()) << dead_air;
    EXPECT_NEAR(heaviest->second.second / heaviest->second.first, 700, 6) << dead_air << " s of dead air";
  }
}

// Sound that begins inside a token's first digit, as a pass caught late or
// a capture that lost its start: 7 (--...) without its first dash keys B
// (-...), a digit too. Nothing of the line before the token was heard, so
// its token is never sure.
TEST(TrackReader, IsNeverSureOfATokenHeardWithoutItsWords) {
  const keyed_line keyed = key_beacon_line("HOLLENT QW4NID 000000 707E8066AA", 720, 7);
  const std::vector<keyed_mark>& marks = keyed.marks;
  const std::size_t t = keyed.token_mark;
  ASSERT_GT(marks.size(), t + 1);
  // From the middle of the gap after the 7's first dash.
  const double from = (marks[t].end_seconds + marks[t + 1].start_seconds) / 2;
  const auto first = static_cast<std::size_t>(from * rate);
  const tone_track track{0, 1, {720}};
  const track_reading reading = read_track(std::span(keyed.samples).subspan(first), rate, track, true);
  ASSERT_EQ(reading.lines.size(), 1u);
  EXPECT_EQ(reading.lines.front().text.back(), 'A') << reading.lines.front().text;
  EXPECT_LT(reading.lines.front().token_confidence, confident_token) << reading.lines.front().text;
}

// Ten hexadecimal digits after words that are not the beacon's, nor an end
// of them, are someone else's text, or a rhythm a fade makes: spin fades
// 30 dB deep three times a second left only their crests, and a line of
// them read EEE EEEEE EEEEEEEEEE at 0.9998. Read right, still not sure.
TEST(TrackReader, IsNeverSureOfATokenAfterOtherWords) {
  for (const char* text : {"EEE EEEEE EEEEEEEEEE", "CQ DE W1AW 5A0B7C2D9E"}) {
    const keyed_line keyed = key_beacon_line(text, 700, 5);
    const track_reading reading = read_track(keyed.samples, rate, {0, 1, {700}}, true);
    ASSERT_EQ(reading.lines.size(), 1u) << text;
    const heard_line& line = reading.lines.front();
    EXPECT_EQ(line.text, text);
    EXPECT_LT(line.token_confidence, confident_token) << text;
  }
}

// Something keyed at the tone between a 6's dash and its first dot, as a
// voice's harmonic crossing it: -.... reads as a dash of five dots and three
// dots, B. No sender of this line's even hand keys such a dash, so the
// token is not sure.
TEST(TrackReader, IsNotSureOfAMarkRunTogetherWithTheNext) {
  // At 800 Hz a cycle is ten samples, so that a cycle copied on goes on in phase.
  keyed_line keyed = key_beacon_line("HOLLENT QW4NID 000000 6A2F5C0B81", 800, 3);
  const std::vector<keyed_mark>& marks = keyed.marks;
  const std::size_t t = keyed.token_mark;
  ASSERT_GT(marks.size(), t + 1);
  // From inside the dash's top to the dot's rise, the dash goes on.
  const auto from = static_cast<std::size_t>((marks[t].end_seconds - 0.01) * rate);
  const auto to = static_cast<std::size_t>((marks[t + 1].start_seconds + 0.005) * rate);
  std::vector<float>& samples = keyed.samples;
  for (std::size_t n = from; n < to; ++n) samples[n] = samples[n - 10];
  const tone_track track{0, 1, {800}};
  const track_reading reading = read_track(samples, rate, track, true);
  ASSERT_EQ(reading.lines.size(), 1u);
  const heard_line& line = reading.lines.front();
  EXPECT_EQ(line.text.substr(line.text.size() - 10, 1), "B") << line.text;
  EXPECT_LT(line.token_confidence, confident_token) << line.text;
}

// Complex envelope values 8 ms apart of keying that repeats `pattern`
// (1 key-down, 0 up, a unit each), in noise of `noise_sd` a component,
// under a level of `gain(t)`.
template <class level>
std::vector<std::complex<float>> key_envelope(std::string_view pattern, double unit, double seconds, level gain, unsigned seed,
                                              float noise_sd = 0.1f) {
  constexpr double step = 0.008;
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, noise_sd);
  std::vector<std::complex<float>> values(static_cast<std::size_t>(seconds / step));
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double t = static_cast<double>(j) * step;
    const bool down = pattern[static_cast<std::size_t>(t / unit) % pattern.size()] == '1';
    values[j] = std::complex<float>(down ? static_cast<float>(gain(t)) : 0.0f, 0.0f) + std::complex<float>(noise(random), noise(random));
  }
  return values;
}

// A tumbling satellite's spin fades 20 dB deep twice a second are followed
// as they go, at the key-down level itself, over a whole beacon line as
// over longer stretches; keying that only repeats itself, slowly and evenly,
// is not taken for them, nor is keying at a steady level.
TEST(FollowSpin, FollowsSpinFadesAndTakesNoKeyingForThem) {
  // Dots and dashes at random, letter gaps between every few: keying that
  // never repeats itself.
  std::string letters;
  std::mt19937 random(4);
  while (letters.size() < 600) {
    letters += std::bernoulli_distribution(0.5)(random) ? "10" : "1110";
    if (std::bernoulli_distribution(0.3)(random)) letters += "00";
  }
  const auto spin = [](double t) { return std::pow(10.0, -20.0 / 20 * (1 - std::cos(2 * std::numbers::pi * 2 * t)) / 2); };
  const auto steady = [](double) { return 1.0; };
  for (double seconds : {30.0, 20.0}) {
    // In the nulls each value's key-down power stands 7 dB over the noise,
    // as at +10 dB in 2500 Hz.
    const std::vector<std::complex<float>> faded = key_envelope(letters, 0.06, seconds, spin, 1, 0.03f);
    const std::optional<followed_levels> followed = follow_spin(faded, estimate_levels(faded), 0.008, 0.06);
    ASSERT_TRUE(followed.has_value()) << seconds;
    EXPECT_TRUE(followed->fading);
    // The keyed magnitude, 1 at the crests and 20 dB down in the nulls, in
    // step with the fade, and as far down on the way.
    const auto level_db = [&](double t) { return 20 * std::log10(followed->amplitude[static_cast<std::size_t>(t / 0.008)]); };
    for (double crest : {5.0, 12.0, 18.5}) {
      for (double after : {0.0, 0.0625, 0.125, 0.1875, 0.25}) {
        EXPECT_NEAR(level_db(crest + after), 20 * std::log10(spin(crest + after)), 2) << seconds << " s, " << crest << " + " << after;
      }
    }
  }
  // A dot and its gap over and over at 5 WPM, and keying at one level.
  EXPECT_FALSE(follow_spin(key_envelope("10", 0.24, 60, steady, 2), {0.02, 1}, 0.008, 0.24).has_value());
  EXPECT_FALSE(follow_spin(key_envelope(letters, 0.06, 30, steady, 3), {0.02, 1}, 0.008, 0.06).has_value());
}

// A stronger tone 50 Hz away lies inside the plain window's main lobe; the
// nulled window takes nothing from it and still all of the tone followed.
TEST(MixDown, TakesNothingFromANulledToneBeside) {
  const tone_track own{0, 1, {1000}}, stronger{0, 1, {1050}};
  const std::vector<float> ours = key_tone(4, 1000, 0.1, 1000), theirs = key_tone(4, 1050, 0.2, 1000);
  const auto loudest = [](const baseband& b) {
    double most = 0;
    for (std::size_t j = 4; j + 4 < b.values.size(); ++j) most = std::max(most, static_cast<double>(std::abs(b.values[j])));
    return most;
  };
  const baseband plain = mix_down(theirs, rate, own, 0.012), nulled = mix_down(theirs, rate, own, 0.012, 0, &stronger);
  EXPECT_GT(loudest(plain), 0.2 * 0.2 * plain.tone_gain);
  EXPECT_LT(loudest(nulled), 0.002 * loudest(plain));
  // Its own tone, steady at the gain the nulled window says it has.
  const baseband kept = mix_down(ours, rate, own, 0.012, 0, &stronger);
  for (std::size_t j = 4; j + 4 < kept.values.size(); ++j) EXPECT_NEAR(std::abs(kept.values[j]), 0.1 * kept.tone_gain, 0.002 * kept.tone_gain) << j;
  EXPECT_LT(kept.tone_gain, plain.tone_gain);
  EXPECT_GT(kept.noise_gain, 0);
}

// A beacon line beside a station keying 50 Hz away and 6 dB stronger: the
// track reader told where that station is reads the line through it.
TEST(TrackReader, ReadsALineBesideAStrongerStationItIsToldOf) {
  std::mt19937_64 random(11);
  synthesis s;
  s.lines = {"HOLLENT QW4NID 000000 21F0A0FF00"};
  s.sample_rate = rate;
  s.tone_hz = 720;
  s.snr_db = 5;
  other_station station;
  station.offset_hz = 50;
  station.level_db = 6;
  station.wpm = 18;
  s.stations.push_back(station);
  const std::vector<float> samples = synthesize_beacon(s, random);
  const tone_track own{0, 1, {720}}, stronger{0, 1, {770}};
  const track_reading reading = read_track(samples, rate, own, true, &stronger);
  ASSERT_EQ(reading.lines.size(), 1u);
  EXPECT_EQ(reading.lines.front().text, s.lines.front());
  EXPECT_GE(reading.lines.front().token_confidence, confident_token);
  const track_reading unaware = read_track(samples, rate, own, true);
  EXPECT_TRUE(std::none_of(unaware.lines.begin(), unaware.lines.end(), [&](const heard_line& line) {
    return line.text == s.lines.front() && line.token_confidence >= confident_token;
  }));
}

}  // namespace
}  // namespace ondravel::detail
