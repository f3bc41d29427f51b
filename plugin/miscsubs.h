// Padding of output values into their fixed columns, with the truncation counters.
#ifndef ACORD_PLUGIN_MISCSUBS_H_
#define ACORD_PLUGIN_MISCSUBS_H_

#include <cstdint>

namespace veskor {

// Copies the first min(n, width) characters of text to destination, then spaces up to
// width. A text longer than width counts one displayFieldsTruncated.
void padText(char* destination, int32_t width, const char* text, int32_t n);
// Writes width - n zero digits, then the text, right-aligned in width characters. A text
// longer than width keeps its leading characters and counts one numericFieldsTruncated.
void padNumber(char* destination, int32_t width, const char* text, int32_t n);

// "miscsubs V1.0 Release version (" build date and time ")".
const char* versionMiscsubs();

}  // namespace veskor

#endif  // ACORD_PLUGIN_MISCSUBS_H_
