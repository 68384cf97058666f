/*
 * Turns text into Morse elements, those into key-down times, the times into a shaped envelope, and
 * multiplies the envelope with an oscillator to get the tone. Interference and noise are then
 * added as separate layers, with levels relative to the tone's key-down power, and the optional
 * receiver filter runs last over the sum. All randomness comes from the one engine the caller
 * passes in. A seed therefore reproduces a recording only while the order and number of draws stay
 * the same: a new or moved draw changes everything drawn after it.
 */
#include "test_signal/synthesize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "morse/code.h"

namespace ondravel {

namespace {

constexpr double pi = std::numbers::pi;

// Key-down times in seconds.
struct key_down {
  double start;
  double end;
};

enum class element { dot, dah, mark_gap, letter_gap, word_gap };

// Marks and gaps alternating, starting with a mark.
std::vector<element> make_elements(std::string_view line) {
  std::vector<element> elements;
  // Set by characters without a code and used up by the next coded one. A run of them therefore
  // gives a single word gap, and those at the end of the line give none, so the list ends on a
  // mark.
  bool word_gap_pending = false;
  for (char c : line) {
    const std::string_view code = find_morse_code(c);
    if (code.empty()) {
      // Stays false before the first mark, so leading spaces cannot put a gap at the front. "E T"
      // becomes dot, word_gap, dah.
      word_gap_pending = !elements.empty();
      continue;
    }
    if (!elements.empty()) elements.push_back(word_gap_pending ? element::word_gap : element::letter_gap);
    word_gap_pending = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (i > 0) elements.push_back(element::mark_gap);
      elements.push_back(code[i] == '.' ? element::dot : element::dah);
    }
  }
  return elements;
}

// How a text is keyed; lengths in units.
struct keying {
  double unit = 0.06;  // seconds
  double dah = 3;
  double stretch = 1;  // of letter and word gaps
  double weight = 0;
  double mark_jitter = 0;
  double gap_jitter = 0;
};

// Checks the settings and reduces them to what key_line and count_units need. The negated
// comparisons also reject NaN.
keying make_keying(const synthesis& s) {
  if (!(s.wpm > 0)) throw std::invalid_argument("speed must be positive");
  if (!(s.dah_units > 0)) throw std::invalid_argument("a dah must last a while");
  keying k;
  // The standard word "PARIS " is 50 units long, so one unit is 60 / (50 * wpm) seconds: 0.06 s at
  // 20 WPM.
  k.unit = 1.2 / s.wpm;
  k.dah = s.dah_units;
  // A zero speed, or one not below wpm, leaves the stretch at 1. For 20 WPM slowed to 10 the
  // stretch is (120 - 37.2) / 22.8, about 3.63, so a letter gap grows from 3 units to about 10.9.
  if (s.farnsworth_wpm > 0 && s.farnsworth_wpm < s.wpm) {
    // "PARIS " takes 60 / farnsworth_wpm s: 31 units of characters at wpm,
    // the rest spread over its 19 units of letter and word gaps.
    k.stretch = (60 * s.wpm / s.farnsworth_wpm - 31 * 1.2) / (19 * 1.2);
  }
  k.weight = s.weight;
  k.mark_jitter = s.jitter;
  // An explicit 0 differs from an unset value: it keeps the gaps exact while the marks still vary.
  k.gap_jitter = s.gap_jitter.value_or(s.jitter);
  return k;
}

// Nominal length, before jitter and weight. The gap inside a character is not stretched, which
// keeps characters at full speed under Farnsworth spacing.
double count_units(element e, const keying& k) {
  switch (e) {
    case element::dot: return 1;
    case element::dah: return k.dah;
    case element::mark_gap: return 1;
    case element::letter_gap: return 3 * k.stretch;
    case element::word_gap: return 7 * k.stretch;
  }
  return 0;
}

// Appends the marks of `line` keyed from `start`; returns its last key-up.
// One normal distribution serves every line, so that each draw is used.
double key_line(std::string_view line, double start, const keying& k, std::normal_distribution<double>& normal,
                std::mt19937_64& random, std::vector<key_down>& marks) {
  const std::vector<element> elements = make_elements(line);
  double time = start;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Relies on make_elements starting with a mark and strictly alternating.
    const bool mark = i % 2 == 0;
    const double jitter = mark ? k.mark_jitter : k.gap_jitter;
    // Without jitter nothing is drawn, so turning jitter on also shifts every later draw from the
    // engine.
    const double factor = jitter > 0 ? 1 + jitter * normal(random) : 1;
    // The gap loses what the mark before it gained, so the next mark still starts on time.
    const double shift = mark ? k.weight : -k.weight;
    // Jitter scales the length, then weight adds a fixed number of units. With weight 0.2 at 20
    // WPM a dot lasts 1.2 units, 72 ms, and the gap after it 0.8 units, 48 ms. The two lower
    // limits keep every length positive however extreme the draw or weight, so marks stay in time
    // order and never overlap.
    const double length = std::max(count_units(elements[i], k) * std::max(factor, 0.2) + shift, 0.2) * k.unit;
    if (mark) marks.push_back({time, time + length});
    time += length;
  }
  return time;
}

