/*
 * Checks rates at, between and just outside the limits, comparing each refusal's message word for
 * word.
 */
#include "morse/sample_rate.h"

#include <gtest/gtest.h>

namespace ondravel {
namespace {

TEST(SampleRate, OnlyRatesWithinTheLimitsAreHeard) {
  const struct {
    int rate;
    const char* fault;  // null: heard
  } cases[] = {
      {4000, nullptr},
      {8000, nullptr},
      {384000, nullptr},
      {3999, "It is recorded at 3999 Hz; only recordings at 4000 to 384000 Hz can be heard."},
      {384001, "It is recorded at 384001 Hz; only recordings at 4000 to 384000 Hz can be heard."},
      {0, "It is recorded at 0 Hz; only recordings at 4000 to 384000 Hz can be heard."},
      {-48000, "It is recorded at -48000 Hz; only recordings at 4000 to 384000 Hz can be heard."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    try {
      check_sample_rate(c.rate);
      // Reached only when nothing was thrown: a rate such as 3999 let through fails here, its
      // fault not being null.
      EXPECT_EQ(c.fault, nullptr);
    } catch (const sample_rate_error& error) {
      // EXPECT_STREQ counts null as different from any text, so refusing 4000 would fail here.
      EXPECT_STREQ(error.what(), c.fault);
    }
  }
}

}  // namespace
}  // namespace ondravel
