/*
 * Builds the doubt text piece by piece in one string, which stays empty when neither reason
 * applies.
 */
#include "morse/doubt.h"

#include <charconv>

namespace ondravel {

std::string explain_unsure(const heard_line& line, line_cut_by cut) {
  std::string reasons;
  if (line.cut_short) {
    reasons = cut == line_cut_by::stop ? "stopped before the line ended" : "the recording ended before the line did";
  }
  if (line.token_confidence < confident_token) {
    // to_chars writes no terminating null, so the append below stops at `end`.
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, line.token_confidence, std::chars_format::fixed, 2).ptr;
    if (!reasons.empty()) reasons += "; ";
    reasons.append("heard with confidence ").append(number, end);
  }
  return reasons;
}

}  // namespace ondravel
