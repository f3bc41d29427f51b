// Message trees as Python dicts: see trees.h.
#include "python/src/trees.h"

#include "host/message.h"
#include "host/render.h"

namespace acordpy {

namespace {

// Strings made once and kept for the life of the process: the keys and the type names.
struct TreeStrings {
  PyObject* name = PyUnicode_InternFromString("name");
  PyObject* type = PyUnicode_InternFromString("type");
  PyObject* value = PyUnicode_InternFromString("value");
  PyObject* children = PyUnicode_InternFromString("children");
  PyObject* types[3] = {PyUnicode_InternFromString("name"), PyUnicode_InternFromString("value"),
                        PyUnicode_InternFromString("name-value")};
};

const TreeStrings& treeStrings() {
  static auto* strings = new TreeStrings;
  return *strings;
}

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
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  setStolen(dict.ptr(), strings.name, names.get(node.name));
  PyObject* type = typeName(node.type);
  Py_INCREF(type);
  setStolen(dict.ptr(), strings.type, type);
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
    py::object keep = py::reinterpret_steal<py::object>(children);
    for (size_t i = 0; i < node.children.size(); ++i) {
      // PyList_SET_ITEM takes the reference; a list not yet filled holds NULLs, which its
      // deallocation skips if a later child fails.
      PyList_SET_ITEM(children, static_cast<Py_ssize_t>(i), newTreeDict(node.children[i], names));
    }
    Py_INCREF(children);
    setStolen(dict.ptr(), strings.children, children);
  }
  return dict.release().ptr();
}

}  // namespace

py::dict treeDict(const host::Node& node) {
  return py::reinterpret_steal<py::dict>(newTreeDict(node, nameCache()));
}

uint32_t NameNumbers::number(std::u16string_view name) {
  if (name.size() > kLongest) return kNone;
  thread_local std::unordered_map<std::u16string, uint32_t, TextHash, std::equal_to<>> seen;
  auto found = seen.find(name);
  if (found != seen.end()) return found->second;
  uint32_t number = kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = numbers_.find(name);
    if (known != numbers_.end()) {
      number = known->second;
    } else if (names_.size() < kLimit) {
      number = static_cast<uint32_t>(names_.size());
      names_.emplace_back(name);
      numbers_.emplace(std::u16string(name), number);
    }
  }
  if (number != kNone && seen.size() < kLimit) seen.emplace(std::u16string(name), number);
  return number;
}

PyObject* NameNumbers::object(uint32_t number) {
  if (number >= objects_.size()) objects_.resize(static_cast<size_t>(number) + 1, nullptr);
  PyObject*& object = objects_[number];
  if (object == nullptr) {
    std::u16string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      name = names_[number];
    }
    object = newTreeText(name);
  }
  Py_INCREF(object);
  return object;
}

NameNumbers& nameNumbers() {
  static auto* numbers = new NameNumbers;
  return *numbers;
}

void flatten(const host::Element* element, FlatTree& tree, NameNumbers& numbers) {
  size_t at = tree.elements.size();
  tree.elements.emplace_back();
  {
    FlatElement& flat = tree.elements.back();
    std::u16string_view name = host::nameOf(element);
    flat.name = plainText(name) ? numbers.number(name) : NameNumbers::kNone;
    if (flat.name == NameNumbers::kNone) flat.nameText = name;
    flat.type = host::Message::type(element);
    flat.kind = host::valueKindOf(element);
    if (flat.kind == host::ValueKind::kCharacter) {
      std::u16string_view text = host::textOf(element);
      if (plainText(text)) {
        flat.text = text;
      } else {
        flat.escaped = true;
        flat.escapedAt = tree.escaped.size();
        tree.escaped += host::escapeText(text, host::EscapeContext::kJson);
        flat.escapedSize = tree.escaped.size() - flat.escapedAt;
      }
    } else if (flat.kind == host::ValueKind::kInteger) {
      flat.integer = element->integer;
    }
  }
  uint32_t children = 0;
  for (const host::Element* child = element->firstChild; child != nullptr; child = child->next) {
    flatten(child, tree, numbers);
    ++children;
  }
  tree.elements[at].children = children;
}

PyObject* newFlatDict(const FlatTree& tree, size_t& at, NameNumbers& numbers) {
  const TreeStrings& strings = treeStrings();
  const FlatElement& flat = tree.elements[at++];
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  setStolen(dict.ptr(), strings.name, flat.name != NameNumbers::kNone
                                          ? numbers.object(flat.name)
                                          : newTreeText(flat.nameText));
  PyObject* type = typeName(flat.type);
  Py_INCREF(type);
  setStolen(dict.ptr(), strings.type, type);
  if (flat.kind == host::ValueKind::kCharacter) {
    PyObject* text =
        flat.escaped
            ? PyUnicode_DecodeUTF8(tree.escaped.data() + flat.escapedAt,
                                   static_cast<Py_ssize_t>(flat.escapedSize), "strict")
            : PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, flat.text.data(),
                                        static_cast<Py_ssize_t>(flat.text.size()));
    if (text == nullptr) throw py::error_already_set();
    setStolen(dict.ptr(), strings.value, text);
  } else if (flat.kind == host::ValueKind::kInteger) {
    PyObject* integer = PyLong_FromLongLong(flat.integer);
    if (integer == nullptr) throw py::error_already_set();
    setStolen(dict.ptr(), strings.value, integer);
  }
  if (flat.children > 0) {
    PyObject* children = PyList_New(static_cast<Py_ssize_t>(flat.children));
    if (children == nullptr) throw py::error_already_set();
    py::object keep = py::reinterpret_steal<py::object>(children);
    for (uint32_t i = 0; i < flat.children; ++i) {
      PyList_SET_ITEM(children, static_cast<Py_ssize_t>(i), newFlatDict(tree, at, numbers));
    }
    Py_INCREF(children);
    setStolen(dict.ptr(), strings.children, children);
  }
  return dict.release().ptr();
}

}  // namespace acordpy
