// A recording's start time from its file name or date tag, and times
// written as ISO 8601 UTC.
#include "audio/recording_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace ondravel {
namespace {

using namespace std::chrono;

// 2026-12-15 06:12:33 UTC and `ms` milliseconds.
utc_time make_utc(int ms = 0) { return sys_days(2026y / December / 15) + 6h + 12min + 33s + milliseconds(ms); }

// A time found, readably, or "none".
std::string show(std::optional<utc_time> time) { return time ? format_utc(*time) : "none"; }

// The cases cover padding of milliseconds and of a three-digit year, the last millisecond of a
// leap day, the epoch itself, and a date before it, where the day must be rounded down.
TEST(FormatUtc, WritesFixedWidthsToTheMillisecond) {
  const struct {
    utc_time time;
    std::string text;
  } cases[] = {
      {make_utc(250), "2026-12-15T06:12:33.250Z"},
      {make_utc(), "2026-12-15T06:12:33.000Z"},
      {make_utc(7), "2026-12-15T06:12:33.007Z"},
      {sys_days(2024y / February / 29) + 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
      {sys_days(1970y / January / 1) + 0ms, "1970-01-01T00:00:00.000Z"},
      {sys_days(999y / March / 4) + 5h, "0999-03-04T05:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(c.time), c.text);
  // 3256.4 ms rounds to 3256, and 250 + 3256 = 3506, which carries into the seconds.
  EXPECT_EQ(add_seconds(make_utc(250), 3.2564), make_utc(3506));
  // -250.5 ms rounds away from zero to -251, which leaves -1: the millisecond before 06:12:33.
  EXPECT_EQ(add_seconds(make_utc(250), -0.2505), make_utc(-1));
}

// In the name with a frequency, the nine digits fit no shape from their start, and starts inside
// the run are skipped, so the search reaches the date. The same skipping refuses
// "120261215T061233": its first eight digits are not followed by T, and the date from its second
// digit on is not tried.
TEST(FindTimeInName, ReadsTheTimesArchivedObservationsCarry) {
  const struct {
    const char* name;
    std::optional<utc_time> time;
  } cases[] = {
      {"ondravel_2026-12-15T06-12-33.ogg", make_utc()},
      {"2026-12-15T06-12-33Z.wav", make_utc()},
      {"pass 2026-12-15T06:12:33.flac", make_utc()},
      {"obs-20261215T061233.wav", make_utc()},
      {"obs-20261215T061233Z_east.wav", make_utc()},
      {"sat_435800000_2026-12-15T06-12-33_usb.ogg", make_utc()},  // a frequency's digits before it
      {"leap_2024-02-29T00-00-00.ogg", sys_days(2024y / February / 29) + 0ms},
      // No time, or an impossible one.
      {"pass.wav", std::nullopt},
      {"2026-12-15.wav", std::nullopt},
      {"2026-12-15T06-12.wav", std::nullopt},
      {"2026-12-15T06:12-33.wav", std::nullopt},  // separators mixed
      {"2026-13-15T06-12-33.wav", std::nullopt},
      {"2026-02-29T06-12-33.wav", std::nullopt},  // not a leap year
      {"2026-04-31T06-12-33.wav", std::nullopt},
      {"2026-12-15T24-00-00.wav", std::nullopt},
      {"2026-12-15T06-60-33.wav", std::nullopt},
      {"2026-12-15T06-12-60.wav", std::nullopt},
      {"20261215T0612339.wav", std::nullopt},      // a digit too many
      {"120261215T061233.wav", std::nullopt},      // and before
      {"2026-12-15t06-12-33.wav", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both sides are compared as text, so a failure prints dates or "none" beside the name; the
    // check therefore leans on format_utc.
    EXPECT_EQ(show(find_time_in_name(c.name)), show(c.time)) << c.name;
  }
}

// The zone cases name the same moment from different clocks: 00:12:33 on the 16th at +18:00 goes
// back over midnight to 06:12:33 on the 15th. An offset of +25:00 is refused because its hours
// exceed 23.
TEST(ParseDateTag, TakesAFullDateAndTimeOnly) {
  const struct {
    const char* tag;
    std::optional<utc_time> time;
  } cases[] = {
      {"2026-12-15T06:12:33Z", make_utc()},
      {"2026-12-15 06:12:33", make_utc()},
      {" 2026-12-15T06:12:33.25Z ", make_utc(250)},
      {"2026-12-15T07:12:33.5+01:00", make_utc(500)},
      {"2026-12-15T01:42:33-0430", make_utc()},
      {"2026-12-16T00:12:33+18:00", make_utc()},
      {"", std::nullopt},
      {"2026", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"2026-12-15T06:12", std::nullopt},
      {"15.12.2026 06:12:33", std::nullopt},
      {"2026-12-15T06:12:33 UTC", std::nullopt},
      {"2026-12-15T06:12:33.Z", std::nullopt},
      {"2026-12-32T06:12:33Z", std::nullopt},
      {"2026-12-15T06:12:33+25:00", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make an empty tag or outer spaces visible in a failure.
    EXPECT_EQ(show(parse_date_tag(c.tag)), show(c.time)) << '"' << c.tag << '"';
  }
}

TEST(FindRecordingStart, TheNameComesBeforeTheTag) {
  // Both sources are readable and disagree here, so a result from the tag would show as 2001.
  EXPECT_EQ(find_recording_start("pass_2026-12-15T06-12-33.wav", "2001-01-01T00:00:00Z"), make_utc());
  EXPECT_EQ(find_recording_start("pass.wav", "2026-12-15T06:12:33.250Z"), make_utc(250));
  // With no time in the name and a date alone in the tag, the answer is none, not midnight.
  EXPECT_EQ(find_recording_start("pass.wav", "2026-12-15"), std::nullopt);
}

}  // namespace
}  // namespace ondravel
