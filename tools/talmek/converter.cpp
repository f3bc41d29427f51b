#include "tools/talmek/converter.h"

#include <filesystem>
#include <span>
#include <system_error>

#include "mtd/segment_lists.h"
#include "tools/talmek/layout.h"
#include "tools/talmek/naming.h"
#include "tools/talmek/registration.h"

namespace talmek {
namespace {

void printUsage(const char* program, TextSink& console) {
  console.write("\nTALMEK V1.00\n");
  console.write("\nCommand usage is:\n\n");
  console.print("  %s ACORD-ASC-file-name\n\n", program);
  console.write("A report file is printed with with the name of\n");
  console.write("the ACORD ASC file and an extension of msg\n");
}

// Limits of the fixed tables met while loading the optional inputs.
void reportLoadLimits(const RepeatTable& repeats, const SegmentNameTable& nameTable,
                      TextSink& report) {
  if (repeats.rowsCut()) {
    report.print("%s rows after row %zu not used\n", kRepeatFile, RepeatTable::kMaxRows);
  }
  for (size_t row : repeats.namesCut()) {
    report.print("%s row %zu group name cut to %zu characters\n", kRepeatFile, row,
                 RepeatRow::kMaxGroupName);
  }
  if (nameTable.bytesCut()) {
    report.print("%s bytes after byte %zu not used\n", kNameTableFile,
                 SegmentNameTable::kMaxBytes);
  }
}

void convertSegment(SegmentLines& lines, const AscReader& reader, const RepeatTable& repeats,
                    const SegmentNameTable& nameTable, Registrar& registrar, RunOutputs& out) {
  AscLine& first = lines.stored[0];
  std::string code(first.code());
  std::string codeText(cText(code));
  std::string trimmed = codeText;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();

  SegmentLayout layout;
  if (registersEarly(code, first)) {
    layout.version = registrar.registerSegment(first, code);
    layout.registered = true;
  }
  SegmentName name = nameSegment(code, first, nameTable, out.report, out.console);
  startLayout(layout, std::move(name.name));
  out.report.print("Processing %s (%s)\n", trimmed.c_str(), codeText.c_str());
  std::span<const AscLine> used(lines.stored.data(), lines.usedCount());
  buildSegmentEntries(layout, used, code, repeats, registrar);

  // A segment that does not fit the fixed tables gets no file rather than a wrong one.
  bool whole = true;
  if (lines.cut()) {
    out.report.print("Segment %s lines after line %zu not used - no meta data file written\n",
                     codeText.c_str(), kMaxSegmentLines);
    whole = false;
  }
  if (layout.rootLength > kMaxGroupLength) {
    out.report.print("Segment %s length %lld above %lld - no meta data file written\n",
                     codeText.c_str(), static_cast<long long>(layout.rootLength),
                     static_cast<long long>(kMaxGroupLength));
    whole = false;
  }
  if (whole) writeSegmentMetadata(layout, code, layout.version, out.report, out.metadata);

  out.report.print("Next offset was %lld\n", static_cast<long long>(layout.runningOffset));
  out.report.print("Input lines read %5llu  file %s\n",
                   static_cast<unsigned long long>(reader.linesRead()), codeText.c_str());
}

}  // namespace

std::string reportFileName(std::string_view argument) {
  return std::string(argument.substr(0, argument.find('.'))) + ".msg";
}

void convertAscFile(std::string_view argument, AscReader& reader, const RepeatTable& repeats,
                    const SegmentNameTable& nameTable, std::string_view standardsSnapshot,
                    RunOutputs& out) {
  std::string shownArgument(cText(argument));
  out.report.print("Processing file %s\n", shownArgument.c_str());
  reportLoadLimits(repeats, nameTable, out.report);
  Registrar registrar(standardsSnapshot, out.standards, out.defaults, out.report, out.console);
  SegmentLines lines;
  while (reader.nextSegment(lines)) {
    convertSegment(lines, reader, repeats, nameTable, registrar, out);
  }
  out.segmentNames.write(nameTable.segmentNameFile());
  out.report.print("\nTotals\nInput lines read in file %5llu\n",
                   static_cast<unsigned long long>(reader.linesRead()));
  out.report.print("\nTotal lines skipped %d\n", 0);
}

ExitCode runTalmek(int argc, const char* const* argv, TextSink& console) {
  RepeatTable repeats = RepeatTable::readFile(kRepeatFile);
  SegmentNameTable nameTable = SegmentNameTable::readFile(kNameTableFile);
  std::optional<std::string> previousStandards = readWholeFile(mtd::kStandardsFile, false);
  bool snapshotRead = previousStandards.has_value();
  std::string snapshot = previousStandards.value_or(std::string());

  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "talmek";
  if (argc < 2 || argv[1] == nullptr) {
    printUsage(program, console);
    return ExitCode::kUsage;
  }
  std::string argument(std::string_view(argv[1]).substr(0, kMaxArgument));
  if ((argument.size() > 0 && argument[0] == '?') || (argument.size() > 1 && argument[1] == '?')) {
    printUsage(program, console);
    return ExitCode::kUsage;
  }

  std::optional<std::string> content = readWholeFile(argument, true);
  if (!content) {
    console.print("Unable to open input file - %s\n", argument.c_str());
    return ExitCode::kInputFile;
  }
  std::string reportName = reportFileName(argument);
  FileSink report(reportName, "a");
  if (!report.open()) {
    console.print("Unable to open message file - %s\n", reportName.c_str());
    return ExitCode::kReportFile;
  }
  // STDFILE.MTE accumulates over runs and holds the only copy of the earlier runs' records:
  // one that is there but could not be read is never replaced by a file without them.
  std::error_code missing;
  bool unreadableStandards = !snapshotRead && std::filesystem::exists(mtd::kStandardsFile, missing);
  if (unreadableStandards) {
    console.write("Unable to open standards file\n");
    return ExitCode::kStandardsFile;
  }
  FileSink standards(mtd::kStandardsFile, "wb");
  if (!standards.open()) {
    console.write("Unable to open standards file\n");
    return ExitCode::kStandardsFile;
  }
  standards.write(snapshot);
  FileSink defaults(mtd::kDefaultsFile, "wb");
  if (!defaults.open()) {
    console.write("Unable to open defaults file\n");
    return ExitCode::kDefaultsFile;
  }
  FileSink segmentNames(mtd::kSegmentNameFile, "wb");
  if (!segmentNames.open()) {
    console.write("Unable to open segment name file\n");
    return ExitCode::kSegmentNameFile;
  }

  AscReader reader(std::move(*content));
  WorkingDirectory directory;
  RunOutputs out{report, console, standards, defaults, segmentNames, directory};
  convertAscFile(argument, reader, repeats, nameTable, snapshot, out);
  return ExitCode::kOk;
}

}  // namespace talmek
