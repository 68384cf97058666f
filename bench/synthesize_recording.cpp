// Writes a recording of beacon lines keyed as the satellite keys them, with
// drift, uneven keying and noise, and if asked the troubles of a real band,
// for trying ondravel-decode --audio.
//
// Usage: synthesize_recording OUT.wav [OPTION...] [LINE...]
//   --snr DB              key-down power over noise in 2500 Hz (default 0)
//   --no-noise
//   --wpm N  --tone HZ  --drift HZ_PER_S  --seed S
//   --jitter X            relative standard deviation of marks and gaps (0.05)
//   --gap-jitter X        of gaps, when hand keying
//   --dah UNITS           a dah's length (3)
//   --farnsworth WPM      letter and word gaps stretched to this overall speed
//   --fade HZ:DB          sinusoidal fading's rate and depth
//   --rayleigh HZ[:DB]    Rayleigh fading's bandwidth and deepest fade
//   --carrier HZ:DB       a steady carrier, DB relative to key-down (repeatable)
//   --station OFFSET_HZ:DB[:WPM[:START_S]]
//                         another station keying a QSO (repeatable)
//   --voice DB            voice, its peaks relative to key-down
//   --speech DB           voiced speech, its mean power relative to key-down
//   --crashes RATE:DB     static crashes a second, DB above key-down
//   --cw-filter HZ        a receiver's CW filter this wide about the tone
//   --cut S               end S seconds before the last key-up
//   --lead S              noise before the first line (1)
// Without a LINE, one line with a random token. The file is 16-bit WAV at
// 22050 Hz, scaled so that it does not clip.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "test_signal/synthesize.h"

namespace {

[[noreturn]] void usage() {
  std::cerr << "usage: synthesize_recording OUT.wav [--snr DB] [--no-noise] [--wpm N] [--tone HZ] [--drift HZ_PER_S]\n"
               "       [--seed S] [--jitter X] [--gap-jitter X] [--dah UNITS] [--farnsworth WPM] [--fade HZ:DB]\n"
               "       [--rayleigh HZ[:DB]] [--carrier HZ:DB]... [--station OFFSET_HZ:DB[:WPM[:START_S]]]...\n"
               "       [--voice DB] [--speech DB] [--crashes RATE:DB] [--cw-filter HZ] [--cut S] [--lead S] [LINE...]\n";
  std::exit(2);
}

// "1:2.5" as {1, 2.5}; between `least` and `most` numbers.
std::vector<double> split(const std::string& text, std::size_t least, std::size_t most) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    try {
      numbers.push_back(std::stod(text.substr(start, colon - start)));
    } catch (const std::exception&) {
      usage();
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (numbers.size() < least || numbers.size() > most) usage();
  return numbers;
}

}  // namespace

int main(int argc, char** argv) {
  // An output named like an option is a mistake, not a file to write.
  if (argc < 2 || argv[1][0] == '-') usage();
  ondravel::synthesis settings;
  settings.jitter = 0.05;
  settings.snr_db = 0;
  unsigned long long seed = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    auto number = [&]() { return split(value(), 1, 1)[0]; };
    if (arg == "--snr") settings.snr_db = number();
    else if (arg == "--no-noise") settings.snr_db.reset();
    else if (arg == "--wpm") settings.wpm = number();
    else if (arg == "--tone") settings.tone_hz = number();
    else if (arg == "--drift") settings.drift_hz_per_second = number();
    else if (arg == "--seed") seed = std::stoull(value());
    else if (arg == "--jitter") settings.jitter = number();
    else if (arg == "--gap-jitter") settings.gap_jitter = number();
    else if (arg == "--dah") settings.dah_units = number();
    else if (arg == "--farnsworth") settings.farnsworth_wpm = number();
    else if (arg == "--fade") {
      const std::vector<double> v = split(value(), 2, 2);
      settings.fade_hz = v[0];
      settings.fade_depth_db = v[1];
    } else if (arg == "--rayleigh") {
      const std::vector<double> v = split(value(), 1, 2);
      settings.rayleigh_hz = v[0];
      if (v.size() > 1) settings.rayleigh_depth_db = v[1];
    } else if (arg == "--carrier") {
      const std::vector<double> v = split(value(), 2, 2);
      settings.carriers.push_back({v[0], v[1]});
    } else if (arg == "--station") {
      const std::vector<double> v = split(value(), 2, 4);
      ondravel::other_station station;
      station.offset_hz = v[0];
      station.level_db = v[1];
      if (v.size() > 2) station.wpm = v[2];
      if (v.size() > 3) station.start_seconds = v[3];
      settings.stations.push_back(station);
    } else if (arg == "--voice") settings.voice_db = number();
    else if (arg == "--speech") settings.speech_db = number();
    else if (arg == "--crashes") {
      const std::vector<double> v = split(value(), 2, 2);
      settings.impulses_per_second = v[0];
      settings.impulse_db = v[1];
    } else if (arg == "--cw-filter") settings.cw_filter_hz = number();
    else if (arg == "--cut") settings.cut_seconds = number();
    else if (arg == "--lead") settings.lead_seconds = number();
    else if (arg.starts_with("--")) usage();
    else settings.lines.push_back(arg);
  }
  std::mt19937_64 random(seed);
  if (settings.lines.empty()) settings.lines.push_back(ondravel::make_beacon_line(random));
  std::vector<float> samples;
  try {
    samples = ondravel::synthesize_beacon(settings, random);
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::abs(sample));
  if (peak > 0.9f) {
    for (float& sample : samples) sample *= 0.9f / peak;
  }

  SF_INFO info{};
  info.samplerate = settings.sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open(argv[1], SFM_WRITE, &info);
  if (sound == nullptr) {
    std::cerr << argv[1] << ": " << sf_strerror(nullptr) << '\n';
    return 1;
  }
  sf_writef_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
  for (const std::string& line : settings.lines) std::cout << line << '\n';
  return 0;
}
