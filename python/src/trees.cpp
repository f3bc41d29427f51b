// Message trees as Python dicts: see trees.h.
#include "python/src/trees.h"

#include <algorithm>
#include <cstring>

#include "host/message.h"
#include "host/render.h"

namespace acordpy {

namespace {

// Strings made once and kept for the life of the process: the keys and the type names.
struct TreeStrings {
  // The struct owns these references and never drops them. Dicts take their own reference to a
  // key, so the strings can be passed to setStolen as keys without counting.
  PyObject* name = PyUnicode_InternFromString("name");
  PyObject* type = PyUnicode_InternFromString("type");
  PyObject* value = PyUnicode_InternFromString("value");
  PyObject* children = PyUnicode_InternFromString("children");
  PyObject* types[3] = {PyUnicode_InternFromString("name"), PyUnicode_InternFromString("value"),
                        PyUnicode_InternFromString("name-value")};
};

const TreeStrings& treeStrings() {
  // Built at the first call, which therefore needs the GIL. It is never deleted, so no destructor
  // touches Python objects while the process ends.
  static auto* strings = new TreeStrings;
  return *strings;
}

// Gives a borrowed reference, so a caller that hands it to setStolen must add one first. The last
// return covers a value outside the enum.
PyObject* typeName(host::NodeType type) {
  const TreeStrings& strings = treeStrings();
  switch (type) {
    case host::NodeType::kName: return strings.types[0];
    case host::NodeType::kValue: return strings.types[1];
    case host::NodeType::kNameValue: return strings.types[2];
  }
  return strings.types[0];
}

// A new reference.
PyObject* newTreeDict(const host::Node& node, NameCache& names) {
  const TreeStrings& strings = treeStrings();
  // The owning wrapper frees the half-built dict if a later step throws; release() at the end
  // passes the reference to the caller.
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  setStolen(dict.ptr(), strings.name, names.get(node.name));
  PyObject* type = typeName(node.type);
  Py_INCREF(type);
  setStolen(dict.ptr(), strings.type, type);
  // An element without a value gets no "value" key at all, and one without children no "children"
  // key.
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    setStolen(dict.ptr(), strings.value, newTreeText(*text));
  } else if (const auto* number = std::get_if<int64_t>(&node.value)) {
    PyObject* integer = PyLong_FromLongLong(*number);
    if (integer == nullptr) throw py::error_already_set();
    setStolen(dict.ptr(), strings.value, integer);
  }
  if (!node.children.empty()) {
    PyObject* children = PyList_New(static_cast<Py_ssize_t>(node.children.size()));
    if (children == nullptr) throw py::error_already_set();
    // Owns the list while the children are built, so a throw from a deeper call frees it with the
    // dicts already placed in it.
    py::object keep = py::reinterpret_steal<py::object>(children);
    for (size_t i = 0; i < node.children.size(); ++i) {
      // PyList_SET_ITEM takes the reference; a list not yet filled holds NULLs, which its
      // deallocation skips if a later child fails.
      PyList_SET_ITEM(children, static_cast<Py_ssize_t>(i), newTreeDict(node.children[i], names));
    }
    // The list needs two references here: setStolen gives up one and keep drops the other at the
    // end of the block, leaving the dict's own.
    Py_INCREF(children);
    setStolen(dict.ptr(), strings.children, children);
  }
  return dict.release().ptr();
}

}  // namespace

py::dict treeDict(const host::Node& node) {
  return py::reinterpret_steal<py::dict>(newTreeDict(node, nameCache()));
}

// Gives equal texts one number across threads, counted up from 0. The thread's own map answers
// repeats without a lock; only a text new to the thread goes to the shared table. kNone means the
// text is too long or the table is full, and the caller must then carry the text itself.
uint32_t NameNumbers::number(std::u16string_view text) {
  if (text.size() > longest_) return kNone;
  using Seen = std::unordered_map<std::u16string, uint32_t, TextHash, std::equal_to<>>;
  // Static to the thread, not to the object, so slot_ keeps the maps of different instances apart.
  // Two instances with the same slot would read each other's numbers.
  thread_local Seen seenBySlot[kSlots];
  Seen& seen = seenBySlot[slot_];
  auto found = seen.find(text);
  if (found != seen.end()) return found->second;
  // Only a shortcut past the lock. Relaxed order is enough, since a thread that still reads false
  // finds the size limit again under the mutex.
  if (full_.load(std::memory_order_relaxed)) return kNone;
  uint32_t number = kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up again under the lock, as another thread may have numbered the text since this one
    // missed it in its own map.
    auto known = numbers_.find(text);
    if (known != numbers_.end()) {
      number = known->second;
    } else if (texts_.size() < kLimit) {
      number = static_cast<uint32_t>(texts_.size());
      texts_.emplace_back(text);
      numbers_.emplace(std::u16string(text), number);
    } else {
      full_.store(true, std::memory_order_relaxed);
    }
  }
  if (number != kNone && seen.size() < kLimit) seen.emplace(std::u16string(text), number);
  return number;
}

