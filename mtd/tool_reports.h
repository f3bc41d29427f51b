// The tools' reports all end in ".msg" and are named after their input without its
// extension, so KORVATH's NAME.msg and NUBREL's NAME.msg (or TALMEK's) can be the same file.
// A report is told from another tool's by its lines, so that a run that is about to replace
// another tool's report can say so first.
#ifndef ACORD_MTD_TOOL_REPORTS_H_
#define ACORD_MTD_TOOL_REPORTS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mtd {

enum class ReportTool { kKorvath, kTalmek, kNubrel };

// The program name of the tool ("korvath", "talmek", "nubrel").
const char* reportToolName(ReportTool tool);

// Only this much of an existing report is read to tell whose it is.
inline constexpr std::size_t kReportHeadBytes = 1 << 20;

// The tool whose report text begins with head; nullopt for any other text. Every report
// opens with "Processing file "; NUBREL's goes on with an empty line and its column heading;
// KORVATH's and TALMEK's are told apart by the first line that only one of them writes
// (KORVATH's variable report and totals, TALMEK's per-segment and total lines).
std::optional<ReportTool> reportToolOf(std::string_view head);

// When the file at path is a report of a tool other than self, the line to show on standard
// error before self replaces it ("korvath: a.msg is a report of nubrel; it is replaced\n");
// otherwise empty. A file that cannot be read is no report.
std::string replacedReportWarning(const std::string& path, ReportTool self);

}  // namespace mtd

#endif  // ACORD_MTD_TOOL_REPORTS_H_
