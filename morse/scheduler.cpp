#include "morse/scheduler.h"

#include <algorithm>
#include <cmath>

#include "morse/track_reader.h"

namespace ondravel::detail {

namespace {

// Keyed signals read over the same stretch, the strongest first.
constexpr int most_signals = 5;
// Lines closer in tone than this, at the same time, are one signal; and
// lines this close that end on the same key-up: a strong signal's keying
// sidebands, read as a line of their own.
constexpr double echo_hz = 30;
constexpr double sideband_hz = 250;
// A trace whose keying pauses this long may have ended a line: longer than
// a word gap at 10 WPM, with a hand's unevenness. A reading there that
// finds no line is no loss: the next one starts as far back, unless that
// is already longer ago than a line at 5 WPM lasts.
constexpr double quiet_seconds = 1.0;
constexpr double longest_retry_seconds = 120;
// A point weaker than this share of the trace's typical one is not keying.
constexpr double activity_share = 0.3;
// A trace keying on without such a pause is read when it has gone on this
// long, and again later from this far back, so that a line the first
// reading cut is read whole by the next.
constexpr double longest_read_seconds = 150;
constexpr double overlap_seconds = 50;
// Sound read before a trace's first unread point: silence to measure
// the noise against.
constexpr double lead_seconds = 3;
// Where a line was read, the next reading starts this long after its end;
// where the next line has begun, a reading ends this long before it.
constexpr double after_line_seconds = 0.2;
constexpr double before_next_seconds = 0.1;
// The front end keeps as much sound as a reading may reach back.
static_assert(longest_read_seconds + lead_seconds + 2 <= scheduler_reach_seconds);
// Reading is bounded by a budget of sound read per second of sound: this
// share, saved up to this much. A beacon pass reads about one second a
// second, its lines and the silence before each; sound that keeps making
// traces that read as nothing (speech, a codec's artefacts) would otherwise
// be read again and again. Traces over the budget wait, the weakest first.
constexpr double budget_share = 3;
constexpr double budget_most_seconds = 300;
// A trace with fewer points than this, 1.6 s of keying, holds no line; one
// with less keying than this share of the strongest's over the same
// stretch is too faint to read beside it, or the noise's own peaks.
constexpr std::size_t shortest_trace_blocks = 10;
constexpr double weakest_track_share = 0.15;
// How far back the tones said to be followed now were keyed.
constexpr double followed_seconds = 5;
// A line in progress is read from at most this far back.
constexpr double in_progress_seconds = 40;

// Whether `line` is `kept` heard again: at the same time, mostly within
// it, and close in tone; `either_way` also when `kept` lies mostly within
// `line`.
bool is_echo(const heard_line& line, const heard_line& kept, bool either_way = false) {
  const double overlap = find_overlap(line, kept);
  double shorter = line.end_seconds - line.start_seconds;
  if (either_way) shorter = std::min(shorter, kept.end_seconds - kept.start_seconds);
  const double apart = std::abs(kept.frequency_hz - line.frequency_hz);
  const double unit_seconds = 1.2 / std::max({kept.speed_wpm, line.speed_wpm, 1.0});
  // A line the stream's end cut off ends where the sound did, not on a
  // key-up of its own: beside a line heard whole it is that line's
  // sideband, read up to the end.
  const bool in_step = std::abs(kept.end_seconds - line.end_seconds) < unit_seconds || (line.cut_short && !kept.cut_short);
  // An unsure reading mostly within a confident line close in tone is that
  // line's sideband read with a key-up slipped, not a line of its own.
  const bool sideband_slip = line.token_confidence < confident_token && kept.token_confidence >= confident_token &&
                             overlap > 0.5 * (line.end_seconds - line.start_seconds);
  return overlap > 0.5 * shorter && (apart < echo_hz || (apart < sideband_hz && (in_step || sideband_slip)));
}

// A stronger signal this close in tone leaks into a reading's window, and
// is taken out of it; closer than that it is the same signal. Keying even
// as strong leaves a line unsure: it is taken out beside any heavier one.
constexpr double nulled_nearest_hz = 30, nulled_farthest_hz = 150;

// The heaviest trace keying beside `trace` from block `first` on, close
// in tone and heavier than it: nothing if there is none.
std::optional<std::size_t> find_stronger_neighbour(const tone_tracker& tracker, std::size_t trace, std::size_t first) {
  const auto weigh = [&](const tone_trace& t) {
    double total = 0, bin = 0;
    for (const trace_point& p : t.points) {
      if (p.block >= first) total += p.weight, bin += p.weight * p.bin;
    }
    return std::pair(total, total > 0 ? bin / total : 0.0);
  };
  const auto [own, own_bin] = weigh(tracker.traces()[trace]);
  std::optional<std::size_t> chosen;
  double heaviest = own;
  for (std::size_t i = 0; i < tracker.traces().size(); ++i) {
    const auto [total, bin] = weigh(tracker.traces()[i]);
    const double apart = std::abs(tracker.bin_frequency(bin) - tracker.bin_frequency(own_bin));
    if (i != trace && total > heaviest && apart >= nulled_nearest_hz && apart <= nulled_farthest_hz) chosen = i, heaviest = total;
  }
  return chosen;
}

}  // namespace

// The first of a trace's points not read yet.
std::deque<trace_point>::const_iterator line_scheduler::find_unread(const tone_trace& t, const reading& r) {
  return std::find_if(t.points.begin(), t.points.end(), [&](const trace_point& p) { return p.block >= r.read_until; });
}

std::vector<line_scheduler::due_trace> line_scheduler::find_due(const tone_tracker& tracker, bool ending) {
  const std::size_t now_block = tracker.blocks_done();
  const double step = tracker.block_step();
  std::vector<due_trace> due;
  const std::vector<tone_trace>& traces = tracker.traces();
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const tone_trace& t = traces[i];
    const reading& r = readings_[t.id];
    const auto first = find_unread(t, r);
    if (static_cast<std::size_t>(t.points.end() - first) < shortest_trace_blocks) continue;
    std::vector<double> weights;
    double total = 0;
    for (auto p = first; p != t.points.end(); ++p) weights.push_back(p->weight), total += p->weight;
    std::nth_element(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(weights.size() / 2), weights.end());
    const double typical = weights[weights.size() / 2];
    std::size_t last_active = first->block;
    for (auto p = first; p != t.points.end(); ++p) {
      if (p->weight >= activity_share * typical) last_active = p->block;
    }
    const double active_seconds = std::max(tracker.block_seconds(last_active), t.loud_seconds);
    // After a reading that heard nothing the trace is read again, from as
    // far back, less often each time: the line may only have paused, or the
    // sound gone silent with a line read a moment too soon. Sound that keys
    // on and on without a line (speech, a codec's artefacts) is then read a
    // few times over, not once after every pause.
    const double retry_after = quiet_seconds * std::ldexp(1.0, std::min(r.retries, 10));
    const bool quiet = tracker.latest_seconds() - active_seconds >= quiet_seconds &&
                       (r.retries == 0 || tracker.latest_seconds() - tracker.block_seconds(r.waited_at) >= retry_after);
    const bool forced = static_cast<double>(now_block - first->block) * step >= longest_read_seconds;
    if (ending || quiet || forced) due.push_back({i, first->block, total, forced && !quiet && !ending});
  }
  return due;
}

