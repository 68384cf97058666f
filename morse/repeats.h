// A beacon repeats its line through a pass, often with the same token, as
// its telemetry changes slowly. Lines of one session that carry the same
// token were each read on their own, so their agreement is evidence: two
// unsure readings of ten digits that agree are almost never both wrong,
// and earlier readings can settle the digits a line read fairly but not
// surely.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "morse/demodulate.h"

namespace ondravel {

class repeated_lines {
 public:
  // `line` with the evidence of the earlier lines that carry its token:
  // its digits weighed with theirs as what it most likely repeats, its own
  // doubts beyond its digits kept, and heard_times counting them. A line
  // joins the earlier ones only where its digits and theirs are much
  // likelier one token than two, and never where they differ in a digit
  // that either reads with a probability of 0.99 or more, nor where they
  // would have it read a digit otherwise (the telemetry may have changed
  // there); so a line keeps its own token and only grows surer of it. A
  // line read in fades grows surer only of digits it read fairly surely. A
  // digit the reader guessed at is no evidence for or against the others:
  // a line's guess stays as sure as it was, unless an earlier line heard
  // that digit. A line cut short is left as it is and adds nothing.
  heard_line combine_line(heard_line line);

 private:
  // Lines taken for one token: what their digits tell together, each
  // digit's log probability summed over the readings.
  struct token_group {
    std::array<std::array<double, 16>, 10> log_digits{};
    int heard_times = 0;
    std::size_t last_used = 0;
  };
  std::vector<token_group> groups_;
  std::size_t lines_ = 0;
};

}  // namespace ondravel
