// A recording heard to its end, block by block: its lines in the order they
// started, how it ended, and "nothing heard" as a result rather than thrown.
#include "audio/hearing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_signal/synthesize.h"
#ifdef ONDRAVEL_CAPTURE
#include "audio/capture.h"
#endif

namespace ondravel {
namespace {

constexpr int rate = 8000;
constexpr std::size_t wav_header_bytes = 44;

void put_le(std::string& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A mono 32-bit float WAV of `samples` at `rate`.
std::string make_wav(const std::vector<float>& samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::string bytes = "RIFF";
  put_le(bytes, 36 + data_bytes, 4);
  bytes += "WAVEfmt ";
  put_le(bytes, 16, 4);
  put_le(bytes, 3, 2);  // IEEE float
  put_le(bytes, 1, 2);
  put_le(bytes, rate, 4);
  put_le(bytes, rate * 4, 4);
  put_le(bytes, 4, 2);
  put_le(bytes, 32, 2);
  bytes += "data";
  put_le(bytes, data_bytes, 4);
  for (const float sample : samples) {
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof sample);
    std::memcpy(&bits, &sample, sizeof bits);
    put_le(bytes, bits, 4);
  }
  return bytes;
}

// The byte at which a WAV from make_wav holds the sample at `seconds`, and
// two bytes into it, so that it is cut inside that sample.
std::size_t cut_at(double seconds) { return wav_header_bytes + 4 * static_cast<std::size_t>(seconds * rate) + 2; }

struct heard_recording {
  std::vector<heard_line> lines;  // from the blocks, then from the end
  hearing_end end;
  std::size_t samples = 0;
  bool blocks_in_order = true;  // each block starts where the one before ended
  double silent_seconds = 0;
};

heard_recording hear_recording(const std::string& wav) {
  heard_recording got;
  std::istringstream in(wav);
  recording_reader reader(in);
  hearing_session hearing(reader);
  for (std::optional<heard_block> block; (block = hearing.hear_next());) {
    got.blocks_in_order &= block->start_seconds == static_cast<double>(got.samples) / rate;
    got.samples += block->samples.size();
    got.lines.insert(got.lines.end(), block->lines.begin(), block->lines.end());
  }
  EXPECT_FALSE(hearing.hear_next()) << "a block after the end";
  got.silent_seconds = hearing.meter().silent_seconds();
  got.end = hearing.finish();
  got.lines.insert(got.lines.end(), got.end.lines.begin(), got.end.lines.end());
  return got;
}

std::vector<std::string> list_texts(const std::vector<heard_line>& lines) {
  std::vector<std::string> texts;
  for (const heard_line& line : lines) texts.push_back(line.text);
  return texts;
}

// What the demodulator says of `samples` heard whole at once: the reason
// and text of its no_beacon_error, or the text of another audio_error.
struct refusal {
  std::string reason, text;
};

refusal find_refusal(const std::vector<float>& samples) {
  try {
    demodulate_morse(samples, rate);
  } catch (const no_beacon_error& error) {
    return {error.reason(), error.what()};
  } catch (const audio_error& error) {
    return {{}, error.what()};
  }
  ADD_FAILURE() << "the demodulator heard a line";
  return {};
}

class Hearing : public testing::Test {
 protected:
  Hearing() {
    std::mt19937_64 random(27);
    keying.lines = {make_beacon_line(random), make_beacon_line(random)};
    keying.sample_rate = rate;
    keying.snr_db = 20;
    keying.trail_seconds = 4;
    beacon = synthesize_beacon(keying, random);
    // When each line's keying starts and ends; there is no jitter.
    first_end = keying.lead_seconds + measure_line_seconds(keying.lines[0], keying);
    second_start = first_end + keying.line_gap_seconds;
  }

