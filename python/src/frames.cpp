// Typed frames of fields views: see frames.h.
#include "python/src/frames.h"

#include <pybind11/numpy.h>

#include <charconv>
#include <limits>
#include <utility>

#include "host/render.h"

namespace acordpy {

namespace {

// Gathers fields views into one table per segment code, then turns each table into numpy columns
// for Python. beginInput must come before the first add, since add tags its rows with the latest
// input. add appends a row per segment, columnFor finds or creates the column of a field, and
// addCell converts the value and records its type as a bit of the column. columns reads those bits
// to choose a typed array when the values agree, or an array of objects otherwise. A row without a
// value has no cell, so field arrays start out as missing.
constexpr unsigned bit(host::FieldType type) { return 1u << static_cast<unsigned>(type); }
// A number or date that its typed column cannot hold: the column becomes one of objects.
constexpr unsigned kUnconvertible = 1u << 5;

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kNanosecondsPerDay = 86400 * kNanosecondsPerSecond;
// The days datetime64[ns] holds whole, from 1677-09-22 to 2262-04-11 (its smallest value,
// INT64_MIN, is NaT).
constexpr int64_t kFirstDay = -106751;
constexpr int64_t kLastDay = 106751;
constexpr int64_t kNotATime = std::numeric_limits<int64_t>::min();

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day at the end of a year, so January and
  // February belong to the year before. For 1970-01-01 the year becomes 1969 and the steps below
  // give era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468 is
  // 0.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so a negative year is lowered by 399 first to reach
  // the era below. January of year 0 is -1 here and gets era -1 and yearOfEra 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // March is month 0 and February month 11; the -3 wraps in unsigned arithmetic and the sum comes
  // out right. (153 * m + 2) / 5 is the number of days before month m: 31 for April, 61 for May,
  // 306 for January.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The digits of text from at, count of them; false when one is no digit.
bool digitsAt(std::u16string_view text, size_t at, size_t count, unsigned& out) {
  // Checked first so that text[i] stays in range. out has a meaning only when the result is true,
  // as a bad character leaves it half built.
  if (at + count > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - u'0');
  }
  return true;
}

// "YYYY-MM-DD" (the view has checked it is a valid date) as nanoseconds since 1970.
bool dateNanoseconds(std::u16string_view text, int64_t& out) {
  unsigned year = 0, month = 0, day = 0;
  if (text.size() != 10 || !digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) ||
      !digitsAt(text, 8, 2, day) || month < 1 || month > 12 || day < 1 || day > 31) {
    return false;
  }
  const int64_t days = daysFromCivil(year, month, day);
  // Must come before the multiplication: 106751 days are 9223286400000000000 nanoseconds, and one
  // day more would overflow int64_t. On false, out is left as it was.
  if (days < kFirstDay || days > kLastDay) return false;
  out = days * kNanosecondsPerDay;
  return true;
}

// "HH:MM" or "HH:MM:SS" as nanoseconds since midnight.
bool timeNanoseconds(std::u16string_view text, int64_t& out) {
  unsigned hours = 0, minutes = 0, seconds = 0;
  if ((text.size() != 5 && text.size() != 8) || !digitsAt(text, 0, 2, hours) ||
      !digitsAt(text, 3, 2, minutes) || (text.size() == 8 && !digitsAt(text, 6, 2, seconds))) {
    return false;
  }
  // The seconds stay 0 in the five-character form. "01:02:03" is 3723 seconds, so 3723000000000.
  out = (int64_t{hours} * 3600 + int64_t{minutes} * 60 + seconds) * kNanosecondsPerSecond;
  return true;
}

// The view's decimal text ("-12.50") as the nearest double, as float() reads it.
bool numberValue(std::u16string_view text, double& out) {
  // from_chars reads char, so the UTF-16 units are narrowed into a stack buffer first. A text of
  // more than 64 units counts as unconvertible.
  char ascii[64];
  if (text.empty() || text.size() > sizeof ascii) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] > 0x7F) return false;
    ascii[i] = static_cast<char>(text[i]);
  }
  // from_chars ignores the locale. A value out of double's range comes back as an error, and the
  // test of end refuses trailing characters; either way the cell becomes unconvertible.
  const auto [end, error] = std::from_chars(ascii, ascii + text.size(), out);
  return error == std::errc() && end == ascii + text.size();
}

