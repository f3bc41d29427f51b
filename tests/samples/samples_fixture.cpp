/*
 * Runs the sample tools once per test suite in a fresh temporary tree and offers the tests helpers
 * for reading the results. Set-up copies the inputs in, runs talmek and korvath on them, then
 * gathers their metadata in one directory. Both run results stay in static members, so the suite's
 * tests share them and the tree until tear-down deletes it.
 */
#include "samples_fixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace samples_test {

fs::path SamplesTest::root_;
RunResult SamplesTest::talmek_;
RunResult SamplesTest::korvath_;

// Closes the quoted string, adds an escaped quote and reopens it, so it's becomes 'it'\''s' for
// the shell.
std::string quote(const std::string& argument) {
  std::string out = "'";
  for (char c : argument) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The shell splits environment and command as they stand, so callers quote their own paths. cwd
// must be absolute, because the redirections are opened after the cd. If the cd fails, the output
// files are not created and readFile throws.
RunResult run(const std::string& command, const fs::path& cwd, const std::string& environment) {
  static int counter = 0;
  const fs::path out = cwd / (".run" + std::to_string(counter) + ".out");
  const fs::path err = cwd / (".run" + std::to_string(counter) + ".err");
  ++counter;
  const std::string line = "cd " + quote(cwd.string()) + " && " + environment + " " + command +
                           " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
  const int status = std::system(line.c_str());
  RunResult result;
  // Without a normal exit, exitCode keeps the default RunResult gives it.
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = readFile(out);
  result.err = readFile(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

fs::path binDir() { return fs::path(ACORD_BIN_DIR); }
fs::path samplesDir() { return fs::path(ACORD_SAMPLES_DIR); }
std::string program(const std::string& name) { return quote((binDir() / name).string()); }

int32_t int32At(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw std::out_of_range("int32At past the end");
  uint32_t v = 0;
  // Little-endian, highest byte first into v: 78 00 00 00 (hex) gives 120. The cast stops bytes
  // from 0x80 up being sign-extended.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return static_cast<int32_t>(v);
}

void SamplesTest::SetUpTestSuite() {
  std::string pattern = (fs::temp_directory_path() / "acord-samples-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so root_ can only be taken from pattern
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* dir : {"standard", "copybook", "meta", "work"}) {
    fs::create_directory(root_ / dir);
  }
  for (const char* file : {"demo.asc", "REPEAT.DAT", "defnames.dat", "CODES.DAT"}) {
    fs::copy_file(samplesDir() / "standard" / file, standardRun() / file);
  }
  fs::copy_file(samplesDir() / "copybook" / "5PAY.cpy", copybookRun() / "5PAY.cpy");

  talmek_ = run(program("talmek") + " demo.asc", standardRun());
  korvath_ = run(program("korvath") + " 5PAY.cpy 5PAY.mtd", copybookRun());

  // What an operator places in the metadata directory: the .mtd files of both tools and
  // talmek's three list files.
  for (const fs::path& dir : {standardRun(), copybookRun()}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".mtd" || ext == ".MTE") {
        // Copied, not moved, since a later test reruns talmek in its directory and compares
        // STDFILE.MTE with this copy. copy_file throws if both tools made the same file name.
        fs::copy_file(entry.path(), meta() / entry.path().filename());
      }
    }
  }
}

void SamplesTest::TearDownTestSuite() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

RunResult SamplesTest::host(const std::string& subcommand, const std::string& arguments,
                            const std::string& environment) {
  // acordhost loads the Veskor.lil beside it, the one built with it.
  return run(program("acordhost") + " " + subcommand + " --metadata " +
                 quote(meta().string()) + " " + arguments,
             work(), environment);
}

fs::path SamplesTest::message(const std::string& relative) {
  return samplesDir() / "messages" / relative;
}

}  // namespace samples_test
