// Recording files read by libsndfile: one cut short says so after what it
// holds, one that is not audio says so in our own words, and its date tag
// gives its start.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/recording_time.h"
#include "cli/test_support.h"

namespace ondravel {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class RecordingFile : public testing::folder_test {
 protected:
  // `seconds` of a 700 Hz tone at 8 kHz, mono, with `date` as its date tag.
  std::filesystem::path write_sound(const std::string& name, int format, const char* date = nullptr, int seconds = 1) {
    const std::filesystem::path path = dir_ / name;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    SNDFILE* sound = sf_open(path.string().c_str(), SFM_WRITE, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    if (date != nullptr) {
      EXPECT_EQ(sf_set_string(sound, SF_STR_DATE, date), 0);
    }
    std::vector<float> samples(static_cast<std::size_t>(8000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 700 * i / 8000.0));
    sf_writef_float(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sound);
    return path;
  }
  std::filesystem::path write_bytes(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

struct read_result {
  std::size_t samples = 0;
  std::string error;  // what an audio_file_error said
  bool cut = false;   // it was an audio_cut_error
};

read_result read_file(const std::filesystem::path& path) {
  read_result result;
  std::ifstream file(path, std::ios::binary);
  try {
    recording_reader reader(file);
    for (std::span<const float> block; !(block = reader.read_block()).empty();) result.samples += block.size();
  } catch (const audio_cut_error& error) {
    result.error = error.what();
    result.cut = true;
  } catch (const audio_file_error& error) {
    result.error = error.what();
  }
  return result;
}

TEST_F(RecordingFile, ARecordingCutShortGivesWhatItHoldsThenSaysSo) {
  const std::string wav = read_bytes(write_sound("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  // Long enough for several of the reader's blocks: libsndfile gives none
  // of the block in which a FLAC recording ends.
  const std::string flac = read_bytes(write_sound("whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, nullptr, 10));
  // The data chunk's size left open, as a program writing a pipe sends it.
  std::string open_wav = wav;
  const std::size_t data = open_wav.find("data");
  open_wav.replace(data + 4, 4, "\xFF\xFF\xFF\xFF");
  const std::string wav_cut = "The WAV recording ends before its data does: it was cut short. What came before was heard.";
  // Its samples counted: those read, of those its stream information gives.
  const std::string flac_cut = "The FLAC recording ends before its data does, after # of its 80000 samples: it was cut "
                               "short. What came before was heard.";
  const struct {
    const char* name;
    std::string bytes;
    std::size_t fewest, most;  // samples read
    std::string error;
  } cases[] = {
      {"WAV, whole", wav, 8000, 8000, ""},
      {"WAV, its size left open", open_wav, 8000, 8000, ""},
      {"WAV, cut in the middle", wav.substr(0, wav.size() / 2), 3900, 4000, wav_cut},
      {"WAV, cut in the middle of a sample", wav.substr(0, wav.size() - 1001), 7400, 7500, wav_cut},
      {"WAV, cut after its header", wav.substr(0, data + 8), 0, 0, wav_cut},
      {"FLAC, whole", flac, 80000, 80000, ""},
      {"FLAC, cut in the middle", flac.substr(0, flac.size() / 2), 20000, 40000, flac_cut},
  };
  for (const auto& c : cases) {
    const read_result got = read_file(write_bytes("sound", c.bytes));
    std::string error = c.error;
    if (const std::size_t at = error.find('#'); at != std::string::npos) error.replace(at, 1, std::to_string(got.samples));
    EXPECT_EQ(got.error, error) << c.name;
    EXPECT_EQ(got.cut, !c.error.empty()) << c.name;
    EXPECT_GE(got.samples, c.fewest) << c.name;
    EXPECT_LE(got.samples, c.most) << c.name;
  }
}

TEST_F(RecordingFile, WhatCannotBeReadIsSaidInOurOwnWords) {
  const std::string wav = read_bytes(write_sound("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"text", "HOLLENT QW4NID 000000 807E8066AA\n", "It is not a recording in a format this program reads."},
      {"nothing", "", "It is not a recording in a format this program reads."},
      {"a WAV whose header is cut", wav.substr(0, 30),
       "It begins as a WAV recording does, but cannot be read: it is damaged, or its sound is coded in a way this "
       "program does not read."},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file(write_bytes("sound", c.bytes)).error, c.error) << c.name;
}

TEST_F(RecordingFile, ItsStartComesFromItsNameElseItsDateTag) {
  const struct {
    const char* name;
    int format;
    const char* date;
    std::string start;  // empty: none
  } cases[] = {
      {"pass.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "2026-12-15T06:12:33Z", "2026-12-15T06:12:33.000Z"},
      {"pass.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "2026-12-15 07:12:33.5+01:00", "2026-12-15T06:12:33.500Z"},
      {"pass.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "2026-12-15T06:12:33Z", "2026-12-15T06:12:33.000Z"},
      {"pass_2026-12-15T06-12-40.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "2026-12-15T06:12:33Z", "2026-12-15T06:12:40.000Z"},
      {"dated.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "2026-12-15", ""},
      {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr, ""},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = write_sound(c.name, c.format, c.date);
    const std::optional<utc_time> start = find_recording_start(path);
    EXPECT_EQ(start ? format_utc(*start) : "", c.start) << c.name;
  }
  EXPECT_EQ(find_recording_start(dir_ / "missing.wav"), std::nullopt);
  EXPECT_EQ(find_recording_start(dir_ / "missing_2026-12-15T06-12-33.wav"), find_time_in_name("2026-12-15T06-12-33"));
}

}  // namespace
}  // namespace ondravel

namespace ondravel {
namespace {

// What Open Recording offers: the formats the library reads, by the names
// their files carry, each once, and never headerless samples, which a file
// name cannot give a rate to.
TEST(ListRecordingExtensions, NamesWhatTheLibraryReadsEachOnce) {
  const std::vector<std::string> extensions = list_recording_extensions();
  for (const char* wanted : {"wav", "flac", "ogg", "oga", "opus", "aiff", "au"}) {
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), wanted), extensions.end()) << wanted;
  }
  EXPECT_EQ(std::find(extensions.begin(), extensions.end(), "raw"), extensions.end());
  // MP3 by its own name, where the library reads MPEG audio.
  const bool mpeg = std::find(extensions.begin(), extensions.end(), "m1a") != extensions.end();
  EXPECT_EQ(std::find(extensions.begin(), extensions.end(), "mp3") != extensions.end(), mpeg);
  std::vector<std::string> sorted = extensions;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace
}  // namespace ondravel
