// Whole runs of the talmek program in a temporary working directory, on the sample set in
// data/ (sample.asc, REPEAT.DAT, defnames.dat) and on small files written here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mtd/mtd_format.h"
#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

namespace fs = std::filesystem;
using testing::LineSpec;
using testing::lineText;

using testing::readFile;
using testing::writeFile;

struct RunResult {
  int exitCode;
  std::string console;
};

class TalmekRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talmek_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void copySample() {
    for (const char* f : {"sample.asc", "REPEAT.DAT", "defnames.dat"}) {
      fs::copy_file(fs::path(TALMEK_TEST_DATA) / f, dir_ / f);
    }
  }
  // Runs talmek in the directory with the arguments (already quoted for the shell).
  RunResult run(const std::string& args) {
    std::string command = "cd '" + dir_.string() + "' && '" TALMEK_BINARY "' " + args + " 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    RunResult r{-1, ""};
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.console.append(buf, n);
    int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  std::string file(const std::string& name) { return readFile(dir_ / name); }
  bool exists(const std::string& name) { return fs::exists(dir_ / name); }

  fs::path dir_;
};

// The listing lines of the header fields: short (entries 2 to 6) and the rest of the long.
const std::string kShortHeaderListing =
    "10    0    4 Identifier\n"
    "10    4    3 Length\n"
    "10    7    1 Format\n"
    "10    8    1 Version\n"
    "10    9    1 Reserved\n";
const std::string kLongHeaderListing = kShortHeaderListing +
                                       "10   10    2 ProcLevel\n"
                                       "10   12    4 Iteration\n"
                                       "10   16    4 Ref_Identifier\n"
                                       "10   20    2 Ref_ProcLevel\n"
                                       "10   22    4 Ref_Iteration\n"
                                       "10   26    3 ActionFlag\n"
                                       "10   29    1 Spare\n";

// The report of one run over the sample. `outcome` is "Standard number inserted" on a first
// run and "Duplicate entry exists - not added" once STDFILE.MTE holds the keys.
//
// sample.asc: a leading line (code 0000, skipped and not counted); 1MHG (header 30, MHG01
// 10 bytes, MHG02 8); 2TRG (header 30, TRG01 6, TRG02 4 twice, which REPEAT.DAT repeats
// with count 2 at sequence 03 + 1, TRG03 1); 5XYZ (standard 123, version 10, header 10,
// XYZ01 10, then XYZ02 5 / XYZ03 7 twice as the group "Coverage" of REPEAT.DAT, then
// ZZZZZ 3); 3MTG (header 10, MTG01 5); a T line; a segment 6ABC that is never read.
std::string sampleReport(const std::string& outcome) {
  return "Processing file sample.asc\n"
         // defnames.dat names 1MHG: chars 0. Registered with MHG01 (column 98 holds 1;
         // the standard version 01 does not start above 0, so not early).
         "Name (MessageHeader) assigned to segment (1MHG) chars (0) size (13)\n"
         "Processing 1MHG (1MHG)\n" +
         outcome + " (910011MHG1)\n"
         "Writing meta data file 1MHG1.mtd\n"
         " 1    0   48 MessageHeader\n"
         " 5    0   30 Header\n" +
         kLongHeaderListing +
         " 5   30   10 MHG01\n"
         " 5   40    8 MHG02\n"
         "Next offset was 48\n"
         // MHG01, MHG02 and TRG00, which ends 1MHG.
         "Input lines read     3  file 1MHG\n"
         "Name (TransactionHeader) assigned to segment (2TRG) chars (0) size (17)\n"
         "Processing 2TRG (2TRG)\n" +
         outcome + " (910012TRG1)\n"
         "Writing meta data file 2TRG1.mtd\n"
         " 1    0   45 TransactionHeader\n"
         " 5    0   30 Header\n" +
         kLongHeaderListing +
         " 5   30    6 TRG01\n"
         " 5   36    4 TRG02\n"  // occ 2: the next field is at 36 + 8
         " 5   44    1 TRG03\n"
         "Next offset was 45\n"
         "Input lines read     8  file 2TRG\n"
         // Standard version 10 starts above 0: registered before it is named; column 98
         // is blank, so v is 10 and no standard record is added.
         "No segment version - entry not added (123105XYZ10)\n"
         // HEADER POLICY NUMBER GROUP: 6 + 6 + 6 + 5 letters, Group dropped: 18.
         "Name (HeaderPolicyNumber) assigned to segment (5XYZ) chars (18) size (18)\n"
         "Processing 5XYZ (5XYZ)\n"
         "Writing meta data file 5XYZ10.mtd\n"
         " 1    0   47 HeaderPolicyNumber\n"
         " 5    0   10 Header\n" +
         kShortHeaderListing +
         " 5   10   10 XYZ01\n"
         " 5   20   12 Coverage\n"  // 5 + 7 bytes, twice: ZZZZZ at 20 + 24
         "10   20    5 XYZ02\n"
         "10   25    7 XYZ03\n"
         " 5   44    3 ZZZZZ\n"
         "Next offset was 47\n"
         "Input lines read    15  file 5XYZ\n"
         "Name (MessageTrailer) assigned to segment (3MTG) chars (0) size (14)\n"
         "Processing 3MTG (3MTG)\n" +
         outcome + " (910013MTG )\n"
         "Writing meta data file 3MTG.mtd\n"
         " 1    0   15 MessageTrailer\n"
         " 5    0   10 Header\n" +
         kShortHeaderListing +
         " 5   10    5 MTG01\n"
         "Next offset was 15\n"
         // MTG01 and the T line.
         "Input lines read    17  file 3MTG\n"
         "\nTotals\nInput lines read in file    17\n"
         "\nTotal lines skipped 0\n";
}