  synthesis keying;
  std::vector<float> beacon;
  double first_end = 0, second_start = 0;
};

TEST_F(Hearing, EndsWithTheLinesHeardBeforeAnyFaultAndSaysHowItEnded) {
  const std::string wav = make_wav(beacon);
  const std::vector<float> silence(5 * rate, 0.0f);
  const std::vector<float> short_tone(beacon.begin(), beacon.begin() + rate);
  std::vector<float> not_numbers = beacon;
  // Well after the first line, which has been given out by then.
  const auto bad = static_cast<std::size_t>((second_start + 6) * rate);
  not_numbers[bad] = std::numeric_limits<float>::quiet_NaN();
  const refusal silent = find_refusal(silence), too_short = find_refusal(short_tone);
  const refusal damaged = find_refusal(not_numbers);
  ASSERT_FALSE(silent.reason.empty());
  ASSERT_FALSE(too_short.reason.empty());
  ASSERT_FALSE(damaged.text.empty());
  const std::string cut_text = "The WAV recording ends before its data does: it was cut short. What came before was heard.";

  struct {
    const char* name;
    std::string wav;
    std::size_t samples;  // heard, up to any fault; for a bad sample, at most
    std::vector<std::string> texts;
    hearing_fault fault;
    std::string fault_text;
    const refusal* nothing;
    double silent_seconds;
  } const cases[] = {
      {"whole", wav, beacon.size(), keying.lines, hearing_fault::none, "", nullptr, 0},
      // The first line is still held by the demodulator when the sound stops.
      {"cut between the lines", wav.substr(0, cut_at(first_end + 1)), static_cast<std::size_t>((first_end + 1) * rate),
       {keying.lines[0]}, hearing_fault::cut, cut_text, nullptr, 0},
      {"cut before the second line's token", wav.substr(0, cut_at(second_start + 2)),
       static_cast<std::size_t>((second_start + 2) * rate), {keying.lines[0]}, hearing_fault::cut, cut_text, nullptr, 0},
      {"silent", make_wav(silence), silence.size(), {}, hearing_fault::none, "", &silent, 5},
      {"too short", make_wav(short_tone), short_tone.size(), {}, hearing_fault::none, "", &too_short, 0},
      // The block holding the bad sample is not heard, nor the stream out.
      {"not numbers", make_wav(not_numbers), bad, {keying.lines[0]}, hearing_fault::not_numbers, damaged.text, nullptr, 0},
  };
  for (const auto& c : cases) {
    heard_recording got;
    ASSERT_NO_THROW(got = hear_recording(c.wav)) << c.name;
    if (c.fault == hearing_fault::not_numbers) {
      EXPECT_LE(got.samples, c.samples) << c.name << ": the block with the bad sample was given out";
      EXPECT_GT(got.samples, 0u) << c.name << ": the blocks before the bad sample were not given out";
    } else {
      EXPECT_EQ(got.samples, c.samples) << c.name;
    }
    EXPECT_TRUE(got.blocks_in_order) << c.name;
    EXPECT_EQ(list_texts(got.lines), c.texts) << c.name;
    EXPECT_EQ(got.end.fault, c.fault) << c.name;
    EXPECT_EQ(got.end.fault_text, c.fault_text) << c.name;
    EXPECT_FALSE(got.end.stopped) << c.name;
    ASSERT_EQ(got.end.nothing.has_value(), c.nothing != nullptr) << c.name;
    if (c.nothing != nullptr) {
      EXPECT_EQ(got.end.nothing->reason, c.nothing->reason) << c.name;
      EXPECT_EQ(got.end.nothing->text, c.nothing->text) << c.name;
    }
    EXPECT_DOUBLE_EQ(got.silent_seconds, c.silent_seconds) << c.name;
  }
}

TEST_F(Hearing, LinesEndedTogetherComeInTheOrderTheyStarted) {
  // Another station keys the longer of two beacon lines and starts first;
  // the beacon keys the shorter one so that both end at once, and the
  // stream's end gives them together.
  std::mt19937_64 random(28);
  std::string longer, shorter;
  double longer_seconds = 0, shorter_seconds = 0;
  do {
    longer = make_beacon_line(random);
    shorter = make_beacon_line(random);
    longer_seconds = measure_line_seconds(longer, keying.wpm);
    shorter_seconds = measure_line_seconds(shorter, keying.wpm);
    if (longer_seconds < shorter_seconds) {
      std::swap(longer, shorter);
      std::swap(longer_seconds, shorter_seconds);
    }
  } while (longer_seconds - shorter_seconds < 0.5);
  synthesis two = keying;
  two.lines = {shorter};
  two.lead_seconds = 2 + longer_seconds - shorter_seconds;
  two.trail_seconds = 0.5;
  two.stations = {{.offset_hz = 800, .level_db = 0, .text = longer, .wpm = keying.wpm, .start_seconds = 2, .jitter = 0}};
  const heard_recording got = hear_recording(make_wav(synthesize_beacon(two, random)));
  EXPECT_EQ(list_texts(got.lines), (std::vector<std::string>{longer, shorter}));
  EXPECT_EQ(got.end.lines.size(), 2u) << "the lines were not given together";
}

// A recording that fails, as `fail` does, after its first `seconds`.
class failing_source : public audio_source {
 public:
  failing_source(const std::string& wav, double seconds, std::function<void()> fail)
      : in_(wav), reader_(in_), seconds_(seconds), fail_(std::move(fail)) {}
  int sample_rate() const override { return reader_.sample_rate(); }
  std::span<const float> read_block() override {
    const auto end = static_cast<std::size_t>(seconds_ * rate);
    if (read_ >= end) fail_();
    std::span<const float> block = reader_.read_block();
    block = block.first(std::min(block.size(), end - read_));
    read_ += block.size();
    return block;
  }

