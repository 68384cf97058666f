#include "morse/sample_rate.h"

#include <charconv>

namespace ondravel {
namespace {

std::string format_integer(int value) {
  char text[16];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

std::optional<std::string> find_sample_rate_fault(int sample_rate) {
  if (sample_rate >= lowest_sample_rate && sample_rate <= highest_sample_rate) return std::nullopt;
  return "It is recorded at " + format_integer(sample_rate) + " Hz; only recordings at " +
         format_integer(lowest_sample_rate) + " to " + format_integer(highest_sample_rate) + " Hz can be heard.";
}

}  // namespace ondravel
