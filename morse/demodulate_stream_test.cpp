// The demodulator as a stream: lines heard while the sound goes on, the
// same whatever the chunks, a line the stream ends inside, and why a
// recording gave no line.
#include "morse/demodulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "decoding/beacon.h"
#include "morse/code.h"
#include "test_signal/synthesize.h"

namespace ondravel {
namespace {

// The message of the audio_error or sample_rate_error demodulate_morse
// throws; fails the test if nothing is thrown.
std::string find_error(std::span<const float> samples, int sample_rate) {
  try {
    demodulate_morse(samples, sample_rate);
  } catch (const audio_error& e) {
    return e.what();
  } catch (const sample_rate_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// The reason of the no_beacon_error demodulate_morse throws, or what else
// it threw.
std::string find_reason(std::span<const float> samples, int sample_rate) {
  try {
    demodulate_morse(samples, sample_rate);
  } catch (const no_beacon_error& e) {
    return e.reason();
  } catch (const std::exception& e) {
    return std::string("not a no_beacon_error: ") + e.what();
  }
  return "nothing was thrown";
}

// A pass as a stream: three beacon lines at 22.05 kHz, another station's
// QSO 300 Hz below all the while, a carrier and static crashes.
std::vector<float> synthesize_pass(const synthesis& keying, std::vector<std::string>& lines) {
  std::mt19937_64 random(5);
  synthesis s = keying;
  s.lines = {make_beacon_line(random), make_beacon_line(random), make_beacon_line(random)};
  s.jitter = 0.05;
  s.drift_hz_per_second = 3;
  s.carriers = {{1100, 10}};
  other_station qso;
  qso.offset_hz = -300;
  qso.level_db = -3;
  s.stations = {qso};
  s.impulses_per_second = 1;
  s.snr_db = 6;
  lines = s.lines;
  return synthesize_beacon(s, random);
}

// Fed a tenth of a second at a time, as a sound card would: each line
// heard, and the stream's time when it came out.
std::vector<std::pair<heard_line, double>> hear_in_tenths(std::span<const float> samples, int sample_rate) {
  morse_demodulator demodulator(sample_rate);
  const std::size_t chunk = static_cast<std::size_t>(sample_rate) / 10;
  std::vector<std::pair<heard_line, double>> heard;
  for (std::size_t i = 0; i < samples.size(); i += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - i);
    for (heard_line& line : demodulator.push_samples(samples.subspan(i, n))) {
      heard.emplace_back(std::move(line), static_cast<double>(i + n) / sample_rate);
    }
  }
  for (heard_line& line : demodulator.finish()) heard.emplace_back(std::move(line), demodulator.heard_seconds());
  return heard;
}

TEST(MorseDemodulator, HearsEachLineSoonAfterItsLastKeyUp) {
  // Fed a tenth of a second at a time, as a sound card would: each line
  // comes out within 3 s of its end, counted in the stream's time, the
  // slowest speed and the longest gaps included; lines that follow
  // closely are read apart, though the pause after one is read with the
  // start of the next; and a line after which the sound goes silent (a
  // squelch, a sound card with nothing playing) comes out too.
  struct {
    const char* name;
    double wpm, farnsworth_wpm, line_gap_seconds, trail_seconds, silence_seconds;
  } cases[] = {{"10 WPM", 10, 0, 3, 4, 0},
               {"30 WPM, lines 1.5 s apart", 30, 0, 1.5, 4, 0},
               {"Farnsworth 20 over 10 WPM", 20, 10, 3, 4, 0},
               {"silence 0.3 s after the last line", 20, 0, 3, 0.3, 10},
               {"silence 2 s after the last line", 20, 0, 3, 2, 10}};
  for (const auto& c : cases) {
    synthesis s;
    s.wpm = c.wpm;
    s.farnsworth_wpm = c.farnsworth_wpm;
    s.line_gap_seconds = c.line_gap_seconds;
    s.trail_seconds = c.trail_seconds;
    std::vector<std::string> lines;
    std::vector<float> samples = synthesize_pass(s, lines);
    samples.resize(samples.size() + static_cast<std::size_t>(c.silence_seconds * s.sample_rate), 0.0f);
    std::vector<std::pair<heard_line, double>> heard = hear_in_tenths(samples, s.sample_rate);
    ASSERT_EQ(heard.size(), lines.size()) << c.name;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      const auto& [line, when] = heard[i];
      EXPECT_EQ(line.text, lines[i]) << c.name;
      EXPECT_GE(line.token_confidence, confident_token) << c.name << " " << i;
      EXPECT_LE(when - line.end_seconds, 3.0) << c.name << " " << i;
    }
  }
}

TEST(MorseDemodulator, HearsTheBeaconBesideBurstsThatReadAsNothing) {
  // Short bursts of fast keying at four other tones, a few letters every
  // two or three seconds, as a codec's artefacts or a contest's calls make
  // them: each pause makes their traces due, and each reading hears
  // nothing. Read again and again, they must not spend what reading the
  // beacon needs: its lines come out soon after each ends, not when the
  // stream does.
  std::mt19937_64 random(11);
  synthesis s;
  s.sample_rate = 8000;
  s.snr_db = 10;
  s.jitter = 0.05;
  for (int k = 0; k < 4; ++k) s.lines.push_back(make_beacon_line(random));
  const double seconds = 1 + 4 * (measure_line_seconds(s.lines[0], s.wpm) + s.line_gap_seconds);
  std::uniform_real_distribution<double> pause(2, 3);
  std::uniform_int_distribution<std::size_t> letter(0, morse_alphabet().size() - 1);
  for (double offset : {900.0, 1100.0, 1300.0, 1500.0}) {
    for (double start = pause(random); start < seconds; start += pause(random)) {
      other_station burst;
      burst.offset_hz = offset;
      burst.level_db = -6;
      burst.wpm = 40;
      burst.start_seconds = start;
      for (int n = 0; n < 4; ++n) burst.text += morse_alphabet()[letter(random)];
      s.stations.push_back(burst);
    }
  }
  const std::vector<float> samples = synthesize_beacon(s, random);
  std::vector<std::pair<heard_line, double>> heard = hear_in_tenths(samples, s.sample_rate);
  std::erase_if(heard, [](const auto& h) { return h.first.token_confidence < confident_token; });
  ASSERT_EQ(heard.size(), s.lines.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const auto& [line, when] = heard[i];
    EXPECT_EQ(line.text, s.lines[i]) << i;
    EXPECT_LE(when - line.end_seconds, 5.0) << i;
  }
}

TEST(MorseDemodulator, ReadsTheLineInProgress) {
  // Asked in the second line's token, between its third and fourth digits,
  // with another station calling beside it: the beacon's tone reads the
  // second line so far, not the first, which has been reported. The sound
  // of the last few tenths of a second is still on its way, so the last
  // character may be read from part of its marks.
  std::mt19937_64 random(9);
  synthesis s;
  s.lines = {make_beacon_line(random), make_beacon_line(random)};
  s.sample_rate = 8000;
  s.jitter = 0.05;
  s.snr_db = 6;
  other_station qso;
  qso.offset_hz = -300;
  qso.level_db = -3;
  s.stations = {qso};
  std::vector<keyed_mark> marks;
  const std::vector<float> samples = synthesize_beacon(s, random, &marks);
  const std::string so_far = s.lines[1].substr(0, s.lines[1].size() - 7);
  std::size_t keyed = 0;
  for (char c : s.lines[0] + so_far) keyed += c == ' ' ? 0 : find_morse_code(c).size();
  const double asked = marks[keyed - 1].end_seconds + 2 * 1.2 / s.wpm;

  morse_demodulator demodulator(s.sample_rate);
  std::vector<heard_line> heard;
  const std::size_t chunk = static_cast<std::size_t>(s.sample_rate) / 10;
  const auto until = static_cast<std::size_t>(asked * s.sample_rate);
  for (std::size_t i = 0; i < until; i += chunk) {
    for (heard_line& line : demodulator.push_samples(std::span(samples).subspan(i, std::min(chunk, until - i)))) {
      heard.push_back(std::move(line));
      // Once a line is out, nothing of it is in progress; the other
      // station's calling is.
      for (const followed_tone& t : demodulator.read_followed_tones()) {
        EXPECT_EQ(t.text.empty(), std::abs(t.frequency_hz - 700) < 20) << t.frequency_hz << " Hz: " << t.text;
      }
    }
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].text, s.lines[0]);
  const std::vector<followed_tone> tones = demodulator.read_followed_tones();
  const auto beacon = std::find_if(tones.begin(), tones.end(), [](const followed_tone& t) { return std::abs(t.frequency_hz - 700) < 20; });
  ASSERT_NE(beacon, tones.end());
  const std::string& text = beacon->text;
  ASSERT_GE(text.size(), so_far.size() - 1);
  EXPECT_EQ(text.substr(0, text.size() - 1), s.lines[1].substr(0, text.size() - 1));
  EXPECT_EQ(beacon->signal, heard[0].signal);
  for (const followed_tone& t : demodulator.list_followed_tones()) EXPECT_EQ(t.text, "");

