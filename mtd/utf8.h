// Reading UTF-8 one sequence at a time, for every part that takes UTF-8 from outside (side
// files, report records, names printed in error lines). Header-only, the standard library only.
#ifndef ACORD_MTD_UTF8_H_
#define ACORD_MTD_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mtd {

// The length of the UTF-8 sequence at text[i] (i < text.size()) and its code point in c; 0
// when none starts there: overlong forms, surrogates and values above U+10FFFF are no UTF-8.
inline size_t decodeUtf8(std::string_view text, size_t i, char32_t& c) {
  const auto b = static_cast<uint8_t>(text[i]);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  size_t length = 0;
  uint32_t value = 0;
  uint32_t minimum = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, value = b & 0x1F, minimum = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, value = b & 0x0F, minimum = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, value = b & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  c = static_cast<char32_t>(value);
  return length;
}

}  // namespace mtd

#endif  // ACORD_MTD_UTF8_H_
