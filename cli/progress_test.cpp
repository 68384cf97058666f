// The progress line's text, drawn on a terminal while recordings are heard.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ondravel {
namespace {

// The cases sit in pairs around the edges: 59.4 and 59.6 around the half second that carries into
// the next minute, 3599 and 3600 around the switch to hours. 8:01:01 needs both zero paddings, and
// -3 shows that negative times stop at zero.
TEST(FormatDuration, MinutesAndSecondsThenHours) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},       {59.4, "0:59"},     {59.6, "1:00"},          {754, "12:34"},
               {3599, "59:59"},   {3600, "1:00:00"},  {8 * 3600 + 61, "8:01:01"}, {-3, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

// Each row fills decode_progress by position, so its numbers must follow the order of the struct's
// fields. With several files the time left is 20 × 0.75 / 0.25 = 60 s, hence "1:00 left". The last
// two rows have run for over a second and still show no time left: one is complete, the other has
// no length to measure against.
TEST(FormatProgress, ShowsPositionLinesAndTimeLeft) {
  const struct {
    const char* name;
    decode_progress progress;
    std::string text;
  } cases[] = {
      {"a quarter through one file, a second gone: three seconds left",
       {150, 600, 2, 1.0, 0, 1},
       "[#####...............]  25%  2:30 of 10:00  2 lines  0:03 left"},
      {"one line, singular; the bar rounds down",
       {599, 600, 1, 30, 0, 1},
       "[###################.]  99%  9:59 of 10:00  1 line  0:00 left"},
      {"too early to say how long is left",
       {60, 600, 0, 0.5, 0, 1},
       "[##..................]  10%  1:00 of 10:00  0 lines"},
      {"several files: how many are done",
       {1800, 7200, 12, 20, 3, 12},
       "3/12 files  [#####...............]  25%  30:00 of 2:00:00  12 lines  1:00 left"},
      {"all heard",
       {600, 600, 20, 4, 1, 1},
       "[####################] 100%  10:00 of 10:00  20 lines"},
      {"a length not known: only what was heard",
       {75, 0, 3, 2, 0, 1},
       "1:15 heard  3 lines"},
  };
  for (const auto& c : cases) {
    const std::string text = format_progress(c.progress);
    EXPECT_EQ(text, c.text) << c.name;
    // size() counts bytes, which equals columns here because the line is plain ASCII.
    EXPECT_LE(text.size(), 79u) << c.name;
  }
}

// The fractions check rounding to the nearest whole number: -28.6 gives -29 and 701.6 gives 702.
// Five tones give three and "2 more"; -120 is raised to -99.
TEST(FormatListenProgress, ShowsLevelClippingAndTones) {
  // The tones as a plain list: a table of vectors trips g++'s
  // maybe-uninitialized warning in the MinGW build.
  const struct {
    const char* name;
    double seconds, rms_dbfs, peak_dbfs;
    bool clips;
    std::initializer_list<double> tones_hz;
    long long lines;
    std::string text;
  } cases[] = {
      {"nothing keyed yet", 12, -41.4, -28.6, false, {}, 0, "0:12  level -41 dBFS, peak -29  no keyed tone  0 lines"},
      {"one tone, one line", 95, -20, -6, false, {701.6}, 1, "1:35  level -20 dBFS, peak -6  following 702 Hz  1 line"},
      {"clipping", 3700, -3, 0, true, {650, 1210}, 4,
       "1:01:40  level -3 dBFS, peak 0 CLIPS  following 650, 1210 Hz  4 lines"},
      {"more tones than fit", 60, -30, -15, false, {500, 900, 1300, 1700, 2100}, 2,
       "1:00  level -30 dBFS, peak -15  following 500, 900, 1300 Hz and 2 more  2 lines"},
      {"digital silence", 20, -120, -120, false, {}, 0, "0:20  level -99 dBFS, peak -99  no keyed tone  0 lines"},
  };
  for (const auto& c : cases) {
    // Filled by position too: swapping the two levels would still compile, as both are doubles.
    const std::string text =
        format_listen_progress({c.seconds, c.rms_dbfs, c.peak_dbfs, c.clips, std::vector<double>(c.tones_hz), c.lines});
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_LE(text.size(), 79u) << c.name;
  }
}

}  // namespace
}  // namespace ondravel
