// Builders for hand-written ASC lines, column by column, and small byte helpers shared by
// the converter's tests.
#ifndef ACORD_TESTS_TALMEK_ASC_TEST_UTIL_H_
#define ACORD_TESTS_TALMEK_ASC_TEST_UTIL_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/talmek/asc_reader.h"

namespace talmek::testing {

// One ASC line. Every column has the width of the file's layout; the line ends at column 98
// (the group version), 99 characters in all, as a hand-written line would.
struct LineSpec {
  char kind = 'D';
  std::string elementId = "AB001";
  std::string standardNumber = "910";
  std::string standardVersion = "01";
  std::string code = "5ABC";
  std::string sequence = "01";
  std::string length = "000";
  std::string special = "   ";
  std::string format = "  ";
  std::string description = "";
  char groupVersion = ' ';
};

inline std::string fit(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

inline std::string lineText(const LineSpec& s) {
  std::string t = "   ";
  t += s.kind;
  t += "      ";
  t += fit(s.elementId, 5) + fit(s.standardNumber, 3) + fit(s.standardVersion, 2) +
       fit(s.code, 4) + fit(s.sequence, 2) + fit(s.length, 3) + fit(s.special, 3) +
       fit(s.format, 2) + " " + fit(s.description, 60) + "   ";
  t += s.groupVersion;
  return t;
}

inline AscLine line(const LineSpec& s) { return AscLine::fromText(lineText(s)); }

inline std::string joinLines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

inline void putLe32(std::vector<uint8_t>& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// A whole file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace talmek::testing

#endif  // ACORD_TESTS_TALMEK_ASC_TEST_UTIL_H_
