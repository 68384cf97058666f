#include "cli/decode_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/audio_file.h"
#include "decoding/beacon.h"
#include "decoding/result_rows.h"
#include "decoding/text.h"
#include "morse/demodulate.h"

namespace ondravel {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view arguments_name = "<arguments>";
constexpr std::string_view stdin_name = "<stdin>";

// One line of one input, as read: CRLF and a leading byte-order mark gone.
// A line heard in a recording carries what was measured of it.
struct beacon_line {
  std::string_view input;
  long long number;
  std::string_view text;
  const heard_line* heard = nullptr;
};

enum class output_format { table, csv, jsonl };

// Where and how records go; one per run.
struct output {
  output_format format;
  std::ostream& out;
  std::ostream& err;
  // CSV: the row labels of Type 1, then of Type 2, "Message Type" aside (it
  // is `type`); a result's rows come in the same order as its type's labels.
  std::vector<std::string> csv_labels;
  std::size_t type1_columns = 0;
  long long records = 0;
  std::string buffer;  // reused for each CSV row or JSON record
  // JSON: the rows' labels and values escaped once each; the decoder makes
  // only some thousand different texts, so this stays small.
  std::unordered_map<std::string, std::string> json_texts;
};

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

// A JSON string, escaped by the JSON library; the records around the
// strings are fixed text, which is much faster than building each record
// as a JSON value.
void append_json_string(std::string& out, std::string_view text) {
  // Bytes that are not UTF-8 become U+FFFD rather than failing the line.
  out.append(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void write_jsonl(std::ostream& out, const nlohmann::ordered_json& record) {
  // Bytes that are not UTF-8 become U+FFFD rather than failing the line.
  out << record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// `value` in fixed notation with `decimals` digits after the point.
std::string format_fixed(double value, int decimals) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
  return std::string(text, end);
}

// A JSON number, or null where the value is not a finite number, which
// JSON cannot write.
std::string format_json_number(double value, int decimals) {
  return std::isfinite(value) ? format_fixed(value, decimals) : "null";
}

void append_audio_json(std::string& record, const heard_line& heard) {
  record.append(",\"audio\":{\"start_seconds\":").append(format_json_number(heard.start_seconds, 2));
  record.append(",\"end_seconds\":").append(format_json_number(heard.end_seconds, 2));
  record.append(",\"signal\":").append(std::to_string(heard.signal));
  record.append(",\"frequency_hz\":").append(format_json_number(heard.frequency_hz, 1));
  record.append(",\"speed_wpm\":").append(format_json_number(heard.speed_wpm, 1));
  record.append(",\"snr_db\":").append(format_json_number(heard.snr_db, 1));
  record.append(",\"text\":");
  append_json_string(record, heard.text);
  record.append(",\"token_confidence\":").append(format_json_number(heard.token_confidence, 4));
  record.append(",\"confident\":").append(heard.token_confidence >= confident_token ? "true" : "false");
  record.push_back('}');
}

// What the table shows above a line heard in a recording.
std::string describe_heard(const heard_line& heard) {
  return "heard \"" + heard.text + "\" from " + format_fixed(heard.start_seconds, 1) + " to " +
         format_fixed(heard.end_seconds, 1) + " s, " + format_fixed(heard.frequency_hz, 0) + " Hz, " +
         format_fixed(heard.speed_wpm, 0) + " WPM, SNR " + format_fixed(heard.snr_db, 1) + " dB";
}

void write_header(output& to) {
  if (to.format != output_format::csv) return;
  for (const char* type : {"Type 1", "Type 2"}) {
    const auto labels = list_row_labels(type);
    to.csv_labels.insert(to.csv_labels.end(), labels.begin() + 1, labels.end());
    if (to.type1_columns == 0) to.type1_columns = to.csv_labels.size();
  }
  std::string header = "line,time,token,type";
  for (const std::string& label : to.csv_labels) {
    header.push_back(',');
    append_csv_field(header, label);
  }
  to.out << header << "\r\n";
}

void write_decoded(output& to, const beacon_line& line, const std::string& token,
                   const std::vector<result_row>& rows) {
  const std::string& type = rows.front().second;
  switch (to.format) {
    case output_format::table: {
      if (to.records > 0) to.out << '\n';
      if (line.heard != nullptr) to.out << line.input << ':' << line.number << ": " << describe_heard(*line.heard) << '\n';
      to.out << line.input << ':' << line.number << ": " << token << ", " << type << '\n';
      std::size_t width = 0;
      for (const auto& [label, text] : rows) width = std::max(width, count_characters(label));
      for (const auto& [label, text] : rows) {
        to.out << "  " << label << std::string(width - count_characters(label) + 2, ' ') << text << '\n';
      }
      break;
    }
    case output_format::csv: {
      // One write a row: the stream's per-call cost would outweigh the row's.
      std::string& row_text = to.buffer;
      row_text.assign(std::to_string(line.number)).push_back(',');
      append_csv_field(row_text, find_leading_timestamp(line.text));
      row_text.append(",").append(token).append(",").append(type);
      // The other type's columns stay empty.
      if (type != "Type 1") row_text.append(to.type1_columns, ',');
      for (auto row = rows.begin() + 1; row != rows.end(); ++row) {
        row_text.push_back(',');
        append_csv_field(row_text, make_bare_value(row->first, row->second));
      }
      if (type == "Type 1") row_text.append(to.csv_labels.size() - to.type1_columns, ',');
      row_text.append("\r\n");
      to.out.write(row_text.data(), static_cast<std::streamsize>(row_text.size()));
      break;
    }
    case output_format::jsonl: {
      std::string& record = to.buffer;
      const auto append_row_text = [&](const std::string& text) {
        auto known = to.json_texts.find(text);
        if (known == to.json_texts.end()) {
          std::string escaped;
          append_json_string(escaped, text);
          known = to.json_texts.emplace(text, std::move(escaped)).first;
        }
        record.append(known->second);
      };
      record.assign("{\"line\":").append(std::to_string(line.number)).append(",\"input\":");
      append_json_string(record, line.text);
      record.append(",\"token\":");
      append_json_string(record, token);
      record.append(",\"type\":");
      append_row_text(type);
      record.append(",\"values\":[");
      for (const auto& [label, text] : rows) {
        record.append(&label == &rows.front().first ? "{\"key\":" : ",{\"key\":");
        append_row_text(label);
        record.append(",\"value\":");
        append_row_text(text);
        record.push_back('}');
      }
      record.push_back(']');
      if (line.heard != nullptr) append_audio_json(record, *line.heard);
      record.append("}\n");
      to.out.write(record.data(), static_cast<std::streamsize>(record.size()));
      break;
    }
  }
  ++to.records;
}

void write_refused(output& to, const beacon_line& line, const std::exception& error) {
  if (to.format == output_format::jsonl) {
    const bool length = dynamic_cast<const token_length_error*>(&error) != nullptr;
    write_jsonl(to.out, {{"line", line.number},
                         {"input", line.text},
                         {"error", length ? "length" : "parse"},
                         {"message", describe_decode_error(error)},
                         {"detail", explain_decode_error(line.text, error)}});
  } else {
    to.err << line.input << ':' << line.number << ": " << describe_decode_error(error) << '\n';
  }
}

// Decodes one line; false when it was refused or failed.
// A line holding only whitespace is skipped: no record, no error.
bool decode_line(output& to, const beacon_line& line) {
  // decode_beacon's own steps, keeping the token it finds for the record.
  const std::string token = extract_hexadecimal(line.text);
  if (token.empty()) return true;
  std::vector<result_row> rows;
  try {
    rows = make_result_rows(decode_hex_data(token));
  } catch (const std::exception& error) {
    write_refused(to, line, error);
    return false;
  }
  write_decoded(to, line, token, rows);
  return true;
}

// Decodes every line of a stream; false when any was refused or failed.
bool decode_stream(output& to, std::istream& stream, std::string_view name) {
  bool all_decoded = true;
  std::string text;
  for (long long number = 1; std::getline(stream, text); ++number) {
    std::string_view view = text;
    if (number == 1 && view.starts_with(byte_order_mark)) view.remove_prefix(byte_order_mark.size());
    if (view.ends_with('\r')) view.remove_suffix(1);
    all_decoded &= decode_line(to, {name, number, view});
  }
  return all_decoded;
}

std::filesystem::path path_from_utf8(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Opens input file `name` for reading, or says why not and returns false.
bool open_input(std::ifstream& file, const std::string& name, std::ostream& err) {
  const std::filesystem::path path = path_from_utf8(name);
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    errno = EISDIR;
  } else {
    file.open(path, std::ios::binary);
  }
  if (!file.is_open()) err << "ondravel-decode: " << name << ": " << std::strerror(errno) << '\n';
  return file.is_open();
}

// Hears the beacon lines in recording `name` and decodes each; returns the
// exit status it calls for. A token the demodulator is unsure of is decoded
// and shown, with a warning (table, CSV) or its confidence (JSON Lines).
int decode_audio(output& to, const std::string& name) {
  std::ifstream file;
  if (!open_input(file, name, to.err)) return 2;
#ifdef ONDRAVEL_AUDIO
  // The recording is heard a block at a time. A fault found part of the
  // way through loses none of the lines heard before it.
  std::vector<heard_line> heard;
  std::string fault;
  int fault_status = 0;
  try {
    recording_reader reader(file);
    morse_demodulator demodulator(reader.sample_rate());
    for (std::span<const float> block; !(block = reader.read_block()).empty();) {
      for (heard_line& line : demodulator.push_samples(block)) heard.push_back(std::move(line));
    }
    for (heard_line& line : demodulator.finish()) heard.push_back(std::move(line));
  } catch (const audio_file_error& error) {
    fault = "ondravel-decode: " + name + ": " + error.what();
    fault_status = 2;
  } catch (const audio_error& error) {
    fault = name + ": " + error.what();
    fault_status = 1;
  }
  // In the order they started, whichever signal ended first.
  std::stable_sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  int status = 0;
  long long number = 0;
  for (const heard_line& line : heard) {
    ++number;
    if (!decode_line(to, {name, number, line.text, &line})) status = 1;
    if (to.format != output_format::jsonl && line.cut_short) {
      to.err << name << ':' << number << ": warning: the recording ends before the line does; the token may be wrong\n";
    } else if (to.format != output_format::jsonl && line.token_confidence < confident_token) {
      to.err << name << ':' << number << ": warning: the token may be wrong; heard with confidence "
             << format_fixed(line.token_confidence, 2) << '\n';
    }
  }
  if (fault_status != 0) {
    to.err << fault << '\n';
    status = std::max(status, fault_status);
  }
  return status;
#else
  to.err << "ondravel-decode: " << name << ": this build of ondravel-decode cannot read audio\n";
  return 2;
#endif
}

}  // namespace

std::string_view find_leading_timestamp(std::string_view line) {
  // The shape, position by position: d digit, other characters literal.
  constexpr std::string_view date_time = "dddd-dd-dd?dd:dd";
  if (line.size() < date_time.size()) return {};
  for (std::size_t i = 0; i < date_time.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const char want = date_time[i];
    const bool ok = want == 'd' ? std::isdigit(c) != 0 : want == '?' ? (c == 'T' || c == ' ') : c == want;
    if (!ok) return {};
  }
  std::size_t end = date_time.size();
  const auto digits_at = [&](std::size_t at, std::size_t count) {
    if (at + count > line.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    return true;
  };
  if (end < line.size() && line[end] == ':' && digits_at(end + 1, 2)) {
    end += 3;
    if (end < line.size() && (line[end] == '.' || line[end] == ',') && digits_at(end + 1, 1)) {
      ++end;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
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
  if (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) return {};
  return line.substr(0, end);
}

int run_decode_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err) {
  CLI::App app("Decodes Ondravel CW beacon lines: each line's last word is the 10-digit telemetry group.",
               "ondravel-decode");
  std::vector<std::string> lines;
  std::vector<std::string> inputs;
  std::vector<std::string> recordings;
  std::string format = "table";
  app.add_option("LINE", lines, "A beacon line to decode (quote it). Without any, lines are read from the --input files, else from standard input");
  app.add_option("-i,--input", inputs, "Read beacon lines from FILE, one a line (repeatable; - is standard input)")
      ->option_text("FILE")
      ->allow_extra_args(false);  // one FILE a time: what follows is a LINE
  app.add_option("-a,--audio", recordings,
                 "Hear the beacon lines in recording FILE (WAV or another format libsndfile reads; 4 to 384 kHz) "
                 "and decode them (repeatable)")
      ->option_text("FILE")
      ->allow_extra_args(false);
  app.add_option("-f,--format", format, "Output: table (aligned rows), csv (one row a line) or jsonl")
      ->check(CLI::IsMember({"table", "csv", "jsonl"}))
      ->capture_default_str();
  app.set_version_flag("--version", std::string("ondravel-decode ") + ONDRAVEL_VERSION);
  app.footer("Exit status: 0 when every line decoded, 1 when any was refused, 2 for a usage error or an "
             "unreadable file.");
  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    if (!lines.empty() && (!inputs.empty() || !recordings.empty())) {
      throw CLI::ValidationError("LINE and --input/--audio", "give beacon lines or input files, not both");
    }
  } catch (const CLI::Success& done) {
    return app.exit(done, out, err);
  } catch (const CLI::ParseError& error) {
    app.exit(error, out, err);
    return 2;
  }

  output to{format == "csv"     ? output_format::csv
            : format == "jsonl" ? output_format::jsonl
                                : output_format::table,
            out, err, {}, 0, 0, {}, {}};
  write_header(to);

  int status = 0;
  const auto note = [&](bool all_decoded) {
    if (!all_decoded) status = std::max(status, 1);
  };
  if (!lines.empty()) {
    long long number = 0;
    for (const std::string& text : lines) {
      ++number;
      note(decode_line(to, {arguments_name, number, text}));
    }
  } else if (inputs.empty() && recordings.empty()) {
    note(decode_stream(to, in, stdin_name));
  } else {
    for (const std::string& name : inputs) {
      if (name == "-") {
        note(decode_stream(to, in, stdin_name));
        continue;
      }
      std::ifstream file;
      if (!open_input(file, name, err)) {
        status = 2;
        continue;
      }
      note(decode_stream(to, file, name));
      if (file.bad()) {
        err << "ondravel-decode: " << name << ": " << std::strerror(errno) << '\n';
        status = 2;
      }
    }
    for (const std::string& name : recordings) status = std::max(status, decode_audio(to, name));
  }
  out.flush();
  return status;
}

}  // namespace ondravel
