// Message trees as Python dicts, in the tree form of acordhost's JSON: {"name", "type",
// "value" (absent for a name element), "children" (absent when there are none)}.
//
// treeDict makes the dicts of a host::Node tree with the GIL held. The parse path does less
// with the GIL: flatten, called without it, walks a parsed message into a FlatTree, and
// newFlatDict, with the GIL, only makes the objects from that flat array.
#ifndef ACORD_PYTHON_SRC_TREES_H_
#define ACORD_PYTHON_SRC_TREES_H_

#include <pybind11/pybind11.h>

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
// tree is walked, element names are turned into numbers (so the GIL holder hashes nothing),
// and the text that needs its escapes is escaped. With the GIL held, a loop over a flat array
// only makes the objects.

// Numbers for element names, shared by every thread of the process: a number is given out
// once per distinct name (under a mutex, rarely taken: each thread remembers the numbers it
// has seen), its Python str is made when first needed (with the GIL). Bounded, as hostile
// input may bring any number of names; a name beyond the bound has no number.
class NameNumbers {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Without the GIL.
  uint32_t number(std::u16string_view name);

  // With the GIL, which guards objects_: a new reference.
  PyObject* object(uint32_t number);

 private:
  static constexpr size_t kLimit = 16384;
  static constexpr size_t kLongest = 64;
  std::mutex mutex_;
  std::deque<std::u16string> names_;  // by number; guarded by mutex_
  std::unordered_map<std::u16string, uint32_t, TextHash, std::equal_to<>> numbers_;  // guarded
  std::vector<PyObject*> objects_;  // by number, null until made; guarded by the GIL
};

NameNumbers& nameNumbers();

// One element, in the order the dicts are made (each element, then its children's subtrees).
struct FlatElement {
  uint32_t name;              // NameNumbers' number, or kNone: then nameText
  host::NodeType type;
  host::ValueKind kind;
  bool escaped = false;       // text is in FlatTree::escaped (UTF-8), not in text
  uint32_t children = 0;
  int64_t integer = 0;
  std::u16string_view nameText;  // only when name is kNone (in the message's own tree)
  std::u16string_view text;      // kCharacter: the value (in the message's own tree)
  size_t escapedAt = 0, escapedSize = 0;
};

struct FlatTree {
  std::vector<FlatElement> elements;
  std::string escaped;  // the escaped texts one after another
};

// Called without the GIL, on a message whose elements were all navigated; the views point
// into the message, which must outlive the flat tree's use.
void flatten(const host::Element* element, FlatTree& tree, NameNumbers& numbers);

// With the GIL: the dict of the element at `at`, its subtree after it; `at` moves past them.
// A new reference.
PyObject* newFlatDict(const FlatTree& tree, size_t& at, NameNumbers& numbers);

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_TREES_H_
