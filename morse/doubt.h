// Why a heard line's token may be wrong, in one wording for every front end:
// the listening window's tooltip, ondravel-decode's warnings and the
// `unsure` field of its CSV and JSON Lines.
#pragma once

#include <string>

#include "morse/demodulate.h"

namespace ondravel {

// What ended the sound while a line was still being keyed.
enum class line_cut_by {
  end_of_recording,  // a file or a pipe ran out
  stop,              // the listener was stopped (Stop, Ctrl+C)
};

// The reasons the token of `line` may be wrong, joined by "; ", or empty
// when it is confident: "the recording ended before the line did" or
// "stopped before the line ended" for a line cut short (as `cut` says), and
// "heard with confidence 0.42" (two decimals) below confident_token.
std::string explain_unsure(const heard_line& line, line_cut_by cut);

}  // namespace ondravel