std::vector<line_scheduler::due_trace> line_scheduler::choose_strongest(const tone_tracker& tracker, const std::vector<due_trace>& due) const {
  std::vector<due_trace> chosen;
  for (const due_trace& d : due) {
    std::vector<double> totals;
    for (const tone_trace& t : tracker.traces()) {
      double total = 0;
      for (const trace_point& p : t.points) {
        if (p.block >= d.first_block) total += p.weight;
      }
      totals.push_back(total);
    }
    const double strongest = *std::max_element(totals.begin(), totals.end());
    const auto stronger = std::count_if(totals.begin(), totals.end(), [&](double x) { return x > d.total; });
    if (d.total >= weakest_track_share * strongest && stronger < most_signals) chosen.push_back(d);
  }
  return chosen;
}

std::size_t line_scheduler::find_read_start(const tone_tracker& tracker, kept_sound sound, const due_trace& d) const {
  const auto known = readings_.find(tracker.traces()[d.index].id);
  const reading r = known != readings_.end() ? known->second : reading{};
  // From a little before its first unread point, or further back where
  // a reading before cut a line; never into a line already read, whose
  // tail would read as the start of the next; and never further back than
  // a reading reaches, however long the trace waited for the budget.
  const double wanted = std::max({sound.start_seconds(), sound.end_seconds() - scheduler_reach_seconds,
                                  std::min(tracker.block_seconds(d.first_block) - lead_seconds, r.resume_seconds),
                                  r.last_line_end + after_line_seconds});
  return static_cast<std::size_t>(std::lround(wanted * engine_sample_rate));
}

