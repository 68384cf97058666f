// ondravel-decode --audio on recordings made by the synthesizer and written
// by libsndfile: the line heard, the telemetry, and the refusals.
#include <sndfile.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/recording_time.h"
#include "cli/decode_command.h"
#include "cli/test_support.h"
#include "decoding/result_rows.h"
#include "test_signal/synthesize.h"

namespace ondravel {
namespace {

using testing::run;
using testing::make_raw_bytes;
using testing::run_result;

// The tests key beacon lines into synthetic recordings, write them as files in the fixture's
// folder, hand them to the command through run() and compare its rows, messages and exit status
// with what was keyed. The fixture's helpers each return the path of the file they wrote, which
// goes into the arguments as it stands and comes back in the command's rows and messages. Random
// generators have fixed seeds, so that a failure can be repeated. Across the tests, status 0 means
// that all was heard, 1 that a recording was read but something was lacking, and 2 that an input
// or option was refused.
class DecodeAudio : public testing::folder_test {
 protected:
  // Writes `mono` as a 16-bit file of `format` with `channels` identical
  // channels; returns its path.
  std::string write_sound(const std::string& name, const std::vector<float>& mono, int sample_rate,
                          int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, const char* date = nullptr) {
    const std::string path = (dir_ / name).string();
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    // The date goes in before the first samples, while the file's header can still take it; a
    // format that keeps its tags ahead of the audio could not add it afterwards. Null leaves the
    // file without a date.
    if (date != nullptr) {
      EXPECT_EQ(sf_set_string(sound, SF_STR_DATE, date), 0);
    }
    std::vector<float> frames;
    // Frames are interleaved, so each sample is repeated once per channel: with two channels, a, b
    // becomes a, a, b, b. The mean of the channels is then the original sample again.
    for (float sample : mono) frames.insert(frames.end(), static_cast<std::size_t>(channels), sample);
    // A block at a time, as a program writing a recording does: given a
    // minute at once, the Windows prefix's codecs overflow the stack.
    constexpr std::size_t block = 4096;
    // The index counts frames, not floats, so the offset into the interleaved data is multiplied
    // by the channels. The last block takes what is left: 10000 samples go out as 4096, 4096 and
    // 1808. Empty input writes no block and leaves a file with only its header.
    for (std::size_t at = 0; at < mono.size(); at += block) {
      sf_writef_float(sound, frames.data() + at * static_cast<std::size_t>(channels),
                      static_cast<sf_count_t>(std::min(block, mono.size() - at)));
    }
    sf_close(sound);
    return path;
  }
  // Writes `left` and `right`, of one length, as a 16-bit stereo WAV.
  std::string write_stereo(const std::string& name, const std::vector<float>& left, const std::vector<float>& right,
                           int sample_rate) {
    const std::string path = (dir_ / name).string();
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames;
    // One frame is the left sample followed by the right one. The loop runs over the left
    // channel's length and indexes the right one unchecked, so the right must be at least as long.
    for (std::size_t n = 0; n < left.size(); ++n) frames.push_back(left[n]), frames.push_back(right[n]);
    sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(left.size()));
    sf_close(sound);
    return path;
  }
  std::string write_text(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps each byte as given, with no newline translation, which matters because raw
    // samples and cut audio files are written here as well as text. The temporary stream closes at
    // the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// The token is the last ten characters and starts at index 22, after "HOLLENT ", "QW4NID " and
// "000000 " (8, 7 and 7 characters). Tests cut it out by these positions, so a change in the words
// before it must be carried over to them. This token decodes as Type 1, the other line's as Type
// 2, which lets a test tell from the type which line was decoded.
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
    // For the first line this demands a start after zero, which holds because noise leads the
    // recording in; for the second, that the two lines do not overlap.
    EXPECT_GT(audio["start_seconds"].get<double>(), previous_end);
    EXPECT_GT(audio["end_seconds"].get<double>(), audio["start_seconds"].get<double>() + 15);
    previous_end = audio["end_seconds"].get<double>();
    EXPECT_NEAR(audio["speed_wpm"].get<double>(), 20, 2);
    // The tone is expected to pass 650 Hz midway through the recording, with each line's middle
    // about 11 s to one side. At 12 Hz/s that is 132 Hz: 518 Hz for the first line and 782 Hz for
    // the second. The tolerance of 60 Hz is 5 s of drift.
    EXPECT_NEAR(audio["frequency_hz"].get<double>(), 650 + 12 * ((i == 0 ? -1 : 1) * 11.0), 60);
    EXPECT_NEAR(audio["snr_db"].get<double>(), 6, 3);
    EXPECT_TRUE(audio["confident"].get<bool>());
    // Both lines must carry the same signal number although the drift puts their tones about 264
    // Hz apart, so a drifting beacon may not be split into two signals.
    EXPECT_EQ(audio["signal"], 1);
  }
  // A third record would be a line made out of noise, or one line reported twice.
  EXPECT_FALSE(std::getline(records, text));