const char* kSampleConsole = "Generated name for segment 5XYZ name HeaderPolicyNumber\n";
const char* kSampleStandards = "910011MHG1910012TRG1910013MTG ";

struct EntryRow {
  int32_t ofs, leng, parent, childFirst, childLast, siblingNext, siblingPrev, occ;
  int8_t lev;
  uint8_t flags1, flags2;
  int32_t nameOfs;
};

// 3MTG.mtd from the rules, byte by byte.
std::string expected3MtgFile() {
  // Names: MessageTrailer(15) Header(7) Identifier(11) Length(7) Format(7) Version(8)
  // Reserved(9) MTG01(6), each with its zero: N = 70.
  const std::vector<std::string> names = {"MessageTrailer", "Header",  "Identifier", "Length",
                                          "Format",         "Version", "Reserved",   "MTG01"};
  const std::vector<EntryRow> entries = {
      {0, 15, 0, 1, 7, 0, 0, 1, 1, 0, 0, 0},           // root
      {0, 10, 0, 2, 6, 7, 0, 1, 5, 0, 0, 15},          // Header, followed by MTG01
      {0, 4, 1, 0, 0, 3, 0, 1, 10, 0, 0, 22},          // Identifier
      {4, 3, 1, 0, 0, 4, 2, 1, 10, mtd::kNumeric, 0, 33},
      {7, 1, 1, 0, 0, 5, 3, 1, 10, 0, 0, 40},
      {8, 1, 1, 0, 0, 6, 4, 1, 10, 0, 0, 47},
      {9, 1, 1, 0, 0, 0, 5, 1, 10, 0, mtd::kFiller, 55},
      {10, 5, 0, 0, 0, 0, 1, 1, 5, mtd::kNumeric, 0, 64},  // MTG01, format N
  };
  std::vector<uint8_t> out;
  // maxVars 8: names at 32 + 448 = 480, Unicode names at 480 + 71 = 551, init string at
  // 551 + 142 = 693.
  for (int32_t v : {32, 0, 15, 8, 693, 480, 551, 0}) testing::putLe32(out, v);
  for (const EntryRow& e : entries) {
    for (int32_t v : {e.ofs, e.leng, e.parent, e.childFirst, e.childLast, e.siblingNext,
                      e.siblingPrev, e.occ, 0, 0}) {
      testing::putLe32(out, v);
    }
    for (uint8_t b : {static_cast<uint8_t>(e.lev), uint8_t{0}, e.flags1, e.flags2, uint8_t{0},
                      uint8_t{0}, uint8_t{0}, uint8_t{0}}) {
      out.push_back(b);
    }
    testing::putLe32(out, e.nameOfs);
    testing::putLe32(out, e.nameOfs);
  }
  for (const std::string& n : names) {
    out.insert(out.end(), n.begin(), n.end());
    out.push_back(0);
  }
  out.push_back(0);
  for (const std::string& n : names) {
    for (char c : n) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  // The image: code, length 015 (numeric fill before 15), Format, Version (v is blank)
  // and Reserved blank, MTG01 numeric.
  for (char c : std::string("3MTG015   00000")) out.push_back(static_cast<uint8_t>(c));
  return std::string(out.begin(), out.end());
}

TEST_F(TalmekRunTest, SampleRunWritesEveryFileExactly) {
  copySample();
  RunResult r = run("sample.asc");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kSampleConsole);
  EXPECT_EQ(file("sample.msg"), sampleReport("Standard number inserted"));
  EXPECT_EQ(file("STDFILE.MTE"), kSampleStandards);
  // In ASC order: group version and blank, 10 for 5XYZ, two blanks for 3MTG.
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 2TRG1 5XYZ103MTG  ");
  EXPECT_EQ(file("SEGNAME.MTE"), "1MHGMessageHeader\n2TRGTransactionHeader\n3MTGMessageTrailer\n");
  EXPECT_EQ(file("3MTG.mtd"), expected3MtgFile());
  for (const char* f : {"1MHG1.mtd", "2TRG1.mtd", "5XYZ10.mtd"}) EXPECT_TRUE(exists(f)) << f;
  EXPECT_FALSE(exists("6ABC1.mtd"));

  // 5XYZ: the group's members carry no format flags; Format and Version stay blank
  // (v has two characters).
  mtd::MtdReader reader;
  ASSERT_TRUE(reader.readFile((dir_ / "5XYZ10.mtd").string()));
  ASSERT_EQ(reader.entryCount(), 12);
  EXPECT_EQ(reader.name(8), "Coverage");
  EXPECT_EQ(reader.entry(8).occ, 2);
  EXPECT_EQ(reader.entry(10).flags1, 0);
  auto init = reader.initString();
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(std::string(init->begin(), init->end()), "5XYZ047" + std::string(40, ' '));
}