// Keying envelope with raised-cosine edges centred on the key times.
std::vector<float> render_keying(const std::vector<key_down>& marks, double edge_seconds, double fs, std::size_t count) {
  std::vector<float> envelope(count, 0.0f);
  // An edge of at least one sample avoids a division by zero below.
  const double edge = std::max(edge_seconds, 1.0 / fs);
  for (const key_down& mark : marks) {
    // Half of each edge lies outside the key times, so rendering starts early. The limit at 0
    // comes before the cast because converting a negative double to an unsigned type is undefined.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor((mark.start - edge / 2) * fs)));
    // A mark beyond the end of the recording gets last <= first and draws nothing.
    const auto last = std::min(count, static_cast<std::size_t>(std::ceil((mark.end + edge / 2) * fs)) + 1);
    for (std::size_t n = first; n < last; ++n) {
      const double t = n / fs;
      // With a 5 ms edge and a start at 1 s, this is 0 at 0.9975 s, 0.5 at 1 s and 1 at 1.0025 s.
      const double rise = std::clamp((t - mark.start + edge / 2) / edge, 0.0, 1.0);
      const double fall = std::clamp((mark.end + edge / 2 - t) / edge, 0.0, 1.0);
      // A mark shorter than its edge never reaches full level, as the fall begins before the rise
      // is complete.
      const double level = std::min(rise, fall);
      const auto shaped = static_cast<float>(0.5 - 0.5 * std::cos(pi * level));
      // Where the edges of neighbouring marks overlap, the higher one counts; a sum could exceed
      // 1.
      envelope[n] = std::max(envelope[n], shaped);
    }
  }
  return envelope;
}

// |h| of the Rayleigh fading. h is complex white noise smoothed by a Gaussian
// kernel whose power response is -3 dB at `bandwidth_hz`, on a grid a
// quarter of the kernel's width apart, and interpolated in between.
std::vector<float> make_rayleigh_gain(std::size_t count, double fs, double bandwidth_hz, std::optional<double> depth_db,
                                      std::normal_distribution<double>& normal, std::mt19937_64& random) {
  // Standard deviation of the kernel in seconds. A Gaussian of width s has the power response
  // exp(-(2 pi f s)^2), which is one half at this width. For 5 Hz it is about 26.5 ms.
  const double width = std::sqrt(std::log(2.0)) / (2 * pi * bandwidth_hz);
  const double step = width / 4;
  // In grid steps: four kernel widths, where the weight has fallen to exp(-8), about 0.0003.
  constexpr int reach = 16;
  // The two extra points make h[i + 1] valid for the last sample.
  const auto points = static_cast<std::size_t>(static_cast<double>(count) / fs / step) + 2;
  // Padding of `reach` on both sides gives the first and last grid points a full kernel too.
  std::vector<std::complex<double>> white(points + 2 * reach);
  for (auto& w : white) {
    const double real = normal(random);
    w = {real, normal(random)};
  }
  std::vector<std::complex<double>> h(points);
  for (std::size_t i = 0; i < points; ++i) {
    // The weights are not normalised, since the division by the mean power below removes any
    // constant factor.
    for (int k = -reach; k <= reach; ++k) h[i] += std::exp(-0.5 * (k / 4.0) * (k / 4.0)) * white[i + reach + k];
  }
  std::vector<double> power(count);
  double mean = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double x = n / fs / step;
    const auto i = static_cast<std::size_t>(x);
    const double f = x - static_cast<double>(i);
    // Interpolates the complex value and only then takes its power. Interpolating the power itself
    // would fill in the narrow fades where h passes close to zero.
    power[n] = std::norm(h[i] * (1 - f) + h[i + 1] * f);
    mean += power[n];
  }
  mean /= static_cast<double>(std::max<std::size_t>(count, 1));
  // A power ratio: a depth of 10 dB gives 0.1, so the amplitude gain stays at or above about
  // 0.316. The limit applies after the mean is measured, so it lifts the final mean slightly above
  // 1.
  const double floor = depth_db ? std::pow(10.0, -*depth_db / 10) : 0;
  std::vector<float> gain(count);
  for (std::size_t n = 0; n < count; ++n) gain[n] = static_cast<float>(std::sqrt(std::max(power[n] / mean, floor)));
  return gain;
}

