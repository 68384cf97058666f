// Order statistics of many short columns of float powers: the value that
// would stand at a given place were a column sorted.
#pragma once

#include <cstddef>
#include <span>

namespace ondravel::detail {

// The value std::nth_element would put at `n` in `values` (n < size),
// found from the floats' bits a byte at a time: counting and keeping need
// no branch on the data, which noise shuffles so that comparisons would
// mispredict half the time. Reorders `values`, losing none of them. NaN
// has no place.
float find_nth_smallest(std::span<float> values, std::size_t n);

}  // namespace ondravel::detail
