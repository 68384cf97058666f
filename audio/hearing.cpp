/*
 * Pulls blocks from a source through the demodulator and then the level meter, turning the audio
 * exceptions either side throws into one stored fault. Callers loop on hear_next() until it gives
 * nothing, or break off early, then call finish(), which reports that fault and collects the
 * remaining lines. Both send their sorted lines through the same repeats_, so evidence gathered in
 * earlier blocks reaches the last ones.
 */
#include "audio/hearing.h"

#include <algorithm>
#include <utility>

#ifdef ONDRAVEL_CAPTURE
#include "audio/capture.h"
#endif

namespace ondravel {
namespace {

// The demodulator gives lines as each is read, not as each began.
void sort_by_start(std::vector<heard_line>& lines) {
  // Stable, so lines with equal starts keep the demodulator's order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
}

}  // namespace

hearing_session::hearing_session(audio_source& source)
    : source_(source), demodulator_(source.sample_rate()), meter_(source.sample_rate()) {}

std::optional<heard_block> hearing_session::hear_next() {
  if (at_end_ || finished_ || fault_ != hearing_fault::none) return std::nullopt;
  heard_block block;
  try {
    block.samples = source_.read_block();
    if (block.samples.empty()) {
      at_end_ = true;
      return std::nullopt;
    }
    // Taken before the push, which moves the demodulator's clock past this block.
    block.start_seconds = demodulator_.heard_seconds();
    block.lines = demodulator_.push_samples(block.samples);
  } catch (const audio_cut_error& error) {
    // The cut and device errors derive from audio_file_error, so their handlers must precede its
    // own.
    fault_ = hearing_fault::cut;
    fault_text_ = error.what();
#ifdef ONDRAVEL_CAPTURE
  } catch (const audio_device_error& error) {
    fault_ = hearing_fault::device_failed;
    fault_text_ = error.what();
#endif
  } catch (const audio_file_error& error) {
    fault_ = hearing_fault::damaged;
    fault_text_ = error.what();
  } catch (const audio_error& error) {
    fault_ = hearing_fault::not_numbers;
    fault_text_ = error.what();
  }
  if (fault_ != hearing_fault::none) return std::nullopt;
  meter_.measure(block.samples);
  sort_by_start(block.lines);
  for (heard_line& line : block.lines) line = repeats_.combine_line(std::move(line));
  return block;
}

hearing_end hearing_session::finish() {
  hearing_end end;
  if (finished_) return end;
  finished_ = true;
  end.fault = fault_;
  end.fault_text = std::move(fault_text_);
  // True only when neither an empty block nor a fault ended the reading.
  end.stopped = !at_end_ && fault_ == hearing_fault::none;
  // Such a stream is refused whole, as a recording of it would be.
  if (fault_ == hearing_fault::not_numbers) return end;
  try {
    end.lines = demodulator_.finish();
  } catch (const no_beacon_error& error) {
    end.nothing = nothing_heard{error.reason(), error.what()};
  }
  sort_by_start(end.lines);
  for (heard_line& line : end.lines) line = repeats_.combine_line(std::move(line));
  return end;
}

}  // namespace ondravel
