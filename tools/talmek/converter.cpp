#include "tools/talmek/converter.h"

#include <array>
#include <span>
#include <vector>

#include "mtd/file_io.h"
#include "mtd/segment_lists.h"
#include "tools/talmek/labels.h"
#include "tools/talmek/layout.h"
#include "tools/talmek/naming.h"
#include "tools/talmek/registration.h"

#ifndef ACORD_VERSION
// A build that passes no version still compiles; --version then prints "talmek unknown".
#define ACORD_VERSION "unknown"
#endif

namespace talmek {
namespace {

// Writes to the console because its callers reach it before a report is open.
void printUsage(const char* program, TextSink& console) {
  console.write("\nTALMEK V1.00\n");
  console.write("\nCommand usage is:\n\n");
  console.print("  %s ACORD-ASC-file-name\n\n", program);
  console.write("A report file is printed with with the name of\n");
  console.write("the ACORD ASC file and an extension of msg\n");
}

// --help: the usage text, then every file the program reads and writes, its exit codes and
// where it is documented.
void printHelp(const char* program, TextSink& console) {
  printUsage(program, console);
  console.write(
      "\nReads the ASC file and, from the working directory, the optional inputs:\n"
      "  ACORD-ASC-file-name  the ASC standard file, a regular file of at most 64 MiB\n"
      "  REPEAT.DAT           repeated elements and groups (optional)\n"
      "  defnames.dat         segment names (optional)\n"
      "  CODES.DAT            coded values' descriptions: UTF-8 lines of element id, TAB,\n"
      "                       value, TAB, description (optional)\n"
      "  STDFILE.MTE          the standards of earlier runs (optional)\n"
      "Writes into the working directory, each list file replaced whole at the end of a run:\n"
      "  CODE[v].mtd          one per segment, created anew\n"
      "  SEGNAME.MTE          segment names, created anew\n"
      "  DEFFILE.MTE          default versions, created anew\n"
      "  STDFILE.MTE          the standards of earlier runs, then this run's new ones\n"
      "  labels.tsv           every field's description, format and special code, created\n"
      "                       anew (acordhost --labels)\n"
      "  codes.tsv            the CODES.DAT values of every field, created anew (empty\n"
      "                       without CODES.DAT)\n"
      "and appends to:\n"
      "  NAME.msg             the report: the argument cut at its first \".\", plus \".msg\"\n"
      "                       (demo.asc gives demo.msg)\n"
      "Exit codes:\n"
      "  0    normal end (also --help and --version)\n"
      "  1    usage, or a report or input that would be a file the run writes\n"
      "  100  the ASC file, REPEAT.DAT, defnames.dat or CODES.DAT cannot be read, or the\n"
      "       ASC file is no ASC file (no segment starts in it); nothing is written then\n"
      "  101  the report cannot be written\n"
      "  10   STDFILE.MTE cannot be read or written\n"
      "  11   DEFFILE.MTE cannot be written\n"
      "  12   SEGNAME.MTE cannot be written\n"
      "  13   labels.tsv cannot be written\n"
      "  14   codes.tsv cannot be written\n"
      "  102  a .mtd file cannot be written, or an older one removed (the run ends), or\n"
      "       cannot be opened (the run goes on without it; DEFFILE.MTE leaves it out)\n"
      "  103  every file was written, but ASC lines or segments were not converted (the\n"
      "       report names each line and why)\n"
      "Options: -h, --help this text; --version the version\n"
      "Documentation: man talmek; talmek.md in share/doc/acord (docs/ of the source)\n");
}

// Limits of the fixed tables met while loading the optional inputs, and a STDFILE.MTE cut
// inside a record.
void reportLoadLimits(const RepeatTable& repeats, const SegmentNameTable& nameTable,
                      const CodeTable& codes, std::string_view standardsSnapshot,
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
  for (const std::string& finding : codes.findings()) report.write(finding);
  size_t gap = Registrar::partialRecordGap(standardsSnapshot.size());
  if (gap > 0) {
    report.print("%s length %zu is not a multiple of %zu - kept as it is, new records start "
                 "at byte %zu\n",
                 mtd::kStandardsFile, standardsSnapshot.size(), mtd::kStandardRecordSize,
                 standardsSnapshot.size() + gap);
  }
}

// The sinks whose writes failed, in the order their exit codes are checked.
std::optional<RunFailure> sinkFailure(const RunOutputs& out, const std::string& reportName) {
  struct Sink {
    const TextSink& sink;
    ExitCode code;
    const char* kind;
    std::string name;
  };
  const std::array<Sink, 6> sinks = {{
      {out.report, ExitCode::kReportFile, "message", reportName},
      {out.standards, ExitCode::kStandardsFile, "standards", mtd::kStandardsFile},
      {out.defaults, ExitCode::kDefaultsFile, "defaults", mtd::kDefaultsFile},
      {out.segmentNames, ExitCode::kSegmentNameFile, "segment name", mtd::kSegmentNameFile},
      {out.labels, ExitCode::kLabelsFile, "labels", kLabelsFile},
      {out.codes, ExitCode::kCodesFile, "codes", kCodesFile},
  }};
  for (const Sink& s : sinks) {
    if (!s.sink.ok()) {
      return RunFailure{s.code, formatText("Unable to write %s file - %s: %s\n", s.kind,
                                           s.name.c_str(), s.sink.reason().c_str())};
    }
  }
  return std::nullopt;
}

// The report line for a segment whose header line cannot hold the fixed header fields, so
// that its first field would overlap them; empty when the header fits or there is none. The
// header line is recognised as the layout recognises it: after naming has lowered letters
// of the first line, which is tried here on a copy with the naming lines thrown away.
std::string headerMisfit(const SegmentLines& lines, const SegmentNameTable& nameTable) {
  AscLine probe = lines.stored[0];
  StringSink discarded;
  nameSegment(probe.code(), probe, nameTable, discarded, discarded);
  if (!isHeaderLine(probe)) return std::string();
  int32_t n = probe.fieldLength();
  if (headerFits(n)) return std::string();
  std::string code(cText(probe.code()));
  return formatText("Line %llu header length %d does not hold the header fields (%d, or %d "
                    "and more) - segment %s not converted\n",
                    static_cast<unsigned long long>(lines.numbers[0]), n, kShortHeaderMax,
                    kLongHeaderFieldsEnd, code.c_str());
}

// Converts one segment; converted says whether its .mtd file was written, unopened whether
// it could not be opened. The segment's DEFFILE.MTE record, held in defaults, is passed on
// unless its .mtd file could not be opened: the list files never name a segment whose layout
// is not there.
std::optional<RunFailure> convertSegment(SegmentLines& lines, const AscReader& reader,
                                         const RepeatTable& repeats,
                                         const SegmentNameTable& nameTable,
                                         const CodeTable& codes, Registrar& registrar,
                                         HeldSink& defaults, RunOutputs& out, bool& converted,
                                         bool& unopened) {
  converted = false;
  unopened = false;
  AscLine& first = lines.stored[0];
  // Naming lowers letters in the stored line; the labels show the line as the file has it.
  const AscLine firstAsRead = first;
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
  std::span<const AscLine> used(lines.stored.data(), lines.stored.size());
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
  std::string fileName = metadataFileName(code, layout.version);
  std::string shownName(cText(fileName));
  if (whole) {
    FileOutcome written = writeSegmentMetadata(layout, code, layout.version, out.report,
                                               out.metadata);
    if (written.status == FileOutcome::kFailed) {
      return RunFailure{ExitCode::kDataFile,
                        formatText("Unable to write meta data file - %s: %s\n",
                                   shownName.c_str(), written.reason.c_str())};
    }
    unopened = written.status == FileOutcome::kCannotCreate;
    if (written.status == FileOutcome::kWritten) {
      converted = true;
      std::string_view stem(fileName);
      stem.remove_suffix(4);  // ".mtd"
      out.labels.write(segmentLabels(layout, stem, used, firstAsRead));
      out.codes.write(segmentCodes(layout, stem, used, firstAsRead, codes));
    }
  } else if (isPlainFileName(fileName)) {
    // The list files name this segment: an older file of its name would be taken for it.
    FileOutcome removed = out.metadata.removeFile(fileName);
    if (removed.status == FileOutcome::kFailed) {
      return RunFailure{ExitCode::kDataFile,
                        formatText("Unable to remove older meta data file - %s: %s\n",
                                   shownName.c_str(), removed.reason.c_str())};
    }
    if (removed.status == FileOutcome::kWritten) {
      out.report.print("Older meta data file %s removed\n", shownName.c_str());
    }
  }

  if (unopened) {
    defaults.drop();
  } else {
    defaults.passOn();
  }
  out.report.print("Next offset was %lld\n", static_cast<long long>(layout.runningOffset));
  out.report.print("Input lines read %5llu  file %s\n",
                   static_cast<unsigned long long>(reader.linesRead()), codeText.c_str());
  return std::nullopt;
}

// An input read whole: kMissing leaves it empty; every other failure stops the run.
struct Input {
  mtd::ReadStatus status = mtd::ReadStatus::kMissing;
  std::string bytes;
  std::string reason;
};

// Hands back status and reason together with the bytes, so that the caller can read now and tell
// of trouble later. The limit is in bytes.
Input readInput(const std::string& path, uint64_t limit) {
  Input in;
  in.status = mtd::readRegularFile(path, limit, in.bytes, in.reason);
  return in;
}

// "Unable to open input file - NAME", with the reason when it is one the system's message
// for a missing file or a directory would not explain.
std::string inputFailure(const std::string& name, const Input& in) {
  bool explained = in.status == mtd::ReadStatus::kTooLarge ||
                   (in.status == mtd::ReadStatus::kNotRegular && in.reason != "is a directory");
  if (explained) return formatText("Unable to open input file - %s: %s\n", name.c_str(),
                                   in.reason.c_str());
  return formatText("Unable to open input file - %s\n", name.c_str());
}

}  // namespace

// Without a "." the search gives npos and the whole argument is kept. "SAMPLE.ASC" and
// "SAMPLE.V2.ASC" both give "SAMPLE.msg".
std::string reportFileName(std::string_view argument) {
  return std::string(argument.substr(0, argument.find('.'))) + ".msg";
}

ConversionResult convertAscFile(std::string_view argument, AscReader& reader,
                                         const RepeatTable& repeats,
                                         const SegmentNameTable& nameTable,
                                         const CodeTable& codes,
                                         std::string_view standardsSnapshot, RunOutputs& out) {
  std::string shownArgument(cText(argument));
  std::string reportName = reportFileName(argument);
  out.report.print("Processing file %s\n", shownArgument.c_str());
  reportLoadLimits(repeats, nameTable, codes, standardsSnapshot, out.report);
  HeldSink defaults(out.defaults);
  Registrar registrar(standardsSnapshot, out.standards, defaults, out.report, out.console);
  ConversionResult result;
  SegmentLines lines;
  while (reader.nextSegment(lines)) {
    for (const std::string& finding : lines.findings) out.report.write(finding);
    // A refused segment is neither registered nor named nor written: nothing of it reaches
    // the list files.
    bool converted = false;
    bool unopened = false;
    if (!lines.refused && !lines.stored.empty()) {
      std::string misfit = headerMisfit(lines, nameTable);
      if (!misfit.empty()) {
        out.report.write(misfit);
      } else {
        result.failure = convertSegment(lines, reader, repeats, nameTable, codes, registrar,
                                        defaults, out, converted, unopened);
        if (result.failure) return result;
      }
    }
    if (unopened) ++result.metadataUnopened;
    result.linesSkipped += converted ? lines.linesNotUsed : lines.lineCount;
    if ((result.failure = sinkFailure(out, reportName))) return result;
  }
  out.segmentNames.write(nameTable.segmentNameFile());
  out.report.print("\nTotals\nInput lines read in file %5llu\n",
                   static_cast<unsigned long long>(reader.linesRead()));
  out.report.print("\nTotal lines skipped %llu\n",
                   static_cast<unsigned long long>(result.linesSkipped));
  result.failure = sinkFailure(out, reportName);
  return result;
}

ExitCode runTalmek(int argc, const char* const* argv, TextSink& console) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "talmek";
  if (argc >= 2 && argv[1] != nullptr) {
    std::string_view option(argv[1]);
    if (option == "--version") {
      console.print("talmek %s\n", ACORD_VERSION);
      return ExitCode::kOk;
    }
    if (option == "-h" || option == "--help") {
      printHelp(program, console);
      return ExitCode::kOk;
    }
  }

