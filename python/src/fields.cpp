// The fields view as Python objects: see fields.h.
#include "python/src/fields.h"

#include <optional>
#include <string>

namespace acordpy {

namespace {

// Keys of the fields view's dicts, made once for the life of the process.
struct ViewStrings {
  PyObject* source = PyUnicode_InternFromString("source");
  PyObject* file = PyUnicode_InternFromString("file");
  PyObject* member = PyUnicode_InternFromString("member");
  PyObject* message = PyUnicode_InternFromString("message");
  PyObject* offset = PyUnicode_InternFromString("offset");
  PyObject* segments = PyUnicode_InternFromString("segments");
  PyObject* id = PyUnicode_InternFromString("id");
  PyObject* parent = PyUnicode_InternFromString("parent");
  PyObject* level = PyUnicode_InternFromString("level");
  PyObject* iteration = PyUnicode_InternFromString("iteration");
  PyObject* code = PyUnicode_InternFromString("code");
  PyObject* transaction = PyUnicode_InternFromString("transaction");
  PyObject* fields = PyUnicode_InternFromString("fields");
  PyObject* name = PyUnicode_InternFromString("name");
  PyObject* value = PyUnicode_InternFromString("value");
  PyObject* label = PyUnicode_InternFromString("label");
  PyObject* text = PyUnicode_InternFromString("text");
};

// The first call creates Python strings, so it needs the GIL. The struct is never deleted, so its
// references stay valid for every dict made later and nothing is released while the interpreter
// shuts down.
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
    // Any text other than exactly "true" gives False. The flag is a shared object, so it is
    // counted up to give the caller a reference of its own, like the other results here.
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
    // Past this test a unit fits in seven bits, so the cast to char below loses nothing.
    if (unit > 0x7F) return newTreeText(value.value);  // not a number's text: keep it whole
    if (unit == u'.') fraction = true;
    text += static_cast<char>(unit);
  }
  PyObject* object = nullptr;
  if (!fraction) {
    // Base 10 accepts leading zeros, so "007" gives 7, and a Python int holds 20 digits exactly.
    // With no end pointer passed, characters left over after the digits are an error, caught by
    // the check at the end.
    object = PyLong_FromString(text.c_str(), nullptr, 10);
  } else if (decimalType != nullptr) {
    PyObject* digits = PyUnicode_FromStringAndSize(text.data(),
                                                   static_cast<Py_ssize_t>(text.size()));
    if (digits == nullptr) throw py::error_already_set();
    // decimalType is given the text and not a double, so that with decimal.Decimal "0.10" keeps
    // its last zero. The digits are released before the result is checked, so a failed call does
    // not leak them.
    object = PyObject_CallOneArg(decimalType, digits);
    Py_DECREF(digits);
  } else {
    double number = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
    // -1.0 is also the proper result for the text "-1.0", so only a pending Python error tells a
    // failure from a value.
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    object = PyFloat_FromDouble(number);
  }
  if (object == nullptr) throw py::error_already_set();
  return object;
}

PyObject* newSize(size_t value) {
  PyObject* object = PyLong_FromSize_t(value);
  if (object == nullptr) throw py::error_already_set();
  return object;
}

PyObject* newNone() {
  Py_INCREF(Py_None);
  return Py_None;
}

// UTF-8 text (a file name may hold any bytes: those that are no UTF-8 become U+FFFD, as in
// acordhost's JSON); None when empty.
PyObject* newSourceText(const std::string& text) {
  if (text.empty()) return newNone();
  return newTreeText(host::utf8ToUtf16(text));
}

