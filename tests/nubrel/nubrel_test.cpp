#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/nubrel/nubrel.h"

namespace {

namespace fs = std::filesystem;
using mtd::MtdEntry;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct ProgramRun {
  int exitCode = -1;
  std::string out;  // standard output
  bool hung = false;  // still running after 20 seconds, then killed
};

// A fresh working directory per test; nubrel runs inside it as "nubrel".
class NubrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nubrel_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // fileSizeLimit: a full disk, as a limit on the size of every file the program writes
  // (writes past it fail instead of killing the program).
  ProgramRun run(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
    const fs::path outPath = dir_.string() + ".stdout";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      if (fileSizeLimit != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{fileSizeLimit, fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      std::vector<char*> argv;
      std::string name = "nubrel";
      argv.push_back(name.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(NUBREL_PROGRAM, argv.data());
      _exit(127);
    }
    ProgramRun r;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.hung = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readText(outPath);
    fs::remove(outPath);
    return r;
  }

  fs::path dir_;
};

// The two heading lines, as every report has them after its first line.
const std::string kHeadings =
    "\n"
    "    Lev   Ofs  Leng   Type  Occ  Max Parent  Children   Siblings   Flags Name"
    "                              Depending\n"
    "                                             1ST  Last  Next  Prev  1  2\n"
    "\n";

MtdEntry makeEntry(int8_t lev, int32_t ofs, int32_t leng, int8_t type, int32_t occ, int32_t max,
                   int32_t parent, int32_t childFirst, int32_t childLast, int32_t siblingNext,
                   int32_t siblingPrev, uint8_t flags1, uint8_t flags2, int32_t depending) {
  MtdEntry e;
  e.lev = lev;
  e.ofs = ofs;
  e.leng = leng;
  e.type = type;
  e.occ = occ;
  e.max = max;
  e.parent = parent;
  e.childFirst = childFirst;
  e.childLast = childLast;
  e.siblingNext = siblingNext;
  e.siblingPrev = siblingPrev;
  e.flags1 = flags1;
  e.flags2 = flags2;
  e.depending = depending;
  return e;
}

// Builds a file whose names are appended in entry order, as the writers do.
std::vector<uint8_t> buildFile(std::vector<MtdEntry> entries,
                               const std::vector<std::string>& names, std::string_view init) {
  mtd::MtdNamesBuilder builder;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto o = builder.append(names[i]);
    entries[i].nameOfs = o.nameOfs;
    entries[i].unicodeNameOfs = o.unicodeNameOfs;
  }
  const std::vector<uint8_t> initBytes(init.begin(), init.end());
  return mtd::MtdWriter::build(entries, builder, initBytes);
}

// REC (group of 12 bytes) holding COUNT (Int, numeric), AMOUNT (type 8), ODD (type 7, a
// table of up to 4 depending on COUNT, filler) and NEG (lev -3, type -1, all flags1 bits,
// depending 9, beyond maxVars).
std::vector<uint8_t> sampleFile() {
  return buildFile(
      {
          makeEntry(1, 0, 12, mtd::kChar, 1, 0, 0, 1, 4, 0, 0, 0x00, 0x00, 0),
          makeEntry(5, 0, 2, mtd::kInt, 1, 0, 0, 0, 0, 2, 0, 0x01, 0x00, 0),
          makeEntry(5, 2, 8, mtd::kFloat8, 1, 0, 0, 0, 0, 3, 1, 0x03, 0x00, 0),
          makeEntry(5, 10, 1, 7, 1, 4, 0, 0, 0, 4, 2, 0x00, 0x01, 1),
          makeEntry(-3, 11, 1, -1, 1, 0, 0, 0, 0, 0, 3, 0xFF, 0x00, 9),
      },
      {"REC", "COUNT", "AMOUNT", "ODD", "NEG"}, "000000000   ");
}

TEST_F(NubrelTest, PrintsEveryEntryAndTheHeader) {
  writeBytes(dir_ / "1REC3.mtd", sampleFile());
  const ProgramRun r = run({"1REC3.mtd"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // Columns: "%4d %2d %5d %5d %6s %4d %4d %5d %5d %5d %5d %5d %2x %2x %-32s %s": index, lev,
  // ofs, leng, type, occ, max, parent, 1st, last, next, prev, flags1, flags2, name, depending.
  // Names: N = 4+6+7+4+4 = 25, so namesOfs 32+5*56 = 312, unicodeOfs 312+26 = 338,
  // initStringOfs 338+52 = 390.
  const std::string expected =
      "Processing file 1REC3.mtd\n" + kHeadings +
      //idx lev   ofs  leng   type   occ  max parent 1st  last  next  prev  f1 f2 name
      "   0  1     0    12   Char    1    0     0     1     4     0     0  0  0 "
      "REC                              \n"
      "   1  5     0     2    Int    1    0     0     0     0     2     0  1  0 "
      "COUNT                            \n"
      // type 8 prints as "Float"
      "   2  5     2     8  Float    1    0     0     0     0     3     1  3  0 "
      "AMOUNT                           \n"
      // type 7: blank type column; depending 1 names COUNT
      "   3  5    10     1           1    4     0     0     0     4     2  0  1 "
      "ODD                              COUNT\n"
      // lev -3, type -1 blank, flags1 ff; depending 9 >= maxVars 5 prints empty
      "   4 -3    11     1           1    0     0     0     0     0     3 ff  0 "
      "NEG                              \n"
      "\n"
      "Header Length 32\n"
      "Version       0\n"
      "Group length  12\n"
      "Max vars      5\n"
      "Names offset  312\n"
      "Unicode ofs   338\n"
      "Init String   390\n";
  EXPECT_EQ(readText(dir_ / "1REC3.msg"), expected);
}

TEST_F(NubrelTest, FileWithoutEntriesPrintsHeadingsAndHeaderOnly) {
  writeBytes(dir_ / "EMPTY.mtd", mtd::MtdWriter::build({}, mtd::MtdNamesBuilder{}, {}));
  const ProgramRun r = run({"EMPTY.mtd"});
  EXPECT_EQ(r.exitCode, 0);
  // The 35-byte file: names at 32, Unicode names at 33, init string at 35.
  EXPECT_EQ(readText(dir_ / "EMPTY.msg"),
            "Processing file EMPTY.mtd\n" + kHeadings +
                "\n"
                "Header Length 32\n"
                "Version       0\n"
                "Group length  0\n"
                "Max vars      0\n"
                "Names offset  32\n"
                "Unicode ofs   33\n"
                "Init String   35\n");
}

TEST_F(NubrelTest, NamesComeFromTheAreaAfterTheEntriesNotFromNamesOfs) {
  // namesOfs moved onto the Unicode area (88 + 5 + 1 = 94): the names area the header
  // describes is empty, so the file is reported as damaged, but the printer still reads the
  // names at 32 + 56 = 88, where "ROOT" stands, and prints namesOfs as it is.
  std::vector<uint8_t> bytes =
      buildFile({makeEntry(1, 0, 3, mtd::kChar, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0)}, {"ROOT"}, "   ");
  mtd::putInt32(bytes.data() + 20, 94);
  writeBytes(dir_ / "R.mtd", bytes);
  const ProgramRun r = run({"R.mtd"});
  EXPECT_EQ(r.exitCode, 100);
  // Entry 0's nameOfs field: 32 + 48 = 80.
  const std::string message =
      "Input file does not fit its header - R.mtd: entry 0: nameOfs 0 lies outside the names "
      "area (at file offset 80)\n";
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(readText(dir_ / "R.msg"),
            "Processing file R.mtd\n" + kHeadings +
                "   0  1     0     3   Char    1    0     0     0     0     0     0  0  0 "
                "ROOT                             \n"
                "\n"
                "Header Length 32\n"
                "Version       0\n"
                "Group length  3\n"
                "Max vars      1\n"
                "Names offset  94\n"
                "Unicode ofs   94\n"
                "Init String   106\n"
                "\n" +
                message);
}

TEST_F(NubrelTest, LongNamesAreNotCutAndDependingStopsAtMaxVars) {
  // Entry 0's name has 40 characters: "%-32s" pads but never cuts. Entry 1 depends on entry 2
  // (maxVars - 1, the last entry); entry 2 on 3 (= maxVars), which prints empty.
  const std::string longName = "A-NAME-OF-FORTY-CHARACTERS-0123456789-XY";
  ASSERT_EQ(longName.size(), 40u);
  writeBytes(dir_ / "L.mtd",
             buildFile({makeEntry(1, 0, 2, mtd::kChar, 1, 0, 0, 1, 2, 0, 0, 0, 0, 0),
                        makeEntry(5, 0, 1, mtd::kChar, 1, 3, 0, 0, 0, 2, 0, 0, 0, 2),
                        makeEntry(5, 1, 1, mtd::kChar, 1, 3, 0, 0, 0, 0, 1, 0, 0, 3)},
                       {longName, "B", "C"}, "  "));
  const ProgramRun r = run({"L.mtd"});
  EXPECT_EQ(r.exitCode, 0);
  // N = 41 + 2 + 2 = 45: namesOfs 32 + 3*56 = 200, unicodeOfs 246, initStringOfs 338.
  EXPECT_EQ(readText(dir_ / "L.msg"),
            "Processing file L.mtd\n" + kHeadings +
                "   0  1     0     2   Char    1    0     0     1     2     0     0  0  0 "
                "A-NAME-OF-FORTY-CHARACTERS-0123456789-XY \n"
                "   1  5     0     1   Char    1    3     0     0     0     2     0  0  0 "
                "B                                C\n"
                "   2  5     1     1   Char    1    3     0     0     0     0     1  0  0 "
                "C                                \n"
                "\n"
                "Header Length 32\n"
                "Version       0\n"
                "Group length  2\n"
                "Max vars      3\n"
                "Names offset  200\n"
                "Unicode ofs   246\n"
                "Init String   338\n");
}

TEST_F(NubrelTest, DamagedFilePrintsWhatLiesInsideAndFailsWithInputCode) {
  // The sample cut after 150 bytes: entries 0 (32..88) and 1 (88..144) are whole, entry 2
  // is not. The names area (at 312) is gone, so the entries print unnamed, and the header
  // fields still print.
  std::vector<uint8_t> bytes = sampleFile();
  bytes.resize(150);
  writeBytes(dir_ / "CUT.mtd", bytes);
  const ProgramRun r = run({"CUT.mtd"});
  EXPECT_EQ(r.exitCode, 100);
  const std::string message =
      "Input file does not fit its header - CUT.mtd: maxVars 5 needs 312 bytes, the file has "
      "150 (at file offset 12)\n";
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(readText(dir_ / "CUT.msg"),
            "Processing file CUT.mtd\n" + kHeadings +
                "   0  1     0    12   Char    1    0     0     1     4     0     0  0  0 "
                "                                 \n"
                "   1  5     0     2    Int    1    0     0     0     0     2     0  1  0 "
                "                                 \n"
                "\n"
                "Header Length 32\n"
                "Version       0\n"
                "Group length  12\n"
                "Max vars      5\n"
                "Names offset  312\n"
                "Unicode ofs   338\n"
                "Init String   390\n"
                "\n" +
                message);
}

TEST_F(NubrelTest, FileShorterThanAHeaderPrintsHeadingsAndTheMessage) {
  writeBytes(dir_ / "TINY.mtd", std::vector<uint8_t>(10, 0x20));
  const ProgramRun r = run({"TINY.mtd"});
  EXPECT_EQ(r.exitCode, 100);
  const std::string message =
      "Input file does not fit its header - TINY.mtd: file of 10 bytes is shorter than the "
      "32-byte header (at file offset 10)\n";
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(readText(dir_ / "TINY.msg"),
            "Processing file TINY.mtd\n" + kHeadings + "\n" + message);
}

TEST_F(NubrelTest, NegativeMaxVarsPrintsNoEntries) {
  std::vector<uint8_t> bytes = sampleFile();
  mtd::putInt32(bytes.data() + 12, -2);
  writeBytes(dir_ / "NEG.mtd", bytes);
  const ProgramRun r = run({"NEG.mtd"});
  EXPECT_EQ(r.exitCode, 100);
  const std::string message =
      "Input file does not fit its header - NEG.mtd: maxVars -2 is negative (at file offset "
      "12)\n";
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(readText(dir_ / "NEG.msg"),
            "Processing file NEG.mtd\n" + kHeadings +
                "\n"
                "Header Length 32\n"
                "Version       0\n"
                "Group length  12\n"
                "Max vars      -2\n"
                "Names offset  312\n"
                "Unicode ofs   338\n"
                "Init String   390\n"
                "\n" +
                message);
}

// samples/nubrel/sample.mtd: a policy record with a driver table that depends on a count.
//   POLICY-REC      group, 30 bytes
//     POLICY-NUMBER  10 characters
//     PREMIUM        4 bytes packed, numeric
//     DRIVER-COUNT   2-byte binary, numeric
//     DRIVERS        table of 1 to 2 occurrences of 7 bytes, depending on DRIVER-COUNT
//       DRIVER-NAME  7 characters
std::vector<uint8_t> policySample() {
  const std::string init = std::string(10, ' ') + std::string("\x00\x00\x00\x0C", 4) +
                           std::string(2, '\0') + std::string(14, ' ');
  return buildFile(
      {
          makeEntry(1, 0, 30, mtd::kChar, 1, 0, 0, 1, 5, 0, 0, 0x00, 0x00, 0),
          makeEntry(5, 0, 10, mtd::kChar, 1, 0, 0, 0, 0, 2, 0, 0x00, 0x00, 0),
          makeEntry(5, 10, 4, mtd::kPack, 1, 0, 0, 0, 0, 3, 1, 0x01, 0x00, 0),
          makeEntry(5, 14, 2, mtd::kInt, 1, 0, 0, 0, 0, 4, 2, 0x01, 0x00, 0),
          makeEntry(5, 16, 7, mtd::kChar, 1, 2, 0, 5, 5, 0, 3, 0x00, 0x00, 3),
          makeEntry(10, 16, 7, mtd::kChar, 1, 0, 4, 0, 0, 0, 0, 0x00, 0x00, 0),
      },
      {"POLICY-REC", "POLICY-NUMBER", "PREMIUM", "DRIVER-COUNT", "DRIVERS", "DRIVER-NAME"},
      init);
}

// The committed sample is exactly what the writer makes of the record above. To change the
// sample, change policySample() and run this test once with NUBREL_WRITE_SAMPLE=1.
TEST(SampleFile, IsThePolicyRecord) {
  const std::vector<uint8_t> built = policySample();
  if (std::getenv("NUBREL_WRITE_SAMPLE") != nullptr) writeBytes(NUBREL_SAMPLE, built);
  const std::string onDisk = readText(NUBREL_SAMPLE);
  EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), built);
}

TEST_F(NubrelTest, PrintsTheSample) {
  fs::copy_file(NUBREL_SAMPLE, dir_ / "sample.mtd");
  const ProgramRun r = run({"sample.mtd"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // N = 11 + 14 + 8 + 13 + 8 + 12 = 66: namesOfs 32 + 6*56 = 368, unicodeOfs 368 + 67 = 435,
  // initStringOfs 435 + 134 = 569.
  EXPECT_EQ(readText(dir_ / "sample.msg"),
            "Processing file sample.mtd\n" + kHeadings +
                "   0  1     0    30   Char    1    0     0     1     5     0     0  0  0 "
                "POLICY-REC                       \n"
                "   1  5     0    10   Char    1    0     0     0     0     2     0  0  0 "
                "POLICY-NUMBER                    \n"
                "   2  5    10     4   Pack    1    0     0     0     0     3     1  1  0 "
                "PREMIUM                          \n"
                "   3  5    14     2    Int    1    0     0     0     0     4     2  1  0 "
                "DRIVER-COUNT                     \n"
                "   4  5    16     7   Char    1    2     0     5     5     0     3  0  0 "
                "DRIVERS                          DRIVER-COUNT\n"
                "   5 10    16     7   Char    1    0     4     0     0     0     0  0  0 "
                "DRIVER-NAME                      \n"
                "\n"
                "Header Length 32\n"
                "Version       0\n"
                "Group length  30\n"
                "Max vars      6\n"
                "Names offset  368\n"
                "Unicode ofs   435\n"
                "Init String   569\n");
}

const char* const kUsage =
    "\nNUBREL V1.00\n"
    "\nCommand usage is:\n\n"
    "  nubrel mtd-file-name\n\n"
    "A report file is printed with with the name of\n"
    "the mtd file and an extension of msg\n";

TEST_F(NubrelTest, UsageWithoutArgumentOrWithAQuestionMarkFirstOrSecond) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"?"}, {"-?"}, {"??"}, {"?x.mtd"}, {"/?", "other"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kUsage);
  }
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator());
}

