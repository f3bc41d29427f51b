// The field rows of parsed messages, as acordhost's CSV form makes them, for
// acord.dask.to_dataframe: one row per field that carries data, with the message's index, the
// transaction's (none outside a transaction), the segment's index and code, the field's dotted
// path, its own name, its occurrence among equal siblings, and its value's text.
//
// addMessageRows needs no Python object and is called without the GIL; rowColumns, with the
// GIL, turns the rows into the columns the DataFrame is built from.
#ifndef ACORD_PYTHON_SRC_ROWS_H_
#define ACORD_PYTHON_SRC_ROWS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "host/node.h"

namespace acordpy {

namespace py = pybind11;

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

// Adds the rows of one message's tree; codes are the segment codes read from its bytes (the
// element's name gives the code of a segment beyond them).
void addMessageRows(Rows& rows, size_t messageIndex, const host::Node& root,
                    const std::vector<std::string>& codes);

// {"message": [...], "transaction": [...], "code": [...], ...}: a list per column.
py::dict rowColumns(const Rows& rows);

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_ROWS_H_
