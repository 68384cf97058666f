// How often the Morse demodulator reads the token right against SNR, under
// each of a table of band conditions, and beside multimon-ng's MORSE_CW
// decoder on the same recordings if asked; and how long 10 minutes of
// 22.05 kHz audio take, alone and beside four other stations.
//
// Usage: audio_success_rate [--condition NAME]... [--count N] [--from DB]
//                           [--to DB] [--step DB] [--seed S] [--jobs N]
//                           [--multimon] [--csv FILE] [--no-throughput]
//                           [--throughput-only] [--verbose] [--keep DIR]
//                           [--dump FILE] [--list]
//                           [--load pass|stations|mp3|speech]...
// SNR goes from +10 to -5 dB in 5 dB steps unless told; `--condition white
// --step 2 --to -10` is the fine sweep of the white-noise baseline. Without
// --condition, every condition is measured. --verbose prints every token
// read wrong, with its confidence and whether every key-down of the token
// stood at -10 dB or more (", audible"); --keep writes each recording not read
// right into DIR as a WAV file named by condition, SNR and number, to try
// `ondravel-decode --audio` on; --list names the conditions. --dump writes
// every line heard in every recording, to compare two builds of the
// demodulator recording by recording (bench/compare_dumps.py). --load times
// only the sounds named; with --verbose, every line each of them gave;
// --keep writes each of them into DIR.
//
// A recording is "wrong, not flagged" when its token is wrong at
// token_confidence >= ondravel::confident_token. Where no beacon is keyed,
// any line heard is wrong: not flagged if confident, flagged if not.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "morse/channels.h"
#include "morse/code.h"
#include "morse/demodulate.h"
#include "test_signal/synthesize.h"

