// A noise blanker, as a receiver has: static crashes, far louder than
// anything keyed, are cut out of a recording before they read as key-downs.
#pragma once

#include <cstddef>
#include <vector>

namespace ondravel::detail {

// Silences every stretch of `samples` (taken at `sample_rate` Hz) that
// rises far above the recording's loud level, a few milliseconds either
// side. Returns how many samples were silenced.
std::size_t blank_impulses(std::vector<float>& samples, int sample_rate);

}  // namespace ondravel::detail
