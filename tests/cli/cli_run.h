// Runs acordhost as a user does, for the command-line tests: one shell command with standard
// input from a file (empty unless one is given) and both outputs captured through files in
// the test's directory.
#ifndef ACORD_TESTS_CLI_CLI_RUN_H_
#define ACORD_TESTS_CLI_CLI_RUN_H_

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cli_test {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// text as one shell word.
inline std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// dir/meta: the metadata the real talmek (in bin) makes of the sample standard (in samples),
// its labels.tsv and codes.tsv with it when withLabels; dir/standard is where it was made. False when talmek
// failed.
inline bool makeSampleMetadata(const std::filesystem::path& dir,
                               const std::filesystem::path& samples,
                               const std::filesystem::path& bin, bool withLabels) {
  namespace fs = std::filesystem;
  const fs::path standard = dir / "standard";
  fs::create_directories(standard);
  fs::create_directories(dir / "meta");
  for (const char* file : {"demo.asc", "REPEAT.DAT", "defnames.dat", "CODES.DAT"}) {
    fs::copy_file(samples / "standard" / file, standard / file);
  }
  const std::string talmek =
      "cd " + quote(standard.string()) + " && " + quote((bin / "talmek").string()) +
      " demo.asc >/dev/null";
  if (std::system(talmek.c_str()) != 0) return false;
  for (const auto& entry : fs::directory_iterator(standard)) {
    const std::string ext = entry.path().extension().string();
    const fs::path name = entry.path().filename();
    if (ext == ".mtd" || ext == ".MTE" ||
        (withLabels && (name == "labels.tsv" || name == "codes.tsv"))) {
      fs::copy_file(entry.path(), dir / "meta" / entry.path().filename());
    }
  }
  return true;
}

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs command (its words already quoted) with standard input from `input`; its outputs pass
// through dir/stdout, dir/stderr, or standard output to `output` when one is given.
inline Result runShell(std::string command, const std::filesystem::path& dir,
                       const std::string& input = "/dev/null", const std::string& output = "") {
  const std::filesystem::path out = dir / "stdout";
  const std::filesystem::path err = dir / "stderr";
  std::filesystem::remove(out);
  command += " <" + quote(input) + " >" + quote(output.empty() ? out.string() : output) + " 2>" +
             quote(err.string());
  const int status = std::system(command.c_str());
  Result result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readAll(out);
  result.err = readAll(err);
  return result;
}

}  // namespace cli_test

#endif  // ACORD_TESTS_CLI_CLI_RUN_H_