  // The table shows what was heard above each line's rows.
  const run_result table = run({"--audio", path});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find(path + ":1: heard \"" + first_line + "\" from "), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(path + ":1: 807E8066AA, Type 1\n  Message Type"), std::string::npos);
  EXPECT_NE(table.out.find(path + ":2: 21F0A0FF00, Type 2\n"), std::string::npos);
  EXPECT_NE(table.out.find("  Battery Voltage (V)            3.30 V\n"), std::string::npos);
}

// A receiver's stereo with the beacon in one channel and noise alone, as
// loud, in the other: the mean of the two would take 3 dB off a beacon
// already at the edge of hearing.
TEST_F(DecodeAudio, AStereoRecordingIsHeardInTheChannelThatCarriesTheBeacon) {
  std::mt19937_64 random(17);
  synthesis settings;
  settings.lines = {first_line};
  settings.sample_rate = 8000;
  settings.snr_db = -10;
  settings.amplitude = 0.05;  // the noise well within full scale
  const std::vector<float> beacon = synthesize_beacon(settings, random);
  // The noise power in 2500 Hz that gives the wanted ratio. A sine of amplitude 0.05 has power
  // 0.05 squared over 2, or 0.00125; at -10 dB the noise is ten times that, 0.0125. The ratio is
  // optional and is dereferenced here, so it must have been set.
  const double in_band = settings.amplitude * settings.amplitude / 2 / std::pow(10.0, *settings.snr_db / 10);
  // White noise at 8000 samples a second fills 0 to 4000 Hz, 1.6 times the 2500 Hz of the ratio,
  // so its variance is 0.0125 times 1.6, or 0.02, and its deviation about 0.14. The standard fixes
  // the generator's numbers but not how the distribution uses them, so another standard library
  // may draw different noise from the same seed.
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::sqrt(in_band * settings.sample_rate / 2 / 2500)));
  std::vector<float> noise_only(beacon.size());
  for (float& sample : noise_only) sample = noise(random);
  // Both orders are tried, because a reader that simply took the first or the last channel would
  // pass one of them.
  for (const bool beacon_left : {true, false}) {
    const std::string path = beacon_left ? write_stereo("left.wav", beacon, noise_only, 8000)
                                         : write_stereo("right.wav", noise_only, beacon, 8000);
    const run_result result = run({"--format", "csv", "--audio", path});
    EXPECT_EQ(result.status, 0) << path << ": " << result.err;
    EXPECT_NE(result.out.find(",807E8066AA,Type 1,"), std::string::npos) << path << ": " << result.out;
  }
}

TEST_F(DecodeAudio, ALineCutShortIsShownWithAWarning) {
  // The recording ends while the token is still being keyed, 4, 2 and 0.5 s
  // before its last key-up, or just after it, before the word gap that
  // would close the line: the line is listed, never confident, the digits
  // keyed by then read right. Ended in the words before the token, there
  // is no line, and the reason says why.
  const struct {
    // Seconds removed before the last key-up. A negative value keeps that much after it, so -0.1
    // leaves the whole token and a tenth of a second of what follows.
    double cut_seconds;
    bool heard;
    std::size_t digits_keyed;
  } cases[] = {{4.0, true, 4}, {2.0, true, 6}, {0.5, true, 8}, {-0.1, true, 10}, {10.0, false, 0}};
  for (const auto& c : cases) {
    // The generator is made anew for each case, so that all cases cut the same recording and
    // differ only in where it ends.
    std::mt19937_64 random(1);
    synthesis settings;
    settings.lines = {first_line};
    settings.snr_db = 10;
    std::vector<float> samples = synthesize_beacon(settings, random);
    // The lead and the line's computed length give the time of the last key-up. The speed passed
    // in must be the one the line was keyed at, or the cuts would fall on other digits than the
    // table of cases says.
    const double last_key_up = settings.lead_seconds + measure_line_seconds(first_line, settings.wpm);
    samples.resize(static_cast<std::size_t>((last_key_up - c.cut_seconds) * settings.sample_rate));
    const std::string path = write_sound("cut.wav", samples, settings.sample_rate);

    const run_result json = run({"-f", "jsonl", "-a", path});
    std::istringstream records(json.out);
    int count = 0;
    // Kept outside the loop because the table and CSV checks further down expect the very same
    // words. It holds the last record's reason, which is the only one when the count is 1.
    std::string unsure;
    for (std::string record; std::getline(records, record); ++count) {
      // nlohmann's parser is strict: NaN or infinity would not parse.
      const auto parsed = nlohmann::json::parse(record);
      EXPECT_FALSE(parsed["audio"]["confident"].get<bool>()) << c.cut_seconds << ": " << record;
      const double confidence = parsed["audio"]["token_confidence"].get<double>();
      EXPECT_LT(confidence, 0.99) << c.cut_seconds;
      char shown[16];
      // The reason shows the confidence with two decimals, trailing zeros included, so 0.5 has to
      // be compared as "0.50". The comparison covers the whole reason, and a different rounding
      // would fail it.
      std::snprintf(shown, sizeof shown, "%.2f", confidence);
      unsure = parsed["audio"]["unsure"];
      EXPECT_EQ(unsure, std::string("the recording ended before the line did; heard with confidence ") + shown);
      const std::string token = parsed["token"];
      // Only the digits keyed before the cut are compared. With 4 s cut off that is "807E"; what
      // the decoder puts after them is left open, since the recording does not hold it in full.
      EXPECT_EQ(token.substr(0, c.digits_keyed), first_line.substr(22, c.digits_keyed)) << c.cut_seconds << ": " << token;
    }
    EXPECT_EQ(count, c.heard ? 1 : 0) << c.cut_seconds;
    if (!c.heard) {
      // Nothing heard gives status 1 and not 2, because the file itself could be read. The message
      // is matched in two pieces around the tone's frequency, which is measured and so not spelled
      // out here.
      EXPECT_EQ(json.status, 1) << c.cut_seconds;
      const std::string reason = "cut.wav: No beacon line was heard. The recording ends while a line at ";
      EXPECT_NE(json.err.find(reason), std::string::npos) << json.err;
      EXPECT_NE(json.err.find(" Hz is still being keyed, before its token.\n"), std::string::npos) << json.err;
    }

    // The same reasons in the table's and CSV's warning, and in CSV's cell.
    if (count == 0) continue;
    for (const char* format : {"table", "csv"}) {
      const run_result shown = run({"-f", format, "-a", path});
      // The comparison takes in all of standard error, so the warning must be the only thing said,
      // and said once.
      EXPECT_EQ(shown.err, path + ":1: warning: the token may be wrong: " + unsure + "\n") << c.cut_seconds;
      if (std::string(format) == "csv") {
        // The cell is looked for directly between commas. The reason contains a semicolon but no
        // comma or quote, so CSV leaves it unquoted.
        EXPECT_NE(shown.out.find("," + unsure + ","), std::string::npos) << shown.out;
      }
    }
  }
}