TEST_F(TalmekRunTest, SecondRunAppendsToTheReportAndAddsNoStandard) {
  copySample();
  ASSERT_EQ(run("sample.asc").exitCode, 0);
  RunResult second = run("sample.asc");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.console, kSampleConsole);
  EXPECT_EQ(file("sample.msg"), sampleReport("Standard number inserted") +
                                    sampleReport("Duplicate entry exists - not added"));
  EXPECT_EQ(file("STDFILE.MTE"), kSampleStandards);
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 2TRG1 5XYZ103MTG  ");
}

TEST_F(TalmekRunTest, GroupVersionConflictGoesToReportAndConsole) {
  copySample();
  writeFile(dir_ / "STDFILE.MTE", "910011MHG2");
  RunResult r = run("sample.asc");
  const std::string conflict =
      "Different group version in current stdfile entry (2) is different than in this file "
      "(1) for 910011MHG1\n";
  EXPECT_EQ(r.console, conflict + kSampleConsole);
  EXPECT_NE(file("sample.msg").find(conflict + "Standard number inserted (910011MHG1)\n"),
            std::string::npos);
  // The old record stays first; the new one is still appended.
  EXPECT_EQ(file("STDFILE.MTE"), std::string("910011MHG2") + kSampleStandards);
}

TEST_F(TalmekRunTest, UsageLeavesTheListFilesAlone) {
  copySample();
  writeFile(dir_ / "STDFILE.MTE", "old std");
  writeFile(dir_ / "DEFFILE.MTE", "old def");
  writeFile(dir_ / "SEGNAME.MTE", "old seg");
  const std::string usage = std::string("\nTALMEK V1.00\n\nCommand usage is:\n\n  ") +
                            TALMEK_BINARY +
                            " ACORD-ASC-file-name\n\n"
                            "A report file is printed with with the name of\n"
                            "the ACORD ASC file and an extension of msg\n";
  for (const char* args : {"", "'?'", "'x?'", "'?sample.asc'"}) {
    SCOPED_TRACE(args);
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.console, usage);
  }
  EXPECT_EQ(file("STDFILE.MTE"), "old std");
  EXPECT_EQ(file("DEFFILE.MTE"), "old def");
  EXPECT_EQ(file("SEGNAME.MTE"), "old seg");
  EXPECT_FALSE(exists(".msg"));
}

