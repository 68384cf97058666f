#include "morse/demodulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoding/beacon.h"
#include "morse/code.h"
#include "morse/repeats.h"
#include "test_signal/synthesize.h"

namespace ondravel {
namespace {
struct recording_case {
  const char* name;
  int sample_rate = 8000;
  double wpm = 20;
  double tone_hz = 700;
  double drift = 0;
  double jitter = 0.03;
  double weight = 0;
  double fade_depth_db = 0;
  double fade_hz = 0.3;
  std::vector<carrier> carriers = {};
  double snr_db = 10;
  double least_confidence = confident_token;
  double crashes_per_second = 0;  // static crashes 30 dB above the tone
  double lead_seconds = 1;        // noise before the line
  double trail_seconds = 1;       // and after it
  double dead_air_seconds = 0;    // digital silence before that
};

TEST(DemodulateMorse, ReadsTheLineThroughWhatARecordingDoesToIt) {
  // Faults combined, so that each recording tries several at once.
  const recording_case cases[] = {
      {.name = "plain"},
      {.name = "10 WPM at 200 Hz", .sample_rate = 22050, .wpm = 10, .tone_hz = 200},
      {.name = "30 WPM at 2500 Hz", .sample_rate = 48000, .wpm = 30, .tone_hz = 2500},
      // Brought to 8 kHz first: from far above, and from below, where the
      // tone lies close to the recording's own band edge.
      {.name = "192 kHz, 25 WPM", .sample_rate = 192000, .wpm = 25, .tone_hz = 1200, .carriers = {{1900, -3}}},
      {.name = "6 kHz at 2500 Hz", .sample_rate = 6000, .tone_hz = 2500},
      // At the bottom of each fade the tone is 10 dB weaker than elsewhere;
      // the level follows it with a lag, which leaves some doubt at any SNR.
      {.name = "rising 30 Hz/s, fading 10 dB", .tone_hz = 1500, .drift = 30, .fade_depth_db = 10, .snr_db = 16,
       .least_confidence = 0.9},
      // 20 dB down at the bottom of each fade, -10 dB there: the level
      // followed that far, or the fade reads as silence that ends the line.
      {.name = "fading 20 dB at 0.1 Hz", .fade_depth_db = 20, .fade_hz = 0.1, .snr_db = 10},
      {.name = "falling 30 Hz/s, louder carrier", .tone_hz = 1500, .drift = -30, .carriers = {{700, 6}}},
      {.name = "uneven, heavy keying", .jitter = 0.08, .weight = 0.15},
      {.name = "carrier 90 Hz away", .carriers = {{790, 0}}},
      {.name = "carrier 30 Hz away, 10 dB louder", .carriers = {{730, 10}}},
      {.name = "static crashes, 5 a second", .crashes_per_second = 5},
      {.name = "carrier 100 Hz away, 30 dB louder", .carriers = {{600, 30}}, .snr_db = 0},
      // Loud at once, as a pass begins: no crash, and its keying's
      // sidebands no line of their own.
      {.name = "30 dB over the noise of the last 20 s", .sample_rate = 22050, .jitter = 0.05, .snr_db = 30, .lead_seconds = 20},
      // A sound card before the player starts, a squelch: the noise is not
      // what the silence says.
      {.name = "after 5 s of dead air", .snr_db = 20, .dead_air_seconds = 5},
      // The slowest and fastest beacons: dots of 240 and 24 ms, the fast
      // ones loud after a stretch of quiet, where a crash is looked for.
      // A recording that ends sooner after the line's last key-up than a
      // word gap at 5 WPM might cut off more words.
      {.name = "5 WPM", .wpm = 5, .trail_seconds = 3},
      {.name = "50 WPM, 30 dB over the noise", .wpm = 50, .snr_db = 30, .lead_seconds = 10},
  };
  std::mt19937_64 random(2024);
  for (const recording_case& c : cases) {
    synthesis s;
    s.lines = {make_beacon_line(random)};
    s.sample_rate = c.sample_rate;
    s.wpm = c.wpm;
    s.tone_hz = c.tone_hz;
    s.drift_hz_per_second = c.drift;
    s.jitter = c.jitter;
    s.weight = c.weight;
    s.fade_hz = c.fade_hz;
    s.fade_depth_db = c.fade_depth_db;
    s.carriers = c.carriers;
    s.snr_db = c.snr_db;
    s.impulses_per_second = c.crashes_per_second;
    s.lead_seconds = c.lead_seconds;
    s.trail_seconds = c.trail_seconds;
    std::vector<float> samples = synthesize_beacon(s, random);
    samples.insert(samples.begin(), static_cast<std::size_t>(c.dead_air_seconds * c.sample_rate), 0.0f);

    const std::vector<heard_line> heard = demodulate_morse(samples, c.sample_rate);
    ASSERT_EQ(heard.size(), 1u) << c.name;
    const heard_line& line = heard[0];
    EXPECT_EQ(line.text, s.lines[0]) << c.name;
    EXPECT_NO_THROW(decode_hex_data(extract_hexadecimal(line.text))) << c.name;
    EXPECT_GE(line.token_confidence, c.least_confidence) << c.name;
    const double keyed = measure_line_seconds(s.lines[0], c.wpm);
    EXPECT_NEAR(line.start_seconds, c.dead_air_seconds + s.lead_seconds, 0.05) << c.name;
    EXPECT_NEAR(line.end_seconds - line.start_seconds, keyed, 0.05 * keyed) << c.name;
    const double middle = (line.start_seconds + line.end_seconds) / 2;
    const double total = static_cast<double>(samples.size()) / c.sample_rate;
    EXPECT_NEAR(line.frequency_hz, c.tone_hz + c.drift * (middle - total / 2), 5) << c.name;
    EXPECT_NEAR(line.speed_wpm, c.wpm, 0.05 * c.wpm) << c.name;
    // What is left of the crashes counts as noise.
    if (c.fade_depth_db == 0 && c.crashes_per_second == 0) {
      EXPECT_NEAR(line.snr_db, c.snr_db, 1.5) << c.name;
    }
  }
}

TEST(DemodulateMorse, ReadsEachLineOfARecording) {
  // One pair apart by silence, one by a gap of twice a word gap.
  struct {
    double gap_seconds;
  } cases[] = {{3.0}, {14 * 1.2 / 20}};
  std::mt19937_64 random(77);
  for (const auto& c : cases) {
    synthesis s;
    s.lines = {make_beacon_line(random), make_beacon_line(random)};
    s.sample_rate = 8000;
    s.line_gap_seconds = c.gap_seconds;
    s.jitter = 0.03;
    s.drift_hz_per_second = 10;
    s.snr_db = 10;
    const std::vector<float> samples = synthesize_beacon(s, random);
    const std::vector<heard_line> heard = demodulate_morse(samples, 8000);
    ASSERT_EQ(heard.size(), 2u) << c.gap_seconds;
    EXPECT_EQ(heard[0].text, s.lines[0]);
    EXPECT_EQ(heard[1].text, s.lines[1]);
    EXPECT_NEAR(heard[1].start_seconds - heard[0].end_seconds, c.gap_seconds, 0.05);
    EXPECT_GT(heard[1].frequency_hz - heard[0].frequency_hz, 10 * (heard[1].start_seconds - heard[0].start_seconds) - 5);
  }
}

// Noise and a codec's artefacts read as fast keying far more often than as
// slow: a line keyed faster than 30 WPM counts only with the beacon's words.
TEST(DemodulateMorse, HearsAFastLineOnlyWithTheBeaconsWords) {
  const struct {
    const char* line;
    double wpm;
    bool heard;
  } cases[] = {
      {"HOLLENT QW4NID 000000 807E8066AA", 45, true},
      {"CQ DE W1AW 807E8066AA", 20, true},
      {"CQ DE W1AW 807E8066AA", 45, false},
  };
  for (const auto& c : cases) {
    std::mt19937_64 random(11);
    synthesis s;
    s.lines = {c.line};
    s.sample_rate = 8000;
    s.wpm = c.wpm;
    s.snr_db = 20;
    const std::vector<float> samples = synthesize_beacon(s, random);
    std::vector<heard_line> heard;
    try {
      heard = demodulate_morse(samples, s.sample_rate);
    } catch (const no_beacon_error&) {
    }
    ASSERT_EQ(heard.size(), c.heard ? 1u : 0u) << c.line << " at " << c.wpm << " WPM";
    if (c.heard) {
      EXPECT_EQ(heard[0].text, c.line) << c.wpm << " WPM";
    }
  }
}

TEST(DemodulateMorse, ReadsEveryKeyedSignalInTheBand) {
  // Another station keys a beacon line of its own 800 Hz above, starting
  // while the first is on the air, and a third, as loud as the beacon, its
  // ordinary text 300 Hz below from before the beacon until after it: both
  // beacon lines are read, in the order they started, and the text gives
  // no line.
  std::mt19937_64 random(31);
  synthesis s;
  s.lines = {make_beacon_line(random)};
  s.sample_rate = 8000;
  s.jitter = 0.03;
  s.snr_db = 6;
  const std::string other_line = make_beacon_line(random);
  s.stations = {{.offset_hz = 800, .level_db = -3, .text = other_line, .wpm = 22, .start_seconds = 6},
                {.offset_hz = -300, .level_db = 0, .text = "CQ CQ DE W1AW W1AW K", .wpm = 18, .start_seconds = 2}};
  s.trail_seconds = 8;
  const std::vector<float> samples = synthesize_beacon(s, random);
  const std::vector<heard_line> heard = demodulate_morse(samples, s.sample_rate);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].text, s.lines[0]);
  EXPECT_NEAR(heard[0].frequency_hz, 700, 5);
  EXPECT_GE(heard[0].token_confidence, confident_token);
  EXPECT_EQ(heard[1].text, other_line);
  EXPECT_NEAR(heard[1].frequency_hz, 1500, 5);
  EXPECT_NEAR(heard[1].start_seconds, 6, 0.1);
  EXPECT_GE(heard[1].token_confidence, confident_token);
  EXPECT_NE(heard[0].signal, heard[1].signal);
}

