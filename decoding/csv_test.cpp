// The CSV rows of decoded lines, with and without what was heard of them.
#include "decoding/csv.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "decoding/beacon.h"
#include "decoding/result_rows.h"

namespace ondravel {
namespace {

// The fields of one CSV record (RFC 4180), CRLF included.
std::vector<std::string> split_record(const std::string& record) {
  // There is one empty field to start with and each comma outside quotes opens another, so "a,,b"
  // gives three fields and an empty last cell is kept.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      // The doubled quote has to be tested before the single one, or it would end the quoted part;
      // its second half is skipped.
      if (c == '"' && i + 1 < record.size() && record[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back().push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (record.compare(i, 2, "\r\n") == 0) {
      // CRLF counts as the record's end because it lies outside quotes; anything after it means a
      // line break was written without quoting.
      EXPECT_EQ(i + 2, record.size()) << "a line end inside the record: " << record;
      return fields;
    } else {
      fields.back().push_back(c);
    }
  }
  ADD_FAILURE() << "no CRLF at the end: " << record;
  return fields;
}

std::vector<result_row> decode_rows(std::string_view token) { return make_result_rows(decode_hex_data(token)); }

TEST(CsvRows, AHeardLineCarriesItsSourceTimeAndDoubtBeforeTheValues) {
  const csv_columns columns = list_csv_columns();
  std::string header;
  append_csv_header(header, columns, true);
  const std::vector<std::string> names = split_record(header);
  // The 4 leading columns and the 9 of csv_audio_header make 13. The names are indexed below, so a
  // wrong count stops the test.
  ASSERT_EQ(names.size(), 13 + columns.labels.size());
  EXPECT_EQ(header.substr(0, header.find(",Battery Voltage (V),")),
            "line,time,token,type,source,utc,offset_s,tone_hz,wpm,snr_db,confidence,unsure,heard_times");

  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The numbers exercise rounding: 3.256 gives 3.26 and 0.99996 gives 1.0000, while -2.05 gives
  // -2.0 because its nearest double lies slightly closer to zero. 21F0A0FF00 is Type 2 because its
  // seventh digit, F, has the top bit set.
  const struct {
    const char* name;
    std::string text;
    std::string token;
    csv_audio_fields audio;
    // Ten entries: the time cell, then the nine heard columns. A known UTC therefore appears
    // twice, as `time` and as `utc`.
    std::vector<std::string> heard;  // time, then source to heard_times
    std::string first_value;         // under the type's first label
  } cases[] = {
      {"a confident Type 1 line, the time its UTC, not the timestamp of its text",
       "2020-01-01 00:00:00Z HOLLENT 807E8066AA",
       "807E8066AA",
       {"pass.wav", "2026-12-15T06:12:36.250Z", 3.256, 702.04, 19.96, -2.05, 0.99996, "", 1},
       {"2026-12-15T06:12:36.250Z", "pass.wav", "2026-12-15T06:12:36.250Z", "3.26", "702.0", "20.0", "-2.0", "1.0000", "", "1"},
       "3.30"},
      {"a Type 2 line cut short: a source with a comma is quoted, its reasons are not",
       "HOLLENT QW4NID 000000 21F0A0FF00",
       "21F0A0FF00",
       {"pass, east.wav", "", 61.5, 1200, 25, 12.34, 0.5, "the recording ended before the line did; heard with confidence 0.50", 3},
       {"", "pass, east.wav", "", "61.50", "1200.0", "25.0", "12.3", "0.5000",
        "the recording ended before the line did; heard with confidence 0.50", "3"},
       "33"},
      {"what is not a number stays empty",
       "HOLLENT QW4NID 000000 807E8066AA",
       "807E8066AA",
       {"Monitor of \"beacon\"", "", 0, nan, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 0, "heard with confidence 0.00", 1},
       {"", "Monitor of \"beacon\"", "", "0.00", "", "", "", "0.0000", "heard with confidence 0.00", "1"},
       "3.30"},
      {"a line of text among heard lines keeps its timestamp",
       "2026-12-15 06:12:33Z HOLLENT 807E8066AA",
       "807E8066AA",
       {"pass.log", "", nan, nan, nan, nan, nan, "", 0},
       {"2026-12-15 06:12:33Z", "pass.log", "", "", "", "", "", "", "", ""},
       "3.30"},
  };
  for (const auto& c : cases) {
    const std::vector<result_row> rows = decode_rows(c.token);
    std::string row;
    append_csv_row(row, columns, 7, c.text, c.token, rows, &c.audio);
    const std::vector<std::string> fields = split_record(row);
    // The fields are indexed from here on, so a row of the wrong width must end the test first.
    ASSERT_EQ(fields.size(), names.size()) << c.name << ": " << row;
    EXPECT_EQ(fields[0], "7") << c.name;
    EXPECT_EQ(fields[2], c.token) << c.name;
    EXPECT_EQ(fields[3], rows.front().second) << c.name;
    EXPECT_EQ(fields[1], c.heard[0]) << c.name;
    // Fields 4 to 12 are the nine heard columns; `type` sits before them at 3 and the values begin
    // at 13.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 4, fields.begin() + 13),
              std::vector<std::string>(c.heard.begin() + 1, c.heard.end()))
        << c.name;
    // Each value under its own label, the other type's columns empty.
    const std::size_t first = rows.front().second == "Type 1" ? 0 : columns.type1_columns;
    for (std::size_t k = 0; k < columns.labels.size(); ++k) {
      // k is compared with first before the subtraction, because k - first is unsigned and would
      // wrap. Row 0 is the message type, which has a column of its own, so label k belongs to row
      // k - first + 1: with first at 9, label 9 shows row 1.
      const bool own = k >= first && k - first + 1 < rows.size();
      const std::string value = own ? std::string(make_bare_value(rows[k - first + 1].first, rows[k - first + 1].second)) : "";
      EXPECT_EQ(fields[13 + k], value) << c.name << ": " << columns.labels[k];
      if (own) {
        EXPECT_EQ(names[13 + k], rows[k - first + 1].first) << c.name;
      }
    }
    // Checked against a written-out value as well, since the loop above forms its expectation with
    // make_bare_value, which append_csv_row uses too.
    EXPECT_EQ(fields[13 + first], c.first_value) << c.name;
  }
}

TEST(CsvRows, ALineOfTextKeepsItsColumnsAndTimestamp) {
  const csv_columns columns = list_csv_columns();
  std::string header, row;
  append_csv_header(header, columns);
  // Without an audio argument the nine heard columns are absent and the values begin at field 4.
  // The time is then the timestamp at the start of the text, up to the space after its Z.
  append_csv_row(row, columns, 3, "2026-12-15 06:12:33Z HOLLENT 807E8066AA", "807E8066AA", decode_rows("807E8066AA"));
  const std::vector<std::string> names = split_record(header), fields = split_record(row);
  ASSERT_EQ(names.size(), 4 + columns.labels.size());
  EXPECT_EQ(names[4], "Battery Voltage (V)");
  ASSERT_EQ(fields.size(), names.size());
  EXPECT_EQ(fields[1], "2026-12-15 06:12:33Z");
  EXPECT_EQ(fields[4], "3.30");
}

}  // namespace
}  // namespace ondravel
