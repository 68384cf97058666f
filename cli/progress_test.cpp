// The progress line's text, drawn on a terminal while recordings are heard.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace ondravel {
namespace {

TEST(FormatDuration, MinutesAndSecondsThenHours) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},       {59.4, "0:59"},     {59.6, "1:00"},          {754, "12:34"},
               {3599, "59:59"},   {3600, "1:00:00"},  {8 * 3600 + 61, "8:01:01"}, {-3, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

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
    EXPECT_LE(text.size(), 79u) << c.name;
  }
}

}  // namespace
}  // namespace ondravel
