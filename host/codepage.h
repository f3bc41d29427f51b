// Single-byte code pages (CCSIDs) <-> UTF-16 through ICU's "ibm-<ccsid>" converters.
//
// Conversions are one unit for one unit: n bytes give n UTF-16 units and back, never a
// terminator. Only code pages of one byte per character qualify (437, 850, 819, 1252, 37,
// 500, 1047, 273, 285, 297, ...); a multi-byte CCSID cannot keep that count and is refused
// like an unknown one. Converters are opened once per thread and CCSID and kept for the
// thread's life, so conversions on different threads never share ICU state.
#ifndef ACORD_HOST_CODEPAGE_H_
#define ACORD_HOST_CODEPAGE_H_

#include <cstddef>
#include <cstdint>

namespace host {

// True when `ccsid` names a single-byte code page the converters know.
bool isSupportedCodePage(int32_t ccsid);

// `count` bytes -> `count` UTF-16 units. Unmapped bytes become the code page's substitution
// character. False (nothing written) for an unsupported CCSID or a negative count.
bool bytesToUtf16(int32_t ccsid, const uint8_t* bytes, char16_t* out, int32_t count);

// `count` UTF-16 units -> `count` bytes. A unit the code page cannot carry, each half of a
// surrogate pair included, becomes the substitution byte. False as above.
//
// Both directions are tables per thread and code page, made from the ICU converter when the
// thread first uses the code page (256 units one way, 64 Ki bytes the other, that one only
// once something is converted into the code page): each entry is ICU's answer for that byte or
// unit alone, which is its answer inside any text for these stateless converters. A run of
// printable ASCII in a code page that has it as itself is widened sixteen bytes at a time.
bool utf16ToBytes(int32_t ccsid, const char16_t* text, uint8_t* out, int32_t count);

}  // namespace host

#endif  // ACORD_HOST_CODEPAGE_H_
