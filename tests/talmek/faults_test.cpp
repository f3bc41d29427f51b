// The talmek program under faults and hostile inputs, each run in a child process: a file
// size limit (a full disk), runs killed at many moments, FIFOs and devices as inputs, a
// report or a rebuilt list that would be one of the inputs, a STDFILE.MTE cut inside a
// record, a segment refused for its size, labels.tsv and codes.tsv.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mtd/segment_lists.h"
#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

namespace fs = std::filesystem;
using testing::LineSpec;
using testing::lineText;

using testing::readFile;
using testing::writeFile;

struct ChildRun {
  int exitCode = -1;  // -1 when it did not exit by itself
  bool killed = false;
  bool hung = false;  // still running at the deadline
  std::string console;
};

struct ChildOptions {
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // Kill the child with SIGKILL this long after it was started; negative: never.
  std::chrono::microseconds killAfter{-1};
};

// The old list files that every fault must leave as they are.
const char* kOldStandards = "123011OLD1";
const char* kOldDefaults = "1OLD1 ";
const char* kOldSegmentNames = "1MHGOldName\n";
const char* kOldLabels = "1MHG2\tMHG01\tOld label\n";
const char* kOldCodes = "1MHG2\tMHG01\tX\tOld code\n";
const char* kOldReport = "old report\n";

class TalmekFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talmek_fault_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    console_ = dir_.string() + ".console";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove(console_);
  }

  void copySample() {
    for (const char* f : {"sample.asc", "REPEAT.DAT", "defnames.dat"}) {
      fs::copy_file(fs::path(TALMEK_TEST_DATA) / f, dir_ / f, fs::copy_options::overwrite_existing);
    }
  }
  void writeOldFiles(const std::string& report = "sample.msg") {
    writeFile(dir_ / "STDFILE.MTE", kOldStandards);
    writeFile(dir_ / "DEFFILE.MTE", kOldDefaults);
    writeFile(dir_ / "SEGNAME.MTE", kOldSegmentNames);
    writeFile(dir_ / "labels.tsv", kOldLabels);
    writeFile(dir_ / "codes.tsv", kOldCodes);
    writeFile(dir_ / report, kOldReport);
  }
  void expectOldLists() {
    EXPECT_EQ(file("STDFILE.MTE"), kOldStandards);
    EXPECT_EQ(file("DEFFILE.MTE"), kOldDefaults);
    EXPECT_EQ(file("SEGNAME.MTE"), kOldSegmentNames);
    EXPECT_EQ(file("labels.tsv"), kOldLabels);
    EXPECT_EQ(file("codes.tsv"), kOldCodes);
  }
  // Names in the directory that start with ".": temporaries a finished run left behind.
  std::vector<std::string> hiddenFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (name[0] == '.') out.push_back(name);
    }
    return out;
  }

  // Runs talmek in the directory with args; console (standard output and error) captured.
  // A child still running after 20 seconds is killed and counts as hung.
  ChildRun run(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int fd = open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
      if (options.fileSizeLimit != RLIM_INFINITY) {
        // A full disk: writes past the limit fail with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      std::string program = TALMEK_BINARY;
      argv.push_back(program.data());
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(TALMEK_BINARY, argv.data());
      _exit(127);
    }
    ChildRun r;
    if (pid < 0) return r;
    auto start = std::chrono::steady_clock::now();
    bool killSent = false;
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      auto elapsed = std::chrono::steady_clock::now() - start;
      if (!killSent && options.killAfter.count() >= 0 && elapsed >= options.killAfter) {
        kill(pid, SIGKILL);
        killSent = true;
      }
      if (elapsed > std::chrono::seconds(20)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.killed = WIFSIGNALED(status);
    r.console = readFile(console_);
    return r;
  }

  std::string file(const std::string& name) { return readFile(dir_ / name); }
  bool exists(const std::string& name) { return fs::exists(dir_ / name); }

  fs::path dir_;
  std::string console_;
};

// The report lines of the sample's first segment, 1MHG, on a run where STDFILE.MTE does not
// hold its key (see run_test.cpp for the whole report).
const std::string k1MhgReport =
    "Name (MessageHeader) assigned to segment (1MHG) chars (0) size (13)\n"
    "Processing 1MHG (1MHG)\n"
    "Standard number inserted (910011MHG1)\n"
    "Writing meta data file 1MHG1.mtd\n"
    " 1    0   48 MessageHeader\n"
    " 5    0   30 Header\n"
    "10    0    4 Identifier\n"
    "10    4    3 Length\n"
    "10    7    1 Format\n"
    "10    8    1 Version\n"
    "10    9    1 Reserved\n"
    "10   10    2 ProcLevel\n"
    "10   12    4 Iteration\n"
    "10   16    4 Ref_Identifier\n"
    "10   20    2 Ref_ProcLevel\n"
    "10   22    4 Ref_Iteration\n"
    "10   26    3 ActionFlag\n"
    "10   29    1 Spare\n"
    " 5   30   10 MHG01\n"
    " 5   40    8 MHG02\n"
    "Next offset was 48\n"
    "Input lines read     3  file 1MHG\n";

