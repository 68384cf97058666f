// When a recording began, and times written as ondravel-decode and the
// listening window write them: ISO 8601 UTC to the millisecond.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondravel {

using utc_time = std::chrono::sys_time<std::chrono::milliseconds>;

// "2026-12-15T06:12:33.250Z": fixed width, whatever the locale.
std::string format_utc(utc_time time);

// `time` plus `seconds`, to the nearest millisecond.
utc_time add_seconds(utc_time time, double seconds);

// The start time a recording's file name carries, as archived observations
// name theirs ("..._2026-12-15T06-12-33.ogg"); "2026-12-15T06:12:33" and
// "20261215T061233" too, each with an optional "Z". Taken as UTC. None
// when the name holds no such date and time, or an impossible one.
std::optional<utc_time> find_time_in_name(std::string_view file_name);

// A full ISO 8601 date and time, as a recording's date tag may hold it
// ("2026-12-15T06:12:33Z", "2026-12-15 07:12:33.5+01:00"; without a zone,
// UTC). None for anything else, a date alone included.
std::optional<utc_time> parse_date_tag(std::string_view tag);

// When the recording `name` (its file name) with date tag `date_tag`
// (empty when it has none) began: the name's time, else the tag's.
std::optional<utc_time> find_recording_start(std::string_view name, std::string_view date_tag);

// The same for the recording file at `path`, its date tag read by
// libsndfile; none when neither tells, or the file cannot be read.
std::optional<utc_time> find_recording_start(const std::filesystem::path& path);

}  // namespace ondravel
