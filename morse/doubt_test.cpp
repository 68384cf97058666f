// The reasons a token may be wrong, as every front end words them.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "morse/doubt.h"

namespace ondravel {
namespace {

// Each case compares the whole string, so wording, order and the "; " between two reasons are all
// pinned.
TEST(ExplainUnsure, NamesEachReasonOnceInOneWording) {
  // The comparison with confident_token is strict: the threshold itself gives no reason. The
  // 0.9899 case falls below it yet prints as 0.99, since rounding happens only in the text, after
  // the choice is made.
  const struct {
    const char* name;
    bool cut_short;
    double confidence;
    line_cut_by cut;
    std::string reasons;
  } cases[] = {
      {"confident and whole", false, 1.0, line_cut_by::end_of_recording, ""},
      {"exactly at the threshold", false, confident_token, line_cut_by::stop, ""},
      {"just under it, rounded up in the text", false, 0.9899, line_cut_by::end_of_recording,
       "heard with confidence 0.99"},
      {"doubtful", false, 0.4249, line_cut_by::end_of_recording, "heard with confidence 0.42"},
      {"no chance at all", false, 0.0, line_cut_by::stop, "heard with confidence 0.00"},
      {"cut by the end, yet confident", true, 0.995, line_cut_by::end_of_recording,
       "the recording ended before the line did"},
      {"cut by stopping, yet confident", true, 0.995, line_cut_by::stop, "stopped before the line ended"},
      {"cut and doubtful", true, 0.5, line_cut_by::end_of_recording,
       "the recording ended before the line did; heard with confidence 0.50"},
      {"stopped and doubtful", true, 0.134, line_cut_by::stop,
       "stopped before the line ended; heard with confidence 0.13"},
  };
  // A fresh line per case keeps values from carrying over; only the two fields set here are read
  // by explain_unsure.
  for (const auto& c : cases) {
    heard_line line;
    line.cut_short = c.cut_short;
    line.token_confidence = c.confidence;
    // The case's name is printed on failure, as the loop shares one assertion.
    EXPECT_EQ(explain_unsure(line, c.cut), c.reasons) << c.name;
  }
}

}  // namespace
}  // namespace ondravel
