// Acquiring and releasing a cached .mtd file: one thread and 2, 4, 8 and 16 threads on the
// same file (all through the one cache lock), the same with the file in the last of the 200
// slots (the last one a scan from slot 0 would reach; the name index should make it cost
// the same as the first), and beside them an uncontended std::mutex lock/unlock pair, the
// floor of what one acquire/release pair (two lock round trips) can cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "plugin/metadata.h"
#include "tests/plugin/metadata_test_files.h"

namespace {

// A metadata directory with 200 files, all loaded: "F1000" in slot 0 ... "F1199" in slot 199.
class FullCache {
 public:
  FullCache() {
    for (int i = 0; i < veskor::kCacheSlots; ++i) {
      metadata_test::writeRecordFile(dir_, name(i));
    }
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    veskor::resetMetadataForTesting();
    for (int i = 0; i < veskor::kCacheSlots; ++i) {
      veskor::releaseMetadata(veskor::acquireMetadata(nullptr, name(i), 0));
    }
  }
  static std::string name(int i) { return "F" + std::to_string(1000 + i); }

 private:
  metadata_test::TempDir dir_;
};

FullCache& fullCache() {
  static FullCache cache;
  return cache;
}

void acquireReleaseLoop(benchmark::State& state, const std::string& code) {
  fullCache();
  for (auto _ : state) {
    const int slot = veskor::acquireMetadata(nullptr, code, 0);
    benchmark::DoNotOptimize(slot);
    veskor::releaseMetadata(slot);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AcquireReleaseFirstSlot(benchmark::State& state) {
  acquireReleaseLoop(state, FullCache::name(0));
}
BENCHMARK(BM_AcquireReleaseFirstSlot)->ThreadRange(1, 16)->UseRealTime();

void BM_AcquireReleaseLastSlot(benchmark::State& state) {
  acquireReleaseLoop(state, FullCache::name(veskor::kCacheSlots - 1));
}
BENCHMARK(BM_AcquireReleaseLastSlot)->ThreadRange(1, 16)->UseRealTime();

void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::DoNotOptimize(&m);
    m.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexLockUnlock);

}  // namespace

BENCHMARK_MAIN();
