#include "decoding/csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

namespace ondravel {
namespace {

// A number with `decimals` digits after the point; nothing when it is not
// finite, which a cell cannot hold either.
void append_number(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) return;
  char text[400];  // DBL_MAX has 309 digits before the point
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
  out.append(text, end);
}

void append_audio_fields(std::string& out, const csv_audio_fields& audio) {
  out.push_back(',');
  append_csv_field(out, audio.source);
  out.push_back(',');
  append_csv_field(out, audio.utc);
  const std::pair<double, int> numbers[] = {
      {audio.offset_s, 2}, {audio.tone_hz, 1}, {audio.wpm, 1}, {audio.snr_db, 1}, {audio.confidence, 4}};
  for (const auto& [value, decimals] : numbers) {
    out.push_back(',');
    append_number(out, value, decimals);
  }
  out.push_back(',');
  append_csv_field(out, audio.unsure);
  out.push_back(',');
  if (audio.heard_times > 0) out.append(std::to_string(audio.heard_times));
}

}  // namespace

csv_columns list_csv_columns() {
  csv_columns columns;
  for (const char* type : {"Type 1", "Type 2"}) {
    const auto labels = list_row_labels(type);
    columns.labels.insert(columns.labels.end(), labels.begin() + 1, labels.end());
    if (columns.type1_columns == 0) columns.type1_columns = columns.labels.size();
  }
  return columns;
}

// RFC 4180: CRLF between records, a field quoted when it holds a comma, a
// quote or a line break, its quotes doubled.
void append_csv_field(std::string& row, std::string_view field) {
  const auto needs_quotes = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (std::none_of(field.begin(), field.end(), needs_quotes)) {
    row.append(field);
    return;
  }
  row.push_back('"');
  for (const char c : field) {
    if (c == '"') row.push_back('"');
    row.push_back(c);
  }
  row.push_back('"');
}

void append_csv_header(std::string& out, const csv_columns& columns, bool audio) {
  out.append("line,time,token,type");
  if (audio) out.append(",").append(csv_audio_header);
  for (const std::string& label : columns.labels) {
    out.push_back(',');
    append_csv_field(out, label);
  }
  out.append("\r\n");
}

void append_csv_row(std::string& out, const csv_columns& columns, long long line, std::string_view text,
                    std::string_view token, const std::vector<result_row>& rows, const csv_audio_fields* audio) {
  const std::string& type = rows.front().second;
  out.append(std::to_string(line)).push_back(',');
  // A line of text in a table of heard lines keeps its own timestamp.
  append_csv_field(out, audio != nullptr && !audio->utc.empty() ? audio->utc : find_leading_timestamp(text));
  out.append(",").append(token).append(",").append(type);
  if (audio != nullptr) append_audio_fields(out, *audio);
  // The other type's columns stay empty.
  if (type != "Type 1") out.append(columns.type1_columns, ',');
  for (auto row = rows.begin() + 1; row != rows.end(); ++row) {
    out.push_back(',');
    append_csv_field(out, make_bare_value(row->first, row->second));
  }
  if (type == "Type 1") out.append(columns.labels.size() - columns.type1_columns, ',');
  out.append("\r\n");
}

namespace {

// The C locale's digits and white space, without a call per character.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view find_leading_timestamp(std::string_view line) {
  // The shape, position by position: d digit, other characters literal.
  constexpr std::string_view date_time = "dddd-dd-dd?dd:dd";
  if (line.size() < date_time.size()) return {};
  for (std::size_t i = 0; i < date_time.size(); ++i) {
    const char c = line[i];
    const char want = date_time[i];
    const bool ok = want == 'd' ? is_digit(c) : want == '?' ? (c == 'T' || c == ' ') : c == want;
    if (!ok) return {};
  }
  std::size_t end = date_time.size();
  const auto digits_at = [&](std::size_t at, std::size_t count) {
    if (at + count > line.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!is_digit(line[i])) return false;
    }
    return true;
  };
  if (end < line.size() && line[end] == ':' && digits_at(end + 1, 2)) {
    end += 3;
    if (end < line.size() && (line[end] == '.' || line[end] == ',') && digits_at(end + 1, 1)) {
      ++end;
      while (end < line.size() && is_digit(line[end])) ++end;
    }
  }
  if (end < line.size() && line[end] == 'Z') {
    ++end;
  } else if (end < line.size() && (line[end] == '+' || line[end] == '-') && digits_at(end + 1, 2)) {
    std::size_t zone = end + 3;
    if (zone < line.size() && line[zone] == ':') ++zone;
    if (digits_at(zone, 2)) end = zone + 2;
  }
  // The timestamp is a word of its own.
  if (end < line.size() && !is_space(line[end])) return {};
  return line.substr(0, end);
}

}  // namespace ondravel