// The records of CSV text, each a map from its column's name to its field.
std::vector<std::map<std::string, std::string>> parse_csv(const std::string& text) {
  // One record with one empty field is there from the start, so that the current field, the last
  // of the last record, exists whatever the first character is. Each comma adds a field and each
  // line end adds a record that again has one empty field.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Within quotes a doubled quote stands for one quote and must be looked for before the single
    // quote that closes the field. In "a""b" the first quote opens, the pair adds one quote and is
    // skipped, and the last one closes, giving a"b. An empty quoted field works too: its first
    // quote opens and its second, followed by no other, closes.
    if (quoted && c == '"' && text.compare(i, 2, "\"\"") == 0) {
      records.back().back().push_back('"');
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      records.back().emplace_back();
    } else if (!quoted && text.compare(i, 2, "\r\n") == 0) {
      // A line end counts only outside quotes; within them it belongs to the field. A lone line
      // feed does not end a record but is kept as a character.
      records.emplace_back(1);
      ++i;
    } else {
      records.back().back().push_back(c);
    }
  }
  // The final line end has already opened a record that nothing fills. The text must therefore end
  // in CRLF, or its last real record would be dropped here. Empty text leaves no records and gives
  // no rows.
  records.pop_back();  // after the last CRLF
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    EXPECT_EQ(records[r].size(), records[0].size()) << "row " << r;
    std::map<std::string, std::string>& row = rows.emplace_back();
    // The first record names the columns. The loop stops at the shorter of the two records, so
    // that a row of the wrong length is reported by the check above and not read past its end.
    for (std::size_t k = 0; k < records[0].size() && k < records[r].size(); ++k) row[records[0][k]] = records[r][k];
  }
  return rows;
}