// The memory of a new array is not initialized, so every element is written here before callers
// overwrite single rows.
template <class T>
py::array_t<T> filledArray(size_t size, T fill) {
  py::array_t<T> array(static_cast<py::ssize_t>(size));
  T* data = array.mutable_data();
  for (size_t i = 0; i < size; ++i) data[i] = fill;
  return array;
}

// Copies the values, so the array does not depend on the table's lifetime.
template <class T>
py::array_t<T> arrayOf(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  T* data = array.mutable_data();
  for (size_t i = 0; i < values.size(); ++i) data[i] = values[i];
  return array;
}

// A numpy array of size objects, all None until set.
class ObjectArray {
 public:
  // numpy.full puts an owned reference to None in each slot, so a slot that is never set is still
  // valid. slots_ points into the memory of array_, which has to stay alive while slots are set.
  explicit ObjectArray(size_t size)
      : array_(py::module_::import("numpy").attr("full")(size, py::none(), "object")) {
    slots_ = static_cast<PyObject**>(py::array(array_).mutable_data());
  }
  // Takes the reference to object.
  void set(size_t at, PyObject* object) {
    // Null means that the call that made the object failed and left its Python exception set, so
    // callers can pass results in unchecked. The slot keeps its old object.
    if (object == nullptr) throw py::error_already_set();
    // The slot gets its new object before the old reference is dropped, so it never points to an
    // object that may be gone.
    PyObject* old = slots_[at];
    slots_[at] = object;
    Py_XDECREF(old);
  }
  // Gives the array away; set must not be called afterwards.
  py::object release() { return std::move(array_); }

 private:
  py::object array_;
  PyObject** slots_ = nullptr;
};

// A new reference. Malformed UTF-8 becomes U+FFFD instead of raising an error.
PyObject* newUtf8(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// A new reference. The decimal object is made from the text and not from the double, so "12.50"
// keeps its last zero. Null when the decimal call fails, which ObjectArray::set turns into a
// throw.
PyObject* newNumberObject(std::u16string_view text, double number, PyObject* decimalType) {
  if (decimalType == nullptr) return PyFloat_FromDouble(number);
  PyObject* digits = newTreeText(text);
  PyObject* object = PyObject_CallOneArg(decimalType, digits);
  Py_DECREF(digits);
  return object;
}

// b is the mask of the nullable kinds, true where a row has no value; the other kinds leave it
// None.
py::tuple columnTuple(const std::string& name, const char* kind, py::object a,
                      py::object b = py::none()) {
  return py::make_tuple(py::reinterpret_steal<py::str>(newUtf8(name)), kind, std::move(a),
                        std::move(b));
}

}  // namespace

// add takes the last entry as the input of its rows; an input without messages leaves an entry
// that no row refers to.
void FrameBuilder::beginInput(const std::string& file) { inputs_.push_back(file); }

// Gives an index and not a pointer, as table.columns may move when it grows. Within a segment add
// asks for occurrences 0, 1, 2 in order, so the loop makes at most one column per call, and that
// column gets a cell right away.
uint32_t FrameBuilder::columnFor(Table& table, const std::u16string& name, size_t occurrence) {
  std::vector<uint32_t>& columns = table.byName[name];
  while (columns.size() <= occurrence) {
    std::string shown = host::escapeText(name, host::EscapeContext::kJson);
    // The first column has the bare name and the repeats follow it: X, X[1], X[2].
    if (columns.size() > 0) shown += "[" + std::to_string(columns.size()) + "]";
    std::string unique = shown;
    // A field named like a fixed column, say level, becomes level~2, or level~3 when that is taken
    // too.
    for (size_t n = 2; table.taken.count(unique) != 0; ++n) {
      unique = shown + "~" + std::to_string(n);
    }
    table.taken[unique] = true;
    // Reserved even if no description ever comes, which is not known yet. A later field that is
    // itself named X_text then becomes X_text~2.
    if (labels_) table.taken[unique + "_text"] = true;
    columns.push_back(static_cast<uint32_t>(table.columns.size()));
    table.columns.push_back(Column{std::move(unique), {}, 0, {}, std::nullopt});
  }
  return columns[occurrence];
}

