// Arbitrary bytes and UTF-16 units through the code page conversions: the count is always
// kept, nothing is written past it, and bytes -> UTF-16 -> bytes -> UTF-16 is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/codepage.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t ccsids[] = {437, 850, 819, 1252, 37, 500, 1047, 273, 285, 297, 1208, 7};
  if (size == 0) return 0;
  const int32_t ccsid = ccsids[data[0] % 12];
  const uint8_t* bytes = data + 1;
  const int32_t count = static_cast<int32_t>(size - 1);
  const bool supported = host::isSupportedCodePage(ccsid);

  std::vector<char16_t> text(static_cast<size_t>(count) + 1, 0xBEEF);
  check(host::bytesToUtf16(ccsid, bytes, text.data(), count) == supported);
  check(text[count] == 0xBEEF);
  if (supported) {
    std::vector<uint8_t> back(static_cast<size_t>(count) + 1, 0xEE);
    check(host::utf16ToBytes(ccsid, text.data(), back.data(), count));
    check(back[count] == 0xEE);
    std::vector<char16_t> again(static_cast<size_t>(count));
    check(host::bytesToUtf16(ccsid, back.data(), again.data(), count));
    std::vector<uint8_t> twice(static_cast<size_t>(count));
    check(host::utf16ToBytes(ccsid, again.data(), twice.data(), count));
    check(count == 0 || std::memcmp(back.data(), twice.data(), static_cast<size_t>(count)) == 0);
  }

  // The same input read as UTF-16 units (surrogates and all).
  const int32_t units = count / 2;
  std::vector<char16_t> wide(static_cast<size_t>(units));
  for (int32_t i = 0; i < units; ++i) {
    wide[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  std::vector<uint8_t> out(static_cast<size_t>(units) + 1, 0xEE);
  check(host::utf16ToBytes(ccsid, wide.data(), out.data(), units) == supported);
  check(out[units] == 0xEE);
  return 0;
}