// A pass keys its lines again and again: each line counts the earlier
// ones of its token, and a line of another token is not counted with them.
TEST_F(DecodeAudio, ATokenHeardAgainSaysHowOften) {
  std::mt19937_64 random(5);
  synthesis settings;
  // The other token comes second, between the repeats. It counts 1 on its own and does not disturb
  // the first token's count, which goes 1, 2, 3 over the first, third and fourth lines.
  settings.lines = {first_line, second_line, first_line, first_line};
  settings.sample_rate = 8000;
  settings.snr_db = 0;
  const std::string path = write_sound("pass.wav", synthesize_beacon(settings, random), 8000);
  const run_result json = run({"-f", "jsonl", "--audio", path});
  ASSERT_EQ(json.status, 0) << json.err;
  std::istringstream lines(json.out);
  std::vector<int> times;
  std::vector<std::string> tokens;
  for (std::string text; std::getline(lines, text);) {
    const nlohmann::json record = nlohmann::json::parse(text);
    times.push_back(record["audio"]["heard_times"].get<int>());
    tokens.push_back(record["token"].get<std::string>());
    EXPECT_TRUE(record["audio"]["confident"].get<bool>()) << text;
  }
  EXPECT_EQ(times, (std::vector<int>{1, 1, 2, 3}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"807E8066AA", "21F0A0FF00", "807E8066AA", "807E8066AA"}));
  const run_result table = run({"--audio", path});
  EXPECT_NE(table.out.find(", heard 3 times\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(", heard 2 times\n"), std::string::npos) << table.out;
}

TEST_F(DecodeAudio, CsvAndJsonLinesOfOneRecordingAgreeFieldForField) {
  // Two lines, the second cut off by the end of the recording just after
  // its last key-up, so that one row is confident and one is not.
  std::mt19937_64 random(12);
  synthesis settings;
  settings.lines = {first_line, second_line};
  settings.sample_rate = 8000;
  settings.snr_db = 6;
  settings.cut_seconds = -0.1;
  const std::vector<float> samples = synthesize_beacon(settings, random);
  // The start is known from the file's name, from a date tag, or not at all. The name's time is
  // taken as UTC as it stands. The tag's 07:12:33.25+01:00 is an hour ahead of UTC and so becomes
  // 06:12:33.250Z.
  const struct {
    std::string path;
    std::string start;  // the recording's start, UTC; empty: not known
  } cases[] = {
      {write_sound("pass_2026-12-15T06-12-33.wav", samples, 8000), "2026-12-15T06:12:33.000Z"},
      {write_sound("tagged.flac", samples, 8000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "2026-12-15T07:12:33.25+01:00"),
       "2026-12-15T06:12:33.250Z"},
      {write_sound("plain.wav", samples, 8000), ""},
  };
  for (const auto& c : cases) {
    const run_result csv = run({"-f", "csv", "--audio", c.path});
    const run_result json = run({"-f", "jsonl", "--audio", c.path});
    EXPECT_EQ(csv.status, json.status) << c.path;
    const std::vector<std::map<std::string, std::string>> rows = parse_csv(csv.out);
    std::istringstream lines(json.out);
    std::vector<nlohmann::json> records;
    for (std::string text; std::getline(lines, text);) records.push_back(nlohmann::json::parse(text));
    // The sizes must match before the loop, which indexes both lists together; the checks after it
    // also rely on there being a second row.
    ASSERT_EQ(rows.size(), 2u) << c.path << ": " << csv.out;
    ASSERT_EQ(records.size(), rows.size()) << c.path << ": " << json.out;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const std::map<std::string, std::string>& row = rows[k];
      const nlohmann::json& record = records[k];
      const nlohmann::json& audio = record["audio"];
      const std::string where = c.path + " line " + std::to_string(k + 1);
      EXPECT_EQ(row.at("line"), std::to_string(record["line"].get<int>())) << where;
      EXPECT_EQ(row.at("token"), record["token"]) << where;
      EXPECT_EQ(row.at("type"), record["type"]) << where;
      EXPECT_EQ(row.at("source"), audio["source"]) << where;
      EXPECT_EQ(row.at("source"), c.path) << where;
      EXPECT_EQ(row.at("unsure"), audio["unsure"]) << where;
      // The two columns state one fact: a line has a reason for doubt exactly when it is not
      // confident.
      EXPECT_EQ(row.at("unsure").empty(), audio["confident"].get<bool>()) << where;
      EXPECT_EQ(row.at("heard_times"), std::to_string(audio["heard_times"].get<int>())) << where;
      // Numbers written alike read back alike.
      const std::pair<const char*, const char*> numbers[] = {{"offset_s", "start_seconds"},
                                                             {"tone_hz", "frequency_hz"},
                                                             {"wpm", "speed_wpm"},
                                                             {"snr_db", "snr_db"},
                                                             {"confidence", "token_confidence"}};
      for (const auto& [column, field] : numbers) {
        EXPECT_EQ(std::stod(row.at(column)), audio[field].get<double>()) << where << ": " << column;
      }
      // The time: the recording's start plus the line's first key-down.
      if (c.start.empty()) {
        // An unknown start is null in JSON Lines but an empty cell in CSV, which has no null.
        EXPECT_TRUE(audio["utc"].is_null()) << where;
        EXPECT_EQ(row.at("utc"), "") << where;
      } else {
        const std::optional<utc_time> start = parse_date_tag(c.start);
        ASSERT_TRUE(start.has_value());
        // start_seconds has two decimals, the time three.
        const std::optional<utc_time> utc = parse_date_tag(row.at("utc"));
        ASSERT_TRUE(utc.has_value()) << where << ": " << row.at("utc");
        const auto off = *utc - add_seconds(*start, audio["start_seconds"].get<double>());
        // Rounding to two decimals moves an offset by up to 5 ms. A key-down at 1.2349 s, for
        // instance, rounds to 1.23 in the offset and to 1.235 in the time, which are 5 ms apart,
        // so the limit itself is allowed.
        EXPECT_LE(std::chrono::abs(off), std::chrono::milliseconds(5)) << where << ": " << row.at("utc");
        EXPECT_EQ(row.at("utc"), audio["utc"]) << where;
      }
      EXPECT_EQ(row.at("time"), row.at("utc")) << where;
      // Every value, bare in CSV, with its unit in JSON Lines; the other
      // type's columns empty.
      std::set<std::string> keys = {"line", "time", "token", "type", "source", "utc", "offset_s", "tone_hz", "wpm",
                                    "snr_db", "confidence", "unsure", "heard_times"};
      for (const auto& value : record["values"]) {
        const std::string key = value["key"], text = value["value"];
        // The type has been compared in its own column already. It is skipped before its name is
        // added to the known columns, so a CSV column of this name with anything in it would fail
        // the check for empty cells.
        if (key == "Message Type") continue;
        EXPECT_EQ(row.at(key), make_bare_value(key, text)) << where << ": " << key;
        keys.insert(key);
      }
      for (const auto& [name, cell] : row) {
        if (!keys.contains(name)) {
          EXPECT_EQ(cell, "") << where << ": " << name;
        }
      }
    }
    EXPECT_EQ(rows[0].at("unsure"), "") << c.path;
    // The 39 characters are exactly the part quoted here. The reason goes on with the measured
    // confidence, which is left out of the comparison.
    EXPECT_EQ(rows[1].at("unsure").substr(0, 39), "the recording ended before the line did") << c.path;
  }
}

