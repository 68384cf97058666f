/*
 * Finds the moment a recording began and writes moments as text, in UTC to the millisecond. A file
 * name is scanned for a date and time in one of three shapes; when that yields nothing, the date
 * tag is parsed instead, and for a path the file is opened at that point to get its tag. Both
 * routes build their result through one helper that refuses impossible dates, and a failed read
 * travels up as an empty optional.
 */
#include "audio/recording_time.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include "audio/audio_file.h"

namespace ondravel {
namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number in `text`'s `count` characters from `at`, all of them digits.
std::optional<int> read_digits(std::string_view text, std::size_t at, std::size_t count) {
  // A text too short gives none here, so callers may ask for fields past its end.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A date and time that exists, as UTC.
std::optional<utc_time> make_time(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // The calendar check refuses 29 February outside leap years; hour 24 and second 60 are refused
  // too. The fields come from digits, so none is negative.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// The shapes of a date and time in a file name, position by position: d a
// digit, any other character itself.
constexpr std::string_view name_shapes[] = {"dddd-dd-ddTdd-dd-dd", "dddd-dd-ddTdd:dd:dd", "ddddddddTdddddd"};

std::optional<utc_time> read_name_time(std::string_view text, std::string_view shape) {
  if (text.size() < shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !is_digit(text[i]) : text[i] != shape[i]) return std::nullopt;
  }
  // Where the fields begin in each shape.
  const bool packed = shape.size() == 15;
  // The packed shape has no separator but the T, so its hour begins at 9 rather than 11.
  const std::size_t at[6] = {0, packed ? 4u : 5u, packed ? 6u : 8u, packed ? 9u : 11u, packed ? 11u : 14u, packed ? 13u : 17u};
  int field[6];
  // The shape check has already found digits at these places, so each optional holds a value.
  for (int k = 0; k < 6; ++k) field[k] = *read_digits(text, at[k], k == 0 ? 4 : 2);
  return make_time(field[0], field[1], field[2], field[3], field[4], field[5]);
}

}  // namespace

std::string format_utc(utc_time time) {
  // Rounding down, not toward zero, keeps the time of day from going negative before 1970.
  const sys_days date = floor<days>(time);
  const year_month_day ymd(date);
  const hh_mm_ss clock(time - date);
  const long long fields[] = {static_cast<int>(ymd.year()),     static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day()), clock.hours().count(),
                              clock.minutes().count(),          clock.seconds().count(),
                              clock.subseconds().count()};
  constexpr int widths[] = {4, 2, 2, 2, 2, 2, 3};
  constexpr char after[] = {'-', '-', 'T', ':', ':', '.', 'Z'};
  std::string text;
  for (int k = 0; k < 7; ++k) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, fields[k]).ptr;
    const auto length = static_cast<int>(end - digits);
    // Zeros go on the left: 7 milliseconds become 007, and year 999 becomes 0999.
    if (length < widths[k]) text.append(static_cast<std::size_t>(widths[k] - length), '0');
    text.append(digits, end).push_back(after[k]);
  }
  return text;
}

utc_time add_seconds(utc_time time, double seconds) {
  return time + milliseconds(std::llround(seconds * 1000));
}

// The leftmost readable time wins. An impossible date does not end the search, so a good one later
// in the name is still found.
std::optional<utc_time> find_time_in_name(std::string_view file_name) {
  for (std::size_t from = 0; from < file_name.size(); ++from) {
    // A date begins a run of digits: "12026-..." holds none.
    if (from > 0 && is_digit(file_name[from - 1])) continue;
    for (const std::string_view shape : name_shapes) {
      const std::string_view rest = file_name.substr(from);
      const std::optional<utc_time> time = read_name_time(rest, shape);
      if (!time) continue;
      std::size_t end = shape.size();
      if (end < rest.size() && rest[end] == 'Z') ++end;
      // 20261215T0612339 fits the packed shape in its first 15 characters, but the digit after
      // them gets it refused.
      if (end < rest.size() && is_digit(rest[end])) continue;
      return time;
    }
  }
  return std::nullopt;
}

std::optional<utc_time> parse_date_tag(std::string_view tag) {
  while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
  while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
  // "2026-12-15T06:12:33": the date, T or a space, the time.
  const auto y = read_digits(tag, 0, 4), mo = read_digits(tag, 5, 2), d = read_digits(tag, 8, 2);
  const auto h = read_digits(tag, 11, 2), mi = read_digits(tag, 14, 2), s = read_digits(tag, 17, 2);
  // The null checks must come first: seconds read at 17 prove at least 19 characters, so the
  // separator lookups stay inside the tag.
  if (!y || !mo || !d || !h || !mi || !s || tag[4] != '-' || tag[7] != '-' || (tag[10] != 'T' && tag[10] != ' ') ||
      tag[13] != ':' || tag[16] != ':') {
    return std::nullopt;
  }
  std::size_t at = 19;
  int ms = 0;
  if (at < tag.size() && (tag[at] == '.' || tag[at] == ',')) {
    ++at;
    const std::size_t digits_from = at;
    // ".25" gives 200 + 50 = 250. After the third digit scale is 0, so further digits are cut off,
    // not rounded.
    for (int scale = 100; at < tag.size() && is_digit(tag[at]); ++at, scale /= 10) ms += (tag[at] - '0') * scale;
    if (at == digits_from) return std::nullopt;
  }
  minutes zone{0};
  if (at < tag.size() && tag[at] == 'Z') {
    ++at;
  } else if (at < tag.size() && (tag[at] == '+' || tag[at] == '-')) {
    const int sign = tag[at] == '-' ? -1 : 1;
    const auto zh = read_digits(tag, at + 1, 2);
    std::size_t zm_at = at + 3;
    if (zm_at < tag.size() && tag[zm_at] == ':') ++zm_at;
    const auto zm = read_digits(tag, zm_at, 2);
    if (!zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
    zone = sign * (hours(*zh) + minutes(*zm));
    at = zm_at + 2;
  }
  // Leftover text such as " UTC" makes the whole tag unreadable.
  if (at != tag.size()) return std::nullopt;
  const std::optional<utc_time> local = make_time(*y, *mo, *d, *h, *mi, *s, ms);
  if (!local) return std::nullopt;
  // A zone ahead of UTC is taken off: 07:12 at +01:00 is 06:12. At -04:30 zone is -270 minutes, so
  // 01:42 becomes 06:12 as well.
  return *local - zone;
}

std::optional<utc_time> find_recording_start(std::string_view name, std::string_view date_tag) {
  if (const auto time = find_time_in_name(name)) return time;
  return parse_date_tag(date_tag);
}

std::optional<utc_time> find_recording_start(const std::filesystem::path& path) {
  const std::u8string name = path.filename().u8string();
  const std::string_view name_text(reinterpret_cast<const char*>(name.data()), name.size());
  if (const auto time = find_time_in_name(name_text)) return time;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  try {
    return parse_date_tag(recording_reader(file).read_date_tag());
  } catch (const audio_file_error&) {
    // Audio that cannot be read counts as giving no start time; exceptions of other types reach
    // the caller.
    return std::nullopt;
  } catch (const sample_rate_error&) {
    return std::nullopt;
  }
}

}  // namespace ondravel
