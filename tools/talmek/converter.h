// One run of the converter: the command line, the files of the run, the order in which a
// run reads, converts and writes, the report lines of the run and the exit codes.
#ifndef ACORD_TOOLS_TALMEK_CONVERTER_H_
#define ACORD_TOOLS_TALMEK_CONVERTER_H_

#include <string>
#include <string_view>

#include "tools/talmek/asc_reader.h"
#include "tools/talmek/metadata_file.h"
#include "tools/talmek/text_sink.h"

namespace talmek {

enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,
  kStandardsFile = 10,
  kDefaultsFile = 11,
  kSegmentNameFile = 12,
  kInputFile = 100,
  kReportFile = 101,
};

inline constexpr size_t kMaxArgument = 255;
inline constexpr const char* kRepeatFile = "REPEAT.DAT";
inline constexpr const char* kNameTableFile = "defnames.dat";

// Everything a conversion writes to.
struct RunOutputs {
  TextSink& report;
  TextSink& console;
  TextSink& standards;     // STDFILE.MTE, after the records of earlier runs
  TextSink& defaults;      // DEFFILE.MTE
  TextSink& segmentNames;  // SEGNAME.MTE
  OutputDirectory& metadata;
};

// The report's name: the argument cut at its first ".", then ".msg".
std::string reportFileName(std::string_view argument);

// Converts every segment the reader delivers and writes SEGNAME.MTE and the totals: the run
// from its opening report line to its end, once the files are open.
void convertAscFile(std::string_view argument, AscReader& reader, const RepeatTable& repeats,
                    const SegmentNameTable& nameTable, std::string_view standardsSnapshot,
                    RunOutputs& out);

// The whole program over the working directory.
ExitCode runTalmek(int argc, const char* const* argv, TextSink& console);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_CONVERTER_H_
