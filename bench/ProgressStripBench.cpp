// The progress strip's engine side: one scan thread reporting 10^6 ordinary records, each
// ending in Continued, on a running model. Prints ns per record, the GUI posts the records
// caused (none expected) and the heap growth over the run (none expected).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <functional>

#include "uikit/core/IGuiDispatcher.h"
#include "uikit/core/ScanProgressModel.h"

namespace {

class CountingDispatcher : public UiCtrl::IGuiDispatcher {
 public:
  void post(std::function<void()>) override { ++posts; }
  void invokeBlocking(std::function<void()> work) override { work(); }
  bool isGuiThread() const override { return false; }
  std::atomic<int64_t> posts{0};
};

void BM_StripOrdinaryRecords(benchmark::State& state) {
  constexpr uint64_t kRecords = 1000000;
  CountingDispatcher gui;
  UiCtrl::ScanProgressModel model({[] {}, [](uint32_t) {}, [] {}}, &gui);
  model.Start(1000, 0);
  int64_t posts = 0;
  int64_t heapGrowth = 0;
  for (auto _ : state) {
    const int64_t postsBefore = gui.posts.load();
    const size_t heapBefore = mallinfo2().uordblks;
    int answer = 0;
    // Below 96 %: ordinary records only.
    for (uint64_t i = 1; i <= kRecords; ++i) answer += model.OnProgress(2, kRecords * 2, i);
    benchmark::DoNotOptimize(answer);
    heapGrowth += static_cast<int64_t>(mallinfo2().uordblks) - static_cast<int64_t>(heapBefore);
    posts += gui.posts.load() - postsBefore;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.counters["ns_per_record"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRecords),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["posts_per_1e6"] = static_cast<double>(posts) / static_cast<double>(state.iterations());
  state.counters["heap_growth_bytes"] = static_cast<double>(heapGrowth) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_StripOrdinaryRecords)->Unit(benchmark::kMillisecond);
