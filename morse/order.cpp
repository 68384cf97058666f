#include "morse/order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

namespace ondravel::detail {

namespace {

// Below this many left, comparisons are cheaper than another pass.
constexpr std::size_t fewest_for_a_pass = 24;

// The float's bits, turned so that unsigned order is the floats' order.
std::uint32_t order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

}  // namespace

float find_nth_smallest(std::span<float> values, std::size_t n) {
  float* v = values.data();
  std::size_t size = values.size();
  for (int shift = 24; shift >= 0 && size > fewest_for_a_pass; shift -= 8) {
    std::array<std::uint32_t, 256> counts{};
    for (std::size_t i = 0; i < size; ++i) ++counts[(order_key(v[i]) >> shift) & 0xffu];
    std::uint32_t digit = 0;
    while (n >= counts[digit]) n -= counts[digit++];
    // Only the values with that byte can be the one: they go to the front,
    // the rest behind them, none lost.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const bool keep = ((order_key(v[i]) >> shift) & 0xffu) == digit;
      std::swap(v[kept], v[i]);
      kept += keep;
    }
    size = kept;
  }
  std::nth_element(v, v + n, v + size);
  return v[n];
}

}  // namespace ondravel::detail