TEST_F(TalmekRunTest, ReportIsNamedAfterTheArgumentUpToItsFirstDot) {
  copySample();
  fs::rename(dir_ / "sample.asc", dir_ / "std.old.asc");
  EXPECT_EQ(run("std.old.asc").exitCode, 0);
  EXPECT_TRUE(exists("std.msg"));
  fs::create_directory(dir_ / "data");
  fs::copy_file(dir_ / "std.old.asc", dir_ / "data" / "acord.asc");
  EXPECT_EQ(run("data/acord.asc").exitCode, 0);
  EXPECT_TRUE(exists("data/acord.msg"));
  EXPECT_EQ(file("data/acord.msg").substr(0, 32), "Processing file data/acord.asc\nN");
}

TEST_F(TalmekRunTest, FailuresThatStopTheRun) {
  copySample();
  writeFile(dir_ / "STDFILE.MTE", "910011MHG1");
  RunResult missing = run("absent.asc");
  EXPECT_EQ(missing.exitCode, 100);
  EXPECT_EQ(missing.console, "Unable to open input file - absent.asc\n");
  EXPECT_EQ(file("STDFILE.MTE"), "910011MHG1");

  // A directory is no ASC file: the system lets it be opened but not read. Reading nothing
  // from it and reporting a run without segments would rebuild DEFFILE.MTE and SEGNAME.MTE
  // empty; it must stop like a missing file, with no report and the list files as they were.
  writeFile(dir_ / "DEFFILE.MTE", "1MHG1 ");
  writeFile(dir_ / "SEGNAME.MTE", "1MHGMessageHeader\n");
  fs::create_directory(dir_ / "std.d");
  RunResult directory = run("std.d");
  EXPECT_EQ(directory.exitCode, 100);
  EXPECT_EQ(directory.console, "Unable to open input file - std.d\n");
  EXPECT_FALSE(exists("std.msg"));
  EXPECT_EQ(file("STDFILE.MTE"), "910011MHG1");
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 ");
  EXPECT_EQ(file("SEGNAME.MTE"), "1MHGMessageHeader\n");

  fs::create_directory(dir_ / "sample.msg");
  RunResult report = run("sample.asc");
  EXPECT_EQ(report.exitCode, 101);
  EXPECT_EQ(report.console, "Unable to open message file - sample.msg\n");
  EXPECT_EQ(file("STDFILE.MTE"), "910011MHG1");
  fs::remove(dir_ / "sample.msg");

  struct Case {
    const char* blocked;
    int exitCode;
    const char* message;
  };
  for (const Case& c : {Case{"STDFILE.MTE", 10, "Unable to open standards file\n"},
                        Case{"DEFFILE.MTE", 11, "Unable to open defaults file\n"},
                        Case{"SEGNAME.MTE", 12, "Unable to open segment name file\n"},
                        Case{"labels.tsv", 13, "Unable to open labels file\n"},
                        Case{"codes.tsv", 14, "Unable to open codes file\n"}}) {
    SCOPED_TRACE(c.blocked);
    fs::remove_all(dir_ / c.blocked);
    fs::create_directory(dir_ / c.blocked);  // a directory cannot be opened as a file
    RunResult r = run("sample.asc");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.console, c.message);
    fs::remove_all(dir_ / c.blocked);
  }
}