  // The optional inputs and the standards snapshot are read first, but any trouble with them
  // is told only once the command line has passed.
  Input repeatInput = readInput(kRepeatFile, kMaxTableFileBytes);
  Input nameInput = readInput(kNameTableFile, kMaxTableFileBytes);
  Input codeInput = readInput(kCodeListFile, kMaxTableFileBytes);
  Input standardsInput = readInput(mtd::kStandardsFile, kMaxTableFileBytes);

  if (argc < 2 || argv[1] == nullptr) {
    printUsage(program, console);
    return ExitCode::kUsage;
  }
  std::string argument(std::string_view(argv[1]).substr(0, kMaxArgument));
  if ((argument.size() > 0 && argument[0] == '?') || (argument.size() > 1 && argument[1] == '?')) {
    printUsage(program, console);
    return ExitCode::kUsage;
  }
  // The report is appended to and the list files are replaced: none of them may be an input.
  std::string reportName = reportFileName(argument);
  for (const char* input :
       {argument.c_str(), kRepeatFile, kNameTableFile, kCodeListFile, mtd::kStandardsFile}) {
    if (mtd::sameFile(reportName, input)) {
      console.print("Unable to use message file - %s: it is the input file %s\n",
                    reportName.c_str(), input);
      return ExitCode::kUsage;
    }
  }
  for (const char* output :
       {mtd::kStandardsFile, mtd::kDefaultsFile, mtd::kSegmentNameFile, kLabelsFile, kCodesFile}) {
    if (mtd::sameFile(argument, output)) {
      console.print("Unable to use input file - %s: the run rewrites %s\n", argument.c_str(),
                    output);
      return ExitCode::kUsage;
    }
  }

