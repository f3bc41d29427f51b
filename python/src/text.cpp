// Python strings from the host's texts: see text.h.
#include "python/src/text.h"

#include "host/render.h"

namespace acordpy {

py::str utf8Text(const std::string& text) {
  PyObject* object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                          "strict");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

// Whether text goes into Python as it stands: no surrogate (an unpaired one is escaped) and no
// "_x" (an underscore that may start an escape is escaped). Most names and values are so.
bool plainText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;
    if (unit == u'_' && i + 1 < text.size() && text[i + 1] == u'x') return false;
  }
  return true;
}

// A name or value as the JSON form writes it (escapes for unpaired surrogates and for
// underscores that would read as escapes), so the dicts equal acordhost's JSON. A new
// reference.
PyObject* newTreeText(std::u16string_view text) {
  if (plainText(text)) {
    PyObject* object = PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, text.data(),
                                                 static_cast<Py_ssize_t>(text.size()));
    if (object == nullptr) throw py::error_already_set();
    return object;
  }
  std::string utf8 = host::escapeText(text, host::EscapeContext::kJson);
  PyObject* object =
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
  if (object == nullptr) throw py::error_already_set();
  return object;
}

py::str treeText(std::u16string_view text) {
  return py::reinterpret_steal<py::str>(newTreeText(text));
}

PyObject* NameCache::get(std::u16string_view name) {
  auto found = names_.find(name);
  if (found != names_.end()) {
    Py_INCREF(found->second);
    return found->second;
  }
  PyObject* object = newTreeText(name);
  if (names_.size() < kLimit && name.size() <= kLongest) {
    Py_INCREF(object);
    names_.emplace(std::u16string(name), object);
  }
  return object;
}

NameCache& nameCache() {
  static auto* cache = new NameCache;
  return *cache;
}

// Sets dict[key] = object and gives up the reference to object.
void setStolen(PyObject* dict, PyObject* key, PyObject* object) {
  int failed = PyDict_SetItem(dict, key, object);
  Py_DECREF(object);
  if (failed != 0) throw py::error_already_set();
}

}  // namespace acordpy