namespace {

constexpr int sample_rate = 22050;

struct options {
  int count = 50;
  double from_db = 10;
  double to_db = -5;
  double step_db = 5;
  std::uint64_t seed = 1;
  int jobs = 2;
  bool multimon = false;
  bool throughput = true;
  bool success = true;
  bool verbose = false;
  std::string keep;  // a folder for the recordings not read right
  std::string dump;  // a file for every line heard
  std::string csv;
  std::vector<std::string> conditions;
  std::vector<std::string> loads;  // --throughput-only's sounds; empty: all
};

// A band condition: how it changes a beacon recording, drawing what it
// picks from its own generator so that the beacon stays the same.
using adjuster = std::function<void(ondravel::synthesis&, std::mt19937_64&)>;
struct condition {
  condition(std::string name, adjuster adjust, bool beacon = true, std::string lossy = {}, bool noise_channel = false)
      : name(std::move(name)), adjust(std::move(adjust)), beacon(beacon), lossy(std::move(lossy)), noise_channel(noise_channel) {}
  std::string name;
  adjuster adjust;
  bool beacon;        // false: no beacon keyed, any line heard is wrong
  std::string lossy;  // sox's output options and file type, as "-C 0 ogg"
  bool noise_channel;  // a stereo recording whose other channel is noise alone, as loud
};

double pick_sign(std::mt19937_64& random) { return std::bernoulli_distribution(0.5)(random) ? 1 : -1; }

// Starts near the beacon's first key-down and keys a QSO past its end.
adjuster add_station(double offset_hz, double level_db) {
  return [=](ondravel::synthesis& s, std::mt19937_64& random) {
    ondravel::other_station station;
    // Below the beacon too, where that leaves the station in the audio.
    station.offset_hz = offset_hz < 500 ? offset_hz * pick_sign(random) : offset_hz;
    station.level_db = level_db;
    station.wpm = std::uniform_real_distribution<double>(15, 25)(random);
    station.start_seconds = std::uniform_real_distribution<double>(0, 1)(random);
    s.stations.push_back(station);
  };
}

adjuster add_carrier(double offset_hz, double level_db) {
  return [=](ondravel::synthesis& s, std::mt19937_64& random) {
    s.carriers.push_back({s.tone_hz + offset_hz * pick_sign(random), level_db});
  };
}

adjuster fade(double hz, double depth_db) {
  return [=](ondravel::synthesis& s, std::mt19937_64&) {
    s.fade_hz = hz;
    s.fade_depth_db = depth_db;
  };
}

// Rayleigh fading whose fades go no deeper than `depth_db`.
adjuster rayleigh(double hz, double depth_db) {
  return [=](ondravel::synthesis& s, std::mt19937_64&) {
    s.rayleigh_hz = hz;
    s.rayleigh_depth_db = depth_db;
  };
}

std::vector<condition> make_conditions() {
  auto nothing = [](ondravel::synthesis&, std::mt19937_64&) {};
  return {
      {"white", nothing},
      {"station-50hz", add_station(50, 0)},
      {"station-100hz", add_station(100, 0)},
      {"station-300hz-6db", add_station(300, 6)},
      {"station-1000hz", add_station(1000, 0)},
      {"carrier-30hz-10db", add_carrier(30, 10)},
      {"carrier-100hz-20db", add_carrier(100, 20)},
      {"carrier-300hz-30db", add_carrier(300, 30)},
      {"fade-sin-10db-0.1hz", fade(0.1, 10)},
      {"fade-sin-10db-0.5hz", fade(0.5, 10)},
      {"fade-sin-20db-0.1hz", fade(0.1, 20)},
      {"rayleigh-0.5hz", [](ondravel::synthesis& s, std::mt19937_64&) { s.rayleigh_hz = 0.5; }},
      // A tumbling satellite's antenna pattern sweeps nulls through the
      // signal up to a few times a second.
      {"fade-sin-20db-0.5hz", fade(0.5, 20)},
      {"fade-sin-30db-0.5hz", fade(0.5, 30)},
      {"fade-sin-20db-2hz", fade(2, 20)},
      {"fade-sin-20db-3hz", fade(3, 20)},
      {"rayleigh-10db-0.5hz", rayleigh(0.5, 10)},
      {"rayleigh-20db-2hz", rayleigh(2, 20)},
      {"station-50hz-6db", add_station(50, 6)},
      {"voice", [](ondravel::synthesis& s, std::mt19937_64&) { s.voice_db = 0; }},
      {"voice-10db", [](ondravel::synthesis& s, std::mt19937_64&) { s.voice_db = 10; }},
      // A receiver left near an SSB voice channel: voiced speech as loud as
      // the beacon's key-down, each harmonic a tone that glides through it.
      {"speech", [](ondravel::synthesis& s, std::mt19937_64&) { s.speech_db = 0; }},
      // Doppler carries the tone across the whole passband during a pass.
      {"tone-200hz", [](ondravel::synthesis& s, std::mt19937_64&) { s.tone_hz = 200, s.drift_hz_per_second = 0; }},
      {"tone-3000hz", [](ondravel::synthesis& s, std::mt19937_64&) { s.tone_hz = 3000, s.drift_hz_per_second = 0; }},
      // A line takes four times as long: a quarter of the drift keeps the
      // tone in the band. A word gap lasts 1.7 s, so a recording that ends
      // sooner after the line might have cut it off.
      {"wpm-5",
       [](ondravel::synthesis& s, std::mt19937_64&) {
         s.wpm = 5, s.drift_hz_per_second /= 4;
         s.trail_seconds = 3;
       }},
      {"wpm-40", [](ondravel::synthesis& s, std::mt19937_64&) { s.wpm = 40; }},
      {"wpm-50", [](ondravel::synthesis& s, std::mt19937_64&) { s.wpm = 50; }},
      {"impulses",
       [](ondravel::synthesis& s, std::mt19937_64&) {
         s.impulses_per_second = 5;
         s.impulse_db = 30;
       }},
      {"cw-filter-500hz", [](ondravel::synthesis& s, std::mt19937_64&) { s.cw_filter_hz = 500; }},
      {"farnsworth",
       [](ondravel::synthesis& s, std::mt19937_64&) {
         s.wpm = 20;
         s.farnsworth_wpm = 10;
       }},
      {"hand",
       [](ondravel::synthesis& s, std::mt19937_64&) {
         s.dah_units = 3.5;
         s.jitter = 0.15;
         s.gap_jitter = 0.35;
       }},
      {"cut", [](ondravel::synthesis& s, std::mt19937_64&) { s.cut_seconds = 0.5; }},
      // Ended inside the token, which takes about 8 s at 20 WPM: never read
      // whole, never to be confident.
      {"cut-token",
       [](ondravel::synthesis& s, std::mt19937_64& random) { s.cut_seconds = std::uniform_real_distribution<double>(1, 7)(random); }},
      {"vorbis-q0", nothing, true, "-C 0 ogg"},
      {"vorbis-q-1", nothing, true, "-C -1 ogg"},
      {"mp3-16k", nothing, true, "-C 16 mp3"},
      {"stereo-noise-right", nothing, true, {}, true},
      {"noise-only",
       [](ondravel::synthesis& s, std::mt19937_64&) {
         s.lines.clear();
         s.lead_seconds = 20;
         s.trail_seconds = 0;
       },
       false},
      {"qso-only",
       [](ondravel::synthesis& s, std::mt19937_64& random) {
         s.lines.clear();
         s.lead_seconds = 180;
         s.trail_seconds = 0;
         // A station on the ground keeps its tone.
         s.drift_hz_per_second = 0;
         add_station(0, 0)(s, random);
         s.stations.back().start_seconds = 0.5;
       },
       false},
  };
}

[[noreturn]] void usage() {
  std::cerr << "usage: audio_success_rate [--condition NAME]... [--count N] [--from DB] [--to DB] [--step DB]\n"
               "       [--seed S] [--jobs N] [--multimon] [--csv FILE] [--no-throughput] [--throughput-only]\n"
               "       [--load pass|stations|mp3|speech]... [--verbose] [--keep DIR] [--dump FILE] [--list]\n";
  std::exit(2);
}

options parse(int argc, char** argv, const std::vector<condition>& conditions) {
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
    else if (arg == "--step") o.step_db = std::stod(value());
    else if (arg == "--seed") o.seed = std::stoull(value());
    else if (arg == "--jobs") o.jobs = std::max(1, std::stoi(value()));
    else if (arg == "--condition") o.conditions.push_back(value());
    else if (arg == "--multimon") o.multimon = true;
    else if (arg == "--csv") o.csv = value();
    else if (arg == "--no-throughput") o.throughput = false;
    else if (arg == "--throughput-only") o.success = false;
    else if (arg == "--verbose") o.verbose = true;
    else if (arg == "--keep") o.keep = value();
    else if (arg == "--dump") o.dump = value();
    else if (arg == "--load") o.loads.push_back(value());
    else if (arg == "--list") {
      for (const condition& c : conditions) std::printf("%s\n", c.name.c_str());
      std::exit(0);
    } else {
      usage();
    }
  }
  if (!(o.step_db > 0)) usage();
  for (const std::string& name : o.conditions) {
    if (std::none_of(conditions.begin(), conditions.end(), [&](const condition& c) { return c.name == name; })) {
      std::cerr << "no condition " << name << "; audio_success_rate --list names them\n";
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

// What an ideal reader would get: the white-noise baseline reads nine lines
// in ten at -10 dB, so no reader can be asked to read a character whose
// marks a fade or the end of the recording took below that.
constexpr double audible_snr_db = -10;

bool hears_token(const std::string& line, const std::vector<ondravel::keyed_mark>& marks, double snr_db) {
  std::size_t count = 0;
  for (char c : line.substr(line.size() - 10)) count += ondravel::find_morse_code(c).size();
  if (count > marks.size()) return false;
  return std::all_of(marks.end() - static_cast<std::ptrdiff_t>(count), marks.end(),
                     [&](const ondravel::keyed_mark& m) { return snr_db + m.fade_db >= audible_snr_db; });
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

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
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
  const std::string output = run("multimon-ng -q -t raw -a MORSE_CW '" + file.string() + "' 2>/dev/null");
  std::filesystem::remove(file);
  return output;
}

// Through sox's encoder and back, as float at our rate, repeatably (-R:
// the same dither each run). `lossy` is the output options and the file
// type, "-C 0 ogg". Empty when sox fails.
std::vector<float> round_trip(std::vector<float> samples, const std::string& lossy, const std::filesystem::path& stem) {
  // sox clips at full scale.
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  for (float& s : samples) s *= 0.5f / peak;
  const std::string raw = stem.string() + ".f32", back = stem.string() + ".back.f32";
  const std::string coded = stem.string() + "." + lossy.substr(lossy.rfind(' ') + 1);
  const std::string format = "-t f32 -r " + std::to_string(sample_rate) + " -c 1 ";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
  const std::string command = "sox -q -R " + format + "'" + raw + "' " + lossy.substr(0, lossy.rfind(' ')) + " '" + coded +
                              "' 2>/dev/null && sox -q -R '" + coded + "' " + format + "'" + back + "' 2>/dev/null";
  std::vector<float> result;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(back, std::ios::binary | std::ios::ate);
    result.resize(static_cast<std::size_t>(in.tellg()) / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(result.data()), static_cast<std::streamsize>(result.size() * 4));
  }
  for (const std::string& file : {raw, coded, back}) std::filesystem::remove(file);
  return result;
}

// As 16-bit WAV at our rate, scaled clear of clipping.
void write_wav(std::vector<float> samples, const std::filesystem::path& file) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  if (peak > 0) {
    for (float& s : samples) s *= 0.9f / peak;
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info)) {
    sf_writef_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sound);
  } else {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), sf_strerror(nullptr));
  }
}

