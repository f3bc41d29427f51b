// Message trees as Python dicts, in the tree form of acordhost's JSON: {"name", "type",
// "value" (absent for a name element), "children" (absent when there are none)}.
//
// treeDict makes the dicts of a host::Node tree with the GIL held. The parse path does less
// with the GIL: flatten, called without it, walks a parsed message into a FlatTree, and
// newFlatDict, with the GIL, only makes the objects from that flat array.
#ifndef ACORD_PYTHON_SRC_TREES_H_
#define ACORD_PYTHON_SRC_TREES_H_

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/node.h"
#include "host/tree.h"
#include "python/src/text.h"

namespace acordpy {

namespace py = pybind11;

// The dict of a tree (with the GIL).
py::dict treeDict(const host::Node& node);

// ---- Trees in a compact form made without the GIL ----
//
// Making the dicts needs the GIL; everything that does not is done before it is taken: the
// tree is walked into a flat array that owns its texts (the message can be freed at once),
// element names and short values are turned into numbers (so the GIL holder hashes nothing
// and makes each such str once per process), and every other text is made ready to be copied
// into a str as it stands: ASCII bytes, or UTF-8 with its escapes. With the GIL held, one
// loop over the array only makes the objects.

// Numbers for texts that repeat (element names; short values), shared by every thread of the
// process: a number is given out once per distinct text (under a mutex, rarely taken: each
// thread remembers the numbers it has seen, and once the table is full nobody takes it), its
// Python str is made when first needed (with the GIL). Bounded, as hostile input may bring any
// number of texts; a text beyond the bounds has no number.
class NameNumbers {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // slot tells apart the tables of the process (each thread keeps what it has seen of each).
  NameNumbers(size_t slot, size_t longest) : slot_(slot), longest_(longest) {}

  // Without the GIL; only for plain text (text.h).
  uint32_t number(std::u16string_view text);

  // Without the GIL: the number of any text, or kNone when it has none or is not plain text
  // (text.h). byId: an element name, by its id in the name table of serial `table`
  // (NameTable::kNone: a name the tree keeps itself, found by its text); remembered per
  // thread in a vector by id, so that a name seen before costs one load, not a hash of its
  // characters. byUnits: a text of at most 4 units, remembered per thread by its units packed
  // into one word, in a small open-addressed table.
  uint32_t byId(uint64_t table, uint32_t id, std::u16string_view text);
  uint32_t byUnits(std::u16string_view text);

  // With the GIL, which guards objects_: a new reference.
  PyObject* object(uint32_t number);

  static constexpr size_t kSlots = 2;

 private:
  static constexpr size_t kLimit = 16384;
  // number(text) when text is plain, else kNone.
  uint32_t numberOfAny(std::u16string_view text);

  const size_t slot_;
  const size_t longest_;
  std::mutex mutex_;
  std::atomic<bool> full_{false};
  std::deque<std::u16string> texts_;  // by number; guarded by mutex_
  std::unordered_map<std::u16string, uint32_t, TextHash, std::equal_to<>> numbers_;  // guarded
  std::vector<PyObject*> objects_;  // by number, null until made; guarded by the GIL
};

// Element names (up to 64 units).
NameNumbers& nameNumbers();
// Character values short enough to repeat often (blanks, flags, codes: up to 4 units).
NameNumbers& valueNumbers();

// A name or value of a flat tree: a number, or bytes in FlatTree::bytes.
struct FlatText {
  enum class Form : uint8_t { kNumber, kAscii, kUtf8 };
  Form form = Form::kAscii;
  uint32_t number = 0;    // kNumber
  size_t at = 0, size = 0;  // kAscii and kUtf8: the bytes
};

// One element, in the order the dicts are made (each element, then its children's subtrees).
struct FlatElement {
  FlatText name;
  FlatText text;  // kCharacter: the value
  host::NodeType type;
  host::ValueKind kind;
  uint32_t children = 0;
  int64_t integer = 0;
};

struct FlatTree {
  std::vector<FlatElement> elements;
  std::string bytes;  // the texts that have no number, one after another

  void clear() {
    elements.clear();
    bytes.clear();
  }
};

// Called without the GIL, on a message whose elements were all navigated; the flat tree
// keeps nothing of the message.
void flatten(const host::Element* element, FlatTree& tree);

// With the GIL: the dict of the tree. A new reference.
PyObject* newFlatDict(const FlatTree& tree);

// With the GIL: while one lives, on any thread, the cyclic garbage collector does not run.
// The objects of a call are made batch by batch and cannot form cycles; without it, a
// collection would start every few hundred dicts and walk every tree made so far (and, with
// many threads calling at once, the trees of all of them). The pauses of all threads are
// counted, so that the collector runs again once the last of them ends, and only if it ran
// before the first began. Made and destroyed with the GIL held, which guards the count.
class CollectorPause {
 public:
  CollectorPause() {
    State& state = shared();
    if (state.pauses++ == 0) state.enabled = PyGC_Disable() == 1;
  }
  ~CollectorPause() {
    State& state = shared();
    if (--state.pauses == 0 && state.enabled) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  struct State {
    size_t pauses = 0;
    bool enabled = false;
  };
  static State& shared() {
    static State state;
    return state;
  }
};

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_TREES_H_
