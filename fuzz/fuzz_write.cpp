// Arbitrary trees written by the real plug-in through the host. The input is read as a
// small program that builds the tree: each byte picks an operation (open a segment, a group
// or a Tran, add a character or integer field, close), names come from a list that mixes
// the metadata's names with unknown and hostile ones and the extra element's, values from
// the following bytes. The first byte chooses the code page (bit 0x01) and whether segment
// lengths are tolerated (bit 0x02, ACORD_TOLERANT_LENGTHS).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/exception.h"
#include "host/node.h"
#include "tests/e2e/e2e_support.h"

namespace {

const char16_t* const kSegmentNames[] = {
    u"_1MHG", u"_2TRG", u"_2TCG", u"_3MTG", u"MessageHeader", u"TransactionHeaderA", u"Driver",
    u"PolicyInfo3", u"Tran", u"_", u"_5", u"Unknown", u"_../x", u"_5DR\\"};
const char16_t* const kFieldNames[] = {
    u"Header", u"Code", u"Length", u"Version", u"VERNO", u"DriverName", u"Birth", u"Spare",
    u"Coverage", u"CovCode", u"CovLimit", u"Standard", u"StdNo", u"StdVer", u"Gap", u"X",
    u"Extra\u2026"};
constexpr size_t kFieldNameCount = std::size(kFieldNames);

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  std::u16string text() {
    size_t n = byte() % 40;
    // Now and then a value longer than the first read buffer of the writer.
    if (n == 39) n = 1500;
    std::u16string out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(done() ? u'Q' : byte()));
    return out;
  }
  int64_t number() {
    int64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

host::Node node(host::NodeType type, const char16_t* name) {
  host::Node n;
  n.type = type;
  n.name = name;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader in(data, size);
  const uint8_t first = in.byte();
  const int32_t ccsid = first % 2 ? 500 : 437;
  setenv("ACORD_TOLERANT_LENGTHS", (first & 0x02) != 0 ? "1" : "0", 1);
  host::Node root = node(host::NodeType::kName, u"ACORD");
  std::vector<host::Node*> open{&root};
  for (int steps = 0; !in.done() && steps < 2000; ++steps) {
    host::Node& parent = *open.back();
    uint8_t op = in.byte();
    switch (op % 6) {
      case 0:
        if (open.size() < 8) {
          parent.children.push_back(node(host::NodeType::kName, kSegmentNames[in.byte() % 14]));
          open.push_back(&parent.children.back());
        }
        break;
      case 1:
        if (open.size() < 8) {
          parent.children.push_back(node(host::NodeType::kName, kFieldNames[in.byte() % kFieldNameCount]));
          open.push_back(&parent.children.back());
        }
        break;
      case 2: {
        host::Node f = node(host::NodeType::kNameValue, kFieldNames[in.byte() % kFieldNameCount]);
        f.value = in.text();
        parent.children.push_back(std::move(f));
        break;
      }
      case 3: {
        host::Node f = node(host::NodeType::kNameValue, kFieldNames[in.byte() % kFieldNameCount]);
        f.value = in.number();
        parent.children.push_back(std::move(f));
        break;
      }
      case 4: {
        // A name element whose value is a value child.
        host::Node f = node(host::NodeType::kName, kFieldNames[in.byte() % kFieldNameCount]);
        host::Node v = node(host::NodeType::kValue, u"");
        v.value = in.text();
        f.children.push_back(std::move(v));
        parent.children.push_back(std::move(f));
        break;
      }
      default:
        if (open.size() > 1) open.pop_back();
        break;
    }
  }
  try {
    auto m = e2e::Environment::get().host().create(u"ACORD", e2e::properties(ccsid));
    m->buildTree(root);
    m->write();
  } catch (const host::ParseException&) {
  }
  return 0;
}
