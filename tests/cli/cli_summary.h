// The summary line of acordhost parse and roundtrip with its rate (which depends on the
// machine) replaced by "R", so that the rest can be compared byte for byte.
#ifndef ACORD_TESTS_CLI_CLI_SUMMARY_H_
#define ACORD_TESTS_CLI_CLI_SUMMARY_H_

#include <regex>
#include <string>

namespace cli_test {

inline std::string withoutRate(const std::string& text) {
  static const std::regex rate(", [0-9]+\\.[0-9] MB/s");
  return std::regex_replace(text, rate, ", R MB/s");
}

}  // namespace cli_test

#endif  // ACORD_TESTS_CLI_CLI_SUMMARY_H_
