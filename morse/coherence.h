// Telling the keyed tone's marks from marks another sound made or changed.
// The beacon is one oscillator: within a mark its phase turns at one rate,
// and that rate moves only slowly from mark to mark as the tone drifts off
// the track it was mixed down along. A speech harmonic gliding across the
// tone has a phase and a rate of its own, so a gap it fills or a dot it
// lengthens shows as a mark whose phase bends or turns at another rate.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "morse/timing.h"

namespace ondravel::detail {

// Whether each of `marks` (steps of `values`, `step_seconds` apart) holds
// sound other than one steady tone: its phase strays from a steady turn by
// far more than noise of power `noise` per value explains, by a tenth of the
// key-down power `amplitude` squared or more; or, in a mark of 8 steps or
// more, it turns at a rate the marks within 0.6 s of it do not.
std::vector<bool> find_foreign_marks(std::span<const std::complex<float>> values, std::span<const run> marks, double noise,
                                     double amplitude, double step_seconds);

}  // namespace ondravel::detail
