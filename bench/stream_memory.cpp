// Memory and speed of the demodulator over a long stream: a stretch of a
// pass (two beacon lines, a QSO 300 Hz below, noise) synthesized once and
// looped through morse_demodulator in sound-card-sized chunks for as many
// hours as asked. Prints, for each hour of stream, the peak resident memory
// of the whole process so far and the lines heard against those keyed.
//
// usage: stream_memory [--hours H] [--rate HZ]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morse/demodulate.h"
#include "morse/synthesize.h"

namespace {

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 8;
  int rate = 48000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--hours") hours = std::stod(argv[i + 1]);
    else if (arg == "--rate") rate = std::stoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: stream_memory [--hours H] [--rate HZ]\n");
      return 2;
    }
  }
  std::mt19937_64 random(2026);
  ondravel::synthesis s;
  s.sample_rate = rate;
  s.lines = {ondravel::make_beacon_line(random), ondravel::make_beacon_line(random)};
  s.jitter = 0.05;
  s.snr_db = 3;
  s.lead_seconds = 3;
  s.trail_seconds = 3;
  ondravel::other_station qso;
  qso.offset_hz = -300;
  s.stations = {qso};
  const std::vector<float> piece = ondravel::synthesize_beacon(s, random);
  const double piece_seconds = static_cast<double>(piece.size()) / rate;
  std::printf("a %.1f s piece at %d Hz holding 2 lines, looped for %.1f h; peak RSS after synthesis %.1f MB\n",
              piece_seconds, rate, hours, peak_megabytes());

  ondravel::morse_demodulator demodulator(rate);
  const std::size_t chunk = static_cast<std::size_t>(rate) / 50;  // 20 ms, as a sound card hands it over
  const auto loops = static_cast<long long>(hours * 3600 / piece_seconds);
  long long heard = 0, right = 0, keyed = 0;
  double next_report = 3600;
  const auto start = std::chrono::steady_clock::now();
  auto count = [&](const std::vector<ondravel::heard_line>& lines) {
    for (const ondravel::heard_line& line : lines) {
      ++heard;
      right += line.text == s.lines[0] || line.text == s.lines[1];
    }
  };
  for (long long loop = 0; loop < loops; ++loop) {
    for (std::size_t i = 0; i < piece.size(); i += chunk) {
      count(demodulator.push_samples(std::span(piece).subspan(i, std::min(chunk, piece.size() - i))));
    }
    keyed += 2;
    if (demodulator.heard_seconds() >= next_report) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%5.1f h of stream: %lld of %lld lines heard, %lld right; peak RSS %.1f MB; %.0fx real time\n",
                  demodulator.heard_seconds() / 3600, heard, keyed, right, peak_megabytes(),
                  demodulator.heard_seconds() / elapsed);
      std::fflush(stdout);
      next_report += 3600;
    }
  }
  count(demodulator.finish());
  std::printf("end: %lld of %lld lines heard, %lld right; peak RSS %.1f MB\n", heard, keyed, right, peak_megabytes());
  return 0;
}