// One second-order section, transposed direct form II.
struct biquad {
  // Already divided by a0, so y needs no division.
  double b0, b1, b2, a1, a2;
  // Memory carried from one sample to the next: samples must come in time order, and an unrelated
  // signal needs a fresh section.
  double z1 = 0, z2 = 0;
  double filter(double x) {
    const double y = b0 * x + z1;
    // Must run before z2 is overwritten, because it needs the previous sample's z2.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// A Butterworth high- or low-pass of even `order`, -3 dB at `corner_hz`.
void add_butterworth(std::vector<biquad>& sections, bool high, double corner_hz, double fs, int order) {
  const double w = 2 * pi * corner_hz / fs;
  for (int k = 1; k <= order / 2; ++k) {
    // Each section takes one pole pair of the Butterworth circle. Order 4 gives q of about 0.54
    // and 1.31; only together do they make the flat response that is -3 dB at the corner.
    const double q = 1 / (2 * std::cos(pi * (2 * k - 1) / (2 * order)));
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
    const double a0 = 1 + alpha;
    // The numerator b0 * (1, -2, 1) cancels a constant input for the high-pass; (1, 2, 1) cancels
    // half the sample rate for the low-pass.
    const double b0 = (high ? 1 + c : 1 - c) / 2 / a0;
    sections.push_back({b0, (high ? -2 : 2) * b0, b0, -2 * c / a0, (1 - alpha) / a0});
  }
}

// Runs the sections in series, in place. They are taken by value, so the caller's copies keep
// their initial state; an empty list leaves the samples unchanged.
void filter(std::vector<float>& samples, std::vector<biquad> sections) {
  for (biquad& section : sections) {
    for (float& sample : samples) sample = static_cast<float>(section.filter(sample));
  }
}

// Speech's loudness: syllables of 1/6 to 1/3 s, two to eight in a burst,
// bursts 0.2 to 1 s apart.
std::vector<float> make_syllables(std::size_t count, double fs, std::mt19937_64& random) {
  std::vector<float> envelope(count, 0.0f);
  std::uniform_real_distribution<double> syllable(1.0 / 6, 1.0 / 3), pause(0.2, 1.0);
  std::uniform_int_distribution<int> burst(2, 8);
  const double seconds = static_cast<double>(count) / fs;
  double time = pause(random) / 2;
  while (time < seconds) {
    for (int k = burst(random); k > 0; --k) {
      const double length = syllable(random);
      const auto first = static_cast<std::size_t>(time * fs);
      // The last burst may run past the end: its syllables are still drawn, but only samples below
      // `count` are written.
      const auto last = std::min(count, static_cast<std::size_t>((time + length) * fs));
      // Half a sine wave, reaching 1 at the middle of the syllable. Callers that scale by the peak
      // rely on this.
      for (std::size_t n = first; n < last; ++n) envelope[n] = static_cast<float>(std::sin(pi * (n / fs - time) / length));
      time += length;
    }
    time += pause(random);
  }
  return envelope;
}

// Voiced sound in `envelope`'s syllables, of mean power 1.
std::vector<float> make_speech(const std::vector<float>& envelope, double fs, std::mt19937_64& random) {
  const std::size_t count = envelope.size();
  std::vector<float> speech(count, 0.0f);
  std::uniform_real_distribution<double> pitch(85, 250), glide(-0.3, 0.3), first(300, 900), second(900, 2300), third(2300, 3200);
  double phase = 0, f0 = pitch(random), slope = 0;
  std::array<double, 3> formants{first(random), second(random), third(random)};
  bool voiced = false;
  for (std::size_t n = 0; n < count; ++n) {
    // A new syllable: a new pitch contour and vowel.
    if (envelope[n] > 0 && !voiced) {
      f0 = pitch(random);
      // In Hz per second: a 200 Hz pitch with a glide of 0.3 rises 15 Hz over a quarter-second
      // syllable.
      slope = glide(random) * f0;
      formants = {first(random), second(random), third(random)};
    }
    // Syllables in a burst follow each other without a pause. The first sample of each lies at or
    // just before its start, where the half sine is not positive, and that clears this flag so the
    // next syllable gets its own pitch and vowel.
    voiced = envelope[n] > 0;
    if (!voiced) continue;
    f0 = std::clamp(f0 + slope / fs, 70.0, 300.0);
    // Accumulated so that a gliding pitch causes no jumps. Wrapping by 2 pi is harmless to the
    // harmonics, since k is a whole number.
    phase = std::fmod(phase + 2 * pi * f0 / fs, 2 * pi);
    double value = 0;
    // Harmonics stop below half the sample rate so that they do not alias. At 6000 Hz the limit is
    // 2700 Hz instead of 3400 Hz.
    for (int k = 1; k * f0 < std::min(3400.0, 0.45 * fs); ++k) {
      double gain = 0;
      // A resonance of gain 1 at the formant and one half at 80 Hz to either side.
      for (double f : formants) gain += 1 / (1 + std::pow((k * f0 - f) / 80, 2));
      value += gain * std::sin(k * phase);
    }
    speech[n] = static_cast<float>(envelope[n] * value);
  }
  double power = 0;
  for (float sample : speech) power += static_cast<double>(sample) * sample;
  power /= static_cast<double>(std::max<std::size_t>(count, 1));
  // A recording without a syllable has no power and stays silent instead of being divided by zero.
  if (power > 0) {
    for (float& sample : speech) sample = static_cast<float>(sample / std::sqrt(power));
  }
  return speech;
}

template <std::size_t N>
std::string pick(const char* const (&words)[N], std::mt19937_64& random) {
  return words[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

// The result has at most six characters, which keeps it shorter than the ten-digit token of a
// beacon line.
std::string make_callsign(std::mt19937_64& random) {
  static constexpr const char* prefixes[] = {"W", "K", "N", "AA", "KB", "G", "M", "DL", "F", "I", "EA", "OK",
                                             "SP", "OH", "SM", "JA", "VK", "VE", "PY", "UA", "ON", "PA", "HB9"};
  std::string call = pick(prefixes, random);
  // The three-character prefix already ends in its digit.
  if (call.size() < 3) call += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random));
  for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
    call += static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(random));
  }
  return call;
}

