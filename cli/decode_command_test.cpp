/*
 * Checks the decode command from the outside: run() takes arguments and standard input text, and
 * its output text, error text and exit status are compared with what is expected. Short inputs are
 * held to exact text, which fixes the wording, column order and line ends of each format. Longer
 * runs have no stored answer; they are compared with other runs of the same command, one line or
 * one input at a time. The file tests share a folder fixture, whose dir_ holds the inputs they
 * write and the results. The last parts cover the timestamp finder and the -o option.
 */
#include "cli/decode_command.h"
#include "cli/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ondravel {
namespace {

using testing::run;
using testing::run_result;

// The double spaces and the mixed case are deliberate: the token is still found as the last word,
// 807E8066AA.
const std::string sample = "Hollent  QW4NID 000000  807E8066AA";
// One header serves both message types: four leading columns, then 13 for Type 1 and 12 for Type
// 2. A row leaves the other type's columns empty, so a Type 1 row ends in 12 commas and a Type 2
// row has 13 empty fields after its type.
const std::string csv_header =
    "line,time,token,type,Battery Voltage (V),Battery Current (mA),Battery Temperature (\u00B0C),"
    "Operation Modes,Kill Switch Main,Kill Switch FAB,Antenna Deploy Status,Solar Cell +Y,Solar Cell +X,"
    "Solar Cell -Z,Solar Cell -X,Solar Cell +Z,Time After Last Reset (hours),Gyro X axis (deg/s),"
    "Gyro Y axis (deg/s),Gyro Z axis (deg/s),HSSC Automatical Trial,COM to MAIN Flag,RESET to MAIN Flag,"
    "FAB to MAIN Flag,Battery Heater,Reservation Command,Uplink Success,Mission Status (ON/OFF),"
    "Mission Operating Status\r\n";
// The table rows of 0000018000.
const std::string type2_table =
    "  Message Type              Type 2\n"
    "  Gyro X axis (deg/s)       0 deg/s\n"
    "  Gyro Y axis (deg/s)       0 deg/s\n"
    "  Gyro Z axis (deg/s)       1 deg/s\n"
    "  HSSC Automatical Trial    Not Done\n"
    "  COM to MAIN Flag          No Comm\n"
    "  RESET to MAIN Flag        No Comm\n"
    "  FAB to MAIN Flag          No Comm\n"
    "  Battery Heater            OFF\n"
    "  Reservation Command       Nothing\n"
    "  Uplink Success            Not Success\n"
    "  Mission Status (ON/OFF)   OFF\n"
    "  Mission Operating Status  Not Operating\n";
// Table and CSV runs print this on standard error after "source:line: "; JSON Lines carries it in
// the record's "message" instead.
const std::string length_refusal = "The hexadecimal string must have 10 characters.";

TEST(DecodeCommand, CommandLinesGiveTheirOutputAndStatus) {
  const struct {
    const char* name;
    // The NUL case needs the explicit length 12 (7 bytes, the NUL, 4 more), as a plain literal
    // would end at the NUL. Its literal is split after \0 because "\07890" would be read as the
    // octal escape \07 followed by 890; \xFF is split from its digits for a like reason.
    std::vector<std::string> args;
    std::string in;
    std::string out;
    std::string err;
    // A refusal gives 1 even where err is empty: in JSON Lines it is reported among the records on
    // standard output.
    int status;
  } cases[] = {
      {"a LINE argument as a table",
       {sample},
       "",
       "<arguments>:1: 807E8066AA, Type 1\n"
       "  Message Type                   Type 1\n"
       "  Battery Voltage (V)            3.30 V\n"
       "  Battery Current (mA)           23.70 mA\n"
       "  Battery Temperature (\u00B0C)       25.04 \u00B0C\n"
       "  Operation Modes                Normal\n"
       "  Kill Switch Main               Normal\n"
       "  Kill Switch FAB                Normal\n"
       "  Antenna Deploy Status          Success\n"
       "  Solar Cell +Y                  True\n"
       "  Solar Cell +X                  False\n"
       "  Solar Cell -Z                  True\n"
       "  Solar Cell -X                  False\n"
       "  Solar Cell +Z                  True\n"
       "  Time After Last Reset (hours)  5\n",
       "",
       0},
      {"standard input: BOM, CRLF and blank lines dropped, lines still counted, a blank between records",
       {"--format", "table"},
       "\xEF\xBB\xBF"
       "A 0000018000\r\n\r\n \t\r\nB 0000018000\r\n",
       "<stdin>:1: 0000018000, Type 2\n" + type2_table + "\n<stdin>:4: 0000018000, Type 2\n" + type2_table,
       "",
       0},
      {"CSV: both types, bare numbers, an invalid temperature, a timestamp, a refusal on stderr",
       {"--format", "csv"},
       "2026-12-15 06:12:33Z HOLLENT 807E8066AA\n"
       "HOLLENT 0000000000\n"
       "HOLLENT 80\n"
       "2026-12-15T06:12:40 HOLLENT FFFFFFFFFF",
       csv_header +
           "1,2026-12-15 06:12:33Z,807E8066AA,Type 1,3.30,23.70,25.04,Normal,Normal,Normal,Success,True,"
           "False,True,False,True,5,,,,,,,,,,,,\r\n"
           "2,,0000000000,Type 1,0.00,6330.00,,Unknown,Normal,Normal,Unsuccess,False,False,False,False,"
           "False,0,,,,,,,,,,,,\r\n"
           "4,2026-12-15T06:12:40,FFFFFFFFFF,Type 2,,,,,,,,,,,,,,255,255,255,Done,Comm,Comm,Comm,ON,"
           "Reserve,Success,ON,Operating\r\n",
       "<stdin>:3: " + length_refusal + "\n",
       1},
      {"JSON Lines: a record for every line, refusals included, the input as read",
       {"-f", "jsonl", "A \"q\" 807E8066AA", "X 12345G7890", "short", "  "},
       "",
       "{\"line\":1,\"input\":\"A \\\"q\\\" 807E8066AA\",\"token\":\"807E8066AA\",\"type\":\"Type 1\","
       "\"values\":[{\"key\":\"Message Type\",\"value\":\"Type 1\"},"
       "{\"key\":\"Battery Voltage (V)\",\"value\":\"3.30 V\"},"
       "{\"key\":\"Battery Current (mA)\",\"value\":\"23.70 mA\"},"
       "{\"key\":\"Battery Temperature (\u00B0C)\",\"value\":\"25.04 \u00B0C\"},"
       "{\"key\":\"Operation Modes\",\"value\":\"Normal\"},"
       "{\"key\":\"Kill Switch Main\",\"value\":\"Normal\"},"
       "{\"key\":\"Kill Switch FAB\",\"value\":\"Normal\"},"
       "{\"key\":\"Antenna Deploy Status\",\"value\":\"Success\"},"
       "{\"key\":\"Solar Cell +Y\",\"value\":\"True\"},"
       "{\"key\":\"Solar Cell +X\",\"value\":\"False\"},"
       "{\"key\":\"Solar Cell -Z\",\"value\":\"True\"},"
       "{\"key\":\"Solar Cell -X\",\"value\":\"False\"},"
       "{\"key\":\"Solar Cell +Z\",\"value\":\"True\"},"
       "{\"key\":\"Time After Last Reset (hours)\",\"value\":\"5\"}]}\n"
       "{\"line\":2,\"input\":\"X 12345G7890\",\"error\":\"parse\",\"message\":\"Failed to decode the data: "
       "\\\"12345G7890\\\" is not a hexadecimal number; use only the digits 0-9 and A-F.\","
       "\"detail\":\"Character 6 of \\\"12345G7890\\\", \\\"G\\\" (U+0047), is not a hexadecimal digit (0-9, A-F).\"}\n"
       "{\"line\":3,\"input\":\"short\",\"error\":\"length\",\"message\":\"" +
           length_refusal + "\",\"detail\":\"The word taken, \\\"short\\\", has 5 characters, not 10.\"}\n",
       "",
       1},
      {"a NUL in a token is named, not cut short; bytes that are not UTF-8 become U+FFFD in JSON",
       {"-f", "jsonl", std::string("A 12345\0" "7890", 12), "B 1234\xFF" "67890"},
       "",
       "{\"line\":1,\"input\":\"A 12345\\u00007890\",\"error\":\"parse\",\"message\":\"Failed to decode the "
       "data: \\\"12345\\\\x007890\\\" is not a hexadecimal number; use only the digits 0-9 and A-F.\","
       "\"detail\":\"Character 6 of \\\"12345<U+0000>7890\\\", U+0000, is not a hexadecimal digit (0-9, A-F).\"}\n"
       "{\"line\":2,\"input\":\"B 1234\uFFFD67890\",\"error\":\"parse\",\"message\":\"Failed to decode the "
       "data: \\\"1234\uFFFD67890\\\" is not a hexadecimal number; use only the digits 0-9 and A-F.\","
       "\"detail\":\"Character 5 of \\\"1234<U+FFFD>67890\\\", U+FFFD, is not a hexadecimal digit (0-9, A-F).\"}\n",
       "",
       1},
      {"--version", {"--version"}, "", "ondravel-decode 1.0.0\n", "", 0},
  };
  for (const auto& c : cases) {
    const run_result result = run(c.args, c.in);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
  }
}

TEST(DecodeCommand, UsageErrorsExitWithTwoAndAHint) {
  // In turn: an unknown option, an unknown format, an option without its value, and an --input
  // given together with a LINE argument.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"--no-such-option"}, {"--format", "xml", sample}, {"--input"}, {"--input", "-", sample}};
  for (const auto& args : usage_errors) {
    const run_result result = run(args);
    EXPECT_EQ(result.status, 2) << args.front();
    // Nothing may reach standard output, where a program reading the records would take it for
    // data.
    EXPECT_EQ(result.out, "") << args.front();
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
  }
  // Help that was asked for is a result, so it goes to standard output with status 0, unlike the
  // hint after an error.
  const run_result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--input", "--format", "table", "csv", "jsonl", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

// A long log takes a faster way to its records than a few lines do; every
// line of one, in every format, must come out as that line alone does.
TEST(DecodeCommand, ALongLogWritesEachLineAsTheLineAloneDoes) {
  // The fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937_64 random(3);
  const auto make_token = [&] {
    char token[11];
    // The mask keeps 40 bits, which is ten hexadecimal digits; %010 pads small values with zeros,
    // and the eleventh char of the buffer holds the terminator.
    std::snprintf(token, sizeof token, "%010llX", static_cast<unsigned long long>(random() & 0xFFFFFFFFFF));
    return std::string(token);
  };
  const auto to_lower = [](std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    // Ten kinds of line take turns, 40 of each, so decoded, refused and blank lines are mixed all
    // through the log.
    switch (i % 10) {
      case 0: lines.push_back("2026-12-15 06:12:" + std::to_string(10 + i % 50) + "Z HOLLENT QW4NID 000000 " + make_token()); break;
      // The \r before the newline added below makes this a CRLF line, here with blanks between the
      // token and the line end.
      case 1: lines.push_back("  hollent qw4nid 000000   " + to_lower(make_token()) + "  \r"); break;
      case 2: lines.push_back("2026-12-15T06:12:33,250Z " + make_token()); break;
      // Quotes and a backslash must be escaped in JSON, so this line tests how the input is copied
      // into the record.
      case 3: lines.push_back("a \"quoted\" \\ back, comma " + make_token()); break;
      // The last word has 4 + i % 9 characters, so 4 to 12. At i = 4 it has 8, a wrong length; at
      // i = 24 it has exactly 10, but its quote and backslash are not hexadecimal digits. Both
      // kinds of refusal thus quote characters that need escaping.
      case 4: lines.push_back("x \"8F\\" + make_token().substr(0, i % 9)); break;
      case 5: lines.push_back(make_token()); break;
      case 6: lines.push_back("x 80GE8066AA"); break;
      case 7: lines.push_back("x\t" + make_token()); break;
      // Empty at i = 8, 28 and so on, three spaces at i = 18, 38 and so on; both must give no
      // record yet still count as lines.
      case 8: lines.push_back(i % 20 == 8 ? "" : "   "); break;
      // Eleven characters, one too many, though each is a hexadecimal digit.
      case 9: lines.push_back("x " + make_token() + "1"); break;
    }
  }
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  for (const std::string format : {"table", "csv", "jsonl"}) {
    const run_result whole = run({"-f", format}, log);
    // The long run writes the CSV header once, so the expected text starts with it and the records
    // are added without theirs.
    std::string out = format == "csv" ? csv_header : "", err;
    int status = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Blank lines before it give the line its number in the log.
      const run_result alone = run({"-f", format}, std::string(i, '\n') + lines[i] + "\n");
      // Each single run writes its own header, even when its line is blank or refused; without it
      // substr would throw or cut into the record.
      std::string record = format == "csv" ? alone.out.substr(csv_header.size()) : alone.out;
      // Tables are parted by one empty line, between records only. A refused or blank line has an
      // empty record and must not add a gap.
      if (format == "table" && !record.empty() && !out.empty()) out += "\n";
      out += record;
      err += alone.err;
      // The log's status is the worst of its lines' statuses.
      status = std::max(status, alone.status);
    }
    EXPECT_EQ(whole.out, out) << format;
    EXPECT_EQ(whole.err, err) << format;
    EXPECT_EQ(whole.status, status) << format;
    // Guards the test itself: the log must really have held refused lines.
    EXPECT_EQ(status, 1) << format;
  }
}

class DecodeCommandFiles : public testing::folder_test {
 protected:
  // Writes a file named `name` (UTF-8) in the test's folder; returns its path
  // in UTF-8, as the command takes it.
  std::string write(const std::string& name, const std::string& bytes) {
    // Going through u8string makes the path read the name as UTF-8 on every platform; a plain
    // std::string would be taken in the system's narrow encoding on Windows.
    const auto path = dir_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    // Binary mode keeps CRLF and BOM bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
  }
};

TEST_F(DecodeCommandFiles, ReadsEachFileInTurnNumberingItsOwnLines) {
  // The second file has no final newline, the first a CRLF and a BOM.
  const std::string first = write("first.log", "\xEF\xBB\xBFHOLLENT 807E8066AA\r\nshort\r\n");
  // Its name is not ASCII, which Windows' narrow file functions would mangle.
  const std::string second = write("T\u00E9l\u00E9chargements \u0417.log", "\n\nHOLLENT FFFFFFFFFF");
  // "-" stands for standard input and is read in its place between the two files. Numbering
  // restarts with each input: the rows are 1, 1 and 3, the last after two empty lines, under a
  // single header.
  const run_result result = run({"--format", "csv", "--input", first, "-i", "-", "--input", second},
                                "HOLLENT 0000018000\n");
  EXPECT_EQ(result.out, csv_header +
                            "1,,807E8066AA,Type 1,3.30,23.70,25.04,Normal,Normal,Normal,Success,True,"
                            "False,True,False,True,5,,,,,,,,,,,,\r\n"
                            "1,,0000018000,Type 2,,,,,,,,,,,,,,0,0,1,Not Done,No Comm,No Comm,No Comm,OFF,"
                            "Nothing,Not Success,OFF,Not Operating\r\n"
                            "3,,FFFFFFFFFF,Type 2,,,,,,,,,,,,,,255,255,255,Done,Comm,Comm,Comm,ON,"
                            "Reserve,Success,ON,Operating\r\n");
  EXPECT_EQ(result.err, first + ":2: " + length_refusal + "\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(DecodeCommandFiles, AnUnreadableFileIsNamedAndTheOthersStillDecode) {
  const std::string missing = (dir_ / "missing.log").string();
  const std::string good = write("good.log", "HOLLENT 807E8066AA\n");
  // The good file comes last, so its record shows that neither the missing file nor the folder
  // ended the run. Status 2 stays although a later input decoded.
  const run_result result = run({"-f", "jsonl", "-i", missing, "-i", dir_.string(), "-i", good});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("ondravel-decode: " + missing + ": "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ondravel-decode: " + dir_.string() + ": "), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("\"token\":\"807E8066AA\""), std::string::npos) << result.out;
}

TEST_F(DecodeCommandFiles, ALongBinaryLineIsOneRefusal) {
  std::string line(10'000'000, '\0');
  // As 251 is prime and does not divide 7919, each run of 251 bytes holds every value from 0 to
  // 250 once, among them NUL, line ends and bytes that are not valid UTF-8.
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>(i * 7919 % 251);
  // Newlines would split the data into many lines; carriage returns stay in.
  std::replace(line.begin(), line.end(), '\n', ' ');
  const std::string path = write("binary.log", line);
  const run_result result = run({"--input", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind(path + ":1: ", 0), 0u) << result.err.substr(0, 200);
  // The refusal must itself fit on one line, whatever bytes it quotes.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

// An empty result means no timestamp. A time must follow the date, seconds and zone are optional,
// and the stamp must end at a blank or the line's end: "33abc" spoils it. The text comes back as
// written, not normalised.
TEST(FindLeadingTimestamp, TakesOnlyADateAndTimeAtTheStart) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"2026-12-15 06:12:33Z HOLLENT 807E8066AA", "2026-12-15 06:12:33Z"},
      {"2026-12-15T06:12:33 HOLLENT", "2026-12-15T06:12:33"},
      {"2026-12-15T06:12:33.250+01:00 X", "2026-12-15T06:12:33.250+01:00"},
      {"2026-12-15 06:12 X", "2026-12-15 06:12"},
      {"2026-12-15T06:12:33-0500 X", "2026-12-15T06:12:33-0500"},
      {"2026-12-15T06:12:33", "2026-12-15T06:12:33"},
      {"2026-12-15 HOLLENT", ""},
      {"HOLLENT 2026-12-15 06:12:33", ""},
      {"2026-12-15T06:12:33abc X", ""},
      {"26-12-15 06:12:33 X", ""},
      {"", ""},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(find_leading_timestamp(line), expected) << line;
}

// Reads bytes unchanged, so CRLF can be compared. A file that cannot be opened gives an empty
// string, which fails against the non-empty output expected here.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each named input's records in a file of its own, as that input alone
// writes them; the whole run's in one file, as it writes them; no
// temporary file left, and what standard error says unchanged.
TEST_F(DecodeCommandFiles, OutputGoesToAFileForEachInputOrOneForTheRun) {
  const std::string good = write("good.log", sample + "\n2026-12-15 06:13:03Z x 0000018000\n");
  const std::string refused = write("refused.log", "x 80\n" + sample + "\n");
  const std::string missing = (dir_ / "missing.log").string();
  const std::filesystem::path folder = dir_ / "results";
  const struct {
    std::string format, extension;
  } formats[] = {{"table", ".txt"}, {"csv", ".csv"}, {"jsonl", ".jsonl"}};
  for (const auto& [format, extension] : formats) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // A run cut off earlier left its temporary file behind.
    std::ofstream(folder / (".good.log" + extension + ".part")) << "half";
    // A value of -o that ends in a slash names a folder; the one without a slash further down
    // names a single file.
    const run_result run_all =
        run({"-f", format, "-o", folder.string() + "/", "-i", good, "-i", missing, "-i", refused});
    EXPECT_EQ(run_all.out, "") << format;
    EXPECT_EQ(run_all.status, 2) << format;
    // A set, because a folder is listed in no fixed order.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    // The exact set shows three things: the stale .part file is gone, the missing input left no
    // result, and the extension is added to the full name, as in good.log.csv.
    EXPECT_EQ(names, (std::set<std::string>{"good.log" + extension, "refused.log" + extension})) << format;
    for (const std::string& input : {good, refused}) {
      const std::string name = std::filesystem::path(input).filename().string() + extension;
      EXPECT_EQ(read_file(folder / name), run({"-f", format, "-i", input}).out) << format << ' ' << name;
    }
    EXPECT_EQ(run_all.err, run({"-f", format, "-i", good, "-i", missing, "-i", refused}).err) << format;

    const std::filesystem::path whole = dir_ / ("whole" + extension);
    const run_result to_file = run({"-f", format, "-o", whole.string(), "-i", good, "-i", refused});
    // For CSV this also requires one header for the whole file, as on standard output.
    EXPECT_EQ(read_file(whole), run({"-f", format, "-i", good, "-i", refused}).out) << format;
    EXPECT_EQ(to_file.out, "") << format;
    EXPECT_EQ(to_file.status, 1) << format;
    EXPECT_FALSE(std::filesystem::exists(dir_ / (".whole" + extension + ".part"))) << format;
  }
}

TEST_F(DecodeCommandFiles, AFolderOfResultsNeedsNamedInputsOfDifferentNames) {
  const std::string one = write("pass.log", sample + "\n");
  std::filesystem::create_directories(dir_ / "other");
  // Same file name in another folder: both inputs would claim one result file in the results
  // folder.
  const std::string same_name = (dir_ / "other" / "pass.log").string();
  std::ofstream(same_name) << sample << "\n";
  const std::string folder = (dir_ / "results").string() + "/";
  const struct {
    std::vector<std::string> args;
    std::string stdin_text, message;
  } cases[] = {
      {{"-o", folder, sample}, "", "name the inputs with --input FILE or --audio FILE"},
      {{"-o", folder}, sample + "\n", "name the inputs with --input FILE or --audio FILE"},
      {{"-o", folder, "-i", one, "-i", "-"}, sample + "\n", "name the inputs with --input FILE or --audio FILE"},
      {{"-o", folder, "-i", one, "-i", same_name}, "", "have the same file name"},
  };
  for (const auto& c : cases) {
    const run_result result = run(c.args, c.stdin_text);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The command must refuse before it creates anything, so the folder is still absent after each
    // case.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "results")) << c.message;
  }
}

}  // namespace
}  // namespace ondravel