TEST_F(NubrelTest, MissingInputFile) {
  // A "?" in the third place is a file name like any other.
  const ProgramRun r = run({"ab?.mtd"});
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, "Unable to open input file - ab?.mtd\n");
  EXPECT_FALSE(fs::exists(dir_ / "ab?.msg"));
  const ProgramRun empty = run({""});
  EXPECT_EQ(empty.exitCode, 100);
  EXPECT_EQ(empty.out, "Unable to open input file - \n");
}

TEST_F(NubrelTest, ReportThatCannotBeOpened) {
  writeBytes(dir_ / "1MHG3.mtd", sampleFile());
  fs::create_directory(dir_ / "1MHG3.msg");
  const ProgramRun r = run({"1MHG3.mtd"});
  EXPECT_EQ(r.exitCode, 101);
  EXPECT_EQ(r.out, "Unable to open message file - 1MHG3.msg\n");
}

TEST_F(NubrelTest, ReportIsNamedAfterTheArgumentCutAtItsFirstDot) {
  fs::create_directory(dir_ / "sub.v2");
  writeBytes(dir_ / "sub.v2" / "2TRGA.mtd", sampleFile());
  const ProgramRun r = run({"sub.v2/2TRGA.mtd"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(fs::exists(dir_ / "sub.msg"));
  EXPECT_FALSE(fs::exists(dir_ / "sub.v2" / "2TRGA.msg"));
  EXPECT_EQ(readText(dir_ / "sub.msg").rfind("Processing file sub.v2/2TRGA.mtd\n", 0), 0u);

  writeBytes(dir_ / "NOEXT", sampleFile());
  EXPECT_EQ(run({"NOEXT"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir_ / "NOEXT.msg"));
}

TEST_F(NubrelTest, OnlyTheFirst254CharactersOfTheArgumentAreUsed) {
  const std::string name = std::string(250, 'a') + ".mtd";  // 254 characters
  writeBytes(dir_ / name, sampleFile());
  const ProgramRun r = run({name + "IGNORED"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readText(dir_ / (std::string(250, 'a') + ".msg")).rfind("Processing file " + name + "\n", 0),
            0u);
}

TEST_F(NubrelTest, VersionAndHelp) {
  const ProgramRun version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("nubrel ") + ACORD_VERSION + "\n");
  // The help is the usage text, then a line for the file read, the report, every exit code
  // and the documentation.
  const std::vector<std::string> lines = {
      "  mtd-file-name  the .mtd file", "  NAME.msg       the report: the argument cut at its first",
      "  0    ", "  1    ", "  100  ", "  101  ", "Documentation: man nubrel; nubrel.md"};
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    const ProgramRun r = run({option});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.out.rfind(std::string(kUsage) + "\n", 0), 0u) << r.out;
    for (const std::string& line : lines) {
      EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("\n  102"), std::string::npos) << r.out;
  }
  // No file was read or written.
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator());
}

