// Audio read front to back, as through a pipe, against libsndfile reading
// the same file; and what a pipe cannot carry.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "cli/test_support.h"
#include "morse/demodulate.h"

namespace ondravel {
namespace {

// A second of a 700 Hz tone and a 1100 Hz one, left and right.
std::vector<float> make_tones(int sample_rate, int channels) {
  // Samples are interleaved, left before right, so a stereo second at 48000 Hz is 96000 floats.
  // The second tone is added for exactly two channels; with one, the result is the 700 Hz tone
  // alone.
  std::vector<float> frames;
  for (int i = 0; i < sample_rate; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    frames.push_back(static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 700 * t)));
    if (channels == 2) frames.push_back(static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 1100 * t)));
  }
  return frames;
}

// Binary mode keeps the bytes as they are on disk on every platform. A file that did not open
// gives an empty string, not an error.
std::string read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Joins the blocks until an empty one, which marks the end. The samples are copied out before the
// next read_block call, so the result does not depend on how long a block stays valid. If
// read_block throws, what was gathered is lost with the exception, which is why the tests of cut
// streams count blocks themselves.
std::vector<float> read_all(audio_source& source) {
  std::vector<float> samples;
  for (std::span<const float> block; !(block = source.read_block()).empty();) {
    samples.insert(samples.end(), block.begin(), block.end());
  }
  return samples;
}

class AudioStream : public testing::folder_test {
 protected:
  // Writes make_tones to a file in the fixture's folder through libsndfile and returns its path,
  // ready to be read back.
  std::string write_sound(const std::string& name, int format, int sample_rate, int channels) {
    const std::string path = (dir_ / name).string();
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    // For writing, libsndfile takes the rate, channels and format from info, so they must be
    // filled in before this call.
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    const std::vector<float> frames = make_tones(sample_rate, channels);
    // The count is in frames, not floats: 88200 floats of stereo at 44100 Hz are 44100 frames.
    sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    // Closing completes the header and flushes what is buffered; the file must not be read before
    // this.
    sf_close(sound);
    return path;
  }
};

