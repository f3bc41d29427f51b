// NUBREL prints one .mtd file as a readable report: one line per entry with all its fields,
// then the header fields. The report goes to a file named after the argument, cut at its
// first "." (wherever it stands in the path) and given the extension ".msg".
#ifndef ACORD_TOOLS_NUBREL_NUBREL_H_
#define ACORD_TOOLS_NUBREL_NUBREL_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"

namespace nubrel {

// The program's exit codes; scripts depend on them.
enum class ExitCode : int {
  kOk = 0,           // complete run over a sound file
  kUsage = 1,        // no argument, or "?" as its first or second character
  kInputFile = 100,  // the .mtd file cannot be opened or read, or does not fit its header
  kReportFile = 101, // the report cannot be opened
};

// Only this much of the argument is used, for the input name and the report name alike.
inline constexpr size_t kMaxArgumentLength = 254;

// "1MHG3.mtd" -> "1MHG3.msg"; "dir.v2/a.mtd" -> "dir.msg"; "abc" -> "abc.msg".
std::string reportFileName(std::string_view argument);

// The usage text, with the program's name as invoked.
void writeUsage(std::ostream& console, std::string_view programName);

// Everything after the "Processing file" line: the two heading lines, one line per entry held
// in the file (names taken from the area at 32 + 56 * maxVars), and the header fields when the
// file holds a whole header. A depending index below 1 or at or beyond maxVars prints as an
// empty name.
void writeReport(const mtd::MtdReader& reader, std::ostream& report);

// The whole run over args (args[0] the program's name): messages go to console, the report
// to its file in the working directory.
ExitCode run(const std::vector<std::string>& args, std::ostream& console);

}  // namespace nubrel

#endif  // ACORD_TOOLS_NUBREL_NUBREL_H_