TEST(DemodulateMorse, ReadsTheSpacingOfTheSender) {
  // Characters at 20 WPM with gaps at 10 WPM, and two lines to learn from:
  // a word gap twice the usual must not end the line. A recording may end
  // sooner after the last line than such a word gap: nothing follows the
  // beacon's token, so once its last character has ended the line is whole.
  for (const double trail_seconds : {3.0, 1.0}) {
    std::mt19937_64 random(8);
    synthesis s;
    s.lines = {make_beacon_line(random), make_beacon_line(random)};
    s.sample_rate = 8000;
    s.jitter = 0.05;
    s.farnsworth_wpm = 10;
    s.trail_seconds = trail_seconds;
    s.snr_db = 3;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_EQ(heard.size(), 2u) << trail_seconds;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(heard[i].text, s.lines[i]) << trail_seconds;
      EXPECT_GE(heard[i].token_confidence, confident_token) << trail_seconds << " s after, line " << i;
      EXPECT_FALSE(heard[i].cut_short) << trail_seconds;
    }
  }
}

std::string list_texts(const std::vector<heard_line>& heard) {
  std::string listed;
  for (const heard_line& line : heard) listed += " / " + line.text;
  return listed;
}

// Dashes of 3.5 dots, marks 15 % and gaps 35 % uneven.
synthesis make_careless_hand(std::vector<std::string> lines, double snr_db) {
  synthesis s;
  s.lines = std::move(lines);
  s.sample_rate = 8000;
  s.dah_units = 3.5;
  s.jitter = 0.15;
  s.gap_jitter = 0.35;
  s.snr_db = snr_db;
  return s;
}

