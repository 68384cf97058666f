/*
 * Checks the byte-wise selection against std::nth_element at each place of generated columns, and
 * that it only reorders them. Columns of 1 and 20 values are too short for a counting pass and
 * reach only the final comparison step; the longer ones go through the passes.
 */
#include "morse/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace ondravel::detail {
namespace {

// Every place of each column against what std::nth_element puts there,
// the column left whole.
TEST(FindNthSmallest, GivesWhatSortingWould) {
  // One generator feeds the cases in turn, so adding or moving one changes the columns drawn after
  // it.
  std::mt19937 random(3);
  std::exponential_distribution<float> noise(1.0f);
  std::uniform_int_distribution<int> few(0, 3);
  std::normal_distribution<float> spread(0.0f, 1e6f);
  // With 100 equal values no pass shrinks the column, so all four bytes are counted. In the last
  // case a draw of 0 gives the float just below 1, other draws the one just above: they share
  // their top byte and part at the second.
  const struct {
    const char* name;
    std::size_t size;
    float (*make)(std::mt19937&, std::exponential_distribution<float>&, std::uniform_int_distribution<int>&,
                  std::normal_distribution<float>&);
  } cases[] = {
      {"one value", 1, [](auto& r, auto& e, auto&, auto&) { return e(r); }},
      {"fewer than a pass", 20, [](auto& r, auto& e, auto&, auto&) { return e(r); }},
      {"noise powers", 250, [](auto& r, auto& e, auto&, auto&) { return e(r); }},
      {"powers over many octaves", 500, [](auto& r, auto& e, auto&, auto&) { return std::pow(e(r), 8.0f) * 1e-12f; }},
      {"a few values over and over", 300, [](auto& r, auto&, auto& f, auto&) { return static_cast<float>(f(r)) * 0.25f; }},
      {"zeros among powers", 200, [](auto& r, auto& e, auto& f, auto&) { return f(r) == 0 ? 0.0f : e(r); }},
      {"all the same", 100, [](auto&, auto&, auto&, auto&) { return 7.5f; }},
      {"either sign", 400, [](auto& r, auto&, auto&, auto& s) { return s(r); }},
      {"values one bit apart", 64, [](auto& r, auto&, auto& f, auto&) { return std::nextafter(1.0f, 2.0f * f(r)); }},
  };
  for (const auto& c : cases) {
    std::vector<float> column(c.size);
    for (float& x : column) x = c.make(random, noise, few, spread);
    for (std::size_t n = 0; n < c.size; ++n) {
      // Both calls reorder their input, so each place starts from fresh copies.
      std::vector<float> expected = column, got = column;
      std::nth_element(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n), expected.end());
      ASSERT_EQ(find_nth_smallest(got, n), expected[n]) << c.name << ", place " << n;
      // Only reordered: a second look at the same column sees it whole.
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(got, expected) << c.name << ", place " << n;
    }
  }
}

}  // namespace
}  // namespace ondravel::detail
