// How often the Morse demodulator reads the token right, from +10 to -10 dB
// SNR, beside multimon-ng's MORSE_CW decoder on the same recordings; and how
// long 10 minutes of 22.05 kHz audio take.
//
// Usage: audio_success_rate [--count N] [--from DB] [--to DB] [--seed S]
//                           [--multimon] [--csv FILE] [--no-throughput]
//                           [--throughput-only] [--verbose]
// --verbose prints every token read wrong, with its confidence.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "morse/demodulate.h"
#include "morse/synthesize.h"

namespace {

constexpr int sample_rate = 22050;

struct options {
  int count = 50;
  double from_db = 10;
  double to_db = -10;
  std::uint64_t seed = 1;
  bool multimon = false;
  bool throughput = true;
  bool success = true;
  bool verbose = false;
  std::string csv;
};

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--count") o.count = std::stoi(value());
    else if (arg == "--from") o.from_db = std::stod(value());
    else if (arg == "--to") o.to_db = std::stod(value());
    else if (arg == "--seed") o.seed = std::stoull(value());
    else if (arg == "--multimon") o.multimon = true;
    else if (arg == "--csv") o.csv = value();
    else if (arg == "--no-throughput") o.throughput = false;
    else if (arg == "--throughput-only") o.success = false;
    else if (arg == "--verbose") o.verbose = true;
    else {
      std::cerr << "usage: audio_success_rate [--count N] [--from DB] [--to DB] [--seed S] [--multimon]"
                   " [--csv FILE] [--no-throughput] [--throughput-only] [--verbose]\n";
      std::exit(2);
    }
  }
  return o;
}

ondravel::synthesis make_recording(const std::string& line, double snr_db, std::mt19937_64& random) {
  ondravel::synthesis s;
  s.lines = {line};
  s.sample_rate = sample_rate;
  s.wpm = 20;
  s.tone_hz = std::uniform_real_distribution<double>(600, 800)(random);
  s.drift_hz_per_second = std::uniform_real_distribution<double>(-20, 20)(random);
  s.jitter = 0.05;
  s.edge_seconds = 0.005;
  s.snr_db = snr_db;
  return s;
}

std::string last_token(const std::string& text) {
  std::istringstream words(text);
  std::string word, token;
  while (words >> word) {
    if (word.size() == 10 && std::all_of(word.begin(), word.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      token = word;
      std::transform(token.begin(), token.end(), token.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    }
  }
  return token;
}

// multimon-ng wants 16-bit samples at 22050 Hz; the level is set for it.
std::string run_multimon(const std::vector<float>& samples, const std::filesystem::path& file) {
  double power = 0;
  for (float s : samples) power += static_cast<double>(s) * s;
  const double scale = 0.1 / std::sqrt(power / static_cast<double>(samples.size()));
  std::vector<std::int16_t> raw(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) {
    raw[n] = static_cast<std::int16_t>(std::clamp(samples[n] * scale * 32767.0, -32768.0, 32767.0));
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
  const std::string command = "multimon-ng -q -t raw -a MORSE_CW '" + file.string() + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

void measure_success(const options& o) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("audio_success_rate_" + std::to_string(getpid()) + ".raw");
  std::ofstream csv;
  if (!o.csv.empty()) {
    csv.open(o.csv);
    csv << "snr_db,recordings,exact,wrong_unflagged,wrong_flagged,none,multimon_exact\n";
  }
  std::printf("confidence threshold for a warning: %.2f\n", ondravel::confident_token);
  std::printf("%7s %6s %8s %10s %9s %7s %9s\n", "SNR dB", "count", "exact %", "wrong,ok %", "flagged %", "none %",
              o.multimon ? "multimon %" : "");
  for (double snr = o.from_db; snr >= o.to_db - 1e-9; snr -= 2) {
    int exact = 0, wrong_unflagged = 0, wrong_flagged = 0, none = 0, multimon_exact = 0;
    for (int i = 0; i < o.count; ++i) {
      std::mt19937_64 random(o.seed * 1000003 + static_cast<std::uint64_t>((snr + 50) * 10) * 10007 + i);
      const std::string line = ondravel::make_beacon_line(random);
      const std::string truth = line.substr(line.size() - 10);
      const std::vector<float> samples = ondravel::synthesize_beacon(make_recording(line, snr, random), random);
      try {
        const std::vector<ondravel::heard_line> heard = ondravel::demodulate_morse(samples, sample_rate);
        const auto best = std::max_element(heard.begin(), heard.end(), [](const auto& a, const auto& b) {
          return a.token_confidence < b.token_confidence;
        });
        const std::string token = last_token(best->text);
        if (o.verbose && token != truth) {
          std::printf("  %+.0f dB #%d: %s read as \"%s\", confidence %.4f, %.1f dB, %.1f WPM, %zu lines\n", snr, i,
                      truth.c_str(), best->text.c_str(), best->token_confidence, best->snr_db, best->speed_wpm, heard.size());
        }
        if (token == truth) ++exact;
        else if (best->token_confidence >= ondravel::confident_token) ++wrong_unflagged;
        else ++wrong_flagged;
      } catch (const ondravel::audio_error&) {
        ++none;
      }
      if (o.multimon && last_token(run_multimon(samples, file)) == truth) ++multimon_exact;
    }
    const double n = o.count;
    std::printf("%+7.0f %6d %8.1f %10.1f %9.1f %7.1f", snr, o.count, 100 * exact / n, 100 * wrong_unflagged / n,
                100 * wrong_flagged / n, 100 * none / n);
    if (o.multimon) std::printf(" %9.1f", 100 * multimon_exact / n);
    std::printf("\n");
    std::fflush(stdout);
    if (csv.is_open()) {
      csv << snr << ',' << o.count << ',' << exact / n << ',' << wrong_unflagged / n << ',' << wrong_flagged / n << ','
          << none / n << ',';
      if (o.multimon) csv << multimon_exact / n;
      csv << '\n';
    }
  }
  std::filesystem::remove(file);
}

void measure_throughput(const options& o) {
  std::mt19937_64 random(o.seed);
  ondravel::synthesis s = make_recording("", 0, random);
  s.lines.clear();
  // Over 10 minutes the tone stays within 400-1000 Hz.
  s.tone_hz = 700;
  s.drift_hz_per_second = 0.8;
  double seconds = s.lead_seconds;
  while (true) {
    const std::string line = ondravel::make_beacon_line(random);
    const double length = ondravel::measure_line_seconds(line, s.wpm) * 1.02 + s.line_gap_seconds;
    if (seconds + length > 600 - s.trail_seconds) break;
    s.lines.push_back(line);
    seconds += length;
  }
  s.trail_seconds = 600 - seconds;
  std::vector<float> samples = ondravel::synthesize_beacon(s, random);
  samples.resize(600 * sample_rate, 0.0f);
  double best = 1e9;
  std::size_t lines = 0, right = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ondravel::heard_line> heard = ondravel::demodulate_morse(samples, sample_rate);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    lines = heard.size();
    right = 0;
    for (const auto& h : heard) right += std::find(s.lines.begin(), s.lines.end(), h.text) != s.lines.end();
  }
  std::printf("throughput: 600 s of %d Hz audio (%zu lines at 0 dB) in %.3f s, best of 3; %zu lines heard, %zu read whole\n",
              sample_rate, s.lines.size(), best, lines, right);
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  if (o.success) measure_success(o);
  if (o.throughput) measure_throughput(o);
  return 0;
}
