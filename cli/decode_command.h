// ondravel-decode: beacon lines from arguments, files or standard input to
// decoded telemetry as an aligned table, CSV or JSON Lines. The program's
// main() only adapts the platform's arguments and streams to run_decode_command.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// find_leading_timestamp, which the CSV rows use, is declared here.
#include "decoding/csv.h"

namespace ondravel {

// Runs the command with `args` (the arguments after the program name, UTF-8),
// reading standard input from `in` and writing records to `out`, diagnostics
// to `err`. With `show_progress` (standard error is a terminal), a progress
// line is drawn on `err` while recording files are heard. Returns the exit
// status: 0 when every line decoded, 1 when any line was refused or failed,
// 2 for a usage error or an unreadable file.
int run_decode_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err, bool show_progress = false);

}  // namespace ondravel