PyObject* newSourceDict(const host::MessageSource& source) {
  const ViewStrings& strings = viewStrings();
  PyObject* dict = PyDict_New();
  if (dict == nullptr) throw py::error_already_set();
  // keep owns the dict while it is filled, so a throw from any of the calls below frees it. The
  // release at the end hands that one reference to the caller.
  py::object keep = py::reinterpret_steal<py::object>(dict);
  setStolen(dict, strings.file, newSourceText(source.file));
  setStolen(dict, strings.member, newSourceText(source.member));
  setStolen(dict, strings.message, newSize(source.message));
  setStolen(dict, strings.offset, newSize(source.offset));
  return keep.release().ptr();
}

}  // namespace

// Builds the tree from the top down: each list or dict is put into its parent before it is filled,
// so the outermost dict owns all that has been made, and a throw halfway frees it. It makes Python
// objects throughout, so the GIL must be held. decimalType may be null, which makes numbers with a
// fraction floats. The caller gets a new reference.
PyObject* newFieldsDict(const host::FieldsView& view, bool labels, PyObject* decimalType,
                        NameCache& names) {
  const ViewStrings& strings = viewStrings();
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  setStolen(dict.ptr(), strings.source, newSourceDict(view.source));
  PyObject* segments = PyList_New(static_cast<Py_ssize_t>(view.segments.size()));
  if (segments == nullptr) throw py::error_already_set();
  // Two references are needed: setStolen takes one for the dict, and keepSegments holds the other
  // while the list is filled through the raw pointer.
  Py_INCREF(segments);
  setStolen(dict.ptr(), strings.segments, segments);
  py::object keepSegments = py::reinterpret_steal<py::object>(segments);
  for (size_t s = 0; s < view.segments.size(); ++s) {
    const host::ViewSegment& segment = view.segments[s];
    PyObject* segmentDict = PyDict_New();
    if (segmentDict == nullptr) throw py::error_already_set();
    // The macro takes over the reference and checks no bounds; s stays in range because the list
    // was made with the size of view.segments. From here on the list owns segmentDict, so a later
    // throw needs no release of it.
    PyList_SET_ITEM(segments, static_cast<Py_ssize_t>(s), segmentDict);
    setStolen(segmentDict, strings.id, newSize(segment.index));
    setStolen(segmentDict, strings.code, names.get(segment.code));
    setStolen(segmentDict, strings.transaction, newSize(segment.transaction));
    // The optional is tested and not the index, so a parent at index 0 is written as 0, and None
    // means there is no parent.
    setStolen(segmentDict, strings.parent,
              segment.parent ? newSize(*segment.parent) : newNone());
    std::optional<std::u16string> level = host::shownLevel(segment.header);
    setStolen(segmentDict, strings.level, level ? newTreeText(*level) : newNone());
    std::optional<host::ShownIteration> iteration = host::shownIteration(segment.header);
    // Starts as None and is replaced when the header shows an iteration: an int if it is a number,
    // so that "01" becomes 1, else its text as a str. Each branch gives back the reference to None
    // before it overwrites the pointer.
    PyObject* iterationObject = newNone();
    if (iteration && iteration->number) {
      Py_DECREF(iterationObject);
      const std::string digits(iteration->text.begin(), iteration->text.end());
      iterationObject = PyLong_FromString(digits.c_str(), nullptr, 10);
      if (iterationObject == nullptr) throw py::error_already_set();
    } else if (iteration) {
      Py_DECREF(iterationObject);
      iterationObject = newTreeText(iteration->text);
    }
    setStolen(segmentDict, strings.iteration, iterationObject);
    PyObject* fields = PyList_New(static_cast<Py_ssize_t>(segment.fields.size()));
    if (fields == nullptr) throw py::error_already_set();
    // The same two references as for the segments list: one for segmentDict, one for keepFields
    // until this segment's fields are done.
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
      // The text and label keys are left out, not set to None, when labels is false or the field
      // has none, so a reader must test for the key.
      if (labels && field.text) setStolen(fieldDict, strings.text, newTreeText(*field.text));
      if (labels && field.label) {
        setStolen(fieldDict, strings.label, newTreeText(*field.label));
      }
    }
  }
  return dict.release().ptr();
}

}  // namespace acordpy