const char* kRunEnded =
    "Run ended - STDFILE.MTE, DEFFILE.MTE, SEGNAME.MTE, labels.tsv and codes.tsv left as they "
    "were\n";

// A full disk, as a file size limit: the run stops at the first file that cannot be written,
// with that file's exit code and name; the list files stay as they were, the report says
// "Writing meta data file" only for files that were written, and no temporary is left.
TEST_F(TalmekFaultTest, FullDiskStopsTheRunAndKeepsTheEarlierFiles) {
  struct Case {
    const char* what;
    rlim_t limit;
    std::string standards;  // STDFILE.MTE before the run
    int exitCode;
    std::string console;
    std::string report;  // after the run
    std::vector<const char*> written;
    std::vector<const char*> notWritten;
  };
  // 150 records that no key of the sample matches: 1,500 bytes, which the limit lets through
  // while the first appended record does not fit.
  std::string manyStandards;
  for (int i = 0; i < 150; ++i) manyStandards += "123451ZZZ1";
  const std::vector<Case> cases = {
      // 1MHG1.mtd is 1,444 bytes; the report and the list files stay below 1,000.
      {"first .mtd file", 1000, kOldStandards, 102,
       "Unable to write meta data file - 1MHG1.mtd: write failed (File too large)\n",
       std::string(kOldReport) + "Processing file sample.asc\n"
           "Name (MessageHeader) assigned to segment (1MHG) chars (0) size (13)\n"
           "Processing 1MHG (1MHG)\n"
           "Standard number inserted (910011MHG1)\n"
           "Unable to write meta data file - 1MHG1.mtd: write failed (File too large)\n" +
           kRunEnded,
       {},
       {"1MHG1.mtd", "2TRG1.mtd", "5XYZ10.mtd", "3MTG.mtd"}},
      // STDFILE.MTE's 1,500 old bytes fit, its first new record does not; 1MHG1.mtd (1,444
      // bytes) is written before the segment ends and the failure is seen.
      {"standards file", 1505, manyStandards, 10,
       "Unable to write standards file - STDFILE.MTE: write failed (File too large)\n",
       std::string(kOldReport) + "Processing file sample.asc\n" + k1MhgReport +
           "Unable to write standards file - STDFILE.MTE: write failed (File too large)\n" +
           kRunEnded,
       {"1MHG1.mtd"},
       {"2TRG1.mtd", "5XYZ10.mtd", "3MTG.mtd"}},
      // Every .mtd file fits, the report (2,164 bytes with the old line) does not: it stays
      // as it was.
      {"report", 2000, kOldStandards, 101,
       "Generated name for segment 5XYZ name HeaderPolicyNumber\n"
       "Unable to write message file - sample.msg: write failed (File too large)\n",
       kOldReport,
       {"1MHG1.mtd", "2TRG1.mtd"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    copySample();
    writeOldFiles();
    writeFile(dir_ / "STDFILE.MTE", c.standards);
    ChildRun r = run({"sample.asc"}, {.fileSizeLimit = c.limit});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(file("sample.msg"), c.report);
    EXPECT_EQ(file("STDFILE.MTE"), c.standards);
    EXPECT_EQ(file("DEFFILE.MTE"), kOldDefaults);
    EXPECT_EQ(file("SEGNAME.MTE"), kOldSegmentNames);
    EXPECT_EQ(file("labels.tsv"), kOldLabels);
    EXPECT_EQ(file("codes.tsv"), kOldCodes);
    for (const char* f : c.written) EXPECT_TRUE(exists(f)) << f;
    for (const char* f : c.notWritten) EXPECT_FALSE(exists(f)) << f;
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
  }
}

// An ASC file of many small segments, 5AAA, 5AAB, ...: a header of 10 bytes and one field
// AB001 of 5 bytes, format code "N", group version 1, standard 910 version 01; CODES.DAT
// describes two values of AB001. Written whole, the list files of a run over it are (derived
// from the registration, labels and codes rules):
const char* kManyCodeList = "AB001\t10\tTen\nAB001\t20\tTwenty\n";
struct ManySegments {
  std::string asc, standards, defaults, labels, codes;
};
ManySegments manySegments(int count) {
  ManySegments m;
  m.standards = kOldStandards;
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string code = "5";
    code += static_cast<char>('A' + i / 676);
    code += static_cast<char>('A' + i / 26 % 26);
    code += static_cast<char>('A' + i % 26);
    lines.push_back(lineText({.kind = 'E', .elementId = "X0000", .code = code, .length = "010",
                              .description = "Header", .groupVersion = '1'}));
    lines.push_back(lineText({.elementId = "AB001", .code = code, .sequence = "02",
                              .length = "005", .format = "N ", .description = "Amount due",
                              .groupVersion = '1'}));
    m.standards += "91001" + code + "1";
    m.defaults += code + "1 ";
    m.labels += code + "1\tAB001\tAmount due\tN\t\n";
    m.codes += code + "1\tAB001\t10\tTen\n" + code + "1\tAB001\t20\tTwenty\n";
  }
  m.asc = testing::joinLines(lines);
  return m;
}

// A run killed at any moment leaves each list file whole: the old one or the new one, never
// an empty or cut one. The kills start at once and come later and later until a run ends by
// itself; that last run must have written every new file.
TEST_F(TalmekFaultTest, KilledRunsLeaveEveryListFileOldOrNew) {
  ManySegments m = manySegments(120);
  writeFile(dir_ / "many.asc", m.asc);
  writeFile(dir_ / "defnames.dat", "1MHG MessageHeader\r\n");
  writeFile(dir_ / "CODES.DAT", kManyCodeList);
  const std::string newSegmentNames = "1MHGMessageHeader\n";
  int kills = 0;
  bool finished = false;
  for (int64_t delay = 0; delay < 60'000'000 && !finished;
       delay = delay < 1000 ? delay + 250 : delay * 3 / 2) {
    SCOPED_TRACE("kill after " + std::to_string(delay) + " us");
    writeOldFiles("many.msg");
    ChildRun r = run({"many.asc"}, {.killAfter = std::chrono::microseconds(delay)});
    ASSERT_FALSE(r.hung);
    finished = !r.killed;
    kills += r.killed ? 1 : 0;
    std::string standards = file("STDFILE.MTE");
    std::string defaults = file("DEFFILE.MTE");
    std::string segmentNames = file("SEGNAME.MTE");
    std::string labels = file("labels.tsv");
    std::string codes = file("codes.tsv");
    EXPECT_TRUE(standards == kOldStandards || standards == m.standards) << standards;
    EXPECT_TRUE(defaults == kOldDefaults || defaults == m.defaults) << defaults;
    EXPECT_TRUE(segmentNames == kOldSegmentNames || segmentNames == newSegmentNames)
        << segmentNames;
    EXPECT_TRUE(labels == kOldLabels || labels == m.labels) << labels;
    EXPECT_TRUE(codes == kOldCodes || codes == m.codes) << codes;
    std::string report = file("many.msg");
    const std::string end = "\nTotal lines skipped 0\n";
    bool whole = report.size() > end.size() &&
                 report.compare(report.size() - end.size(), end.size(), end) == 0 &&
                 report.rfind(std::string(kOldReport) + "Processing file many.asc\n", 0) == 0;
    EXPECT_TRUE(report == kOldReport || whole) << report.substr(0, 200);
    if (finished) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(standards, m.standards);
      EXPECT_EQ(defaults, m.defaults);
      EXPECT_EQ(segmentNames, newSegmentNames);
      EXPECT_EQ(labels, m.labels);
      EXPECT_EQ(codes, m.codes);
      EXPECT_TRUE(whole);
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(kills, 3);
}

// Inputs that are no regular files: the run stops at once with the input's message and
// exit code, touches no list file and writes no report; nothing blocks on a FIFO without a
// writer or reads a device without end.
TEST_F(TalmekFaultTest, FifosAndDevicesAsInputsAreRefusedAtOnce) {
  struct Case {
    const char* what;
    const char* fifo;    // made a FIFO, or
    const char* device;  // made a link to /dev/zero
    const char* argument;
    int exitCode;
    const char* console;
  };
  const std::vector<Case> cases = {
      {"FIFO as the ASC file", "fifo.asc", nullptr, "fifo.asc", 100,
       "Unable to open input file - fifo.asc: not a regular file\n"},
      {"/dev/zero as the ASC file", nullptr, nullptr, "/dev/zero", 100,
       "Unable to open input file - /dev/zero: not a regular file\n"},
      {"FIFO as REPEAT.DAT", "REPEAT.DAT", nullptr, "sample.asc", 100,
       "Unable to open input file - REPEAT.DAT: not a regular file\n"},
      {"/dev/zero as REPEAT.DAT", nullptr, "REPEAT.DAT", "sample.asc", 100,
       "Unable to open input file - REPEAT.DAT: not a regular file\n"},
      {"FIFO as defnames.dat", "defnames.dat", nullptr, "sample.asc", 100,
       "Unable to open input file - defnames.dat: not a regular file\n"},
      {"/dev/zero as defnames.dat", nullptr, "defnames.dat", "sample.asc", 100,
       "Unable to open input file - defnames.dat: not a regular file\n"},
      {"FIFO as STDFILE.MTE", "STDFILE.MTE", nullptr, "sample.asc", 10,
       "Unable to open standards file\n"},
      {"/dev/zero as STDFILE.MTE", nullptr, "STDFILE.MTE", "sample.asc", 10,
       "Unable to open standards file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    copySample();
    writeOldFiles();
    fs::remove(dir_ / "sample.msg");
    if (c.fifo != nullptr) {
      fs::remove(dir_ / c.fifo);
      ASSERT_EQ(mkfifo((dir_ / c.fifo).c_str(), 0600), 0);
    }
    if (c.device != nullptr) {
      fs::remove(dir_ / c.device);
      fs::create_symlink("/dev/zero", dir_ / c.device);
    }
    ChildRun r = run({c.argument});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.console, c.console);
    EXPECT_FALSE(exists("sample.msg"));
    EXPECT_EQ(file("DEFFILE.MTE"), kOldDefaults);
    EXPECT_EQ(file("SEGNAME.MTE"), kOldSegmentNames);
    EXPECT_EQ(file("labels.tsv"), kOldLabels);
    if (std::string(c.what).find("STDFILE") == std::string::npos) {
      EXPECT_EQ(file("STDFILE.MTE"), kOldStandards);
    }
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
  }
}

// A report that would be one of the inputs, or an ASC file that the run would rewrite, is a
// usage error: nothing is read further and no file is touched.
TEST_F(TalmekFaultTest, ReportOrListFileThatIsAnInputIsRefused) {
  struct Case {
    const char* what;
    const char* argument;
    const char* link;    // made a symbolic link to target, when set
    const char* target;
    const char* console;
  };
  const std::vector<Case> cases = {
      {"the report is the ASC file", "std.msg", nullptr, nullptr,
       "Unable to use message file - std.msg: it is the input file std.msg\n"},
      {"the report is REPEAT.DAT", "x.asc", "x.msg", "REPEAT.DAT",
       "Unable to use message file - x.msg: it is the input file REPEAT.DAT\n"},
      {"the report is STDFILE.MTE", "y.asc", "y.msg", "STDFILE.MTE",
       "Unable to use message file - y.msg: it is the input file STDFILE.MTE\n"},
      {"the ASC file is DEFFILE.MTE", "DEFFILE.MTE", nullptr, nullptr,
       "Unable to use input file - DEFFILE.MTE: the run rewrites DEFFILE.MTE\n"},
      {"the ASC file is labels.tsv", "lab.asc", "lab.asc", "labels.tsv",
       "Unable to use input file - lab.asc: the run rewrites labels.tsv\n"},
  };
  const std::string sample = readFile(fs::path(TALMEK_TEST_DATA) / "sample.asc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    copySample();
    writeOldFiles();
    writeFile(dir_ / "std.msg", sample);
    writeFile(dir_ / "x.asc", sample);
    writeFile(dir_ / "y.asc", sample);
    if (c.link != nullptr) fs::create_symlink(c.target, dir_ / c.link);
    ChildRun r = run({c.argument});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.console, c.console);
    EXPECT_EQ(file("std.msg"), sample);
    EXPECT_EQ(file("REPEAT.DAT"), readFile(fs::path(TALMEK_TEST_DATA) / "REPEAT.DAT"));
    EXPECT_EQ(file("STDFILE.MTE"), kOldStandards);
    expectOldLists();
  }
}

// A segment whose .mtd file would replace the ASC file itself gets no file; the run goes on,
// DEFFILE.MTE leaves the segment out and the run ends with the exit code of a .mtd file not
// written.
TEST_F(TalmekFaultTest, MetadataFileNamedLikeTheAscFileIsNotWritten) {
  copySample();
  fs::rename(dir_ / "sample.asc", dir_ / "3MTG.mtd");
  const std::string sample = file("3MTG.mtd");
  ChildRun r = run({"3MTG.mtd"});
  EXPECT_EQ(r.exitCode, 102);
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 2TRG1 5XYZ10");
  EXPECT_NE(r.console.find("Not all meta data files written - 1 could not be opened, see "
                           "3MTG.msg\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(file("3MTG.mtd"), sample);
  std::string report = file("3MTG.msg");
  EXPECT_NE(report.find("Processing 3MTG (3MTG)\n"
                        "Standard number inserted (910013MTG )\n"
                        "Unable to open meta data file - 3MTG.mtd\n"
                        "Next offset was 15\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(exists("1MHG1.mtd"));
}

// A directory in place of a .mtd file: the segment gets no file, the others are converted,
// the list files leave it out (its labels and codes too), its five lines count as skipped and
// the run ends with exit code 102.
TEST_F(TalmekFaultTest, MetadataFileThatCannotBeOpenedIsLeftOutOfTheListsAndFailsTheRun) {
  copySample();
  fs::create_directory(dir_ / "2TRG1.mtd");
  ChildRun r = run({"sample.asc"});
  EXPECT_EQ(r.exitCode, 102);
  EXPECT_TRUE(fs::is_directory(dir_ / "2TRG1.mtd"));
  EXPECT_TRUE(exists("1MHG1.mtd"));
  EXPECT_TRUE(exists("3MTG.mtd"));
  EXPECT_EQ(file("DEFFILE.MTE"), "1MHG1 5XYZ103MTG  ");
  EXPECT_EQ(file("labels.tsv").find("2TRG1"), std::string::npos);
  EXPECT_EQ(file("codes.tsv").find("2TRG1"), std::string::npos);
  const std::string report = file("sample.msg");
  EXPECT_NE(report.find("Unable to open meta data file - 2TRG1.mtd\nNext offset was "),
            std::string::npos)
      << report;
  EXPECT_EQ(r.console.substr(r.console.find("Not all")),
            "Not all lines converted - total lines skipped 5, see sample.msg\n"
            "Not all meta data files written - 1 could not be opened, see sample.msg\n");
}

// A STDFILE.MTE cut inside a record keeps its bytes; the gap to the next 10-byte boundary
// is filled with blanks, and the new records stand where the plug-in's 10-byte steps find
// them.
TEST_F(TalmekFaultTest, PartialStandardsRecordIsKeptAndNewRecordsStartOnABoundary) {
  copySample();
  writeFile(dir_ / "STDFILE.MTE", "9100");
  ChildRun r = run({"sample.asc"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string standards = file("STDFILE.MTE");
  EXPECT_EQ(standards, "9100      910011MHG1910012TRG1910013MTG ");
  std::string report = file("sample.msg");
  EXPECT_EQ(report.rfind("Processing file sample.asc\n"
                         "STDFILE.MTE length 4 is not a multiple of 10 - kept as it is, new "
                         "records start at byte 10\n"
                         "Name (MessageHeader)",
                         0),
            0u)
      << report;
  mtd::SegmentList list = mtd::SegmentList::fromBytes(standards, mtd::SegmentList::Kind::kStandards);
  EXPECT_EQ(list.findGroupVersion("910", "01", "1MHG"), std::optional<char>('1'));
  EXPECT_EQ(list.findGroupVersion("910", "01", "3MTG"), std::optional<char>(' '));
  EXPECT_EQ(list.findStandardNumber("2TRG"), std::optional<std::string>("910"));

  // The next run finds its keys there: nothing is added, no blank either.
  ChildRun again = run({"sample.asc"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(file("STDFILE.MTE"), standards);
}

// A segment refused for its size takes the older .mtd file of its name with it, so that
// DEFFILE.MTE, which still lists the segment, points to no stale layout.
TEST_F(TalmekFaultTest, SegmentRefusedForItsSizeRemovesItsOlderFile) {
  std::vector<std::string> lines;
  lines.push_back(lineText({.kind = 'E', .elementId = "L0000", .code = "5LNG", .length = "010",
                            .description = "Header", .groupVersion = '1'}));
  lines.push_back(lineText({.elementId = "L0001", .code = "5LNG", .length = "999",
                            .groupVersion = '1'}));
  lines.push_back(lineText({.elementId = "L0002", .code = "5LNG", .length = "999",
                            .groupVersion = '1'}));
  lines.push_back(lineText({.kind = 'E', .elementId = "S0000", .code = "5SML", .length = "010",
                            .description = "Header", .groupVersion = '1'}));
  lines.push_back(lineText({.elementId = "S0001", .code = "5SML", .length = "999",
                            .groupVersion = '1'}));
  lines.push_back(lineText({.elementId = "S0002", .code = "5SML", .length = "999",
                            .groupVersion = '1'}));
  writeFile(dir_ / "big.asc", testing::joinLines(lines));
  writeFile(dir_ / "5LNG1.mtd", "an older layout");
  ChildRun r = run({"big.asc"});
  EXPECT_EQ(r.exitCode, 103);
  EXPECT_FALSE(exists("5LNG1.mtd"));
  std::string report = file("big.msg");
  EXPECT_NE(report.find("Segment 5LNG length 2008 above 999 - no meta data file written\n"
                        "Older meta data file 5LNG1.mtd removed\n"
                        "Next offset was 2008\n"),
            std::string::npos)
      << report;
  // 5SML had no older file: no line.
  EXPECT_NE(report.find("Segment 5SML length 2008 above 999 - no meta data file written\n"
                        "Next offset was 2008\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(file("DEFFILE.MTE"), "5LNG1 5SML1 ");
  EXPECT_EQ(file("labels.tsv"), "");

  // An ASC file named like the refused segment's file is the run's input, not an older file.
  fs::rename(dir_ / "big.asc", dir_ / "5SML1.mtd");
  const std::string asc = file("5SML1.mtd");
  ChildRun named = run({"5SML1.mtd"});
  EXPECT_EQ(named.exitCode, 103);
  EXPECT_EQ(file("5SML1.mtd"), asc);
  EXPECT_EQ(file("5SML1.msg").find("Older meta data file 5SML1.mtd removed"), std::string::npos);
}

// labels.tsv of a small hand-made set, byte for byte, and rebuilt whole by the next run.
TEST_F(TalmekFaultTest, LabelsListEveryFieldWithItsDescription) {
  std::vector<std::string> lines = {
      lineText({.kind = 'E', .elementId = "MHG00", .code = "1MHG", .sequence = "01",
                .length = "030", .description = "Header", .groupVersion = '1'}),
      lineText({.elementId = "MHG01", .code = "1MHG", .sequence = "02", .length = "010",
                .format = "A ", .description = "Sender Identifier", .groupVersion = '1'}),
      // Code page 437 0x82 is U+00E9; the TAB becomes a blank.
      lineText({.elementId = "MHG02", .code = "1MHG", .sequence = "03", .length = "008",
                .special = "DT ", .format = "N ", .description = "Caf\x82 au lait\tdate",
                .groupVersion = '1'}),
      // No length: no entry, no label.
      lineText({.elementId = "MHG03", .code = "1MHG", .sequence = "04", .length = "000",
                .description = "Not a field", .groupVersion = '1'}),
      // Repeated twice by REPEAT.DAT: one entry, one label, from its first line.
      lineText({.elementId = "MHG04", .code = "1MHG", .sequence = "05", .length = "004",
                .format = "N2", .description = "Repeated", .groupVersion = '1'}),
      lineText({.elementId = "MHG04", .code = "1MHG", .sequence = "06", .length = "004",
                .format = "A ", .description = "Repeated again", .groupVersion = '1'}),
      lineText({.elementId = "ZZZZZ", .code = "1MHG", .sequence = "07", .length = "002",
                .description = "Filler", .groupVersion = '1'}),
  };
  std::vector<std::string> second = {
      // No header line and no defnames.dat entry: naming lowers "OLICY" and "UMBER" in
      // its copy of this line; the label keeps the text of the file.
      lineText({.kind = 'E', .elementId = "AB001", .code = "5ABC", .sequence = "01",
                .length = "005", .special = "Y/N", .format = "A ",
                .description = "POLICY NUMBER", .groupVersion = '2'}),
      // A group of two members occurring twice: the group has no label, its members do, with
      // their format and special codes.
      lineText({.elementId = "AB002", .code = "5ABC", .sequence = "02", .length = "003",
                .special = "PH ", .format = "N ", .description = "Group member one",
                .groupVersion = '2'}),
      lineText({.elementId = "AB003", .code = "5ABC", .sequence = "03", .length = "003",
                .format = "T ", .description = "Group member two", .groupVersion = '2'}),
      lineText({.elementId = "AB002", .code = "5ABC", .sequence = "04", .length = "003",
                .special = "PH ", .format = "N ", .description = "Group member one",
                .groupVersion = '2'}),
      lineText({.elementId = "AB003", .code = "5ABC", .sequence = "05", .length = "003",
                .format = "T ", .description = "Group member two", .groupVersion = '2'}),
      lineText({.kind = 'T', .elementId = "ZZZZZ", .code = "5ABC"}),
  };
  writeFile(dir_ / "defnames.dat", "1MHG MessageHeader\r\n");
  writeFile(dir_ / "REPEAT.DAT", "1MHGMHG04R   2   6   0\n5ABCAB002C   2   3   2Coverage\n");
  std::vector<std::string> all = lines;
  all.insert(all.end(), second.begin(), second.end());
  writeFile(dir_ / "lab.asc", testing::joinLines(all, "\r\n"));
  ChildRun r = run({"lab.asc"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "Generated name for segment 5ABC name PolicyNumber\n");
  const std::string firstLabels =
      "1MHG1\tMHG01\tSender Identifier\tA\t\n"
      "1MHG1\tMHG02\tCaf\xC3\xA9 au lait date\tN\tDT\n"
      "1MHG1\tMHG04\tRepeated\tN2\t\n"
      "1MHG1\tZZZZZ\tFiller\t\t\n";
  EXPECT_EQ(file("labels.tsv"), firstLabels +
                                    "5ABC2\tAB001\tPOLICY NUMBER\tA\tY/N\n"
                                    "5ABC2\tAB002\tGroup member one\tN\tPH\n"
                                    "5ABC2\tAB003\tGroup member two\tT\t\n");
  // Without CODES.DAT, codes.tsv is there and empty.
  EXPECT_EQ(file("codes.tsv"), "");
  EXPECT_TRUE(exists("codes.tsv"));
  EXPECT_TRUE(exists("5ABC2.mtd"));

  writeFile(dir_ / "lab.asc", testing::joinLines(lines, "\r\n"));
  ASSERT_EQ(run({"lab.asc"}).exitCode, 0);
  EXPECT_EQ(file("labels.tsv"), firstLabels);
}

// codes.tsv of a small hand-made set, byte for byte: every field whose element id has a list
// in CODES.DAT gets its values, under its entry's name (a second LOBCD field is LOBCD_05, a
// group member has one set of lines); every CODES.DAT line that cannot be used is reported
// with its number and the run goes on; a run without CODES.DAT rebuilds codes.tsv empty.
TEST_F(TalmekFaultTest, CodesListTheValuesOfEveryCodedField) {
  const std::vector<std::string> lines = {
      lineText({.kind = 'E', .elementId = "MHG00", .code = "1MHG", .sequence = "01",
                .length = "030", .description = "Header", .groupVersion = '1'}),
      lineText({.elementId = "LOBCD", .code = "1MHG", .sequence = "02", .length = "005",
                .description = "Line of business", .groupVersion = '1'}),
      lineText({.elementId = "TSTFL", .code = "1MHG", .sequence = "03", .length = "001",
                .special = "Y/N", .description = "Test flag", .groupVersion = '1'}),
      lineText({.elementId = "NOLST", .code = "1MHG", .sequence = "04", .length = "003",
                .description = "No list", .groupVersion = '1'}),
      lineText({.elementId = "LOBCD", .code = "1MHG", .sequence = "05", .length = "005",
                .description = "Second line of business", .groupVersion = '1'}),
      // A first line that is a field, of an element id that 1MHG has too.
      lineText({.kind = 'E', .elementId = "LOBCD", .code = "5ABC", .sequence = "01",
                .length = "005", .description = "POLICY LINE", .groupVersion = '2'}),
      lineText({.elementId = "CVGCD", .code = "5ABC", .sequence = "02", .length = "004",
                .description = "Coverage code", .groupVersion = '2'}),
      lineText({.elementId = "CVAMT", .code = "5ABC", .sequence = "03", .length = "007",
                .description = "Coverage amount", .groupVersion = '2'}),
      lineText({.elementId = "CVGCD", .code = "5ABC", .sequence = "04", .length = "004",
                .description = "Coverage code", .groupVersion = '2'}),
      lineText({.elementId = "CVAMT", .code = "5ABC", .sequence = "05", .length = "007",
                .description = "Coverage amount", .groupVersion = '2'}),
  };
  writeFile(dir_ / "cod.asc", testing::joinLines(lines, "\r\n"));
  writeFile(dir_ / "defnames.dat", "1MHG MessageHeader\r\n");
  writeFile(dir_ / "REPEAT.DAT", "5ABCCVGCDC   2   3   2Coverage\n");
  writeFile(dir_ / "CODES.DAT",
            "\xEF\xBB\xBFLOBCD\tAUTOP\tPersonal Auto\r\n"  // 1, after a byte order mark
            "LOBCD\tHOME \tHomeowners  \r\n"                 // 2, trailing blanks cut
            "\r\n"                                          // 3, blank
            "TSTFL\tY\tTest message\r\n"                     // 4
            "LOBCD\tAUTOP\tAgain\r\n"                        // 5, repeats line 1
            "CVGCD\tBI\tBodily Injury\n"                      // 6, LF alone
            "CVGCD\tCOLL\tCollision caf\xC3\xA9\tnote\r\n"     // 7, the TAB becomes a blank
            "   \t  \r\n"                                    // 8, blank
            "just text\r\n"                                 // 9
            "\tX\tNo element\r\n"                            // 10
            "TOOLONG\tX\tLong\r\n"                           // 11
            "TSTFL\t\tNo value\r\n"                          // 12
            "TSTFL\tN\t  \r\n"                               // 13
            "TSTFL\tN\tbad \xE9 byte\r\n"                     // 14, code page bytes
            "UNUSD\tX\tNo such field\r\n"                    // 15, used by no field
            "TSTFL\tN\tNot a test");                         // 16, no line end
  ChildRun r = run({"cod.asc"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "Generated name for segment 5ABC name PolicyLine\n");
  EXPECT_EQ(file("codes.tsv"),
            "1MHG1\tLOBCD\tAUTOP\tPersonal Auto\n"
            "1MHG1\tLOBCD\tHOME\tHomeowners\n"
            "1MHG1\tTSTFL\tY\tTest message\n"
            "1MHG1\tTSTFL\tN\tNot a test\n"
            "1MHG1\tLOBCD_05\tAUTOP\tPersonal Auto\n"
            "1MHG1\tLOBCD_05\tHOME\tHomeowners\n"
            "5ABC2\tLOBCD\tAUTOP\tPersonal Auto\n"
            "5ABC2\tLOBCD\tHOME\tHomeowners\n"
            "5ABC2\tCVGCD\tBI\tBodily Injury\n"
            "5ABC2\tCVGCD\tCOLL\tCollision caf\xC3\xA9 note\n");
  const std::string findings =
      "Processing file cod.asc\n"
      "CODES.DAT line 5 repeats element LOBCD value AUTOP of line 1 - line not used\n"
      "CODES.DAT line 9 holds fewer than two TABs - line not used\n"
      "CODES.DAT line 10 has no element id - line not used\n"
      "CODES.DAT line 11 element id (TOOLONG) is longer than 5 characters - line not used\n"
      "CODES.DAT line 12 has no value - line not used\n"
      "CODES.DAT line 13 has no description - line not used\n"
      "CODES.DAT line 14 is not UTF-8 - line not used\n"
      "Name (MessageHeader) assigned to segment (1MHG)";
  EXPECT_EQ(file("cod.msg").rfind(findings, 0), 0u) << file("cod.msg");

  // The list goes with CODES.DAT: the next run rebuilds codes.tsv empty.
  fs::remove(dir_ / "CODES.DAT");
  ASSERT_EQ(run({"cod.asc"}).exitCode, 0);
  EXPECT_EQ(file("codes.tsv"), "");
  EXPECT_EQ(file("cod.msg").find("CODES.DAT", findings.size()), std::string::npos);
}

// A CODES.DAT that is there but cannot be read (a directory) stops the run like REPEAT.DAT;
// codes.tsv is never an ASC file, and CODES.DAT never the report.
TEST_F(TalmekFaultTest, CodesInputThatCannotBeReadStopsTheRun) {
  copySample();
  writeOldFiles();
  fs::create_directory(dir_ / "CODES.DAT");
  ChildRun r = run({"sample.asc"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.console, "Unable to open input file - CODES.DAT\n");
  expectOldLists();
  fs::remove(dir_ / "CODES.DAT");
  writeFile(dir_ / "CODES.DAT", "MHG01\tA\tAn A\n");
  ChildRun asInput = run({"codes.tsv"});
  EXPECT_EQ(asInput.exitCode, 1);
  EXPECT_EQ(asInput.console, "Unable to use input file - codes.tsv: the run rewrites codes.tsv\n");
  fs::copy_file(dir_ / "sample.asc", dir_ / "lnk.asc");
  fs::create_symlink("CODES.DAT", dir_ / "lnk.msg");
  ChildRun asReport = run({"lnk.asc"});
  EXPECT_EQ(asReport.exitCode, 1);
  EXPECT_EQ(asReport.console, "Unable to use message file - lnk.msg: it is the input file "
                              "CODES.DAT\n");
  EXPECT_EQ(file("CODES.DAT"), "MHG01\tA\tAn A\n");
  expectOldLists();
}

// A report whose name leaves no room for the temporary's longer name is still written whole
// and appended to.
TEST_F(TalmekFaultTest, ReportWithTheLongestNameIsAppendedTo) {
  copySample();
  const std::string stem(251, 'a');  // 251 + ".asc": 255 characters, all of them used
  fs::rename(dir_ / "sample.asc", dir_ / (stem + ".asc"));
  ASSERT_EQ(run({stem + ".asc"}).exitCode, 0);
  ASSERT_EQ(run({stem + ".asc"}).exitCode, 0);
  const std::string report = file(stem + ".msg");
  const std::string opening = "Processing file " + stem + ".asc\n";
  size_t first = report.find(opening);
  EXPECT_EQ(first, 0u);
  EXPECT_NE(report.find(opening, first + 1), std::string::npos);
  EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

TEST_F(TalmekFaultTest, VersionAndHelp) {
  const std::string usage = std::string("\nTALMEK V1.00\n\nCommand usage is:\n\n  ") +
                            TALMEK_BINARY +
                            " ACORD-ASC-file-name\n\n"
                            "A report file is printed with with the name of\n"
                            "the ACORD ASC file and an extension of msg\n";
  writeOldFiles();
  ChildRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.console, std::string("talmek ") + ACORD_VERSION + "\n");
  // The help is the usage text, then a line for every file read or written, every exit code
  // and the documentation.
  const std::vector<std::string> lines = {
      "  ACORD-ASC-file-name  the ASC standard file", "  REPEAT.DAT ", "  defnames.dat ",
      "  STDFILE.MTE          the standards of earlier runs (optional)", "  CODE[v].mtd ",
      "  SEGNAME.MTE ", "  DEFFILE.MTE ", "  STDFILE.MTE          the standards of earlier runs, then",
      "  CODES.DAT ", "  labels.tsv ", "  codes.tsv ", "  NAME.msg             the report: the argument cut at its first",
      "  0    ", "  1    ", "  100  ", "  101  ", "  10   ", "  11   ", "  12   ", "  13   ", "  14   ",
      "  102  ", "  103  ", "Documentation: man talmek; talmek.md"};
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    ChildRun r = run({option});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.console.rfind(usage + "\n", 0), 0u) << r.console;
    for (const std::string& line : lines) {
      EXPECT_NE(r.console.find("\n" + line), std::string::npos) << line << "\n" << r.console;
    }
  }
  // Nothing read or written: no report named after the option, the list files unchanged.
  EXPECT_FALSE(exists("-h.msg"));
  EXPECT_FALSE(exists("--help.msg"));
  EXPECT_FALSE(exists("--version.msg"));
  expectOldLists();
}

}  // namespace
}  // namespace talmek
