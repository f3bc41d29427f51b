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
  // standards, default versions to defaults.
  Registrar(std::string_view standardsSnapshot, TextSink& standards, TextSink& defaults,
            TextSink& report, TextSink& console);

  // Registers the segment code with line and returns its v.
  std::string registerSegment(const AscLine& line, std::string_view code);

 private:
  std::string snapshot_;  // the records, then a zero tail that every 10-byte step stops in
  TextSink& standards_;
  TextSink& defaults_;
  TextSink& report_;
  TextSink& console_;
};

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_REGISTRATION_H_
