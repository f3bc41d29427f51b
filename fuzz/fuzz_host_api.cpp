// Drives the C element operations with a program read from the input, then checks that
// the tree is still a tree: every link mirrored, no cycle, every element reached once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/include/plugin_api.h"
#include "host/support.h"
#include "host/tree.h"

namespace {

// A program cut short still runs its last operation to the end: past the input every read gives
// zero and the position stays put.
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

// The walk follows firstChild and next, and holds each step against the parent link, previousOf
// and lastChildOf. A ring of siblings fails the previousOf test on coming round again, and a loop
// through children fails the count. The elements argument is an upper bound, not an exact number,
// so a caller may count elements that hang elsewhere.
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
    check(host::lastChildOf(e) == previous);
  }
}

// Whether the subtrees below a and b are alike: the same names, types, values and flags,
// child for child.
bool sameBelow(CciElement* a, CciElement* b) {
  // Each pair on the stack has already matched, and only its children are compared when it is
  // popped. The names, types and values of a and b themselves are not compared, only their flags,
  // at the end.
  std::vector<std::pair<CciElement*, CciElement*>> stack{{a, b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    CciElement* c = x->firstChild;
    CciElement* d = y->firstChild;
    for (; c != nullptr && d != nullptr; c = c->next, d = d->next) {
      if (host::nameOf(c) != host::nameOf(d) || c->type != d->type ||
          host::valueKindOf(c) != host::valueKindOf(d) || host::textOf(c) != host::textOf(d) ||
          c->completePrevious != d->completePrevious || c->completeNext != d->completeNext) {
        return false;
      }
      stack.emplace_back(c, d);
    }
    // One list of children ran out before the other.
    if (c != nullptr || d != nullptr) return false;
  }
  return a->completePrevious == b->completePrevious && a->completeNext == b->completeNext;
}

// Where e lies below top: the index of each element on the way, or {-1} outside it.
std::vector<int> placeOf(const CciElement* e, const CciElement* top) {
  // Indexes go from e upwards: the second child of top's first child gives {1, 0}, and top itself
  // gives an empty path.
  std::vector<int> path;
  for (; e != top; e = e->parent) {
    // The walk passed a root without meeting top. No real index is negative, so {-1} cannot equal
    // a true place.
    if (e == nullptr) return {-1};
    int index = 0;
    for (const CciElement* c = host::previousOf(e); c != nullptr; c = host::previousOf(c)) ++index;
    path.push_back(index);
  }
  return path;
}

// Leaves e itself out, so callers of checkTree add one for the top.
size_t countBelow(const CciElement* e) {
  size_t n = 0;
  for (const CciElement* c = e->firstChild; c != nullptr; c = c->next) n += 1 + countBelow(c);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Tree tree;
  CciParser parser;
  parser.tree = &tree;
  parser.root = tree.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", &parser, false);
  std::vector<CciElement*> elements{parser.root};
  Input in{data, size};
  // The root is in the list from the start, so the remainder never divides by zero. One byte picks
  // the element, so the index is at most 255.
  auto pick = [&]() { return elements[in.next() % elements.size()]; };
  int rc = 0;
  char16_t buffer[64];
  // Names for runs: three the host knows and an id it never gave out.
  const uint32_t runIds[4] = {cpiNameId(&rc, &parser, u"F"), cpiNameId(&rc, &parser, u"G"), 0,
                              1u << 30};
  // Each turn takes at least one byte, so the loop ends with the input; the cap bounds the tree
  // for long inputs.
  while (!in.empty() && elements.size() < 4096) {
    switch (in.next() % 11) {
      case 0: {
        char16_t name[8] = {};
        size_t n = in.next() % 8;
        // Setting the low bit keeps a zero byte from ending the name early, and the last unit
        // stays zero as the terminator.
        for (size_t i = 0; i + 1 < 8 && i < n; ++i) name[i] = static_cast<char16_t>(in.next() | 1);
        int32_t type = static_cast<int32_t>(in.next() % 4) << 24;
        CciElement* e = cpiCreateAndInitializeElement(&rc, &parser, type, name, in.next() % 3,
                                                      in.next() % 3);
        check((rc == 0) == (e != nullptr));
        if (e != nullptr) elements.push_back(e);
        break;
      }
      case 1:
        // Both picks may be the same element, or one may lie above the other, so a refusal is
        // allowed here and in the next two cases. What counts is that the links still hold at the
        // end.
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
        // Zero units and lone surrogates are allowed, since the length is passed along with the
        // text.
        for (int32_t i = 0; i < n; ++i) value[i] = static_cast<char16_t>(in.next() << 8 | in.next());
        cpiSetElementCharacterValue(&rc, pick(), value, n);
        check(rc == 0);
        break;
      }
      case 5:
      case 6: {
        CciElement* e = pick();
        int32_t length = in.next() % 66 - 1;  // -1 .. 64
        // The parity of the input position chooses between name and value without spending another
        // byte.
        bool name = in.at % 2 == 0;
        int32_t n = name ? cpiElementName(&rc, e, buffer, length)
                         : cpiElementCharacterValue(&rc, e, buffer, length);
        if (rc == 0) {
          // The count returned includes the terminating zero, so even an empty text gives 1. When
          // the buffer is too small, the count is instead the size needed.
          check(n >= 1 && n <= length && buffer[n - 1] == 0);
        } else if (rc == CCI_RC_BUFFER_TOO_SMALL) {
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
        // A marker just past the output: the conversion must write no more than n units and add no
        // terminator.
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
      case 10: {
        // A run of steps built by cpiAddElementsAt and from its prepared layout, each under a
        // parent of its own that may have a child already: the same answer and subtree.
        CpiElementStepAt steps[24];
        const int32_t count = in.next() % 25;
        for (int32_t i = 0; i < count; ++i) {
          const uint8_t kind = in.next();
          // Kind 5 lies outside the 0 to 2 that other bytes give: byte 15 gives 5, byte 14 gives
          // 2.
          steps[i].kind = kind % 8 == 7 ? 5 : kind % 3;
          steps[i].nameId = runIds[in.next() % 4];
          steps[i].offset = static_cast<int8_t>(in.next());
          // The remainder keeps the sign, so counts run from -11 to 11.
          steps[i].count = static_cast<int8_t>(in.next()) % 12;
        }
        static const char16_t values[] = u"0123456789abcdefghij";
        const int32_t valueCount = in.next() % 21;
        const bool childBefore = in.next() % 2 == 0;
        CciElement* parents[2];
        // These parents are never attached to the root nor added to the elements, so later picks
        // cannot reach them.
        for (CciElement*& p : parents) {
          p = cpiCreateAndInitializeElement(&rc, &parser, CPI_ELEMENT_TYPE_NAME, u"P", 1, 0);
          check(p != nullptr);
          if (childBefore) cpiAddNameValueChild(&rc, &parser, p, u"B", values, 1);
        }
        const uint64_t table = cpiNameTable(&rc, &parser);
        // Starting from -1 keeps a code that was never set from passing as success.
        int atRc = -1;
        CciElement* atCurrent =
            cpiAddElementsAt(&atRc, &parser, parents[0], table, steps, count, values, valueCount);
        int prepareRc = -1;
        CpiRunLayout* layout = cpiPrepareRun(&prepareRc, &parser, table, steps, count);
        check((prepareRc == 0) == (layout != nullptr));
        // A run that cannot be prepared must also have been refused when added directly, with the
        // same code.
        if (layout == nullptr) {
          check(prepareRc == CCI_RC_INVALID_ARGUMENT && atRc == CCI_RC_INVALID_ARGUMENT);
          check(atCurrent == nullptr);
          break;
        }
        int usedRc = -1;
        CciElement* current =
            cpiAddPreparedRun(&usedRc, &parser, parents[1], layout, values, valueCount);
        // The layout is freed before the comparison, so the finished subtree must not depend on
        // it.
        cpiFreeRun(layout);
        check(usedRc == atRc && (current == nullptr) == (atCurrent == nullptr));
        check(sameBelow(parents[0], parents[1]));
        // The two results are different elements, so they are compared by their place below their
        // own parents.
        if (current != nullptr) check(placeOf(current, parents[1]) == placeOf(atCurrent, parents[0]));
        const size_t made = countBelow(parents[1]);
        checkTree(parents[1], made + 1);
        if (current != nullptr) {
          // What is added at the run's end comes last there.
          CciElement* after = cpiAddNameValueChild(&rc, &parser, current, u"A", values, 2);
          check(host::lastChildOf(current) == after);
          checkTree(parents[1], made + 2);
        }
        break;
      }
    }
  }
  // Elements never attached, or refused a place, are not reached from the root, so the list's size
  // is only a ceiling.
  checkTree(parser.root, elements.size());
  return 0;
}