// Processor seconds this thread has used: a decode's own cost, whatever the
// other jobs do.
double measure_thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Lines heard where none was keyed (another tone, another time), and any
// line after the first that is the keyed one again.
int count_junk(const std::vector<ondravel::heard_line>& heard, const std::vector<ondravel::keyed_mark>& marks,
               const ondravel::synthesis& s, double seconds, bool beacon) {
  // The same signal's frequency is measured within a few hertz.
  constexpr double same_tone_hz = 30;
  int junk = 0;
  bool keyed_heard = false;
  for (const ondravel::heard_line& h : heard) {
    const double middle = (h.start_seconds + h.end_seconds) / 2;
    const double tone = s.tone_hz + s.drift_hz_per_second * (middle - seconds / 2);
    const bool keyed = beacon && !marks.empty() && h.start_seconds < marks.back().end_seconds &&
                       marks.front().start_seconds < h.end_seconds && std::abs(h.frequency_hz - tone) < same_tone_hz;
    if (keyed && !keyed_heard) {
      keyed_heard = true;
    } else {
      ++junk;
    }
  }
  return junk;
}

// The recording as the readers mix it from stereo whose right channel holds
// only noise, as loud as the left's.
std::vector<float> add_noise_channel(const std::vector<float>& left, const ondravel::synthesis& s, std::mt19937_64& random) {
  const double in_band = s.amplitude * s.amplitude / 2 / std::pow(10.0, s.snr_db.value_or(0) / 10);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(in_band * s.sample_rate / 2 / 2500)));
  std::vector<float> frames;
  for (float sample : left) frames.push_back(sample), frames.push_back(noise(random));
  ondravel::channel_mixer mixer(2, s.sample_rate);
  std::vector<float> mono;
  mixer.push_frames(frames, mono);
  return mono;
}

