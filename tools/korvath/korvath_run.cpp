#include "tools/korvath/korvath_run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <memory>
#include <string_view>

#include "mtd/mtd_format.h"
#include "tools/korvath/copybook_layout.h"
#include "tools/korvath/copybook_reader.h"
#include "tools/korvath/korvath_report.h"

namespace korvath {
namespace {

void printUsage(std::ostream& console, const std::string& program) {
  console << "\nKORVATH V1.00\n"
          << "\nCommand usage is:\n\n"
          << formatText("  %s cobol-file-name data-file-name\n\n", program.c_str())
          << "A report file is printed with with the name of\n"
          << "the COBOL copy book and an extension of msg\n";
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

// True when path names an existing file that is also one of the inputs.
bool isOneOf(const std::string& path, const std::vector<std::string>& inputs) {
  std::error_code error;
  for (const std::string& in : inputs) {
    if (std::filesystem::equivalent(path, in, error)) return true;
  }
  return false;
}

}  // namespace

std::string reportName(const std::string& firstCopybook) {
  return firstCopybook.substr(0, firstCopybook.find('.')) + ".msg";
}

ExitCode runKorvath(const std::vector<std::string>& args, std::ostream& console) {
  const std::string program = args.empty() ? std::string("korvath") : args[0];
  if (args.size() < 3 || (!args[1].empty() && args[1][0] == '?') ||
      (args[1].size() > 1 && args[1][1] == '?')) {
    printUsage(console, program);
    return ExitCode::kUsage;
  }
  const std::vector<std::string> inputs = splitInputList(args[1]);
  const std::string& dataName = args[2];

  auto input = std::make_unique<std::ifstream>(inputs[0], std::ios::binary);
  if (!input->is_open()) {
    console << formatText("Unable to open input file - %s\n", inputs[0].c_str());
    return ExitCode::kInputFile;
  }
  const std::string messageName = reportName(inputs[0]);
  // Opening the report or the data file truncates it: when either names one of the
  // copybooks (arguments in the wrong order, a copybook called X.msg), stop before the
  // copybook is lost.
  if (isOneOf(messageName, inputs)) {
    input.reset();
    console << formatText("Unable to open message file - %s (it is an input copybook)\n",
                          messageName.c_str());
    return ExitCode::kReportFile;
  }
  if (isOneOf(dataName, inputs)) {
    input.reset();
    console << formatText("Unable to open data file - %s (it is an input copybook)\n",
                          dataName.c_str());
    return ExitCode::kDataFile;
  }
  std::ofstream report(messageName);
  if (!report.is_open()) {
    input.reset();
    console << formatText("Unable to open message file - %s\n", messageName.c_str());
    return ExitCode::kReportFile;
  }
  std::ofstream data(dataName, std::ios::binary | std::ios::trunc);
  if (!data.is_open()) {
    report.close();
    input.reset();
    console << formatText("Unable to open data file - %s\n", dataName.c_str());
    return ExitCode::kDataFile;
  }

  // A record beyond the fixed tables stops the run; the data file is not left half-written.
  auto stopAtLimit = [&](LayoutLimit limit) {
    const std::string message = limitMessage(limit);
    console << message;
    report << message;
    report.close();
    data.close();
    std::remove(dataName.c_str());
    return ExitCode::kDataFile;
  };

  ExitCode exitCode = ExitCode::kOk;
  CopybookLayout layout;
  LineCounters counters;
  std::string statement;
  std::size_t current = 0;
  report << formatText("Processing file %s\n", inputs[0].c_str());
  while (true) {
    while (readStatement(*input, statement, counters) == ReadResult::kStatement) {
      layout.addStatement(statement);
      for (const std::string& note : layout.takeNotes()) report << note << '\n';
      if (layout.limit() != LayoutLimit::kNone) return stopAtLimit(layout.limit());
    }
    input.reset();
    report << formatText("Input lines read %5d  file %s\n", counters.fileLines,
                         inputs[current].c_str());
    counters.fileLines = 0;
    if (current + 1 >= inputs.size()) break;
    ++current;
    input = std::make_unique<std::ifstream>(inputs[current], std::ios::binary);
    if (!input->is_open()) {
      const std::string message =
          formatText("Unable to open input file - %s\n", inputs[current].c_str());
      console << message;
      report << message;
      exitCode = ExitCode::kInputFile;
      break;
    }
    report << formatText("Processing file %s\n", inputs[current].c_str());
  }
  layout.finish();
  if (layout.limit() != LayoutLimit::kNone) return stopAtLimit(layout.limit());

  report << formatText("\n\n          Variable report for file %s\n\n", inputs[current].c_str())
         << "Level  Ofs  Len Type Occ  Variable Name\n\n";
  const std::vector<mtd::MtdEntry> entries = toEntries(layout);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    report << variableLine(entries[i], layout.var(static_cast<int>(i) + 1).name);
  }
  const int64_t groupLength = entries.empty() ? 0 : entries[0].leng;
  bool imageComplete = true;
  const std::vector<uint8_t> initString =
      buildInitString(entries, groupLength + layout.maximumExtension(), &imageComplete);
  if (!imageComplete) {
    report << "Initial image not completed - too many table occurrences\n";
  }
  const std::vector<uint8_t> bytes = mtd::MtdWriter::build(entries, layout.names(), initString);
  data.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  data.close();

  report << formatText("\nTotals\nInput lines read %5d\n", counters.totalLines)
         << formatText("Output lines written %5d\n", layout.processedStatements())
         << formatText("\nTotal number of variables found %d\n", layout.variableCount())
         << formatText("\nVariables skipped in Redefines clauses %5d\n", layout.skippedStatements())
         << formatText("\nMaximum length of area in bytes %lld\n",
                       static_cast<long long>(layout.areaOffset() + layout.maximumExtension()));
  report.close();
  return exitCode;
}

}  // namespace korvath