// Makes the str of a number at its first use and keeps it. objects_ is not covered by the mutex
// but by the GIL, which the caller must hold.
PyObject* NameNumbers::object(uint32_t number) {
  if (number >= objects_.size()) objects_.resize(static_cast<size_t>(number) + 1, nullptr);
  PyObject*& object = objects_[number];
  if (object == nullptr) {
    // Copied under the lock because threads without the GIL may be adding to texts_; the str is
    // made after the lock is released.
    std::u16string text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text = texts_[number];
    }
    object = newTreeText(text);
  }
  // The table keeps its own reference for later calls, and this one goes to the caller.
  Py_INCREF(object);
  return object;
}

namespace {

// What a thread remembers of a number: 0 when it has not looked the text up yet, kNoNumber
// when the text has none, else the number plus one.
constexpr uint32_t kNoNumber = UINT32_MAX;

// The shift by one lets zero-filled storage mean "not looked up yet": number 0 is stored as 1.
uint32_t remembered(uint32_t number) {
  return number == NameNumbers::kNone ? kNoNumber : number + 1;
}

// Ids below this are remembered by id (a vector of 4 bytes each); names beyond it, only in a
// table of hostile size, go by their text.
constexpr uint32_t kIdsRemembered = 1u << 16;

struct SeenIds {
  uint64_t table = 0;             // the serial of the name table the ids are of
  std::vector<uint32_t> numbers;  // by id, as remembered() gives them
};

// Texts of up to 4 units by their units packed into one word; open addressing, linear probes.
struct SeenUnits {
  // Cannot be mistaken for a real length, since stored texts have at most 4 units.
  static constexpr uint32_t kFree = UINT32_MAX;  // the length of a free slot
  static constexpr size_t kFirstSlots = 1024;
  static constexpr size_t kMostSlots = 32768;
  struct Slot {
    uint64_t units = 0;
    uint32_t length = kFree;
    uint32_t number = 0;  // as remembered() gives it
  };
  std::vector<Slot> slots;
  size_t used = 0;

  // The first unit goes into the low 16 bits: "AB" packs to 0x00420041. More than 4 units would
  // shift past the word. Trailing zero units leave no trace, which is why the length is stored and
  // compared too.
  static uint64_t pack(std::u16string_view text) {
    uint64_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) units |= static_cast<uint64_t>(text[i]) << (16 * i);
    return units;
  }
  size_t home(uint64_t units, uint32_t length) const {
    const uint64_t hash = (units ^ length) * 0x9E3779B97F4A7C15ull;
    // The mask works as a modulo only for a power of two, which doubling from kFirstSlots keeps.
    return static_cast<size_t>(hash >> 32) & (slots.size() - 1);
  }
  // The slot of the text, or the free slot where it would go.
  Slot& find(uint64_t units, uint32_t length) {
    size_t at = home(units, length);
    // Ends because makeRoom leaves at least half of the slots free. The table must not be empty
    // when this is called.
    while (slots[at].length != kFree &&
           (slots[at].units != units || slots[at].length != length)) {
      at = (at + 1) & (slots.size() - 1);
    }
    return slots[at];
  }
  // Room for one more text, unless the table is at its bound; kept at most half full.
  bool makeRoom() {
    if (slots.empty()) {
      slots.resize(kFirstSlots);
      return true;
    }
    // With 1024 slots the 512th text still fits and the 513th doubles the table. At 32768 slots it
    // stops taking texts after 16384.
    if (2 * (used + 1) <= slots.size()) return true;
    if (slots.size() >= kMostSlots) return false;
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    // Entries are placed anew because their home slot depends on the table size; used stays the
    // same.
    for (const Slot& slot : old) {
      if (slot.length != kFree) find(slot.units, slot.length) = slot;
    }
    return true;
  }
};

}  // namespace

