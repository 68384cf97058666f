// Writes a recording of beacon lines keyed as the satellite keys them, with
// drift, uneven keying and noise, for trying ondravel-decode --audio.
//
// Usage: synthesize_recording OUT.wav [--snr DB] [--wpm N] [--tone HZ]
//                             [--drift HZ_PER_S] [--seed S] [LINE...]
// Without a LINE, one line with a random token. The file is 16-bit WAV at
// 22050 Hz, scaled so that it does not clip.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "morse/synthesize.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: synthesize_recording OUT.wav [--snr DB] [--wpm N] [--tone HZ] [--drift HZ_PER_S] "
                 "[--seed S] [LINE...]\n";
    return 2;
  }
  ondravel::synthesis settings;
  settings.jitter = 0.05;
  settings.snr_db = 0;
  unsigned long long seed = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--snr" && has_value) settings.snr_db = std::stod(argv[++i]);
    else if (arg == "--wpm" && has_value) settings.wpm = std::stod(argv[++i]);
    else if (arg == "--tone" && has_value) settings.tone_hz = std::stod(argv[++i]);
    else if (arg == "--drift" && has_value) settings.drift_hz_per_second = std::stod(argv[++i]);
    else if (arg == "--seed" && has_value) seed = std::stoull(argv[++i]);
    else settings.lines.push_back(arg);
  }
  std::mt19937_64 random(seed);
  if (settings.lines.empty()) settings.lines.push_back(ondravel::make_beacon_line(random));
  std::vector<float> samples = ondravel::synthesize_beacon(settings, random);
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