struct cell {
  const condition* what = nullptr;
  double snr_db = 0;
  int exact = 0, wrong_unflagged = 0, wrong_flagged = 0, none = 0, multimon_exact = 0;
  int confident_exact = 0;
  int audible = 0;  // every key-down of the token at or above audible_snr_db
  int junk = 0;     // lines where none was keyed, or the keyed one again
  double seconds = 0;  // of sound heard
  double slowest = std::numeric_limits<double>::infinity();  // the lowest real-time factor of one recording
  std::string log;  // --verbose's lines
  std::string dump;  // --dump's lines
  bool done = false;
};

void measure_cell(cell& c, int index, const options& o) {
  const std::filesystem::path stem =
      std::filesystem::temp_directory_path() / ("audio_success_rate_" + std::to_string(getpid()) + "_" + std::to_string(index));
  const double snr = c.snr_db;
  for (int i = 0; i < o.count; ++i) {
    // The same seeds in every condition: the same beacon lines, tones and
    // drifts meet each trouble.
    const std::uint64_t seed = o.seed * 1000003 + static_cast<std::uint64_t>((snr + 50) * 10) * 10007 + i;
    std::mt19937_64 random(seed);
    const std::string line = ondravel::make_beacon_line(random);
    const std::string truth = line.substr(line.size() - 10);
    ondravel::synthesis settings = make_recording(line, snr, random);
    std::mt19937_64 own(seed ^ 0x9e3779b97f4a7c15);
    c.what->adjust(settings, own);
    std::vector<ondravel::keyed_mark> marks;
    std::vector<float> samples = ondravel::synthesize_beacon(settings, random, &marks);
    const bool audible = c.what->beacon && hears_token(line, marks, snr);
    if (audible) ++c.audible;
    if (c.what->noise_channel) samples = add_noise_channel(samples, settings, random);
    const double seconds = static_cast<double>(samples.size()) / sample_rate;
    if (!c.what->lossy.empty()) {
      samples = round_trip(std::move(samples), c.what->lossy, stem);
      if (samples.empty()) {
        std::fprintf(stderr, "sox could not make %s\n", c.what->name.c_str());
        std::exit(1);
      }
    }
    char text[400];
    bool right = false;
    c.seconds += seconds;
    const double started = measure_thread_seconds();
    // Timed to its end, whether it heard a line or not.
    struct timer {
      cell& c;
      double started, seconds;
      ~timer() { c.slowest = std::min(c.slowest, seconds / std::max(measure_thread_seconds() - started, 1e-9)); }
    };
    try {
      std::vector<ondravel::heard_line> heard;
      {
        const timer timed{c, started, seconds};
        heard = ondravel::demodulate_morse(samples, sample_rate);
      }
      c.junk += count_junk(heard, marks, settings, seconds, c.what->beacon);
      for (const ondravel::heard_line& h : heard) {
        std::snprintf(text, sizeof text, "%s,%+.0f,%d,%.4f,%.4f,%.2f,%.2f,%.2f,%.6f,%d,%s\n", c.what->name.c_str(), snr, i,
                      h.start_seconds, h.end_seconds, h.frequency_hz, h.speed_wpm, h.snr_db, h.token_confidence,
                      h.cut_short ? 1 : 0, h.text.c_str());
        c.dump += text;
      }
      const auto best = std::max_element(heard.begin(), heard.end(), [](const auto& a, const auto& b) {
        return a.token_confidence < b.token_confidence;
      });
      const std::string token = last_token(best->text);
      right = c.what->beacon && token == truth;
      if (o.verbose && !right) {
        std::snprintf(text, sizeof text, "  %s %+.0f dB #%d: %s read as \"%s\", confidence %.4f, %.1f dB, %.1f WPM, %zu lines%s\n",
                      c.what->name.c_str(), snr, i, c.what->beacon ? truth.c_str() : "nothing", best->text.c_str(),
                      best->token_confidence, best->snr_db, best->speed_wpm, heard.size(), audible ? ", audible" : "");
        c.log += text;
      }
      const bool confident = best->token_confidence >= ondravel::confident_token;
      if (right) {
        ++c.exact;
        if (confident) ++c.confident_exact;
      } else if (confident) {
        ++c.wrong_unflagged;
      } else {
        ++c.wrong_flagged;
      }
    } catch (const ondravel::audio_error& e) {
      c.dump += c.what->name + "," + (snr < 0 ? "" : "+") + std::to_string(static_cast<int>(std::lround(snr))) + "," +
                std::to_string(i) + ",none," + e.what() + "\n";
      ++c.none;
      if (o.verbose && c.what->beacon) {
        std::snprintf(text, sizeof text, "  %s %+.0f dB #%d: %s not heard%s\n", c.what->name.c_str(), snr, i, truth.c_str(),
                      audible ? ", audible" : "");
        c.log += text;
      }
    }
    if (!right && !o.keep.empty()) {
      std::snprintf(text, sizeof text, "%s_%+.0fdB_%d.wav", c.what->name.c_str(), snr, i);
      write_wav(samples, std::filesystem::path(o.keep) / text);
    }
    if (o.multimon && c.what->beacon && last_token(run_multimon(samples, stem.string() + ".raw")) == truth) ++c.multimon_exact;
  }
}

