// The compiled half of the `acord` package: a Host that loads the parser plug-in once and
// parses, writes and sends management messages with it, in the tree form of acordhost's JSON.
//
// The plug-in does its work with the GIL released, so one Host serves many Python threads at
// once (host::Host lets many threads parse different messages). Python objects are only made
// and read with the GIL held: bytes are taken before the release, trees are turned into dicts
// after it.
//
// A plug-in reads its metadata directory (ACORDMETADIR) when it is loaded, and a plug-in file
// can be loaded only once per process. So the loaded plug-ins live for the whole process, one
// per file, and every Host of the process shares them and their one metadata directory; a Host
// that asks for another directory is refused.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/codepage.h"
#include "host/exception.h"
#include "host/loader.h"
#include "host/management.h"
#include "host/message.h"
#include "host/node.h"
#include "host/render.h"
#include "host/split.h"
#include "host/tree.h"
#include "host/views.h"

namespace py = pybind11;

namespace {

constexpr const char16_t* kParserClass = u"ACORD";
constexpr const char16_t* kManagementSet = u"SYSTMGMT";
constexpr const char* kMetadataVariable = "ACORDMETADIR";
constexpr const char* kTolerantVariable = "ACORD_TOLERANT_LENGTHS";
// Messages parsed per release of the GIL: bounds the trees held before they become dicts.
constexpr size_t kMessagesPerBatch = 64;

// ---- The process's loaded plug-ins ----

struct Engine {
  host::Host host;
  std::string plugin;  // the path as loaded
};

struct ProcessState {
  std::mutex mutex;
  // By the plug-in file's canonical path. Never emptied: a plug-in is loaded once per process.
  std::map<std::string, std::shared_ptr<Engine>> engines;
  bool fixed = false;     // set by the first successful load
  std::string metadata;   // the directory every plug-in of the process read ("" none given)
  bool tolerant = false;  // whether the first load set ACORD_TOLERANT_LENGTHS
  // The fields views' reading of that directory, without and with labels.tsv: made when first
  // asked for, kept for the process's life (the layouts they load stay cached in them).
  std::mutex viewsMutex;
  std::unique_ptr<host::ViewMetadata> views[2];  // guarded by viewsMutex
};

ProcessState& processState() {
  // Never destroyed: the plug-ins stay loaded until the process ends.
  static auto* state = new ProcessState;
  return *state;
}

std::string canonical(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

// Sets an environment variable for the length of a load, putting the old value back unless
// kept.
class EnvironmentChange {
 public:
  EnvironmentChange(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;
  ~EnvironmentChange() {
    if (kept_) return;
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void keep() { kept_ = true; }

 private:
  const char* name_;
  std::optional<std::string> old_;
  bool kept_ = false;
};

// OSError(errno, text, path) (Python picks the subclass of the errno), or OSError(text) when
// there is no errno.
[[noreturn]] void raiseOsError(int error, const std::string& text, const std::string& path) {
  py::object oserror = py::reinterpret_borrow<py::object>(PyExc_OSError);
  py::object instance = error == 0      ? oserror(text)
                        : path.empty() ? oserror(error, text)
                                       : oserror(error, text, path);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

// ---- Text ----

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

// Texts of a plug-in exception are single-byte code page 437.
py::str cp437Text(const std::string& text) {
  PyObject* object = PyUnicode_Decode(text.data(), static_cast<Py_ssize_t>(text.size()),
                                      "cp437", "strict");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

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

// Element names repeat from message to message: each distinct one is made once. Used with the
// GIL held only, which guards it; bounded, as hostile input may bring any number of names.
class NameCache {
 public:
  // A new reference.
  PyObject* get(std::u16string_view name) {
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

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const {
      return std::hash<std::u16string_view>{}(text);
    }
  };
  static constexpr size_t kLimit = 16384;
  static constexpr size_t kLongest = 64;
  std::unordered_map<std::u16string, PyObject*, Hash, std::equal_to<>> names_;
};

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

py::dict treeDict(const host::Node& node) {
  return py::reinterpret_steal<py::dict>(newTreeDict(node, nameCache()));
}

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
  uint32_t number(std::u16string_view name) {
    if (name.size() > kLongest) return kNone;
    thread_local std::unordered_map<std::u16string, uint32_t, Hash, std::equal_to<>> seen;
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

  // With the GIL, which guards objects_: a new reference.
  PyObject* object(uint32_t number) {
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

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view text) const {
      return std::hash<std::u16string_view>{}(text);
    }
  };
  static constexpr size_t kLimit = 16384;
  static constexpr size_t kLongest = 64;
  std::mutex mutex_;
  std::deque<std::u16string> names_;  // by number; guarded by mutex_
  std::unordered_map<std::u16string, uint32_t, Hash, std::equal_to<>> numbers_;  // guarded
  std::vector<PyObject*> objects_;  // by number, null until made; guarded by the GIL
};

NameNumbers& nameNumbers() {
  static auto* numbers = new NameNumbers;
  return *numbers;
}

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

// With the GIL: the dict of the element at `at`, its subtree after it; `at` moves past them.
// A new reference.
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

// ---- The fields view as Python objects ----

// Keys of the fields view's dicts, made once for the life of the process.
struct ViewStrings {
  PyObject* segments = PyUnicode_InternFromString("segments");
  PyObject* code = PyUnicode_InternFromString("code");
  PyObject* transaction = PyUnicode_InternFromString("transaction");
  PyObject* fields = PyUnicode_InternFromString("fields");
  PyObject* name = PyUnicode_InternFromString("name");
  PyObject* value = PyUnicode_InternFromString("value");
  PyObject* label = PyUnicode_InternFromString("label");
};

const ViewStrings& viewStrings() {
  static auto* strings = new ViewStrings;
  return *strings;
}

// A typed value as json.loads reads acordhost's JSON of it: a number without a fraction is
// an int, one with a fraction a float (or, when decimalType is given, decimalType(text), as
// json.loads(parse_float=decimal.Decimal) gives); a boolean is True or False; dates, times
// and text are str. A new reference.
PyObject* newViewValue(const host::TypedValue& value, PyObject* decimalType) {
  if (value.type == host::FieldType::kBoolean) {
    PyObject* flag = value.value == u"true" ? Py_True : Py_False;
    Py_INCREF(flag);
    return flag;
  }
  if (value.type != host::FieldType::kNumber) return newTreeText(value.value);
  // The typing rules make numbers of ASCII digits, one optional "-" and one optional ".".
  std::string text;
  text.reserve(value.value.size());
  bool fraction = false;
  for (char16_t unit : value.value) {
    if (unit > 0x7F) return newTreeText(value.value);  // not a number's text: keep it whole
    if (unit == u'.') fraction = true;
    text += static_cast<char>(unit);
  }
  PyObject* object = nullptr;
  if (!fraction) {
    object = PyLong_FromString(text.c_str(), nullptr, 10);
  } else if (decimalType != nullptr) {
    PyObject* digits = PyUnicode_FromStringAndSize(text.data(),
                                                   static_cast<Py_ssize_t>(text.size()));
    if (digits == nullptr) throw py::error_already_set();
    object = PyObject_CallOneArg(decimalType, digits);
    Py_DECREF(digits);
  } else {
    double number = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    object = PyFloat_FromDouble(number);
  }
  if (object == nullptr) throw py::error_already_set();
  return object;
}

// {"segments": [{"code": .., "transaction": .., "fields": [{"name": .., "value": ..,
// "label": ..}, ...]}, ...]}: what json.loads gives for acordhost's JSON of the view.
// A new reference.
PyObject* newFieldsDict(const host::FieldsView& view, bool labels, PyObject* decimalType,
                        NameCache& names) {
  const ViewStrings& strings = viewStrings();
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  PyObject* segments = PyList_New(static_cast<Py_ssize_t>(view.segments.size()));
  if (segments == nullptr) throw py::error_already_set();
  Py_INCREF(segments);
  setStolen(dict.ptr(), strings.segments, segments);
  py::object keepSegments = py::reinterpret_steal<py::object>(segments);
  for (size_t s = 0; s < view.segments.size(); ++s) {
    const host::ViewSegment& segment = view.segments[s];
    PyObject* segmentDict = PyDict_New();
    if (segmentDict == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(segments, static_cast<Py_ssize_t>(s), segmentDict);
    setStolen(segmentDict, strings.code, names.get(segment.code));
    PyObject* transaction = PyLong_FromSize_t(segment.transaction);
    if (transaction == nullptr) throw py::error_already_set();
    setStolen(segmentDict, strings.transaction, transaction);
    PyObject* fields = PyList_New(static_cast<Py_ssize_t>(segment.fields.size()));
    if (fields == nullptr) throw py::error_already_set();
    Py_INCREF(fields);
    setStolen(segmentDict, strings.fields, fields);
    py::object keepFields = py::reinterpret_steal<py::object>(fields);
    for (size_t f = 0; f < segment.fields.size(); ++f) {
      const host::ViewField& field = segment.fields[f];
      PyObject* fieldDict = PyDict_New();
      if (fieldDict == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(fields, static_cast<Py_ssize_t>(f), fieldDict);
      setStolen(fieldDict, strings.name, names.get(field.name));
      setStolen(fieldDict, strings.value, newViewValue(field.value, decimalType));
      if (labels && field.label) {
        setStolen(fieldDict, strings.label, newTreeText(*field.label));
      }
    }
  }
  return dict.release().ptr();
}

// ---- Failures, caught without the GIL and raised with it ----

struct Failure {
  enum class Kind { kMessage, kValue, kOs, kMemory, kRuntime };
  Kind kind = Kind::kRuntime;
  std::string text;  // what() of anything but a plug-in exception
  // A plug-in exception.
  uint32_t number = 0;
  int type = 0;
  std::string function;
  std::string source;
  int line = 0;
  std::u16string catalog;
  std::string trace;
  std::vector<std::string> inserts;
  // Where: the message's index in its data (or the tree's in a write) and its byte offset.
  size_t index = 0;
  std::optional<size_t> offset;
  // In a write: the segment element the write stopped at, when it can be told.
  std::optional<size_t> segmentIndex;
  std::string segmentPath;
  // In a parse: the segment the exception names (host::rejectedSegment), when it names one.
  std::optional<size_t> rejectedIndex;
  std::u16string rejectedCode;
  size_t rejectedOffset = 0;  // in the data, before runs are expanded
  int error = 0;  // errno of an OS failure
};

// Call inside a catch block.
Failure currentFailure() {
  Failure failure;
  try {
    throw;
  } catch (const host::ParseException& error) {
    failure.kind = Failure::Kind::kMessage;
    failure.number = error.messageNumber();
    failure.type = error.type();
    failure.function = error.function();
    failure.source = error.sourceFile();
    failure.line = error.line();
    failure.catalog = error.catalog();
    failure.trace = error.traceText();
    failure.inserts = error.inserts();
    failure.text = error.what();
  } catch (const host::LoadError& error) {
    failure.kind = Failure::Kind::kOs;
    failure.text = error.what();
  } catch (const host::RenderError& error) {
    failure.kind = Failure::Kind::kValue;
    failure.text = error.what();
  } catch (const std::invalid_argument& error) {
    failure.kind = Failure::Kind::kValue;
    failure.text = error.what();
  } catch (const std::bad_alloc&) {
    failure.kind = Failure::Kind::kMemory;
  } catch (const std::exception& error) {
    failure.kind = Failure::Kind::kValue;
    failure.text = error.what();
  } catch (...) {
    failure.kind = Failure::Kind::kRuntime;
    failure.text = "unknown error";
  }
  return failure;
}

// Names the segment a rejected message's exception points at, as acordhost's error line does.
void noteRejectedSegment(Failure& failure, std::span<const uint8_t> message,
                         const host::ByteTable& table, size_t messageOffset) {
  if (failure.kind != Failure::Kind::kMessage) return;
  std::optional<host::SegmentPlace> place =
      host::rejectedSegment(host::segmentPlaces(message, table), failure.inserts);
  if (!place) return;
  std::u16string code;
  for (char c : place->code) code += table[static_cast<uint8_t>(c)];
  failure.rejectedIndex = place->index;
  failure.rejectedCode = std::move(code);
  failure.rejectedOffset = messageOffset + place->byteOffset;
}

[[noreturn]] void raise(const Failure& failure, const std::string& file = std::string(),
                        const char* unit = "message") {
  switch (failure.kind) {
    case Failure::Kind::kMessage: {
      py::object messageError = py::module_::import("acord._errors").attr("MessageError");
      py::list inserts;
      for (const std::string& insert : failure.inserts) inserts.append(cp437Text(insert));
      py::object instance = messageError(
          py::arg("number") = failure.number, py::arg("function") = cp437Text(failure.function),
          py::arg("trace") = cp437Text(failure.trace), py::arg("inserts") = inserts,
          py::arg("index") = failure.index,
          py::arg("offset") = failure.offset ? py::object(py::int_(*failure.offset)) : py::none(),
          py::arg("source") = cp437Text(failure.source), py::arg("line") = failure.line,
          py::arg("kind") = failure.type, py::arg("catalog") = treeText(failure.catalog),
          py::arg("file") = file.empty() ? py::object(py::none()) : py::object(py::str(file)),
          py::arg("unit") = unit,
          py::arg("segment") =
              failure.segmentIndex ? py::object(utf8Text(failure.segmentPath)) : py::none(),
          py::arg("segment_index") =
              failure.segmentIndex ? py::object(py::int_(*failure.segmentIndex)) : py::none(),
          py::arg("rejected_segment") =
              failure.rejectedIndex ? py::object(treeText(failure.rejectedCode)) : py::none(),
          py::arg("rejected_segment_index") =
              failure.rejectedIndex ? py::object(py::int_(*failure.rejectedIndex)) : py::none(),
          py::arg("rejected_offset") =
              failure.rejectedIndex ? py::object(py::int_(failure.rejectedOffset)) : py::none());
      PyErr_SetObject(messageError.ptr(), instance.ptr());
      throw py::error_already_set();
    }
    case Failure::Kind::kOs:
      raiseOsError(failure.error, failure.text, file);
    case Failure::Kind::kValue:
      throw py::value_error(failure.text);
    case Failure::Kind::kMemory:
      throw std::bad_alloc();  // MemoryError
    case Failure::Kind::kRuntime:
      break;
  }
  throw std::runtime_error(failure.text);
}

// ---- Input ----

// The bytes of a bytes object as they stand (it cannot change), of any other buffer a copy
// taken now, so that no other thread can change or free them while the GIL is released.
class InputBytes {
 public:
  explicit InputBytes(const py::object& data) {
    if (PyBytes_Check(data.ptr())) {
      keep_ = data;
      char* pointer = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(data.ptr(), &pointer, &size) != 0) throw py::error_already_set();
      view_ = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pointer),
                                       static_cast<size_t>(size));
      return;
    }
    if (PyUnicode_Check(data.ptr())) {
      throw py::type_error(
          "messages are bytes, not str (encode them, or read the file in binary mode)");
    }
    if (!PyObject_CheckBuffer(data.ptr())) {
      throw py::type_error(std::string("messages are bytes or a buffer, not ") +
                           Py_TYPE(data.ptr())->tp_name);
    }
    Py_buffer buffer;
    if (PyObject_GetBuffer(data.ptr(), &buffer, PyBUF_C_CONTIGUOUS) != 0) {
      throw py::error_already_set();
    }
    const auto* begin = static_cast<const uint8_t*>(buffer.buf);
    copy_.assign(begin, begin + buffer.len);
    PyBuffer_Release(&buffer);
    view_ = copy_;
  }
  explicit InputBytes(std::vector<uint8_t> bytes) : copy_(std::move(bytes)), view_(copy_) {}

  std::span<const uint8_t> view() const { return view_; }

 private:
  py::object keep_;
  std::vector<uint8_t> copy_;
  std::span<const uint8_t> view_;
};

// Reads a whole file (called without the GIL); errno on failure.
int readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  bytes.clear();
  constexpr size_t kBlock = 64 * 1024;
  int result = 0;
  for (;;) {
    size_t have = bytes.size();
    bytes.resize(have + kBlock);
    ssize_t got = ::read(fd, bytes.data() + have, kBlock);
    if (got < 0) {
      if (errno == EINTR) {
        bytes.resize(have);
        continue;
      }
      result = errno;
      bytes.resize(have);
      break;
    }
    bytes.resize(have + static_cast<size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  return result;
}

std::string fsPath(const py::object& path) {
  py::object text = py::module_::import("os").attr("fsdecode")(path);
  return text.cast<std::string>();
}

// ---- Field rows, as acordhost's CSV form makes them ----

// The columns of the rows of a file: one entry per field.
struct Rows {
  std::vector<size_t> message;
  std::vector<long long> transaction;  // -1 outside any transaction
  std::vector<size_t> segment;
  std::vector<std::string> code;
  std::vector<std::string> name;
  std::vector<std::string> element;  // the field's own name, for labels
  std::vector<size_t> occurrence;
  std::vector<std::string> value;
};

bool isField(const host::Node& node) {
  return node.type != host::NodeType::kName ||
         !std::holds_alternative<std::monostate>(node.value);
}

std::string valueText(const host::Node& node) {
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    return host::escapeText(*text, host::EscapeContext::kJson);
  }
  if (const auto* number = std::get_if<int64_t>(&node.value)) return std::to_string(*number);
  return std::string();
}

struct RowPlace {
  size_t message;
  long long transaction;
  size_t segment;
  const std::string* code;
};

void addRow(Rows& rows, const RowPlace& place, std::string path, std::string element,
            size_t occurrence, const host::Node& node) {
  rows.message.push_back(place.message);
  rows.transaction.push_back(place.transaction);
  rows.segment.push_back(place.segment);
  rows.code.push_back(*place.code);
  rows.name.push_back(std::move(path));
  rows.element.push_back(std::move(element));
  rows.occurrence.push_back(occurrence);
  rows.value.push_back(valueText(node));
}

void addChildRows(Rows& rows, const RowPlace& place, const host::Node& parent,
                  const std::string& path) {
  for (size_t i = 0; i < parent.children.size(); ++i) {
    const host::Node& child = parent.children[i];
    size_t occurrence = 0;
    for (size_t k = 0; k < i; ++k) {
      if (parent.children[k].name == child.name) ++occurrence;
    }
    std::string name = host::escapeText(child.name, host::EscapeContext::kJson);
    std::string childPath = path.empty() ? name : path + "." + name;
    if (isField(child)) addRow(rows, place, childPath, name, occurrence, child);
    if (!child.children.empty()) {
      if (occurrence > 0) childPath += "[" + std::to_string(occurrence) + "]";
      addChildRows(rows, place, child, childPath);
    }
  }
}

std::string codeFromName(const std::u16string& name) {
  if (name.size() < 5 || name[0] != u'_') return std::string();
  return host::escapeText(std::u16string_view(name).substr(1, 4), host::EscapeContext::kJson);
}

void addMessageRows(Rows& rows, size_t messageIndex, const host::Node& root,
                    const std::vector<std::string>& codes) {
  size_t segmentIndex = 0;
  long long transactions = 0;
  auto addSegment = [&](const host::Node& segment, long long transaction) {
    std::string code =
        segmentIndex < codes.size() ? codes[segmentIndex] : codeFromName(segment.name);
    RowPlace place{messageIndex, transaction, segmentIndex, &code};
    std::string name = host::escapeText(segment.name, host::EscapeContext::kJson);
    if (isField(segment)) addRow(rows, place, name, name, 0, segment);
    addChildRows(rows, place, segment, name);
    ++segmentIndex;
  };
  for (const host::Node& child : root.children) {
    if (child.type == host::NodeType::kName && child.name == u"Tran") {
      for (const host::Node& segment : child.children) addSegment(segment, transactions);
      ++transactions;
    } else {
      addSegment(child, -1);
    }
  }
}

// ---- The Host ----

class PyHost {
 public:
  PyHost(const py::object& metadata, const std::string& plugin, int32_t ccsid, int32_t encoding,
         bool tolerantLengths) {
    if (!host::isSupportedCodePage(ccsid)) {
      throw py::value_error("ccsid " + std::to_string(ccsid) +
                            " is not a supported single-byte code page");
    }
    std::optional<std::string> directory;
    if (!metadata.is_none()) {
      directory = fsPath(metadata);
      std::error_code error;
      if (!std::filesystem::is_directory(*directory, error)) {
        raiseOsError(ENOENT, "metadata directory does not exist", *directory);
      }
      directory = canonical(*directory);
    }
    engine_ = openEngine(plugin, directory, tolerantLengths);
    plugin_ = engine_->plugin;
    ccsid_ = ccsid;
    encoding_ = encoding;
    tolerant_ = tolerantLengths;
    properties_.codedCharSetId = ccsid;
    properties_.encoding = encoding;
    for (size_t b = 0; b < byteTable_.size(); ++b) {
      uint8_t byte = static_cast<uint8_t>(b);
      char16_t unit = u'\uFFFD';
      if (!host::bytesToUtf16(ccsid, &byte, &unit, 1)) unit = u'\uFFFD';
      byteTable_[b] = unit;
    }
  }

  py::list parse(const py::object& data, bool whole) {
    InputBytes input(data);
    return parseBytes(input.view(), whole, std::string());
  }

  py::list parseFile(const py::object& path, bool whole) {
    std::string name = fsPath(path);
    return parseBytes({}, whole, name, &name);
  }

  py::list fields(const py::object& data, bool labels, bool whole, bool exact) {
    InputBytes input(data);
    return fieldsBytes(input.view(), whole, labels, exact, std::string());
  }

  py::list fieldsFile(const py::object& path, bool labels, bool whole, bool exact) {
    std::string name = fsPath(path);
    return fieldsBytes({}, whole, labels, exact, name, &name);
  }

  // The trees of a text in either tree form (JSON or XML), written one after another.
  py::bytes writeText(const py::bytes& text) {
    std::string_view view = text;  // a bytes object cannot change while the GIL is released
    std::vector<uint8_t> output;
    std::optional<Failure> failure;
    {
      py::gil_scoped_release release;
      std::vector<host::Node> trees;
      try {
        trees = host::parseTrees(view, host::detectFormat(view));
      } catch (...) {
        failure = currentFailure();
      }
      for (size_t i = 0; !failure && i < trees.size(); ++i) {
        try {
          std::vector<uint8_t> bytes = writeTree(trees[i]);
          output.insert(output.end(), bytes.begin(), bytes.end());
        } catch (...) {
          failure = currentFailure();
          failure->index = i;
          if (failure->kind == Failure::Kind::kMessage) locateFailingSegment(trees[i], *failure);
        }
      }
    }
    if (failure) raise(*failure, std::string(), "tree");
    return py::bytes(reinterpret_cast<const char*>(output.data()), output.size());
  }

  py::dict mgmt(const std::string& command, const std::vector<std::string>& operands) {
    host::ManagementRequest request;
    if (operands.empty()) {
      request = host::splitManagementText(command);
    } else {
      request.command = command;
      request.operands = operands;
    }
    std::string reason = host::managementRequestProblem(request, [](const std::string& text) {
      return py::repr(py::str(text)).cast<std::string>();
    });
    if (!reason.empty()) throw py::value_error(reason);
    std::vector<uint8_t> bytes = host::toCodePage(host::managementBody(request), ccsid_);
    host::MessageProperties properties = properties_;
    properties.messageSet = kManagementSet;
    host::Node reply;
    std::optional<Failure> failure;
    {
      py::gil_scoped_release release;
      try {
        reply = parseToNode(bytes, properties);
      } catch (...) {
        failure = currentFailure();
      }
    }
    if (failure) raise(*failure);
    return treeDict(reply);
  }

  // The field rows of a file as columns, for acord.dask.to_dataframe.
  py::dict fieldRows(const py::object& path) {
    std::string name = fsPath(path);
    Rows rows;
    std::optional<Failure> failure;
    int error = 0;
    {
      py::gil_scoped_release release;
      std::vector<uint8_t> bytes;
      error = readWholeFile(name, bytes);
      if (error == 0) {
        std::vector<host::ByteSpan> spans = host::splitMessages(bytes, byteTable_);
        for (size_t m = 0; m < spans.size(); ++m) {
          std::span<const uint8_t> message =
              std::span<const uint8_t>(bytes).subspan(spans[m].begin,
                                                      spans[m].end - spans[m].begin);
          try {
            host::Node root = parseToNode(message, properties_);
            addMessageRows(rows, m, root, segmentCodes(message));
          } catch (...) {
            failure = currentFailure();
            failure->index = m;
            failure->offset = spans[m].begin;
            noteRejectedSegment(*failure,
                                std::span<const uint8_t>(bytes).subspan(
                                    spans[m].begin, spans[m].end - spans[m].begin),
                                byteTable_, spans[m].begin);
            break;
          }
        }
      }
    }
    if (error != 0) raiseOsError(error, std::strerror(error), name);
    if (failure) raise(*failure, name);
    py::dict columns;
    auto strings = [](const std::vector<std::string>& texts) {
      py::list list(texts.size());
      for (size_t i = 0; i < texts.size(); ++i) list[i] = utf8Text(texts[i]);
      return list;
    };
    py::list transaction(rows.transaction.size());
    for (size_t i = 0; i < rows.transaction.size(); ++i) {
      transaction[i] = rows.transaction[i] < 0 ? py::object(py::none())
                                               : py::object(py::int_(rows.transaction[i]));
    }
    columns["message"] = py::cast(rows.message);
    columns["transaction"] = std::move(transaction);
    columns["code"] = strings(rows.code);
    columns["segment"] = py::cast(rows.segment);
    columns["name"] = strings(rows.name);
    columns["element"] = strings(rows.element);
    columns["occurrence"] = py::cast(rows.occurrence);
    columns["value"] = strings(rows.value);
    return columns;
  }

  std::vector<std::string> parserClasses() const {
    std::vector<std::string> names;
    for (const std::u16string& name : engine_->host.parserClasses()) {
      names.push_back(host::escapeText(name, host::EscapeContext::kJson));
    }
    return names;
  }

  const std::string& plugin() const { return plugin_; }
  int32_t ccsid() const { return ccsid_; }
  int32_t encoding() const { return encoding_; }
  bool tolerantLengths() const { return tolerant_; }
  static py::object metadata() {
    ProcessState& state = processState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.fixed || state.metadata.empty()) return py::none();
    return py::str(state.metadata);
  }

 private:
  static std::shared_ptr<Engine> openEngine(const std::string& plugin,
                                            const std::optional<std::string>& directory,
                                            bool tolerant) {
    ProcessState& state = processState();
    // The GIL is held throughout, and nothing below waits for it.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fixed) {
      if (directory && *directory != state.metadata) {
        std::string loaded = state.metadata.empty()
                                 ? std::string("none given, the plug-in's default")
                                 : state.metadata;
        throw py::value_error(
            "every Host of a process shares one metadata directory, read by the plug-in when "
            "it was loaded: " + loaded + "; this Host asks for " + *directory +
            " (use another process for other metadata)");
      }
      if (tolerant != state.tolerant) {
        throw py::value_error(
            std::string("every Host of a process shares the plug-in's length checking, set "
                        "when it was loaded: this process's plug-in was loaded with "
                        "tolerant_lengths=") +
            (state.tolerant ? "True" : "False"));
      }
    }
    std::string key = canonical(plugin);
    auto found = state.engines.find(key);
    if (found != state.engines.end()) return found->second;

    std::optional<EnvironmentChange> metadataChange;
    std::optional<EnvironmentChange> tolerantChange;
    if (!state.fixed) {
      if (directory) metadataChange.emplace(kMetadataVariable, *directory);
      if (tolerant) tolerantChange.emplace(kTolerantVariable, "1");
    }
    std::error_code missing;
    if (!std::filesystem::exists(plugin, missing)) {
      raiseOsError(ENOENT, "no plug-in file", plugin);
    }
    auto engine = std::make_shared<Engine>();
    engine->plugin = plugin;
    try {
      engine->host.loadPlugin(plugin);
    } catch (...) {
      Failure failure = currentFailure();
      if (failure.kind == Failure::Kind::kMessage) failure.kind = Failure::Kind::kOs;
      raise(failure);
    }
    bool found16 = false;
    for (const std::u16string& name : engine->host.parserClasses()) {
      if (name == kParserClass) found16 = true;
    }
    if (!found16) {
      raiseOsError(ENOENT, "the plug-in defines no parser class ACORD", plugin);
    }
    if (!state.fixed) {
      state.fixed = true;
      if (directory) {
        state.metadata = *directory;
      } else if (const char* value = std::getenv(kMetadataVariable)) {
        state.metadata = canonical(value);
      }
      state.tolerant = tolerant;
      // Kept, and shown in os.environ too (which Python's child processes inherit).
      py::object environ = py::module_::import("os").attr("environ");
      if (metadataChange) {
        metadataChange->keep();
        environ[kMetadataVariable] = *directory;
      }
      if (tolerantChange) {
        tolerantChange->keep();
        environ[kTolerantVariable] = "1";
      }
    }
    state.engines.emplace(key, engine);
    return engine;
  }

  std::vector<uint8_t> writeTree(const host::Node& tree) {
    std::unique_ptr<host::Message> message = engine_->host.create(kParserClass, properties_);
    message->buildTree(tree);
    return message->write();
  }

  // The segment element the write of a tree stopped at, as acordhost write names it.
  void locateFailingSegment(const host::Node& tree, Failure& failure) {
    const std::vector<host::SegmentElement> segments =
        host::segmentElements(tree, [](const std::u16string& name) {
          return host::escapeText(name, host::EscapeContext::kJson);
        });
    const std::optional<size_t> at = host::failingSegmentIndex(
        tree, segments.size(), [&](const host::Node& prefix) { writeTree(prefix); });
    if (!at) return;
    failure.segmentIndex = *at;
    failure.segmentPath = segments[*at].path;
  }

  host::Node parseToNode(std::span<const uint8_t> bytes,
                         const host::MessageProperties& properties) {
    std::unique_ptr<host::Message> message = engine_->host.parse(kParserClass, bytes, properties);
    return message->materialize();
  }

  std::vector<std::string> segmentCodes(std::span<const uint8_t> message) const {
    std::vector<std::string> codes;
    for (const std::string& segment : host::messageSegments(message, byteTable_)) {
      std::u16string code;
      for (size_t i = 0; i < 4 && i < segment.size(); ++i) {
        code += byteTable_[static_cast<uint8_t>(segment[i])];
      }
      codes.push_back(host::escapeText(code, host::EscapeContext::kJson));
    }
    return codes;
  }

  // What parseBytes and fieldsBytes share: the file read first when path is given, the bytes
  // split into messages (unless whole), then a batch of messages per release of the GIL.
  // Without the GIL: start(count) before each batch (count messages, 0 when the file could
  // not be read), work(k, message) for the batch's k-th message, stopping at the first that
  // fails. With the GIL: the error or failure raised, else take() for the batch.
  template <class Start, class Work, class Take>
  void inBatches(std::span<const uint8_t> bytes, bool whole, const std::string& file,
                 const std::string* path, Start start, Work work, Take take) {
    std::vector<uint8_t> read;
    std::vector<host::ByteSpan> spans;
    bool started = false;
    size_t first = 0;
    do {
      std::optional<Failure> failure;
      int error = 0;
      size_t end = 0;
      {
        py::gil_scoped_release release;
        if (!started) {
          started = true;
          if (path != nullptr) {
            error = readWholeFile(*path, read);
            bytes = read;
          }
          if (whole) {
            spans.push_back(host::ByteSpan{0, bytes.size()});
          } else if (error == 0) {
            spans = host::splitMessages(bytes, byteTable_);
          }
        }
        end = error != 0 ? first : std::min(spans.size(), first + kMessagesPerBatch);
        start(end - first);
        for (size_t m = first; m < end; ++m) {
          const std::span<const uint8_t> message =
              bytes.subspan(spans[m].begin, spans[m].end - spans[m].begin);
          try {
            work(m - first, message);
          } catch (...) {
            failure = currentFailure();
            failure->index = m;
            failure->offset = spans[m].begin;
            noteRejectedSegment(*failure, message, byteTable_, spans[m].begin);
            break;
          }
        }
      }
      if (error != 0) raiseOsError(error, std::strerror(error), *path);
      if (failure) raise(*failure, file);
      take();
      first = end;
    } while (first < spans.size());
  }

  // Splits (unless whole) and parses, a batch of messages per release of the GIL. When path is
  // given, the file is read first (into bytes), in the same release.
  py::list parseBytes(std::span<const uint8_t> bytes, bool whole, const std::string& file,
                      const std::string* path = nullptr) {
    std::vector<std::unique_ptr<host::Message>> batch;
    std::vector<FlatTree> flats;  // the batch's trees, reused from batch to batch
    NameNumbers& numbers = nameNumbers();
    py::list trees;
    inBatches(
        bytes, whole, file, path,
        [&](size_t count) {
          batch.clear();  // the messages of the batch before, freed without the GIL
          batch.reserve(count);
          if (flats.size() < count) flats.resize(count);
        },
        [&](size_t k, std::span<const uint8_t> message) {
          batch.push_back(engine_->host.parse(kParserClass, message, properties_));
          batch.back()->navigateAll();
          flats[k].elements.clear();
          flats[k].escaped.clear();
          flatten(batch.back()->root(), flats[k], numbers);
        },
        [&] {
          for (size_t i = 0; i < batch.size(); ++i) {
            size_t at = 0;
            trees.append(py::reinterpret_steal<py::object>(newFlatDict(flats[i], at, numbers)));
          }
        });
    return trees;
  }

  // The metadata as the fields view reads it: the directory the plug-in was loaded with.
  // Called without the GIL (the first call reads the list files and labels.tsv).
  static host::ViewMetadata& viewMetadata(bool labels) {
    ProcessState& state = processState();
    std::string directory;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      directory = state.metadata;
    }
    std::lock_guard<std::mutex> lock(state.viewsMutex);
    std::unique_ptr<host::ViewMetadata>& views = state.views[labels ? 1 : 0];
    if (!views) {
      views = std::make_unique<host::ViewMetadata>(
          directory.empty() ? host::ViewMetadata::directoryFromEnvironment() : directory,
          labels);
    }
    return *views;
  }

  // As parseBytes, the fields view of each message: parsed, and its view built, a batch of
  // messages per release of the GIL; the Python objects made from the views after.
  py::list fieldsBytes(std::span<const uint8_t> bytes, bool whole, bool labels, bool exact,
                       const std::string& file, const std::string* path = nullptr) {
    py::object decimalType;
    if (exact) decimalType = py::module_::import("decimal").attr("Decimal");
    std::vector<host::FieldsView> batch;
    host::ViewMetadata* views = nullptr;
    py::list result;
    inBatches(
        bytes, whole, file, path,
        [&](size_t count) {
          if (views == nullptr) views = &viewMetadata(labels);
          batch.clear();
          batch.reserve(count);
        },
        [&](size_t, std::span<const uint8_t> message) {
          host::Node root = parseToNode(message, properties_);
          host::ViewBuildOptions build;
          build.ccsid = ccsid_;
          build.segmentCodes = segmentCodes(message);
          batch.push_back(host::buildFieldsView(root, *views, build));
        },
        [&] {
          NameCache& names = nameCache();
          for (const host::FieldsView& view : batch) {
            result.append(py::reinterpret_steal<py::object>(
                newFieldsDict(view, labels, decimalType ? decimalType.ptr() : nullptr, names)));
          }
        });
    return result;
  }

  std::shared_ptr<Engine> engine_;
  std::string plugin_;
  int32_t ccsid_ = 437;
  int32_t encoding_ = 546;
  bool tolerant_ = false;
  host::MessageProperties properties_;
  host::ByteTable byteTable_{};
};

}  // namespace

