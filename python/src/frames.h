// Typed frames of fields views, for Host.frames: one table per segment code, one row per
// segment, one column per field name, filled column by column.
//
// FrameBuilder::add takes the views as they are built, without the GIL, and turns every value
// into what its column will hold right away (numbers into doubles, dates and times into
// nanoseconds), so that no Python object is made per number, boolean, date or time. columns(),
// with the GIL, makes one numpy array per column (objects only for text, Decimal and mixed
// columns) and gives them to acord/__init__.py, which wraps them into pandas DataFrames.
//
// Column rules:
//   - The fixed columns come first: file, member, message, transaction (the view's number:
//     1-based, 0 outside any Tran), id, parent (none at the top), level and iteration (as the
//     view shows them: iteration a number when every segment of the table has an all-digit
//     one, else each as the view gives it).
//   - Then one column per field, in the order first met: its name, "NAME[k]" for the k-th
//     repeat (from 1) of a name within one segment; a name already taken by another column
//     gets "~2", "~3"... after it.
//   - A column whose values are all of one type is typed: number float64 (objects of the
//     decimal type given when exact), date datetime64[ns], time timedelta64[ns] since midnight,
//     boolean a nullable boolean, text objects (str). A column of mixed types, or holding a
//     date that datetime64[ns] cannot hold (before 1677-09-22 or after 2262-04-11), is of
//     objects as the fields view gives them to Python (numbers float or decimal, booleans
//     bool, dates, times and text str). Missing values: NaN, NaT, <NA> or None.
//   - With labels, a column "NAME_text" right after a field's column when any of its values has
//     a description in codes.tsv, and each field's label (labels.tsv) in the table's labels.
#ifndef ACORD_PYTHON_SRC_FRAMES_H_
#define ACORD_PYTHON_SRC_FRAMES_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/views.h"
#include "python/src/text.h"

namespace acordpy {

namespace py = pybind11;

class FrameBuilder {
 public:
  explicit FrameBuilder(bool labels) : labels_(labels) {}

  // The descriptions of coded values, asked with labels for the views added after.

  // Starts the rows of another input (a file, or bytes when file is empty); its views follow.
  void beginInput(const std::string& file);

  // The rows of one message's view (values are moved out of it). No Python object is touched.
  void add(host::FieldsView& view);

  // {code: {"columns": [(name, kind, data...), ...], "labels": {column: label}}}: see
  // acord/__init__.py for the kinds. decimalType makes the numbers of exact frames.
  py::dict columns(PyObject* decimalType) const;

 private:
  // A value as its column keeps it: the view's typed value, and its number, date or time
  // already converted.
  struct Cell {
    uint32_t row = 0;
    host::FieldType type = host::FieldType::kText;
    bool convertible = true;  // false: a number or date the typed column cannot hold
    union {
      double number;
      int64_t nanoseconds;  // date: since 1970-01-01; time: since midnight
      bool flag;
    };
    std::u16string text;  // the view's text (kept for text, exact numbers and mixed columns)
    Cell() : number(0) {}
  };

  struct Column {
    std::string name;  // UTF-8, as the frame shows it
    std::vector<Cell> cells;  // in row order, only rows that have a value
    unsigned types = 0;       // bit per FieldType met; bit 5 for a value that cannot convert
    std::vector<std::pair<uint32_t, std::u16string>> texts;  // code descriptions by row
    std::optional<std::u16string> label;
  };

  struct Table {
    std::u16string code;
    uint32_t rows = 0;
    std::vector<uint32_t> input;  // index into inputs_
    std::vector<int64_t> message, transaction, id, parent;  // parent -1: none
    std::vector<std::optional<std::u16string>> level;
    std::vector<std::optional<host::ShownIteration>> iteration;
    std::vector<Column> columns;
    // By field name: the column of each occurrence within a segment.
    std::unordered_map<std::u16string, std::vector<uint32_t>, TextHash, std::equal_to<>>
        byName;
    std::unordered_map<std::string, bool> taken;  // column names in use
  };

  uint32_t columnFor(Table& table, const std::u16string& name, size_t occurrence);
  void addCell(Column& column, uint32_t row, host::TypedValue& value);

  bool labels_;
  std::vector<std::string> inputs_;
  std::map<std::u16string, Table> tables_;  // by code, sorted
  std::unordered_map<std::u16string, size_t, TextHash, std::equal_to<>> occurrences_;  // scratch
};

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_FRAMES_H_
