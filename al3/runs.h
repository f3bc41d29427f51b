// The rules of compressed runs, shared by the plug-in (which expands them into a message's
// working copy) and by the host's splitter (which must find the same segment boundaries
// without the plug-in). Header-only and free of any dependency but the standard library, so
// that both include it and neither links the other: the rules cannot drift apart.
//
// A run is four bytes of a message: the marker 0xFA, two digit bytes giving a repeat count,
// and the byte to repeat. A marker among the last three bytes of the message starts no run
// (it is an ordinary byte). The count is read from the digits in code page 437 with 8-bit
// arithmetic, so that any two characters give a count of 0-255: each digit gives its low four
// bits when it is 0-9, else (c with bit 0x20 cleared) - 0x37. A run whose digits cannot be
// converted counts 0. A message is expanded only when its runs add something in total (the
// sum of count - 4 over its runs is above 0); otherwise it is read unexpanded, run bytes
// included, as ordinary characters.
#ifndef ACORD_AL3_RUNS_H_
#define ACORD_AL3_RUNS_H_

#include <cstdint>
#include <cstring>

namespace al3 {

inline constexpr uint8_t kRunMarker = 0xFA;
inline constexpr int64_t kRunSize = 4;

// The repeat count of a run from its two digit characters in code page 437 (0-255).
constexpr int32_t runCount(uint8_t high, uint8_t low) {
  auto digit = [](uint8_t c) -> int32_t {
    if (c >= '0' && c <= '9') return c & 0x0F;
    return (c & ~0x20) - 0x37;
  };
  uint8_t count = 0;
  count = static_cast<uint8_t>(count * 16 + digit(high));
  count = static_cast<uint8_t>(count * 16 + digit(low));
  return count;
}

// A marker at i starts a run only when the run's three bytes lie inside the message. Reads
// bytes[i] only when it does: i may be any position, the end included.
constexpr bool runAt(const uint8_t* bytes, int64_t i, int64_t length) {
  return i >= 0 && i + kRunSize <= length && bytes[i] == kRunMarker;
}

// Whether a message whose runs add `expansion` characters in total is expanded.
constexpr bool expands(int64_t expansion) { return expansion > 0; }

// Walks the length bytes of a message in order: plain(p, n) for each stretch of ordinary
// bytes (n > 0), run(p) for the three bytes after each run marker, which returns the run's
// repeat count. Returns the expansion: the sum of count - 4 over the runs. Byte is uint8_t
// or const uint8_t (plain and run may then change the bytes they are given).
template <typename Byte, typename Plain, typename Run>
int64_t scanRuns(Byte* bytes, int64_t length, Plain&& plain, Run&& run) {
  int64_t expansion = 0;
  int64_t stretch = 0;  // first byte of the current stretch of ordinary bytes
  for (int64_t i = 0; i < length;) {
    const void* found = std::memchr(bytes + i, kRunMarker, static_cast<size_t>(length - i));
    const int64_t marker =
        found != nullptr ? static_cast<const uint8_t*>(found) - bytes : length;
    if (marker == length) break;
    if (runAt(bytes, marker, length)) {
      if (marker > stretch) plain(bytes + stretch, marker - stretch);
      expansion += run(bytes + marker + 1) - kRunSize;
      i = marker + kRunSize;
      stretch = i;
    } else {
      i = marker + 1;  // a marker too close to the end is a plain byte
    }
  }
  if (length > stretch) plain(bytes + stretch, length - stretch);
  return expansion;
}

}  // namespace al3

#endif  // ACORD_AL3_RUNS_H_
