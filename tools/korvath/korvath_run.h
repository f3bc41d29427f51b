// One run of the copybook compiler: copybooks in, .mtd file and report out.
#ifndef ACORD_TOOLS_KORVATH_KORVATH_RUN_H_
#define ACORD_TOOLS_KORVATH_KORVATH_RUN_H_

#include <ostream>
#include <string>
#include <vector>

namespace korvath {

enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,
  kInputFile = 100,   // a copybook cannot be opened
  kReportFile = 101,  // the report cannot be created
  kDataFile = 102,    // the data file cannot be created, or the record exceeds a limit
};

// The report's name: the first copybook's name cut at its first "." (wherever it stands in
// the path), plus ".msg".
std::string reportName(const std::string& firstCopybook);

// args[0] is the program's name as invoked, then the input list (copybook names joined by
// "+") and the data file name. Messages for the user go to console; files are written in the
// working directory as named.
ExitCode runKorvath(const std::vector<std::string>& args, std::ostream& console);

}  // namespace korvath

#endif  // ACORD_TOOLS_KORVATH_KORVATH_RUN_H_
