// One run of the copybook compiler: copybooks in, .mtd file and report out.
#ifndef ACORD_TOOLS_KORVATH_KORVATH_RUN_H_
#define ACORD_TOOLS_KORVATH_KORVATH_RUN_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korvath {

enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,           // also: an output file would be an input or the other output
  kInputFile = 100,     // a copybook cannot be read
  kReportFile = 101,    // the report cannot be written
  kDataFile = 102,      // the data file cannot be written, or the record exceeds a limit
  kUnreadableText = 103,  // copybook text not read or refused: no data file is written
  kNotACopybook = 104,    // an input holds no data description entry: nothing is written
};

// A copybook larger than this is refused: each is read into memory whole.
inline constexpr uint64_t kMaxCopybookBytes = 16 * 1024 * 1024;
// A passed-over text is printed in the report up to this many characters.
inline constexpr std::size_t kMaxReportedText = 200;

// The report's name: the first copybook's name cut at its first "." (wherever it stands in
// the path), plus ".msg".
std::string reportName(const std::string& firstCopybook);

// args[0] is the program's name as invoked, then any -I DIR options (directories for COPY
// members), the input list (copybook names joined by "+") and the data file name. Messages for the user go to console; files are written in the
// working directory as named. Every output is replaced whole or not at all: a failure leaves
// the files of an earlier run as they were.
ExitCode runKorvath(const std::vector<std::string>& args, std::ostream& console);

}  // namespace korvath

#endif  // ACORD_TOOLS_KORVATH_KORVATH_RUN_H_