// Texts that need escaping get no number, so prepareText writes them out in escaped form.
uint32_t NameNumbers::numberOfAny(std::u16string_view text) {
  return plainText(text) ? number(text) : kNone;
}

// Remembers the number by the name's id, so a repeated name is neither hashed nor compared. The
// text must be the one that id has in that table, as it is read only at the first lookup.
uint32_t NameNumbers::byId(uint64_t table, uint32_t id, std::u16string_view text) {
  if (id == host::NameTable::kNone || id >= kIdsRemembered) return numberOfAny(text);
  thread_local SeenIds seenBySlot[kSlots];
  SeenIds& seen = seenBySlot[slot_];
  // An id means something only within its own table, so a change of table drops what was
  // remembered. A thread keeps one table per slot.
  if (seen.table != table) {
    seen.table = table;
    seen.numbers.clear();
  }
  if (id >= seen.numbers.size()) {
    // At least doubles, up to the bound, and new entries are 0: id 100 in an empty vector makes
    // 101 entries, id 101 then makes 202.
    seen.numbers.resize(std::min<size_t>(kIdsRemembered,
                                         std::max<size_t>(id + 1, 2 * seen.numbers.size())));
  }
  uint32_t& known = seen.numbers[id];
  // A missing number is remembered as well, so a name without one is not looked up again under
  // this id.
  if (known == 0) known = remembered(numberOfAny(text));
  return known == kNoNumber ? kNone : known - 1;
}

// The short way for values, which have no id: the packed units serve as the key. Longer texts
// return kNone at once, which also keeps pack within its 4 units.
uint32_t NameNumbers::byUnits(std::u16string_view text) {
  if (text.size() > 4 || text.size() > longest_) return kNone;
  thread_local SeenUnits seenBySlot[kSlots];
  SeenUnits& seen = seenBySlot[slot_];
  const uint64_t units = SeenUnits::pack(text);
  const auto length = static_cast<uint32_t>(text.size());
  if (!seen.slots.empty()) {
    const SeenUnits::Slot& slot = seen.find(units, length);
    if (slot.length != SeenUnits::kFree) {
      return slot.number == kNoNumber ? kNone : slot.number - 1;
    }
  }
  const uint32_t number = numberOfAny(text);
  if (seen.makeRoom()) {
    // Searched again, because makeRoom may have created or moved the slots since the first search.
    // When there is no room the number is still right, just not remembered.
    SeenUnits::Slot& slot = seen.find(units, length);
    slot = SeenUnits::Slot{units, length, remembered(number)};
    ++seen.used;
  }
  return number;
}

NameNumbers& nameNumbers() {
  // The first call may come from a thread without the GIL; C++ makes the initialization of a local
  // static safe between threads. Never deleted, so the strings it holds are never released.
  static auto* numbers = new NameNumbers(0, 64);
  return *numbers;
}

// A separate numbering from nameNumbers: a number must be turned back into a str by the instance
// that gave it.
NameNumbers& valueNumbers() {
  static auto* numbers = new NameNumbers(1, 4);
  return *numbers;
}