std::vector<line_scheduler::due_trace> line_scheduler::find_pending(const tone_tracker& tracker, const std::vector<due_trace>& due) {
  std::vector<due_trace> pending;
  const std::vector<tone_trace>& traces = tracker.traces();
  for (std::size_t i = 0; i < traces.size(); ++i) {
    if (std::any_of(due.begin(), due.end(), [&](const due_trace& d) { return d.index == i; })) continue;
    const auto first = find_unread(traces[i], readings_[traces[i].id]);
    if (static_cast<std::size_t>(traces[i].points.end() - first) < shortest_trace_blocks) continue;
    double total = 0;
    for (auto p = first; p != traces[i].points.end(); ++p) total += p->weight;
    pending.push_back({i, first->block, total, false});
  }
  return pending;
}

void line_scheduler::defer_weakest(const tone_tracker& tracker, kept_sound sound, std::vector<due_trace>& due,
                                   std::vector<due_trace>& chosen, bool ending) {
  budget_ = std::min(budget_most_seconds, budget_ + budget_share * (sound.end_seconds() - budget_at_));
  budget_at_ = sound.end_seconds();
  // A trace that gave a line before is paid for first, then the strongest.
  const auto gave_line = [&](const due_trace& d) {
    const auto known = readings_.find(tracker.traces()[d.index].id);
    return known != readings_.end() && known->second.last_line_end > -std::numeric_limits<double>::infinity();
  };
  const auto comes_first = [&](const due_trace& a, const due_trace& b) {
    if (gave_line(a) != gave_line(b)) return gave_line(a);
    return a.total > b.total;
  };
  const auto cost = [&](const due_trace& d) {
    return sound.end_seconds() - static_cast<double>(find_read_start(tracker, sound, d)) / engine_sample_rate;
  };
  std::vector<std::size_t> by_strength(chosen.size());
  for (std::size_t k = 0; k < chosen.size(); ++k) by_strength[k] = k;
  std::stable_sort(by_strength.begin(), by_strength.end(), [&](std::size_t a, std::size_t b) { return comes_first(chosen[a], chosen[b]); });
  // What the traces still keying will need when they pause is kept for
  // them from those that come after them: weaker keying read over and over
  // must not leave the beacon unread.
  const std::vector<due_trace> pending = find_pending(tracker, due);
  std::vector<bool> deferred(chosen.size(), false);
  for (std::size_t k : by_strength) {
    double kept = 0;
    for (const due_trace& p : pending) {
      if (comes_first(p, chosen[k])) kept += cost(p);
    }
    const double seconds = cost(chosen[k]);
    // At the end every trace is read: the sound left is bounded, and a
    // beacon fainter than a codec's artefacts must not go unread.
    if (!ending && seconds > budget_ - kept) {
      deferred[k] = true;
      std::erase_if(due, [&](const due_trace& x) { return x.index == chosen[k].index; });
    } else {
      budget_ -= seconds;
    }
  }
  std::size_t k = 0;
  std::erase_if(chosen, [&](const due_trace&) { return deferred[k++]; });
}

std::vector<heard_line> line_scheduler::read_chosen(const tone_tracker& tracker, kept_sound sound, std::vector<due_trace>& chosen, bool ending) {
  const std::size_t now_block = tracker.blocks_done();
  std::vector<heard_line> heard;
  for (due_trace& d : chosen) {
    const tone_trace& t = tracker.traces()[d.index];
    reading& r = readings_[t.id];
    const std::size_t first_sample = find_read_start(tracker, sound, d);
    const double start = static_cast<double>(first_sample) / engine_sample_rate;
    // The track from the block that covers the reading's start.
    const auto first_block = static_cast<std::size_t>(std::max(0.0, std::floor((start - tracker.block_seconds(0)) / tracker.block_step())));
    tone_track track = tracker.fit_track(t, first_block, now_block - 1);
    track.start_seconds -= start;
    std::optional<tone_track> nulled;
    if (const auto neighbour = find_stronger_neighbour(tracker, d.index, first_block)) {
      nulled = tracker.fit_track(tracker.traces()[*neighbour], first_block, now_block - 1);
      nulled->start_seconds -= start;
    }
    const tone_track* null = nulled ? &*nulled : nullptr;
    const std::span<const float> part = sound.samples.subspan(first_sample - sound.first_sample);
    track_reading reading = read_track(part, engine_sample_rate, track, ending, null);
    // The next line may have begun since the pause: read again without
    // it, whose marks would otherwise blur the end of the line before.
    if (!ending) {
      double last_end = -1;
      for (const heard_line& line : reading.lines) {
        if (!line.cut_short) last_end = std::max(last_end, line.end_seconds);
      }
      const auto next = std::find_if(reading.keying_starts.begin(), reading.keying_starts.end(),
                                     [&](double t) { return t > last_end + after_line_seconds; });
      if (last_end >= 0 && next != reading.keying_starts.end()) {
        const auto end = static_cast<std::size_t>((*next - before_next_seconds) * engine_sample_rate);
        track_reading again = read_track(part.first(std::min(end, part.size())), engine_sample_rate, track, false, null);
        const auto whole = [](const track_reading& x) {
          return std::count_if(x.lines.begin(), x.lines.end(), [](const heard_line& line) { return !line.cut_short; });
        };
        if (whole(again) >= whole(reading)) reading = std::move(again);
      }
    }
    if (reading.unfinished_hz > 0) unfinished_hz_ = reading.unfinished_hz;
    std::vector<heard_line>& lines = reading.lines;
    for (heard_line& line : lines) {
      // A line the sound so far cuts off is read again when it has ended.
      if (line.cut_short && !ending) continue;
      d.heard = true;
      line.start_seconds += start;
      line.end_seconds += start;
      r.last_line_end = std::max(r.last_line_end, line.end_seconds);
      line.signal = t.id;  // numbered when reported
      heard.push_back(std::move(line));
    }
  }
  return heard;
}