TEST(DemodulateMorse, ReadsTheTokenOfACarelessHand) {
  // Dashes of 3.5 dots, marks 15 % and gaps 35 % uneven: an inner gap may
  // last a fifth of a dot and a letter gap less than one, so gaps of every
  // kind stray into each other's lengths. Only the ten digits, then the end
  // of the line, tell them apart; the words before may be misread. In
  // recordings 3 and 17 gaps of a fifth of a dot run two marks together
  // unless the envelope's steps are finer than a fifth of a dot.
  for (const unsigned recording : {12u, 3u, 17u}) {
    std::mt19937_64 random(recording);
    synthesis s = make_careless_hand({make_beacon_line(random), make_beacon_line(random), make_beacon_line(random)}, 5);
    s.trail_seconds = 3;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_EQ(heard.size(), s.lines.size()) << recording;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      EXPECT_EQ(extract_hexadecimal(heard[i].text), extract_hexadecimal(s.lines[i])) << recording << ": " << heard[i].text;
    }
  }
}

// Heard well, a careless hand's marks are clear and only its gaps stray:
// a letter gap as short as an inner one regroups E D into L, which the
// token cannot hold. Most tokens read right are sure; none read wrong is.
TEST(DemodulateMorse, IsSureOfMostTokensACarelessHandKeysClearly) {
  int right = 0, sure = 0, recordings = 0;
  for (unsigned recording = 300; recording < 320; ++recording, ++recordings) {
    std::mt19937_64 random(recording);
    const synthesis s = make_careless_hand({make_beacon_line(random)}, 5);
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_EQ(heard.size(), 1u) << recording << list_texts(heard);
    const bool exact = extract_hexadecimal(heard[0].text) == extract_hexadecimal(s.lines[0]);
    const bool confident = heard[0].token_confidence >= confident_token;
    EXPECT_TRUE(exact || !confident) << recording << ": " << heard[0].text << " for " << s.lines[0];
    right += exact;
    sure += exact && confident;
  }
  EXPECT_GE(right, 18) << "of " << recordings;
  EXPECT_GE(sure, 14) << "of " << right << " read right";
}