TEST_F(DecodeAudio, RecordingsWithoutABeaconAreRefused) {
  std::mt19937_64 random(3);
  synthesis noise_only;
  // A single space has nothing to key, so the recording is noise and the carrier. The ten seconds
  // of lead give it length enough that it is not refused as too short for a line.
  noise_only.lines = {" "};
  noise_only.snr_db = 0;
  // The expected message ends in "123", the first digits of the tone's frequency, so a measured
  // tone anywhere from 1230 to 1239 Hz matches.
  noise_only.carriers = {{1234, 0}};
  noise_only.lead_seconds = 10;
  const std::vector<float> silence(22050 * 5, 0.0f);
  // Status 2 is for files that cannot be read or are at a refused sample rate, 1 for readable ones
  // without a line. The short file has 2205 samples at 22050 Hz, which is 0.10 s. The files at
  // 3000 and 400000 Hz last 3 s and are not silent, so that only their rates can be the reason.
  struct {
    std::string path;
    int status;
    std::string message;
  } cases[] = {
      {write_text("notes.wav", "HOLLENT QW4NID 000000 807E8066AA\n"), 2,
       "ondravel-decode: " + (dir_ / "notes.wav").string() + ": It is not a recording in a format this program reads.\n"},
      {write_sound("silent.wav", silence, 22050), 1, "silent.wav: No beacon line was heard. The recording is silent.\n"},
      {write_sound("short.wav", std::vector<float>(2205, 0.1f), 22050), 1,
       "short.wav: No beacon line was heard. The recording lasts 0.10 s; a beacon line takes at least 0.9 s.\n"},
      {write_sound("carrier.wav", synthesize_beacon(noise_only, random), 22050), 1, "No beacon line was heard. The strongest tone was at 123"},
      {write_sound("slow.wav", std::vector<float>(3000 * 3, 0.1f), 3000), 2,
       "It is recorded at 3000 Hz; only recordings at 4000 to 384000 Hz can be heard."},
      {write_sound("fast.wav", std::vector<float>(400000 * 3, 0.1f), 400000), 2,
       "It is recorded at 400000 Hz; only recordings at 4000 to 384000 Hz can be heard."},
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
  // Noise after the last key-up gives the line the word gap that closes it before the bad samples
  // begin.
  settings.trail_seconds = 4;
  std::vector<float> samples = synthesize_beacon(settings, random);
  // Five seconds of NaN. The file is written in a floating-point format because 16-bit samples
  // have no value for it.
  samples.insert(samples.end(), 22050 * 5, std::numeric_limits<float>::quiet_NaN());
  const std::string path = write_sound("damaged.wav", samples, 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const run_result result = run({"-f", "csv", "--audio", path});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("\n1,,807E8066AA,Type 1,"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find(path + ": The recording holds samples that are not numbers; the file is damaged."), std::string::npos)
      << result.err;
}


std::string read_bytes(const std::string& path) {
  // Stream iterators read every byte, white space included, and binary mode leaves line ends
  // alone. A file that cannot be opened gives an empty string.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(DecodeAudio, ARecordingCutShortKeepsItsLinesAndSaysSo) {
  // libsndfile reads a cut Ogg file, or a WAV file whose data chunk says
  // more than the file holds, as a shorter whole one; the missing last page
  // or the data's size tells them apart. A FLAC recording counts its samples.
  std::mt19937_64 random(22);
  synthesis settings;
  settings.lines = {first_line, second_line};
  settings.sample_rate = 24000;  // one Opus takes
  settings.snr_db = 10;
  const std::vector<float> samples = synthesize_beacon(settings, random);
  const std::string ogg_cut = "The Ogg recording ends without its last page: it was cut short. What came before was heard.\n";
  const std::string wav_cut = "The WAV recording ends before its data does: it was cut short. What came before was heard.\n";
  // # stands for the samples heard and the file's count of them.
  const std::string flac_cut = "The FLAC recording ends before its data does, after # samples: it was cut short. What came "
                               "before was heard.\n";
  const struct {
    const char* name;
    const char* extension;
    int format;
    // A share of bytes, not of seconds, which are only roughly in proportion once the audio is
    // compressed. The two lines are about equally long, so 0.7 lies well past the first and well
    // before the end of the second.
    double kept;  // share of the file's bytes
    bool piped;
    int status;
    std::size_t records;
    std::string said;  // after the input's name
  } cases[] = {
      {"Vorbis, whole", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1.0, false, 0, 2, ""},
      {"Vorbis, cut in the second line", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.7, false, 1, 1, ogg_cut},
      {"Opus, whole", ".ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1.0, false, 0, 2, ""},
      {"Opus, cut in the second line", ".ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.7, false, 1, 1, ogg_cut},
      {"WAV, whole", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, false, 0, 2, ""},
      {"WAV, cut in the second line", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.7, false, 1, 1, wav_cut},
      {"WAV through a pipe, cut in the second line", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.7, true, 1, 1, wav_cut},
      {"FLAC, whole", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0, false, 0, 2, ""},
      {"FLAC, cut in the second line", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.7, false, 1, 1, flac_cut},
#ifdef ONDRAVEL_STREAM_CODECS
      {"FLAC through a pipe, cut in the second line", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.7, true, 1, 1, flac_cut},
#endif
  };
  for (const auto& c : cases) {
    // Each case overwrites the files of the one before it with the same extension, so the bytes
    // are read back at once and the cut copy gets a name of its own.
    const std::string whole = read_bytes(write_sound(std::string("whole") + c.extension, samples, settings.sample_rate, 1, c.format));
    const std::string kept = whole.substr(0, static_cast<std::size_t>(c.kept * static_cast<double>(whole.size())));
    const std::string path = write_text(std::string("pass") + c.extension, kept);
    const run_result result = c.piped ? run({"-f", "csv", "--audio", "-"}, kept) : run({"-f", "csv", "--audio", path});
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    // One line feed for the header and one for each record. A CRLF counts once, since only its
    // second character is looked for.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1 + static_cast<long>(c.records)) << c.name << ": " << result.out;
    EXPECT_NE(result.out.find("\n1,,807E8066AA,Type 1,"), std::string::npos) << c.name << ": " << result.out;
    const std::string name = c.piped ? "<stdin>" : path;
    // Only the FLAC message has the mark. Without it the whole of standard error must match, and
    // an uncut recording must leave it empty, without even the input's name. With it, the text
    // before and after the mark is compared and the counts between are left open.
    const std::size_t any = c.said.find('#');
    if (any == std::string::npos) {
      EXPECT_EQ(result.err, c.said.empty() ? "" : name + ": " + c.said) << c.name;
    } else {
      EXPECT_TRUE(result.err.starts_with(name + ": " + c.said.substr(0, any))) << c.name << ": " << result.err;
      EXPECT_TRUE(result.err.ends_with(c.said.substr(any + 1))) << c.name << ": " << result.err;
      EXPECT_NE(result.err.find(" samples: "), std::string::npos) << c.name << ": " << result.err;
    }
  }
}

TEST_F(DecodeAudio, StandardInputAndRawSamplesAreHeardAsAFileIs) {
  std::mt19937_64 random(5);
  synthesis settings;
  settings.lines = {first_line, second_line};
  settings.sample_rate = 8000;
  settings.snr_db = 8;
  const std::vector<float> samples = synthesize_beacon(settings, random);
  const std::string wav = write_sound("pass.wav", samples, 8000);
  const std::string raw = write_text("pass.raw", make_raw_bytes(samples));
  const run_result file = run({"-f", "csv", "--audio", wav});
  ASSERT_EQ(file.status, 0) << file.err;
  // The file's result is the yardstick for all the cases, so it is first made sure that it holds
  // the second line; otherwise equal but incomplete outputs would pass.
  ASSERT_NE(file.out.find("\n2,,21F0A0FF00,Type 2,"), std::string::npos) << file.out;
  // The FLAC case has two identical channels and must still give the same rows, because their mean
  // is the single channel of the WAV file.
  const struct {
    std::vector<std::string> args;
    std::string in;
    std::string source;  // as the rows name it
  } cases[] = {
      {{"-f", "csv", "--audio", "-"}, read_bytes(wav), "<stdin>"},
#ifdef ONDRAVEL_STREAM_CODECS
      {{"-f", "csv", "--audio", "-"}, read_bytes(write_sound("pass.flac", samples, 8000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16)),
       "<stdin>"},
#endif
      {{"-f", "csv", "--raw", "8000", "--audio", "-"}, read_bytes(raw), "<stdin>"},
      {{"-f", "csv", "--raw", "8000", "--audio", raw}, "", raw},
  };
  for (const auto& c : cases) {
    const run_result result = run(c.args, c.in);
    EXPECT_EQ(result.status, 0) << c.args[3] << ": " << result.err;
    // The same rows but for the source each names.
    std::string expected = file.out;
    // The search starts from the beginning each time and ends because the new source no longer
    // matches. The commas on both sides tie the match to a whole cell, and the replacement starts
    // one character later to keep the first of them.
    for (std::size_t at; (at = expected.find("," + wav + ",")) != std::string::npos;) expected.replace(at + 1, wav.size(), c.source);
    EXPECT_EQ(result.out, expected) << c.args[3];
    EXPECT_EQ(result.err, "") << c.args[3];
  }
  // Named as standard input in the table.
  const run_result table = run({"--audio", "-"}, read_bytes(wav));
  EXPECT_NE(table.out.find("<stdin>:2: 21F0A0FF00, Type 2\n"), std::string::npos) << table.out;
}

TEST_F(DecodeAudio, ARawStreamWithAnOddByteCountKeepsItsLinesAndSaysSo) {
  std::mt19937_64 random(8);
  synthesis settings;
  settings.lines = {first_line};
  settings.sample_rate = 8000;
  settings.snr_db = 10;
  // Samples are two bytes each, so one byte more makes the count odd. The message gives the full
  // count, this byte included.
  const std::string bytes = make_raw_bytes(synthesize_beacon(settings, random)) + "\x7F";
  const run_result result = run({"-f", "jsonl", "--raw", "8000", "--audio", "-"}, bytes);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\"token\":\"807E8066AA\""), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "<stdin>: The raw stream ends in half a sample: it holds " + std::to_string(bytes.size()) +
                            " bytes, an odd number, but its samples are 2 bytes each. The last byte was left out; "
                            "what came before was heard.\n");
}

TEST_F(DecodeAudio, ParallelRecordingsKeepTheOrderOfTheArguments) {
  // The first recording is the longest, so with several jobs the later
  // ones are done first; the third cannot be read.
  std::vector<std::string> paths;
  // An empty list stands for the input that is not audio. It is placed third so that recordings
  // that can be read come both before and after the failure.
  const std::vector<std::vector<std::string>> texts = {{first_line, second_line, first_line}, {second_line}, {}, {first_line}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "pass" + std::to_string(i) + ".wav";
    if (texts[i].empty()) {
      paths.push_back(write_text(name, "not audio"));
      continue;
    }
    std::mt19937_64 random(i);
    synthesis settings;
    settings.lines = texts[i];
    settings.sample_rate = 8000;
    settings.snr_db = 10;
    paths.push_back(write_sound(name, synthesize_beacon(settings, random), 8000));
  }
  std::vector<std::string> args;
  for (const std::string& path : paths) args.insert(args.end(), {"--audio", path});
  // The number of jobs must stay the last argument: the loop at the end of the test replaces it by
  // position to run the same inputs with 2 and 4 jobs.
  args.insert(args.end(), {"-j", "1"});
  const run_result one_at_a_time = run(args);
  // One unreadable input makes the status 2 although the other three are decoded.
  EXPECT_EQ(one_at_a_time.status, 2);
  // Each file's lines together, in the order given, a blank line between
  // the records of one file and the next as between those of one file.
  std::string headers;
  std::istringstream lines(one_at_a_time.out);
  for (std::string text; std::getline(lines, text);) {
    // What is left after blank lines, the "heard" lines and the indented value rows is one header
    // line per record.
    if (text.empty() || text.find(": heard \"") != std::string::npos || text.starts_with(" ")) continue;
    // The folder's path differs from run to run, so the line is cut to start at the last "pass",
    // which is in the file's name.
    headers += text.substr(text.rfind("pass")) + "\n";
  }
  EXPECT_EQ(headers,
            "pass0.wav:1: 807E8066AA, Type 1\npass0.wav:2: 21F0A0FF00, Type 2\npass0.wav:3: 807E8066AA, Type 1\n"
            "pass1.wav:1: 21F0A0FF00, Type 2\npass3.wav:1: 807E8066AA, Type 1\n");
  std::size_t blank_lines = 0;
  // Five records have four gaps between them. The search moves on by one character and not two, so
  // two blank lines in a row would count twice and be noticed.
  for (std::size_t at = 0; (at = one_at_a_time.out.find("\n\n", at)) != std::string::npos; ++at) ++blank_lines;
  EXPECT_EQ(blank_lines, 4u) << one_at_a_time.out;
  EXPECT_NE(one_at_a_time.out.front(), '\n');
  EXPECT_NE(one_at_a_time.err.find("ondravel-decode: " + paths[2] + ": It is not a recording in a format this program reads.\n"),
            std::string::npos)
      << one_at_a_time.err;

  for (const char* jobs : {"2", "4"}) {
    args.back() = jobs;
    const run_result parallel = run(args);
    EXPECT_EQ(parallel.out, one_at_a_time.out) << jobs;
    EXPECT_EQ(parallel.err, one_at_a_time.err) << jobs;
    EXPECT_EQ(parallel.status, 2) << jobs;
  }
}

// Each recording's lines in a file of its own, as that recording alone
// gives them, written as each is done; none for a recording that could not
// be read; the recordings that failed summed up, why and how, at the end.
TEST_F(DecodeAudio, EachRecordingGoesToAFileOfItsOwnAndFailuresAreSummedUp) {
  std::vector<std::string> paths;
  for (const std::string& line : {first_line, second_line}) {
    // The number of files made so far serves as file number and, with 5 added, as seed, so the two
    // recordings get different noise.
    std::mt19937_64 random(paths.size() + 5);
    synthesis settings;
    settings.lines = {line};
    settings.sample_rate = 8000;
    settings.snr_db = 10;
    paths.push_back(write_sound("pass" + std::to_string(paths.size()) + ".wav", synthesize_beacon(settings, random), 8000));
  }
  const std::string not_audio = write_text("notes.wav", "not audio");
  const std::string missing = (dir_ / "missing.wav").string();
  // The test does not create this folder. The command has to, or listing it below would throw.
  const std::filesystem::path folder = dir_ / "results";
  const std::vector<std::string> inputs = {paths[0], not_audio, paths[1], missing};
  // The slash at the end marks the output as a folder. Further down, the option and its value are
  // erased by position, as arguments 4 and 5, so what comes before them must keep its length.
  std::vector<std::string> args = {"-f", "csv", "-j", "2", "-o", folder.string() + "/"};
  for (const std::string& input : inputs) args.insert(args.end(), {"--audio", input});
  const run_result result = run(args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // A set, because a folder is listed in no particular order. Comparing all the names also shows
  // that the two failed inputs left no file behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"pass0.wav.csv", "pass1.wav.csv"}));
  for (const std::string& path : paths) {
    std::ifstream file(folder / (std::filesystem::path(path).filename().string() + ".csv"), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const run_result alone = run({"-f", "csv", "--audio", path});
    EXPECT_EQ(written, alone.out) << path;
    EXPECT_NE(written.find(",Type "), std::string::npos) << written;
  }
  // The failures are listed in the order of the arguments, even with two jobs. The expected text
  // stops before the missing file's reason, so that its wording stays open.
  const std::string summary = "ondravel-decode: 2 of 4 inputs failed:\n  " + not_audio +
                              " (status 2): It is not a recording in a format this program reads.\n  " + missing +
                              " (status 2): ";
  EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
  // The same summary when the lines go to standard output.
  args.erase(args.begin() + 4, args.begin() + 6);
  const run_result to_stdout = run(args);
  EXPECT_NE(to_stdout.err.find(summary), std::string::npos) << to_stdout.err;
  EXPECT_EQ(to_stdout.status, 2);
}

TEST_F(DecodeAudio, StreamOptionsNeedTheirInputs) {
  // The rates lie one below and one above the accepted 4000 to 384000 Hz. The files named here are
  // never created, so each message has to come from checking the options and not from opening an
  // input.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--raw", "8000", "-i", "x.log"}, "--raw: it says how --audio inputs are read"},
      {{"--raw", "3999", "--audio", "-"}, "--raw"},
      {{"--raw", "384001", "--audio", "-"}, "--raw"},
      {{"-j", "0", "--audio", "x.wav"}, "--jobs"},
      {{"--audio", "-", "--input", "-"}, "standard input can be read only once"},
      {{"--audio", "-", "--audio", "-"}, "standard input can be read only once"},
  };
  for (const auto& c : cases) {
    const run_result result = run(c.args);
    EXPECT_EQ(result.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  const run_result help = run({"--help"});
  // The help has to name the CSV columns in this order and show these examples, so renaming or
  // moving a column means changing the help as well.
  for (const char* word : {"--raw RATE", "-j,--jobs N", "rtl_fm -M usb -f 435.8M -s 22050 - | ondravel-decode --raw 22050 --audio -",
                           "archive/*.ogg", "source,utc,offset_s,tone_hz,wpm,snr_db,confidence,unsure,heard_times", "pass_2026-12-15T06-12-33.ogg",
                           "utc (null when not known)"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

TEST_F(DecodeAudio, AudioAndTextInputsMixButNotWithLines) {
  const run_result mixed = run({"--audio", "x.wav", "HOLLENT 807E8066AA"});
  EXPECT_EQ(mixed.status, 2);
  // The recording does not exist, and a missing file gives status 2 as well, so it is the message
  // that shows the combination was refused.
  EXPECT_NE(mixed.err.find("not both"), std::string::npos) << mixed.err;
}

}  // namespace
}  // namespace ondravel