void line_scheduler::mark_read(const tone_tracker& tracker, kept_sound sound, std::vector<due_trace> due, const std::vector<due_trace>& chosen) {
  const std::size_t now_block = tracker.blocks_done();
  for (const due_trace& d : chosen) {
    // Nothing heard after a pause: perhaps only a long word gap. The line
    // is read again, from as far back, after the next pause.
    if (!d.heard && !d.forced && static_cast<double>(now_block - d.first_block) * tracker.block_step() < longest_retry_seconds) {
      reading& r = readings_[tracker.traces()[d.index].id];
      ++r.retries;
      r.waited_at = now_block;
      std::erase_if(due, [&](const due_trace& x) { return x.index == d.index; });
    }
  }
  for (const due_trace& d : due) {
    reading& r = readings_[tracker.traces()[d.index].id];
    r.read_until = now_block;
    r.retries = 0;
    r.resume_seconds = d.forced ? sound.end_seconds() - overlap_seconds : std::numeric_limits<double>::infinity();
  }
}

std::vector<heard_line> line_scheduler::report(std::vector<heard_line> heard) {
  // The same line heard again, on a trace beside its own or by a reading
  // before: the more confident reading stays, of two confident ones the
  // longer (a keying sideband's trace may read the token alone), or the
  // one reported_.
  std::sort(heard.begin(), heard.end(), [](const heard_line& a, const heard_line& b) {
    const bool a_sure = a.token_confidence >= confident_token, b_sure = b.token_confidence >= confident_token;
    if (a_sure && b_sure) return a.end_seconds - a.start_seconds > b.end_seconds - b.start_seconds;
    return a.token_confidence > b.token_confidence;
  });
  std::vector<heard_line> kept;
  for (heard_line& line : heard) {
    const auto echoes = [&](const heard_line& k) { return is_echo(line, k, true); };
    const auto echoes_reported = [&](const heard_line& k) { return is_echo(line, k); };
    if (std::any_of(kept.begin(), kept.end(), echoes) || std::any_of(recent_.begin(), recent_.end(), echoes_reported)) continue;
    // An unsure reading of a signal that, with a line of it reported before,
    // lasts no longer than one beacon line is the rest of that line: a null
    // long enough to pass for a pause had it read apart. The line is listed
    // once, as it was first; where one reading read it in parts, as its
    // surest part.
    const int signal = readings_[line.signal].signal;
    const auto fits_one_line = [&](const heard_line& k) {
      const double unit_seconds = 1.2 / std::max(std::min(k.speed_wpm, line.speed_wpm), 1.0);
      return std::max(line.end_seconds, k.end_seconds) - std::min(line.start_seconds, k.start_seconds) <
             1.1 * measure_longest_line_seconds(unit_seconds);
    };
    const auto continues = [&](const heard_line& k) {
      return signal != 0 && k.signal == signal && line.start_seconds >= k.end_seconds && fits_one_line(k);
    };
    const auto part_of = [&](const heard_line& k) { return k.signal == line.signal && find_overlap(line, k) <= 0 && fits_one_line(k); };
    if (line.token_confidence < confident_token &&
        (std::any_of(recent_.begin(), recent_.end(), continues) || std::any_of(kept.begin(), kept.end(), part_of))) {
      continue;
    }
    kept.push_back(std::move(line));
  }
  std::sort(kept.begin(), kept.end(), [](const heard_line& a, const heard_line& b) { return a.start_seconds < b.start_seconds; });
  for (heard_line& line : kept) {
    reading& r = readings_[line.signal];
    if (r.signal == 0) r.signal = ++signals_;
    line.signal = r.signal;
    recent_.push_back(line);
  }
  reported_ += kept.size();
  return kept;
}

