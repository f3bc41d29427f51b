#include "tools/korvath/korvath_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "mtd/file_io.h"
#include "mtd/mtd_format.h"
#include "mtd/tool_reports.h"
#include "tools/korvath/copybook_layout.h"
#include "tools/korvath/copybook_reader.h"
#include "tools/korvath/korvath_report.h"

#ifndef ACORD_VERSION
#define ACORD_VERSION "unknown"
#endif

namespace korvath {
namespace {

void printUsage(std::ostream& console, const std::string& program) {
  console << "\nKORVATH V1.00\n"
          << "\nCommand usage is:\n\n"
          << formatText("  %s cobol-file-name data-file-name\n\n", program.c_str())
          << "A report file is printed with with the name of\n"
          << "the COBOL copy book and an extension of msg\n";
}

// --help: the usage text, then every file the program reads and writes, its exit codes and
// where it is documented.
void printHelp(std::ostream& console, const std::string& program) {
  printUsage(console, program);
  console << "\nReads only the files named on the command line:\n"
             "  cobol-file-name  one copybook, or several joined by \"+\" (a.cpy+b.cpy) read in\n"
             "                   order as one file; each a regular file of at most 16 MiB\n"
             "Writes, each replaced whole at the end of a run:\n"
             "  data-file-name   the record's .mtd file (the name is used as it is)\n"
             "  NAME.msg         the report: the first copybook's name cut at its first \".\",\n"
             "                   plus \".msg\" (5PAY.cpy gives 5PAY.msg); replacing a report of\n"
             "                   nubrel or talmek is told on standard error\n"
             "Exit codes:\n"
             "  0    complete run (also --help and --version)\n"
             "  1    usage, or an output that would be an input or the other output\n"
             "  100  a copybook cannot be read (a later one: the run ends with what was read)\n"
             "  101  the report cannot be written\n"
             "  102  the data file cannot be written, or the record is beyond a limit\n"
             "  103  copybook text that is no description: the data file is not written\n"
             "Options: -h, --help this text; --version the version\n"
             "Documentation: man korvath; korvath.md in share/doc/acord (docs/ of the source)\n";
}

std::vector<std::string> splitInputList(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = list.find('+', start);
    names.push_back(list.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return names;
}

std::string limitMessage(LayoutLimit limit) {
  switch (limit) {
    case LayoutLimit::kTooManyVariables:
      return formatText("Too many variables - at most %d in one record\n", kMaxVariables);
    case LayoutLimit::kNamesTooLong:
      return formatText("Names too long - at most %lld bytes of names in one record\n",
                        static_cast<long long>(kMaxNamesBytes));
    case LayoutLimit::kAreaTooLarge:
      return formatText("Record too large - at most %lld bytes in one record\n",
                        static_cast<long long>(kMaxAreaLength));
    case LayoutLimit::kNone:
      break;
  }
  return {};
}

// True when the name is taken by something that is not a regular file (a directory, say):
// no file can be put there.
bool takenByNonFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Reads one copybook. On failure, the message for the console and the report.
bool readCopybook(const std::string& name, std::string& text, std::string& message) {
  std::string reason;
  const mtd::ReadStatus status = mtd::readRegularFile(name, kMaxCopybookBytes, text, reason);
  if (status == mtd::ReadStatus::kOk) return true;
  if (status == mtd::ReadStatus::kNotRegular || status == mtd::ReadStatus::kTooLarge) {
    message = formatText("Unable to open input file - %s (%s)\n", name.c_str(), reason.c_str());
  } else {
    message = formatText("Unable to open input file - %s\n", name.c_str());
  }
  return false;
}

// Text passed over, as it goes into a report line: control characters shown as "?", long
// texts cut.
std::string printable(std::string_view text) {
  std::string out;
  const std::size_t n = std::min(text.size(), kMaxReportedText);
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (text.size() > n) out += "...";
  return out;
}

ExitCode run(const std::vector<std::string>& args, std::ostream& console) {
  const std::string program = args.empty() ? std::string("korvath") : args[0];
  if (args.size() >= 2 && args[1] == "--version") {
    console << "korvath " << ACORD_VERSION << "\n";
    return ExitCode::kOk;
  }
  if (args.size() >= 2 && (args[1] == "-h" || args[1] == "--help")) {
    printHelp(console, program);
    return ExitCode::kOk;
  }
  if (args.size() < 3 || (!args[1].empty() && args[1][0] == '?') ||
      (args[1].size() > 1 && args[1][1] == '?')) {
    printUsage(console, program);
    return ExitCode::kUsage;
  }
  const std::vector<std::string> inputs = splitInputList(args[1]);
  const std::string& dataName = args[2];
  const std::string messageName = reportName(inputs[0]);

  // An output that is an input, or the other output, would destroy what the run reads or
  // writes: the arguments are refused before anything is touched.
  auto refuse = [&](const std::string& what) {
    console << what;
    printUsage(console, program);
    return ExitCode::kUsage;
  };
  if (mtd::sameFile(dataName, messageName)) {
    return refuse(formatText("The data file %s would be the report file\n", dataName.c_str()));
  }
  for (const std::string& in : inputs) {
    if (mtd::sameFile(messageName, in)) {
      return refuse(formatText("The report file %s would be the input copybook %s\n",
                               messageName.c_str(), in.c_str()));
    }
    if (mtd::sameFile(dataName, in)) {
      return refuse(formatText("The data file %s would be the input copybook %s\n",
                               dataName.c_str(), in.c_str()));
    }
  }

  std::string text;
  std::string message;
  if (!readCopybook(inputs[0], text, message)) {
    console << message;
    return ExitCode::kInputFile;
  }
  std::optional<mtd::AtomicFile> report;
  if (!takenByNonFile(messageName)) report.emplace(messageName);
  if (!report || !report->ok()) {
    console << formatText("Unable to open message file - %s\n", messageName.c_str());
    return ExitCode::kReportFile;
  }
  std::optional<mtd::AtomicFile> data;
  if (!takenByNonFile(dataName)) data.emplace(dataName);
  if (!data || !data->ok()) {
    console << formatText("Unable to open data file - %s\n", dataName.c_str());
    return ExitCode::kDataFile;
  }

  std::string out;  // the report's text
  auto commitReport = [&](ExitCode code) {
    std::cerr << mtd::replacedReportWarning(messageName, mtd::ReportTool::kKorvath);
    report->write(out);
    if (!report->commit()) {
      console << formatText("Unable to write message file - %s\n", report->error().c_str());
      return ExitCode::kReportFile;
    }
    return code;
  };
  // A record beyond the fixed tables stops the run; no data file is written.
  auto stopAtLimit = [&](LayoutLimit limit) {
    const std::string limitText = limitMessage(limit);
    console << limitText;
    out += limitText;
    return commitReport(ExitCode::kDataFile);
  };

  ExitCode exitCode = ExitCode::kOk;
  bool unreadable = false;
  CopybookLayout layout;
  int32_t totalLines = 0;
  std::size_t current = 0;
  out += formatText("Processing file %s\n", inputs[0].c_str());
  while (true) {
    CopybookReader reader(std::move(text));
    Statement statement;
    while (reader.next(statement)) {
      if (statement.readable && layout.addStatement(statement.text) == StatementResult::kTaken) {
        for (const std::string& note : layout.takeNotes()) out += note + '\n';
        if (statement.periodAssumed) {
          out += formatText("No period at the end of the description at line %d - one assumed\n",
                            statement.line);
        }
        if (layout.limit() != LayoutLimit::kNone) return stopAtLimit(layout.limit());
      } else {
        unreadable = true;
        out += formatText("Text not read at line %d - %s\n", statement.line,
                          printable(statement.text).c_str());
      }
    }
    const int32_t fileLines = reader.linesRead();
    totalLines = static_cast<int32_t>(static_cast<uint32_t>(totalLines) +
                                      static_cast<uint32_t>(fileLines));
    out += formatText("Input lines read %5d  file %s\n", fileLines, inputs[current].c_str());
    if (current + 1 >= inputs.size()) break;
    ++current;
    text.clear();
    if (!readCopybook(inputs[current], text, message)) {
      console << message;
      out += message;
      exitCode = ExitCode::kInputFile;
      break;
    }
    out += formatText("Processing file %s\n", inputs[current].c_str());
  }
  layout.finish();
  if (layout.limit() != LayoutLimit::kNone) return stopAtLimit(layout.limit());

  out += formatText("\n\n          Variable report for file %s\n\n", inputs[current].c_str());
  out += "Level  Ofs  Len Type Occ  Variable Name\n\n";
  const std::vector<mtd::MtdEntry> entries = toEntries(layout);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += variableLine(entries[i], layout.var(static_cast<int>(i) + 1).name);
  }
  if (!unreadable) {
    const int64_t groupLength = entries.empty() ? 0 : entries[0].leng;
    bool imageComplete = true;
    const std::vector<uint8_t> initString =
        buildInitString(entries, groupLength + layout.maximumExtension(), &imageComplete);
    if (!imageComplete) out += "Initial image not completed - too many table occurrences\n";
    const std::vector<uint8_t> bytes = mtd::MtdWriter::build(entries, layout.names(), initString);
    data->write(bytes.data(), bytes.size());
    if (!data->commit()) {
      console << formatText("Unable to write data file - %s\n", data->error().c_str());
      return ExitCode::kDataFile;
    }
  }

  out += formatText("\nTotals\nInput lines read %5d\n", totalLines);
  out += formatText("Output lines written %5d\n", layout.processedStatements());
  out += formatText("\nTotal number of variables found %d\n", layout.variableCount());
  out += formatText("\nVariables skipped in Redefines clauses %5d\n", layout.skippedStatements());
  out += formatText("\nMaximum length of area in bytes %lld\n",
                    static_cast<long long>(layout.areaOffset() + layout.maximumExtension()));
  if (unreadable) {
    const std::string notWritten = formatText(
        "Copybook text not read - data file %s not written\n", dataName.c_str());
    out += "\n" + notWritten;
    console << notWritten;
    exitCode = ExitCode::kUnreadableText;
  }
  return commitReport(exitCode);
}

}  // namespace

std::string reportName(const std::string& firstCopybook) {
  return firstCopybook.substr(0, firstCopybook.find('.')) + ".msg";
}

ExitCode runKorvath(const std::vector<std::string>& args, std::ostream& console) {
  try {
    return run(args, console);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Every output is still uncommitted here and has been taken back.
  console << "Not enough memory - no data file written\n";
  return ExitCode::kDataFile;
}

}  // namespace korvath
