// Decoded lines as CSV, one row a line (RFC 4180, CRLF): the columns
// line,time,token,type, for lines heard in audio what was heard of them,
// and then the values of Type 1 and of Type 2 under their row labels, the
// other type's columns left empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/result_rows.h"

namespace ondravel {

struct csv_columns {
  // The row labels of Type 1, then of Type 2, "Message Type" aside (it is
  // `type`); a result's rows come in the same order as its type's labels.
  std::vector<std::string> labels;
  std::size_t type1_columns = 0;
};

csv_columns list_csv_columns();

// A field, quoted when it holds a comma, a quote or a line break, its
// quotes doubled.
void append_csv_field(std::string& row, std::string_view field);

// What was heard of a line in a recording or a live stream, for its row.
struct csv_audio_fields {
  std::string_view source;  // the file as given, or the capture device's name
  std::string_view utc;     // ISO 8601 UTC with milliseconds, "2026-12-15T06:12:36.250Z", or empty when unknown
  double offset_s = 0;      // the line's first key-down, seconds into the recording or stream
  double tone_hz = 0, wpm = 0, snr_db = 0, confidence = 0;
  std::string_view unsure;  // why the token may be wrong (explain_unsure), empty when it is confident
  int heard_times = 0;      // lines of the session that carried the token, this one too; 0: an empty cell
};

// The columns a heard line adds after line,time,token,type, in order.
inline constexpr std::string_view csv_audio_header = "source,utc,offset_s,tone_hz,wpm,snr_db,confidence,unsure,heard_times";

// The header line, CRLF included; with `audio`, the heard lines' columns
// (csv_audio_header) come before the values.
void append_csv_header(std::string& out, const csv_columns& columns, bool audio = false);

// One decoded line's row, CRLF included: its number `line`, its time, its
// token and its result `rows`. The time is the `utc` of `audio` when it has
// one, else the timestamp `text` starts with (if any); `audio`, when given,
// fills the heard lines' columns, its numbers written as ondravel-decode's
// JSON Lines writes them (offset_s with 2 decimals, tone_hz, wpm and snr_db
// with 1, confidence with 4; an empty cell for one that is not finite).
void append_csv_row(std::string& out, const csv_columns& columns, long long line, std::string_view text,
                    std::string_view token, const std::vector<result_row>& rows,
                    const csv_audio_fields* audio = nullptr);

// The ISO 8601 date and time a log line starts with ("2026-12-15 06:12:33Z",
// "2026-12-15T06:12:33.250+01:00"), or empty when it starts with none.
std::string_view find_leading_timestamp(std::string_view line);

}  // namespace ondravel
