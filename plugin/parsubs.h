// Context reset, the callback timer, and the read-only helpers with which the plug-in finds
// message properties and named elements in the broker's tree. The helpers touch no shared
// state and raise nothing: a missing element or value is reported as none.
#ifndef ACORD_PLUGIN_PARSUBS_H_
#define ACORD_PLUGIN_PARSUBS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "plugin/Veskor.h"

namespace veskor {

inline constexpr int32_t kDefaultCodedCharSetId = 437;
inline constexpr int32_t kDefaultEncoding = 546;

// Sets every field to zero (a working copy still held is released first, so nothing leaks),
// then sets ignoreFiller when ACORD_IGNORE_FILLER holds a leading decimal integer above 0,
// and tolerantLengths likewise from ACORD_TOLERANT_LENGTHS, and unknownSegments when
// ACORD_UNKNOWN_SEGMENTS is "keep" or holds such an integer. All three are read again at every
// reset. ctx must not hold garbage: a new context is
// value-initialised before its first reset.
void resetContext(ParserContext& ctx);
// Frees the working copy, if any, and clears the pointer.
void releaseWorkingCopy(ParserContext& ctx);
// Frees the kept rejection, if any, and clears the pointer.
void releaseRejection(ParserContext& ctx);

// timerStart = now (100-ns units).
void startTimer(ParserContext& ctx);
// Low 32 bits of (now - timerStart) in 100-ns units, divided by 10,000 as unsigned.
uint32_t elapsedMilliseconds(const ParserContext& ctx);

// The leading decimal integer of a property's value (at most 254 characters, code page 437);
// 0 when the property is missing or not numeric.
int32_t lookupCodedCharSetId(CciParser* parser);
int32_t lookupEncoding(CciParser* parser);
// codedCharSetId from the properties (437 when 0), encoding likewise (546 when 0). The
// reversal flags are left to the caller.
void applyCodePageAndEncoding(ParserContext& ctx, CciParser* parser);

// The property element `name` of the message: the first child of the message's first folder
// (found from the parser's root by cpiParent, cniFirstChild, cniFirstChild) and its siblings.
CciElement* findProperty(CciParser* parser, std::u16string_view name);
// From element on (cniNextSibling), the first element named exactly `name`. Names are read
// into 64 characters; an element whose name cannot be read ends the search with none.
CciElement* findSiblingByName(CciElement* element, std::u16string_view name);
// Whether e is named `name` as findChildByPath compares each name of a path.
bool hasPathName(CciElement* e, std::u16string_view name);

// Whether two texts hold the same units. The standard comparison of UTF-16 views goes unit by
// unit; names are compared for every field a segment writes, and a byte compare is several
// times faster.
inline bool sameUnits(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}
// Names joined by "." ("Header.Version"): for each in turn, the first child of that name of
// the element found so far (cpiFirstChild / cpiNextSibling, names read into 1023 characters).
CciElement* findChildByPath(CciElement* parent, std::u16string_view path);
// A name element's first child when that is a value element; a value or name-value element
// itself; otherwise none.
CciElement* valueElement(CciElement* element);
// The value of valueElement(element) as text in codePage, at most size - 1 characters and
// NUL-terminated: an integer as signed decimal, a character value converted. Returns 0 on
// success; non-zero (buffer holding "") when there is no value, it has another type, or a
// broker call failed. size must be at least 1.
int valueText(char* buffer, size_t size, CciElement* element, int32_t codePage);

// The leading decimal integer of text: leading blanks and a sign allowed, reading stops at
// the first non-digit, no digits give 0. Saturates at the int32 range.
int32_t leadingInteger(std::string_view text);

// "parsubs V1.0 Release version (" build date and time ")".
const char* versionParsubs();

}  // namespace veskor

#endif  // ACORD_PLUGIN_PARSUBS_H_
