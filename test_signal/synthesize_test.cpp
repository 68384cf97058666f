#include "test_signal/synthesize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <sstream>

#include "decoding/beacon.h"
#include "morse/code.h"

namespace ondravel {
namespace {

// Mean square of samples [from, to) seconds.
double measure_power(const std::vector<float>& samples, int sample_rate, double from, double to) {
  const auto first = static_cast<std::size_t>(from * sample_rate), last = static_cast<std::size_t>(to * sample_rate);
  double sum = 0;
  for (std::size_t n = first; n < last; ++n) sum += static_cast<double>(samples[n]) * samples[n];
  return sum / static_cast<double>(last - first);
}

// Tone frequency over [from, to) seconds from its zero crossings.
double count_frequency(const std::vector<float>& samples, int sample_rate, double from, double to) {
  int crossings = 0;
  for (auto n = static_cast<std::size_t>(from * sample_rate); n < static_cast<std::size_t>(to * sample_rate); ++n) {
    crossings += (samples[n] < 0) != (samples[n + 1] < 0);
  }
  return crossings / 2.0 / (to - from);
}

// Mean square of each `window` seconds.
std::vector<double> measure_powers(const std::vector<float>& samples, int sample_rate, double window) {
  const auto length = static_cast<std::size_t>(window * sample_rate);
  std::vector<double> powers;
  for (std::size_t first = 0; first + length <= samples.size(); first += length) {
    double sum = 0;
    for (std::size_t n = first; n < first + length; ++n) sum += static_cast<double>(samples[n]) * samples[n];
    powers.push_back(sum / static_cast<double>(length));
  }
  return powers;
}

// Share of the power between `low` and `high` Hz, from Hann-windowed blocks
// of 256 samples.
double measure_band_share(const std::vector<float>& samples, int sample_rate, double low, double high) {
  constexpr std::size_t size = 256;
  double inside = 0, total = 0;
  for (std::size_t first = 0; first + size <= samples.size(); first += size) {
    for (std::size_t k = 1; k < size / 2; ++k) {
      std::complex<double> sum;
      for (std::size_t n = 0; n < size; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / size);
        sum += window * samples[first + n] * std::polar(1.0, -2 * std::numbers::pi * k * n / size);
      }
      const double frequency = static_cast<double>(k) * sample_rate / size;
      total += std::norm(sum);
      if (frequency >= low && frequency <= high) inside += std::norm(sum);
    }
  }
  return inside / total;
}

TEST(SynthesizeBeacon, KeysTheCodeAtThePaceOfTheSpeed) {
  // "AN" at 12 WPM: units of 0.1 s; .- then a letter gap, then -.
  synthesis s;
  s.lines = {"AN"};
  s.sample_rate = 8000;
  s.wpm = 12;
  s.lead_seconds = 0.5;
  s.trail_seconds = 0.5;
  std::mt19937_64 random(1);
  const std::vector<float> samples = synthesize_beacon(s, random);
  const double units = 1 + 1 + 3 + 3 + 3 + 1 + 1;
  EXPECT_NEAR(static_cast<double>(samples.size()), (1.0 + units * 0.1) * 8000, 1);
  EXPECT_DOUBLE_EQ(measure_line_seconds("AN", 12), units * 0.1);

  const double key_down = s.amplitude * s.amplitude / 2;
  struct {
    double unit;  // from the first key-down
    bool on;
  } expected[] = {{0.5, true}, {1.5, false}, {3.5, true}, {5.5, false}, {6.5, false},
                  {9.5, true}, {11.5, false}, {12.5, true}, {14.0, false}};
  for (const auto& e : expected) {
    const double middle = 0.5 + e.unit * 0.1;
    const double power = measure_power(samples, 8000, middle - 0.03, middle + 0.03);
    if (e.on) {
      EXPECT_NEAR(power, key_down, 0.01 * key_down) << "unit " << e.unit;
    } else {
      EXPECT_EQ(power, 0.0) << "unit " << e.unit;
    }
  }
}

TEST(SynthesizeBeacon, SetsNoiseByTheSignalToNoiseRatioIn2500Hz) {
  struct {
    int sample_rate;
    double snr_db;
  } cases[] = {{8000, 0}, {22050, -10}, {48000, 6}};
  for (const auto& c : cases) {
    synthesis s;
    s.sample_rate = c.sample_rate;
    s.snr_db = c.snr_db;
    s.lead_seconds = 2;
    s.trail_seconds = 0;
    std::mt19937_64 random(7);
    const std::vector<float> samples = synthesize_beacon(s, random);
    const double noise_in_band = measure_power(samples, c.sample_rate, 0, 2) * 2500 / (c.sample_rate / 2.0);
    const double key_down = s.amplitude * s.amplitude / 2;
    EXPECT_NEAR(10 * std::log10(key_down / noise_in_band), c.snr_db, 0.1) << c.sample_rate;
  }
}

TEST(SynthesizeBeacon, DriftsTheToneAboutItsMiddleFrequency) {
  // One long dash, 1.8 s, from 600 Hz to 760 Hz: zero crossings in the first
  // and last 0.2 s give the frequency there.
  synthesis s;
  s.lines = {"T"};
  s.sample_rate = 22050;
  s.wpm = 2;
  s.tone_hz = 680;
  s.drift_hz_per_second = 40;
  s.lead_seconds = 0.1;
  s.trail_seconds = 0.1;
  std::mt19937_64 random(3);
  const std::vector<float> samples = synthesize_beacon(s, random);
  EXPECT_NEAR(count_frequency(samples, 22050, 0.15, 0.35), 680 + 40 * (0.25 - 1.0), 6);
  EXPECT_NEAR(count_frequency(samples, 22050, 1.65, 1.85), 680 + 40 * (1.75 - 1.0), 6);
}

TEST(SynthesizeBeacon, JitterAndWeightChangeTheKeying) {
  synthesis s;
  s.lines = {"HOLLENT"};
  s.sample_rate = 8000;
  std::mt19937_64 random(5);
  const std::vector<float> plain = synthesize_beacon(s, random);
  s.weight = 0.2;
  const std::vector<float> heavy = synthesize_beacon(s, random);
  s.weight = 0;
  s.jitter = 0.1;
  const std::vector<float> uneven = synthesize_beacon(s, random);
  s.jitter = 0;
  s.gap_jitter = 0.3;
  const std::vector<float> uneven_gaps = synthesize_beacon(s, random);
  auto count_key_down = [](const std::vector<float>& samples) {
    return std::count_if(samples.begin(), samples.end(), [](float x) { return x != 0; });
  };
  // HOLLENT has 19 marks, each 0.2 units (12 ms) longer and the gaps after
  // them shorter: only the last mark lengthens the recording.
  EXPECT_NEAR(static_cast<double>(heavy.size()), plain.size() + 0.012 * 8000, 1);
  EXPECT_NEAR(static_cast<double>(count_key_down(heavy) - count_key_down(plain)), 19 * 0.012 * 8000, 40);
  EXPECT_NE(uneven.size(), plain.size());
  // Gap jitter leaves the marks alone, to within an edge sample each.
  EXPECT_NE(uneven_gaps.size(), plain.size());
  EXPECT_NEAR(static_cast<double>(count_key_down(uneven_gaps) - count_key_down(plain)), 0, 2 * 19);
}

TEST(SynthesizeBeacon, FarnsworthSpacingAndLongDahsSetTheLineLength) {
  // "PARIS " is a word: two of them and a P (11 units) at `farnsworth_wpm`
  // take 2 * 60 / farnsworth_wpm s and the P's own units at `wpm`.
  struct {
    double wpm, farnsworth_wpm, dah_units, seconds;
  } cases[] = {
      {20, 0, 3, 2 * 3.0 + 11 * 0.06},
      {20, 10, 3, 2 * 6.0 + 11 * 0.06},
      {18, 5, 3, 2 * 12.0 + 11 * 1.2 / 18},
      // PARIS holds four dahs and P two, each half a unit longer.
      {20, 0, 3.5, 2 * 52 * 0.06 + 12 * 0.06},
  };
  for (const auto& c : cases) {
    synthesis s;
    s.lines = {"PARIS PARIS P"};
    s.sample_rate = 8000;
    s.wpm = c.wpm;
    s.farnsworth_wpm = c.farnsworth_wpm;
    s.dah_units = c.dah_units;
    std::mt19937_64 random(2);
    const std::vector<float> samples = synthesize_beacon(s, random);
    EXPECT_NEAR(measure_line_seconds(s.lines[0], s), c.seconds, 1e-9) << c.wpm << "/" << c.farnsworth_wpm;
    EXPECT_NEAR(static_cast<double>(samples.size()), (s.lead_seconds + c.seconds + s.trail_seconds) * 8000, 1)
        << c.wpm << "/" << c.farnsworth_wpm << " dah " << c.dah_units;
  }
}

TEST(SynthesizeBeacon, CutEndsTheRecordingBeforeTheLastKeyUp) {
  // "AN" at 12 WPM from 0.5 s: .- from 0.5 s, -. from 1.3 s, the last
  // key-up at 1.8 s.
  struct {
    double cut_seconds, length_seconds;
    bool ends_key_down;
  } cases[] = {{0.05, 1.75, true}, {0.4, 1.4, true}, {0.6, 1.2, false}, {-0.3, 2.1, false}};
  for (const auto& c : cases) {
    synthesis s;
    s.lines = {"AN"};
    s.sample_rate = 8000;
    s.wpm = 12;
    s.lead_seconds = 0.5;
    s.cut_seconds = c.cut_seconds;
    std::mt19937_64 random(4);
    const std::vector<float> samples = synthesize_beacon(s, random);
    EXPECT_NEAR(static_cast<double>(samples.size()), c.length_seconds * 8000, 1) << c.cut_seconds;
    const double end = static_cast<double>(samples.size()) / 8000;
    const double key_down = s.amplitude * s.amplitude / 2;
    EXPECT_NEAR(measure_power(samples, 8000, end - 0.02, end), c.ends_key_down ? key_down : 0, 0.02 * key_down)
        << c.cut_seconds;
  }
}

TEST(SynthesizeBeacon, ReportsEachKeyDownAndHowFarItFaded) {
  // "AN" at 12 WPM from 0.5 s: marks at 0.5, 0.7, 1.3 and 1.7 s, the last
  // cut off; a 20 dB fade at 0.5 Hz brings each down by its own amount.
  synthesis s;
  s.lines = {"AN"};
  s.sample_rate = 8000;
  s.wpm = 12;
  s.lead_seconds = 0.5;
  s.cut_seconds = 0.15;
  s.fade_hz = 0.5;
  s.fade_depth_db = 20;
  std::mt19937_64 random(6);
  std::vector<keyed_mark> marks;
  const std::vector<float> samples = synthesize_beacon(s, random, &marks);
  const double starts[] = {0.5, 0.7, 1.3, 1.7}, ends[] = {0.6, 1.0, 1.6, 1.8};
  ASSERT_EQ(marks.size(), 4u);
  const double key_down = s.amplitude * s.amplitude / 2;
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_NEAR(marks[m].start_seconds, starts[m], 1e-9) << m;
    EXPECT_NEAR(marks[m].end_seconds, ends[m], 1e-9) << m;
    // Within the mark's edges, the power the recording holds.
    const double power = measure_power(samples, 8000, starts[m] + 0.01, ends[m] - 0.01);
    EXPECT_NEAR(marks[m].fade_db, 10 * std::log10(power / key_down), 0.5) << m;
    EXPECT_LE(marks[m].fade_db, 0) << m;
    EXPECT_GE(marks[m].fade_db, -20) << m;
  }
  EXPECT_GT(std::abs(marks[0].fade_db - marks[2].fade_db), 1);
  // The recording ends at 1.65 s, before the last mark.
  EXPECT_EQ(marks[3].fade_db, -std::numeric_limits<double>::infinity());
}

