// The real program in a child process, fed through a real pipe a little at
// a time as a receiver would feed it: each line comes out while the input
// is still open; a pipe that ends early keeps what was heard; the progress
// line shows on a terminal only.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording_time.h"
#include "cli/progress.h"
#include "cli/test_support.h"
#include "test_signal/synthesize.h"

extern char** environ;

namespace ondravel {
namespace {

using testing::make_raw_bytes;

const std::string first_line = "HOLLENT QW4NID 000000 807E8066AA";
const std::string second_line = "HOLLENT QW4NID 000000 21F0A0FF00";
constexpr int sample_rate = 8000;

pid_t spawn(const std::vector<std::string>& args, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
  return pid;
}

// ondravel-decode running with its standard input and output on pipes;
// standard error on a pipe too, or on `err_fd` when one is given.
class decoder_process {
 public:
  explicit decoder_process(const std::vector<std::string>& args, int err_fd = -1) {
    std::signal(SIGPIPE, SIG_IGN);  // a write after the child is gone fails instead
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd >= 0 ? err_fd : err[1], 2);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argv_text = {ONDRAVEL_DECODE_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {in[0], out[1], err[1]}) close(fd);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv_text[0]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~decoder_process() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  void write_input(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = write(in_, bytes.data(), bytes.size());
      ASSERT_GT(written, 0) << "the decoder stopped reading";
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Until standard output holds `text` followed by a line end, or a minute
  // has passed (a bound for a slow machine, not a measure of speed).
  bool wait_for_output(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      read_available();
      const std::size_t at = out.find(text);
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) return true;
      pollfd ready{out_, POLLIN, 0};
      poll(&ready, 1, 100);
    }
    return false;
  }

  // Sends the program `signal`, as a terminal's Ctrl+C does.
  void send(int signal) { kill(pid_, signal); }

