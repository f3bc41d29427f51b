// Python strings made from the host's texts, and the pieces every converter of the module
// builds its dicts from. Everything here is called with the GIL held.
//
// Names and values go into Python as the JSON tree form writes them, so that the dicts equal
// what json.loads gives for acordhost's JSON. Functions named new... return a new reference.
#ifndef ACORD_PYTHON_SRC_TEXT_H_
#define ACORD_PYTHON_SRC_TEXT_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace acordpy {

namespace py = pybind11;

// UTF-8 text (as host::escapeText makes it) as a str.
py::str utf8Text(const std::string& text);

// Whether text goes into Python as it stands: no surrogate (an unpaired one is escaped) and no
// "_x" (an underscore that may start an escape is escaped). Most names and values are so.
bool plainText(std::u16string_view text);

// A name or value as the JSON form writes it (escapes for unpaired surrogates and for
// underscores that would read as escapes), so the dicts equal acordhost's JSON. A new
// reference.
PyObject* newTreeText(std::u16string_view text);

py::str treeText(std::u16string_view text);

// Hashes UTF-16 keys, so that maps keyed by std::u16string are searched with a view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const {
    return std::hash<std::u16string_view>{}(text);
  }
};

// Element names repeat from message to message: each distinct one is made once. Used with the
// GIL held only, which guards it; bounded, as hostile input may bring any number of names.
class NameCache {
 public:
  // A new reference.
  PyObject* get(std::u16string_view name);

 private:
  static constexpr size_t kLimit = 16384;
  static constexpr size_t kLongest = 64;
  std::unordered_map<std::u16string, PyObject*, TextHash, std::equal_to<>> names_;
};

NameCache& nameCache();

// Sets dict[key] = object and gives up the reference to object.
void setStolen(PyObject* dict, PyObject* key, PyObject* object);

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_TEXT_H_