// The report replaces the file of its name: a report that would be the input is refused
// before anything is read or written.
TEST_F(NubrelTest, ReportThatWouldBeTheInputIsRefused) {
  const std::vector<uint8_t> bytes = sampleFile();
  const std::string content(bytes.begin(), bytes.end());
  writeBytes(dir_ / "same.msg", bytes);
  writeBytes(dir_ / "x.mtd", bytes);
  fs::create_symlink("x.mtd", dir_ / "x.msg");
  struct Case {
    const char* argument;
    const char* out;
  };
  for (const Case& c : {Case{"same.msg", "Unable to use message file - same.msg: it is the input file\n"},
                        Case{"x.mtd", "Unable to use message file - x.msg: it is the input file\n"}}) {
    SCOPED_TRACE(c.argument);
    const ProgramRun r = run({c.argument});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(readText(dir_ / "same.msg"), content);
  EXPECT_EQ(readText(dir_ / "x.mtd"), content);
}

// A FIFO without a writer and a device without end are refused at once, and no report is
// made for them.
TEST_F(NubrelTest, FifoAndDeviceAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir_ / "fifo.mtd").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.mtd");
  for (const char* name : {"fifo.mtd", "zero.mtd", "/dev/zero"}) {
    SCOPED_TRACE(name);
    const ProgramRun r = run({name});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, std::string("Unable to open input file - ") + name + ": not a regular file\n");
  }
  EXPECT_FALSE(fs::exists(dir_ / "fifo.msg"));
  EXPECT_FALSE(fs::exists(dir_ / "zero.msg"));
}