  // Closes the input, reads everything, and returns the exit status.
  int finish() {
    close_input();
    int status = 0;
    for (;;) {
      read_available();
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      pollfd ready[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      poll(ready, 2, 100);
    }
    pid_ = -1;
    read_available();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out, err;

 private:
  void read_available() {
    char buffer[65536];
    for (auto [fd, text] : {std::pair{out_, &out}, std::pair{err_, &err}}) {
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

struct recording {
  std::vector<float> samples;
  std::vector<double> line_ends;    // each line's last key-up, seconds
  std::vector<double> line_starts;  // and its first key-down, as the synthesizer keyed it
};

recording make_pass(double trail_seconds) {
  std::mt19937_64 random(7);
  synthesis settings;
  settings.lines = {first_line, second_line};
  settings.sample_rate = sample_rate;
  settings.snr_db = 10;
  settings.trail_seconds = trail_seconds;
  std::vector<keyed_mark> marks;
  recording pass{synthesize_beacon(settings, random, &marks), {}, {}};
  double end = settings.lead_seconds;
  for (const std::string& line : settings.lines) {
    end += measure_line_seconds(line, settings.wpm);
    pass.line_ends.push_back(end);
    end += settings.line_gap_seconds;
  }
  // A line's first mark is the first after the gap between lines.
  for (std::size_t k = 0; k < marks.size(); ++k) {
    if (k == 0 || marks[k].start_seconds - marks[k - 1].end_seconds > settings.line_gap_seconds / 2) {
      pass.line_starts.push_back(marks[k].start_seconds);
    }
  }
  return pass;
}

// A 16-bit mono WAV header; by default its sizes are left open, as a
// program writing to a pipe sends it.
std::string make_wav_header(std::uint32_t data_bytes = 0xFFFFFFFF) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  bytes += "RIFF";
  put(data_bytes == 0xFFFFFFFF ? data_bytes : data_bytes + 36, 4);
  bytes += "WAVEfmt ";
  for (const auto& [value, count] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {std::uint32_t{sample_rate}, 4},
                                    {std::uint32_t{2 * sample_rate}, 4}, {2u, 2}, {16u, 2}}) {
    put(value, count);
  }
  bytes += "data";
  put(data_bytes, 4);
  return bytes;
}

// Writes the samples from `from` to `to` seconds, a tenth of a second at a
// time with a pause after each, as a receiver sends them.
void feed(decoder_process& decoder, const std::string& samples, double from, double to) {
  const std::size_t end = std::min(samples.size(), static_cast<std::size_t>(to * sample_rate) * 2);
  for (std::size_t at = static_cast<std::size_t>(from * sample_rate) * 2; at < end; at += sample_rate / 5) {
    decoder.write_input(std::string_view(samples).substr(at, std::min<std::size_t>(sample_rate / 5, end - at)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(DecodePipe, EachLineComesOutWhileTheInputIsStillOpen) {
  const recording pass = make_pass(10);
  const std::string samples = make_raw_bytes(pass.samples);
  const struct {
    std::string format;
    bool raw;
  } cases[] = {{"jsonl", false}, {"csv", true}, {"table", false}};
  const std::string tokens[] = {"807E8066AA", "21F0A0FF00"};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--format", c.format, "--audio", "-"};
    if (c.raw) args.insert(args.begin(), {"--raw", std::to_string(sample_rate)});
    decoder_process decoder(args);
    if (!c.raw) decoder.write_input(make_wav_header());
    double fed = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      // The demodulator gives a line back within about 3 s of its last
      // key-up in the stream; the rest of the pass is held back until then.
      feed(decoder, samples, fed, pass.line_ends[k] + 4);
      fed = pass.line_ends[k] + 4;
      EXPECT_TRUE(decoder.wait_for_output(tokens[k])) << c.format << ": line " << k + 1 << "; out: " << decoder.out;
      if (k == 0) {
        EXPECT_EQ(decoder.out.find(tokens[1]), std::string::npos) << c.format;
      }
    }
    feed(decoder, samples, fed, 1e9);
    EXPECT_EQ(decoder.finish(), 0) << c.format << ": " << decoder.err;
    EXPECT_EQ(decoder.err, "") << c.format;
  }
}

TEST(DecodePipe, APipeThatEndsEarlyKeepsTheLinesHeard) {
  const recording pass = make_pass(1);
  const std::string samples = make_raw_bytes(pass.samples);
  const struct {
    const char* name;
    bool raw;
    double cut_seconds;  // after the second line's last key-up; negative: before
    std::string extra;   // bytes after the cut
    std::size_t records;
    int status;
    std::string err;
  } cases[] = {
      {"WAV cut just after the last key-up, before the word gap", false, 0.1, "", 2, 0, ""},
      {"WAV cut inside the last token", false, -2.0, "", 2, 0, ""},
      {"raw cut there with an odd byte count", true, 0.1, "\x01", 2, 1,
       "<stdin>: The raw stream ends in half a sample"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-f", "jsonl", "--audio", "-"};
    if (c.raw) args.insert(args.begin(), {"--raw", std::to_string(sample_rate)});
    decoder_process decoder(args);
    if (!c.raw) decoder.write_input(make_wav_header());
    feed(decoder, samples, 0, pass.line_ends[1] + c.cut_seconds);
    decoder.write_input(c.extra);
    EXPECT_EQ(decoder.finish(), c.status) << c.name << ": " << decoder.err;
    EXPECT_EQ(decoder.err.substr(0, c.err.size()), c.err) << c.name;
    std::istringstream records(decoder.out);
    std::vector<nlohmann::json> heard;
    for (std::string text; std::getline(records, text);) heard.push_back(nlohmann::json::parse(text));
    ASSERT_EQ(heard.size(), c.records) << c.name << ": " << decoder.out;
    EXPECT_EQ(heard[0]["token"], "807E8066AA") << c.name;
    EXPECT_TRUE(heard[0]["audio"]["confident"].get<bool>()) << c.name;
    if (heard.size() == 2) {
      EXPECT_FALSE(heard[1]["audio"]["confident"].get<bool>()) << c.name;
      EXPECT_LT(heard[1]["audio"]["token_confidence"].get<double>(), 0.99) << c.name;
    }
  }
}

TEST(DecodePipe, TheProgressLineIsDrawnOnATerminalOnly) {
  const recording pass = make_pass(1);
  constexpr int passes = 4;
  const std::string path = ::testing::TempDir() + "ondravel-decode-progress.raw";
  {
    std::string bytes;
    // Several passes, so that the decode lasts for more than one drawing.
    for (int i = 0; i < passes; ++i) bytes += make_raw_bytes(pass.samples);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  for (const bool terminal : {true, false}) {
    int master = -1, slave = -1;
    if (terminal) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      ASSERT_GE(slave, 0);
    }
    decoder_process decoder({"-f", "csv", "--raw", std::to_string(sample_rate), "--audio", path}, slave);
    std::string shown;
    if (terminal) {
      close(slave);
      // The terminal is read as the program writes, so that it never waits.
      char buffer[4096];
      for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
      close(master);
    }
    EXPECT_EQ(decoder.finish(), 0) << decoder.err;
    EXPECT_EQ(std::count(decoder.out.begin(), decoder.out.end(), '\n'), 1 + 2 * passes) << decoder.out;
    if (terminal) {
      EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
      const double seconds = static_cast<double>(passes * pass.samples.size()) / sample_rate;
      EXPECT_NE(shown.find(" of " + format_duration(seconds) + "  "), std::string::npos) << shown;
      EXPECT_NE(shown.find(" lines"), std::string::npos) << shown;
      // Cleared at the end: the last thing written blanks the line.
      EXPECT_EQ(shown.back(), '\r') << shown;
    } else {
      EXPECT_EQ(decoder.err, "");
    }
  }
  std::remove(path.c_str());
}

// A PulseAudio daemon of the test's own, in a private runtime folder, with a
// null sink whose monitor is a capture device: what is played into the sink
// is heard there, in real time. The program reaches it through ALSA's
// "pulse" device, as on a desktop.
class sound_server {
 public:
  sound_server() {
    char dir[] = "/tmp/ondravel-pulse-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) setenv(name, dir, 1);
    setenv("PULSE_SOURCE", "beacon.monitor", 1);
    const int log = open((dir_ / "log").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L", "module-null-sink sink_name=beacon",
                  "-L", "module-native-protocol-unix"},
                 log);
    close(log);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "pulse" / "native") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(dir_ / "pulse" / "native")) throw std::runtime_error("the sound server did not start");
  }
  ~sound_server() {
    stop();
    std::filesystem::remove_all(dir_);
  }

  // Ends the daemon, as a sound server that crashes or is stopped.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Plays `samples` into the null sink, from now on.
  pid_t play(const std::vector<float>& samples) {
    const std::string bytes = make_raw_bytes(samples);
    const std::filesystem::path path = dir_ / "pass.wav";
    std::ofstream(path, std::ios::binary) << make_wav_header(static_cast<std::uint32_t>(bytes.size())) << bytes;
    return spawn({"paplay", "-d", "beacon", path.string()});
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

std::vector<nlohmann::json> parse_records(const std::string& out) {
  std::istringstream records(out);
  std::vector<nlohmann::json> heard;
  for (std::string text; std::getline(records, text);) heard.push_back(nlohmann::json::parse(text));
  return heard;
}

// PortAudio and ALSA's plugins keep allocations to the end of a program
// that has used them, some in plugins already unloaded by then; in a build
// with the address sanitizer its leak check, run at the program's exit,
// would report them as the program's own.
void ignore_sound_library_leaks() {
  const char* options = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
}

// Long enough for the program to have opened the device.
void wait_for_device() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

TEST(ListenToTheSoundCard, HearsEachLineAsItIsPlayedAndEndsCleanlyOnCtrlC) {
  ignore_sound_library_leaks();
  sound_server server;
  const recording pass = make_pass(2);
  decoder_process decoder({"-f", "jsonl", "--listen", "pulse"});
  wait_for_device();
  const auto played = std::chrono::steady_clock::now();
  const pid_t player = server.play(pass.samples);
  const std::string tokens[] = {"807E8066AA", "21F0A0FF00"};
  // Each line comes out while the stream goes on, before Ctrl+C: the first
  // while the second is still being played. How soon is measured and
  // printed, not judged here: a sanitizer's build reads many times slower
  // (stream_memory measures the delay in the stream's own time).
  for (std::size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(decoder.wait_for_output(tokens[k])) << "line " << k + 1 << "; err: " << decoder.err;
    // From the moment the player started, which is before its sound
    // reached the sink: the delay is if anything overstated.
    const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count() - pass.line_ends[k];
    std::printf("line %zu heard %.2f s after its last key-up\n", k + 1, delay);
    if (k == 0) {
      EXPECT_EQ(waitpid(player, nullptr, WNOHANG), 0) << "the first line came out after the pass ended";
    }
  }
  waitpid(player, nullptr, 0);
  decoder.send(SIGINT);
  EXPECT_EQ(decoder.finish(), 0) << decoder.err;
  EXPECT_EQ(decoder.err, "");
  const std::vector<nlohmann::json> heard = parse_records(decoder.out);
  ASSERT_EQ(heard.size(), 2u) << decoder.out;
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(heard[k]["token"], tokens[k]);
    EXPECT_TRUE(heard[k]["audio"]["confident"].get<bool>());
  }
}

TEST(ListenToTheSoundCard, EachLineCarriesTheUtcOfItsFirstKeyDown) {
  ignore_sound_library_leaks();
  sound_server server;
  const recording pass = make_pass(2);
  ASSERT_EQ(pass.line_starts.size(), 2u);
  decoder_process decoder({"-f", "csv", "--listen", "pulse"});
  // As a station listens before the pass comes: capture begun a second or
  // two before the first key-down. When the two begin together, PulseAudio
  // holds a backlog of 0.3 to 0.7 s that neither the capture clock nor the
  // callbacks' timing shows (measured), and the first times come out late
  // by that much.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto played = std::chrono::system_clock::now();
  const pid_t player = server.play(pass.samples);
  ASSERT_TRUE(decoder.wait_for_output("21F0A0FF00")) << decoder.err;
  waitpid(player, nullptr, 0);
  decoder.send(SIGINT);
  EXPECT_EQ(decoder.finish(), 0) << decoder.err;
  // The rows after the header: their time, and in the utc column the same.
  std::vector<std::vector<std::string>> rows;
  std::istringstream records(decoder.out);
  for (std::string text; std::getline(records, text);) {
    std::vector<std::string>& fields = rows.emplace_back(1);
    for (const char c : text) {
      if (c == ',') {
        fields.emplace_back();
      } else if (c != '\r') {
        fields.back().push_back(c);
      }
    }
  }
  ASSERT_GE(rows.size(), 3u) << decoder.out;
  ASSERT_EQ(rows[0][5], "utc");
  ASSERT_EQ(rows[0][7], "tone_hz");
  const std::string tokens[] = {"807E8066AA", "21F0A0FF00"};
  for (std::size_t k = 0; k < 2; ++k) {
    // Each line as heard on the played tone. (Under the address sanitizer's
    // slower reading, a keying sideband 35 Hz off was now and then listed as
    // a line of its own, after seconds of the sink's dead air: a fault of
    // the demodulator's, not of the times checked here.)
    const auto on_tone = std::find_if(rows.begin() + 1, rows.end(), [&](const std::vector<std::string>& r) {
      return r.size() > 7 && r[2] == tokens[k] && std::abs(std::stod(r[7]) - 700) < 15;
    });
    ASSERT_NE(on_tone, rows.end()) << "line " << k + 1 << ": " << decoder.out;
    const std::vector<std::string>& row = *on_tone;
    EXPECT_EQ(row[1], row[5]);
    const std::optional<utc_time> heard = parse_date_tag(row[5]);
    ASSERT_TRUE(heard.has_value()) << "line " << k + 1 << ": " << decoder.out;
    // From the moment the player was started, before its sound reached the
    // sink: the time heard may be later by the player's start-up, never
    // much earlier.
    const double off = std::chrono::duration<double>(*heard - played).count() - pass.line_starts[k];
    std::printf("line %zu: its first key-down heard at %s, %+.3f s from the player's start plus its offset\n", k + 1,
                row[5].c_str(), off);
    EXPECT_LT(std::abs(off), 0.25) << "line " << k + 1 << ": " << decoder.out;
  }
}

TEST(ListenToTheSoundCard, ADeviceThatStopsKeepsTheLinesHeard) {
  ignore_sound_library_leaks();
  sound_server server;
  const recording pass = make_pass(2);
  decoder_process decoder({"-f", "jsonl", "--listen", "pulse"});
  wait_for_device();
  const pid_t player = server.play(pass.samples);
  ASSERT_TRUE(decoder.wait_for_output("807E8066AA")) << decoder.err;
  // The second line is being played when the server goes away.
  server.stop();
  waitpid(player, nullptr, 0);
  EXPECT_EQ(decoder.finish(), 2) << decoder.err;
  // Last, after whatever the sound libraries say of it.
  const std::string said = "ondravel-decode: pulse: The sound device \"pulse\" failed and closed its stream.\n";
  EXPECT_TRUE(decoder.err.ends_with(said)) << decoder.err;
  const std::vector<nlohmann::json> heard = parse_records(decoder.out);
  ASSERT_GE(heard.size(), 1u);
  EXPECT_EQ(heard[0]["token"], "807E8066AA");
}

TEST(ListenToTheSoundCard, SaysWhenNothingCanBeHeard) {
  const struct {
    const char* name;
    bool server;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"no sound server, so no device", false, {"--listen"}, 2,
       "ondravel-decode: default input: No sound capture device was found."},
      {"a device nobody has", true, {"--listen", "nobody's"}, 2,
       "ondravel-decode: nobody's: No capture device is called \"nobody's\"; ondravel-decode --list-devices lists them."},
      {"Ctrl+C before any line", true, {"--listen", "pulse"}, 1, "pulse: No beacon line was heard. The recording is silent.\n"},
      {"the list without a server", false, {"--list-devices"}, 2, "ondravel-decode: No sound capture device was found. Connect the receiver's audio to an input, or pipe it in "
       "with --audio -.\n"},
  };
  ignore_sound_library_leaks();
  // A machine with a sound card of its own has a device without a server.
  bool sound_card = false;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", ignored)) {
    sound_card |= entry.path().filename().string().starts_with("pcmC");
  }
  for (const auto& c : cases) {
    std::optional<sound_server> server;
    if (c.server) {
      server.emplace();
    } else if (sound_card) {
      std::printf("skipped \"%s\": this machine has a sound card\n", c.name);
      continue;
    } else {
      setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    }
    decoder_process decoder(c.args);
    if (c.status == 1) {
      // Some seconds of the null sink's silence.
      std::this_thread::sleep_for(std::chrono::seconds(4));
      decoder.send(SIGINT);
    }
    EXPECT_EQ(decoder.finish(), c.status) << c.name << ": " << decoder.err;
    EXPECT_EQ(decoder.err.substr(0, c.err.size()), c.err) << c.name;
    EXPECT_EQ(decoder.out, "") << c.name;
    unsetenv("PULSE_SERVER");
  }
}

TEST(ListenToTheSoundCard, ListsTheDevicesWithAnIndexAndName) {
  ignore_sound_library_leaks();
  sound_server server;
  decoder_process decoder({"--list-devices"});
  EXPECT_EQ(decoder.finish(), 0) << decoder.err;
  // ALSA's own device for PulseAudio, and the default, which is it here.
  EXPECT_NE(decoder.out.find("  pulse  (ALSA, "), std::string::npos) << decoder.out;
  EXPECT_NE(decoder.out.find("  default  (ALSA, "), std::string::npos) << decoder.out;
  EXPECT_NE(decoder.out.find(", the default)\n"), std::string::npos) << decoder.out;
}

}  // namespace
}  // namespace ondravel
