/*
 * Lets a sample rate within the inclusive limits pass and throws for others, naming the rate and
 * both limits.
 */
#include "morse/sample_rate.h"

#include <charconv>
#include <string>

namespace ondravel {
namespace {

std::string format_integer(int value) {
  // The longest 32-bit value, -2147483648, takes 11 characters, so to_chars has room for every
  // int.
  char text[16];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

void check_sample_rate(int sample_rate) {
  if (sample_rate >= lowest_sample_rate && sample_rate <= highest_sample_rate) return;
  throw sample_rate_error("It is recorded at " + format_integer(sample_rate) + " Hz; only recordings at " +
                          format_integer(lowest_sample_rate) + " to " + format_integer(highest_sample_rate) +
                          " Hz can be heard.");
}

}  // namespace ondravel