TEST(SynthesizeBeacon, KeysAnotherStationAtItsOffsetAndLevel) {
  // The beacon silent; the station's one dash from 0.1 to 1.9 s, in a 2 s
  // recording whose middle is at 1 s.
  struct {
    double offset_hz, level_db, drift_hz_per_second;
  } cases[] = {{300, -6, 0}, {-150, 6, 20}};
  for (const auto& c : cases) {
    synthesis s;
    s.sample_rate = 22050;
    s.tone_hz = 700;
    s.drift_hz_per_second = c.drift_hz_per_second;
    s.lead_seconds = 2;
    s.trail_seconds = 0;
    other_station station;
    station.offset_hz = c.offset_hz;
    station.level_db = c.level_db;
    station.text = "T";
    station.wpm = 2;
    station.start_seconds = 0.1;
    station.jitter = 0;
    s.stations = {station};
    std::mt19937_64 random(6);
    const std::vector<float> samples = synthesize_beacon(s, random);
    const double key_down = s.amplitude * s.amplitude / 2 * std::pow(10.0, c.level_db / 10);
    EXPECT_EQ(measure_power(samples, 22050, 0, 0.09), 0.0) << c.offset_hz;
    EXPECT_NEAR(measure_power(samples, 22050, 0.2, 1.8), key_down, 0.01 * key_down) << c.offset_hz;
    EXPECT_EQ(measure_power(samples, 22050, 1.91, 2), 0.0) << c.offset_hz;
    EXPECT_NEAR(count_frequency(samples, 22050, 0.9, 1.1), 700 + c.offset_hz, 6) << c.offset_hz;
    EXPECT_NEAR(count_frequency(samples, 22050, 0.3, 0.5), 700 + c.offset_hz - 0.6 * c.drift_hz_per_second, 6)
        << c.offset_hz;
  }
}