// A full disk: the report cannot be written whole, so the old one stays as it was and no
// temporary file is left beside it.
TEST_F(NubrelTest, ReportThatCannotBeWrittenLeavesTheOldOne) {
  writeBytes(dir_ / "1REC3.mtd", sampleFile());
  writeBytes(dir_ / "1REC3.msg", {'o', 'l', 'd', '\n'});
  const ProgramRun r = run({"1REC3.mtd"}, 100);
  EXPECT_EQ(r.exitCode, 101);
  EXPECT_EQ(r.out, "Unable to write message file - 1REC3.msg: write failed (File too large)\n");
  EXPECT_EQ(readText(dir_ / "1REC3.msg"), "old\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1REC3.msg", "1REC3.mtd"}));
}

// The names are printed from the area after maxVars entries. When that area is not the
// names area, what is printed there is no name: the run ends with exit code 100.
TEST_F(NubrelTest, PrintedNamesAreaThatIsNotTheNamesAreaFails) {
  // The sample with maxVars 2 instead of 5: the names are printed from 32 + 2 * 56 = 144,
  // inside entry 2, whose ofs (2) and leng (8) are read as the names of entries 0 (nameOfs
  // 0) and 1 (nameOfs 4), each one byte long: padded to 32, then the blank before the empty
  // depending name.
  const std::string shortNames =
      "   0  1     0    12   Char    1    0     0     1     4     0     0  0  0 \x02" +
      std::string(32, ' ') + "\n" +
      "   1  5     0     2    Int    1    0     0     0     0     2     0  1  0 \x08" +
      std::string(32, ' ') + "\n";
  auto headerFields = [](int maxVars, int namesOfs) {
    return "\nHeader Length 32\nVersion       0\nGroup length  12\nMax vars      " +
           std::to_string(maxVars) + "\nNames offset  " + std::to_string(namesOfs) +
           "\nUnicode ofs   338\nInit String   390\n";
  };
  struct Case {
    const char* what;
    int32_t maxVars;
    int32_t namesOfs;
    std::string printed;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"the header's names area lies elsewhere", 2, 312, shortNames + headerFields(2, 312),
       "names are printed from offset 144 (32 + 56 x maxVars 2), the header's names area "
       "starts at 312 (at file offset 20)"},
      // namesOfs moved along: the names area it describes holds entry bytes first, but the
      // second name is not where the first ends. Entry 1's nameOfs field: 32 + 56 + 48.
      {"the names do not follow one another", 2, 144, shortNames + headerFields(2, 144),
       "entry 1: nameOfs 4, the names before it end at 2 (at file offset 136)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = sampleFile();
    mtd::putInt32(bytes.data() + 12, c.maxVars);
    mtd::putInt32(bytes.data() + 20, c.namesOfs);
    writeBytes(dir_ / "M.mtd", bytes);
    const ProgramRun r = run({"M.mtd"});
    EXPECT_EQ(r.exitCode, 100);
    const std::string message = "Input file does not fit its header - M.mtd: " + c.problem + "\n";
    EXPECT_EQ(r.out, message);
    EXPECT_EQ(readText(dir_ / "M.msg"),
              "Processing file M.mtd\n" + kHeadings + c.printed + "\n" + message);
  }

  // The 35-byte file without entries, its Unicode names moved one byte on: the names area
  // holds two bytes where its end mark takes one.
  std::vector<uint8_t> empty = mtd::MtdWriter::build({}, mtd::MtdNamesBuilder{}, {});
  mtd::putInt32(empty.data() + 24, 34);
  writeBytes(dir_ / "E.mtd", empty);
  const ProgramRun r = run({"E.mtd"});
  EXPECT_EQ(r.exitCode, 100);
  const std::string message =
      "Input file does not fit its header - E.mtd: the names area holds 2 bytes, its names and "
      "end mark 1 (at file offset 24)\n";
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(readText(dir_ / "E.msg"),
            "Processing file E.mtd\n" + kHeadings +
                "\nHeader Length 32\nVersion       0\nGroup length  0\nMax vars      0\n"
                "Names offset  32\nUnicode ofs   34\nInit String   35\n\n" +
                message);
}