// Under a fade the same hand's marks may be lost as well as its gaps
// mistaken, and a letter no digit explains is a doubt worth keeping: in
// recording 510 a B whose last dot fell in the fade read as D.
TEST(DemodulateMorse, IsNeverSureOfACarelessHandsTokenAFadeMisread) {
  for (const unsigned recording : {510u, 511u, 512u, 513u}) {
    std::mt19937_64 random(recording);
    synthesis s = make_careless_hand({make_beacon_line(random)}, 6);
    s.sample_rate = 22050;
    s.fade_hz = 0.3;
    s.fade_depth_db = 10;
    for (const heard_line& h : demodulate_morse(synthesize_beacon(s, random), s.sample_rate)) {
      EXPECT_TRUE(extract_hexadecimal(h.text) == extract_hexadecimal(s.lines[0]) || h.token_confidence < confident_token)
          << "fading, " << recording << ": " << h.text << " for " << s.lines[0] << " at " << h.token_confidence;
    }
  }
}

// Where two marks can run into one that reads surely as another digit, no
// token is sure, and most are still read right:
// - the same hand at -5 dB, whose inner gaps of a fifth of a dot are lost
//   in the noise;
// - a voice 10 dB over the beacon, whose harmonics cross the tone in its
//   gaps: heard beside the tone, on both sides at once (recording 212 gave
//   a confident token without that).
TEST(DemodulateMorse, IsNeverSureWhereMarksCanRunTogether) {
  const struct {
    const char* trouble;
    std::vector<unsigned> recordings;
    int least_right;
    synthesis (*make)(std::mt19937_64&);
  } cases[] = {
      {"careless hand", {100, 101, 102, 103, 104, 105, 106, 107}, 6,
       [](std::mt19937_64& random) { return make_careless_hand({make_beacon_line(random)}, -5); }},
      {"voice", {212, 200, 201, 202, 203, 204, 205, 206}, 5,
       [](std::mt19937_64& random) {
         synthesis s;
         s.lines = {make_beacon_line(random)};
         s.sample_rate = 8000;
         s.jitter = 0.05;
         s.voice_db = 10;
         s.snr_db = 5;
         return s;
       }},
  };
  for (const auto& c : cases) {
    int right = 0, lines = 0;
    for (const unsigned recording : c.recordings) {
      std::mt19937_64 random(recording);
      const synthesis s = c.make(random);
      for (const heard_line& h : demodulate_morse(synthesize_beacon(s, random), s.sample_rate)) {
        ++lines;
        right += extract_hexadecimal(h.text) == extract_hexadecimal(s.lines[0]);
        EXPECT_LT(h.token_confidence, confident_token) << c.trouble << ' ' << recording << ": " << h.text;
      }
    }
    EXPECT_GE(right, c.least_right) << c.trouble << ": of " << lines << " lines";
  }
}

TEST(DemodulateMorse, ReadsTheTokenThroughRayleighFading) {
  // Fades of 0.5 Hz whose troughs come and go faster than the level can be
  // followed, taking single marks 10 to 25 dB down: the line must not break
  // at them, and a mark the fade hid is a guess, never a sure reading.
  std::mt19937_64 random(40);
  int right = 0;
  constexpr int recordings = 6;
  for (int i = 0; i < recordings; ++i) {
    synthesis s;
    s.lines = {make_beacon_line(random)};
    s.sample_rate = 8000;
    s.jitter = 0.05;
    s.rayleigh_hz = 0.5;
    s.snr_db = 10;
    const std::vector<float> samples = synthesize_beacon(s, random);
    std::vector<heard_line> heard;
    try {
      heard = demodulate_morse(samples, s.sample_rate);
    } catch (const audio_error& e) {
      ADD_FAILURE() << i << ": " << e.what();
      continue;
    }
    ASSERT_FALSE(heard.empty());
    const std::string token = extract_hexadecimal(heard[0].text);
    if (token == extract_hexadecimal(s.lines[0])) ++right;
    else EXPECT_LT(heard[0].token_confidence, confident_token) << i << ": " << heard[0].text;
  }
  EXPECT_GE(right, recordings - 1);
}