 private:
  std::istringstream in_;
  recording_reader reader_;
  double seconds_;
  std::function<void()> fail_;
  std::size_t read_ = 0;
};

TEST_F(Hearing, AFaultOfTheSourceKeepsTheLinesHeldAndSaysWhichItWas) {
  struct {
    const char* name;
    std::function<void()> fail;
    hearing_fault fault;
  } const cases[] = {
      {"cut", [] { throw audio_cut_error("It ends inside a sample."); }, hearing_fault::cut},
      {"damaged", [] { throw audio_file_error("Part of it cannot be read."); }, hearing_fault::damaged},
#ifdef ONDRAVEL_CAPTURE
      {"device", [] { throw audio_device_error("The device is gone."); }, hearing_fault::device_failed},
#endif
  };
  const std::string wav = make_wav(beacon);
  for (const auto& c : cases) {
    std::string said;
    try {
      c.fail();
    } catch (const audio_file_error& error) {
      said = error.what();
    }
    // The first line ended a second before: the demodulator still holds it.
    failing_source source(wav, first_end + 1, c.fail);
    hearing_session hearing(source);
    std::vector<heard_line> lines;
    for (std::optional<heard_block> block; (block = hearing.hear_next());) {
      lines.insert(lines.end(), block->lines.begin(), block->lines.end());
    }
    EXPECT_FALSE(hearing.hear_next()) << c.name << ": read on after the fault";
    const hearing_end end = hearing.finish();
    lines.insert(lines.end(), end.lines.begin(), end.lines.end());
    EXPECT_EQ(end.fault, c.fault) << c.name;
    EXPECT_EQ(end.fault_text, said) << c.name;
    EXPECT_FALSE(end.stopped) << c.name;
    EXPECT_FALSE(end.nothing) << c.name;
    EXPECT_EQ(list_texts(lines), (std::vector<std::string>{keying.lines[0]})) << c.name;
  }
}

TEST_F(Hearing, StoppedEarlyHearsOutWhatItHolds) {
  std::istringstream in(make_wav(beacon));
  recording_reader reader(in);
  hearing_session hearing(reader);
  double heard = 0;
  std::vector<heard_line> lines;
  for (std::optional<heard_block> block; heard < first_end + 1 && (block = hearing.hear_next());) {
    heard = block->start_seconds + static_cast<double>(block->samples.size()) / rate;
    lines.insert(lines.end(), block->lines.begin(), block->lines.end());
  }
  const hearing_end end = hearing.finish();
  lines.insert(lines.end(), end.lines.begin(), end.lines.end());
  EXPECT_TRUE(end.stopped);
  EXPECT_EQ(end.fault, hearing_fault::none);
  EXPECT_FALSE(end.nothing);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, keying.lines[0]);
  EXPECT_FALSE(hearing.hear_next()) << "heard on after it was finished";
}

}  // namespace
}  // namespace ondravel
