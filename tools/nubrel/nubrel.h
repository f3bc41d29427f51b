// NUBREL prints one .mtd file as a readable report: one line per entry with all its fields,
// then the header fields. The report goes to a file named after the argument, cut at its
// first "." (wherever it stands in the path) and given the extension ".msg".
#ifndef ACORD_TOOLS_NUBREL_NUBREL_H_
#define ACORD_TOOLS_NUBREL_NUBREL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"

namespace nubrel {

// The program's exit codes; scripts depend on them.
enum class ExitCode : int {
  kOk = 0,           // complete run over a sound file
  kUsage = 1,        // no argument, "?" as its first or second character, or a report
                     // that would be the input file
  kInputFile = 100,  // the .mtd file cannot be read, or does not fit its header
  kReportFile = 101, // the report cannot be opened or written
};

// Only this much of the argument is used, for the input name and the report name alike.
inline constexpr size_t kMaxArgumentLength = 254;
// The .mtd file is read whole; a larger one (or anything but a regular file) is refused.
inline constexpr uint64_t kMaxInputBytes = 16ull << 20;

// "1MHG3.mtd" -> "1MHG3.msg"; "dir.v2/a.mtd" -> "dir.msg"; "abc" -> "abc.msg".
std::string reportFileName(std::string_view argument);

// "nubrel VERSION".
void writeVersion(std::ostream& console);

// The usage text, with the program's name as invoked.
void writeUsage(std::ostream& console, std::string_view programName);

// --help: the usage text, then the files read and written, the exit codes and the docs.
void writeHelp(std::ostream& console, std::string_view programName);

// Everything after the "Processing file" line: the two heading lines, one line per entry held
// in the file (names taken from the area at 32 + 56 * maxVars), and the header fields when the
// file holds a whole header. A depending index below 1 or at or beyond maxVars prints as an
// empty name.
void writeReport(const mtd::MtdReader& reader, std::ostream& report);

// The names are printed from the area at 32 + 56 * maxVars. For a file that load() found
// sound, what is wrong when that area is not the names area: the header's namesOfs points
// elsewhere, an entry's name is not where the names before it end, or the area holds more
// or less than the names and their end mark. nullopt when the printed names are the names.
std::optional<mtd::MtdProblem> printedNamesProblem(const mtd::MtdReader& reader);

// The whole run over args (args[0] the program's name): messages go to console, the report
// to its file in the working directory.
ExitCode run(const std::vector<std::string>& args, std::ostream& console);

}  // namespace nubrel

#endif  // ACORD_TOOLS_NUBREL_NUBREL_H_
