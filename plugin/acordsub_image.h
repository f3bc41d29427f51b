// The image of one segment being written: its initial image from the metadata, and the
// tree's values placed into its columns in the message's code page (padded, cut and counted
// as the truncation counters say). Internal to the writer (acordsub_write, acordsub_members):
// nothing here reads the tree beyond the one element whose value it places, and nothing is
// ever written outside the image it is given.
#ifndef ACORD_PLUGIN_ACORDSUB_IMAGE_H_
#define ACORD_PLUGIN_ACORDSUB_IMAGE_H_

#include <cstdint>

#include "plugin/acordsub.h"
#include "plugin/broker.h"
#include "plugin/mgmtmsg.h"

namespace veskor {

// Converts count bytes of code page 437 in place into codePage; unchanged when the host
// cannot convert them.
void convertFrom437(uint8_t* bytes, int32_t count, int32_t codePage);

// The element that holds an element's value: itself for a value, its first child for a
// name, none for anything else.
inline bool holdsOwnValue(int32_t type) {
  return type == CPI_ELEMENT_TYPE_VALUE || type == CPI_ELEMENT_TYPE_NAME_VALUE;
}

// A character value that is a number: digits only, after an optional sign.
inline bool isDigitText(const char16_t* text, int32_t n) {
  int32_t i = (n > 0 && (text[0] == u'+' || text[0] == u'-')) ? 1 : 0;
  if (i >= n) return false;
  for (; i < n; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  return true;
}

// n characters of a character value in the width columns at `at`.
// A number given as text is placed as an integer would be: "6" in three columns is 006, not 6
// over the leading zero digits. Digits and sign are the same characters in code page 437.
// Apart from placeText, so that the common case there stays small.
void placeDigitText(uint8_t* at, int32_t width, const char16_t* text, int32_t n,
                    int32_t codePage);

// numeric: the field's entry has the numeric flag. Inline: it runs for nearly every field.
[[gnu::always_inline]] inline void placeText(uint8_t* at, int32_t width, bool numeric,
                                             const char16_t* text, int32_t n, int32_t codePage) {
  // A value as wide as its field, as parsing gives them: digits or not, it fills the columns
  // as it stands, and printable ASCII is itself in code page 437.
  if (n == width && codePage == kCodePage437 && n > 0 &&
      broker::narrowPrintableInline(text, reinterpret_cast<char*>(at), n)) {
    return;
  }
  if (numeric && isDigitText(text, n)) {
    placeDigitText(at, width, text, n, codePage);
    return;
  }
  if (n > width) {
    n = width;
    addToCounter(statistics().displayFieldsTruncated, 1);
  }
  int rc = 0;
  if (n > 0) broker::toMbsFast(rc, text, at, n, codePage);
}

// One field's value: with cut set, a field that crosses the end of the image (a segment
// written shorter than its metadata) is placed in the columns before the end, as if it were
// that wide, so that the characters a shorter segment held come back where they stood.
// view: what the host showed of element, or nullptr.
void placeField(uint8_t* image, int32_t imageLength, int64_t position, const mtd::MtdEntry& entry,
                CciElement* element, int32_t codePage, bool cut, const CpiElementView* view);

}  // namespace veskor

#endif  // ACORD_PLUGIN_ACORDSUB_IMAGE_H_
