// acordhost's exit codes, defined once.
#ifndef ACORD_HOST_CLI_EXIT_CODES_H_
#define ACORD_HOST_CLI_EXIT_CODES_H_

namespace acordhost {

enum class ExitCode : int {
  kSuccess = 0,
  kUsage = 1,         // bad command line
  kRejected = 2,      // a parse or write exception, or a malformed tree
  kLoad = 3,          // a file that cannot be read or written, or a plug-in that cannot be loaded
  kDifference = 4,    // roundtrip: the written bitstream differs from the input
};

// The worse of two outcomes: a load failure outranks a rejection, which outranks success.
inline ExitCode worse(ExitCode a, ExitCode b) {
  auto rank = [](ExitCode code) {
    switch (code) {
      case ExitCode::kSuccess: return 0;
      case ExitCode::kDifference: return 1;
      case ExitCode::kRejected: return 2;
      case ExitCode::kLoad: return 3;
      case ExitCode::kUsage: return 4;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_EXIT_CODES_H_