// STDFILE.MTE is the only copy of the records of earlier runs: one that exists but cannot be
// read stops the run before anything is rewritten.
TEST_F(TalmekRunTest, UnreadableStandardsFileIsKept) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  copySample();
  writeFile(dir_ / "STDFILE.MTE", "910011MHG1");
  writeFile(dir_ / "DEFFILE.MTE", "1MHG1 ");
  fs::permissions(dir_ / "STDFILE.MTE", fs::perms::none);
  RunResult r = run("sample.asc");
  fs::permissions(dir_ / "STDFILE.MTE", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(r.exitCode, 10);
  EXPECT_EQ(r.console, "Unable to open standards file\n");
  EXPECT_EQ(file("STDFILE.MTE"), "910011MHG1");
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 ");
}

std::string formatTotals(int linesRead, int linesSkipped) {
  char text[96];
  std::snprintf(text, sizeof text, "\nTotals\nInput lines read in file %5d\n\nTotal lines skipped %d\n",
                linesRead, linesSkipped);
  return text;
}

// Every file of a directory, hidden ones included, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    files[name] = e.is_regular_file() ? readFile(e.path()) : std::string("<directory>");
  }
  return files;
}

// An input in which no segment starts is no ASC file: refused before anything is opened,
// so the working directory stays byte for byte as it was: the .mtd files, the list files,
// labels.tsv and the report of an earlier run of the same name.
TEST_F(TalmekRunTest, FileWithoutSegmentsIsRefusedAndChangesNothing) {
  copySample();
  ASSERT_EQ(run("sample.asc").exitCode, 0);
  struct Case {
    const char* name;
    std::string content;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"doc.pdf",
       "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n",
       "line 4 starts no segment"},
      {"doc.json", "{\n  \"segments\": [\"1MHG\", \"2TRG\", \"3MTG\"],\n  \"count\": 3\n}\n",
       "line 2 starts no segment"},
      {"empty.asc", "", "no segment found"},
      // Only lines that are skipped before the first segment.
      {"leading.asc", lineText({.kind = 'H', .code = "0000"}) + "\nshort\n", "no segment found"},
      // The first line after the leading ones is not of kind E.
      {"none.asc",
       lineText({.kind = 'H', .code = "0000"}) + "\n" + lineText({.kind = 'D', .code = "1MHG"}) +
           "\n",
       "line 2 starts no segment"},
      // A line of kind E that no segment can start with: its length is no number.
      {"bad.asc", lineText({.kind = 'E', .code = "1MHG", .length = "0A5"}) + "\n",
       "line 1 starts no segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / c.name, c.content);
    std::string report = std::string(c.name).substr(0, std::string(c.name).find('.')) + ".msg";
    writeFile(dir_ / report, "an earlier report\n");
    const std::map<std::string, std::string> before = snapshot(dir_);
    RunResult r = run(c.name);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.console, std::string("Unable to use input file - ") + c.name +
                             ": not an ACORD ASC file (" + c.why + ")\n");
    EXPECT_EQ(snapshot(dir_), before);
  }
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 2TRG1 5XYZ103MTG  ");
}