  for (const auto& [name, input] : {std::pair<const char*, const Input*>{kRepeatFile, &repeatInput},
                                    {kNameTableFile, &nameInput},
                                    {kCodeListFile, &codeInput}}) {
    if (input->status != mtd::ReadStatus::kOk && input->status != mtd::ReadStatus::kMissing) {
      console.write(inputFailure(name, *input));
      return ExitCode::kInputFile;
    }
  }
  RepeatTable repeats = RepeatTable::fromText(repeatInput.bytes);
  SegmentNameTable nameTable = SegmentNameTable::fromBytes(nameInput.bytes);
  CodeTable codes = CodeTable::fromText(codeInput.bytes);

  Input asc = readInput(argument, kMaxAscFileBytes);
  if (asc.status != mtd::ReadStatus::kOk) {
    console.write(inputFailure(argument, asc));
    return ExitCode::kInputFile;
  }
  // A file that is no ASC file (a PDF, a JSON file, an empty file) would rebuild the list
  // files without a segment: it is refused before anything is opened.
  AscReader reader(std::move(asc.bytes));
  if (!reader.hasSegment()) {
    uint64_t lineNumber = reader.firstLineNumber();
    std::string why = lineNumber == 0 ? std::string("no segment found")
                                      : formatText("line %llu starts no segment",
                                                   static_cast<unsigned long long>(lineNumber));
    console.print("Unable to use input file - %s: not an ACORD ASC file (%s)\n",
                  argument.c_str(), why.c_str());
    return ExitCode::kInputFile;
  }
  AtomicSink report(reportName, true);
  if (!report.opened()) {
    console.print("Unable to open message file - %s\n", reportName.c_str());
    return ExitCode::kReportFile;
  }
  // STDFILE.MTE accumulates over runs and holds the only copy of the earlier runs' records:
  // one that is there but could not be read is never replaced by a file without them.
  if (standardsInput.status != mtd::ReadStatus::kOk &&
      standardsInput.status != mtd::ReadStatus::kMissing) {
    console.write("Unable to open standards file\n");
    return ExitCode::kStandardsFile;
  }
  const std::string& snapshot = standardsInput.bytes;
  // Every list file is written beside its old self and replaced only at the end of a run
  // that went well: a run that stops or is killed leaves each one whole, old or new.
  AtomicSink standards(mtd::kStandardsFile);
  if (!standards.opened()) {
    console.write("Unable to open standards file\n");
    return ExitCode::kStandardsFile;
  }
  standards.write(snapshot);
  AtomicSink defaults(mtd::kDefaultsFile);
  if (!defaults.opened()) {
    console.write("Unable to open defaults file\n");
    return ExitCode::kDefaultsFile;
  }
  AtomicSink segmentNames(mtd::kSegmentNameFile);
  if (!segmentNames.opened()) {
    console.write("Unable to open segment name file\n");
    return ExitCode::kSegmentNameFile;
  }
  AtomicSink labels(kLabelsFile);
  if (!labels.opened()) {
    console.write("Unable to open labels file\n");
    return ExitCode::kLabelsFile;
  }
  AtomicSink codeLines(kCodesFile);
  if (!codeLines.opened()) {
    console.write("Unable to open codes file\n");
    return ExitCode::kCodesFile;
  }