// The type decides which union member is written, and columns reads back the same one. After a
// failed conversion the member set by Cell's constructor stays, and only the text is used.
void FrameBuilder::addCell(Column& column, uint32_t row, host::TypedValue& value) {
  Cell cell;
  cell.row = row;
  cell.type = value.type;
  switch (value.type) {
    case host::FieldType::kNumber:
      cell.convertible = numberValue(value.value, cell.number);
      break;
    case host::FieldType::kDate:
      cell.convertible = dateNanoseconds(value.value, cell.nanoseconds);
      break;
    case host::FieldType::kTime:
      cell.convertible = timeNanoseconds(value.value, cell.nanoseconds);
      break;
    case host::FieldType::kBoolean:
      cell.flag = value.value == u"true";
      break;
    case host::FieldType::kText:
      break;
  }
  // One type throughout leaves a single bit. A second type or an unconvertible value adds another,
  // so the equality tests in columns fail and the column becomes one of objects.
  column.types |= bit(value.type) | (cell.convertible ? 0 : kUnconvertible);
  // Moved only now, as the conversions above read it.
  cell.text = std::move(value.value);
  column.cells.push_back(std::move(cell));
}

// Uses the view up. Each segment appends one entry to every per-row vector of its table, which
// keeps them all as long as rows.
void FrameBuilder::add(host::FieldsView& view) {
  const auto input = static_cast<uint32_t>(inputs_.size() - 1);
  for (host::ViewSegment& segment : view.segments) {
    Table& table = tables_[segment.code];
    // True only for the first segment of a code, so the fixed names are reserved before any field
    // can take them.
    if (table.rows == 0 && table.columns.empty()) {
      table.code = segment.code;
      for (const char* fixed : {"file", "member", "message", "transaction", "id", "parent",
                                "level", "iteration"}) {
        table.taken[fixed] = true;
      }
    }
    const uint32_t row = table.rows++;
    table.input.push_back(input);
    table.message.push_back(static_cast<int64_t>(view.source.message));
    table.transaction.push_back(static_cast<int64_t>(segment.transaction));
    table.id.push_back(static_cast<int64_t>(segment.index));
    table.parent.push_back(segment.parent ? static_cast<int64_t>(*segment.parent) : -1);
    table.level.push_back(host::shownLevel(segment.header));
    table.iteration.push_back(host::shownIteration(segment.header));
    // Repeats count within one segment, so the same field of the next segment lands in the same
    // column again.
    occurrences_.clear();
    for (host::ViewField& field : segment.fields) {
      const size_t occurrence = occurrences_[field.name]++;
      Column& column = table.columns[columnFor(table, field.name, occurrence)];
      // The first label met stays; later segments do not replace it.
      if (labels_ && !column.label && field.label) column.label = std::move(field.label);
      // The description the view found for a coded value, for values it keeps as text.
      if (labels_ && field.text && field.value.type == host::FieldType::kText) {
        column.texts.emplace_back(row, std::move(*field.text));
      }
      addCell(column, row, field.value);
    }
  }
}