// One QSO: a CQ, an answer, a report each way and the farewells.
std::string make_qso(std::mt19937_64& random) {
  static constexpr const char* greetings[] = {"GM", "GA", "GE"};
  static constexpr const char* reports[] = {"599", "579", "559", "449", "339"};
  static constexpr const char* names[] = {"JOHN", "BOB", "HANS", "PIERRE", "JAN", "ANNA", "MIKE", "TOM", "YURI", "KEN"};
  static constexpr const char* places[] = {"BOSTON", "TEXAS", "BERLIN", "PARIS", "PRAGUE", "TOKYO", "OSLO", "LIMA"};
  static constexpr const char* weather[] = {"SUNNY", "CLOUDY", "RAIN", "SNOW", "WINDY"};
  static constexpr const char* rigs[] = {"100W ES DIPOLE", "5W ES VERTICAL", "50W ES YAGI", "QRP ES WIRE"};
  const std::string a = make_callsign(random), b = make_callsign(random);
  const std::string a_name = pick(names, random), b_name = pick(names, random);
  const std::string a_qth = pick(places, random), b_qth = pick(places, random);
  const std::string rst_a = pick(reports, random), rst_b = pick(reports, random);
  const std::string temperature = std::to_string(std::uniform_int_distribution<int>(0, 30)(random)) + "C";
  // A braced list is evaluated left to right, so the picks inside it draw in a fixed order.
  const std::vector<std::string> words = {
      "CQ", "CQ", "CQ", "DE", a, a, a, "K",  //
      a, "DE", b, b, "K",                    //
      b, "DE", a, pick(greetings, random), "OM", "TNX", "FER", "CALL", "UR", "RST", rst_b, rst_b, "NAME", a_name,
      a_name, "QTH", a_qth, a_qth, "HW", "CPY", b, "DE", a, "K",  //
      a, "DE", b, "R", "FB", a_name, "TNX", "RST", rst_a, rst_a, "NAME", b_name, b_name, "QTH", b_qth, b_qth, "RIG",
      pick(rigs, random), "WX", pick(weather, random), "TEMP", temperature, a, "DE", b, "K",  //
      b, "DE", a, "TNX", "FER", "QSO", b_name, "73", "ES", "GL", b, "DE", a, "SK",            //
      a, "DE", b, "73", "TU", a, "DE", b, "SK", "EE"};
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace

// Sums nominal lengths, so spaces at either end add nothing and a line without any coded character
// takes 0 s. Invalid speeds or dah lengths throw, as in make_keying.
double measure_line_seconds(std::string_view line, const synthesis& keying_settings) {
  const keying k = make_keying(keying_settings);
  double units = 0;
  for (element e : make_elements(line)) units += count_units(e, k);
  return units * k.unit;
}

double measure_line_seconds(std::string_view line, double wpm) {
  synthesis s;
  s.wpm = wpm;
  return measure_line_seconds(line, s);
}

std::string make_beacon_line(std::mt19937_64& random) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Ends at 15, which leaves out the terminating null of `digits`.
  std::uniform_int_distribution<int> digit(0, 15);
  std::string line = "HOLLENT QW4NID 000000 ";
  for (int i = 0; i < 10; ++i) line += digits[digit(random)];
  return line;
}