TEST(MakeQsoText, LastsLongEnoughAndHoldsNoToken) {
  std::mt19937_64 random(8);
  const std::string first = make_qso_text(random, 180, 20);
  const std::string second = make_qso_text(random, 10, 25);
  EXPECT_NE(first.substr(0, 40), second.substr(0, 40));
  EXPECT_GE(measure_line_seconds(first, 20), 180);
  EXPECT_GE(measure_line_seconds(second, 25), 10);
  for (const std::string& text : {first, second}) {
    EXPECT_EQ(text.substr(0, 6), "CQ CQ ");
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      for (char c : word) EXPECT_FALSE(find_morse_code(c).empty()) << word;
      const bool hexadecimal = std::all_of(word.begin(), word.end(), [](char c) { return std::isxdigit(c) != 0; });
      EXPECT_FALSE(word.size() == 10 && hexadecimal) << word;
    }
  }
}

TEST(SynthesizeBeacon, RayleighFadingHasUnitMeanPowerAndRayleighDepths) {
  // One dash a minute long, at 5 Hz fading: hundreds of fades. Windows of
  // 10 ms hold seven whole cycles of 700 Hz.
  struct {
    std::optional<double> depth_db;
  } cases[] = {{std::nullopt}, {10.0}};
  for (const auto& c : cases) {
    synthesis s;
    s.lines = {"T"};
    s.sample_rate = 8000;
    s.wpm = 0.06;
    s.lead_seconds = 0.1;
    s.trail_seconds = 0.1;
    s.rayleigh_hz = 5;
    s.rayleigh_depth_db = c.depth_db;
    std::mt19937_64 random(9);
    std::vector<float> samples = synthesize_beacon(s, random);
    samples.erase(samples.begin(), samples.begin() + 1000);
    samples.resize(59 * 8000);
    const double key_down = s.amplitude * s.amplitude / 2;
    std::vector<double> gains = measure_powers(samples, 8000, 0.01);
    for (double& gain : gains) gain /= key_down;
    const double mean = std::accumulate(gains.begin(), gains.end(), 0.0) / static_cast<double>(gains.size());
    const double deep = static_cast<double>(std::count_if(gains.begin(), gains.end(), [](double g) { return g < 0.101; }));
    // A Rayleigh amplitude's power is below a tenth of its mean 1 - e^-0.1
    // of the time.
    EXPECT_NEAR(mean, 1, 0.04) << c.depth_db.has_value();
    EXPECT_NEAR(deep / static_cast<double>(gains.size()), 1 - std::exp(-0.1), 0.025) << c.depth_db.has_value();
    if (c.depth_db) {
      EXPECT_GE(*std::min_element(gains.begin(), gains.end()), 0.099);
    } else {
      EXPECT_LT(*std::min_element(gains.begin(), gains.end()), 0.01);
      // h's autocorrelation is exp(-(pi tau)^2 f^2 / ln 2) at -3 dB
      // frequency f, and the power's correlation its square: 0.32 at
      // tau = 0.2 / f, 40 ms.
      double variance = 0, lagged = 0;
      for (std::size_t i = 0; i + 4 < gains.size(); ++i) {
        variance += (gains[i] - mean) * (gains[i] - mean);
        lagged += (gains[i] - mean) * (gains[i + 4] - mean);
      }
      EXPECT_NEAR(lagged / variance, 0.32, 0.08);
    }
  }
}


