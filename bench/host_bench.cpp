// Elements created per second (the arena tree, directly, through the three calls of the C API
// and through the one-call name-value element), with the tree's bytes per element, code page
// conversions per second through cciMbsToUcs / cciUcsToMbs beside a plain ICU conversion
// (ucnv_toUChars / ucnv_fromUChars on a converter opened once) of the same bytes, and whole
// messages through Host::parse with the small test plug-in, navigated in place or copied out
// with materialize, on 1 and 8 threads at once (compare items per second: what the host
// itself lets threads reach).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "host/include/plugin_api.h"
#include "host/message.h"
#include "host/render.h"
#include "host/support.h"
#include "host/tree.h"

namespace {

constexpr int kElements = 10000;

// A segment-like tree: groups of eight fields with short values.
void BM_TreeCreateElements(benchmark::State& state) {
  const std::u16string value = u"0000012345";
  for (auto _ : state) {
    host::Tree tree;
    host::Element* root = tree.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", nullptr, false);
    host::Element* group = nullptr;
    for (int i = 0; i < kElements; ++i) {
      if (i % 9 == 0) {
        group = tree.create(CPI_ELEMENT_TYPE_NAME, u"SEGMENT", nullptr, false);
        tree.addAsLastChild(root, group);
      } else {
        host::Element* field = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"FIELDNAME", nullptr, true);
        tree.setText(field, value);
        tree.addAsLastChild(group, field);
      }
    }
    benchmark::DoNotOptimize(root);
    state.counters["bytes/element"] =
        static_cast<double>(tree.bytesUsed()) / static_cast<double>(tree.elementCount());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_TreeCreateElements);

// The same through the C functions a plug-in calls.
void BM_CApiCreateElements(benchmark::State& state) {
  const char16_t value[] = u"0000012345";
  for (auto _ : state) {
    host::Tree tree;
    CciParser parser;
    parser.tree = &tree;
    parser.root = tree.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", &parser, false);
    int rc = 0;
    CciElement* group = nullptr;
    for (int i = 0; i < kElements; ++i) {
      if (i % 9 == 0) {
        group = cpiCreateAndInitializeElement(&rc, &parser, CPI_ELEMENT_TYPE_NAME, u"SEGMENT", 1, 0);
        cpiAddAsLastChild(&rc, parser.root, group);
      } else {
        CciElement* field = cpiCreateAndInitializeElement(&rc, &parser, CPI_ELEMENT_TYPE_NAME_VALUE,
                                                          u"FIELDNAME", 1, 1);
        cpiSetCharacterValueFromBuffer(&rc, field, value, 10);
        cpiAddAsLastChild(&rc, group, field);
      }
    }
    benchmark::DoNotOptimize(parser.root);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_CApiCreateElements);

// The same fields through cpiAddNameValueChild, one call each.
void BM_CApiAddNameValueChild(benchmark::State& state) {
  const char16_t value[] = u"0000012345";
  for (auto _ : state) {
    host::Tree tree;
    CciParser parser;
    parser.tree = &tree;
    parser.root = tree.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", &parser, false);
    int rc = 0;
    CciElement* group = nullptr;
    for (int i = 0; i < kElements; ++i) {
      if (i % 9 == 0) {
        group = cpiCreateAndInitializeElement(&rc, &parser, CPI_ELEMENT_TYPE_NAME, u"SEGMENT", 1, 0);
        cpiAddAsLastChild(&rc, parser.root, group);
      } else {
        cpiAddNameValueChild(&rc, &parser, group, u"FIELDNAME", value, 10);
      }
    }
    benchmark::DoNotOptimize(parser.root);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_CApiAddNameValueChild);

std::vector<uint8_t> messageBytes(int size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0x40 + (i * 7) % 0x80);
  return bytes;
}

// range(0): bytes per conversion; range(1): CCSID.
void BM_HostMbsToUcs(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int ccsid = static_cast<int>(state.range(1));
  std::vector<uint8_t> bytes = messageBytes(size);
  std::vector<char16_t> text(static_cast<size_t>(size));
  int rc = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cciMbsToUcs(&rc, bytes.data(), text.data(), size, ccsid));
  }
  if (rc != 0) state.SkipWithError("conversion failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_IcuToUChars(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::string name = "ibm-" + std::to_string(state.range(1));
  std::vector<uint8_t> bytes = messageBytes(size);
  std::vector<char16_t> text(static_cast<size_t>(size));
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &error);
  for (auto _ : state) {
    error = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), size,
                                           reinterpret_cast<const char*>(bytes.data()), size,
                                           &error));
  }
  if (U_FAILURE(error)) state.SkipWithError("conversion failed");
  ucnv_close(converter);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_HostUcsToMbs(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int ccsid = static_cast<int>(state.range(1));
  std::vector<uint8_t> bytes = messageBytes(size);
  std::vector<char16_t> text(static_cast<size_t>(size));
  int rc = 0;
  cciMbsToUcs(&rc, bytes.data(), text.data(), size, ccsid);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cciUcsToMbs(&rc, text.data(), bytes.data(), size, ccsid));
  }
  if (rc != 0) state.SkipWithError("conversion failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_IcuFromUChars(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::string name = "ibm-" + std::to_string(state.range(1));
  std::vector<uint8_t> bytes = messageBytes(size);
  std::vector<char16_t> text(static_cast<size_t>(size));
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &error);
  ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), size,
                reinterpret_cast<const char*>(bytes.data()), size, &error);
  for (auto _ : state) {
    error = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucnv_fromUChars(converter, reinterpret_cast<char*>(bytes.data()), size,
                                             reinterpret_cast<const UChar*>(text.data()), size,
                                             &error));
  }
  if (U_FAILURE(error)) state.SkipWithError("conversion failed");
  ucnv_close(converter);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

