// The fields view as an Excel workbook (libxlsxwriter).
//
// Layout: one sheet per segment code, named by the code (characters a sheet name cannot hold,
// []:*?/\ and a leading or trailing apostrophe, become "_"; an empty code is "_"; a name
// already taken, compared without case, gets "~2", "~3", ...), the sheets in the order in
// which their codes first appear. Row 1 of a sheet is its header: file, message,
// transaction, segment, then one column per field name in the order of first appearance (a
// name's second and later occurrences within one segment are columns of their own, headed
// NAME[1], NAME[2], ...); with labels, a field's column is headed by its label when it has one.
// Every further row is one segment: its file, message index, transaction number and segment
// index, then its fields. Cells are typed: numbers as numbers with as many decimals shown as
// the field has (more than 15 significant digits, which a spreadsheet number cannot hold,
// stay text), dates as dates (yyyy-mm-dd; years before 1900 stay text), booleans as booleans,
// times and text as text.
//
// The file is written to a temporary file in the target's directory and renamed over the
// target only when it was written whole.
#ifndef ACORD_HOST_XLSX_H_
#define ACORD_HOST_XLSX_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "views.h"

namespace host {

class FieldsWorkbook {
 public:
  // Starts a workbook for path; null with a reason when its temporary file cannot be made.
  static std::unique_ptr<FieldsWorkbook> create(const std::string& path,
                                                const ViewOptions& options, std::string& error);
  ~FieldsWorkbook();  // an unfinished workbook is discarded: path is left as it was
  FieldsWorkbook(const FieldsWorkbook&) = delete;
  FieldsWorkbook& operator=(const FieldsWorkbook&) = delete;

  // Adds one message's segments as rows. False with error() when a sheet has no room left
  // (1,048,576 rows, 16,384 columns) or a cell cannot be written; the workbook is then
  // unusable and finish() fails.
  bool add(const FieldsView& view, std::string_view file, size_t messageIndex);
  // Writes the headers, closes the workbook and renames it to path. False with error().
  bool finish();
  const std::string& error() const { return error_; }

 private:
  struct State;
  explicit FieldsWorkbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::string error_;
};

}  // namespace host

#endif  // ACORD_HOST_XLSX_H_