// Leaves the tables unchanged. Each input's name becomes a Python object once and its rows share
// it; the empty name of a bytes input becomes None.
py::dict FrameBuilder::columns(PyObject* decimalType) const {
  std::vector<py::object> files;
  for (const std::string& file : inputs_) {
    files.push_back(file.empty() ? py::object(py::none())
                                 : py::reinterpret_steal<py::object>(newUtf8(file)));
  }
  py::dict result;
  for (const auto& [code, table] : tables_) {
    const size_t rows = table.rows;
    py::list columns;
    {
      ObjectArray file(rows);
      for (size_t r = 0; r < rows; ++r) {
        PyObject* name = files[table.input[r]].ptr();
        // files keeps its own reference and set takes one over, so every row needs one more.
        Py_INCREF(name);
        file.set(r, name);
      }
      columns.append(columnTuple("file", "object", file.release()));
      // No slot is set, so member is None in every row.
      columns.append(columnTuple("member", "object", ObjectArray(rows).release()));
      columns.append(columnTuple("message", "int", arrayOf(table.message)));
      columns.append(columnTuple("transaction", "int", arrayOf(table.transaction)));
      columns.append(columnTuple("id", "int", arrayOf(table.id)));
      py::array_t<int64_t> parent = arrayOf(table.parent);
      py::array_t<bool> noParent = filledArray<bool>(rows, false);
      for (size_t r = 0; r < rows; ++r) {
        // The -1 moves into the mask, and the value beneath it becomes a plain 0.
        if (table.parent[r] < 0) {
          parent.mutable_data()[r] = 0;
          noParent.mutable_data()[r] = true;
        }
      }
      columns.append(columnTuple("parent", "nullable_int", parent, noParent));
      ObjectArray level(rows);
      for (size_t r = 0; r < rows; ++r) {
        if (table.level[r]) level.set(r, newTreeText(*table.level[r]));
      }
      columns.append(columnTuple("level", "object", level.release()));
      bool numbers = true;
      for (const auto& shown : table.iteration) {
        // 18 digits reach 999999999999999999 at most, which fits int64_t; 19 digits may not. One
        // longer or non-numeric iteration turns the whole column into objects, while a row without
        // one does not.
        numbers = numbers && (!shown || (shown->number && shown->text.size() <= 18));
      }
      if (numbers) {
        py::array_t<int64_t> values = filledArray<int64_t>(rows, 0);
        py::array_t<bool> missing = filledArray<bool>(rows, true);
        for (size_t r = 0; r < rows; ++r) {
          if (!table.iteration[r]) continue;
          int64_t number = 0;
          for (char16_t digit : table.iteration[r]->text) {
            number = number * 10 + (digit - u'0');
          }
          values.mutable_data()[r] = number;
          missing.mutable_data()[r] = false;
        }
        columns.append(columnTuple("iteration", "nullable_int", values, missing));
      } else {
        ObjectArray iteration(rows);
        for (size_t r = 0; r < rows; ++r) {
          const auto& shown = table.iteration[r];
          if (!shown) continue;
          // Python integers have no size limit, so a number of 19 digits or more stays exact here.
          iteration.set(r, shown->number
                               ? PyLong_FromString(std::string(shown->text.begin(),
                                                               shown->text.end()).c_str(),
                                                   nullptr, 10)
                               : newTreeText(shown->text));
        }
        columns.append(columnTuple("iteration", "object", iteration.release()));
      }
    }
    py::dict labels;
    for (const Column& column : table.columns) {
      const unsigned types = column.types;
      // Equality, not a bit test: the column must hold numbers only, all of them convertible.
      // Exact numbers go to the object branch.
      if (types == bit(host::FieldType::kNumber) && decimalType == nullptr) {
        py::array_t<double> values =
            filledArray<double>(rows, std::numeric_limits<double>::quiet_NaN());
        for (const Cell& cell : column.cells) values.mutable_data()[cell.row] = cell.number;
        columns.append(columnTuple(column.name, "float", values));
      } else if (types == bit(host::FieldType::kDate) || types == bit(host::FieldType::kTime)) {
        py::array_t<int64_t> values = filledArray<int64_t>(rows, kNotATime);
        for (const Cell& cell : column.cells) values.mutable_data()[cell.row] = cell.nanoseconds;
        columns.append(columnTuple(
            column.name, types == bit(host::FieldType::kDate) ? "datetime" : "timedelta",
            values));
      } else if (types == bit(host::FieldType::kBoolean)) {
        // Every row starts as missing, and each cell clears the mask of its own row.
        py::array_t<bool> values = filledArray<bool>(rows, false);
        py::array_t<bool> missing = filledArray<bool>(rows, true);
        for (const Cell& cell : column.cells) {
          values.mutable_data()[cell.row] = cell.flag;
          missing.mutable_data()[cell.row] = false;
        }
        columns.append(columnTuple(column.name, "boolean", values, missing));
      } else {
        // Text, exact numbers, and columns of mixed types: objects as the fields view gives.
        ObjectArray values(rows);
        for (const Cell& cell : column.cells) {
          PyObject* object = nullptr;
          // A number that could not be converted falls through to its text, as dates and times do.
          if (cell.type == host::FieldType::kNumber && cell.convertible) {
            object = newNumberObject(cell.text, cell.number, decimalType);
          } else if (cell.type == host::FieldType::kBoolean) {
            object = cell.flag ? Py_True : Py_False;
            // Py_True and Py_False are shared objects, and set takes over a reference.
            Py_INCREF(object);
          } else {
            object = newTreeText(cell.text);
          }
          values.set(cell.row, object);
        }
        columns.append(columnTuple(column.name, "object", values.release()));
      }
      // Appended here so that it sits next to its field's column. Rows without a description stay
      // None.
      if (!column.texts.empty()) {
        ObjectArray texts(rows);
        for (const auto& [row, text] : column.texts) texts.set(row, newTreeText(text));
        columns.append(columnTuple(column.name + "_text", "object", texts.release()));
      }
      if (column.label) {
        labels[py::reinterpret_steal<py::str>(newUtf8(column.name))] = treeText(*column.label);
      }
    }
    py::dict frame;
    frame["columns"] = std::move(columns);
    frame["labels"] = std::move(labels);
    // tables_ is a sorted map, so the codes enter the dict in order.
    result[treeText(code)] = std::move(frame);
  }
  return result;
}

}  // namespace acordpy
