#include "cli/decode_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/audio_file.h"
#include "audio/hearing.h"
#include "audio/level.h"
#include "audio/recording_time.h"
#ifdef ONDRAVEL_CAPTURE
#include "audio/capture.h"
#endif
#include "cli/progress.h"
#include "decoding/beacon.h"
#include "decoding/csv.h"
#include "decoding/result_rows.h"
#include "decoding/row_texts.h"
#include "decoding/text.h"
#include "morse/demodulate.h"
#include "morse/doubt.h"

namespace ondravel {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view arguments_name = "<arguments>";
constexpr std::string_view stdin_name = "<stdin>";

// One line of one input, as read: CRLF and a leading byte-order mark gone.
// A line heard in a recording carries what was measured of it, when its
// first key-down came (empty when the recording's start is not known), and
// why its token may be wrong (empty when it is confident).
struct beacon_line {
  std::string_view input;
  long long number;
  std::string_view text;
  const heard_line* heard = nullptr;
  std::string_view utc = {};
  std::string_view unsure = {};
};

enum class output_format { table, csv, jsonl };

// Where and how records go; one per run.
struct output {
  output_format format;
  std::ostream& out;
  std::ostream& err;
  csv_columns columns;  // CSV only
  bool audio_columns = false;  // CSV: the columns of heard lines, for every line
  long long records = 0;
  std::string buffer;  // reused for each CSV row or JSON record
  // JSON: the rows' labels and values escaped once each; the decoder makes
  // only some thousand different texts, so this stays small.
  std::unordered_map<std::string, std::string> json_texts;
  // Records and refusals of plain lines, passed on a buffer at a time: a
  // stream's per-call cost would outweigh a row's.
  std::string pending, pending_err;
  // Plain lines' rows as this format writes them, made once a run has
  // decoded enough lines to be worth the few milliseconds they take.
  std::unique_ptr<row_text_tables> row_texts;
  long long plain_lines = 0;
};

constexpr long long plain_lines_before_tables = 64;

// What the buffers may hold before they are passed on.
constexpr std::size_t pending_limit = 1 << 16;

void flush_pending(output& to) {
  if (!to.pending.empty()) {
    to.out.write(to.pending.data(), static_cast<std::streamsize>(to.pending.size()));
    to.pending.clear();
  }
  if (!to.pending_err.empty()) {
    to.err.write(to.pending_err.data(), static_cast<std::streamsize>(to.pending_err.size()));
    to.pending_err.clear();
  }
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

void append_audio_json(std::string& record, const beacon_line& line) {
  const heard_line& heard = *line.heard;
  record.append(",\"audio\":{\"source\":");
  append_json_string(record, line.input);
  record.append(",\"utc\":");
  if (line.utc.empty()) {
    record.append("null");
  } else {
    append_json_string(record, line.utc);
  }
  record.append(",\"start_seconds\":").append(format_json_number(heard.start_seconds, 2));
  record.append(",\"end_seconds\":").append(format_json_number(heard.end_seconds, 2));
  record.append(",\"signal\":").append(std::to_string(heard.signal));
  record.append(",\"frequency_hz\":").append(format_json_number(heard.frequency_hz, 1));
  record.append(",\"speed_wpm\":").append(format_json_number(heard.speed_wpm, 1));
  record.append(",\"snr_db\":").append(format_json_number(heard.snr_db, 1));
  record.append(",\"text\":");
  append_json_string(record, heard.text);
  record.append(",\"token_confidence\":").append(format_json_number(heard.token_confidence, 4));
  record.append(",\"confident\":").append(heard.token_confidence >= confident_token ? "true" : "false");
  record.append(",\"unsure\":");
  append_json_string(record, line.unsure);
  record.append(",\"heard_times\":").append(std::to_string(heard.heard_times));
  record.push_back('}');
}

// What the table shows above a line heard in a recording.
std::string describe_heard(const beacon_line& line) {
  const heard_line& heard = *line.heard;
  return "heard \"" + heard.text + "\" from " + format_fixed(heard.start_seconds, 1) + " to " +
         format_fixed(heard.end_seconds, 1) + " s" + (line.utc.empty() ? "" : " (" + std::string(line.utc) + ")") +
         ", " + format_fixed(heard.frequency_hz, 0) + " Hz, " + format_fixed(heard.speed_wpm, 0) + " WPM, SNR " +
         format_fixed(heard.snr_db, 1) + " dB" +
         (heard.heard_times > 1 ? ", heard " + std::to_string(heard.heard_times) + " times" : "");
}

// A line's cells under the heard lines' columns; a line of text among them
// names its input and leaves the rest empty.
csv_audio_fields make_audio_fields(const beacon_line& line) {
  if (line.heard == nullptr) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    return {line.input, {}, none, none, none, none, none, {}, 0};
  }
  const heard_line& heard = *line.heard;
  return {line.input,   line.utc,        heard.start_seconds, heard.frequency_hz, heard.speed_wpm,
          heard.snr_db, heard.token_confidence, line.unsure, heard.heard_times};
}

void write_decoded(output& to, const beacon_line& line, const std::string& token,
                   const std::vector<result_row>& rows) {
  const std::string& type = rows.front().second;
  switch (to.format) {
    case output_format::table: {
      if (to.records > 0) to.out << '\n';
      if (line.heard != nullptr) to.out << line.input << ':' << line.number << ": " << describe_heard(line) << '\n';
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
      row_text.clear();
      const csv_audio_fields audio = make_audio_fields(line);
      append_csv_row(row_text, to.columns, line.number, line.text, token, rows, to.audio_columns ? &audio : nullptr);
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
      if (line.heard != nullptr) append_audio_json(record, line);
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

// Decodes one line by the library's own steps, whatever its text.
bool decode_general_line(output& to, const beacon_line& line) {
  // Whatever plain lines left waiting comes first.
  flush_pending(to);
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

// Printable ASCII: its only whitespace is the space, and in JSON only
// quotes and backslashes need escaping. Nearly every logged line is.
bool is_plain_text(std::string_view text) {
  // No early exit, so that the loop is vectorized.
  bool plain = true;
  for (const char c : text) plain &= static_cast<unsigned char>(c - 0x20) <= 0x5E;
  return plain;
}

// The word extract_hexadecimal takes from plain text, before upper-casing.
std::string_view find_plain_word(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return {};
  const std::size_t space = text.find_last_of(' ', end);
  const std::size_t begin = space == std::string_view::npos ? 0 : space + 1;
  return text.substr(begin, end + 1 - begin);
}

void append_plain_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_integer(std::string& out, long long value) {
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void append_upper(std::string& out, std::string_view word) {
  const std::size_t from = out.size();
  out.append(word);
  for (auto c = out.begin() + static_cast<std::ptrdiff_t>(from); c != out.end(); ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

// Each row as write_decoded writes it, with what comes between the rows:
// the type before the first, the line's end after the last.
row_text_tables::shaper make_row_shaper(const output& to) {
  const output_format format = to.format;
  const csv_columns* columns = &to.columns;
  return [format, columns](const std::vector<result_row>& rows, std::size_t index) {
    const auto& [label, text] = rows[index];
    const std::string& type = rows.front().second;
    const bool last = index + 1 == rows.size();
    std::string shaped;
    switch (format) {
      case output_format::table: {
        std::size_t width = 0;
        for (const auto& row : rows) width = std::max(width, count_characters(row.first));
        if (index == 0) shaped.append(", ").append(type).append("\n");
        shaped.append("  ").append(label).append(width - count_characters(label) + 2, ' ').append(text).append("\n");
        break;
      }
      case output_format::csv:
        if (index == 0) {
          shaped.append(",").append(type);
          if (type != "Type 1") shaped.append(columns->type1_columns, ',');
        } else {
          shaped.push_back(',');
          append_csv_field(shaped, make_bare_value(label, text));
        }
        if (last && type == "Type 1") shaped.append(columns->labels.size() - columns->type1_columns, ',');
        if (last) shaped.append("\r\n");
        break;
      case output_format::jsonl:
        if (index == 0) {
          shaped.append(",\"type\":");
          append_json_string(shaped, type);
          shaped.append(",\"values\":[");
        }
        shaped.append(index == 0 ? "{\"key\":" : ",{\"key\":");
        append_json_string(shaped, label);
        shaped.append(",\"value\":");
        append_json_string(shaped, text);
        shaped.push_back('}');
        if (last) shaped.append("]}\n");
        break;
    }
    return shaped;
  };
}

// A plain line's record, the same bytes write_decoded would write.
void write_plain_decoded(output& to, const beacon_line& line, std::string_view word, std::uint64_t frame) {
  std::string& out = to.pending;
  switch (to.format) {
    case output_format::table:
      if (to.records > 0) out.push_back('\n');
      out.append(line.input).push_back(':');
      append_integer(out, line.number);
      out.append(": ");
      break;
    case output_format::csv:
      append_integer(out, line.number);
      out.push_back(',');
      append_csv_field(out, find_leading_timestamp(line.text));
      out.push_back(',');
      break;
    case output_format::jsonl:
      out.append("{\"line\":");
      append_integer(out, line.number);
      out.append(",\"input\":");
      append_plain_json_string(out, line.text);
      out.append(",\"token\":\"");
      break;
  }
  append_upper(out, word);
  if (to.format == output_format::jsonl) out.push_back('"');
  to.row_texts->append_rows(out, frame);
  ++to.records;
}

// A plain line whose word is not ten characters long, as write_refused
// would say it.
void write_plain_length_refusal(output& to, const beacon_line& line, std::string_view word) {
  static const std::string message = token_length_error().what();
  if (to.format == output_format::jsonl) {
    std::string& out = to.pending;
    out.append("{\"line\":");
    append_integer(out, line.number);
    out.append(",\"input\":");
    append_plain_json_string(out, line.text);
    out.append(",\"error\":\"length\",\"message\":");
    append_plain_json_string(out, message);
    // explain_decode_error's words for a plain word.
    std::string detail = "The word taken, \"";
    detail.append(word).append("\", has ");
    append_integer(detail, static_cast<long long>(word.size()));
    detail.append(" characters, not ");
    append_integer(detail, static_cast<long long>(token_length));
    detail.append(".");
    out.append(",\"detail\":");
    append_plain_json_string(out, detail);
    out.append("}\n");
  } else {
    std::string& err = to.pending_err;
    err.append(line.input).push_back(':');
    append_integer(err, line.number);
    err.append(": ").append(message).push_back('\n');
  }
}

// Decodes one line; false when it was refused or failed.
// A line holding only whitespace is skipped: no record, no error.
bool decode_line(output& to, const beacon_line& line) {
  // Plain text takes a shorter way to the same bytes; the rest, and lines
  // heard in audio, are written by the general path below.
  if (line.heard == nullptr && !to.audio_columns && is_plain_text(line.text)) {
    const std::string_view word = find_plain_word(line.text);
    if (word.empty()) return true;
    bool decoded = true;
    if (const std::optional<std::uint64_t> frame = read_token_bits(word)) {
      if (!to.row_texts) {
        if (++to.plain_lines <= plain_lines_before_tables) return decode_general_line(to, line);
        to.row_texts = std::make_unique<row_text_tables>(make_row_shaper(to));
      }
      write_plain_decoded(to, line, word, *frame);
    } else if (word.size() != token_length) {
      write_plain_length_refusal(to, line, word);
      decoded = false;
    } else {
      return decode_general_line(to, line);
    }
    if (to.pending.size() >= pending_limit || to.pending_err.size() >= pending_limit) flush_pending(to);
    return decoded;
  }
  return decode_general_line(to, line);
}

// A stream's lines as getline gives them, read a block at a time: a call
// per line would cost more than decoding it.
class line_reader {
 public:
  explicit line_reader(std::istream& stream) : stream_(stream), block_(1 << 16, '\0') {}

  // The next line, without its '\n'; false at the end of the stream.
  // `before_waiting` is called when the stream has nothing at hand.
  template <class F>
  bool read_line(std::string_view& line, F&& before_waiting) {
    for (;;) {
      const char* from = block_.data() + begin_;
      if (const void* newline = std::memchr(from, '\n', end_ - begin_)) {
        const std::size_t size = static_cast<std::size_t>(static_cast<const char*>(newline) - from);
        line = {from, size};
        begin_ += size + 1;
        return true;
      }
      if (!fill(before_waiting)) {
        if (begin_ == end_) return false;
        // The last line, without a line break.
        line = {block_.data() + begin_, end_ - begin_};
        begin_ = end_;
        return true;
      }
    }
  }

 private:
  template <class F>
  bool fill(F&& before_waiting) {
    if (!stream_.good()) return false;
    // The line begun stays; the block grows only for a line longer than it.
    if (begin_ > 0) {
      std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == block_.size()) block_.resize(block_.size() * 2);
    for (;;) {
      const std::streamsize got = stream_.readsome(block_.data() + end_, static_cast<std::streamsize>(block_.size() - end_));
      if (got > 0) {
        end_ += static_cast<std::size_t>(got);
        return true;
      }
      if (!stream_.good()) return false;
      before_waiting();
      // Waits for at least one more byte.
      if (std::istream::traits_type::eq_int_type(stream_.peek(), std::istream::traits_type::eof())) return false;
    }
  }

  std::istream& stream_;
  std::string block_;
  std::size_t begin_ = 0, end_ = 0;
};

// Decodes every line of a stream; returns how many were refused or failed.
long long decode_stream(output& to, std::istream& stream, std::string_view name) {
  long long refused = 0;
  line_reader reader(stream);
  // Before waiting for more input, what it gave so far is shown: a person
  // typing or a pipe fed slowly sees each line's record.
  const auto show_so_far = [&] {
    flush_pending(to);
    to.out.flush();
  };
  std::string_view view;
  for (long long number = 1; reader.read_line(view, show_so_far); ++number) {
    if (number == 1 && view.starts_with(byte_order_mark)) view.remove_prefix(byte_order_mark.size());
    if (view.ends_with('\r')) view.remove_suffix(1);
    refused += decode_line(to, {name, number, view}) ? 0 : 1;
  }
  flush_pending(to);
  return refused;
}

std::filesystem::path path_from_utf8(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Opens input file `name` for reading, or says why not (on `err`, and in
// `why` when given) and returns false.
bool open_input(std::ifstream& file, const std::string& name, std::ostream& err, std::string* why = nullptr) {
  const std::filesystem::path path = path_from_utf8(name);
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    errno = EISDIR;
  } else {
    file.open(path, std::ios::binary);
  }
  if (!file.is_open()) {
    const std::string reason = std::strerror(errno);
    err << "ondravel-decode: " << name << ": " << reason << '\n';
    if (why != nullptr) *why = reason;
  }
  return file.is_open();
}

// A result written under a temporary name beside its own and renamed when
// it is whole, so that a run cut off never leaves a file that looks done.
// The temporary name starts with a dot and ends in .part; a run that was
// killed may leave one, which the next run over the same input replaces.
class result_file {
 public:
  explicit result_file(std::filesystem::path path) : path_(std::move(path)) {
    std::u8string name = u8".";
    name.append(path_.filename().u8string()).append(u8".part");
    temporary_ = path_;
    temporary_.replace_filename(name);
    stream_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!stream_.is_open()) fail();
  }
  result_file(const result_file&) = delete;
  result_file& operator=(const result_file&) = delete;
  ~result_file() {
    if (!committed_) {
      stream_.close();
      std::error_code ignored;
      std::filesystem::remove(temporary_, ignored);
    }
  }

  std::ostream& stream() { return stream_; }

  // Closes the file and gives it its name; throws std::runtime_error with
  // the reason when it could not be written.
  void commit() {
    stream_.close();
    if (stream_.fail()) fail();
    std::error_code error;
    std::filesystem::rename(temporary_, path_, error);
    if (error) throw std::runtime_error(show(path_) + ": " + error.message());
    committed_ = true;
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error(show(temporary_) + ": " + std::strerror(errno)); }
  static std::string show(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }

  std::filesystem::path path_, temporary_;
  std::ofstream stream_;
  bool committed_ = false;
};

// The file in `folder` that input `name`'s results go to: its file name
// with the format's extension added, pass.ogg to pass.ogg.csv.
std::filesystem::path name_result_file(const std::filesystem::path& folder, const std::string& name,
                                       output_format format) {
  const char8_t* extension = format == output_format::csv     ? u8".csv"
                             : format == output_format::jsonl ? u8".jsonl"
                                                              : u8".txt";
  return folder / (path_from_utf8(name).filename().u8string() + extension);
}

// What a result of `to`'s format starts with: CSV's column names.
std::string make_header(const output& to) {
  std::string header;
  if (to.format == output_format::csv) append_csv_header(header, to.columns, to.audio_columns);
  return header;
}

// An input that failed, and why, for the summary at the end.
struct input_failure {
  std::string name;
  int status;
  std::string reason;
};

// After several recordings, whose messages come amid their lines.
void write_failure_summary(std::ostream& err, const std::vector<input_failure>& failures, std::size_t inputs,
                           std::size_t recordings) {
  if (failures.empty() || recordings < 2) return;
  err << "ondravel-decode: " << failures.size() << " of " << inputs << " inputs failed:\n";
  for (const input_failure& failure : failures) {
    err << "  " << failure.name << " (status " << failure.status << "): " << failure.reason << '\n';
  }
}

// How the --audio inputs are read and shown.
struct audio_settings {
  int raw_rate = 0;  // headerless 16-bit samples at this rate; 0: a recording with a header
  unsigned jobs = 1;
  bool show_progress = false;
  bool listening = false;  // the one input is the capture device `device` names
  std::string device;
};

// How long the input may be silent, and how often a clipping input is told
// of, before a person at the receiver is warned.
constexpr double silence_warning_seconds = 10;
constexpr double clipping_warning_seconds = 10;

// One --audio input, heard on a worker thread. What it writes waits here
// until the inputs before it are done, so that the output keeps the order of
// the arguments; the input being shown passes its lines on as they come.
struct audio_job {
  std::string name;
  std::string out, err;  // written and not yet passed on
  bool done = false;
  int status = 0;
  double heard_seconds = 0, length_seconds = 0;
  long long lines = 0;
  std::string live_status;  // a capture device's level and tones, for the terminal
  std::string failure;  // why its status is not 0, for the summary
  bool written = false;  // to a result file of its own
};

struct audio_jobs {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<audio_job> jobs;
};

#ifdef ONDRAVEL_CAPTURE
// The device being heard, for Ctrl+C to end cleanly.
std::atomic<capture_source*> live_source{nullptr};

void on_interrupt(int) {
  if (capture_source* source = live_source.load()) source->request_stop();
}
#endif

#ifdef ONDRAVEL_AUDIO
// Opens input `name` ("-" is standard input) as the settings say; null
// when the file cannot be opened, which has then been reported on `err`.
std::unique_ptr<audio_source> open_audio(const std::string& name, std::istream& in, std::ifstream& file,
                                         const audio_settings& settings, std::ostream& err) {
#ifdef ONDRAVEL_CAPTURE
  if (settings.listening) return std::make_unique<capture_source>(settings.device);
#else
  if (settings.listening) throw audio_file_error("This build of ondravel-decode cannot hear a sound card.");
#endif
  std::istream* stream = &in;
  if (name != "-") {
    if (!open_input(file, name, err)) return nullptr;
    stream = &file;
  }
  if (settings.raw_rate != 0) {
    long long byte_count = 0;
    if (stream == &file) {
      std::error_code ignored;
      const auto size = std::filesystem::file_size(path_from_utf8(name), ignored);
      if (!ignored) byte_count = static_cast<long long>(size);
    }
    return open_raw_audio(*stream, settings.raw_rate, byte_count);
  }
  if (stream == &in) return open_audio_stream(in);
  return std::make_unique<recording_reader>(file);
}
#endif

// Hears the beacon lines in input `k` and decodes each as the demodulator
// reports it; sets the job's exit status. A token the demodulator is unsure
// of is decoded and shown, with a warning (table, CSV) or its confidence
// (JSON Lines).
void decode_audio(audio_jobs& shared, std::size_t k, const output& format, std::istream& in,
                  const audio_settings& settings) {
  std::ostringstream out_text, err_text;
  output to{format.format, out_text, err_text, format.columns, format.audio_columns, 0, {}, {}, {}, {}, {}, 0};
  const std::string& name = shared.jobs[k].name;
  std::string shown = name == "-" ? std::string(stdin_name) : name;
  std::string live_status, failure;
  int status = 0;
  double heard_seconds = 0, length_seconds = 0;
  long long number = 0;
  const auto pass_on = [&](bool done) {
    std::lock_guard lock(shared.mutex);
    audio_job& job = shared.jobs[k];
    job.out += out_text.str();
    job.err += err_text.str();
    out_text.str("");
    err_text.str("");
    job.heard_seconds = heard_seconds;
    job.length_seconds = length_seconds;
    job.lines = number;
    job.status = status;
    job.live_status = live_status;
    job.failure = failure;
    job.done = done;
    shared.changed.notify_all();
  };
#ifdef ONDRAVEL_AUDIO
  // When the recording began, if its name or tags say; a capture device's
  // first sample has its own time.
  std::optional<utc_time> recording_start;
#ifdef ONDRAVEL_CAPTURE
  const capture_source* live_clock = nullptr;
#endif
  // Sound a capture device dropped: from a point of the stream on, how much
  // in all, so that the lines after it keep their time.
  std::vector<std::pair<double, double>> drops;
  const auto find_utc = [&](const heard_line& line) -> std::string {
    std::optional<utc_time> start = recording_start;
#ifdef ONDRAVEL_CAPTURE
    if (live_clock != nullptr) start = live_clock->first_sample_utc();
#endif
    if (!start) return {};
    double dropped = 0;
    for (const auto& [from, total] : drops) {
      if (from <= line.start_seconds) dropped = total;
    }
    return format_utc(add_seconds(*start, line.start_seconds + dropped));
  };
  const line_cut_by cut_by = settings.listening ? line_cut_by::stop : line_cut_by::end_of_recording;
  const auto report = [&](std::vector<heard_line> heard) {
    if (heard.empty()) return;
    for (const heard_line& line : heard) {
      ++number;
      const std::string utc = find_utc(line), unsure = explain_unsure(line, cut_by);
      if (!decode_line(to, {shown, number, line.text, &line, utc, unsure})) {
        status = 1;
        failure = "a line heard was refused";
      }
      if (to.format != output_format::jsonl && !unsure.empty()) {
        to.err << shown << ':' << number << ": warning: the token may be wrong: " << unsure << '\n';
      }
    }
    pass_on(false);
  };
  // A fault found part of the way through loses none of the lines heard
  // before it; audio cut off inside a sample loses none after it either.
  std::string cut, fault, device_fault;
  int fault_status = 0;
  try {
    std::ifstream file;
    const std::unique_ptr<audio_source> source = open_audio(name, in, file, settings, err_text);
    if (!source) {
      status = 2;
      failure = std::strerror(errno);
      pass_on(true);
      return;
    }
    hearing_session hearing(*source);
    length_seconds = source->measure_seconds();
    if (name != "-" && !settings.listening) {
      const auto* recording = dynamic_cast<const recording_reader*>(source.get());
      const std::u8string file_name = path_from_utf8(name).filename().u8string();
      recording_start = find_recording_start(std::string_view(reinterpret_cast<const char*>(file_name.data()), file_name.size()),
                                             recording != nullptr ? recording->read_date_tag() : std::string());
    }
#ifdef ONDRAVEL_CAPTURE
    // A person at the receiver is told how loud the input is, what it
    // follows, and when the input is silent, clips or is read too late.
    auto* const live = dynamic_cast<capture_source*>(source.get());
    struct live_source_set {
      explicit live_source_set(capture_source* source) { live_source.store(source); }
      ~live_source_set() { live_source.store(nullptr); }
    } const interruptible(live);
    if (live != nullptr) shown = live->device().name;
    live_clock = live;
    double dropped_noted = 0;
    const auto note_drops = [&](double block_start) {
      if (live == nullptr) return;
      if (const double dropped = live->dropped_seconds(); dropped > dropped_noted) {
        drops.emplace_back(block_start, dropped);
        dropped_noted = dropped;
      }
    };
    const input_meter& meter = hearing.meter();
    double clip_told = -clipping_warning_seconds, dropped_told = 0;
    bool silence_told = false;
    const auto watch_input = [&] {
      if (live == nullptr) return;
      const std::string where = "ondravel-decode: " + shown + ": warning: ";
      if (meter.silent_seconds() >= silence_warning_seconds && !silence_told) {
        to.err << where << "no sound for " << silence_warning_seconds
               << " s; is the receiver's audio connected to this input, and not muted?\n";
      }
      silence_told = meter.silent_seconds() >= silence_warning_seconds;
      if (meter.clips() && heard_seconds - clip_told >= clipping_warning_seconds) {
        to.err << where << "the input clips (samples at full scale); turn the receiver's audio or the input level down\n";
        clip_told = heard_seconds;
      }
      if (const double dropped = live->dropped_seconds(); dropped > dropped_told) {
        to.err << where << "the decoder fell behind and " << format_fixed(dropped, 1) << " s of sound were dropped\n";
        dropped_told = dropped;
      }
      listen_progress now{heard_seconds, meter.rms_dbfs(), meter.peak_dbfs(), meter.clips(), {}, number};
      for (const followed_tone& tone : hearing.demodulator().list_followed_tones()) now.tones_hz.push_back(tone.frequency_hz);
      live_status = format_listen_progress(now);
    };
#else
    const auto watch_input = [] {};
    const auto note_drops = [](double) {};
#endif
    while (std::optional<heard_block> block = hearing.hear_next()) {
      note_drops(block->start_seconds);
      heard_seconds = hearing.demodulator().heard_seconds();
      watch_input();
      if (block->lines.empty()) {
        pass_on(false);
      } else {
        report(std::move(block->lines));
      }
    }
    hearing_end end = hearing.finish();
    if (end.fault != hearing_fault::none) failure = end.fault_text;
    switch (end.fault) {
      case hearing_fault::none:
        break;
      case hearing_fault::cut:
        cut = shown + ": " + end.fault_text;
        break;
      case hearing_fault::device_failed:
        device_fault = "ondravel-decode: " + shown + ": " + end.fault_text;
        break;
      // Damage or a bad sample: only the lines given before it are listed.
      case hearing_fault::damaged:
        fault = "ondravel-decode: " + shown + ": " + end.fault_text;
        fault_status = 2;
        break;
      case hearing_fault::not_numbers:
        fault = shown + ": " + end.fault_text;
        fault_status = 1;
        break;
    }
    if (fault_status == 0) {
      report(std::move(end.lines));
      if (end.nothing) {
        failure += (failure.empty() ? "" : " ") + end.nothing->text;
        fault = shown + ": " + end.nothing->text;
        fault_status = 1;
      }
    }
  } catch (const audio_error& error) {
    fault = shown + ": " + error.what();
    fault_status = 1;
    failure = error.what();
  } catch (const std::exception& error) {
    // audio_file_error and sample_rate_error among them: nothing could be read.
    fault = "ondravel-decode: " + shown + ": " + error.what();
    fault_status = 2;
    failure = error.what();
  }
  if (!cut.empty()) {
    to.err << cut << '\n';
    status = std::max(status, 1);
  }
  if (fault_status != 0) {
    to.err << fault << '\n';
    status = std::max(status, fault_status);
  }
  if (!device_fault.empty()) {
    to.err << device_fault << '\n';
    status = 2;
  }
#else
  (void)in;
  (void)settings;
  to.err << "ondravel-decode: " << shown << ": This build of ondravel-decode cannot read audio.\n";
  status = 2;
  failure = "This build of ondravel-decode cannot read audio.";
#endif
  pass_on(true);
}

// The progress line on standard error, redrawn in place.
class progress_line {
 public:
  progress_line(std::ostream& err, bool shown) : err_(err), shown_(shown) {}

  void draw(const std::string& text) {
    if (!shown_ || text.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    // A few times a second: more is flicker, and costs a terminal time.
    if (drawn_ != 0 && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    err_ << '\r' << text;
    if (text.size() < drawn_) err_ << std::string(drawn_ - text.size(), ' ') << '\r' << text;
    err_.flush();
    drawn_ = text.size();
  }

  // Before anything else is written to the terminal.
  void clear() {
    if (drawn_ == 0) return;
    err_ << '\r' << std::string(drawn_, ' ') << '\r';
    err_.flush();
    drawn_ = 0;
  }

 private:
  std::ostream& err_;
  bool shown_;
  std::size_t drawn_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// Hears every recording, `settings.jobs` at a time, and writes what each
// gives in the order of `names`, flushed line by line; returns the worst
// exit status. Standard input, if named, is read once.
// With `folder`, each input's results go to a file of their own there
// instead, written as soon as that input is done. Inputs that failed are
// added to `failures`.
int decode_recordings(output& to, const std::vector<std::string>& names, std::istream& in,
                      const audio_settings& settings, const std::filesystem::path* folder,
                      std::vector<input_failure>& failures) {
  audio_jobs shared;
  for (const std::string& name : names) shared.jobs.push_back({name, {}, {}, false, 0, 0, 0, 0, {}, {}, false});
  const bool any_file = std::any_of(names.begin(), names.end(), [](const std::string& name) { return name != "-"; });
  progress_line progress(to.err, settings.show_progress && (any_file || settings.listening));
  const auto started = std::chrono::steady_clock::now();

  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  const std::size_t count = std::min<std::size_t>(std::max(settings.jobs, 1u), names.size());
  for (std::size_t i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < names.size();) decode_audio(shared, k, to, in, settings);
    });
  }

  int status = 0;
  bool wrote_record = to.records > 0;
  std::unique_lock lock(shared.mutex);
  const auto note_failure = [&](const audio_job& job) {
    status = std::max(status, job.status);
    if (job.status != 0) failures.push_back({job.name, job.status, job.failure});
  };
  for (std::size_t shown = 0; shown < shared.jobs.size();) {
    shared.changed.wait_for(lock, std::chrono::milliseconds(250));
    // Each input done, to its own file; one that could not be read has none,
    // so that a second run tries it again.
    for (audio_job& job : shared.jobs) {
      if (folder == nullptr) break;
      if (!job.done || job.written) continue;
      job.written = true;
      const std::string out = std::move(job.out), err = std::move(job.err);
      const audio_job finished = job;
      lock.unlock();
      progress.clear();
      to.err << err;
      if (finished.status < 2) {
        try {
          result_file file(name_result_file(*folder, finished.name, to.format));
          file.stream() << make_header(to) << out;
          file.commit();
        } catch (const std::runtime_error& error) {
          to.err << "ondravel-decode: " << error.what() << '\n';
          status = 2;
        }
      }
      to.err.flush();
      lock.lock();
      note_failure(finished);
      ++shown;
    }
    // Everything the shown input and those done after it have written.
    while (folder == nullptr && shown < shared.jobs.size()) {
      audio_job& job = shared.jobs[shown];
      std::string out = std::move(job.out), err = std::move(job.err);
      job.out.clear();
      job.err.clear();
      const bool done = job.done;
      if (!out.empty() || !err.empty()) {
        lock.unlock();
        progress.clear();
        // A blank line between table records, from one input to the next too.
        if (!out.empty() && to.format == output_format::table && wrote_record && out.front() != '\n') {
          to.out << '\n';
        }
        to.out << out;
        to.out.flush();
        to.err << err;
        to.err.flush();
        if (!out.empty()) wrote_record = true;
        lock.lock();
      }
      if (!done) break;
      note_failure(job);
      ++shown;
    }
    decode_progress now;
    now.files = 0;
    int measured = 0, waiting = 0;
    for (const audio_job& job : shared.jobs) {
      if (job.name == "-") continue;  // a pipe has no length
      ++now.files;
      now.heard_seconds += job.heard_seconds;
      now.length_seconds += job.length_seconds;
      now.lines += job.lines;
      now.files_done += job.done ? 1 : 0;
      measured += job.length_seconds > 0 ? 1 : 0;
      waiting += job.length_seconds == 0 && !job.done ? 1 : 0;
    }
    // Files not opened yet are taken to be as long as those that were.
    if (measured > 0) now.length_seconds += waiting * now.length_seconds / measured;
    now.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (shown < shared.jobs.size()) {
      const std::string text = settings.listening ? shared.jobs[shown].live_status : format_progress(now);
      lock.unlock();
      progress.draw(text);
      lock.lock();
    }
  }
  lock.unlock();
  progress.clear();
  for (std::thread& worker : workers) worker.join();
  return status;
}

// --list-devices: the capture devices, a line each, on `out`.
int write_device_list(std::ostream& out, std::ostream& err) {
#ifdef ONDRAVEL_CAPTURE
  std::vector<capture_device> devices;
  try {
    devices = list_capture_devices();
  } catch (const audio_device_error& error) {
    err << "ondravel-decode: " << error.what() << '\n';
    return 2;
  }
  if (devices.empty()) {
    err << "ondravel-decode: No sound capture device was found. Connect the receiver's audio to an input, or pipe it in with --audio -.\n";
    return 2;
  }
  std::size_t width = 0;
  for (const capture_device& d : devices) width = std::max(width, std::to_string(d.index).size());
  for (const capture_device& d : devices) {
    const std::string index = std::to_string(d.index);
    out << std::string(width - index.size(), ' ') << index << "  " << d.name << "  (" << d.host_api << ", "
        << d.channels << (d.channels == 1 ? " channel, " : " channels, ") << format_fixed(d.default_rate, 0) << " Hz"
        << (d.is_default ? ", the default)" : ")") << '\n';
  }
  return 0;
#else
  (void)out;
  err << "ondravel-decode: This build of ondravel-decode cannot hear a sound card.\n";
  return 2;
#endif
}

}  // namespace

int run_decode_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err, bool show_progress) {
  CLI::App app("Decodes Ondravel CW beacon lines: each line's last word is the 10-digit telemetry group.",
               "ondravel-decode");
  std::vector<std::string> lines;
  std::vector<std::string> inputs;
  std::vector<std::string> recordings;
  std::optional<std::filesystem::path> folder;  // a file for each input there
  std::string format = "table";
  audio_settings audio;
  audio.jobs = std::max(std::thread::hardware_concurrency(), 1u);
  audio.show_progress = show_progress;
  app.add_option("LINE", lines, "A beacon line to decode (quote it). Without any, lines are read from the --input files, else from standard input");
  app.add_option("-i,--input", inputs, "Read beacon lines from FILE, one a line (repeatable; - is standard input)")
      ->option_text("FILE")
      ->allow_extra_args(false);  // one FILE a time: what follows is a LINE
  app.add_option("-a,--audio", recordings,
                 "Hear the beacon lines in recording FILE (WAV or another format libsndfile reads; 4 to 384 kHz) "
                 "and decode them, each line as soon as it is heard (repeatable). - is standard input, read as "
                 "it arrives: WAV, FLAC, Ogg Vorbis or Ogg Opus")
      ->option_text("FILE")
      ->allow_extra_args(false);
  app.add_option("--raw", audio.raw_rate,
                 "The --audio inputs are headerless signed 16-bit little-endian mono samples at RATE Hz "
                 "(4000 to 384000), as rtl_fm and sox -t raw write them")
      ->option_text("RATE")
      ->check(CLI::Range(lowest_sample_rate, highest_sample_rate));
  app.add_option("-j,--jobs", audio.jobs,
                 "Hear up to N --audio files at once (default: the number of processor cores); the output keeps "
                 "the order of the files")
      ->option_text("N")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--listen", audio.device,
                 "Hear capture device DEVICE live (an index or a name from --list-devices; without one, the "
                 "default input) and decode each line as it is heard, until Ctrl+C")
      ->option_text("[DEVICE]")
      ->expected(0, 1)
      ->allow_extra_args(false);
  std::string output_path;
  app.add_option("-o,--output", output_path,
                 "Write the records to file PATH, whole once the run is done (under a temporary name beside it "
                 "until then). A PATH that is a folder, or ends with /, gets a file for each input named after it "
                 "(pass.ogg gives pass.ogg.csv), each written whole as soon as that input is done; an input that "
                 "cannot be read gets none")
      ->option_text("PATH");
  bool list_devices = false;
  app.add_flag("--list-devices", list_devices, "List the capture devices --listen can hear, with their index and name");
  app.add_option("-f,--format", format,
                 "Output: table (aligned rows), csv (one row a line) or jsonl. Lines heard in audio add, in CSV, "
                 "the columns source,utc,offset_s,tone_hz,wpm,snr_db,confidence,unsure,heard_times after "
                 "line,time,token,type, and in JSON Lines an audio object with source, utc (null when not known), "
                 "start_seconds, end_seconds, signal, frequency_hz, speed_wpm, snr_db, text, token_confidence, "
                 "confident, unsure and heard_times (how many lines of the recording or stream carried the token so "
                 "far, whose evidence the token and its confidence combine)")
      ->check(CLI::IsMember({"table", "csv", "jsonl"}))
      ->capture_default_str();
  app.set_version_flag("--version", std::string("ondravel-decode ") + ONDRAVEL_VERSION);
  app.footer(
      "Exit status: 0 when every line decoded, 1 when any was refused (or a recording held no beacon line, was cut "
      "short or ended inside a sample), 2 for a usage error, an unreadable file or a failing sound device. With --listen, "
      "ended by Ctrl+C: 0 when a line was heard, 1 when none was.\n\n"
      "Lines heard in audio: utc (and CSV's time) is the line's first key-down in ISO 8601 UTC, "
      "2026-12-15T06:12:36.250Z: the recording's start from its file name (pass_2026-12-15T06-12-33.ogg, "
      "20261215T061233Z.wav) or date tag, or the sound card's capture clock, plus offset_s; empty when not "
      "known. unsure says why the token may be wrong (\"the recording ended before the line did; heard with "
      "confidence 0.42\"), empty when it is confident; table and CSV output warn of it on standard error.\n\n"
      "Examples:\n"
      "  From an SDR, each line as it is heard:\n"
      "    rtl_fm -M usb -f 435.8M -s 22050 - | ondravel-decode --raw 22050 --audio -\n"
      "  From the sound card, until Ctrl+C (--list-devices lists the devices):\n"
      "    ondravel-decode --listen 1\n"
      "  A folder of archived OGG observations, four at a time, into one CSV:\n"
      "    printf -- '--audio=%s\\0' archive/*.ogg | xargs -0 ondravel-decode -j 4 -f csv > archive.csv\n"
      "  An archive over several machines with GNU parallel, a CSV a recording (the manual page has more):\n"
      "    parallel --sshlogin :,station2 --joblog decode.log --resume --transferfile {} \\\n"
      "      --return results/{/}.csv ondravel-decode -j 1 -f csv -o results/ --audio {} ::: archive/*.ogg");
  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    if (!lines.empty() && (!inputs.empty() || !recordings.empty())) {
      throw CLI::ValidationError("LINE and --input/--audio", "give beacon lines or input files, not both");
    }
    audio.listening = app.count("--listen") > 0;
    if (audio.listening && (!lines.empty() || !inputs.empty() || !recordings.empty())) {
      throw CLI::ValidationError("--listen", "it hears the sound card; give no beacon lines, --input or --audio with it");
    }
    if (audio.raw_rate != 0 && recordings.empty()) {
      throw CLI::ValidationError("--raw", "it says how --audio inputs are read; give one with --audio FILE or --audio -");
    }
    if (std::count(inputs.begin(), inputs.end(), "-") + std::count(recordings.begin(), recordings.end(), "-") > 1) {
      throw CLI::ValidationError("-", "standard input can be read only once; name it with one --input - or --audio -");
    }
    std::error_code ignored;
    const bool windows = std::filesystem::path::preferred_separator == L'\\';
    if (!output_path.empty() && (output_path.ends_with('/') || (windows && output_path.ends_with('\\')) ||
                                 std::filesystem::is_directory(path_from_utf8(output_path), ignored))) {
      std::vector<std::string> named(inputs);
      named.insert(named.end(), recordings.begin(), recordings.end());
      if (named.empty() || audio.listening || std::count(named.begin(), named.end(), "-") > 0) {
        throw CLI::ValidationError("--output", "a folder gets a file for each input named after it; name the inputs "
                                               "with --input FILE or --audio FILE, or give a file to write");
      }
      std::map<std::filesystem::path, std::string> results;
      for (const std::string& name : named) {
        const auto [other, added] = results.emplace(name_result_file({}, name, output_format::table), name);
        if (!added) {
          throw CLI::ValidationError("--output", "inputs " + other->second + " and " + name +
                                                     " have the same file name, so their results would go to one "
                                                     "file; write them to different folders");
        }
      }
      folder = path_from_utf8(output_path);
    }
  } catch (const CLI::Success& done) {
    return app.exit(done, out, err);
  } catch (const CLI::ParseError& error) {
    app.exit(error, out, err);
    return 2;
  }

  if (list_devices) return write_device_list(out, err);

  // Records go to standard output, to one file written whole at the end,
  // or to a file for each input in `folder`.
  std::unique_ptr<result_file> whole_file;
  try {
    if (folder) {
      std::filesystem::create_directories(*folder);
    } else if (!output_path.empty()) {
      whole_file = std::make_unique<result_file>(path_from_utf8(output_path));
    }
  } catch (const std::exception& error) {
    err << "ondravel-decode: " << error.what() << '\n';
    return 2;
  }
  output to{format == "csv"     ? output_format::csv
            : format == "jsonl" ? output_format::jsonl
                                : output_format::table,
            whole_file ? whole_file->stream() : out,
            err, {}, !recordings.empty() || audio.listening, 0, {}, {}, {}, {}, {}, 0};
  if (to.format == output_format::csv) to.columns = list_csv_columns();
  if (!folder) to.out << make_header(to);

  int status = 0;
  std::vector<input_failure> failures;
  const auto note = [&](long long refused, std::string_view name) {
    if (refused == 0) return;
    status = std::max(status, 1);
    failures.push_back({std::string(name), 1, std::to_string(refused) + (refused == 1 ? " line was" : " lines were") + " refused"});
  };
  if (!lines.empty()) {
    long long number = 0;
    for (const std::string& text : lines) {
      ++number;
      if (!decode_line(to, {arguments_name, number, text})) status = 1;
    }
  } else if (inputs.empty() && recordings.empty() && !audio.listening) {
    note(decode_stream(to, in, stdin_name), stdin_name);
  } else if (audio.listening) {
    to.out.flush();
    // Ctrl+C ends the stream: what was heard is still written.
#ifdef ONDRAVEL_CAPTURE
    const auto previous = std::signal(SIGINT, on_interrupt);
#endif
    status = decode_recordings(to, {audio.device.empty() ? "default input" : audio.device}, in, audio, nullptr, failures);
#ifdef ONDRAVEL_CAPTURE
    std::signal(SIGINT, previous);
#endif
  } else {
    for (const std::string& name : inputs) {
      if (name == "-") {
        note(decode_stream(to, in, stdin_name), stdin_name);
        continue;
      }
      std::ifstream file;
      std::string why;
      if (!open_input(file, name, err, &why)) {
        status = 2;
        failures.push_back({name, 2, why});
        continue;
      }
      std::unique_ptr<result_file> result;
      std::unique_ptr<output> result_to;
      try {
        if (folder) {
          result = std::make_unique<result_file>(name_result_file(*folder, name, to.format));
          result_to = std::make_unique<output>(output{to.format, result->stream(), err, to.columns, to.audio_columns,
                                                      0, {}, {}, {}, {}, {}, 0});
          result->stream() << make_header(to);
        }
        const long long refused = decode_stream(result_to ? *result_to : to, file, name);
        if (file.bad()) {
          why = std::strerror(errno);
          err << "ondravel-decode: " << name << ": " << why << '\n';
          status = 2;
          failures.push_back({name, 2, why});
          continue;
        }
        if (result) result->commit();
        note(refused, name);
      } catch (const std::runtime_error& error) {
        err << "ondravel-decode: " << error.what() << '\n';
        status = 2;
      }
    }
    if (!recordings.empty()) {
      to.out.flush();
      status = std::max(status, decode_recordings(to, recordings, in, audio, folder ? &*folder : nullptr, failures));
    }
  }
  flush_pending(to);
  to.out.flush();
  write_failure_summary(err, failures, inputs.size() + recordings.size(), recordings.size());
  if (whole_file) {
    try {
      whole_file->commit();
    } catch (const std::runtime_error& error) {
      err << "ondravel-decode: " << error.what() << '\n';
      status = 2;
    }
  }
  return status;
}

}  // namespace ondravel