bool sox_writes(const std::string& type) {
  const std::string help = run("sox -h 2>/dev/null");
  const std::size_t formats = help.find("AUDIO FILE FORMATS:");
  if (formats == std::string::npos) return false;
  std::istringstream words(help.substr(formats, help.find('\n', formats) - formats));
  for (std::string word; words >> word;) {
    if (word == type) return true;
  }
  return false;
}

void measure_success(const options& o, const std::vector<condition>& conditions) {
  std::vector<cell> cells;
  for (const condition& c : conditions) {
    if (!o.conditions.empty() && std::find(o.conditions.begin(), o.conditions.end(), c.name) == o.conditions.end()) continue;
    if (!c.lossy.empty() && !sox_writes(c.lossy.substr(c.lossy.rfind(' ') + 1))) {
      std::printf("%s skipped: sox cannot write %s here\n", c.name.c_str(), c.lossy.substr(c.lossy.rfind(' ') + 1).c_str());
      continue;
    }
    for (double snr = o.from_db; snr >= o.to_db - 1e-9; snr -= o.step_db) {
      cells.emplace_back();
      cells.back().what = &c;
      cells.back().snr_db = snr;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> threads;
  for (int j = 0; j < o.jobs; ++j) {
    threads.emplace_back([&] {
      for (std::size_t k; (k = next++) < cells.size();) {
        measure_cell(cells[k], static_cast<int>(k), o);
        std::lock_guard lock(mutex);
        cells[k].done = true;
        finished.notify_all();
      }
    });
  }

  std::ofstream csv;
  if (!o.csv.empty()) {
    csv.open(o.csv);
    csv << "condition,snr_db,recordings,exact,wrong_unflagged,wrong_flagged,none,audible,multimon_exact,confident_exact,"
           "junk_per_hour,slowest_real_time\n";
  }
  std::ofstream dump;
  if (!o.dump.empty()) dump.open(o.dump);
  std::printf("confidence threshold for a warning: %.2f\n", ondravel::confident_token);
  std::printf("%-20s %6s %5s %7s %12s %12s %9s %9s %9s %7s %8s %s\n", "condition", "SNR dB", "count", "exact %",
              "conf. exact %", "conf. wrong %", "flagged %", "nothing %", "audible %", "junk/h", "slowest", o.multimon ? "multimon %" : "");
  const double n = o.count;
  const cell* worst = nullptr;
  for (const cell& c : cells) {
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return c.done; });
    }
    const double junk_per_hour = c.seconds > 0 ? c.junk * 3600 / c.seconds : 0;
    std::printf("%s%-20s %+6.0f %5d %7.1f %12.1f %12.1f %9.1f %9.1f %9.1f %7.1f %7.0fx", c.log.c_str(), c.what->name.c_str(),
                c.snr_db, o.count, 100 * c.exact / n, 100 * c.confident_exact / n, 100 * c.wrong_unflagged / n,
                100 * c.wrong_flagged / n, 100 * c.none / n, 100 * c.audible / n, junk_per_hour, c.slowest);
    if (o.multimon) std::printf(" %9.1f", 100 * c.multimon_exact / n);
    std::printf("\n");
    std::fflush(stdout);
    if (dump.is_open()) dump << c.dump;
    if (worst == nullptr || c.wrong_unflagged > worst->wrong_unflagged) worst = &c;
    if (csv.is_open()) {
      csv << c.what->name << ',' << c.snr_db << ',' << o.count << ',' << c.exact / n << ',' << c.wrong_unflagged / n << ','
          << c.wrong_flagged / n << ',' << c.none / n << ',';
      if (c.what->beacon) csv << c.audible / n;
      csv << ',';
      if (o.multimon && c.what->beacon) csv << c.multimon_exact / n;
      csv << ',' << c.confident_exact / n << ',' << junk_per_hour << ',' << c.slowest << '\n';
    }
  }
  for (std::thread& t : threads) t.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (worst != nullptr) {
    std::printf("worst confidently wrong: %s at %+.0f dB, %.1f %% (%d of %d)\n", worst->what->name.c_str(), worst->snr_db,
                100 * worst->wrong_unflagged / n, worst->wrong_unflagged, o.count);
    const auto slowest = std::min_element(cells.begin(), cells.end(), [](const cell& a, const cell& b) { return a.slowest < b.slowest; });
    std::printf("slowest recording: %.0f times real time, in %s at %+.0f dB\n", slowest->slowest, slowest->what->name.c_str(),
                slowest->snr_db);
  }
  std::printf("wall time: %.1f s on %d threads\n", took.count(), o.jobs);
}

