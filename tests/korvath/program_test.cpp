// The korvath program as a user runs it: command line, files, exit codes, the report byte for
// byte and the .mtd file it writes. Every test runs the real binary in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <tuple>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/korvath/korvath_report.h"
#include "tools/korvath/korvath_run.h"

namespace korvath {
namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/korvath_program_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) { return fs::exists(dir_ / name); }
  // Names of temporary files left in the directory (none after a run that was not killed).
  std::string leftovers() {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) names += name + " ";
    }
    return names;
  }

  // Runs korvath with the given (already quoted) arguments; its exit code and console text.
  // With asIs, args is the whole command.
  int run(const std::string& args, bool asIs = false) {
    const std::string command = "cd " + quote(dir_.string()) + " && " +
                                (asIs ? std::string() : quote(KORVATH_BIN) + " ") + args +
                                " > console.txt 2>&1";
    const int status = std::system(command.c_str());
    console_ = read("console.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts the real korvath in a child process in the test directory, its output going to
  // console.txt. fileSizeLimit, when not 0, is the child's largest file (RLIMIT_FSIZE, with
  // SIGXFSZ ignored): a write past it fails as it does on a full disk.
  // addressSpaceLimit, when not 0, is the child's largest address space (RLIMIT_AS).
  pid_t start(const std::vector<std::string>& args, rlim_t fileSizeLimit = 0,
              rlim_t addressSpaceLimit = 0) {
    std::vector<std::string> all = {KORVATH_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string consolePath = (dir_ / "console.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      const int fd = open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(121);
      if (fileSizeLimit != 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      }
      if (addressSpaceLimit != 0) {
        const struct rlimit limit = {addressSpaceLimit, addressSpaceLimit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
      }
      execv(argv[0], argv.data());
      _exit(123);
    }
    return pid;
  }
  int wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    console_ = read("console.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string console_;
};

// Columns 1-7 blank, text from column 8.
std::string line(const std::string& text) { return "       " + text + "\n"; }
std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += line(t);
  return out;
}

const std::string kSmall = "      * SMALL RECORD\n" + line("01  SMALL-REC.") +
                           line("    05  CODE-1      PIC X(3).") +
                           line("    05  AMT         PIC S9(5) COMP-3.") +
                           line("    05  ITEMS OCCURS 2.") + line("        10  QTY     PIC 99.") +
                           line("    05  ALT REDEFINES ITEMS PIC X(4).") +
                           line("    05  N           PIC 9.") + line("        88 N-ONE    VALUE 1.") +
                           line("    05  T PIC X OCCURS 1 TO 3 DEPENDING ON N.");

TEST_F(ProgramTest, ReportOfASmallCopybook) {
  write("small.cpy", kSmall);
  ASSERT_EQ(run("small.cpy small.mtd"), 0) << console_;
  EXPECT_EQ(console_, "");
  // CODE_1 3 bytes, AMT 5 digits packed in 3, the table ITEMS of 2 x 2 bytes, N 1, T 1 at
  // its minimum: 12 bytes. ALT is skipped; the 88 counts as processed: 8 statements. T's
  // maximum adds (3 - 1) x 1 = 2 bytes to the largest area.
  const std::string expected =
      "Processing file small.cpy\n"
      "Input lines read    10  file small.cpy\n"
      "\n\n          Variable report for file small.cpy\n\n"
      "Level  Ofs  Len Type Occ  Variable Name\n\n"
      " 01     0    12         1 SMALL_REC" + std::string(21, ' ') + "\n"
      " 05     0     3         1 CODE_1" + std::string(24, ' ') + "\n"
      " 05     3     3         1 AMT" + std::string(27, ' ') + "\n"
      " 05     6     2         2 ITEMS" + std::string(25, ' ') + "\n"
      " 10     6     2         1 QTY" + std::string(27, ' ') + "\n"
      " 05    10     1         1 N" + std::string(29, ' ') + "\n"
      " 05    11     1         1 T" + std::string(29, ' ') + "\n"
      "\nTotals\nInput lines read    10\n"
      "Output lines written     8\n"
      "\nTotal number of variables found 7\n"
      "\nVariables skipped in Redefines clauses     1\n"
      "\nMaximum length of area in bytes 14\n";
  EXPECT_EQ(read("small.msg"), expected);
}

TEST_F(ProgramTest, DataFileOfASmallCopybook) {
  write("small.cpy", kSmall);
  ASSERT_EQ(run("small.cpy small.mtd"), 0) << console_;
  const std::string bytes = read("small.mtd");
  // Names SMALL_REC CODE_1 AMT ITEMS QTY N T: N = 10 + 7 + 4 + 6 + 4 + 2 + 2 = 35.
  // namesOfs 32 + 7 x 56 = 424, unicodeOfs 424 + 36 = 460, initStringOfs 460 + 72 = 532,
  // init string 12 + 2 bytes.
  ASSERT_EQ(bytes.size(), 546u);
  mtd::MtdReader reader;
  ASSERT_TRUE(reader.load(std::vector<uint8_t>(bytes.begin(), bytes.end())))
      << reader.problem().what;
  const mtd::MtdHeader& h = reader.header();
  EXPECT_EQ(h.headerLength, 32);
  EXPECT_EQ(h.groupLength, 12);
  EXPECT_EQ(h.maxVars, 7);
  EXPECT_EQ(h.namesOfs, 424);
  EXPECT_EQ(h.unicodeOfs, 460);
  EXPECT_EQ(h.initStringOfs, 532);

  struct Row {
    int32_t ofs, leng, parent, childFirst, childLast, siblingNext, siblingPrev, occ, max,
        depending;
    int lev, type, flags1;
  };
  const Row rows[] = {
      {0, 12, 0, 1, 6, 0, 0, 1, 0, 0, 1, mtd::kChar, 0},     // SMALL_REC
      {0, 3, 0, 0, 0, 2, 0, 1, 0, 0, 5, mtd::kChar, 0},      // CODE_1
      {3, 3, 0, 0, 0, 3, 1, 1, 0, 0, 5, mtd::kPack, 1},      // AMT: first symbol 9
      {6, 2, 0, 4, 4, 5, 2, 2, 0, 0, 5, mtd::kChar, 0},      // ITEMS
      {6, 2, 3, 0, 0, 0, 0, 1, 0, 0, 10, mtd::kChar, 1},     // QTY
      {10, 1, 0, 0, 0, 6, 3, 1, 0, 0, 5, mtd::kChar, 1},     // N
      {11, 1, 0, 0, 0, 0, 5, 1, 3, 5, 5, mtd::kChar, 0},     // T, counted by N (entry 5)
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const mtd::MtdEntry e = reader.entry(i);
    const Row& r = rows[i];
    EXPECT_EQ(e.ofs, r.ofs);
    EXPECT_EQ(e.leng, r.leng);
    EXPECT_EQ(e.parent, r.parent);
    EXPECT_EQ(e.childFirst, r.childFirst);
    EXPECT_EQ(e.childLast, r.childLast);
    EXPECT_EQ(e.siblingNext, r.siblingNext);
    EXPECT_EQ(e.siblingPrev, r.siblingPrev);
    EXPECT_EQ(e.occ, r.occ);
    EXPECT_EQ(e.max, r.max);
    EXPECT_EQ(e.depending, r.depending);
    EXPECT_EQ(e.lev, r.lev);
    EXPECT_EQ(e.type, r.type);
    EXPECT_EQ(e.flags1, r.flags1);
    EXPECT_EQ(e.flags2, 0);
  }
  EXPECT_EQ(reader.name(2), "AMT");
  EXPECT_EQ(reader.unicodeName(6), u"T");
  // CODE_1 blanks, AMT a packed zero, QTY twice "00", N "0", T three times (its maximum).
  const std::string image = bytes.substr(532);
  EXPECT_EQ(image, std::string("   \x00\x00\x0c" "0000" "0" "   ", 14));
}

// Little-endian bytes of 32-bit values, for files written out by hand.
std::string le32(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) {
    const auto u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((u >> shift) & 0xFF);
  }
  return out;
}

const std::string kAmounts = lines({"01  AMOUNTS.",
                                    "    05  NET-PREM   PIC S9(7)V99 COMP-3.",
                                    "    05  GROSS      PIC 9(5)V99.",
                                    "    05  RATE       PIC S9V9(3) COMP.",
                                    "    05  UNITS      PIC 9(3)PP.",
                                    "    05  FACTOR     PIC PP9(3) COMP-3.",
                                    "    05  TINY       PIC VPP9.",
                                    "    05  POL-CODE   PIC X(2)."});

TEST_F(ProgramTest, ImpliedDecimalsInTheDataFileByteForByte) {
  write("amounts.cpy", kAmounts);
  ASSERT_EQ(run("amounts.cpy amounts.mtd"), 0) << console_;
  // Sizes: NET-PREM 9 digits packed in 5 bytes, GROSS 7 characters, RATE 4 digits binary in
  // 2, UNITS 3 characters (P takes none), FACTOR 3 digits packed in 2, TINY 1, POL-CODE 2:
  // 22 bytes. Names AMOUNTS NET_PREM GROSS RATE UNITS FACTOR TINY POL_CODE: N = 8 + 9 + 6 +
  // 5 + 6 + 7 + 5 + 9 = 55, so namesOfs 32 + 8 x 56 = 480, unicodeOfs 536, initStringOfs 648.
  std::string expected = le32({32, 0, 22, 8, 648, 480, 536, 0});
  struct Entry {
    int32_t ofs, leng, parent, childFirst, childLast, siblingNext, siblingPrev, occ, max,
        depending;
    int lev, type, flags1, decimals, nameOfs;
  };
  const Entry entries[] = {
      {0, 22, 0, 1, 7, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0},    // AMOUNTS
      {0, 5, 0, 0, 0, 2, 0, 1, 0, 0, 5, 3, 1, 2, 8},     // NET_PREM: Pack, V99
      {5, 7, 0, 0, 0, 3, 1, 1, 0, 0, 5, 0, 1, 2, 17},    // GROSS: Char, V99
      {12, 2, 0, 0, 0, 4, 2, 1, 0, 0, 5, 1, 1, 3, 23},   // RATE: Int, V9(3)
      {14, 3, 0, 0, 0, 5, 3, 1, 0, 0, 5, 0, 1, 0, 28},   // UNITS: hundreds, no fraction
      {17, 2, 0, 0, 0, 6, 4, 1, 0, 0, 5, 3, 1, 5, 34},   // FACTOR: .00ddd
      {19, 1, 0, 0, 0, 7, 5, 1, 0, 0, 5, 0, 1, 3, 41},   // TINY: .00d
      {20, 2, 0, 0, 0, 0, 6, 1, 0, 0, 5, 0, 0, 0, 46},   // POL_CODE: character data
  };
  for (const Entry& e : entries) {
    expected += le32({e.ofs, e.leng, e.parent, e.childFirst, e.childLast, e.siblingNext,
                      e.siblingPrev, e.occ, e.max, e.depending});
    expected += static_cast<char>(e.lev);
    expected += static_cast<char>(e.type);
    expected += static_cast<char>(e.flags1);
    expected += '\0';  // flags2
    expected += static_cast<char>(e.decimals);
    expected += std::string(3, '\0');
    expected += le32({e.nameOfs, e.nameOfs});
  }
  const std::string names[] = {"AMOUNTS", "NET_PREM", "GROSS", "RATE",
                               "UNITS",   "FACTOR",   "TINY",  "POL_CODE"};
  std::string wide;
  for (const std::string& n : names) {
    expected += n + '\0';
    for (char c : n) wide += std::string{c, '\0'};
    wide += std::string(2, '\0');
  }
  expected += '\0';
  expected += wide + std::string(2, '\0');
  ASSERT_EQ(expected.size(), 648u);
  // NET-PREM packed zero, GROSS "0"s, RATE zero bytes, UNITS "000", FACTOR packed zero, TINY
  // "0", POL-CODE blanks.
  expected += std::string("\x00\x00\x00\x00\x0c" "0000000" "\x00\x00" "000" "\x00\x0c" "0" "  ",
                          22);
  EXPECT_EQ(read("amounts.mtd"), expected);

  // The report keeps its columns; the scale that the file cannot hold is told as the
  // description is read.
  auto row = [](const char* numbers, const std::string& name) {
    return std::string(numbers) + name + std::string(30 - name.size(), ' ') + "\n";
  };
  const std::string report =
      "Processing file amounts.cpy\n"
      "Scaling of UNITS at line 5 not recorded - its value is its digits times 10^2\n"
      "Input lines read     8  file amounts.cpy\n"
      "\n\n          Variable report for file amounts.cpy\n\n"
      "Level  Ofs  Len Type Occ  Variable Name\n\n" +
      row(" 01     0    22         1 ", "AMOUNTS") + row(" 05     0     5         1 ", "NET_PREM") +
      row(" 05     5     7         1 ", "GROSS") + row(" 05    12     2         1 ", "RATE") +
      row(" 05    14     3         1 ", "UNITS") + row(" 05    17     2         1 ", "FACTOR") +
      row(" 05    19     1         1 ", "TINY") + row(" 05    20     2         1 ", "POL_CODE") +
      "\nTotals\nInput lines read     8\n"
      "Output lines written     8\n"
      "\nTotal number of variables found 8\n"
      "\nVariables skipped in Redefines clauses     0\n"
      "\nMaximum length of area in bytes 22\n";
  EXPECT_EQ(read("amounts.msg"), report);
}

TEST_F(ProgramTest, UsageText) {
  const std::string usage =
      "\nKORVATH V1.00\n\nCommand usage is:\n\n  " + std::string(KORVATH_BIN) +
      " cobol-file-name data-file-name\n\n"
      "A report file is printed with with the name of\n"
      "the COBOL copy book and an extension of msg\n";
  EXPECT_EQ(run(""), 1);
  EXPECT_EQ(console_, usage);
  EXPECT_EQ(run("a.cpy"), 1);
  EXPECT_EQ(console_, usage);
  EXPECT_EQ(run("'?' x.mtd"), 1);
  EXPECT_EQ(run("'a?' x.mtd"), 1);
  EXPECT_EQ(console_, usage);
  EXPECT_FALSE(exists("x.mtd"));
  // Asked for, the usage text is no error. The help adds a line for every file read or
  // written, every exit code and the documentation.
  const std::vector<std::string> helpLines = {
      "  cobol-file-name  one copybook, or several joined by", "  data-file-name   the record's .mtd file",
      "  NAME.msg         the report: the first copybook's name cut at its first",
      "  0    ", "  1    ", "  100  ", "  101  ", "  102  ", "  103  ", "  104  ",
      "Documentation: man korvath; korvath.md"};
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(run(option), 0);
    ASSERT_EQ(console_.rfind(usage + "\n", 0), 0u) << console_;
    for (const std::string& line : helpLines) {
      EXPECT_NE(console_.find("\n" + line), std::string::npos) << line << "\n" << console_;
    }
  }
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(console_, std::string("korvath ") + ACORD_VERSION + "\n");
  EXPECT_EQ(run("--Help"), 1);  // only the exact words
}

TEST_F(ProgramTest, UnopenableFirstCopybook) {
  EXPECT_EQ(run("missing.cpy out.mtd"), 100);
  EXPECT_EQ(console_, "Unable to open input file - missing.cpy\n");
  EXPECT_FALSE(exists("missing.msg"));
  EXPECT_FALSE(exists("out.mtd"));
}

TEST_F(ProgramTest, UnopenableReport) {
  write("rep.cpy", line("01 R PIC X."));
  fs::create_directory(dir_ / "rep.msg");  // the report's name is taken by a directory
  EXPECT_EQ(run("rep.cpy out.mtd"), 101);
  EXPECT_EQ(console_, "Unable to open message file - rep.msg\n");
  EXPECT_FALSE(exists("out.mtd"));
}

TEST_F(ProgramTest, UnopenableDataFileLeavesTheEarlierReport) {
  write("a.cpy", line("01 R PIC X."));
  fs::create_directory(dir_ / "out.mtd");
  EXPECT_EQ(run("a.cpy out.mtd"), 102);
  EXPECT_EQ(console_, "Unable to open data file - out.mtd\n");
  EXPECT_FALSE(exists("a.msg"));
  write("a.msg", "EARLIER REPORT");
  EXPECT_EQ(run("a.cpy out.mtd"), 102);
  EXPECT_EQ(read("a.msg"), "EARLIER REPORT");
  EXPECT_TRUE(fs::is_directory(dir_ / "out.mtd"));
  EXPECT_EQ(leftovers(), "");
  // A name that leads to a device: nothing is put in its place.
  fs::create_symlink("/dev/null", dir_ / "null.mtd");
  EXPECT_EQ(run("a.cpy null.mtd"), 102);
  EXPECT_EQ(console_, "Unable to open data file - null.mtd\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "null.mtd"));
  EXPECT_EQ(read("a.msg"), "EARLIER REPORT");
}

// An output may be neither one of the copybooks nor the other output: the arguments
// swapped, a copybook whose report would be itself, a data file named like the report.
// Each is refused as a usage error before any file is touched.
TEST_F(ProgramTest, OutputsThatAreInputsOrEachOtherAreRefused) {
  const std::string copybook = line("01 R PIC X.");
  const std::string usage =
      "\nKORVATH V1.00\n\nCommand usage is:\n\n  " + std::string(KORVATH_BIN) +
      " cobol-file-name data-file-name\n\n"
      "A report file is printed with with the name of\n"
      "the COBOL copy book and an extension of msg\n";
  write("a.cpy", copybook);
  EXPECT_EQ(run("a.cpy a.cpy"), 1);
  EXPECT_EQ(console_, "The data file a.cpy would be the input copybook a.cpy\n" + usage);
  EXPECT_EQ(read("a.cpy"), copybook);
  EXPECT_FALSE(exists("a.msg"));

  write("b.cpy", copybook);
  EXPECT_EQ(run("a.cpy+b.cpy ./b.cpy"), 1);
  EXPECT_EQ(console_, "The data file ./b.cpy would be the input copybook b.cpy\n" + usage);
  EXPECT_EQ(read("b.cpy"), copybook);

  write("c.msg", copybook);
  EXPECT_EQ(run("c.msg out.mtd"), 1);
  EXPECT_EQ(console_, "The report file c.msg would be the input copybook c.msg\n" + usage);
  EXPECT_EQ(read("c.msg"), copybook);
  EXPECT_FALSE(exists("out.mtd"));

  // The data file named like the report, whether or not either exists yet.
  write("h1", copybook);
  EXPECT_EQ(run("h1 h1.msg"), 1);
  EXPECT_EQ(console_, "The data file h1.msg would be the report file\n" + usage);
  EXPECT_FALSE(exists("h1.msg"));
  write("h1.msg", "EARLIER");
  EXPECT_EQ(run("h1 ./h1.msg"), 1);
  EXPECT_EQ(read("h1.msg"), "EARLIER");
  EXPECT_EQ(read("h1"), copybook);
  EXPECT_EQ(leftovers(), "");
}

TEST_F(ProgramTest, CopybooksJoinedByPlusActAsOne) {
  write("a.cpy", line("01 R.") + line("    05 A PIC X(2)."));
  write("b.cpy", "      * second part\n" + line("    05 B PIC X(3)."));
  ASSERT_EQ(run("a.cpy+b.cpy out.mtd"), 0);
  const std::string expected =
      "Processing file a.cpy\n"
      "Input lines read     2  file a.cpy\n"
      "Processing file b.cpy\n"
      "Input lines read     2  file b.cpy\n"
      "\n\n          Variable report for file b.cpy\n\n"
      "Level  Ofs  Len Type Occ  Variable Name\n\n"
      " 01     0     5         1 R" + std::string(29, ' ') + "\n"
      " 05     0     2         1 A" + std::string(29, ' ') + "\n"
      " 05     2     3         1 B" + std::string(29, ' ') + "\n"
      "\nTotals\nInput lines read     4\n"
      "Output lines written     3\n"
      "\nTotal number of variables found 3\n"
      "\nVariables skipped in Redefines clauses     0\n"
      "\nMaximum length of area in bytes 5\n";
  EXPECT_EQ(read("a.msg"), expected);
}

TEST_F(ProgramTest, UnopenableLaterCopybookEndsTheReadingWithExit100) {
  write("a.cpy", line("01 R PIC X(4)."));
  write("c.cpy", line("01 C PIC X(9)."));
  EXPECT_EQ(run("a.cpy+gone.cpy+c.cpy out.mtd"), 100);
  EXPECT_EQ(console_, "Unable to open input file - gone.cpy\n");
  const std::string report = read("a.msg");
  EXPECT_NE(report.find("Input lines read     1  file a.cpy\n"
                        "Unable to open input file - gone.cpy\n"
                        "\n\n          Variable report for file gone.cpy\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("c.cpy"), std::string::npos);  // later names are not tried
  EXPECT_NE(report.find("Maximum length of area in bytes 4\n"), std::string::npos);
  EXPECT_EQ(read("out.mtd").size(), 32u + 56 + 3 + 6 + 4);  // one entry named R
}

TEST_F(ProgramTest, TextThatCannotBeReadIsReportedAndNoDataFileWritten) {
  // Line 2: a level word that is no level number; line 3: a literal never closed (its
  // statement runs on to the period on line 4); line 6: a name with a NUL. Everything else is
  // laid out and reported, but the data file is not written: exit 103, the earlier one kept.
  write("bad.cpy", line("01 R.") + line("O5 A PIC X.") + line("05 B PIC X VALUE 'OPEN") +
                       line("05 C PIC X.") + line("05 D PIC X(2).") +
                       line(std::string("05 E\0F PIC X.", 13)) + line("05 G PIC X"));
  write("bad.mtd", "EARLIER DATA FILE");
  EXPECT_EQ(run("bad.cpy bad.mtd"), 103);
  EXPECT_EQ(console_, "Copybook text not read - data file bad.mtd not written\n");
  EXPECT_EQ(read("bad.mtd"), "EARLIER DATA FILE");
  const std::string expected =
      "Processing file bad.cpy\n"
      "Text not read at line 2 - O5 A PIC X\n"
      "Text not read at line 3 - 05 B PIC X VALUE 'OPEN 05 C PIC X\n"
      "Text not read at line 6 - 05 E?F PIC X\n"
      "No period at the end of the description at line 7 - one assumed\n"
      "Input lines read     7  file bad.cpy\n"
      "\n\n          Variable report for file bad.cpy\n\n"
      "Level  Ofs  Len Type Occ  Variable Name\n\n"
      " 01     0     3         1 R" + std::string(29, ' ') + "\n"
      " 05     0     2         1 D" + std::string(29, ' ') + "\n"
      " 05     2     1         1 G" + std::string(29, ' ') + "\n"
      "\nTotals\nInput lines read     7\n"
      "Output lines written     3\n"
      "\nTotal number of variables found 3\n"
      "\nVariables skipped in Redefines clauses     0\n"
      "\nMaximum length of area in bytes 3\n"
      "\nCopybook text not read - data file bad.mtd not written\n";
  EXPECT_EQ(read("bad.msg"), expected);
  EXPECT_EQ(leftovers(), "");
}

TEST_F(ProgramTest, NoEntryIsDroppedInSilence) {
  // Each line pair once lost an entry: after EJECT, SKIPn or TITLE without a period, after a
  // lone period, after a floating comment, the second entry of a line, a last statement
  // without a period, and whatever followed a long 88 level.
  std::string text = line("01 R.") + line("EJECT") + line("05 A PIC X.") + line("SKIP1") +
                     line("05 B PIC X.") + line("TITLE 'T'") + line("05 C PIC X.") +
                     line("05 D PIC X") + line(".") + line("05 E PIC X.") +
                     line("05 F PIC 999. *> a comment") + line("05 G PIC X. 05 H PIC X.") +
                     line("88 F-OK VALUES");
  for (int i = 0; i < 600; ++i) text += line("    " + std::to_string(100 + i));
  text += line("    .") + line("05 I PIC X") ;
  write("all.cpy", text);
  ASSERT_EQ(run("all.cpy all.mtd"), 0) << console_;
  const std::string report = read("all.msg");
  // R, then A to I, one byte each but F, which has three.
  EXPECT_NE(report.find("Total number of variables found 10\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" 05    10     1         1 I"), std::string::npos) << report;
  EXPECT_NE(report.find("Output lines written    11\n"), std::string::npos) << report;
  EXPECT_NE(report.find("No period at the end of the description at line 615 - one assumed\n"),
            std::string::npos);
  EXPECT_NE(report.find("Input lines read   615  file all.cpy\n"), std::string::npos);
}

// Copybooks that were once laid out wrongly or lost entries, each with the layout GnuCOBOL
// gives it (measured with tests/tools/cobol_layout.py; for the variable table the compiler
// counts the maximum, 8 bytes more, and the open last statement it cannot take at all).
struct LayoutCase {
  const char* what;
  std::string copybook;
  std::vector<std::tuple<std::string, int32_t, int32_t>> entries;  // name, ofs, leng
};

TEST_F(ProgramTest, CopybooksOnceLaidOutWronglyMatchTheCompiler) {
  auto lines = [](std::initializer_list<const char*> texts) {
    std::string out;
    for (const char* t : texts) out += line(t);
    return out;
  };
  const std::vector<LayoutCase> cases = {
      {"group usage and sign",
       lines({"01 R.", "05 G USAGE COMP-3.", "   10 A PIC S9(9)V99.", "05 H COMP.",
              "   10 B PIC S9(4).", "05 S SIGN LEADING SEPARATE.", "   10 C PIC S9(3)."}),
       {{"R", 0, 12}, {"G", 0, 6}, {"A", 0, 6}, {"H", 6, 2}, {"B", 6, 2}, {"S", 8, 4}, {"C", 8, 4}}},
      {"keywords inside literals, one continued",
       lines({"01 R.", "05 A PIC X(20) VALUE \"Use comp rate\".", "05 B PIC X(30) VALUE 'SEE THE"}) +
           "      -    'POINTER FIELD'.\n" + line("05 C PIC X."),
       {{"R", 0, 51}, {"A", 0, 20}, {"B", 20, 30}, {"C", 50, 1}}},
      {"directives without a period",
       lines({"01 R.", "EJECT", "05 A PIC X.", "SKIP1", "05 B PIC X(2).", "SKIP2", "05 C PIC X(3).",
              "SKIP3", "05 D PIC X(4).", "TITLE 'X'", "05 E PIC X(5)."}),
       {{"R", 0, 15}, {"A", 0, 1}, {"B", 1, 2}, {"C", 3, 3}, {"D", 6, 4}, {"E", 10, 5}}},
      {"a lone period", lines({"01 R.", "05 A PIC X(2)", ".", "05 B PIC X(3)."}),
       {{"R", 0, 5}, {"A", 0, 2}, {"B", 2, 3}}},
      {"a floating comment", lines({"01 R.", "05 A PIC X(2). *> 05 Z PIC X.", "05 B PIC X(3)."}),
       {{"R", 0, 5}, {"A", 0, 2}, {"B", 2, 3}}},
      {"entries sharing a line", lines({"01 R.", "05 G PIC X. 05 H PIC X(2). 05 I PIC X(3)."}),
       {{"R", 0, 6}, {"G", 0, 1}, {"H", 1, 2}, {"I", 3, 3}}},
      {"separators", lines({"01 R.", "05 A PIC X(5), VALUE SPACES.", "05 B PIC X(2); VALUE SPACES."}),
       {{"R", 0, 7}, {"A", 0, 5}, {"B", 5, 2}}},
      {"pointers", lines({"01 R.", "05 P USAGE PROCEDURE-POINTER.", "05 F USAGE FUNCTION-POINTER.",
                          "05 Q POINTER."}),
       {{"R", 0, 16}, {"P", 0, 8}, {"F", 8, 4}, {"Q", 12, 4}}},
      {"a counter named in another case",
       lines({"01 R.", "05 h3-n PIC 9.", "05 T PIC X(2) OCCURS 1 TO 5 depending on H3-N."}),
       {{"R", 0, 3}, {"h3_n", 0, 1}, {"T", 1, 2}}},
      {"tabs", "\t01  R.\n\t    05  A\tPIC X(3).\n\t    05  B\tPIC 9(2).\n",
       {{"R", 0, 5}, {"A", 0, 3}, {"B", 3, 2}}},
      {"an open last statement", lines({"01 R.", "05 A PIC X(2).", "05 B PIC X(3)"}),
       {{"R", 0, 5}, {"A", 0, 2}, {"B", 2, 3}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    write("case.cpy", c.copybook);
    fs::remove(dir_ / "case.mtd");
    ASSERT_EQ(run("case.cpy case.mtd"), 0) << console_;
    mtd::MtdReader reader;
    ASSERT_TRUE(reader.readFile((dir_ / "case.mtd").string()));
    ASSERT_EQ(reader.entryCount(), static_cast<int32_t>(c.entries.size()));
    for (int32_t i = 0; i < reader.entryCount(); ++i) {
      const auto& [name, ofs, leng] = c.entries[static_cast<std::size_t>(i)];
      EXPECT_EQ(reader.name(i), name);
      EXPECT_EQ(reader.entry(i).ofs, ofs) << name;
      EXPECT_EQ(reader.entry(i).leng, leng) << name;
    }
    if (std::string(c.what) == "a counter named in another case") {
      EXPECT_EQ(reader.entry(2).max, 5);
      EXPECT_EQ(reader.entry(2).depending, 1);
      EXPECT_EQ(read("case.msg").find("not found"), std::string::npos);
    }
  }
}

TEST_F(ProgramTest, EmptyCopybookGivesA35ByteFile) {
  write("empty.cpy", "      * nothing but a comment\n");
  ASSERT_EQ(run("empty.cpy out.mtd"), 0);
  const std::string bytes = read("out.mtd");
  // Header: 32, 0, groupLength 0, maxVars 0, initStringOfs 35, namesOfs 32, unicodeOfs 33,
  // 0; then one zero byte and one zero unit.
  const std::string expected("\x20\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0"
                             "\x23\0\0\0" "\x20\0\0\0" "\x21\0\0\0" "\0\0\0\0"
                             "\0" "\0\0", 35);
  EXPECT_EQ(bytes, expected);
  const std::string report = read("empty.msg");
  EXPECT_NE(report.find("Level  Ofs  Len Type Occ  Variable Name\n\n\nTotals\n"),
            std::string::npos);
  EXPECT_NE(report.find("Total number of variables found 0\n"), std::string::npos);
  EXPECT_NE(report.find("Maximum length of area in bytes 0\n"), std::string::npos);
}

TEST_F(ProgramTest, ElementaryFirstRecordStaysZeroAndLaterRecordsLieBeyondTheImage) {
  write("two.cpy", line("01 A PIC X(3).") + line("01 B PIC 9(2)."));
  ASSERT_EQ(run("two.cpy two.mtd"), 0);
  const std::string bytes = read("two.mtd");
  // Two entries named A and B: names area 5 bytes, Unicode area 10, init string 3 bytes
  // (A's length): A is entry 0 and is not filled, B lies at 3 and 4, beyond the image.
  ASSERT_EQ(bytes.size(), 32u + 2 * 56 + 5 + 10 + 3);
  EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(3, '\0'));
  EXPECT_NE(read("two.msg").find(" 01     3     2         1 B"), std::string::npos);
  EXPECT_NE(read("two.msg").find("Maximum length of area in bytes 5\n"), std::string::npos);
}

TEST_F(ProgramTest, ImageWorkIsBoundedForOverlappingVariableTables) {
  // T's element is one byte, but every occurrence of T fills U up to its maximum of 60000:
  // about 1.8e9 field occurrences for an image of 60001 bytes. The filling stops within its
  // bound and the report says so; the file is still written.
  write("odo.cpy", line("01 R.") + line("05 N PIC 9.") +
                       line("05 T OCCURS 1 TO 60000 DEPENDING ON N.") +
                       line("   10 U PIC X OCCURS 1 TO 60000 DEPENDING ON N."));
  ASSERT_EQ(run("odo.cpy odo.mtd"), 0);
  EXPECT_NE(read("odo.msg").find("Initial image not completed - too many table occurrences\n"
                                 "\nTotals\n"),
            std::string::npos);
  // Entries R, N, T, U (names 2 bytes each): image of groupLength 2 + (60000 - 1) x 1.
  EXPECT_EQ(read("odo.mtd").size(), 32u + 4 * 56 + 9 + 18 + 2 + 59999);
}

TEST_F(ProgramTest, ReportNameIsCutAtTheFirstPeriod) {
  write(".\\copy.cbl", line("01 R PIC X."));
  ASSERT_EQ(run("'.\\copy.cbl' out.mtd"), 0);
  EXPECT_TRUE(exists(".msg"));
  EXPECT_EQ(reportName("dir.v2/rec.cpy"), "dir.msg");
  EXPECT_EQ(reportName("rec"), "rec.msg");
}

TEST_F(ProgramTest, CounterNotFoundIsReported) {
  write("t.cpy", line("01 R.") + line("05 T PIC X OCCURS 1 TO 4 DEPENDING ON CNT."));
  ASSERT_EQ(run("t.cpy out.mtd"), 0);
  EXPECT_NE(read("t.msg").find("Processing file t.cpy\n"
                               "Counter CNT of table T not found\n"
                               "Input lines read     2  file t.cpy\n"),
            std::string::npos);
}

TEST_F(ProgramTest, TooManyVariablesStopWithExit102AndNoDataFile) {
  std::string text = line("01 R.");
  for (int i = 0; i < 4096; ++i) text += line("05 F PIC X.");
  write("big.cpy", text);
  EXPECT_EQ(run("big.cpy big.mtd"), 102);
  const std::string message = "Too many variables - at most 4096 in one record\n";
  EXPECT_EQ(console_, message);
  EXPECT_EQ(read("big.msg"), "Processing file big.cpy\n" + message);
  EXPECT_FALSE(exists("big.mtd"));
}

TEST_F(ProgramTest, NamesBeyondTheLimitStopWithExit102) {
  // Names of 55 characters: 56 bytes each; with the final zero byte the 1171st would pass
  // 65535 bytes.
  std::string text;
  for (int i = 0; i < 1200; ++i) text += line("05 " + std::string(55, 'N') + " PIC X.");
  write("names.cpy", text);
  EXPECT_EQ(run("names.cpy names.mtd"), 102);
  EXPECT_EQ(console_, "Names too long - at most 65535 bytes of names in one record\n");
  EXPECT_FALSE(exists("names.mtd"));
}

// A record of 10000 blanks: entries R and A (names area 5 bytes, Unicode area 10), so the
// data file is 32 + 2 x 56 + 5 + 10 + 10000 = 10159 bytes.
TEST_F(ProgramTest, FullDiskLeavesTheEarlierFilesAndFails) {
  write("big.cpy", line("01 R.") + line("05 A PIC X(10000)."));
  write("big.mtd", "EARLIER DATA FILE");
  write("big.msg", "EARLIER REPORT");
  EXPECT_EQ(wait(start({"big.cpy", "big.mtd"}, 4096)), 102);
  EXPECT_EQ(console_.rfind("Unable to write data file - cannot write big.mtd: ", 0), 0u) << console_;
  EXPECT_EQ(read("big.mtd"), "EARLIER DATA FILE");
  EXPECT_EQ(read("big.msg"), "EARLIER REPORT");
  EXPECT_EQ(leftovers(), "");
  // With room enough, both are replaced.
  EXPECT_EQ(wait(start({"big.cpy", "big.mtd"}, 20000)), 0) << console_;
  EXPECT_EQ(read("big.mtd").size(), 10159u);
  EXPECT_NE(read("big.msg").find("Maximum length of area in bytes 10000\n"), std::string::npos);

  // A report that does not fit: a record and 300 lines of text that cannot be read (about
  // 9 KB of report, and no data file to write).
  std::string text = line("01 R PIC X.");
  for (int i = 0; i < 300; ++i) text += line("THIS IS NO DESCRIPTION.");
  write("rep.cpy", text);
  write("rep.msg", "EARLIER REPORT");
  EXPECT_EQ(wait(start({"rep.cpy", "rep.mtd"}, 4096)), 101);
  EXPECT_NE(console_.find("Unable to write message file - cannot write rep.msg: "),
            std::string::npos)
      << console_;
  EXPECT_EQ(read("rep.msg"), "EARLIER REPORT");
  EXPECT_FALSE(exists("rep.mtd"));
  EXPECT_EQ(leftovers(), "");
}

TEST_F(ProgramTest, AKilledRunLeavesTheDataFileOldOrNew) {
  // A record of 16,000,000 blanks, so that writing it takes a while: entries R and A, a data
  // file of 32 + 112 + 5 + 10 + 16000000 bytes whose header says groupLength 16000000 and
  // maxVars 2, with the image all blanks.
  constexpr std::size_t kImage = 16000000;
  constexpr std::size_t kImageOfs = 32 + 112 + 5 + 10;
  write("kill.cpy", line("01 R.") + line("05 A PIC X(16000000)."));
  const std::string oldData = "EARLIER DATA FILE";
  const std::string oldReport = "EARLIER REPORT";
  int sawOld = 0;
  int sawNew = 0;
  for (int delayMs : {0, 1, 2, 5, 10, 20, 40, 80, 150, 250, 400, 600, 5000}) {
    SCOPED_TRACE(delayMs);
    write("kill.mtd", oldData);
    write("kill.msg", oldReport);
    const pid_t pid = start({"kill.cpy", "kill.mtd"});
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    wait(pid);
    const std::string data = read("kill.mtd");
    if (data == oldData) {
      ++sawOld;
    } else {
      ++sawNew;
      ASSERT_EQ(data.size(), kImageOfs + kImage);
      int32_t header[8];
      std::memcpy(header, data.data(), sizeof header);
      EXPECT_EQ(header[2], 16000000);  // groupLength
      EXPECT_EQ(header[3], 2);         // maxVars
      EXPECT_EQ(header[4], static_cast<int32_t>(kImageOfs));
      EXPECT_EQ(data.find_first_not_of(' ', kImageOfs), std::string::npos);
    }
    const std::string report = read("kill.msg");
    if (report != oldReport) {
      EXPECT_EQ(report.substr(report.size() - 42), "\nMaximum length of area in bytes 16000000\n");
    }
  }
  // Both ends are met: killed at once nothing is replaced, after 5 s all is done.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST_F(ProgramTest, RunningOutOfMemoryIsAClearError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
#endif
  // A record of 16,000,000 bytes needs its image and the file's bytes in memory: more than
  // 20 MiB of address space leaves. The run ends with exit 102 and touches no file.
  write("mem.cpy", line("01 R.") + line("05 A PIC X(16000000)."));
  write("mem.mtd", "EARLIER DATA FILE");
  write("mem.msg", "EARLIER REPORT");
  EXPECT_EQ(wait(start({"mem.cpy", "mem.mtd"}, 0, 20u << 20)), 102);
  EXPECT_EQ(console_, "Not enough memory - no data file written\n");
  EXPECT_EQ(read("mem.mtd"), "EARLIER DATA FILE");
  EXPECT_EQ(read("mem.msg"), "EARLIER REPORT");
  EXPECT_EQ(leftovers(), "");
}

TEST_F(ProgramTest, InputsThatAreNoRegularFilesFailAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.cpy").c_str(), 0644), 0);
  fs::create_directory(dir_ / "dir.cpy");
  write("out.mtd", "EARLIER DATA FILE");
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fifo.cpy", "Unable to open input file - fifo.cpy (not a regular file)\n"},
      {"/dev/zero", "Unable to open input file - /dev/zero (not a regular file)\n"},
      {"dir.cpy", "Unable to open input file - dir.cpy (is a directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A run that blocked would be ended by the timeout with 124, not 100.
    EXPECT_EQ(run("timeout 10 " + quote(KORVATH_BIN) + " " + quote(c.input) + " out.mtd",
                  /*asIs=*/true),
              100);
    EXPECT_EQ(console_, c.message);
    EXPECT_EQ(read("out.mtd"), "EARLIER DATA FILE");
  }
  EXPECT_FALSE(exists("fifo.msg"));
  EXPECT_FALSE(exists("dir.msg"));
  // As a later copybook: the run goes on with what was read, as for a missing one.
  write("a.cpy", line("01 R PIC X(4)."));
  EXPECT_EQ(run("timeout 10 " + quote(KORVATH_BIN) + " a.cpy+fifo.cpy out.mtd", true), 100);
  EXPECT_EQ(console_, "Unable to open input file - fifo.cpy (not a regular file)\n");
  EXPECT_NE(read("a.msg").find("Input lines read     1  file a.cpy\n"
                               "Unable to open input file - fifo.cpy (not a regular file)\n"),
            std::string::npos);
  EXPECT_EQ(read("out.mtd").size(), 32u + 56 + 3 + 6 + 4);
}

TEST_F(ProgramTest, CopybookBeyondTheSizeLimitIsRefused) {
  // 16 MiB and one byte, as a sparse file.
  { std::ofstream(dir_ / "huge.cpy") << ""; }
  fs::resize_file(dir_ / "huge.cpy", kMaxCopybookBytes + 1);
  EXPECT_EQ(run("huge.cpy out.mtd"), 100);
  EXPECT_EQ(console_, "Unable to open input file - huge.cpy (larger than 16777216 bytes)\n");
  EXPECT_FALSE(exists("out.mtd"));
  EXPECT_FALSE(exists("huge.msg"));
}

TEST_F(ProgramTest, RecordBeyondTheSizeLimitIsRefused) {
  write("odo.cpy", line("01 R.") + line("05 N PIC 9.") +
                       line("05 T PIC X(100) OCCURS 1 TO 9999999 DEPENDING ON N."));
  write("odo.mtd", "EARLIER DATA FILE");
  EXPECT_EQ(run("odo.cpy odo.mtd"), 102);
  const std::string message = "Record too large - at most 16777216 bytes in one record\n";
  EXPECT_EQ(console_, message);
  // The table's maximum is known when the input ends.
  EXPECT_EQ(read("odo.msg"),
            "Processing file odo.cpy\nInput lines read     3  file odo.cpy\n" + message);
  EXPECT_EQ(read("odo.mtd"), "EARLIER DATA FILE");
  EXPECT_EQ(leftovers(), "");
}

TEST(InitString, CharTableIsFilledAtEveryOccurrence) {
  // A 6-byte record whose only field is a 2-byte Char table of 3 occurrences.
  std::vector<mtd::MtdEntry> entries(2);
  entries[0].leng = 6;
  entries[0].childFirst = 1;
  entries[0].childLast = 1;
  entries[0].occ = 1;
  entries[1].leng = 2;
  entries[1].occ = 3;
  entries[1].type = mtd::kChar;
  EXPECT_EQ(buildInitString(entries, 6), std::vector<uint8_t>(6, ' '));
  // Numeric: "0" characters; a 3-byte packed field: 00 00 0C; other types stay zero.
  entries[1].occ = 1;
  entries[1].flags1 = mtd::kNumeric;
  entries.push_back(entries[1]);
  entries[2].ofs = 2;
  entries[2].leng = 3;
  entries[2].type = mtd::kPack;
  entries.push_back(entries[1]);
  entries[3].ofs = 5;
  entries[3].leng = 1;
  entries[3].type = mtd::kInt;
  EXPECT_EQ(buildInitString(entries, 6), (std::vector<uint8_t>{'0', '0', 0, 0, 0x0c, 0}));
}

TEST(InitString, TableGroupsAreFilledPerOccurrenceAndCutAtTheEnd) {
  // Record of 7 bytes: group G (occ 3, element 2) holding A (1 byte Char) and B (1 byte
  // numeric); the image is only 5 bytes long, so the third occurrence is cut after A.
  std::vector<mtd::MtdEntry> entries(4);
  entries[0] = {};
  entries[0].leng = 7;
  entries[0].childFirst = 1;
  entries[0].childLast = 3;
  entries[1].leng = 2;
  entries[1].occ = 3;
  entries[1].childFirst = 2;
  entries[1].childLast = 3;
  entries[2].leng = 1;
  entries[2].occ = 1;
  entries[3].ofs = 1;
  entries[3].leng = 1;
  entries[3].occ = 1;
  entries[3].flags1 = mtd::kNumeric;
  EXPECT_EQ(buildInitString(entries, 5), (std::vector<uint8_t>{' ', '0', ' ', '0', ' '}));
  // Entry 0 itself is never filled: an elementary 01 record stays zero.
  std::vector<mtd::MtdEntry> one(1);
  one[0].leng = 3;
  one[0].occ = 1;
  EXPECT_EQ(buildInitString(one, 3), std::vector<uint8_t>(3, 0));
}

TEST(ReportLine, OccurrenceTextKeepsThreeCharacters) {
  mtd::MtdEntry e;
  e.lev = 5;
  e.ofs = 12;
  e.leng = 100000;
  e.occ = 1000;
  EXPECT_EQ(variableLine(e, "A-NAME-LONGER-THAN-THIRTY-CHARACTERS"),
            " 05    12 100000       100 A-NAME-LONGER-THAN-THIRTY-CHAR\n");
  e.occ = 0;
  EXPECT_EQ(variableLine(e, "Z"), " 05    12 100000           Z" + std::string(29, ' ') + "\n");
}

// A directory's files and their bytes, to show that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "console.txt") continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

TEST_F(ProgramTest, InputsThatAreNoCopybooksChangeNothing) {
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a PDF",
       std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"
                   "endobj\nstream\n\x01\x02\x03") +
           std::string(2, '\0') + "   binary\x07\x08 data\x1b follows\x01here\nendstream\n",
       "line 1 is no data description entry"},
      {"a JSON file", "{\n  \"policy\": \"A-100\",\n  \"amount\": 12.50\n}\n",
       "line 2 is no data description entry"},
      {"zero bytes only", std::string("\0\0\0\0\0\0\n", 7), "it holds zero bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("doc.pdf", c.text);
    write("doc.mtd", "EARLIER DATA FILE");
    write("doc.msg", "EARLIER REPORT");
    const auto before = snapshot(dir_);
    EXPECT_EQ(run("doc.pdf doc.mtd"), 104);
    EXPECT_EQ(console_, "doc.pdf is not a copybook - " + c.reason + "\n");
    EXPECT_EQ(snapshot(dir_), before);
    // Nothing is created either.
    fs::remove(dir_ / "doc.mtd");
    fs::remove(dir_ / "doc.msg");
    const auto bare = snapshot(dir_);
    EXPECT_EQ(run("doc.pdf doc.mtd"), 104);
    EXPECT_EQ(snapshot(dir_), bare);
  }
  // A later copybook of the list that is no copybook stops the run the same way.
  write("a.cpy", line("01 R PIC X."));
  write("b.json", "{\n  \"x\": 1\n}\n");
  const auto before = snapshot(dir_);
  EXPECT_EQ(run("a.cpy+b.json a.mtd"), 104);
  EXPECT_EQ(snapshot(dir_), before);
}

TEST_F(ProgramTest, RefusedDescriptionsNameTheLineAndReasonAndWriteNoDataFile) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after "01 R."
    std::string reportLine;
  };
  const std::vector<Case> cases = {
      {"an invalid PICTURE", {"05 A PIC S9(3).99."},
       "Description refused at line 2 - PICTURE string S9(3).99 is not valid"},
      {"a sign in an edited PICTURE", {"05 A PIC X.", "05 B PIC SZZ9."},
       "Description refused at line 3 - PICTURE string SZZ9 is not valid"},
      {"an OCCURS count that is no constant", {"05 T PIC X OCCURS MAX-ITEMS TIMES."},
       "Description refused at line 2 - OCCURS count MAX-ITEMS is no number and no constant"},
      {"an OCCURS maximum that is no constant",
       {"05 N PIC 9.", "05 T PIC X OCCURS 1 TO MAXN DEPENDING ON N."},
       "Description refused at line 3 - OCCURS maximum MAXN is no number and no constant"},
      {"a binary item of 19 digits", {"05 B PIC 9(19) BINARY."},
       "Description refused at line 2 - a binary item holds at most 18 digits"},
      {"a REDEFINES of nothing before it", {"05 A PIC X.", "05 B REDEFINES Q PIC X(2)."},
       "Description refused at line 3 - REDEFINES Q names no item before it at the same level"},
      {"a COPY member not found", {"COPY NOSUCH."},
       "Description refused at line 2 - COPY member NOSUCH not found"},
      {"a COPY member with a path", {"COPY '../etc/passwd'."},
       "Description refused at line 2 - COPY member ../etc/passwd is no plain file name"},
      {"an absolute COPY member", {"COPY '/etc/passwd'."},
       "Description refused at line 2 - COPY member /etc/passwd is no plain file name"},
      {"a COPY that copies itself", {"COPY LOOP."},
       "Description refused at line 2 - COPY member LOOP copies itself"},
  };
  write("LOOP.cpy", line("05 L PIC X.") + line("COPY LOOP."));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("bad.cpy", line("01 R.") + lines(c.lines));
    write("bad.mtd", "EARLIER DATA FILE");
    EXPECT_EQ(run("bad.cpy bad.mtd"), 103);
    EXPECT_EQ(console_, "Copybook descriptions refused - data file bad.mtd not written\n");
    EXPECT_EQ(read("bad.mtd"), "EARLIER DATA FILE");
    const std::string report = read("bad.msg");
    EXPECT_NE(report.find("\n" + c.reportLine + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nCopybook descriptions refused - data file bad.mtd not written\n"),
              std::string::npos);
  }
}

TEST_F(ProgramTest, FindingsThatChangeNoLayoutAreReportedWithTheirLines) {
  struct Case {
    const char* what;
    std::string text;
    std::string reportLine;
  };
  const std::string longLine = "       01  R.                                                           X.";
  const std::vector<Case> cases = {
      {"text past column 72", longLine + "\n" + line("    05 A PIC X."),
       "Text past column 72 not read at line 1 - X."},
      {"a missing period", lines({"01 R.", "    05 A PIC X(2)", "    05 B PIC X(3)."}),
       "No period at the end of the description at line 2 - one assumed"},
      {"a fragment", lines({"05 A PIC X(2).", "05 B PIC X(3)."}),
       "No level 01 before line 1 - the items are laid out as one record FILLER"},
      {"an unmatched level", lines({"01 R.", "05 G.", "10 A PIC X(2).", "03 B PIC X(3)."}),
       "Level 03 at line 4 matches no open group - B laid out as a member of R"},
      {"a copybook that only redefines",
       lines({"01 ALT REDEFINES BASE-REC.", "05 A PIC X(2)."}),
       "REDEFINES BASE_REC not described before it - laid out as a record of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("n.cpy", c.text);
    EXPECT_EQ(run("n.cpy n.mtd"), 0) << console_;
    const std::string report = read("n.msg");
    EXPECT_NE(report.find("\n" + c.reportLine + "\n"), std::string::npos) << report;
  }
}

// Layouts where the mainframe compilers' rules are followed and GnuCOBOL's differ, and
// named constants (which the comparison tool cannot measure); every value by hand.
TEST_F(ProgramTest, MainframeRulesAndConstants) {
  struct Item {
    const char* name;
    int32_t ofs, leng, occ, max;
  };
  struct Case {
    const char* what;
    std::vector<std::string> text;
    std::vector<Item> items;
  };
  const std::vector<Case> cases = {
      // NATIONAL: two bytes per character position; N counts two already.
      {"national", {"01 NAT-REC.", "05 N5 PIC 9(5) USAGE NATIONAL.", "05 NN PIC N(3) USAGE NATIONAL.",
                    "05 NX PIC N(2).", "05 NE PIC ZZ9.99 USAGE NATIONAL."},
       {{"NAT_REC", 0, 32, 1, 0}, {"N5", 0, 10, 1, 0}, {"NN", 10, 6, 1, 0}, {"NX", 16, 4, 1, 0},
        {"NE", 20, 12, 1, 0}}},
      // SYNC on the level-01 group aligns every binary item in it, at any depth.
      {"sync on the record", {"01 SYNC-REC SYNC.", "05 A PIC X.", "05 B PIC S9(4) COMP.",
                              "05 C PIC X(3).", "05 D PIC S9(9) COMP.", "05 G.", "10 E PIC X.",
                              "10 F PIC S9(9) COMP."},
       {{"SYNC_REC", 0, 20, 1, 0}, {"A", 0, 1, 1, 0}, {"B", 2, 2, 1, 0}, {"C", 4, 3, 1, 0},
        {"D", 8, 4, 1, 0}, {"G", 12, 8, 1, 0}, {"E", 12, 1, 1, 0}, {"F", 16, 4, 1, 0}}},
      // Constants take no storage and count occurrences.
      {"constants", {"01 MAX-ITEMS CONSTANT AS 3.", "78 MAX-CODES VALUE 2.", "01 C-REC.",
                     "05 C-ITEM OCCURS MAX-ITEMS TIMES.", "10 C-CODE PIC X(2) OCCURS MAX-CODES.",
                     "05 C-N PIC 9.", "05 C-VAR PIC X OCCURS 1 TO max-items DEPENDING ON C-N."},
       {{"C_REC", 0, 14, 1, 0}, {"C_ITEM", 0, 4, 3, 0}, {"C_CODE", 0, 2, 2, 0}, {"C_N", 12, 1, 1, 0},
        {"C_VAR", 13, 1, 1, 3}}},
      // OCCURS n TIMES DEPENDING ON without a minimum: 1 to n.
      {"depending without minimum", {"01 R.", "05 N PIC 99.", "05 T PIC X(3) OCCURS 10 TIMES DEPENDING ON N."},
       {{"R", 0, 5, 1, 0}, {"N", 0, 2, 1, 0}, {"T", 2, 3, 1, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("m.cpy", lines(c.text));
    ASSERT_EQ(run("m.cpy m.mtd"), 0) << console_;
    mtd::MtdReader reader;
    ASSERT_TRUE(reader.readFile((dir_ / "m.mtd").string()));
    ASSERT_EQ(reader.entryCount(), static_cast<int32_t>(c.items.size()));
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const Item& it = c.items[i];
      const mtd::MtdEntry& e = reader.entry(static_cast<int32_t>(i));
      SCOPED_TRACE(it.name);
      EXPECT_EQ(std::string(reader.name(static_cast<int32_t>(i))), it.name);
      EXPECT_EQ(e.ofs, it.ofs);
      EXPECT_EQ(e.leng, it.leng);
      EXPECT_EQ(e.occ, it.occ);
      EXPECT_EQ(e.max, it.max);
    }
  }
}

}  // namespace
}  // namespace korvath
