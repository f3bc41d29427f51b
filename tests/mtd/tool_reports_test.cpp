// Telling the tools' reports apart by their lines, and the warning a tool gives before it
// replaces another tool's report. The report texts are written out from the tools' report
// formats (docs/korvath.md, docs/talmek.md, docs/nubrel.md).
#include "mtd/tool_reports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mtd::ReportTool;

// Holds no entry rows: the column heading alone has to settle the tool, because the "Processing
// file" line also opens the reports of the other two tools. The table below has a case with the
// heading cut short, where even a .mtd name in the first line leaves the tool undecided.
const std::string kNubrelHead =
    "Processing file 5DRV2.mtd\n\n    Lev   Ofs  Leng   Type  Occ  Max Parent  Children   "
    "Siblings   Flags Name                              Depending\n";

TEST(ReportToolOf, TellsEachToolsReportByItsLines) {
  struct Case {
    const char* what;
    std::string head;
    // Empty where the head does not settle the tool, as with an opening line on its own or a
    // marker cut before its end.
    std::optional<ReportTool> tool;
  };
  const std::vector<Case> cases = {
      {"nubrel", kNubrelHead, ReportTool::kNubrel},
      {"korvath, whole",
       "Processing file 5PAY.cpy\nInput lines read    12  file 5PAY.cpy\n\n\n          Variable "
       "report for file 5PAY.cpy\n\nLevel  Ofs  Len Type Occ  Variable Name\n\n",
       ReportTool::kKorvath},
      {"korvath, two copybooks",
       "Processing file a.cpy\nInput lines read     3  file a.cpy\nProcessing file b.cpy\n"
       "Input lines read     2  file b.cpy\n\n\n          Variable report for file b.cpy\n",
       ReportTool::kKorvath},
      {"korvath, stopped at a limit",
       "Processing file big.cpy\nToo many variables - at most 4096 in one record\n",
       ReportTool::kKorvath},
      // Passed-over copybook text is quoted after its own words, never at a line's start.
      {"korvath, text passed over that reads like talmek's",
       "Processing file a.cpy\nText not read at line 2 - Next offset was 5\nInput lines read     "
       "2  file a.cpy\n\nTotals\nInput lines read     2\nOutput lines written     0\n",
       ReportTool::kKorvath},
      {"talmek",
       "Processing file demo.asc\nProcessing 1MHG (1MHG)\nWriting meta data file 1MHG1.mtd\n",
       ReportTool::kTalmek},
      {"talmek, no segment",
       "Processing file empty.asc\n\nTotals\nInput lines read in file     3\n\nTotal lines "
       "skipped 0\n",
       ReportTool::kTalmek},
      {"talmek, the .mtd file not written",
       "Processing file demo.asc\nProcessing 1MHG (1MHG)\nUnable to open meta data file - "
       "1MHG1.mtd\n",
       ReportTool::kTalmek},
      {"empty", "", std::nullopt},
      {"other text", "Level  Ofs  Len Type Occ  Variable Name\n", std::nullopt},
      {"opening line only", "Processing file a.cpy\n", std::nullopt},
      {"opening line cut", "Processing file a.c", std::nullopt},
      {"nubrel's heading cut before it is told", "Processing file a.mtd\n\n    Lev ", std::nullopt},
      {"a marker cut at the end of the head", "Processing file a.cpy\nMaximum length of",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares optionals, so an undecided head matches only nullopt and a wrongly named tool fails
    // as well.
    EXPECT_EQ(mtd::reportToolOf(c.head), c.tool);
  }
}

// Gives each test a fresh directory, so fixed names such as demo.msg cannot meet files of another
// test or of a parallel run.
class ReplacedReportWarning : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkdtemp replaces the six X characters in place, and dir_ then
    // takes the finished name from it.
    char pattern[] = "/tmp/tool_reports_XXXXXX";
    // A fatal failure here skips the test body, so no test writes files relative to an empty dir_.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path dir_;
};

TEST_F(ReplacedReportWarning, NamesBothToolsForAnotherToolsReportOnly) {
  const std::string path = write("5DRV2.msg", kNubrelHead);
  // The running tool comes first and the owner of the old report second; the text brings its own
  // line end.
  EXPECT_EQ(mtd::replacedReportWarning(path, ReportTool::kKorvath),
            "korvath: " + path + " is a report of nubrel; it is replaced by this run's report\n");
  // A tool replacing its own earlier report gets the empty string, which stands for no warning.
  EXPECT_EQ(mtd::replacedReportWarning(path, ReportTool::kNubrel), "");
  const std::string talmek = write("demo.msg", "Processing file demo.asc\nNext offset was 21\n");
  EXPECT_EQ(mtd::replacedReportWarning(talmek, ReportTool::kNubrel),
            "nubrel: " + talmek + " is a report of talmek; it is replaced by this run's report\n");
}

TEST_F(ReplacedReportWarning, NothingForMissingUnknownOrNonRegularFiles) {
  EXPECT_EQ(mtd::replacedReportWarning((dir_ / "missing.msg").string(), ReportTool::kKorvath), "");
  EXPECT_EQ(mtd::replacedReportWarning(write("notes.msg", "my notes\n"), ReportTool::kKorvath), "");
  fs::create_directory(dir_ / "dir.msg");
  EXPECT_EQ(mtd::replacedReportWarning((dir_ / "dir.msg").string(), ReportTool::kKorvath), "");
  // A FIFO is not opened for reading in earnest: no writer is waited for.
  const std::string fifo = (dir_ / "fifo.msg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open would wait here for a writer that never comes, so a regression shows as
  // a hanging test, not a failed comparison.
  EXPECT_EQ(mtd::replacedReportWarning(fifo, ReportTool::kKorvath), "");
}

// The filler alone is kReportHeadBytes long and follows a 22-byte opening line, so the marker
// starts 22 bytes past the head whatever the constant's value.
TEST_F(ReplacedReportWarning, OnlyTheHeadIsRead) {
  // A marker beyond the head is not seen.
  const std::string path = write(
      "big.msg", "Processing file a.cpy\n" + std::string(mtd::kReportHeadBytes, '\n') +
                     "Maximum length of area in bytes 1\n");
  EXPECT_EQ(mtd::replacedReportWarning(path, ReportTool::kNubrel), "");
}

}  // namespace