// A reading through fades deep or faint enough to misread the beacon's
// known words is not sure of its token either:
// - Rayleigh fading 20 dB deep at 2 Hz took part of a mark away in a null: a
//   C (-.-.) lost its first dash's end and read as 6 (-....), at 0.9999, in
//   a line whose words came out QW46D;
// - spin fades 10 dB deep at 0.5 Hz, 0 dB: in a null, noise filled the third
//   gap of a 5 (.....), read as F (..-.) at 0.9941, in a line whose words
//   came out IOLLENT.
TEST(DemodulateMorse, IsNotSureOfATokenWhoseWordsAFastDeepFadeMisread) {
  struct fading {
    const char* name;
    std::uint64_t seed;
    int sample_rate;
    double rayleigh_hz, rayleigh_depth_db, spin_hz, spin_depth_db, snr_db;
    bool drifts;
  };
  const fading cases[] = {
      {"Rayleigh 20 dB at 2 Hz", 384, 8000, 2, 20, 0, 0, 10, false},
      {"spin 10 dB at 0.5 Hz", 99 * 1000003ull + 500 * 10007ull + 7, 22050, 0, 0, 0.5, 10, 0, true},
  };
  for (const fading& c : cases) {
    std::mt19937_64 random(c.seed);
    synthesis s;
    s.lines = {make_beacon_line(random)};
    s.sample_rate = c.sample_rate;
    if (c.drifts) {
      s.tone_hz = std::uniform_real_distribution<double>(600, 800)(random);
      s.drift_hz_per_second = std::uniform_real_distribution<double>(-20, 20)(random);
    }
    s.jitter = 0.05;
    s.rayleigh_hz = c.rayleigh_hz;
    if (c.rayleigh_hz > 0) s.rayleigh_depth_db = c.rayleigh_depth_db;
    s.fade_hz = c.spin_hz;
    s.fade_depth_db = c.spin_depth_db;
    s.snr_db = c.snr_db;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_EQ(heard.size(), 1u) << c.name;
    EXPECT_NE(heard[0].text.substr(0, heard[0].text.size() - 10), s.lines[0].substr(0, s.lines[0].size() - 10))
        << c.name << ": " << heard[0].text;
    EXPECT_LT(heard[0].token_confidence, confident_token) << c.name << ": " << heard[0].text << " for " << s.lines[0];
  }
}

// A pass of five lines as the repeated-passes benchmark makes its pass
// `index` at `snr_db` (seed 1): 20 WPM at 8 kHz, a tone drifting a little.
synthesis make_benchmark_pass(std::mt19937_64& random, std::uint64_t index, double snr_db, std::string& line) {
  random.seed(1000003ull + static_cast<std::uint64_t>((snr_db + 50) * 10) * 10007ull + index);
  line = make_beacon_line(random);
  make_beacon_line(random);
  synthesis s;
  s.sample_rate = 8000;
  s.wpm = 20;
  s.tone_hz = std::uniform_real_distribution<double>(600, 800)(random);
  s.drift_hz_per_second = std::uniform_real_distribution<double>(-5, 5)(random);
  s.jitter = 0.05;
  s.snr_db = snr_db;
  return s;
}

// A null of fast, deep fading inside a dash leaves two dots: an F (..-.)
// read as 5 (.....), a C (-.-.) as 6 (-....). Two benchmark passes under
// Rayleigh fading at 2 Hz, +10 dB, the last digit changing now and then,
// each had a line read so at 0.999 or more.
TEST(DemodulateMorse, IsNotSureOfDotsANullMayHaveSplitFromADash) {
  for (std::uint64_t index : {253, 293}) {
    std::mt19937_64 random;
    std::string line;
    synthesis s = make_benchmark_pass(random, index, 10, line);
    s.rayleigh_hz = 2;
    for (int k = 0; k < 5; ++k) {
      if (k > 0 && std::bernoulli_distribution(0.5)(random)) {
        char& digit = line.back();
        digit = "0123456789ABCDEF"[(std::string_view("0123456789ABCDEF").find(digit) + 1) % 16];
      }
      s.lines.push_back(line);
    }
    for (const heard_line& heard : demodulate_morse(synthesize_beacon(s, random), s.sample_rate)) {
      if (heard.token_confidence < confident_token) continue;
      EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), heard.text), s.lines.end())
          << "pass " << index << ": " << heard.text << " at " << heard.token_confidence;
    }
  }
}

