// One source heard from its first block to its end: each block goes through
// the demodulator and the level meter in turn, and the hearing ends with a
// result that says how it ended. The command and the listening window each
// drive one, with their own output around it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/level.h"
#include "morse/demodulate.h"
#include "morse/repeats.h"

namespace ondravel {

// One block as heard. Its lines, and those of the end, carry the evidence
// of the session's earlier lines of the same token (repeated_lines).
struct heard_block {
  std::span<const float> samples;  // valid until the next block is heard
  double start_seconds = 0;  // of its first sample, in the stream's time
  // The lines it completed, in the order they started.
  std::vector<heard_line> lines;
};

// What stopped the source part of the way, if anything.
enum class hearing_fault {
  none,
  cut,            // it ends inside a sample or a frame; what came before was whole
  damaged,        // it cannot be read further
  device_failed,  // the capture device stopped giving sound
  not_numbers,    // it holds samples that are not numbers
};

// A stream that held no beacon line: the demodulator's reason alone, for a
// front end that says in its own words that nothing was heard, and its
// whole text.
struct nothing_heard {
  std::string reason;
  std::string text;
};

struct hearing_end {
  // The lines the demodulator still held, in the order they started. None
  // after a fault of `not_numbers`: the stream is not heard out then.
  std::vector<heard_line> lines;
  hearing_fault fault = hearing_fault::none;
  std::string fault_text;  // the source's or the demodulator's own words
  // Set when the whole stream, heard out, gave no line at all.
  std::optional<nothing_heard> nothing;
  // Ended before the source did, and not by a fault.
  bool stopped = false;
};

class hearing_session {
 public:
  // `source` must outlive the hearing of its blocks; finish() no longer
  // reads it, so it may be closed before. Throws sample_rate_error for a
  // rate the demodulator cannot hear.
  explicit hearing_session(audio_source& source);

  // Reads and hears the source's next block; empty at its end, after a
  // fault, and after finish(). Throws only what the source or the
  // demodulator throw besides their own errors.
  std::optional<heard_block> hear_next();

  // Ends the hearing, at the end of the source or before it, and hears out
  // the lines still held. Called once; no_beacon_error does not leave it.
  hearing_end finish();

  morse_demodulator& demodulator() { return demodulator_; }
  const morse_demodulator& demodulator() const { return demodulator_; }
  const input_meter& meter() const { return meter_; }

 private:
  audio_source& source_;
  morse_demodulator demodulator_;
  input_meter meter_;
  repeated_lines repeats_;
  hearing_fault fault_ = hearing_fault::none;
  std::string fault_text_;
  bool at_end_ = false;
  bool finished_ = false;
};

}  // namespace ondravel