// Hostile ASC files, each with one defect in a small set of three segments: the report
// line that names the line and why, the exit code, which .mtd files the run leaves, and the
// segments DEFFILE.MTE lists. A segment with a line that may hold an element of unknown
// place is not converted; a line that takes nothing from the layout is left out and the
// fields after it keep their offsets; every later segment is converted.
TEST_F(TalmekRunTest, HostileAscLinesAreReportedAndTheRunGoesOn) {
  auto head = [](const char* code, const char* id, const char* length = "010") {
    return lineText({.kind = 'E', .elementId = id, .code = code, .length = length,
                     .description = "Header", .groupVersion = '1'});
  };
  auto field = [](const char* code, const char* id, const char* sequence, const char* length) {
    return lineText({.elementId = id, .code = code, .sequence = sequence, .length = length,
                     .groupVersion = '1'});
  };
  const std::string a1 = head("5AAA", "A0000"), a2 = field("5AAA", "A0001", "02", "005"),
                    a3 = field("5AAA", "A0002", "03", "003");
  const std::string b1 = head("5BBB", "B0000"), b2 = field("5BBB", "B0001", "02", "004"),
                    b3 = field("5BBB", "B0002", "03", "006");
  const std::string c1 = head("5CCC", "C0000"), c2 = field("5CCC", "C0001", "02", "002");
  const std::string end = lineText({.kind = 'T', .elementId = "END00", .code = "9END"});
  std::string longB3 = b3;
  longB3.resize(160, 'x');
  std::string zeroB3 = b3;
  zeroB3[40] = '\0';

  const char* kAll[] = {"5AAA1.mtd", "5BBB1.mtd", "5CCC1.mtd"};
  // 5BBB converted: its fields at 10 and 14 whatever was left out between them.
  const std::string bListed =
      " 5   10    4 B0001\n 5   14    6 B0002\nNext offset was 20\n";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string findings;  // the report lines of the defect
    std::string after;     // what the report says right after them
    std::vector<std::string> files;
    std::string defaults;
    int linesRead, linesSkipped;
  };
  const std::string nameB = "Name (_5BBB) assigned to segment (5BBB) chars (6) size (5)\n";
  const std::string nameC = "Name (_5CCC) assigned to segment (5CCC) chars (6) size (5)\n";
  const std::vector<Case> cases = {
      {"no defect", {a1, a2, a3, b1, b2, b3, c1, c2, end}, "", "", {kAll, kAll + 3},
       "5AAA1 5BBB1 5CCC1 ", 8, 0},
      {"line of 8 characters", {a1, a2, a3, b1, b2, "   D    ", b3, c1, c2, end},
       "Line 6 has 8 characters, not 29 to 120 - segment 5BBB not converted\n", nameC,
       {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 9, 4},
      {"line of 160 characters", {a1, a2, a3, b1, b2, longB3, c1, c2, end},
       "Line 6 has 160 characters, not 29 to 120 - segment 5BBB not converted\n", nameC,
       {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"zero byte", {a1, a2, a3, b1, b2, zeroB3, c1, c2, end},
       "Line 6 holds a zero byte - segment 5BBB not converted\n", nameC,
       {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"another segment code", {a1, a2, a3, b1, b2, field("5CCC", "C0009", "09", "007"), b3,
                                c1, c2, end},
       "Line 6 has segment code 5CCC inside segment 5BBB - line not used\n", nameB,
       {kAll, kAll + 3}, "5AAA1 5BBB1 5CCC1 ", 9, 1},
      {"length 0A5", {a1, a2, a3, b1, field("5BBB", "B0001", "02", "0A5"), b3, c1, c2, end},
       "Line 5 field length (0A5) is no number - segment 5BBB not converted\n", nameC,
       {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"blank length", {a1, a2, a3, b1, field("5BBB", "B0001", "02", "   "), b3, c1, c2, end},
       "Line 5 field length (   ) is no number - segment 5BBB not converted\n", nameC,
       {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"length -05", {a1, a2, a3, b1, field("5BBB", "B0001", "02", "-05"), b3, c1, c2, end},
       "Line 5 field length (-05) is no number - segment 5BBB not converted\n", nameC,
       {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"header length 7", {a1, a2, a3, head("5BBB", "B0000", "007"), b2, b3, c1, c2, end},
       "Line 4 header length 7 does not hold the header fields (10, or 30 and more) - segment "
       "5BBB not converted\n",
       nameC, {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"header length 20", {a1, a2, a3, head("5BBB", "B0000", "020"), b2, b3, c1, c2, end},
       "Line 4 header length 20 does not hold the header fields (10, or 30 and more) - "
       "segment 5BBB not converted\n",
       nameC, {"5AAA1.mtd", "5CCC1.mtd"}, "5AAA1 5CCC1 ", 8, 3},
      {"duplicate line", {a1, a2, a3, b1, b2, b2, b3, c1, c2, end},
       "Line 6 repeats line 5 - line not used\n", nameB, {kAll, kAll + 3},
       "5AAA1 5BBB1 5CCC1 ", 9, 1},
      {"copied header line", {a1, a2, a3, b1, b1, b2, b3, c1, c2, end},
       "Line 5 repeats line 4 - line not used\n", nameB, {kAll, kAll + 3},
       "5AAA1 5BBB1 5CCC1 ", 9, 1},
      {"empty line", {a1, a2, a3, b1, b2, "", b3, c1, c2, end},
       "Line 6 is empty - line not used\n", nameB, {kAll, kAll + 3}, "5AAA1 5BBB1 5CCC1 ", 9,
       1},
      // A second 5AAA with another field: the first is the one converted and listed.
      {"duplicate segment",
       {a1, a2, a3, b1, b2, b3, c1, c2, a1, field("5AAA", "A0009", "02", "009"), end},
       "Line 9 segment 5AAA already read at line 1 - segment not converted\n",
       "\nTotals\nInput lines read in file    10\n", {kAll, kAll + 3}, "5AAA1 5BBB1 5CCC1 ", 10,
       2},
  };
  std::string firstAaa;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    writeFile(dir_ / "hostile.asc", testing::joinLines(c.lines));
    RunResult r = run("hostile.asc");
    std::string report = file("hostile.msg");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().extension() == ".mtd") files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(file("DEFFILE.MTE"), c.defaults);
    EXPECT_EQ(r.exitCode, c.linesSkipped == 0 ? 0 : 103);
    EXPECT_NE(report.find(c.findings + c.after), std::string::npos) << report;
    // The report holds no other finding.
    EXPECT_EQ(report.find("Line "), c.findings.empty() ? std::string::npos
                                                       : report.find(c.findings))
        << report;
    EXPECT_NE(report.find(formatTotals(c.linesRead, c.linesSkipped)), std::string::npos)
        << report;
    std::string told = c.linesSkipped == 0
                           ? std::string()
                           : "Not all lines converted - total lines skipped " +
                                 std::to_string(c.linesSkipped) + ", see hostile.msg\n";
    // A segment not converted is not named either.
    EXPECT_EQ(r.console, std::string("Generated name for segment 5AAA name _5AAA\n") +
                             (exists("5BBB1.mtd") ? "Generated name for segment 5BBB name _5BBB\n"
                                                  : "") +
                             "Generated name for segment 5CCC name _5CCC\n" + told);
    if (exists("5BBB1.mtd")) {
      EXPECT_NE(report.find(bListed), std::string::npos) << report;
    }
    // 5CCC, after the defect, is converted whole in every case.
    EXPECT_NE(report.find(" 5   10    2 C0001\nNext offset was 12\n"), std::string::npos);
    if (firstAaa.empty()) firstAaa = file("5AAA1.mtd");
    EXPECT_EQ(file("5AAA1.mtd"), firstAaa);
  }
}

TEST_F(TalmekRunTest, SegmentCodeThatIsNoFileNameIsReportedAndSkipped) {
  writeFile(dir_ / "path.asc",
            lineText({.kind = 'E', .elementId = "X0000", .code = "../X", .length = "010",
                      .description = "Header", .groupVersion = '1'}) + "\n" +
                lineText({.kind = 'E', .elementId = "Y0000", .code = "5YYY", .length = "010",
                          .description = "Header", .groupVersion = '1'}) + "\n");
  RunResult r = run("path.asc");
  EXPECT_EQ(r.exitCode, 102);
  EXPECT_EQ(r.console, "Generated name for segment ../X name _../X\n"
                       "Generated name for segment 5YYY name _5YYY\n"
                       "Not all lines converted - total lines skipped 1, see path.msg\n"
                       "Not all meta data files written - 1 could not be opened, see path.msg\n");
  // Neither segment has a field line, so neither is registered and v is empty.
  EXPECT_EQ(file("path.msg"),
            "Processing file path.asc\n"
            "Name (_../X) assigned to segment (../X) chars (6) size (5)\n"
            "Processing ../X (../X)\n"
            "Unable to open meta data file - ../X.mtd\n"
            "Next offset was 10\n"
            "Input lines read     1  file ../X\n"
            "Name (_5YYY) assigned to segment (5YYY) chars (6) size (5)\n"
            "Processing 5YYY (5YYY)\n"
            "Writing meta data file 5YYY.mtd\n"
            " 1    0   10 _5YYY\n"
            " 5    0   10 Header\n" +
                kShortHeaderListing +
                "Next offset was 10\n"
                "Input lines read     1  file 5YYY\n"
                "\nTotals\nInput lines read in file     1\n"
                // The header line of ../X, which went into no file.
                "\nTotal lines skipped 1\n");
  EXPECT_FALSE(exists("../X.mtd"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "X.mtd"));
  EXPECT_EQ(file("DEFFILE.MTE"), "");
}

TEST_F(TalmekRunTest, SegmentsBeyondTheFixedTablesGetNoFile) {
  std::vector<std::string> lines;
  // 5BIG: a header and 600 field lines, more than the 546 a segment holds.
  lines.push_back(lineText({.kind = 'E', .elementId = "B0000", .code = "5BIG", .length = "010",
                            .description = "Header", .groupVersion = '1'}));
  for (int i = 0; i < 600; ++i) {
    lines.push_back(lineText({.elementId = "B" + std::to_string(1000 + i), .code = "5BIG",
                              .length = "001", .groupVersion = '1'}));
  }
  // 5LNG: a header and two fields of 999 bytes: 2008 bytes, beyond three digits.
  lines.push_back(lineText({.kind = 'E', .elementId = "L0000", .code = "5LNG", .length = "010",
                            .description = "Header", .groupVersion = '1'}));
  lines.push_back(lineText({.elementId = "L0001", .code = "5LNG", .length = "999",
                            .groupVersion = '1'}));
  lines.push_back(lineText({.elementId = "L0002", .code = "5LNG", .length = "999",
                            .groupVersion = '1'}));
  writeFile(dir_ / "big.asc", testing::joinLines(lines));
  RunResult r = run("big.asc");
  EXPECT_EQ(r.exitCode, 103);
  std::string report = file("big.msg");
  EXPECT_NE(report.find("Processing 5BIG (5BIG)\n"
                        "Standard number inserted (910015BIG1)\n"
                        "Segment 5BIG lines after line 546 not used - no meta data file "
                        "written\n"
                        // 10 + 545 fields of one byte
                        "Next offset was 555\n"
                        "Input lines read   601  file 5BIG\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Processing 5LNG (5LNG)\n"
                        "Standard number inserted (910015LNG1)\n"
                        "Segment 5LNG length 2008 above 999 - no meta data file written\n"
                        "Next offset was 2008\n"),
            std::string::npos)
      << report;
  // Every line of both segments: 601 and 3.
  EXPECT_NE(report.find("\nTotal lines skipped 604\n"), std::string::npos) << report;
  EXPECT_FALSE(exists("5BIG1.mtd"));
  EXPECT_FALSE(exists("5LNG1.mtd"));
  // Both are registered all the same.
  EXPECT_EQ(file("DEFFILE.MTE"), "5BIG1 5LNG1 ");
}

TEST_F(TalmekRunTest, LimitsOfTheOptionalInputsAreReported) {
  copySample();
  std::string repeats;
  for (int i = 0; i < 1024; ++i) repeats += "9ZZZAB001R   2   2   0\n";
  writeFile(dir_ / "REPEAT.DAT", repeats);
  writeFile(dir_ / "defnames.dat", "1MHG " + std::string(70000, 'n'));
  RunResult r = run("sample.asc");
  EXPECT_EQ(r.exitCode, 0);
  std::string report = file("sample.msg");
  EXPECT_EQ(report.substr(0, report.find("Name (")),
            "Processing file sample.asc\n"
            "REPEAT.DAT rows after row 1023 not used\n"
            "defnames.dat bytes after byte 65536 not used\n"
            "Segment name cut to 127 characters for segment 1MHG\n");
}

}  // namespace
}  // namespace talmek
