// Names of a segment's entries: the root is named after the segment (from defnames.dat, or
// condensed from the description of the segment's first line), fields after their element
// id, made unique within the segment by the sequence number.
#ifndef ACORD_TOOLS_TALMEK_NAMING_H_
#define ACORD_TOOLS_TALMEK_NAMING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/talmek/asc_reader.h"
#include "tools/talmek/text_sink.h"

namespace talmek {

// The working buffer of a segment name holds 128 bytes with its terminator.
inline constexpr size_t kMaxSegmentName = 127;
// A generated name stops before a word that would take it past this many characters.
inline constexpr int32_t kMaxGeneratedChars = 29;
// Field names: 5 of element id, "_" and 2 of sequence number.
inline constexpr size_t kMaxFieldName = 8;

struct SegmentName {
  std::string name;
  // Characters the generator copied (0 for a table name); the report shows it.
  int32_t chars = 0;
};

// Names the segment: the entry for code in the name table, or a name generated from the
// first line's description. Generating lowers letters in firstLine itself (so the header
// test that follows sees them lowered). Writes the naming lines to the report and the
// generated-name line to the console; the caller appends the name as the root's.
SegmentName nameSegment(std::string_view code, AscLine& firstLine,
                        const SegmentNameTable& nameTable, TextSink& report, TextSink& console);

// The name of the field made from line for entry k, given the names of entries 0..k-1.
std::string fieldName(const AscLine& line, const std::vector<std::string>& earlierNames);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_NAMING_H_
