// Which of the tones followed to read, when, and what to report: a trace
// is read once its keying pauses (or has gone on too long), the strongest
// few first; a reading that heard nothing backs off; a line heard twice,
// on a trace beside its own or by two readings, is reported once.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "morse/demodulate.h"
#include "morse/front_end.h"
#include "morse/tone.h"

namespace ondravel::detail {

// How far back a reading may reach into the kept sound, in seconds.
inline constexpr double scheduler_reach_seconds = 155;

class line_scheduler {
 public:
  // Reads the traces due now that the front end has taken its latest slab,
  // and returns the lines they complete, echoes and lines reported before
  // left out. `ending`: the stream has ended; every trace is due.
  std::vector<heard_line> read_due(tone_tracker& tracker, kept_sound sound, bool ending);

  // Traces keyed lately and strong enough to read, strongest first.
  std::vector<std::size_t> find_followed(const tone_tracker& tracker) const;
  followed_tone describe_tone(const tone_tracker& tracker, std::size_t trace) const;
  // Where the line in progress on a trace begins in the sound, and the
  // trace's track from there; nothing when there is nothing to read.
  struct progress_part {
    std::size_t first_sample;
    tone_track track;
  };
  std::optional<progress_part> find_in_progress(const tone_tracker& tracker, kept_sound sound, std::size_t trace) const;

  // Lines reported so far.
  std::size_t reported() const { return reported_; }
  // The tone of the latest line the stream ended in before its token; 0: none.
  double unfinished_hz() const { return unfinished_hz_; }

 private:
  // How a trace is read: up to which block its points were read, from
  // where the next reading must start at the latest, and its signal number.
  struct reading {
    std::size_t read_until = 0;
    std::size_t waited_at = 0;  // a reading found nothing up to here
    int retries = 0;            // readings in a row that found nothing
    double resume_seconds = std::numeric_limits<double>::infinity();
    double last_line_end = -std::numeric_limits<double>::infinity();  // of the latest line read whole in it
    int signal = 0;
  };
  // A trace whose points from `first_block` on are to be read.
  struct due_trace {
    std::size_t index, first_block;  // in tracker.traces(), and its first unread point's block
    double total;                    // weight of its unread points
    bool forced;                     // read for its length, not after a pause
    bool heard = false;              // a line was read in it
  };

  static std::deque<trace_point>::const_iterator find_unread(const tone_trace& t, const reading& r);
  std::vector<due_trace> find_due(const tone_tracker& tracker, bool ending);
  std::vector<due_trace> choose_strongest(const tone_tracker& tracker, const std::vector<due_trace>& due) const;
  std::size_t find_read_start(const tone_tracker& tracker, kept_sound sound, const due_trace& d) const;
  // Traces with keying to read that are not due yet.
  std::vector<due_trace> find_pending(const tone_tracker& tracker, const std::vector<due_trace>& due);
  // Leaves out of `chosen` and `due` the traces the reading budget cannot pay for now.
  void defer_weakest(const tone_tracker& tracker, kept_sound sound, std::vector<due_trace>& due, std::vector<due_trace>& chosen,
                     bool ending);
  std::vector<heard_line> read_chosen(const tone_tracker& tracker, kept_sound sound, std::vector<due_trace>& chosen, bool ending);
  void mark_read(const tone_tracker& tracker, kept_sound sound, std::vector<due_trace> due, const std::vector<due_trace>& chosen);
  std::vector<heard_line> report(std::vector<heard_line> heard);
  void forget_past(tone_tracker& tracker, kept_sound sound);

  std::map<int, reading> readings_;  // by trace
  std::vector<heard_line> recent_;   // reported lately, for telling echoes
  int signals_ = 0;
  std::size_t reported_ = 0;
  double unfinished_hz_ = 0;
  double budget_ = 0;     // seconds of sound that may be read now
  double budget_at_ = 0;  // the stream's time when it was last topped up
};

}  // namespace ondravel::detail