// A tumbling satellite's antenna sweeps nulls 20 dB deep through its signal,
// slowly or three times a second; at +10 dB the nulls still hold every mark
// at -10 dB, which can be read.
TEST(DemodulateMorse, ReadsThroughSpinFadesAtEveryRate) {
  constexpr int recordings = 5;
  for (double spin_hz : {0.5, 2.0, 3.0}) {
    std::mt19937_64 random(91);
    int right = 0;
    for (int i = 0; i < recordings; ++i) {
      synthesis s;
      s.lines = {make_beacon_line(random)};
      s.sample_rate = 8000;
      s.jitter = 0.05;
      s.tone_hz = std::uniform_real_distribution<double>(600, 800)(random);
      s.fade_hz = spin_hz;
      s.fade_depth_db = 20;
      s.snr_db = 10;
      const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
      ASSERT_FALSE(heard.empty()) << spin_hz << " Hz, " << i;
      const bool exact = extract_hexadecimal(heard[0].text) == extract_hexadecimal(s.lines[0]);
      if (!exact) {
        EXPECT_LT(heard[0].token_confidence, confident_token) << spin_hz << " Hz, " << i << ": " << heard[0].text;
      }
      right += exact;
    }
    EXPECT_GE(right, recordings - 1) << spin_hz << " Hz";
  }
}

// A recording of the success-rate benchmark's: one line at 22.05 kHz, its
// tone drifting as a satellite's Doppler moves it.
synthesis make_benchmark_recording(std::mt19937_64& random, std::uint64_t seed, double snr_db, std::uint64_t index) {
  random.seed(seed * 1000003ull + static_cast<std::uint64_t>((snr_db + 50) * 10) * 10007ull + index);
  synthesis s;
  s.lines = {make_beacon_line(random)};
  s.sample_rate = 22050;
  s.tone_hz = std::uniform_real_distribution<double>(600, 800)(random);
  s.drift_hz_per_second = std::uniform_real_distribution<double>(-20, 20)(random);
  s.jitter = 0.05;
  s.snr_db = snr_db;
  return s;
}

// At 40 WPM and -5 dB noise moves a dot's edges by a fifth of its length,
// which the evidence weighs step by step: expecting the sender to key
// dots that unevenly as well left most tokens read right unsure. At 50 WPM
// most doubts left were letters a few nats behind the digits, and no letter
// is part of a token.
TEST(DemodulateMorse, IsSureOfMostFastLinesInNoise) {
  struct speed {
    double wpm;
    int least_right, least_sure;
  };
  for (const speed& v : {speed{40, 18, 9}, speed{50, 17, 6}}) {
    int right = 0, sure = 0;
    for (std::uint64_t index = 0; index < 20; ++index) {
      std::mt19937_64 random;
      synthesis s = make_benchmark_recording(random, 1, -5, index);
      s.wpm = v.wpm;
      const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
      ASSERT_FALSE(heard.empty()) << v.wpm << " WPM #" << index;
      const bool exact = extract_hexadecimal(heard[0].text) == extract_hexadecimal(s.lines[0]);
      const bool confident = heard[0].token_confidence >= confident_token;
      EXPECT_TRUE(exact || !confident) << v.wpm << " WPM #" << index << ": " << heard[0].text << " for " << s.lines[0];
      right += exact;
      sure += exact && confident;
    }
    EXPECT_GE(right, v.least_right) << v.wpm << " WPM";
    EXPECT_GE(sure, v.least_sure) << v.wpm << " WPM, of " << right << " read right";
  }
}

// Fainter than -7 dB the reading's own doubts in a digit fall short and the
// letters behind every digit keep the margin: a 9 read for an 8 at 30 WPM
// and -8 dB, an 8 5.3 nats behind it, was 0.994 sure against the digits
// alone.
TEST(DemodulateMorse, IsNeverSureOfAFaintLinesDigitReadByTheDigitsAlone) {
  synthesis s;
  s.jitter = 0.1;
  s.snr_db = -8;
  s.wpm = 30;
  std::mt19937_64 random(900);
  s.lines = {make_beacon_line(random)};
  const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
  ASSERT_FALSE(heard.empty());
  for (const heard_line& h : heard) {
    if (extract_hexadecimal(h.text) == extract_hexadecimal(s.lines[0])) continue;
    EXPECT_LT(h.token_confidence, confident_token) << h.text << " for " << s.lines[0];
  }
}

