// The cost of one parallel_for call: many short loops, as the pipeline runs on
// small previews and tiles, where starting threads would outweigh the work;
// and the content hash's throughput, which bounds duplicate checks at import.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "base/parallel_for.h"
#include "base/sha256.h"

namespace {

// One call over `count` items with almost no work per item.
void BM_ParallelForShortLoop(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  std::vector<float> values(count, 1.0f);
  for (auto _ : state) {
    pm::parallel_for(count, 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) values[i] = values[i] * 0.5f + 1.0f;
    });
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}
BENCHMARK(BM_ParallelForShortLoop)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A loop whose bodies each run a smaller loop, as a tiled stage calling a
// row-parallel helper does.
void BM_ParallelForNested(benchmark::State& state) {
  std::atomic<size_t> total{0};
  for (auto _ : state) {
    pm::parallel_for(16, 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i)
        pm::parallel_for(256, 16, [&](size_t b, size_t e) { total.fetch_add(e - b, std::memory_order_relaxed); });
    });
  }
  benchmark::DoNotOptimize(total.load());
}
BENCHMARK(BM_ParallelForNested)->Unit(benchmark::kMicrosecond)->UseRealTime();

// SHA-256 of a raw-sized file (24 MB) already in memory.
void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> bytes(24u << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
  for (auto _ : state) benchmark::DoNotOptimize(pm::sha256_hex(bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
