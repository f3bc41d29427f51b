// The fields view as an Excel workbook (libxlsxwriter).
//
// Layout: one sheet per segment code, named by the code (characters a sheet name cannot hold,
// []:*?/\ and a leading or trailing apostrophe, become "_"; an empty code is "_"; a name
// already taken, compared without case, gets "~2", "~3", ...), the sheets in the order in
// which their codes first appear. Row 1 of a sheet is its header: file, member, message,
// offset, transaction, id, parent, level, iteration, then one column per field name in the
// order of first appearance (a name's second and later occurrences within one segment are
// columns of their own, headed NAME[1], NAME[2], ...); with labels, row 2 holds each field
// column's label (the first one met; empty when none), and a field column whose element has
// a code list (codes.tsv) gets a column headed by its own header and ".text" (LOBCD.text,
// NAME[1].text; its label cell empty), made when the first such field is met, holding the
// descriptions of the values. The header rows are frozen, the last
// of them carries an autofilter over the sheet, and each column is as wide as its longest
// cell (6 to 60 characters). Every further row is one segment: where its message came from
// (file, archive member, message index, byte offset), its transaction number, id, parent's
// id, level and iteration (empty when none), then its fields. Cells are typed: numbers as numbers with as many decimals shown as
// the field has (more than 15 significant digits, which a spreadsheet number cannot hold,
// stay text), dates as dates (yyyy-mm-dd; years before 1900 stay text), booleans as booleans,
// times and text as text.
//
// The file is written to a temporary file in the target's directory and renamed over the
// target only when it was written whole. It gets the mode of the file it replaces, or that of
// any new file (0666 less the umask).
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
  bool add(const FieldsView& view);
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