PYBIND11_MODULE(_acord, module) {
  module.doc() = "The compiled part of the acord package (use acord.Host).";
  py::class_<PyHost>(module, "Host")
      .def(py::init<const py::object&, const std::string&, int32_t, int32_t, bool>(),
           py::arg("metadata"), py::arg("plugin"), py::arg("ccsid"), py::arg("encoding"),
           py::arg("tolerant_lengths"))
      .def("parse", &PyHost::parse, py::arg("data"), py::arg("whole") = false,
           "The trees of the messages of data (bytes or a buffer), one per message, split as\n"
           "acordhost splits files unless whole. Raises MessageError for the first message\n"
           "the plug-in rejects.")
      .def("parse_file", &PyHost::parseFile, py::arg("path"), py::arg("whole") = false,
           "parse() of a file's bytes; OSError when it cannot be read.")
      .def("fields", &PyHost::fields, py::arg("data"), py::arg("labels") = false,
           py::arg("whole") = false, py::arg("exact") = false,
           "The fields view of each message of data, as json.loads reads\n"
           "`acordhost parse --view fields --format json [--labels]`: one dict per message.\n"
           "Numbers with a fraction are float, or decimal.Decimal when exact.")
      .def("fields_file", &PyHost::fieldsFile, py::arg("path"), py::arg("labels") = false,
           py::arg("whole") = false, py::arg("exact") = false,
           "fields() of a file's bytes; OSError when it cannot be read.")
      .def("_write_text", &PyHost::writeText, py::arg("text"))
      .def("_mgmt", &PyHost::mgmt, py::arg("command"), py::arg("operands"))
      .def("_field_rows", &PyHost::fieldRows, py::arg("path"))
      .def_property_readonly("parser_classes", &PyHost::parserClasses)
      .def_property_readonly("plugin", &PyHost::plugin)
      .def_property_readonly("ccsid", &PyHost::ccsid)
      .def_property_readonly("encoding", &PyHost::encoding)
      .def_property_readonly("tolerant_lengths", &PyHost::tolerantLengths)
      .def_property_readonly_static("_process_metadata",
                                    [](const py::object&) { return PyHost::metadata(); });
}