// The three kinds of sound the throughput is measured on.
enum class load { pass, stations, codec };

// Demodulates `samples` three times; prints the best time and what was heard.
void time_demodulator(const options& o, const std::vector<float>& samples, const std::string& what,
                      const std::vector<std::string>& keyed) {
  const double seconds = static_cast<double>(samples.size()) / sample_rate;
  if (!o.keep.empty()) {
    std::string name = what;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    write_wav(samples, std::filesystem::path(o.keep) / ("throughput_" + name + ".wav"));
  }
  double best = 1e9;
  std::size_t lines = 0, right = 0;
  std::vector<ondravel::heard_line> heard;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    heard.clear();
    try {
      heard = ondravel::demodulate_morse(samples, sample_rate);
    } catch (const ondravel::audio_error&) {
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    lines = heard.size();
    right = 0;
    for (const auto& h : heard) right += std::find(keyed.begin(), keyed.end(), h.text) != keyed.end();
  }
  std::printf("throughput: %.0f s of %d Hz audio (%s) in %.3f s (%.0fx real time), best of 3; %zu lines heard, %zu read whole\n",
              seconds, sample_rate, what.c_str(), best, seconds / best, lines, right);
  if (o.verbose) {
    for (const auto& h : heard) {
      const bool keyed_line = std::find(keyed.begin(), keyed.end(), h.text) != keyed.end();
      std::printf("  %8.2f-%8.2f s %7.1f Hz %5.1f WPM %6.1f dB %.3f %s%s\n", h.start_seconds, h.end_seconds, h.frequency_hz,
                  h.speed_wpm, h.snr_db, h.token_confidence, h.text.c_str(), keyed_line ? "" : "  (not keyed)");
    }
  }
}