  // Taken now and read later, as a window's thread would, after the stream
  // has gone on: the same reading.
  const followed_sound taken = demodulator.take_followed_sound();
  demodulator.push_samples(std::span(samples).subspan(until, std::min<std::size_t>(5 * s.sample_rate, samples.size() - until)));
  const std::vector<followed_tone> later = taken.read_lines_in_progress();
  ASSERT_EQ(later.size(), tones.size());
  for (std::size_t k = 0; k < tones.size(); ++k) {
    EXPECT_EQ(later[k].text, tones[k].text);
    EXPECT_EQ(later[k].frequency_hz, tones[k].frequency_hz);
  }
}

TEST(MorseDemodulator, HearsTheSameWhateverTheChunks) {
  std::vector<std::string> lines;
  const std::vector<float> samples = synthesize_pass(synthesis{}, lines);
  const std::vector<heard_line> whole = demodulate_morse(samples, 22050);
  ASSERT_EQ(whole.size(), lines.size());
  // Random sizes from a single sample to ten seconds.
  std::mt19937_64 random(12);
  for (int trial = 0; trial < 3; ++trial) {
    morse_demodulator demodulator(22050);
    std::vector<heard_line> heard;
    for (std::size_t i = 0; i < samples.size();) {
      const std::size_t most = std::uniform_int_distribution<int>(0, 2)(random) == 0 ? 30 : 220500;
      const std::size_t n = std::min(std::uniform_int_distribution<std::size_t>(1, most)(random), samples.size() - i);
      for (heard_line& line : demodulator.push_samples(std::span(samples).subspan(i, n))) heard.push_back(std::move(line));
      i += n;
    }
    for (heard_line& line : demodulator.finish()) heard.push_back(std::move(line));
    ASSERT_EQ(heard.size(), whole.size()) << trial;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(heard[i].text, whole[i].text) << trial;
      EXPECT_EQ(heard[i].start_seconds, whole[i].start_seconds) << trial;
      EXPECT_EQ(heard[i].end_seconds, whole[i].end_seconds) << trial;
      EXPECT_EQ(heard[i].frequency_hz, whole[i].frequency_hz) << trial;
      EXPECT_EQ(heard[i].snr_db, whole[i].snr_db) << trial;
      EXPECT_EQ(heard[i].token_confidence, whole[i].token_confidence) << trial;
      EXPECT_EQ(heard[i].digit_confidence, whole[i].digit_confidence) << trial;
      EXPECT_EQ(heard[i].signal, whole[i].signal) << trial;
    }
  }
}

