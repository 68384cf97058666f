// Reading one followed tone: from a stretch of sound and the tone's track
// to the beacon lines keyed on it. No state is kept between readings; what
// to read and when is the scheduler's business.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "morse/demodulate.h"
#include "morse/tone.h"

namespace ondravel::detail {

// The beacon lines heard along one track, and where each stretch of keying
// on it starts, in seconds from the start of the sound read.
struct track_reading {
  std::vector<heard_line> lines;
  std::vector<double> keying_starts;
  // The tone of a beacon line the sound ended in before its token began:
  // no line to report, but not nothing heard either. 0: none.
  double unfinished_hz = 0;
};

// The lines keyed along `track` in `samples`, times from the first sample.
// `ending`: the samples end the stream, perhaps inside a line, which is
// then read to the end of the sound and marked cut short.
//
// One estimate of the channel (key-down and noise levels, followed through
// fades) weighs the evidence, which an explicit-duration search reads as
// lines. A line read confidently is read again from perturbed evidence (a
// track a little off the tone, a level fitted a little high or low) and
// loses its confidence where those read another token. Where the keying's
// gaps are uneven the track is read again in finer steps as well.
// A token heard without the words before it is never sure. `nulled`: the
// track of a stronger signal close beside this one, which the reading
// then takes nothing from.
track_reading read_track(std::span<const float> samples, int sample_rate, const tone_track& track, bool ending,
                         const tone_track* nulled = nullptr);

// How long a beacon line can last at `unit_seconds` a dot: its words and
// ten of the longest digits.
double measure_longest_line_seconds(double unit_seconds);

// How long lines `a` and `b` were keyed at the same time, in seconds.
double find_overlap(const heard_line& a, const heard_line& b);

// What has been keyed along `track` so far, read as ordinary text: the
// line in progress. Empty for too little keying to measure.
std::string read_text_so_far(std::span<const float> samples, int sample_rate, const tone_track& track);

}  // namespace ondravel::detail