// Where a letter explains a digit's marks better than any digit, a mark was
// lost or added; and where one of a digit's marks or gaps is far weaker than
// the token's others, a fade split it or something at the tone filled it,
// with no letter near. Against the other digits alone the first was 0.986
// sure, the second 0.9995, the third 0.9999. A speech harmonic crossing the
// tone can also make a mark that reads clear; its phase and rate are not
// the tone's: the last three were read at 0.9999, 0.9991 and 0.9999.
TEST(DemodulateMorse, IsNeverSureOfADigitWhoseMarksMayBeLost) {
  struct recording {
    const char* what;
    std::uint64_t seed;
    double snr_db;
    unsigned index;
    double tone_hz, fade_hz, most;
    std::optional<double> speech_db;
  };
  const recording recordings[] = {
      {"a 5 whose last dots the noise took, read as E with I ahead", 99, -10, 13, 200, 0, 0.5, {}},
      {"a C whose dash a 20 dB fade split, read as 6", 99, 10, 53, 0, 0.1, confident_token, {}},
      {"a 5 that speech's harmonics made a B, a 6 nearly a Z", 1, 5, 47, 0, 0, confident_token, 0},
      {"a 5 whose middle gap a harmonic filled, read as F", 1, 10, 55, 0, 0, confident_token, 0},
      {"a 5 whose first dot a harmonic lengthened, read as 6", 1, -5, 33, 0, 0, confident_token, 0},
      {"a B that a harmonic gave one more dot, read as 6", 99, 10, 15, 0, 0, confident_token, 0},
  };
  for (const recording& r : recordings) {
    std::mt19937_64 random;
    synthesis s = make_benchmark_recording(random, r.seed, r.snr_db, r.index);
    if (r.tone_hz > 0) s.tone_hz = r.tone_hz, s.drift_hz_per_second = 0;
    if (r.fade_hz > 0) s.fade_hz = r.fade_hz, s.fade_depth_db = 20;
    s.speech_db = r.speech_db;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    for (const heard_line& h : heard) {
      if (extract_hexadecimal(h.text) == extract_hexadecimal(s.lines[0])) continue;
      EXPECT_LT(h.token_confidence, r.most) << r.what << ": " << h.text << " for " << s.lines[0];
    }
  }
}

// Under spin fades the letters behind a digit were most doubts left in a
// token read right; where the fades misread none of the beacon's words and
// every mark and gap of a digit is clear, they are no doubt.
TEST(DemodulateMorse, IsSureOfMostTokensReadRightThroughSpinFades) {
  int right = 0, sure = 0;
  for (std::uint64_t index = 0; index < 20; ++index) {
    std::mt19937_64 random;
    synthesis s = make_benchmark_recording(random, 1, 10, index);
    s.fade_hz = 2;
    s.fade_depth_db = 20;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_FALSE(heard.empty()) << index;
    const bool exact = extract_hexadecimal(heard[0].text) == extract_hexadecimal(s.lines[0]);
    const bool confident = heard[0].token_confidence >= confident_token;
    EXPECT_TRUE(exact || !confident) << index << ": " << heard[0].text << " for " << s.lines[0];
    right += exact;
    sure += exact && confident;
  }
  EXPECT_GE(right, 19);
  EXPECT_GE(sure, 16) << "of " << right << " read right";
}

// Spin fades 20 dB deep take the tone under the noise for a second at a
// time, which passes for a pause. Benchmark recordings whose line was read
// in two parts, two lines listed for one keyed: reported one after the
// other (0.5 Hz, 0 dB), in one reading (0.1 Hz, where the null lasts
// seconds), and with the part before the null read as keyed half as fast
// again (2 Hz). A keyed line is listed once.
TEST(DemodulateMorse, ListsALineAFadeReadInPartsOnce) {
  struct recording {
    double fade_hz, snr_db;
    unsigned index;
    std::uint64_t seed = 1;
  };
  const recording recordings[] = {{0.5, 0, 7},   {0.5, 0, 12},  {0.5, 0, 16},  {0.5, 0, 19},
                                  {0.1, 5, 19},  {0.1, 0, 18},  {0.1, -5, 16}, {0.1, -5, 44},
                                  {0.1, -5, 51}, {2, -5, 28, 99}};
  for (const recording& r : recordings) {
    std::mt19937_64 random;
    synthesis s = make_benchmark_recording(random, r.seed, r.snr_db, r.index);
    s.fade_hz = r.fade_hz;
    s.fade_depth_db = 20;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_EQ(heard.size(), 1u) << r.fade_hz << " Hz, " << r.snr_db << " dB #" << r.index << list_texts(heard);
    EXPECT_LT(heard[0].token_confidence, confident_token) << r.index << ": " << heard[0].text;
  }
}

