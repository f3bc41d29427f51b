// Drives the C element operations with a program read from the input, then checks that
// the tree is still a tree: every link mirrored, no cycle, every element reached once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/include/plugin_api.h"
#include "host/support.h"
#include "host/tree.h"

namespace {

// Reading past the end gives 0 instead of failing, so an operation begun on the last byte still
// completes, with zeros for its remaining operands.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

void check(bool condition) {
  if (!condition) std::abort();
}

// The element count is an upper bound, not an exact total: elements created but never attached are
// counted yet cannot be reached from the root.
void checkTree(const CciElement* root, size_t elements) {
  // Iterative walk; a cycle would exceed the element count.
  std::vector<const CciElement*> stack{root};
  size_t seen = 0;
  while (!stack.empty()) {
    const CciElement* e = stack.back();
    stack.pop_back();
    check(++seen <= elements);
    const CciElement* previous = nullptr;
    for (const CciElement* c = e->firstChild; c != nullptr; c = c->next) {
      check(c->parent == e);
      check(host::previousOf(c) == previous);
      previous = c;
      stack.push_back(c);
    }
    // For an element without children both sides must be null.
    check(host::lastChildOf(e) == previous);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Tree tree;
  CciParser parser;
  parser.tree = &tree;
  parser.root = tree.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", &parser, false);
  std::vector<CciElement*> elements{parser.root};
  Input in{data, size};
  // The root is in the list from the start, so the modulo never divides by zero. One byte makes
  // the choice, so the index is at most 255.
  auto pick = [&]() { return elements[in.next() % elements.size()]; };
  // Shared by all calls and not cleared between them: the checks below hold only if a call also
  // sets it to 0 on success.
  int rc = 0;
  char16_t buffer[64];
  while (!in.empty() && elements.size() < 4096) {
    switch (in.next() % 10) {
      case 0: {
        char16_t name[8] = {};
        size_t n = in.next() % 8;
        // At most seven units are written, so name[7] stays the terminator. Setting the low bit
        // keeps a unit from being zero and ending the name early: 0x40 becomes 0x41.
        for (size_t i = 0; i + 1 < 8 && i < n; ++i) name[i] = static_cast<char16_t>(in.next() | 1);
        int32_t type = static_cast<int32_t>(in.next() % 4) << 24;
        CciElement* e = cpiCreateAndInitializeElement(&rc, &parser, type, name, in.next() % 3,
                                                      in.next() % 3);
        check((rc == 0) == (e != nullptr));
        if (e != nullptr) elements.push_back(e);
        break;
      }
      case 1:
        // Both picks may be the same element or an ancestor and its descendant. The result code is
        // not examined here or in the next two cases; checkTree judges the outcome.
        cpiAddAsFirstChild(&rc, pick(), pick());
        break;
      case 2:
        cpiAddAsLastChild(&rc, pick(), pick());
        break;
      case 3:
        cpiAddAfter(&rc, pick(), pick());
        break;
      case 4: {
        char16_t value[32];
        int32_t n = in.next() % 32;
        for (int32_t i = 0; i < n; ++i) value[i] = static_cast<char16_t>(in.next() << 8 | in.next());
        cpiSetElementCharacterValue(&rc, pick(), value, n);
        check(rc == 0);
        break;
      }
      case 5:
      case 6: {
        CciElement* e = pick();
        int32_t length = in.next() % 66 - 1;  // -1 .. 64
        // Taken from the read position's parity, so it uses up no input byte.
        bool name = in.at % 2 == 0;
        int32_t n = name ? cpiElementName(&rc, e, buffer, length)
                         : cpiElementCharacterValue(&rc, e, buffer, length);
        if (rc == 0) {
          // The count includes the terminating zero: 4 means three units and the zero.
          check(n >= 1 && n <= length && buffer[n - 1] == 0);
        } else if (rc == CCI_RC_BUFFER_TOO_SMALL) {
          // On a short buffer the returned count must exceed the length offered.
          check(n > length);
        } else {
          check(!name && rc == CCI_RC_WRONG_TYPE);
        }
        break;
      }
      case 7: {
        CciElement* e = pick();
        int32_t value = in.next() % 3;
        cpiSetElementCompletePrevious(&rc, e, value);
        // 0 and 1 must be accepted and read back unchanged; 2 must be refused.
        check((rc == 0) == (value != 2));
        if (rc == 0) check(cpiElementCompletePrevious(&rc, e) == value);
        break;
      }
      case 8: {
        static const int32_t ccsids[] = {437, 500, 819, 1047, 1208, 0};
        int32_t ccsid = ccsids[in.next() % 6];
        uint8_t bytes[16];
        int32_t n = in.next() % 16;
        for (int32_t i = 0; i < n; ++i) bytes[i] = in.next();
        // A guard unit just past the n requested; n is at most 15. It must survive a failed
        // conversion too.
        buffer[n] = 0x1234;
        int32_t converted = cciMbsToUcs(&rc, bytes, buffer, n, ccsid);
        check(rc == 0 ? converted == n : converted == 0);
        check(buffer[n] == 0x1234);
        break;
      }
      case 9: {
        CciElement* e = pick();
        CciElement* c = cpiFirstChild(&rc, e);
        check(rc == 0 && c == cniFirstChild(&rc, e));
        if (c != nullptr) check(cpiParent(&rc, c) == e && cpiPreviousSibling(&rc, c) == nullptr);
        CciElement* last = cpiLastChild(&rc, e);
        if (last != nullptr) check(cpiNextSibling(&rc, last) == nullptr);
        break;
      }
    }
  }
  checkTree(parser.root, elements.size());
  return 0;
}