  WorkingDirectory directory({argument, reportName, kRepeatFile, kNameTableFile, kCodeListFile});
  RunOutputs out{report,       console, standards, defaults,
                 segmentNames, labels,  codeLines, directory};
  ConversionResult result =
      convertAscFile(argument, reader, repeats, nameTable, codes, snapshot, out);
  std::optional<RunFailure>& failure = result.failure;

  // The list files, in this order, then the report.
  struct Pending {
    AtomicSink& sink;
    ExitCode code;
    const char* kind;
  };
  std::vector<Pending> pending = {{standards, ExitCode::kStandardsFile, "standards"},
                                  {defaults, ExitCode::kDefaultsFile, "defaults"},
                                  {segmentNames, ExitCode::kSegmentNameFile, "segment name"},
                                  {labels, ExitCode::kLabelsFile, "labels"},
                                  {codeLines, ExitCode::kCodesFile, "codes"}};
  size_t committed = 0;
  if (!failure) {
    for (; committed < pending.size(); ++committed) {
      Pending& p = pending[committed];
      if (!p.sink.commit()) {
        failure = RunFailure{p.code, formatText("Unable to write %s file - %s: %s\n", p.kind,
                                                p.sink.path().c_str(),
                                                p.sink.reason().c_str())};
        break;
      }
    }
  }
  if (failure) {
    console.write(failure->message);
    if (failure->code == ExitCode::kReportFile) return failure->code;
    report.write(failure->message);
    std::string left;
    for (size_t i = committed; i < pending.size(); ++i) {
      left += (left.empty() ? "" : i + 1 == pending.size() ? " and " : ", ");
      left += pending[i].sink.path();
    }
    report.print("Run ended - %s left as %s\n", left.c_str(),
                 committed + 1 == pending.size() ? "it was" : "they were");
  }
  if (!report.commit()) {
    console.print("Unable to write message file - %s: %s\n", reportName.c_str(),
                  report.reason().c_str());
    return failure ? failure->code : ExitCode::kReportFile;
  }
  if (failure) return failure->code;
  if (result.linesSkipped > 0) {
    console.print("Not all lines converted - total lines skipped %llu, see %s\n",
                  static_cast<unsigned long long>(result.linesSkipped), reportName.c_str());
  }
  if (result.metadataUnopened > 0) {
    console.print("Not all meta data files written - %llu could not be opened, see %s\n",
                  static_cast<unsigned long long>(result.metadataUnopened), reportName.c_str());
    return ExitCode::kDataFile;
  }
  if (result.linesSkipped > 0) return ExitCode::kNotConverted;
  return ExitCode::kOk;
}

}  // namespace talmek
