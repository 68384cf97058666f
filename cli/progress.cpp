/*
 * Turns progress counters into one line of text for the caller to show; no state is kept between
 * calls. Both line builders append their parts from left to right, leave out those that don't
 * apply, and pass times through format_duration, so rounding is the same throughout.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ondravel {

std::string format_duration(double seconds) {
  // Rounding comes before the split into units, so 59.6 becomes 60 and then "1:00", not "0:60".
  // NaN and infinity have no integer for llround to give, so they count as 0.
  const long long whole = std::isfinite(seconds) ? std::max(0LL, std::llround(seconds)) : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string format_progress(const decode_progress& progress) {
  constexpr int bar_width = 20;
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
  // chains of std::string operator+.
  std::string line;
  if (progress.files > 1) {
    line.append(std::to_string(progress.files_done)).append("/").append(std::to_string(progress.files)).append(" files  ");
  }
  const bool known = progress.length_seconds > 0;
  const double done = known ? std::clamp(progress.heard_seconds / progress.length_seconds, 0.0, 1.0) : 0;
  if (known) {
    // Cut, not rounded: 599 of 600 gives 19.97, so 19 marks. The clamp above keeps this within
    // bar_width; otherwise the unsigned subtraction below would wrap to a huge count.
    const auto filled = static_cast<std::size_t>(done * bar_width);
    line.append("[").append(filled, '#').append(bar_width - filled, '.').append("] ");
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done * 100));
    line.append(percent).append("  ").append(format_duration(progress.heard_seconds));
    line.append(" of ").append(format_duration(progress.length_seconds));
  } else {
    line.append(format_duration(progress.heard_seconds)).append(" heard");
  }
  line.append("  ").append(std::to_string(progress.lines)).append(progress.lines == 1 ? " line" : " lines");
  // Too early to say from the first moments, when the pace is not settled.
  if (known && done > 0 && done < 1 && progress.elapsed_seconds >= 1) {
    // Assumes the pace so far holds: 1 s for a quarter gives 1 × 0.75 / 0.25 = 3 s. Requiring done
    // > 0 avoids dividing by zero.
    line.append("  ").append(format_duration(progress.elapsed_seconds * (1 - done) / done)).append(" left");
  }
  return line;
}

std::string format_listen_progress(const listen_progress& progress) {
  std::string line = format_duration(progress.heard_seconds);
  char level[64];
  // The floor also turns minus infinity into -99, keeping a silent level short.
  std::snprintf(level, sizeof level, "  level %.0f dBFS, peak %.0f", std::max(progress.rms_dbfs, -99.0),
                std::max(progress.peak_dbfs, -99.0));
  line.append(level);
  if (progress.clips) line.append(" CLIPS");
  if (progress.tones_hz.empty()) {
    line.append("  no keyed tone");
  } else {
    line.append("  following ");
    // The strongest few: the line must fit a terminal.
    for (std::size_t i = 0; i < std::min<std::size_t>(progress.tones_hz.size(), 3); ++i) {
      line.append(i > 0 ? ", " : "").append(std::to_string(std::lround(progress.tones_hz[i])));
    }
    line.append(" Hz");
    if (progress.tones_hz.size() > 3) line.append(" and ").append(std::to_string(progress.tones_hz.size() - 3)).append(" more");
  }
  line.append("  ").append(std::to_string(progress.lines)).append(progress.lines == 1 ? " line" : " lines");
  return line;
}

}  // namespace ondravel
