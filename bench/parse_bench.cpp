// Parse and write throughput of the plug-in, driven through the host as a broker drives it.
//
//   BM_Parse/<segments>     full parse: working copy, framing, every segment decoded, the
//                           whole tree navigated from first child to next sibling
//   BM_IcuToUChars/<segs>   one ICU conversion (ibm-437) of the same bytes: the baseline
//   BM_ParseThreads         the ~100-segment message, one message per thread at once
//   BM_Write/<segments>     the parsed tree written back through writeBuffer
//
// Bytes per second count the message's bytes; items per second count segments. Compare
// BM_Parse with BM_IcuToUChars of the same size, and BM_ParseThreads/threads:8 with
// threads:1 (real time).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

// 1MHG, 2TRG, 2TCG, 5PIN, then drivers up to `segments` in all, then 3MTG.
std::string message(int segments) {
  std::vector<std::string> s = e2e::sampleSegments();
  std::vector<std::string> out(s.begin(), s.begin() + 4);
  for (int i = 4; i < segments - 1; ++i) out.push_back(s[4 + i % 2]);
  out.push_back(s.back());
  return e2e::joined(out, "\r\n");
}

// Navigates every element below e as a consumer; returns how many there are.
size_t walk(host::Message& m, CciElement* e) {
  size_t n = 0;
  for (CciElement* c = m.firstChild(e); c != nullptr; c = m.nextSibling(c)) n += 1 + walk(m, c);
  return n;
}

void parseOnce(const std::string& text) {
  auto m = e2e::parse(text);
  benchmark::DoNotOptimize(walk(*m, m->root()));
}

// Segments of the benchmark sizes: ~100 segments (5.8 KB) and ~1 MB.
constexpr int kSmall = 100;
constexpr int kLarge = 25000;

void BM_Parse(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const std::string text = message(segments);
  e2e::Environment::get();
  for (auto _ : state) parseOnce(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * segments);
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_IcuToUChars(benchmark::State& state) {
  const std::string text = message(static_cast<int>(state.range(0)));
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("ibm-437", &error);
  std::u16string out(text.size(), u'\0');
  for (auto _ : state) {
    error = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                                           static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &error));
  }
  ucnv_close(converter);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IcuToUChars)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_ParseThreads(benchmark::State& state) {
  // Each thread its own copy of the message (different buffers, different contexts).
  const std::string text = message(kSmall) + std::string(0, ' ');
  e2e::Environment::get();
  for (auto _ : state) parseOnce(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmall);
}
BENCHMARK(BM_ParseThreads)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Write(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const std::string text = message(segments);
  auto m = e2e::parse(text);
  size_t written = m->write().size();
  for (auto _ : state) benchmark::DoNotOptimize(m->write());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * written);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * segments);
}
BENCHMARK(BM_Write)->Arg(kSmall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
