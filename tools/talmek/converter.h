// One run of the converter: the command line, the files of the run, the order in which a
// run reads, converts and writes, the report lines of the run and the exit codes.
#ifndef ACORD_TOOLS_TALMEK_CONVERTER_H_
#define ACORD_TOOLS_TALMEK_CONVERTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/talmek/asc_reader.h"
#include "tools/talmek/codes.h"
#include "tools/talmek/metadata_file.h"
#include "tools/talmek/text_sink.h"

namespace talmek {

enum class ExitCode : int {
  kOk = 0,
  kUsage = 1,
  kStandardsFile = 10,
  kDefaultsFile = 11,
  kSegmentNameFile = 12,
  kLabelsFile = 13,    // labels.tsv cannot be created or written
  kCodesFile = 14,     // codes.tsv cannot be created or written
  kInputFile = 100,    // the ASC file or an optional input cannot be read; no ASC file
  kReportFile = 101,
  kDataFile = 102,     // a .mtd file cannot be opened or written, or an older one removed
  kNotConverted = 103,  // the run ended, but ASC lines or segments were not converted
};

inline constexpr size_t kMaxArgument = 255;
inline constexpr const char* kRepeatFile = "REPEAT.DAT";
inline constexpr const char* kNameTableFile = "defnames.dat";
// Inputs larger than these are refused: they are read whole into memory.
inline constexpr uint64_t kMaxAscFileBytes = 64ull << 20;
// REPEAT.DAT, defnames.dat, CODES.DAT, STDFILE.MTE
inline constexpr uint64_t kMaxTableFileBytes = 16ull << 20;

// Everything a conversion writes to.
struct RunOutputs {
  TextSink& report;
  TextSink& console;
  TextSink& standards;     // STDFILE.MTE, after the records of earlier runs
  TextSink& defaults;      // DEFFILE.MTE
  TextSink& segmentNames;  // SEGNAME.MTE
  TextSink& labels;        // labels.tsv
  TextSink& codes;         // codes.tsv
  OutputDirectory& metadata;
};

// Why a run stopped before its end: the exit code and the console message, which names the
// file.
struct RunFailure {
  ExitCode code;
  std::string message;
};

// The report's name: the argument cut at its first ".", then ".msg".
std::string reportFileName(std::string_view argument);

struct ConversionResult {
  std::optional<RunFailure> failure;
  // Lines that went into no .mtd file: lines left out of converted segments and every line
  // of a segment that was not converted.
  uint64_t linesSkipped = 0;
  // Segments whose .mtd file could not be opened ("Unable to open meta data file"): left out
  // of DEFFILE.MTE, and the run ends with kDataFile.
  uint64_t metadataUnopened = 0;
};

// Converts every segment the reader delivers and writes SEGNAME.MTE, labels.tsv, codes.tsv
// and the totals: the run from its opening report line to its end, once the files are open. Reports
// each line and segment it cannot use and goes on with the next. Stops at the first .mtd
// file that cannot be written (or older one that cannot be removed) and at the first sink
// whose writes failed, and says why; nothing is committed here.
ConversionResult convertAscFile(std::string_view argument, AscReader& reader,
                                         const RepeatTable& repeats,
                                         const SegmentNameTable& nameTable,
                                         const CodeTable& codes,
                                         std::string_view standardsSnapshot, RunOutputs& out);

// The whole program over the working directory.
ExitCode runTalmek(int argc, const char* const* argv, TextSink& console);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_CONVERTER_H_
