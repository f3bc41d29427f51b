// Any bytes as each of the three list files, then every lookup with keys taken from the
// input and fixed ones: a search must always stop inside the zero tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mtd/segment_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  using Kind = mtd::SegmentList::Kind;
  // Keys: the input's first bytes, cut to each key length, and a fixed code.
  const std::string_view head = content.substr(0, 10);
  const std::string_view code = head.size() >= 4 ? head.substr(0, 4) : std::string_view("1MHG");
  const std::string_view number = head.size() >= 3 ? head.substr(0, 3) : std::string_view("910");
  const std::string_view version =
      head.size() >= 5 ? head.substr(3, 2) : std::string_view("05");
  const std::string_view name = content.size() > 4 ? content.substr(4, 16) : content;

  for (Kind kind : {Kind::kStandards, Kind::kDefaults, Kind::kSegmentNames}) {
    const mtd::SegmentList list = mtd::SegmentList::fromBytes(content, kind);
    const auto& d = list.data();
    if (d.size() < mtd::kListZeroTail) __builtin_trap();
    for (size_t i = d.size() - mtd::kListZeroTail; i < d.size(); ++i) {
      if (d[i] != '\0') __builtin_trap();
    }
    volatile size_t sink = 0;
    for (std::string_view c : {code, std::string_view("1MHG"), std::string_view("")}) {
      if (auto s = list.findStandardNumber(c)) sink = sink + s->size();
      if (auto g = list.findGroupVersion(number, version, c)) sink = sink + static_cast<size_t>(*g);
      sink = sink + list.findDefaultVersion(c).size();
    }
    const std::string found = list.findSegmentCode(name);
    if (!found.empty() && found.size() != mtd::kSegmentCodeSize) __builtin_trap();
    sink = sink + list.findSegmentCode("").size();
  }
  return 0;
}