TEST(SynthesizeBeacon, CwFilterPassesTheToneAndCutsFarSounds) {
  // A 500 Hz filter about 700 Hz: -3 dB at 450 and 950 Hz, and edges
  // steepened by the bilinear transform towards half the sample rate.
  struct {
    double frequency_hz, least_db, most_db;
  } cases[] = {{700, 0, 0.2}, {900, 0.5, 2.5}, {300, 25, 35}, {1500, 33, 41}};
  for (const auto& c : cases) {
    synthesis s;
    s.sample_rate = 8000;
    s.tone_hz = 700;
    s.lead_seconds = 2;
    s.trail_seconds = 0;
    s.carriers = {{c.frequency_hz, 0}};
    s.cw_filter_hz = 500;
    std::mt19937_64 random(10);
    const std::vector<float> samples = synthesize_beacon(s, random);
    const double loss = 10 * std::log10(s.amplitude * s.amplitude / 2 / measure_power(samples, 8000, 0.5, 2));
    EXPECT_GE(loss, c.least_db) << c.frequency_hz;
    EXPECT_LE(loss, c.most_db) << c.frequency_hz;
  }

  // The noise is set before the filter, which leaves about 500 Hz of it.
  synthesis s;
  s.sample_rate = 8000;
  s.tone_hz = 700;
  s.lead_seconds = 10;
  s.trail_seconds = 0;
  s.snr_db = 0;
  std::mt19937_64 random(12);
  const double flat = measure_power(synthesize_beacon(s, random), 8000, 0.5, 10);
  s.cw_filter_hz = 500;
  random.seed(12);
  const double filtered = measure_power(synthesize_beacon(s, random), 8000, 0.5, 10);
  EXPECT_NEAR(filtered / flat * 4000, 500, 25);
}