// A voice 10 dB over the beacon fills the gaps between marks, and what it
// puts on the tone it puts beside it too: benchmark recordings whose
// token was misread where the noise on the tone was taken as steady.
TEST(DemodulateMorse, ReadsTheTokenUnderALoudVoice) {
  struct recording {
    double snr_db;
    std::uint64_t index;
  };
  for (const recording r : {recording{10, 8}, recording{10, 9}, recording{10, 13}, recording{0, 6}}) {
    std::mt19937_64 random;
    synthesis s = make_benchmark_recording(random, 1, r.snr_db, r.index);
    s.voice_db = 10;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_FALSE(heard.empty()) << r.snr_db << " dB #" << r.index;
    EXPECT_EQ(extract_hexadecimal(heard[0].text), extract_hexadecimal(s.lines[0])) << r.snr_db << " dB #" << r.index << list_texts(heard);
  }
}

// Behind a receiver's 500 Hz CW filter most of the band is silent, and the
// noise the filter passes must not stand out against it as keying: three
// benchmark recordings each gave a second line beside the beacon's, from
// a trace of the noise that crossed its tone.
TEST(DemodulateMorse, HearsOneLineBehindACwFilter) {
  struct recording {
    std::uint64_t seed, index;
    double snr_db;
  };
  for (const recording r : {recording{1, 34, 10}, recording{3, 12, 5}, recording{3, 39, 0}}) {
    std::mt19937_64 random;
    synthesis s = make_benchmark_recording(random, r.seed, r.snr_db, r.index);
    s.cw_filter_hz = 500;
    const std::vector<heard_line> heard = demodulate_morse(synthesize_beacon(s, random), s.sample_rate);
    ASSERT_EQ(heard.size(), 1u) << r.seed << " #" << r.index << list_texts(heard);
    EXPECT_EQ(extract_hexadecimal(heard[0].text), extract_hexadecimal(s.lines[0])) << list_texts(heard);
  }
}

TEST(DemodulateMorse, IsSureOfMarksAFadeLeavesClear) {
  // Rayleigh fades held to 10 dB at +10 dB: the faded marks drop below the
  // level followed but stand out at a fainter one, so nothing is guessed.
  std::mt19937_64 random(41);
  int sure = 0;
  constexpr int recordings = 4;
  for (int i = 0; i < recordings; ++i) {
    synthesis s;
    s.lines = {make_beacon_line(random)};
    s.sample_rate = 8000;
    s.rayleigh_hz = 0.5;
    s.rayleigh_depth_db = 10;
    s.snr_db = 10;
    const std::vector<float> samples = synthesize_beacon(s, random);
    const std::vector<heard_line> heard = demodulate_morse(samples, s.sample_rate);
    ASSERT_EQ(heard.size(), 1u) << i;
    const bool right = extract_hexadecimal(heard[0].text) == extract_hexadecimal(s.lines[0]);
    if (!right) {
      EXPECT_LT(heard[0].token_confidence, confident_token) << i << ": " << heard[0].text;
    }
    sure += right && heard[0].token_confidence >= confident_token;
  }
  EXPECT_GE(sure, recordings - 1);
}

// A pass repeating one token, each line too faint at -10 dB to be sure
// of alone, each unsure of other digits: combined, the pass settles its
// token, and no line of it is confidently wrong.
TEST(DemodulateMorse, SettlesAFaintPassRepeatingItsToken) {
  for (std::uint64_t index : {3, 5, 11}) {
    std::mt19937_64 random;
    std::string line;
    synthesis s = make_benchmark_pass(random, index, -10, line);
    s.lines.assign(5, line);
    const std::vector<float> samples = synthesize_beacon(s, random);
    repeated_lines repeats;
    bool settled = false;
    for (const heard_line& heard : demodulate_morse(samples, s.sample_rate)) {
      const heard_line combined = repeats.combine_line(heard);
      const bool sure = combined.token_confidence >= confident_token;
      const bool right = combined.text.substr(combined.text.size() - 10) == line.substr(line.size() - 10);
      EXPECT_TRUE(right || !sure) << "pass " << index << ": " << combined.text;
      settled = settled || (sure && right);
    }
    EXPECT_TRUE(settled) << "pass " << index;
  }
}

}  // namespace
}  // namespace ondravel

