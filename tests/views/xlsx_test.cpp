// The workbook of the fields view, read back with openpyxl: sheets, header rows, typed cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "host/xlsx.h"
#include "view_fixtures.h"

namespace views_test {
namespace {

using host::FieldType;

// Without a label the column is headed by the field name even when labels are on. For numbers,
// decimals decides the expected cell format: 2 gives 0.00 and 0 gives 0.
host::ViewField f(std::u16string name, FieldType type, std::u16string value,
                  std::optional<std::u16string> label = std::nullopt, int decimals = 0) {
  return host::ViewField{std::move(name), host::TypedValue{type, std::move(value), decimals},
                         std::move(label)};
}

// index and transaction are what the tests expect back in the segment and transaction columns.
host::ViewSegment segment(std::u16string code, size_t index, size_t transaction,
                          std::vector<host::ViewField> fields) {
  host::ViewSegment s;
  s.code = std::move(code);
  s.index = index;
  s.transaction = transaction;
  s.fields = std::move(fields);
  return s;
}

// The workbook as read_workbook.py prints it.
std::string readBack(const std::filesystem::path& path) {
  // The single quotes keep a path with blanks together as one shell argument; the path itself must
  // hold no single quote.
  std::string command = std::string(PYTHON3) + " " + READ_WORKBOOK + " '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // The message is returned as if it were output, so the comparison in the test fails and shows
  // the reason.
  if (pipe == nullptr) return "(cannot run python3)";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the script and gives its wait status. A status other than 0 is added to the
  // text, so output from a script that failed does not compare equal to the expected workbook.
  const int status = pclose(pipe);
  if (status != 0) out += "(exit status " + std::to_string(status) + ")";
  return out;
}

// Two messages go into one workbook, which covers the merging of rows and columns as well as the
// cell types.
TEST(FieldsWorkbook, SheetsHeadersAndTypedCells) {
  TempDir dir;
  const std::filesystem::path path = dir / "out.xlsx";
  host::ViewOptions options;
  // With labels on, FPREM is headed "Full term premium", while the fields without a label keep
  // their names.
  options.labels = true;
  std::string error;
  std::unique_ptr<host::FieldsWorkbook> book = host::FieldsWorkbook::create(path, options, error);
  ASSERT_NE(book, nullptr) << error;

  host::FieldsView first;
  // The values include the awkward cases: text with a formula-like part stays text, a repeated
  // FREP gets a second column FREP[1], and a number with 19 digits is kept as a string because a
  // double cannot hold it exactly. The date of 1850 lies before the workbook calendar and is kept
  // as a string too. 5EMP has no fields but still gets a row.
  first.segments = {
      segment(u"5BPI", 0, 1,
              {f(u"FPREM", FieldType::kNumber, u"115.00", u"Full term premium", 2),
               f(u"FDATE", FieldType::kDate, u"2002-04-16"),
               f(u"FFLAG", FieldType::kBoolean, u"true"),
               f(u"FTIME", FieldType::kTime, u"10:30"),
               f(u"FNAME", FieldType::kText, u"caf\u00e9 =1+1"),
               f(u"FREP", FieldType::kNumber, u"1"),
               f(u"FREP", FieldType::kNumber, u"-2"),
               f(u"FBIG", FieldType::kNumber, u"12345678901234567.89", std::nullopt, 2),
               f(u"FOLD", FieldType::kDate, u"1850-01-01")}),
      segment(u"5EMP", 1, 1, {}),
      segment(u"a/b", 2, 0, {f(u"X", FieldType::kText, u"x")}),
  };
  host::FieldsView second;
  // 5BPI comes again and must extend the existing sheet by a row and by the column FNEW. 5bpi
  // differs from it in case alone, and since sheet names are compared without case it needs the
  // suffix ~2.
  second.segments = {
      segment(u"5BPI", 0, 2, {f(u"FNAME", FieldType::kText, u"second"),
                              f(u"FNEW", FieldType::kBoolean, u"false")}),
      segment(u"5bpi", 1, 2, {f(u"Y", FieldType::kNumber, u"0.5", std::nullopt, 1)}),
  };
  ASSERT_TRUE(book->add(first, "one.al3", 0)) << book->error();
  ASSERT_TRUE(book->add(second, "two.al3", 4)) << book->error();
  // The workbook is read back after finish(), which puts it under its target name.
  ASSERT_TRUE(book->finish()) << book->error();

  // Each cell is printed as a type letter and value, with a number format in brackets and a dash
  // for an empty cell. FNEW stands in the header above the first message's row although it arrives
  // with the second message. The slash of a/b, not allowed in a sheet name, has become an
  // underscore.
  const std::string expected =
      "sheet 5BPI\n"
      "s:file | s:message | s:transaction | s:segment | s:Full term premium | s:FDATE | s:FFLAG"
      " | s:FTIME | s:FNAME | s:FREP | s:FREP[1] | s:FBIG | s:FOLD | s:FNEW\n"
      "s:one.al3 | n:0 | n:1 | n:0 | n:115[0.00] | d:2002-04-16[yyyy-mm-dd] | b:True | s:10:30"
      " | s:caf\xC3\xA9 =1+1 | n:1[0] | n:-2[0] | s:12345678901234567.89 | s:1850-01-01 | -\n"
      "s:two.al3 | n:4 | n:2 | n:0 | - | - | - | - | s:second | - | - | - | - | b:False\n"
      "sheet 5EMP\n"
      "s:file | s:message | s:transaction | s:segment\n"
      "s:one.al3 | n:0 | n:1 | n:1\n"
      "sheet a_b\n"
      "s:file | s:message | s:transaction | s:segment | s:X\n"
      "s:one.al3 | n:0 | n:0 | n:2 | s:x\n"
      "sheet 5bpi~2\n"
      "s:file | s:message | s:transaction | s:segment | s:Y\n"
      "s:two.al3 | n:4 | n:2 | n:1 | n:0.5[0.0]\n";
  EXPECT_EQ(readBack(path), expected);
  // Only the workbook is left in the directory: the temporary file was renamed.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(FieldsWorkbook, AnUnfinishedWorkbookLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::filesystem::path path = dir / "keep.xlsx";
  // Earlier content under the target name shows whether create() or add() touches it.
  writeText(path, "earlier");
  {
    // The book lives in this inner block and is destroyed at its end without finish(), so the
    // checks below see the directory after its destructor has run.
    std::string error;
    auto book = host::FieldsWorkbook::create(path, host::ViewOptions{}, error);
    ASSERT_NE(book, nullptr) << error;
    host::FieldsView view;
    view.segments = {segment(u"5BPI", 0, 1, {f(u"A", FieldType::kText, u"a")})};
    ASSERT_TRUE(book->add(view, "m", 0));
  }
  EXPECT_EQ(readText(path), "earlier");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  // One file means that the abandoned temporary file is gone as well.
  EXPECT_EQ(files, 1u);
}

// A workbook must hold at least one sheet, so finish() without any add() still has to write one.
TEST(FieldsWorkbook, NoMessagesGiveOneEmptySheet) {
  TempDir dir;
  std::string error;
  auto book = host::FieldsWorkbook::create(dir / "empty.xlsx", host::ViewOptions{}, error);
  ASSERT_NE(book, nullptr) << error;
  ASSERT_TRUE(book->finish()) << book->error();
  EXPECT_EQ(readBack(dir / "empty.xlsx"), "sheet Sheet1\n");
}

TEST(FieldsWorkbook, ADirectoryThatCannotBeWrittenIsReported) {
  std::string error;
  auto book = host::FieldsWorkbook::create("/nonexistent-dir/x.xlsx", host::ViewOptions{}, error);
  // Failure shows as a null pointer at creation, before any message is added, and the error text
  // must name the path.
  EXPECT_EQ(book, nullptr);
  EXPECT_NE(error.find("/nonexistent-dir/x.xlsx"), std::string::npos) << error;
}

}  // namespace
}  // namespace views_test
