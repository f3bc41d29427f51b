/*
 * Turns one .mtd file into a text report and an exit code. run() settles the arguments, reads the
 * file whole and loads its bytes into an MtdReader; printedNamesProblem() then checks the names
 * area, but only when load() found the file sound. writeReport() prints whatever the reader can
 * give, sound or not, and a damaged file adds its message below. The text is gathered in memory
 * and committed as the last step.
 */
#include "tools/nubrel/nubrel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>

#include "mtd/file_io.h"
#include "mtd/tool_reports.h"

#ifndef ACORD_VERSION
#define ACORD_VERSION "unknown"
#endif

namespace nubrel {
namespace {

// printf-style formatting into a string; names may make a line of any length.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  // Formats in two passes, one to measure and one to write. The first vsnprintf uses up args, so
  // the second needs the copy made beforehand.
  std::va_list args;
  va_start(args, fmt);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  // Zero means empty text and a negative n a formatting error; both return an empty string.
  if (n > 0) {
    // vsnprintf also writes a closing zero byte: for "ab" n is 2, the buffer gets 3 bytes and is
    // then cut back to 2.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// Codes 6, 7 and anything outside 0..8 have no name and print blank.
std::string_view typeName(int8_t type) {
  // The type code is the index, so the order matters and the blanks hold places 6 and 7. Codes 4
  // and 8 both print Float.
  static constexpr std::array<std::string_view, 9> kNames = {
      "Char", "Int", "Ptr", "Pack", "Float", "Index", "", "", "Float"};
  if (type < 0 || type >= static_cast<int>(kNames.size())) return "";
  return kNames[static_cast<size_t>(type)];
}

// The length and the characters of a text for a "%.*s" conversion; never a null pointer.
int printable(std::string_view s) {
  // The precision of "%.*s" is an int, so a longer text is clamped to the largest int instead of
  // wrapping to a negative number.
  return static_cast<int>(std::min<size_t>(s.size(), std::numeric_limits<int>::max()));
}
const char* chars(std::string_view s) { return s.empty() ? "" : s.data(); }

// The same text goes to the console and into the report. A negative offset means the problem has
// no place in the file, and the "at file offset" part is left out.
std::string damageMessage(const std::string& fileName, const mtd::MtdProblem& problem) {
  std::string where;
  if (problem.offset >= 0) where = format(" (at file offset %lld)", static_cast<long long>(problem.offset));
  return format("Input file does not fit its header - %s: %s%s\n", fileName.c_str(),
                problem.what.c_str(), where.c_str());
}

// Where the fields that the names check points at lie in the file.
constexpr int64_t kNamesOfsField = 20;
constexpr int64_t kUnicodeOfsField = 24;
// Counted from the start of an entry, unlike the two above, which count from the start of the
// file.
constexpr int64_t kEntryNameOfsField = 48;

// With i = maxVars this is the first byte after the entry array, where the printed names begin: 3
// entries give 32 + 56 * 3 = 200. The 64-bit parameter keeps a large maxVars from overflowing.
int64_t entryOffset(int64_t i) { return mtd::kHeaderSize + mtd::kEntrySize * i; }

}  // namespace

std::optional<mtd::MtdProblem> printedNamesProblem(const mtd::MtdReader& reader) {
  const mtd::MtdHeader& h = reader.header();
  if (h.maxVars < 0) return std::nullopt;  // no entries are printed, so no names either
  const int64_t printed = entryOffset(h.maxVars);
  // Comes first because everything below measures from printed, which is the names area only if
  // the header agrees.
  if (h.namesOfs != printed) {
    return mtd::MtdProblem{"names are printed from offset " + std::to_string(printed) +
                               " (32 + 56 x maxVars " + std::to_string(h.maxVars) +
                               "), the header's names area starts at " +
                               std::to_string(h.namesOfs),
                           kNamesOfsField};
  }
  const auto size = static_cast<int64_t>(reader.bytes().size());
  // unicodeOfs bounds the names only when it lies between their start and the end of the file;
  // otherwise they run to the end of the file.
  const int64_t end = h.unicodeOfs >= printed && h.unicodeOfs <= size ? h.unicodeOfs : size;
  // The names stand one after the other in entry order, each ended by a zero byte, and one
  // more zero byte ends the area.
  int64_t next = 0;
  for (int32_t i = 0; i < reader.entryCount(); ++i) {
    const int32_t nameOfs = reader.entry(i).nameOfs;
    // nameOfs counts from the start of the names area. Names "AB" and "C" must have nameOfs 0 and
    // 3 and leave next at 5.
    if (nameOfs != next) {
      return mtd::MtdProblem{"entry " + std::to_string(i) + ": nameOfs " +
                                 std::to_string(nameOfs) + ", the names before it end at " +
                                 std::to_string(next),
                             entryOffset(i) + kEntryNameOfsField};
    }
    next += static_cast<int64_t>(reader.nameAtComputedArea(i).size()) + 1;
    // A name may end exactly at end here; the end mark is then missing, which the check after the
    // loop reports.
    if (printed + next > end) {
      return mtd::MtdProblem{"entry " + std::to_string(i) + ": its name runs past the end of "
                                 "the names area at " + std::to_string(end),
                             entryOffset(i) + kEntryNameOfsField};
    }
  }
  // The area must be filled exactly: the names "AB" and "C" need 5 + 1 = 6 bytes, and an area
  // without names needs 1.
  if (printed + next + 1 != end) {
    return mtd::MtdProblem{"the names area holds " + std::to_string(end - printed) +
                               " bytes, its names and end mark " + std::to_string(next + 1),
                           kUnicodeOfsField};
  }
  return std::nullopt;
}

std::string reportFileName(std::string_view argument) {
  // Without a "." find() gives npos and the whole argument is kept. "./a.mtd" has its first "." at
  // the very start and so gives ".msg".
  const std::string_view stem = argument.substr(0, argument.find('.'));
  return std::string(stem) + ".msg";
}

void writeVersion(std::ostream& console) { console << "nubrel " << ACORD_VERSION << "\n"; }

void writeUsage(std::ostream& console, std::string_view programName) {
  console << "\nNUBREL V1.00\n"
          << "\nCommand usage is:\n\n"
          << "  " << programName << " mtd-file-name\n\n"
          << "A report file is printed with with the name of\n"
          << "the mtd file and an extension of msg\n";
}

// The exit codes and the 16 MiB limit are repeated here as plain text; keep them in step with
// ExitCode and kMaxInputBytes.
void writeHelp(std::ostream& console, std::string_view programName) {
  writeUsage(console, programName);
  console << "\nReads only the file named on the command line:\n"
             "  mtd-file-name  the .mtd file, a regular file of at most 16 MiB\n"
             "Writes, replaced whole at the end of a run:\n"
             "  NAME.msg       the report: the argument cut at its first \".\", plus \".msg\"\n"
             "                 (5DRV2.mtd gives 5DRV2.msg); replacing a report of korvath or\n"
             "                 talmek is told on standard error\n"
             "Exit codes:\n"
             "  0    report written (also --help and --version)\n"
             "  1    usage, or a report that would be the .mtd file itself\n"
             "  100  the .mtd file cannot be read, or does not fit its header (the report\n"
             "       then shows it as far as it goes)\n"
             "  101  the report cannot be written\n"
             "Options: -h, --help this text; --version the version\n"
             "Documentation: man nubrel; nubrel.md in share/doc/acord (docs/ of the source)\n";
}

// Also runs on a reader whose load() failed, so the loop goes by entryCount() and not by the
// maxVars the header claims.
void writeReport(const mtd::MtdReader& reader, std::ostream& report) {
  report << "\n    Lev   Ofs  Leng   Type  Occ  Max Parent  Children   Siblings   Flags Name"
            "                              Depending\n"
         << "                                             1ST  Last  Next  Prev  1  2\n\n";

  const mtd::MtdHeader& h = reader.header();
  for (int32_t i = 0; i < reader.entryCount(); ++i) {
    const mtd::MtdEntry e = reader.entry(i);
    const std::string_view name = reader.nameAtComputedArea(i);
    // Only an index inside the entry array names a counter; entries beyond the file read
    // as unnamed.
    const std::string_view depending = e.depending >= 1 && e.depending < h.maxVars
                                           ? reader.nameAtComputedArea(e.depending)
                                           : std::string_view{};
    const std::string_view type = typeName(e.type);
    // The widths here must match the heading lines above. A name longer than 32 characters is
    // printed in full and pushes the Depending column to the right.
    report << format("%4d %2d %5d %5d %6.*s %4d %4d %5d %5d %5d %5d %5d %2x %2x %-32.*s %.*s\n",
                     i, e.lev, e.ofs, e.leng, printable(type), chars(type), e.occ, e.max,
                     e.parent, e.childFirst, e.childLast, e.siblingNext, e.siblingPrev,
                     unsigned{e.flags1}, unsigned{e.flags2}, printable(name), chars(name),
                     printable(depending), chars(depending));
  }

  if (reader.bytes().size() < static_cast<size_t>(mtd::kHeaderSize)) return;
  report << format("\nHeader Length %d\n", h.headerLength)
         << format("Version       %d\n", h.version)
         << format("Group length  %d\n", h.groupLength)
         << format("Max vars      %d\n", h.maxVars)
         << format("Names offset  %d\n", h.namesOfs)
         << format("Unicode ofs   %d\n", h.unicodeOfs)
         << format("Init String   %d\n", h.initStringOfs);
}

ExitCode run(const std::vector<std::string>& args, std::ostream& console) {
  const std::string programName = args.empty() ? "nubrel" : args[0];
  // Options count only as the first argument; further arguments are ignored.
  if (args.size() >= 2 && args[1] == "--version") {
    writeVersion(console);
    return ExitCode::kOk;
  }
  if (args.size() >= 2 && (args[1] == "-h" || args[1] == "--help")) {
    writeHelp(console, programName);
    return ExitCode::kOk;
  }
  // Either of the first two characters may be the "?", so "?", "-?" and "/?" all ask for the usage
  // text.
  if (args.size() < 2 || (!args[1].empty() && args[1][0] == '?') ||
      (args[1].size() >= 2 && args[1][1] == '?')) {
    writeUsage(console, programName);
    return ExitCode::kUsage;
  }
  // Cut before both names are formed, so that the report name always follows from the file
  // actually opened.
  const std::string fileName = args[1].substr(0, kMaxArgumentLength);
  const std::string reportName = reportFileName(fileName);
  // The report replaces the file of its name: it must not be the file it describes.
  if (mtd::sameFile(fileName, reportName)) {
    // An argument such as "a.msg" yields itself as the report name and stops here, before the
    // report is opened.
    console << format("Unable to use message file - %s: it is the input file\n",
                      reportName.c_str());
    return ExitCode::kUsage;
  }

  std::string content;
  std::string reason;
  const mtd::ReadStatus status =
      mtd::readRegularFile(fileName, kMaxInputBytes, content, reason);
  // A missing file gets the short message; any other failure also prints the reason.
  if (status == mtd::ReadStatus::kMissing) {
    console << format("Unable to open input file - %s\n", fileName.c_str());
    return ExitCode::kInputFile;
  }
  if (status != mtd::ReadStatus::kOk) {
    console << format("Unable to open input file - %s: %s\n", fileName.c_str(), reason.c_str());
    return ExitCode::kInputFile;
  }

  // The report goes to a temporary file beside its name and replaces it only when whole.
  mtd::AtomicFile reportFile(reportName);
  struct stat existing {};
  // A directory or device under the report's name is refused. If stat() fails, as when no report
  // exists yet, the name counts as free.
  const bool taken = ::stat(reportName.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
  if (!reportFile.ok() || taken) {
    console << format("Unable to open message file - %s\n", reportName.c_str());
    return ExitCode::kReportFile;
  }
  std::ostringstream report;
  report << format("Processing file %s\n", fileName.c_str());

  mtd::MtdReader reader;
  // A failed load() doesn't end the run: the report is still written, with the problem at its end.
  bool sound = reader.load(std::vector<uint8_t>(content.begin(), content.end()));
  mtd::MtdProblem problem = reader.problem();
  if (sound) {
    if (std::optional<mtd::MtdProblem> names = printedNamesProblem(reader)) {
      sound = false;
      problem = *names;
    }
  }
  writeReport(reader, report);
  ExitCode code = ExitCode::kOk;
  if (!sound) {
    // Whatever lay inside the file has been printed; the run still fails on its input.
    const std::string message = damageMessage(fileName, problem);
    console << message;
    report << "\n" << message;
    code = ExitCode::kInputFile;
  }
  // Asked for before commit(), while a report from an earlier run still stands under this name. It
  // goes to standard error, apart from the console messages.
  std::cerr << mtd::replacedReportWarning(reportName, mtd::ReportTool::kNubrel);
  reportFile.write(report.str());
  // The one place where a failed write is noticed. Its exit code takes precedence over kInputFile
  // from a damaged file.
  if (!reportFile.commit()) {
    console << format("Unable to write message file - %s: %s\n", reportName.c_str(),
                      reportFile.reason().c_str());
    return ExitCode::kReportFile;
  }
  return code;
}

}  // namespace nubrel
