// The workbook of the fields view, read back with openpyxl: sheets, header rows, typed cells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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

TEST(FieldsWorkbook, SheetsHeadersAndTypedCells) {
  TempDir dir;
  const std::filesystem::path path = dir / "out.xlsx";
  host::ViewOptions options;
  options.labels = true;
  std::string error;
  std::unique_ptr<host::FieldsWorkbook> book = host::FieldsWorkbook::create(path, options, error);
  ASSERT_NE(book, nullptr) << error;

  host::FieldsView first;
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
  first.segments[0].header = host::SegmentHeader{true, u"F1", u"0001", u"    ", u"  ", u"    "};
  first.segments[1].parent = 0;
  first.source = host::MessageSource{"one.al3", "", 0, 0};
  host::FieldsView second;
  second.segments = {
      segment(u"5BPI", 0, 2, {f(u"FNAME", FieldType::kText, u"second"),
                              f(u"FNEW", FieldType::kBoolean, u"false", u"New flag")}),
      segment(u"5bpi", 1, 2, {f(u"Y", FieldType::kNumber, u"0.5", std::nullopt, 1)}),
  };
  second.source = host::MessageSource{"two.zip", "m/two.al3", 4, 96};
  ASSERT_TRUE(book->add(first)) << book->error();
  ASSERT_TRUE(book->add(second)) << book->error();
  ASSERT_TRUE(book->finish()) << book->error();

  // Row 1 the names, row 2 the labels (the fixed columns have none; a label met only in a
  // later message still heads its column), then one row per segment.
  const std::string fixed =
      "s:file | s:member | s:message | s:offset | s:transaction | s:id | s:parent | s:level | "
      "s:iteration";
  const std::string noLabels = "- | - | - | - | - | - | - | - | -";
  const std::string expected =
      "sheet 5BPI\n" + fixed +
      " | s:FPREM | s:FDATE | s:FFLAG | s:FTIME | s:FNAME | s:FREP | s:FREP[1] | s:FBIG | s:FOLD"
      " | s:FNEW\n" +
      noLabels + " | s:Full term premium | - | - | - | - | - | - | - | - | s:New flag\n"
      "s:one.al3 | - | n:0 | n:0 | n:1 | n:0 | - | s:F1 | n:1 | n:115[0.00]"
      " | d:2002-04-16[yyyy-mm-dd] | b:True | s:10:30 | s:caf\xC3\xA9 =1+1 | n:1[0] | n:-2[0]"
      " | s:12345678901234567.89 | s:1850-01-01 | -\n"
      "s:two.zip | s:m/two.al3 | n:4 | n:96 | n:2 | n:0 | - | - | - | - | - | - | - | s:second"
      " | - | - | - | - | b:False\n"
      "sheet 5EMP\n" + fixed + "\n" + noLabels + "\n" +
      "s:one.al3 | - | n:0 | n:0 | n:1 | n:1 | n:0 | - | -\n"
      "sheet a_b\n" + fixed + " | s:X\n" + noLabels + " | -\n" +
      "s:one.al3 | - | n:0 | n:0 | n:0 | n:2 | - | - | - | s:x\n"
      "sheet 5bpi~2\n" + fixed + " | s:Y\n" + noLabels + " | -\n" +
      "s:two.zip | s:m/two.al3 | n:4 | n:96 | n:2 | n:1 | - | - | - | n:0.5[0.0]\n";
  EXPECT_EQ(readBack(path), expected);
  // Two header rows frozen, the filter on the second, each column 2 wider than its longest
  // cell (header and label cells included) and at least 6: "one.al3" 7, "m/two.al3" 9,
  // "message" 7, "offset" 6, "transaction" 11, "id" 2, "parent" 6, "level" 5, "iteration" 9,
  // "Full term premium" 17, "2002-04-16" 10, "FFLAG" 5, "FTIME" 5, "caf\u00e9 =1+1" 9,
  // "FREP" 4, "FREP[1]" 7, the big number 20, "1850-01-01" 10, "New flag" 8.
  const std::string layout = readBack(path, true);
  EXPECT_NE(layout.find("sheet 5BPI\nfreeze A3 filter A2:S4\n"
                        "widths A=9 B=11 C=9 D=8 E=13 F=6 G=8 H=7 I=11 J=19 K=12 L=7 M=7 N=11 "
                        "O=6 P=9 Q=22 R=12 S=10\n"),
            std::string::npos)
      << layout;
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
  writeText(path, "earlier");
  {
    std::string error;
    auto book = host::FieldsWorkbook::create(path, host::ViewOptions{}, error);
    ASSERT_NE(book, nullptr) << error;
    host::FieldsView view;
    view.segments = {segment(u"5BPI", 0, 1, {f(u"A", FieldType::kText, u"a")})};
    ASSERT_TRUE(book->add(view));
  }
  EXPECT_EQ(readText(path), "earlier");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(FieldsWorkbook, WithoutLabelsOneHeaderRow) {
  TempDir dir;
  std::string error;
  auto book = host::FieldsWorkbook::create(dir / "one.xlsx", host::ViewOptions{}, error);
  ASSERT_NE(book, nullptr) << error;
  host::FieldsView view;
  view.segments = {segment(u"5BPI", 0, 1, {f(u"A", FieldType::kText, u"a", u"Label")})};
  view.source = host::MessageSource{"m", "", 0, 0};
  ASSERT_TRUE(book->add(view));
  ASSERT_TRUE(book->finish()) << book->error();
  EXPECT_EQ(readBack(dir / "one.xlsx", true),
            "sheet 5BPI\nfreeze A2 filter A1:J2\nwidths A=6 B=8 C=9 D=8 E=13 F=6 G=8 H=7 I=11 J=6\n"
            "s:file | s:member | s:message | s:offset | s:transaction | s:id | s:parent | s:level"
            " | s:iteration | s:A\n"
            "s:m | - | n:0 | n:0 | n:1 | n:0 | - | - | - | s:a\n");
}

// The workbook's mode: that of any new file (0666 less the umask), or the one it replaces.
TEST(FieldsWorkbook, ModeOfANewFileOrOfTheFileReplaced) {
  TempDir dir;
  const std::filesystem::path path = dir / "mode.xlsx";
  auto write = [&] {
    std::string error;
    auto book = host::FieldsWorkbook::create(path, host::ViewOptions{}, error);
    ASSERT_NE(book, nullptr) << error;
    ASSERT_TRUE(book->finish()) << book->error();
  };
  auto modeOf = [&] {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  const mode_t saved = umask(027);
  write();
  EXPECT_EQ(modeOf(), 0640u);
  umask(022);
  write();  // replaces it: keeps 0640, not the 0644 of a new file
  EXPECT_EQ(modeOf(), 0640u);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  write();
  EXPECT_EQ(modeOf(), 0604u);
  std::filesystem::remove(path);
  write();
  EXPECT_EQ(modeOf(), 0644u);
  umask(saved);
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

// Files this process holds open below directory (unlinked ones too: the link then ends in
// " (deleted)").
size_t openFilesBelow(const std::filesystem::path& directory) {
  size_t count = 0;
  std::error_code error;
  const std::string prefix = directory.string() + "/";
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    if (!linkError && target.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// The workbook is written in constant-memory mode (its cells inline, no shared strings table),
// and every temporary file it needs, its own and the library's, is in the target's directory,
// none in TMPDIR; when it is done none is left open or on disk.
TEST(FieldsWorkbook, ConstantMemoryWithItsTemporaryFilesBesideTheTarget) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  TempDir dir;
  TempDir tmp;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string error;
  auto book = host::FieldsWorkbook::create(dir / "big.xlsx", host::ViewOptions{}, error);
  ASSERT_NE(book, nullptr) << error;
  host::FieldsView view;
  view.segments = {segment(u"5BPI", 0, 1, {f(u"A", FieldType::kText, u"a")}),
                   segment(u"6CVA", 1, 1, {f(u"B", FieldType::kText, u"b")})};
  view.source = host::MessageSource{"m", "", 0, 0};
  ASSERT_TRUE(book->add(view));
  // The rows' spool, and the library's file for each of the two sheets.
  EXPECT_GE(openFilesBelow(dir.path()), 3u);
  EXPECT_EQ(openFilesBelow(tmp.path()), 0u);
  ASSERT_TRUE(book->finish()) << book->error();
  book.reset();
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(openFilesBelow(dir.path()), 0u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"big.xlsx"});
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  const std::string command =
      std::string(PYTHON3) +
      " -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "print(\"xl/sharedStrings.xml\" in z.namelist(), "
      "b\"inlineStr\" in z.read(\"xl/worksheets/sheet1.xml\"))' '" +
      (dir / "big.xlsx").string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char said[64] = {0};
  const size_t n = fread(said, 1, sizeof said - 1, pipe);
  pclose(pipe);
  EXPECT_EQ(std::string(said, n), "False True\n");
  EXPECT_EQ(readBack(dir / "big.xlsx"),
            "sheet 5BPI\n"
            "s:file | s:member | s:message | s:offset | s:transaction | s:id | s:parent | s:level"
            " | s:iteration | s:A\n"
            "s:m | - | n:0 | n:0 | n:1 | n:0 | - | - | - | s:a\n"
            "sheet 6CVA\n"
            "s:file | s:member | s:message | s:offset | s:transaction | s:id | s:parent | s:level"
            " | s:iteration | s:B\n"
            "s:m | - | n:0 | n:0 | n:1 | n:1 | - | - | - | s:b\n");
}

}  // namespace
}  // namespace views_test
