// The fields view's typing of one field: the first bytes choose the entry's type, flags and
// decimals, the code page (437 or 500) and the century pivot; the rest, two bytes a character,
// is the field's text. Typing must not crash, and a number must be an exact decimal text with
// exactly the entry's number of fraction digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/views.h"

namespace {

// An optional "-", an integer part without leading zeros ("0" when none is left), and
// exactly decimals digits after a "." when decimals is not 0; zero carries no sign.
bool exactDecimal(const std::u16string& text, int decimals) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) ++i;
  const size_t intStart = i;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
  const size_t intLength = i - intStart;
  if (intLength == 0) return false;
  if (intLength > 1 && text[intStart] == u'0') return false;
  bool nonZero = text[intStart] != u'0';
  if (decimals > 0) {
    if (i >= text.size() || text[i] != u'.') return false;
    ++i;
    const size_t fracStart = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      if (text[i] != u'0') nonZero = true;
      ++i;
    }
    if (i - fracStart != static_cast<size_t>(decimals)) return false;
  }
  if (i != text.size()) return false;
  return !(negative && !nonZero);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const int8_t kTypes[] = {mtd::kChar, mtd::kInt, mtd::kPack, mtd::kFloat, mtd::kFloat8,
                                  2,          5,         6,          7,           9};
  mtd::MtdEntry entry;
  entry.type = kTypes[data[0] % (sizeof kTypes)];
  entry.flags1 = data[1];
  entry.flags2 = data[2] & 0x01;
  entry.decimals = data[3];
  const int32_t ccsid = (data[4] & 1) ? 500 : 437;
  const int pivot = (data[4] >> 1) % (host::kMaxCenturyPivot + 1);
  std::u16string text;
  for (size_t i = 5; i + 1 < size; i += 2) {
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  const auto typed = host::typeFieldValue(text, entry, ccsid, pivot);
  if (!typed) return 0;
  if (typed->type == host::FieldType::kNumber) {
    if (typed->decimals != entry.decimals) std::abort();
    if (!exactDecimal(typed->value, entry.decimals)) std::abort();
  }
  return 0;
}