TEST(MorseDemodulator, ReportsALineTheStreamEndsInsideItsTokenAsUnsure) {
  // The stream ends, as at the end of a recording or at Stop, seconds
  // before the second line's last key-up: inside its token, the line comes
  // out of finish(), cut short and never confident, the digits keyed by
  // then read right and those not keyed at most a guess among sixteen.
  // Ended inside the words before the token, the line is not reported.
  const std::string first = "HOLLENT QW4NID 000000 807E8066AA", second = "HOLLENT QW4NID 000000 21F0A0FF00";
  const std::string_view token = std::string_view(second).substr(second.size() - 10);
  struct {
    double cut_seconds;  // before the last key-up
    int digits_keyed;    // wholly, before the cut
  } cases[] = {{0.3, 9}, {2, 8}, {4, 5}, {5.5, 3}, {9, 0}};
  for (const auto& c : cases) {
    std::mt19937_64 random(7);
    synthesis s;
    s.lines = {first, second};
    s.sample_rate = 8000;
    s.wpm = 24;
    s.tone_hz = 900;
    s.jitter = 0.03;
    s.snr_db = 12;
    s.cut_seconds = c.cut_seconds;
    std::vector<keyed_mark> marks;
    const std::vector<float> samples = synthesize_beacon(s, random, &marks);
    const double end = static_cast<double>(samples.size()) / s.sample_rate;
    // Each token digit's first and last mark, from the synthesizer's.
    std::size_t mark = marks.size();
    for (char d : token) mark -= find_morse_code(d).size();
    std::vector<std::pair<double, double>> digits;
    for (char d : token) {
      const std::size_t n = find_morse_code(d).size();
      digits.emplace_back(marks[mark].start_seconds, marks[mark + n - 1].end_seconds);
      mark += n;
    }
    const auto keyed = std::count_if(digits.begin(), digits.end(), [&](const auto& d) { return d.second < end; });
    ASSERT_EQ(keyed, c.digits_keyed) << c.cut_seconds;
    const bool begun = digits.front().first < end;

    // As a listener hears it, a tenth of a second at a time.
    morse_demodulator demodulator(s.sample_rate);
    std::vector<heard_line> heard;
    for (std::size_t i = 0; i < samples.size(); i += 800) {
      for (heard_line& line : demodulator.push_samples(std::span(samples).subspan(i, std::min<std::size_t>(800, samples.size() - i)))) {
        heard.push_back(std::move(line));
      }
    }
    ASSERT_EQ(heard.size(), 1u) << c.cut_seconds;
    std::vector<heard_line> last;
    ASSERT_NO_THROW(last = demodulator.finish()) << c.cut_seconds;
    EXPECT_EQ(heard[0].text, first) << c.cut_seconds;
    EXPECT_GE(heard[0].token_confidence, confident_token) << c.cut_seconds;
    EXPECT_FALSE(heard[0].cut_short) << c.cut_seconds;
    ASSERT_EQ(last.size(), begun ? 1u : 0u) << c.cut_seconds;
    if (!begun) continue;
    const heard_line& line = last[0];
    EXPECT_TRUE(line.cut_short) << c.cut_seconds;
    EXPECT_LT(line.token_confidence, confident_token) << c.cut_seconds;
    EXPECT_LE(line.token_confidence, 0.5) << c.cut_seconds;
    ASSERT_EQ(line.text.size(), second.size()) << c.cut_seconds << ": " << line.text;
    EXPECT_EQ(line.text.substr(0, c.digits_keyed + 22), second.substr(0, c.digits_keyed + 22)) << c.cut_seconds << ": " << line.text;
    for (int k = 0; k < 10; ++k) {
      if (k < c.digits_keyed) {
        EXPECT_GE(line.digit_confidence[k], 0.9) << c.cut_seconds << " digit " << k;
      } else if (digits[k].first >= end) {
        EXPECT_LE(line.digit_confidence[k], 1.0 / 16) << c.cut_seconds << " digit " << k;
      }
    }
    double last_key_up = 0;
    for (const keyed_mark& m : marks) {
      if (m.start_seconds < end) last_key_up = std::min(m.end_seconds, end);
    }
    EXPECT_NEAR(line.end_seconds, last_key_up, 0.05) << c.cut_seconds;
    EXPECT_NEAR(line.speed_wpm, 24, 1) << c.cut_seconds;
    EXPECT_NEAR(line.snr_db, 12, 1.5) << c.cut_seconds;
    EXPECT_EQ(line.signal, heard[0].signal) << c.cut_seconds;
  }

  // Alone in a recording, the line cut inside its token is what was heard;
  // cut before it, the reason says so rather than blame the tone.
  const struct {
    double cut_seconds;
    bool in_token;
  } alone[] = {{2, true}, {9, false}};
  for (const auto& c : alone) {
    std::mt19937_64 random(8);
    synthesis s;
    s.lines = {second};
    s.sample_rate = 8000;
    s.wpm = 24;
    s.tone_hz = 900;
    s.snr_db = 12;
    s.cut_seconds = c.cut_seconds;
    const std::vector<float> samples = synthesize_beacon(s, random);
    if (c.in_token) {
      std::vector<heard_line> heard;
      ASSERT_NO_THROW(heard = demodulate_morse(samples, s.sample_rate));
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].text.substr(0, 30), second.substr(0, 30));
      EXPECT_TRUE(heard[0].cut_short);
      EXPECT_LT(heard[0].token_confidence, confident_token);
    } else {
      const std::string reason = find_reason(samples, s.sample_rate);
      EXPECT_TRUE(reason.starts_with("The recording ends while a line at 9")) << reason;
      EXPECT_TRUE(reason.ends_with(" Hz is still being keyed, before its token.")) << reason;
    }
  }
}

