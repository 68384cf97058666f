// A beacon repeats its line through a pass, often with the same token, as
// its telemetry changes slowly. Lines of one session that carry the same
// token were each read on their own, so their agreement is evidence: two
// unsure readings of ten digits that agree are almost never both wrong,
// and the digits of several unsure readings can settle a token that none
// of them settles alone.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "morse/demodulate.h"

namespace ondravel {

class repeated_lines {
 public:
  // `line` with the evidence of the earlier lines that carry its token:
  // their token where the digits they agree on settle it, the confidence
  // of them all, and heard_times counting them. A line joins the earlier
  // ones only where its digits and theirs are much likelier one token than
  // two, and never where they differ in a digit that either reads with a
  // probability of 0.99 or more; so a confident line keeps its own token.
  // A line cut short is left as it is and adds nothing.
  heard_line combine_line(heard_line line);

 private:
  // Lines taken for one token: what their digits tell together, each
  // digit's log probability summed over the readings.
  struct token_group {
    std::array<std::array<double, 16>, 10> log_digits{};
    // The likeliest that any of its lines was a beacon line read whole, as
    // far as doubts beyond its digits tell (one that might be other text,
    // readings that disagree). Such doubts are not weighed together: junk
    // repeats itself, so lines that agree are no likelier the beacon's.
    double sound = 0;
    int heard_times = 0;
    std::size_t last_used = 0;
  };
  std::vector<token_group> groups_;
  std::size_t lines_ = 0;
};

}  // namespace ondravel
