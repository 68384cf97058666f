// The progress line ondravel-decode draws on a terminal while it hears
// recordings.
#pragma once

#include <string>
#include <vector>

namespace ondravel {

struct decode_progress {
  double heard_seconds = 0;   // of the recordings, all files together
  double length_seconds = 0;  // their whole length; 0 when not known
  long long lines = 0;        // heard so far
  double elapsed_seconds = 0;  // wall-clock time since the decode began
  int files_done = 0;
  int files = 1;
};

// One line of at most 79 characters, such as
// "[########............]  40%  10:00 of 25:00  3 lines  0:12 left".
std::string format_progress(const decode_progress& progress);

// What the line shows while a capture device is heard.
struct listen_progress {
  double heard_seconds = 0;
  double rms_dbfs = -120, peak_dbfs = -120;
  bool clips = false;
  std::vector<double> tones_hz;  // followed now, strongest first
  long long lines = 0;
};

// One line of at most 79 characters, such as
// "0:42  level -31 dBFS, peak -17  following 702 Hz  2 lines".
std::string format_listen_progress(const listen_progress& progress);

// "m:ss", or "h:mm:ss" from an hour on.
std::string format_duration(double seconds);

}  // namespace ondravel
