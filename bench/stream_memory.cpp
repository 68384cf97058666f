// Memory and speed of the demodulator over a long stream: a stretch of a
// pass (two beacon lines, a QSO 300 Hz below, noise) synthesized once and
// looped through morse_demodulator in sound-card-sized chunks for as many
// hours as asked. Prints, for each hour of stream, the peak resident memory
// of the whole process so far and the lines heard against those keyed, and
// at the end how long after its last key-up each line came out, in the
// stream's time. With --write-raw it writes the looped stream to standard
// output as 16-bit raw samples instead, for the program itself to hear
// through a pipe:
//   stream_memory --write-raw | /usr/bin/time -v ondravel-decode --raw 48000 --audio - -f csv
//
// usage: stream_memory [--hours H] [--rate HZ] [--write-raw]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morse/demodulate.h"
#include "test_signal/synthesize.h"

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
  bool write_raw = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write-raw") {
      write_raw = true;
    } else if (arg == "--hours" && i + 1 < argc) {
      hours = std::stod(argv[++i]);
    } else if (arg == "--rate" && i + 1 < argc) {
      rate = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: stream_memory [--hours H] [--rate HZ] [--write-raw]\n");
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
  const auto loops = static_cast<long long>(hours * 3600 / piece_seconds);
  if (write_raw) {
    std::vector<std::int16_t> raw;
    for (const float x : piece) raw.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
    for (long long loop = 0; loop < loops; ++loop) {
      if (std::fwrite(raw.data(), sizeof raw[0], raw.size(), stdout) != raw.size()) return 1;
    }
    std::fprintf(stderr, "%lld lines keyed in %.1f h at %d Hz\n", 2 * loops, loops * piece_seconds / 3600, rate);
    return 0;
  }
  std::printf("a %.1f s piece at %d Hz holding 2 lines, looped for %.1f h; peak RSS after synthesis %.1f MB\n",
              piece_seconds, rate, hours, peak_megabytes());

  ondravel::morse_demodulator demodulator(rate);
  const std::size_t chunk = static_cast<std::size_t>(rate) / 50;  // 20 ms, as a sound card hands it over
  long long heard = 0, right = 0, keyed = 0;
  std::vector<double> latencies;
  double next_report = 3600;
  const auto start = std::chrono::steady_clock::now();
  auto count = [&](const std::vector<ondravel::heard_line>& lines) {
    for (const ondravel::heard_line& line : lines) {
      ++heard;
      right += line.text == s.lines[0] || line.text == s.lines[1];
      latencies.push_back(demodulator.heard_seconds() - line.end_seconds);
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
  // The lines still open at the end come from finish(), not with the stream.
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    std::printf("each line came out after its last key-up: median %.2f s, max %.2f s (stream time, %zu lines)\n",
                latencies[latencies.size() / 2], latencies.back(), latencies.size());
  }
  count(demodulator.finish());
  std::printf("end: %lld of %lld lines heard, %lld right; peak RSS %.1f MB\n", heard, keyed, right, peak_megabytes());
  return 0;
}