void line_scheduler::forget_past(tone_tracker& tracker, kept_sound sound) {
  const double sound_begins = sound.start_seconds();
  std::erase_if(recent_, [&](const heard_line& line) { return line.end_seconds < sound_begins; });
  std::vector<tone_trace>& traces = tracker.traces();
  for (tone_trace& t : traces) {
    while (!t.points.empty() && tracker.block_seconds(t.points.front().block) < sound_begins) t.points.pop_front();
  }
  std::erase_if(traces, [&](const tone_trace& t) {
    const bool gone = t.points.empty() || (!t.open && t.points.back().block < readings_[t.id].read_until);
    if (gone) readings_.erase(t.id);
    return gone;
  });
}

std::vector<heard_line> line_scheduler::read_due(tone_tracker& tracker, kept_sound sound, bool ending) {
  if (tracker.blocks_done() == 0) return {};
  // A trace is read once its keying has paused long enough to close a
  // line, or it has gone on so long that it must be read anyway; only the
  // traces with a fair share of the strongest keying over the same
  // stretch, and at most a few: the rest is too faint to read beside it,
  // or the noise's own peaks.
  std::vector<due_trace> due = find_due(tracker, ending);
  if (due.empty()) return {};
  std::vector<due_trace> chosen = choose_strongest(tracker, due);
  defer_weakest(tracker, sound, due, chosen, ending);
  std::vector<heard_line> heard = read_chosen(tracker, sound, chosen, ending);
  mark_read(tracker, sound, due, chosen);
  heard = report(std::move(heard));
  forget_past(tracker, sound);
  return heard;
}

std::vector<std::size_t> line_scheduler::find_followed(const tone_tracker& tracker) const {
  // Keying over the last few seconds, which is what a listener hears now.
  const double since = tracker.latest_seconds() - followed_seconds;
  std::vector<std::pair<double, std::size_t>> recent_;
  for (std::size_t i = 0; i < tracker.traces().size(); ++i) {
    const tone_trace& t = tracker.traces()[i];
    double total = 0;
    std::size_t points = 0;
    for (auto p = t.points.rbegin(); p != t.points.rend() && tracker.block_seconds(p->block) >= since; ++p) {
      total += p->weight;
      ++points;
    }
    // The noise's own peaks make short traces too.
    if (points < shortest_trace_blocks || !t.open) continue;
    recent_.push_back({total, i});
  }
  std::sort(recent_.begin(), recent_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> followed;
  for (const auto& [total, i] : recent_) {
    if (total < weakest_track_share * recent_.front().first || static_cast<int>(followed.size()) == most_signals) break;
    followed.push_back(i);
  }
  return followed;
}

followed_tone line_scheduler::describe_tone(const tone_tracker& tracker, std::size_t trace) const {
  const tone_trace& t = tracker.traces()[trace];
  const auto known = readings_.find(t.id);
  return {tracker.bin_frequency(t.points.back().bin), known != readings_.end() ? known->second.signal : 0, {}};
}

std::optional<line_scheduler::progress_part> line_scheduler::find_in_progress(const tone_tracker& tracker, kept_sound sound, std::size_t trace) const {
  const tone_trace& t = tracker.traces()[trace];
  const auto known = readings_.find(t.id);
  const double since_line = known != readings_.end() ? known->second.last_line_end + after_line_seconds : 0;
  const double wanted = std::max({sound.start_seconds(), sound.end_seconds() - in_progress_seconds,
                                  since_line, tracker.block_seconds(0)});
  const auto first_sample = static_cast<std::size_t>(std::lround(wanted * engine_sample_rate));
  if (first_sample >= sound.first_sample + sound.samples.size()) return std::nullopt;
  const double start = static_cast<double>(first_sample) / engine_sample_rate;
  const auto first_block = static_cast<std::size_t>(std::floor((start - tracker.block_seconds(0)) / tracker.block_step()));
  if (tracker.blocks_done() <= first_block + 1) return std::nullopt;
  progress_part part{first_sample, tracker.fit_track(t, first_block, tracker.blocks_done() - 1)};
  part.track.start_seconds -= start;
  return part;
}

}  // namespace ondravel::detail