TEST(ReportFileName, CutsAtTheFirstDotAnywhere) {
  EXPECT_EQ(nubrel::reportFileName("1MHG3.mtd"), "1MHG3.msg");
  EXPECT_EQ(nubrel::reportFileName("a.b.c"), "a.msg");
  EXPECT_EQ(nubrel::reportFileName("./x.mtd"), ".msg");
  EXPECT_EQ(nubrel::reportFileName("abc"), "abc.msg");
}

// KORVATH and NUBREL both name their report after the record: REC.msg of "korvath REC.cpy
// REC.mtd" and of "nubrel REC.mtd" is one file. Each says on standard error when it replaces
// the other's, and nothing when it replaces its own.
TEST_F(NubrelTest, ReplacingKorvathsReportOrBackIsToldOnStandardError) {
  std::ofstream(dir_ / "REC.cpy") << "       01  REC.\n           05  CODE  PIC X(4).\n";
  struct Step {
    const char* out;
    const char* err;
    const char* reportStart;  // the report after the step
  };
  const std::string korvath = std::string(KORVATH_PROGRAM) + " REC.cpy REC.mtd";
  const std::string nubrel = std::string(NUBREL_PROGRAM) + " REC.mtd";
  const std::vector<std::pair<std::string, Step>> steps = {
      {korvath, {"", "", "Processing file REC.cpy\n"}},
      {nubrel, {"", "nubrel: REC.msg is a report of korvath; it is replaced by this run's report\n",
                "Processing file REC.mtd\n\n    Lev "}},
      {nubrel, {"", "", "Processing file REC.mtd\n\n    Lev "}},
      {korvath, {"", "korvath: REC.msg is a report of nubrel; it is replaced by this run's report\n",
                 "Processing file REC.cpy\nInput lines read"}},
  };
  for (const auto& [command, step] : steps) {
    SCOPED_TRACE(command);
    const std::string line = "cd '" + dir_.string() + "' && " + command + " >out.txt 2>err.txt";
    ASSERT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(readText(dir_ / "out.txt"), step.out);
    EXPECT_EQ(readText(dir_ / "err.txt"), step.err);
    EXPECT_EQ(readText(dir_ / "REC.msg").rfind(step.reportStart, 0), 0u) << readText(dir_ / "REC.msg");
  }
}