TEST(SynthesizeBeacon, SpeaksVoiceInSyllablesWithinItsBand) {
  synthesis s;
  s.sample_rate = 8000;
  s.lead_seconds = 30;
  s.trail_seconds = 0;
  s.voice_db = 3;
  std::mt19937_64 random(13);
  const std::vector<float> samples = synthesize_beacon(s, random);
  const std::vector<float> start(samples.begin(), samples.begin() + 5 * 8000);
  EXPECT_GT(measure_band_share(start, 8000, 300, 2500), 0.9);
  EXPECT_LT(measure_band_share(start, 8000, 0, 200), 0.01);

  // Syllables peak at the level set, with pauses between them.
  const double level = s.amplitude * s.amplitude / 2 * std::pow(10.0, 0.3);
  std::vector<double> powers = measure_powers(samples, 8000, 0.02);
  std::sort(powers.begin(), powers.end());
  EXPECT_NEAR(10 * std::log10(powers[powers.size() * 99 / 100] / level), 0, 1.5);
  const double quiet = static_cast<double>(std::count_if(powers.begin(), powers.end(), [&](double p) { return p < 0.01 * level; }));
  EXPECT_GT(quiet / static_cast<double>(powers.size()), 0.15);
  EXPECT_LT(quiet / static_cast<double>(powers.size()), 0.5);
}

TEST(SynthesizeBeacon, CrashesComeAtTheirRateAndLevel) {
  // 5 a second over 40 s; each starts 30 dB above key-down power and
  // holds P * tau / 2 of energy.
  synthesis s;
  s.sample_rate = 22050;
  s.lead_seconds = 40;
  s.trail_seconds = 0;
  s.impulses_per_second = 5;
  s.impulse_db = 30;
  s.impulse_seconds = 0.002;
  std::mt19937_64 random(14);
  const std::vector<float> samples = synthesize_beacon(s, random);
  const double start_power = s.amplitude * s.amplitude / 2 * 1000;
  const std::vector<double> powers = measure_powers(samples, 22050, 0.001);
  int crashes = 0;
  double energy = 0;
  for (std::size_t i = 0; i < powers.size(); ++i) {
    crashes += powers[i] > 0.01 * start_power && (i == 0 || powers[i - 1] <= 0.01 * start_power);
    energy += powers[i] * 0.001;
  }
  EXPECT_NEAR(crashes, 200, 45);
  EXPECT_NEAR(energy / crashes / (start_power * 0.001), 1, 0.15);
}

TEST(MakeBeaconLine, EndsInADecodableRandomToken) {
  std::mt19937_64 random(11);
  const std::string first = make_beacon_line(random);
  const std::string second = make_beacon_line(random);
  EXPECT_NE(first, second);
  for (const std::string& line : {first, second}) {
    EXPECT_EQ(line.substr(0, 22), "HOLLENT QW4NID 000000 ");
    EXPECT_EQ(line.size(), 32u);
    EXPECT_NO_THROW(decode_hex_data(extract_hexadecimal(line))) << line;
  }
}

}  // namespace
}  // namespace ondravel
