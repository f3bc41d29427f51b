// Shared frame of the sample tests: a temporary directory in which the real talmek and
// korvath build the metadata of samples/ (the ASC standard and the 5PAY copybook), and a
// runner for the real programs (talmek, korvath, nubrel, acordhost with Veskor.lil).
#ifndef ACORD_TESTS_SAMPLES_SAMPLES_FIXTURE_H_
#define ACORD_TESTS_SAMPLES_SAMPLES_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace samples_test {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;  // the program's exit status; -1 when it did not exit normally
  std::string out;    // standard output, as bytes
  std::string err;    // standard error
};

// Runs `command` (a shell command line whose file arguments were quoted with quote()) in
// directory `cwd`; `environment` is prefixed to the command ("NAME=value ...", may be empty).
RunResult run(const std::string& command, const fs::path& cwd,
              const std::string& environment = "");

// The argument as one single-quoted shell word.
std::string quote(const std::string& argument);

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// The programs under test and the sample data.
fs::path binDir();
fs::path samplesDir();
std::string program(const std::string& name);  // quoted path of bin/<name>

// 32-bit little-endian integer at offset `at` of `bytes`.
int32_t int32At(const std::string& bytes, size_t at);

// A temporary directory with:
//   standard/  the ASC file, REPEAT.DAT and defnames.dat, after a talmek run in it;
//   copybook/  5PAY.cpy, after `korvath 5PAY.cpy 5PAY.mtd` in it;
//   meta/      the metadata directory for the plug-in: every .mtd of both runs and the
//              three list files;
//   work/      an empty directory for a test's own files.
// Built once per test program run (each test is its own process under CTest).
class SamplesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static fs::path root() { return root_; }
  static fs::path meta() { return root_ / "meta"; }
  static fs::path work() { return root_ / "work"; }
  static fs::path standardRun() { return root_ / "standard"; }
  static fs::path copybookRun() { return root_ / "copybook"; }
  static const RunResult& talmekRun() { return talmek_; }
  static const RunResult& korvathRun() { return korvath_; }

  // acordhost with the plug-in and the sample metadata: `acordhost SUBCOMMAND ARGS`, the
  // arguments already quoted, run in work().
  static RunResult host(const std::string& subcommand, const std::string& arguments,
                        const std::string& environment = "");

  // A sample message by its path below samples/messages/.
  static fs::path message(const std::string& relative);

 private:
  static fs::path root_;
  static RunResult talmek_;
  static RunResult korvath_;
};

}  // namespace samples_test

#endif  // ACORD_TESTS_SAMPLES_SAMPLES_FIXTURE_H_
