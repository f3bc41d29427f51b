// Padding of output values into their columns.
#include "plugin/miscsubs.h"

#include <cstring>

#include "plugin/mgmtmsg.h"

namespace veskor {

// Fits text into fixed-width output columns, either left-aligned with trailing blanks or
// right-aligned with leading zeros, and counts each cut in the shared statistics. A negative width
// or length acts as 0.
void padText(char* destination, int32_t width, const char* text, int32_t n) {
  if (width < 0) width = 0;
  if (n < 0) n = 0;
  if (n > width) {
    n = width;
    addToCounter(statistics().displayFieldsTruncated, 1);
  }
  if (n > 0) std::memcpy(destination, text, static_cast<size_t>(n));
  std::memset(destination + n, ' ', static_cast<size_t>(width - n));
}

void padNumber(char* destination, int32_t width, const char* text, int32_t n) {
  if (width < 0) width = 0;
  if (n < 0) n = 0;
  if (n > width) {
    n = width;
    addToCounter(statistics().numericFieldsTruncated, 1);
  }
  std::memset(destination, '0', static_cast<size_t>(width - n));
  // Width 5 and text 42 give 00042; width 3 and 12345 give 123.
  if (n > 0) std::memcpy(destination + (width - n), text, static_cast<size_t>(n));
}

const char* versionMiscsubs() {
  return "miscsubs V1.0 Release version (" __DATE__ " " __TIME__ ")";
}

}  // namespace veskor
