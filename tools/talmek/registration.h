// Registration of a converted segment: its version suffix v, its StandardRecord in
// STDFILE.MTE (unless the file already held it when the run started) and its
// DefaultVersionRecord in DEFFILE.MTE.
#ifndef ACORD_TOOLS_TALMEK_REGISTRATION_H_
#define ACORD_TOOLS_TALMEK_REGISTRATION_H_

#include <string>
#include <string_view>

#include "tools/talmek/asc_reader.h"
#include "tools/talmek/text_sink.h"

namespace talmek {

// v for a line: the group version (column 98) when it is printable and not "b"; else the two
// characters of the standard version when its first is above "0"; else one blank. Bytes
// above 127 count as below every printable character.
std::string chooseSegmentVersion(const AscLine& line);

class Registrar {
 public:
  // standardsSnapshot: STDFILE.MTE as it was when the run started. Appended records go to
  // standards, default versions to defaults. When the snapshot ends in a partial record, the
  // first appended record is preceded by the blanks that fill it to 10 bytes, so that every
  // appended record starts on a record boundary where the plug-in's 10-byte steps reach it.
  Registrar(std::string_view standardsSnapshot, TextSink& standards, TextSink& defaults,
            TextSink& report, TextSink& console);

  // Registers the segment code with line and returns its v.
  std::string registerSegment(const AscLine& line, std::string_view code);

  // How many bytes the snapshot's last record lacks (0 when it ends on a record boundary).
  static size_t partialRecordGap(size_t snapshotSize);

 private:
  std::string snapshot_;  // the records, then a zero tail that every 10-byte step stops in
  size_t gapBlanks_ = 0;  // blanks still owed before the first appended record
  TextSink& standards_;
  TextSink& defaults_;
  TextSink& report_;
  TextSink& console_;
};

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_REGISTRATION_H_