// Adds whole exchanges until the text is long enough, so it usually runs over. At least one is
// returned, even for zero or negative `seconds`.
std::string make_qso_text(std::mt19937_64& random, double seconds, double wpm) {
  std::string text = make_qso(random);
  while (measure_line_seconds(text, wpm) < seconds) {
    text += ' ';
    text += make_qso(random);
  }
  return text;
}

std::vector<float> synthesize_beacon(const synthesis& settings, std::mt19937_64& random, std::vector<keyed_mark>* keyed) {
  if (settings.sample_rate < 1000) throw std::invalid_argument("sample rate below 1000 Hz");
  if (!(settings.tone_hz > 0 && settings.tone_hz < settings.sample_rate / 2.0))
    throw std::invalid_argument("tone outside 0 Hz to half the sample rate");
  const keying beacon = make_keying(settings);

  const double fs = settings.sample_rate;
  std::normal_distribution<double> normal;
  std::vector<key_down> marks;
  double time = settings.lead_seconds;
  for (std::size_t line = 0; line < settings.lines.size(); ++line) {
    if (line > 0) time += settings.line_gap_seconds;
    time = key_line(settings.lines[line], time, beacon, normal, random, marks);
  }
  // From here on `time` is the length of the recording. A cut replaces the trailing silence rather
  // than adding to it, and one longer than the keying gives an empty recording.
  time = settings.cut_seconds ? std::max(time - *settings.cut_seconds, 0.0) : time + settings.trail_seconds;

  const auto count = static_cast<std::size_t>(std::ceil(time * fs));
  std::vector<float> samples(count, 0.0f);
  const std::vector<float> envelope = render_keying(marks, settings.edge_seconds, fs, count);

  const double middle = time / 2;
  std::uniform_real_distribution<double> any_phase(0.0, 2 * pi);
  // Drawn even without slow fading, so switching that on or off leaves all later draws unchanged.
  const double fade_phase = any_phase(random);
  double phase = any_phase(random);
  std::vector<float> rayleigh;
  if (settings.rayleigh_hz > 0) {
    rayleigh = make_rayleigh_gain(count, fs, settings.rayleigh_hz, settings.rayleigh_depth_db, normal, random);
  }
  std::vector<double> faded_power(marks.size(), 0.0), faded_count(marks.size(), 0.0);
  // Index of the first mark not yet over. It only moves forward, which works because key_line
  // yields marks in time order.
  std::size_t in_mark = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double t = n / fs;
    double gain = 1;
    if (settings.fade_hz > 0 && settings.fade_depth_db > 0) {
      // Swings between 0 and 1 and scales the loss in dB. With a 20 dB depth the amplitude gain
      // runs from 1 down to 0.1, and is 0.316 halfway.
      const double depth = 0.5 - 0.5 * std::cos(2 * pi * settings.fade_hz * t + fade_phase);
      gain = std::pow(10.0, -settings.fade_depth_db * depth / 20);
    }
    if (!rayleigh.empty()) gain *= rayleigh[n];
    // Gaps stay exactly zero, while the phase below keeps advancing, so the marks are pieces of
    // one continuous tone.
    if (envelope[n] > 0) samples[n] = static_cast<float>(settings.amplitude * gain * envelope[n] * std::sin(phase));
    while (in_mark < marks.size() && marks[in_mark].end <= t) ++in_mark;
    // Sums only the fading gain, without amplitude or envelope, so the edges do not count as
    // fading.
    if (in_mark < marks.size() && marks[in_mark].start <= t) faded_power[in_mark] += gain * gain, faded_count[in_mark] += 1;
    // The frequency is added up step by step. Multiplying the drifting frequency by t instead
    // would double the drift.
    const double frequency = settings.tone_hz + settings.drift_hz_per_second * (t - middle);
    phase = std::fmod(phase + 2 * pi * frequency / fs, 2 * pi);
  }

  for (const carrier& other : settings.carriers) {
    const double peak = settings.amplitude * std::pow(10.0, other.level_db / 20);
    const double start = any_phase(random);
    const double step = 2 * pi * other.frequency_hz / fs;
    for (std::size_t n = 0; n < count; ++n) samples[n] += static_cast<float>(peak * std::sin(start + step * n));
  }

  // Key-down power a^2/2.
  const double signal_power = settings.amplitude * settings.amplitude / 2;
  if (settings.snr_db) {
    // Over the noise power that falls in 2500 Hz.
    const double noise_in_band = signal_power / std::pow(10.0, *settings.snr_db / 10);
    // White noise spreads evenly up to fs / 2, so its total power exceeds the share in 2500 Hz. At
    // 22050 Hz it is 4.41 times as much: with amplitude 0.25 and 0 dB the deviation is about 0.37.
    const double deviation = std::sqrt(noise_in_band * (fs / 2) / 2500);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(deviation));
    for (float& sample : samples) sample += noise(random);
  }

  for (const other_station& station : settings.stations) {
    // Starts from the defaults, so the beacon's weight, dah length and Farnsworth spacing do not
    // carry over to the station.
    synthesis own;
    own.wpm = station.wpm;
    own.jitter = station.jitter;
    const keying style = make_keying(own);
    const std::string text =
        station.text.empty() ? make_qso_text(random, time - station.start_seconds, station.wpm) : station.text;
    std::vector<key_down> its_marks;
    key_line(text, station.start_seconds, style, normal, random, its_marks);
    const std::vector<float> keyed = render_keying(its_marks, settings.edge_seconds, fs, count);
    const double peak = settings.amplitude * std::pow(10.0, station.level_db / 20);
    double its_phase = any_phase(random);
    for (std::size_t n = 0; n < count; ++n) {
      if (keyed[n] > 0) samples[n] += static_cast<float>(peak * keyed[n] * std::sin(its_phase));
      // The same drift term as for the beacon, which keeps the distance between the two constant.
      const double frequency = settings.tone_hz + settings.drift_hz_per_second * (n / fs - middle) + station.offset_hz;
      its_phase = std::fmod(its_phase + 2 * pi * frequency / fs, 2 * pi);
    }
  }

  if (settings.voice_db) {
    std::vector<float> voice(count);
    for (float& sample : voice) sample = static_cast<float>(normal(random));
    std::vector<biquad> band;
    add_butterworth(band, true, 300, fs, 4);
    // Left out at low sample rates, where the corner would come too close to half the rate or pass
    // it.
    if (2500 < 0.45 * fs) add_butterworth(band, false, 2500, fs, 4);
    filter(voice, band);
    double power = 0;
    for (float sample : voice) power += static_cast<double>(sample) * sample;
    power /= static_cast<double>(std::max<std::size_t>(count, 1));
    // Measured before the syllables shape the noise, so the level applies to a syllable's middle
    // and not to the average with its pauses.
    const double scale = std::sqrt(signal_power * std::pow(10.0, *settings.voice_db / 10) / power);
    const std::vector<float> syllables = make_syllables(count, fs, random);
    for (std::size_t n = 0; n < count; ++n) samples[n] += static_cast<float>(scale * syllables[n] * voice[n]);
  }

  if (settings.speech_db) {
    // Draws syllables of its own, so voice and speech in one recording do not rise and fall
    // together.
    const std::vector<float> speech = make_speech(make_syllables(count, fs, random), fs, random);
    // make_speech returns mean power 1 with pauses included, so this scale sets the mean over the
    // whole recording.
    const double scale = std::sqrt(signal_power * std::pow(10.0, *settings.speech_db / 10));
    for (std::size_t n = 0; n < count; ++n) samples[n] += static_cast<float>(scale * speech[n]);
  }

  if (settings.impulses_per_second > 0) {
    std::exponential_distribution<double> wait(settings.impulses_per_second);
    const double deviation = std::sqrt(signal_power * std::pow(10.0, settings.impulse_db / 10));
    // Down 60 dB after seven time constants.
    const auto length = static_cast<std::size_t>(std::ceil(7 * settings.impulse_seconds * fs)) + 1;
    // Exponential waits run from one start to the next, so crashes can overlap, and then they add
    // up.
    for (double t = wait(random); t < time; t += wait(random)) {
      const auto first = static_cast<std::size_t>(t * fs);
      for (std::size_t j = 0; j < length && first + j < count; ++j) {
        samples[first + j] += static_cast<float>(deviation * std::exp(-(j / fs) / settings.impulse_seconds) * normal(random));
      }
    }
  }

  // Has to follow every layer, so that noise, stations and crashes are filtered as well.
  if (settings.cw_filter_hz > 0) {
    const double low = settings.tone_hz - settings.cw_filter_hz / 2, high = settings.tone_hz + settings.cw_filter_hz / 2;
    std::vector<biquad> band;
    // An edge at or below 0 Hz, or too near half the sample rate, is dropped, leaving that side
    // open. A 500 Hz filter about 700 Hz has its edges at 450 and 950 Hz.
    if (low > 0) add_butterworth(band, true, low, fs, 8);
    if (high < 0.45 * fs) add_butterworth(band, false, high, fs, 8);
    filter(samples, band);
  }
  // Reports the key times themselves, without the delay the filter adds to the samples. Earlier
  // contents of the vector are discarded.
  if (keyed != nullptr) {
    keyed->clear();
    for (std::size_t m = 0; m < marks.size(); ++m) {
      // A mark that begins after the recording's end has no samples to average and gets minus
      // infinity; one cut short is averaged over the part that was rendered.
      const double fade_db = faded_count[m] > 0 ? 10 * std::log10(faded_power[m] / faded_count[m])
                                                : -std::numeric_limits<double>::infinity();
      keyed->push_back({marks[m].start, marks[m].end, fade_db});
    }
  }
  return samples;
}

}  // namespace ondravel
