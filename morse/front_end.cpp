/*
 * Resampled input waits in one buffer until take_slab moves it, a slab at a time, through blanker,
 * canceller and tracker. The caller repeats take_slab until it returns false, and calls finish
 * once the stream has ended.
 */
#include "morse/front_end.h"

namespace ondravel::detail {

front_end::front_end(int input_rate, double keep_seconds)
    : keep_samples_(static_cast<std::size_t>(keep_seconds * engine_sample_rate)),
      to_engine_(input_rate),
      blanker_(engine_sample_rate),
      canceller_(engine_sample_rate),
      tracker_(engine_sample_rate) {}

void front_end::push_samples(std::span<const float> samples) { to_engine_.process(samples, resampled_); }

bool front_end::take_slab() {
  if (resampled_.size() - resampled_used_ < slab_samples) {
    // Only the unread tail moves to the front, once per drained batch rather than once per slab.
    resampled_.erase(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(resampled_used_));
    resampled_used_ = 0;
    return false;
  }
  take(std::span(resampled_).subspan(resampled_used_, slab_samples), false);
  resampled_used_ += slab_samples;
  return true;
}

void front_end::finish() {
  to_engine_.flush(resampled_);
  take(std::span(resampled_).subspan(resampled_used_), true);
  resampled_.clear();
  resampled_used_ = 0;
  tracker_.finish();
}

void front_end::take(std::span<const float> slab, bool ending) {
  blanked_.clear();
  blanker_.push_samples(slab, blanked_);
  // Each stage is flushed before the next, so the blanker's tail still passes through the
  // canceller.
  if (ending) blanker_.finish(blanked_);
  cleaned_.clear();
  canceller_.push_samples(blanked_, cleaned_);
  if (ending) canceller_.finish(cleaned_);
  sound_.insert(sound_.end(), cleaned_.begin(), cleaned_.end());
  tracker_.push_samples(cleaned_);
  // Dropped in halves, so that the copying stays a small share.
  if (sound_.size() > 2 * keep_samples_) {
    // With 100 samples to keep, 201 held drops 101; sound_start_ advances equally, so stream
    // positions stay true.
    const std::size_t drop = sound_.size() - keep_samples_;
    sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(drop));
    sound_start_ += drop;
  }
}

}  // namespace ondravel::detail
