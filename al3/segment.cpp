// The segment header's fields as a table, for those who lay out or read the header field by
// field (the standard converter writes one entry per field).
#include "al3/segment.h"

#include <array>

namespace al3 {

namespace {

constexpr std::array<HeaderField, kLongHeaderFields> kHeaderFields = {{
    {"Identifier", kCodeOffset, kCodeLength, false, false},
    {"Length", kLengthOffset, kLengthDigits, true, false},
    {"Format", kFormatOffset, 1, false, false},
    {"Version", kVersionCharacterOffset, 1, false, false},
    {"Reserved", kReservedOffset, 1, false, true},
    {"ProcLevel", kLevelOffset, kLevelLength, false, false},
    {"Iteration", kIterationOffset, kIterationLength, false, false},
    {"Ref_Identifier", kParentCodeOffset, kCodeLength, false, false},
    {"Ref_ProcLevel", kParentLevelOffset, kLevelLength, false, false},
    {"Ref_Iteration", kParentIterationOffset, kIterationLength, false, false},
    {"ActionFlag", kActionFlagOffset, kActionFlagLength, false, false},
    {"Spare", kSpareOffset, 1, false, true},
}};

// Each field starts where the one before it ends, and the last ends with the long header.
constexpr bool fieldsTile() {
  int32_t at = 0;
  for (const HeaderField& f : kHeaderFields) {
    if (f.offset != at) return false;
    at += f.length;
  }
  const HeaderField& lastShort = kHeaderFields[kShortHeaderFields - 1];
  return at == kLongHeaderLength && lastShort.offset + lastShort.length == kShortHeaderLength;
}
static_assert(fieldsTile(), "the header's fields must cover its columns without gap");

}  // namespace

std::span<const HeaderField> headerFields() { return kHeaderFields; }

}  // namespace al3