// Decodes the same bytes twice, with recording_reader from the file and with open_audio_stream
// from a string stream, and compares the samples. Lossless formats must agree sample by sample,
// lossy ones in length and in the energy of their difference.
TEST_F(AudioStream, ReadsWhatLibsndfileReadsFromTheFile) {
  const struct {
    const char* name;
    int format;
    int sample_rate;
    int channels;
    bool lossy;
  } cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, false},
      {"pcm24-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, false},
      {"pcm8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, false},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, false},
      {"double-extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, 11025, 1, false},
      {"pcm32-extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 44100, 2, false},
      {"sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, false},
      {"sound-24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8000, 1, false},
#ifdef ONDRAVEL_STREAM_CODECS
      {"sound.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 2, true},
      {"sound.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, true},
#endif
  };
  for (const auto& c : cases) {
#ifndef ONDRAVEL_STREAM_CODECS
    // The mask strips the sample format, so both FLAC rows match whatever their bit depth. The Ogg
    // rows are already left out of the table in such a build.
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) continue;
#endif
    const std::string path = write_sound(c.name, c.format, c.sample_rate, c.channels);
    std::ifstream file(path, std::ios::binary);
    recording_reader reference(file);
    const std::vector<float> expected = read_all(reference);

    std::istringstream pipe(read_bytes(path));
    const auto source = open_audio_stream(pipe);
    EXPECT_EQ(source->sample_rate(), c.sample_rate) << c.name;
    const std::vector<float> got = read_all(*source);
    // The tolerance of 1e-6 leaves room for float rounding, about eight steps of 24-bit sound, yet
    // is far below one 16-bit step of 1/32768, or 3e-5.
    if (!c.lossy) {
      // A fatal check, since the loop below indexes both vectors by the length of one.
      ASSERT_EQ(got.size(), expected.size()) << c.name;
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-6) << c.name << " at " << i;
      continue;
    }
    // Decoders may trim the ends differently; the tone must line up.
    ASSERT_NEAR(static_cast<double>(got.size()), static_cast<double>(expected.size()), c.sample_rate * 0.03) << c.name;
    // Compares 2000 samples around the middle, away from the ends where decoders may differ.
    const std::size_t middle = got.size() / 2;
    double difference = 0, power = 0;
    for (std::size_t i = middle - 1000; i < middle + 1000; ++i) {
      difference += std::pow(got[i] - expected[i], 2);
      power += std::pow(expected[i], 2);
    }
    // Both vectors are indexed alike, so this also catches a shift at the start. For the mono 700
    // Hz tone at 48000 Hz, one sample of shift gives a difference of about 0.8% of the power and
    // passes; two give about 3.4% and fail.
    EXPECT_LT(difference, power * 0.01) << c.name;
  }
}

// 16-bit mono WAV as a program writing to a pipe sends it: the sizes left
// open, a chunk before the data.
std::string make_streamed_wav(const std::vector<std::int16_t>& samples, int sample_rate) {
  std::string bytes;
  // Appends the low `count` bytes of value, lowest first, as WAV wants them: put(8000, 4) gives 40
  // 1F 00 00.
  const auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  bytes += "RIFF";
  put(0xFFFFFFFF, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(static_cast<std::uint32_t>(sample_rate), 4);
  // Bytes per second: two per mono sample, so 16000 at 8000 Hz.
  put(static_cast<std::uint32_t>(sample_rate * 2), 4);
  put(2, 2);
  put(16, 2);
  // The size says 3 but 4 bytes follow, as RIFF pads odd chunks to an even length. A reader that
  // skips just 3 misses the data chunk's name by one byte.
  bytes += "LIST";
  put(3, 4);
  bytes += std::string("abc\0", 4);  // odd size, padded
  bytes += "data";
  // The headers add up to 12 + 24 + 12 + 8 = 56 bytes, so the first sample is at offset 56; the
  // cut tests below count on that.
  put(0xFFFFFFFF, 4);
  for (const std::int16_t sample : samples) put(static_cast<std::uint16_t>(sample), 2);
  return bytes;
}

// The same with its data chunk's size set to `data_bytes`.
std::string size_data(std::string wav, std::uint32_t data_bytes) {
  // The size field follows the chunk's name directly, at offset 52 in what make_streamed_wav
  // builds. The search takes the first "data", so nothing earlier may contain that word.
  const std::size_t at = wav.find("data") + 4;
  for (int i = 0; i < 4; ++i) wav[at + static_cast<std::size_t>(i)] = static_cast<char>(data_bytes >> (8 * i) & 0xFF);
  return wav;
}

// A size of 0xFFFFFFFF counts as unknown, so the end of the stream is a normal end and not a cut.
// Samples are divided by 32768, a power of two, so the floats are exact and can be compared with
// ==.
TEST(AudioStreamWav, ADataSizeLeftOpenIsReadToTheEnd) {
  const std::vector<std::int16_t> samples = {0, 16384, -16384, 32767, -32768, 1};
  std::istringstream pipe(make_streamed_wav(samples, 8000));
  const auto source = open_audio_stream(pipe);
  EXPECT_EQ(source->sample_rate(), 8000);
  const std::vector<float> got = read_all(*source);
  const std::vector<float> expected = {0, 0.5f, -0.5f, 32767 / 32768.0f, -1, 1 / 32768.0f};
  EXPECT_EQ(got, expected);
}

TEST(AudioStreamWav, ADataSizeGivenEndsTheSamples) {
  // The last 10 bytes are the 4-byte data size and three 2-byte samples, so the replacement sets
  // the size to 4, two samples.
  std::string bytes = make_streamed_wav({100, 200, 300}, 8000);
  // Only the first two samples are data; what follows is another chunk.
  bytes.replace(bytes.size() - 10, 4, std::string("\x04\0\0\0", 4));
  std::istringstream pipe(bytes + "junk");
  const auto source = open_audio_stream(pipe);
  EXPECT_EQ(read_all(*source), (std::vector<float>{100 / 32768.0f, 200 / 32768.0f}));
}

// A cut is reported after the whole samples were handed out. With the size left open, 5 bytes of
// samples give two and an error naming the 1 byte left over. With a size of 8, the 6 bytes that
// came give three and an error about the missing data, and that error also wins when the cut
// splits a sample.
TEST(AudioStreamFaults, TheWholeSamplesComeBeforeTheCut) {
  const struct {
    const char* name;
    std::string bytes;
    int raw_rate;
    std::size_t samples;
    std::string message;
  } cases[] = {
      {"raw, an odd byte count", std::string("\x01\x00\x02\x00\x03", 5), 8000, 2,
       "The raw stream ends in half a sample: it holds 5 bytes, an odd number"},
      {"WAV, a frame cut short", make_streamed_wav({1, 2, 3}, 8000).substr(0, 56 + 6 - 1), 0, 2,
       "The WAV stream ends in the middle of a sample: its last 1 byte was left out. What came before was heard."},
      {"WAV whose data size says more than came", size_data(make_streamed_wav({1, 2, 3}, 8000), 8), 0, 3,
       "The WAV recording ends before its data does: it was cut short. What came before was heard."},
      {"WAV whose data size says more, cut in a sample",
       size_data(make_streamed_wav({1, 2, 3}, 8000), 8).substr(0, 56 + 5), 0, 2, "The WAV recording ends before its data does: it was cut short. What came before was heard."},
  };
  for (const auto& c : cases) {
    std::istringstream pipe(c.bytes);
    // A rate of 0 in the table means the bytes carry their own header.
    const auto source = c.raw_rate != 0 ? open_raw_audio(pipe, c.raw_rate) : open_audio_stream(pipe);
    std::size_t count = 0;
    try {
      for (std::span<const float> block; !(block = source->read_block()).empty();) count += block.size();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const audio_cut_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
    EXPECT_EQ(count, c.samples) << c.name;
  }
}

#ifdef ONDRAVEL_STREAM_CODECS
// The stream's header comes first and survives the cut, so the error can still name the full 44100
// samples.
TEST_F(AudioStream, AFlacStreamCutOffGivesItsWholeFramesThenSaysSo) {
  const std::string bytes = read_bytes(write_sound("sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1));
  std::istringstream pipe(bytes.substr(0, bytes.size() * 2 / 3));
  const auto source = open_audio_stream(pipe);
  std::size_t count = 0;
  try {
    for (std::span<const float> block; !(block = source->read_block()).empty();) count += block.size();
    ADD_FAILURE() << "no error";
  } catch (const audio_cut_error& error) {
    // Built from the count just taken, so the number told to the user must equal the samples
    // really delivered.
    EXPECT_EQ(std::string(error.what()), "The FLAC recording ends before its data does, after " + std::to_string(count) +
                                             " of its 44100 samples: it was cut short. What came before was heard.");
  }
  // Two thirds of the bytes need not hold exactly two thirds of the samples, so the bounds are
  // loose.
  EXPECT_GT(count, 44100u / 2);
  EXPECT_LT(count, 44100u);
}
#endif

// The messages are matched as parts of the error's text, so what surrounds them may vary.
TEST_F(AudioStream, WhatAPipeCannotCarryIsRefusedWithTheWayAround) {
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"nothing", "", "Nothing came through the pipe: the stream is empty."},
      {"text", "HOLLENT QW4NID 000000 807E8066AA\n",
       "It is not a recording that can come through a pipe. A pipe can carry WAV, FLAC, Ogg Vorbis or Ogg Opus, or "
       "raw 16-bit little-endian mono samples with --raw RATE. "},
      {"AIFF", read_bytes(write_sound("sound.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1)),
       "sox IN -t wav - | ondravel-decode --audio -"},
      {"compressed WAV", read_bytes(write_sound("adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1)),
       "Its WAV samples are of format 17 with 4 bits, which cannot come through a pipe"},
  };
  for (const auto& c : cases) {
    std::istringstream pipe(c.bytes);
    try {
      // Nothing is read afterwards: the refusal must come from opening itself.
      open_audio_stream(pipe);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const audio_file_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

// Every reader refuses a rate the demodulator cannot hear before any sound
// is read, with the demodulator's own error.
TEST_F(AudioStream, RatesThatCannotBeHeardAreRefusedBeforeAnySoundIsRead) {
  // One wording is shared by the raw, WAV and demodulator cases, and is compared whole.
  const std::string too_slow = "It is recorded at 3000 Hz; only recordings at 4000 to 384000 Hz can be heard.";
  const std::string too_fast = "It is recorded at 400000 Hz; only recordings at 4000 to 384000 Hz can be heard.";
  const std::string slow_wav = make_streamed_wav({1, 2}, 3000);
  const struct {
    const char* name;
    std::function<void()> open;
    std::string message;
  } cases[] = {
      {"raw at 3 kHz", [] { std::istringstream pipe("\x01\x00"); open_raw_audio(pipe, 3000); }, too_slow},
      {"raw at 400 kHz", [] { std::istringstream pipe("\x01\x00"); open_raw_audio(pipe, 400000); }, too_fast},
      {"WAV through a pipe at 3 kHz", [&] { std::istringstream pipe(slow_wav); open_audio_stream(pipe); }, too_slow},
      {"WAV file at 3 kHz", [&] { std::istringstream file(slow_wav); recording_reader reader(file); }, too_slow},
      {"the demodulator at 3 kHz", [] { morse_demodulator demodulator(3000); }, too_slow},
  };
  for (const auto& c : cases) {
    try {
      // Each case is a function so that its reader is built here, inside the try. An exception of
      // another type would escape and fail the test.
      c.open();
      ADD_FAILURE() << c.name << ": opened";
    } catch (const sample_rate_error& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace ondravel