// A field value (10 bytes), a segment (200) and a message (8000), in 437 and 500.
void conversionArgs(benchmark::internal::Benchmark* b) {
  for (int ccsid : {437, 500}) {
    for (int size : {10, 200, 8000}) b->Args({size, ccsid});
  }
}
BENCHMARK(BM_HostMbsToUcs)->Apply(conversionArgs);
BENCHMARK(BM_IcuToUChars)->Apply(conversionArgs);
BENCHMARK(BM_HostUcsToMbs)->Apply(conversionArgs);
BENCHMARK(BM_IcuFromUChars)->Apply(conversionArgs);

#ifdef HOST_TEST_PLUGIN
// 100 segments of eight fields in the test plug-in's form ("S:k=v,...|S:...").
std::vector<uint8_t> testPluginMessage() {
  std::string text;
  for (int s = 0; s < 100; ++s) {
    if (s > 0) text += '|';
    text += "SEG" + std::to_string(s) + ":";
    for (int f = 0; f < 8; ++f) text += (f > 0 ? ",F" : "F") + std::to_string(f) + "=0000012345";
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

host::Host& testHost() {
  static host::Host host;
  static const bool loaded = (host.loadPlugin(HOST_TEST_PLUGIN), true);
  (void)loaded;
  return host;
}

// Each thread parses its own messages: parse, navigate all, drop. Items are messages.
void BM_HostParseThreads(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = testPluginMessage();
  host::Host& host = testHost();
  for (auto _ : state) {
    std::unique_ptr<host::Message> message = host.parse(u"TEST", bytes);
    benchmark::DoNotOptimize(message->materialize().children.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HostParseThreads)->Threads(1)->Threads(8)->UseRealTime();

// The same, the tree navigated where it lies (what acordhost bench measures).
void BM_HostParseInPlaceThreads(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = testPluginMessage();
  host::Host& host = testHost();
  for (auto _ : state) {
    std::unique_ptr<host::Message> message = host.parse(u"TEST", bytes);
    benchmark::DoNotOptimize(message->navigateAll());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HostParseInPlaceThreads)->Threads(1)->Threads(8)->UseRealTime();

// Parse and print as JSON: through a Node copy (range(0) 0) or from the elements (1).
void BM_HostParseAndRenderJson(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = testPluginMessage();
  host::Host& host = testHost();
  const bool inPlace = state.range(0) == 1;
  for (auto _ : state) {
    std::unique_ptr<host::Message> message = host.parse(u"TEST", bytes);
    if (inPlace) {
      message->navigateAll();
      benchmark::DoNotOptimize(host::renderJson(message->root()));
    } else {
      benchmark::DoNotOptimize(host::renderJson(message->materialize()));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HostParseAndRenderJson)->Arg(0)->Arg(1);
#endif

}  // namespace

BENCHMARK_MAIN();