// The printout of what KORVATH writes for amounts with an assumed decimal point: the report's
// columns are fixed and have none for decimals, so such entries print exactly as they did
// (the decimals byte shows in neither flags column).
TEST_F(NubrelTest, KorvathAmountsWithDecimalsPrintInTheFixedColumns) {
  std::ofstream(dir_ / "AMT.cpy") << "       01  AMOUNTS.\n"
                                     "           05  NET-PREM   PIC S9(7)V99 COMP-3.\n"
                                     "           05  GROSS      PIC 9(5)V99.\n"
                                     "           05  RATE       PIC S9V9(3) COMP.\n"
                                     "           05  UNITS      PIC 9(3)PP.\n"
                                     "           05  FACTOR     PIC PP9(3) COMP-3.\n"
                                     "           05  POL-CODE   PIC X(2).\n";
  const std::string korvath = "cd '" + dir_.string() + "' && " + KORVATH_PROGRAM +
                              " AMT.cpy AMT.mtd >/dev/null 2>&1";
  ASSERT_EQ(std::system(korvath.c_str()), 0);
  const std::string mtd = readText(dir_ / "AMT.mtd");
  // The decimals byte (offset 44 of each 56-byte entry) of NET-PREM, GROSS, RATE and FACTOR.
  ASSERT_GT(mtd.size(), 32u + 56 * 7);
  EXPECT_EQ(mtd[32 + 56 * 1 + 44], 2);
  EXPECT_EQ(mtd[32 + 56 * 2 + 44], 2);
  EXPECT_EQ(mtd[32 + 56 * 3 + 44], 3);
  EXPECT_EQ(mtd[32 + 56 * 5 + 44], 5);
  fs::remove(dir_ / "AMT.msg");  // korvath's report, which nubrel's would replace
  const ProgramRun r = run({"AMT.mtd"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  auto name = [](const std::string& n) { return n + std::string(33 - n.size(), ' ') + "\n"; };
  // Sizes: 5 + 7 + 2 + 3 + 2 + 2 = 21 bytes. Names: N = 8 + 9 + 6 + 5 + 6 + 7 + 9 = 50, so
  // namesOfs 32 + 7 x 56 = 424, unicodeOfs 424 + 51 = 475, initStringOfs 475 + 102 = 577.
  const std::string expected =
      "Processing file AMT.mtd\n" + kHeadings +
      "   0  1     0    21   Char    1    0     0     1     6     0     0  0  0 " +
      name("AMOUNTS") +
      "   1  5     0     5   Pack    1    0     0     0     0     2     0  1  0 " +
      name("NET_PREM") +
      "   2  5     5     7   Char    1    0     0     0     0     3     1  1  0 " +
      name("GROSS") +
      "   3  5    12     2    Int    1    0     0     0     0     4     2  1  0 " +
      name("RATE") +
      "   4  5    14     3   Char    1    0     0     0     0     5     3  1  0 " +
      name("UNITS") +
      "   5  5    17     2   Pack    1    0     0     0     0     6     4  1  0 " +
      name("FACTOR") +
      "   6  5    19     2   Char    1    0     0     0     0     0     5  0  0 " +
      name("POL_CODE") +
      "\n"
      "Header Length 32\n"
      "Version       0\n"
      "Group length  21\n"
      "Max vars      7\n"
      "Names offset  424\n"
      "Unicode ofs   475\n"
      "Init String   577\n";
  EXPECT_EQ(readText(dir_ / "AMT.msg"), expected);
}

}  // namespace
