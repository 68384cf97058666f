// ondravel-decode --audio on recordings made by the synthesizer and written
// by libsndfile: the line heard, the telemetry, and the refusals.
#include <sndfile.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/decode_command.h"
#include "cli/test_support.h"
#include "morse/synthesize.h"

namespace ondravel {
namespace {

using testing::run;
using testing::run_result;

class DecodeAudio : public testing::folder_test {
 protected:
  // Writes `mono` as a 16-bit file of `format` with `channels` identical
  // channels; returns its path.
  std::string write_sound(const std::string& name, const std::vector<float>& mono, int sample_rate,
                          int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const std::string path = (dir_ / name).string();
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames;
    for (float sample : mono) frames.insert(frames.end(), static_cast<std::size_t>(channels), sample);
    sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(mono.size()));
    sf_close(sound);
    return path;
  }
  std::string write_text(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

const std::string first_line = "HOLLENT QW4NID 000000 807E8066AA";
const std::string second_line = "HOLLENT QW4NID 000000 21F0A0FF00";

TEST_F(DecodeAudio, EachLineHeardIsDecodedWithWhatWasMeasured) {
  std::mt19937_64 random(11);
  synthesis settings;
  settings.lines = {first_line, second_line};
  settings.sample_rate = 96000;
  settings.tone_hz = 650;
  settings.drift_hz_per_second = 12;
  settings.jitter = 0.05;
  settings.snr_db = 6;
  // Stereo at 96 kHz, as SDR programs record: mixed down to one channel.
  const std::string path = write_sound("pass.wav", synthesize_beacon(settings, random), 96000, 2);

  const run_result json = run({"--format", "jsonl", "--audio", path});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  std::istringstream records(json.out);
  const std::string lines[] = {first_line, second_line};
  const std::string types[] = {"Type 1", "Type 2"};
  std::string text;
  double previous_end = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(std::getline(records, text)) << json.out;
    const auto record = nlohmann::json::parse(text);
    EXPECT_EQ(record["line"], i + 1);
    EXPECT_EQ(record["input"], lines[i]);
    EXPECT_EQ(record["token"], lines[i].substr(lines[i].size() - 10));
    EXPECT_EQ(record["type"], types[i]);
    const auto& audio = record["audio"];
    EXPECT_EQ(audio["text"], lines[i]);
    EXPECT_GT(audio["start_seconds"].get<double>(), previous_end);
    EXPECT_GT(audio["end_seconds"].get<double>(), audio["start_seconds"].get<double>() + 15);
    previous_end = audio["end_seconds"].get<double>();
    EXPECT_NEAR(audio["speed_wpm"].get<double>(), 20, 2);
    EXPECT_NEAR(audio["frequency_hz"].get<double>(), 650 + 12 * ((i == 0 ? -1 : 1) * 11.0), 60);
    EXPECT_NEAR(audio["snr_db"].get<double>(), 6, 3);
    EXPECT_TRUE(audio["confident"].get<bool>());
    EXPECT_EQ(audio["signal"], 1);
  }
  EXPECT_FALSE(std::getline(records, text));

  // The table shows what was heard above each line's rows.
  const run_result table = run({"--audio", path});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find(path + ":1: heard \"" + first_line + "\" from "), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(path + ":1: 807E8066AA, Type 1\n  Message Type"), std::string::npos);
  EXPECT_NE(table.out.find(path + ":2: 21F0A0FF00, Type 2\n"), std::string::npos);
  EXPECT_NE(table.out.find("  Battery Voltage (V)            3.30 V\n"), std::string::npos);
}

TEST_F(DecodeAudio, ALineCutShortIsShownWithAWarning) {
  // The recording ends while the token is still being keyed, when the line
  // may go unheard but is never confident, or just after its last key-up,
  // before the word gap that would close the line.
  const struct {
    double cut_seconds;
    bool heard;
  } cases[] = {{2.0, false}, {0.5, false}, {-0.1, true}};
  for (const auto& c : cases) {
    std::mt19937_64 random(1);
    synthesis settings;
    settings.lines = {first_line};
    settings.snr_db = 10;
    std::vector<float> samples = synthesize_beacon(settings, random);
    const double last_key_up = settings.lead_seconds + measure_line_seconds(first_line, settings.wpm);
    samples.resize(static_cast<std::size_t>((last_key_up - c.cut_seconds) * settings.sample_rate));
    const std::string path = write_sound("cut.wav", samples, settings.sample_rate);

    const run_result json = run({"-f", "jsonl", "-a", path});
    std::istringstream records(json.out);
    int count = 0;
    for (std::string record; std::getline(records, record); ++count) {
      // nlohmann's parser is strict: NaN or infinity would not parse.
      const auto parsed = nlohmann::json::parse(record);
      EXPECT_FALSE(parsed["audio"]["confident"].get<bool>()) << c.cut_seconds << ": " << record;
      EXPECT_LT(parsed["audio"]["token_confidence"].get<double>(), 0.99) << c.cut_seconds;
    }
    EXPECT_EQ(count, c.heard ? 1 : 0) << c.cut_seconds;

    const run_result csv = run({"-f", "csv", "-a", path});
    if (count == 1) {
      EXPECT_NE(csv.err.find(path + ":1: warning: the recording ends before the line does; the token may be wrong"),
                std::string::npos)
          << c.cut_seconds << ": " << csv.err;
    }
  }
}

TEST_F(DecodeAudio, RecordingsWithoutABeaconAreRefused) {
  std::mt19937_64 random(3);
  synthesis noise_only;
  noise_only.lines = {" "};
  noise_only.snr_db = 0;
  noise_only.carriers = {{1234, 0}};
  noise_only.lead_seconds = 10;
  const std::vector<float> silence(22050 * 5, 0.0f);
  struct {
    std::string path;
    int status;
    std::string message;
  } cases[] = {
      {write_text("notes.wav", "HOLLENT QW4NID 000000 807E8066AA\n"), 2, "not an audio file"},
      {write_sound("silent.wav", silence, 22050), 1, "silent"},
      {write_sound("short.wav", std::vector<float>(2205, 0.1f), 22050), 1, "lasts 0.10 s"},
      {write_sound("carrier.wav", synthesize_beacon(noise_only, random), 22050), 1, "No beacon line was heard. The strongest tone was at 123"},
      {write_sound("slow.wav", std::vector<float>(3000 * 3, 0.1f), 3000), 2,
       "cannot read a recording at 3000 Hz; only 4000 to 384000 Hz"},
      {write_sound("fast.wav", std::vector<float>(400000 * 3, 0.1f), 400000), 2,
       "cannot read a recording at 400000 Hz; only 4000 to 384000 Hz"},
      {(dir_ / "missing.wav").string(), 2, "No such file"},
  };
  for (const auto& c : cases) {
    const run_result result = run({"--audio", c.path});
    EXPECT_EQ(result.status, c.status) << c.path << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.path;
    EXPECT_NE(result.err.find(c.path + ": "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.path << ": " << result.err;
  }
}

TEST_F(DecodeAudio, ALineHeardBeforeTheRecordingIsDamagedIsKept) {
  // A float recording whose samples stop being numbers a few seconds after
  // the first line: that line is decoded, then the damage is reported.
  std::mt19937_64 random(21);
  synthesis settings;
  settings.lines = {first_line};
  settings.sample_rate = 22050;
  settings.snr_db = 10;
  settings.trail_seconds = 4;
  std::vector<float> samples = synthesize_beacon(settings, random);
  samples.insert(samples.end(), 22050 * 5, std::numeric_limits<float>::quiet_NaN());
  const std::string path = write_sound("damaged.wav", samples, 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const run_result result = run({"-f", "csv", "--audio", path});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("\n1,,807E8066AA,Type 1,"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find(path + ": The recording holds samples that are not numbers; the file is damaged."), std::string::npos)
      << result.err;
}

TEST_F(DecodeAudio, AudioAndTextInputsMixButNotWithLines) {
  const run_result mixed = run({"--audio", "x.wav", "HOLLENT 807E8066AA"});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("not both"), std::string::npos) << mixed.err;
}

}  // namespace
}  // namespace ondravel