namespace {

// Without the GIL: text as its str will hold it, by its number when it has one.
void prepareText(std::u16string_view text, uint32_t number, FlatTree& tree, FlatText& flat) {
  if (number != NameNumbers::kNone) {
    flat.form = FlatText::Form::kNumber;
    flat.number = number;
    return;
  }
  // An offset and not a pointer, since tree.bytes may move as it grows.
  flat.at = tree.bytes.size();
  // Plain text with all units below 0x80 takes one byte per unit, so size is also the length of
  // the str.
  bool ascii = plainText(text);
  for (size_t i = 0; ascii && i < text.size(); ++i) ascii = text[i] < 0x80;
  if (ascii) {
    flat.form = FlatText::Form::kAscii;
    tree.bytes.resize(flat.at + text.size());
    char* out = tree.bytes.data() + flat.at;
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
  } else {
    flat.form = FlatText::Form::kUtf8;
    tree.bytes += host::escapeText(text, host::EscapeContext::kJson);
  }
  flat.size = tree.bytes.size() - flat.at;
}

// With the GIL: a new reference.
PyObject* newFlatText(const FlatTree& tree, const FlatText& flat, NameNumbers& numbers) {
  const char* bytes = tree.bytes.data() + flat.at;
  const auto size = static_cast<Py_ssize_t>(flat.size);
  PyObject* object = nullptr;
  switch (flat.form) {
    // Returns directly, since object() already gives a new reference and throws by itself on
    // failure.
    case FlatText::Form::kNumber: return numbers.object(flat.number);
    case FlatText::Form::kAscii:
      // A maximum character of 127 gives a str stored as one byte per character, so the bytes can
      // be copied straight in without decoding.
      object = PyUnicode_New(size, 127);
      if (object != nullptr) std::memcpy(PyUnicode_DATA(object), bytes, flat.size);
      break;
    case FlatText::Form::kUtf8: object = PyUnicode_DecodeUTF8(bytes, size, "strict"); break;
  }
  if (object == nullptr) throw py::error_already_set();
  return object;
}

// Writes the subtree in preorder, each element before its children, with the count of direct
// children as the only structure. A with children B and D, where B has child C, becomes A, B, C, D
// with counts 2, 1, 0, 0.
void flattenInto(const host::Element* element, FlatTree& tree, NameNumbers& names,
                 NameNumbers& values) {
  size_t at = tree.elements.size();
  // Takes the element's place before its children take theirs. It is addressed by index from here
  // on, as the recursion may move the vector.
  tree.elements.emplace_back();
  {
    FlatElement flat;
    const host::Tree* owner = host::treeOf(element);
    const std::u16string_view name = owner->name(element);
    prepareText(name,
                names.byId(owner->names().serial(), host::Tree::tableIdOf(element), name),
                tree, flat.name);
    flat.type = host::Message::type(element);
    flat.kind = host::valueKindOf(element);
    if (flat.kind == host::ValueKind::kCharacter) {
      const std::u16string_view text = host::textOf(element);
      prepareText(text, values.byUnits(text), tree, flat.text);
    } else if (flat.kind == host::ValueKind::kInteger) {
      flat.integer = element->integer;
    }
    tree.elements[at] = flat;
  }
  uint32_t children = 0;
  for (const host::Element* child = element->firstChild; child != nullptr; child = child->next) {
    flattenInto(child, tree, names, values);
    ++children;
  }
  // Known only after the walk over the children, so it is filled in last.
  tree.elements[at].children = children;
}

// With the GIL: the dict of the element at `at`, its subtree after it; `at` moves past them.
PyObject* newFlatDictAt(const FlatTree& tree, size_t& at, NameNumbers& names,
                        NameNumbers& values) {
  const TreeStrings& strings = treeStrings();
  // Steps past this element, so `at` now stands at its first child, if it has one.
  const FlatElement& flat = tree.elements[at++];
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  setStolen(dict.ptr(), strings.name, newFlatText(tree, flat.name, names));
  PyObject* type = typeName(flat.type);
  Py_INCREF(type);
  setStolen(dict.ptr(), strings.type, type);
  if (flat.kind == host::ValueKind::kCharacter) {
    setStolen(dict.ptr(), strings.value, newFlatText(tree, flat.text, values));
  } else if (flat.kind == host::ValueKind::kInteger) {
    PyObject* integer = PyLong_FromLongLong(flat.integer);
    if (integer == nullptr) throw py::error_already_set();
    setStolen(dict.ptr(), strings.value, integer);
  }
  if (flat.children > 0) {
    PyObject* children = PyList_New(static_cast<Py_ssize_t>(flat.children));
    if (children == nullptr) throw py::error_already_set();
    py::object keep = py::reinterpret_steal<py::object>(children);
    // Each call leaves `at` just past the child's subtree, where the next child begins, so the
    // children must be read in this order. For A, B, C, D with counts 2, 1, 0, 0, B takes index 1,
    // its child C index 2, and D index 3.
    for (uint32_t i = 0; i < flat.children; ++i) {
      PyList_SET_ITEM(children, static_cast<Py_ssize_t>(i),
                      newFlatDictAt(tree, at, names, values));
    }
    Py_INCREF(children);
    setStolen(dict.ptr(), strings.children, children);
  }
  return dict.release().ptr();
}

}  // namespace

// Makes no Python object, so it can run without the GIL. It appends to the tree, and newFlatDict
// reads only the first element and its subtree.
void flatten(const host::Element* element, FlatTree& tree) {
  flattenInto(element, tree, nameNumbers(), valueNumbers());
}

PyObject* newFlatDict(const FlatTree& tree) {
  // The root stands first in preorder, so the tree must hold at least one element.
  size_t at = 0;
  return newFlatDictAt(tree, at, nameNumbers(), valueNumbers());
}

}  // namespace acordpy
