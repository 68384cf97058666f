// Time and heap allocations of one decode: a token alone, and a whole beacon
// line as a press of Decode handles it.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "decoding/beacon.h"
#include "decoding/result_rows.h"

namespace {

std::atomic<long long> allocations{0};

// Half Type 1, half Type 2.
constexpr std::array<std::string_view, 6> tokens = {
    "807E8066AA", "000000D5F7", "0000000000", "FFFFFFFFFF", "7F3AC512E6", "000000F4C1",
};
constexpr std::array<std::string_view, 4> lines = {
    "Hollent  QW4NID 000000  807E8066AA",
    "Hollent  QW4NID 000000  000000D5F7",
    "  hollent  qw4nid 000000  7f3ac512e6\n",
    "Hollent  QW4NID 000000  000000F4C1",
};

template <std::size_t n, class F>
void run(benchmark::State& state, const std::array<std::string_view, n>& inputs, F decode) {
  std::size_t i = 0;
  const long long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(inputs[i]));
    i = (i + 1) % n;
  }
  state.counters["allocs_per_decode"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_decode_hex_data(benchmark::State& state) {
  run(state, tokens, [](std::string_view token) { return ondravel::decode_hex_data(token); });
}
BENCHMARK(BM_decode_hex_data);

void BM_decode_beacon_line(benchmark::State& state) {
  run(state, lines, [](std::string_view line) { return ondravel::decode_beacon(line); });
}
BENCHMARK(BM_decode_beacon_line);

// What the window shows: the line decoded and turned into table rows.
void BM_decode_beacon_line_to_rows(benchmark::State& state) {
  run(state, lines, [](std::string_view line) { return ondravel::make_result_rows(ondravel::decode_beacon(line)); });
}
BENCHMARK(BM_decode_beacon_line_to_rows);

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