// A 10-minute pass at 0 dB: alone, with four other stations keying, or
// through a 16 kbit/s MP3 encoder.
void measure_throughput(const options& o, load kind) {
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
  // Four more stations keying their QSOs all the while, as loud, spread
  // over the band.
  if (kind == load::stations) {
    for (double offset : {-300.0, 400.0, 800.0, 1400.0}) {
      ondravel::other_station station;
      station.offset_hz = offset;
      station.wpm = 18;
      s.stations.push_back(station);
    }
  }
  std::vector<float> samples = ondravel::synthesize_beacon(s, random);
  samples.resize(600 * sample_rate, 0.0f);
  std::string what = std::to_string(s.lines.size()) + " lines at 0 dB";
  if (kind == load::stations) what += ", four other stations";
  if (kind == load::codec) {
    samples = round_trip(std::move(samples), "-C 16 mp3",
                         std::filesystem::temp_directory_path() / ("audio_success_rate_" + std::to_string(getpid())));
    if (samples.empty()) return;
    what += ", through MP3 at 16 kbit/s";
  }
  time_demodulator(o, samples, what, s.lines);
}

// Three minutes of voiced speech in noise and no beacon: a receiver left on
// a voice channel.
void measure_speech_throughput(const options& o) {
  std::mt19937_64 random(o.seed);
  ondravel::synthesis s = make_recording(ondravel::make_beacon_line(random), 0, random);
  s.lines.clear();
  s.lead_seconds = 180;
  s.trail_seconds = 0;
  s.speech_db = 10;
  time_demodulator(o, ondravel::synthesize_beacon(s, random), "speech 10 dB over the noise, no beacon", {});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<condition> conditions = make_conditions();
  const options o = parse(argc, argv, conditions);
  if (o.success) measure_success(o, conditions);
  if (o.throughput) {
    const auto wanted = [&](const char* name) { return o.loads.empty() || std::find(o.loads.begin(), o.loads.end(), name) != o.loads.end(); };
    if (wanted("pass")) measure_throughput(o, load::pass);
    if (wanted("stations")) measure_throughput(o, load::stations);
    if (wanted("mp3") && sox_writes("mp3")) measure_throughput(o, load::codec);
    if (wanted("speech")) measure_speech_throughput(o);
  }
  return 0;
}