TEST(DemodulateMorse, ExplainsARecordingWithoutALine) {
  std::mt19937_64 random(5);
  synthesis noise;
  noise.lines = {};
  noise.sample_rate = 8000;
  noise.lead_seconds = 20;
  noise.carriers = {{1234, 0}};
  noise.snr_db = 10;
  const std::vector<float> carrier_in_noise = synthesize_beacon(noise, random);
  noise.carriers = {{3055, 0}};
  const std::vector<float> carrier_above_the_band = synthesize_beacon(noise, random);
  noise.carriers = {{1900, 0}};
  noise.sample_rate = 4000;
  const std::vector<float> carrier_above_a_slow_recording_band = synthesize_beacon(noise, random);

  synthesis short_line;
  short_line.lines = {"E"};
  short_line.sample_rate = 8000;
  short_line.lead_seconds = short_line.trail_seconds = 0.3;
  short_line.snr_db = 10;
  const std::vector<float> too_short = synthesize_beacon(short_line, random);

  // Another station's text, loud and clear, its last word one letter away
  // from ten hexadecimal digits.
  synthesis other;
  other.lines = {"QST DE W1AW 2A7F0C9B1K"};
  other.sample_rate = 8000;
  other.tone_hz = 900;
  other.snr_db = 10;
  const std::vector<float> other_text = synthesize_beacon(other, random);

  const std::vector<float> silence(8000 * 30, 0.0f);
  const std::vector<float> not_numbers(8000 * 30, std::numeric_limits<float>::quiet_NaN());
  struct {
    const char* name;
    std::span<const float> samples;
    int sample_rate;
    const char* message;
  } cases[] = {
      {"empty", {}, 8000, "No beacon line was heard. The recording holds no sound."},
      {"silent", silence, 8000, "No beacon line was heard. The recording is silent."},
      {"not numbers", not_numbers, 8000, "The recording holds samples that are not numbers; the file is damaged."},
      {"too short", too_short, 8000, "No beacon line was heard. The recording lasts 0.66 s; a beacon line takes at least 0.9 s."},
      {"rate too low", silence, 3999, "It is recorded at 3999 Hz; only recordings at 4000 to 384000 Hz can be heard."},
      {"rate too high", silence, 384001, "It is recorded at 384001 Hz; only recordings at 4000 to 384000 Hz can be heard."},
      {"carrier in noise", carrier_in_noise, 8000,
       "No beacon line was heard. The strongest tone was at 1234 Hz; check that the recording holds the beacon's Morse tone."},
      {"another station's text", other_text, 8000,
       "No beacon line was heard. The strongest tone was at 900 Hz; check that the recording holds the beacon's Morse tone."},
      {"a carrier above the band", carrier_above_the_band, 8000,
       "No beacon line was heard. The strongest tone, at 3055 Hz, lies outside the 200\u20133000 Hz band where the "
       "beacon is looked for."},
      {"a carrier above the band of a recording at 4 kHz", carrier_above_a_slow_recording_band, 4000,
       "No beacon line was heard. The strongest tone, at 1900 Hz, lies outside the 200\u20131800 Hz band where the "
       "beacon is looked for."},
  };
  const std::string nothing_heard = "No beacon line was heard. ";
  for (const auto& c : cases) {
    const std::string message = c.message;
    EXPECT_EQ(find_error(c.samples, c.sample_rate), message) << c.name;
    // The reason alone, for a front end that says nothing was heard itself.
    if (message.starts_with(nothing_heard)) {
      EXPECT_EQ(find_reason(c.samples, c.sample_rate), message.substr(nothing_heard.size())) << c.name;
    }
  }
}

}  // namespace
}  // namespace ondravel

