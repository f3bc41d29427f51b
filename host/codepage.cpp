#include "host/codepage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The calling thread's converters, opened on first use. Only CCSIDs that opened as
// single-byte converters are kept, so the map is bounded by the code pages ICU knows.
UConverter* converterFor(int32_t ccsid) {
  thread_local std::unordered_map<int32_t, ConverterPtr> converters;
  auto found = converters.find(ccsid);
  if (found != converters.end()) return found->second.get();
  if (ccsid <= 0) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "ibm-%d", static_cast<int>(ccsid));
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name, &error));
  if (U_FAILURE(error) || converter == nullptr) return nullptr;
  if (ucnv_getMaxCharSize(converter.get()) != 1 || ucnv_getMinCharSize(converter.get()) != 1) {
    return nullptr;
  }
  UConverter* result = converter.get();
  converters.emplace(ccsid, std::move(converter));
  return result;
}

// A code page's two directions as tables, made from its ICU converter the first time the
// thread uses the code page, so that a conversion is a lookup per character instead of a call
// into ICU. ICU stays the source of truth: each entry is what ICU gives for that byte or unit
// alone, which for a stateless single-byte converter is what it gives inside any text.
struct CodePageTables {
  std::array<char16_t, 256> toUnicode{};
  // Built on the first conversion towards the code page: 64 KiB that most runs never need.
  std::unique_ptr<std::array<uint8_t, 0x10000>> fromUnicode;
  uint8_t substitute = '?';
  // Bytes 0x20-0x7E are those characters themselves (code pages 437, 850, 819, 1252, ...).
  bool printableAscii = true;
};

CodePageTables* tablesFor(int32_t ccsid) {
  thread_local std::unordered_map<int32_t, std::unique_ptr<CodePageTables>> tables;
  auto found = tables.find(ccsid);
  if (found != tables.end()) return found->second.get();
  UConverter* converter = converterFor(ccsid);
  if (converter == nullptr) return nullptr;
  auto made = std::make_unique<CodePageTables>();
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    UChar unit[2];
    UErrorCode error = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter);
    const int32_t n = ucnv_toUChars(converter, unit, 2, &byte, 1, &error);
    // A byte mapped to other than one unit (a supplementary character) still gives one unit.
    made->toUnicode[b] = (U_SUCCESS(error) && n == 1) ? unit[0] : u'\uFFFD';
    if (b >= 0x20 && b <= 0x7E && made->toUnicode[b] != b) made->printableAscii = false;
  }
  char chars[4];
  int8_t length = sizeof chars;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_getSubstChars(converter, chars, &length, &error);
  if (U_SUCCESS(error) && length == 1) made->substitute = static_cast<uint8_t>(chars[0]);
  CodePageTables* result = made.get();
  tables.emplace(ccsid, std::move(made));
  return result;
}

const std::array<uint8_t, 0x10000>* fromUnicodeTable(int32_t ccsid, CodePageTables& t) {
  if (t.fromUnicode) return t.fromUnicode.get();
  UConverter* converter = converterFor(ccsid);
  if (converter == nullptr) return nullptr;
  auto table = std::make_unique<std::array<uint8_t, 0x10000>>();
  table->fill(t.substitute);  // the surrogates keep it
  // The units a block at a time, each block in one call: one byte a unit. ICU drops a few
  // default-ignorable units it cannot map (U+034F, U+061C, ...) instead of substituting them,
  // so a block that comes back short is done a unit at a time, and a unit that gives no byte
  // gets the substitution byte: every unit is one byte.
  constexpr uint32_t kBlock = 256;
  UChar units[kBlock];
  char bytes[kBlock];
  for (uint32_t start = 0; start < 0x10000; start += kBlock) {
    if (start >= 0xD800 && start < 0xE000) continue;
    for (uint32_t k = 0; k < kBlock; ++k) units[k] = static_cast<UChar>(start + k);
    UErrorCode error = U_ZERO_ERROR;
    ucnv_resetFromUnicode(converter);
    int32_t n = ucnv_fromUChars(converter, bytes, kBlock, units, kBlock, &error);
    if ((U_SUCCESS(error) || error == U_STRING_NOT_TERMINATED_WARNING) && n == int32_t{kBlock}) {
      for (uint32_t k = 0; k < kBlock; ++k) (*table)[start + k] = static_cast<uint8_t>(bytes[k]);
      continue;
    }
    for (uint32_t k = 0; k < kBlock; ++k) {
      char one[4];
      error = U_ZERO_ERROR;
      ucnv_resetFromUnicode(converter);
      n = ucnv_fromUChars(converter, one, sizeof one, &units[k], 1, &error);
      (*table)[start + k] =
          (U_SUCCESS(error) || error == U_STRING_NOT_TERMINATED_WARNING) && n == 1
              ? static_cast<uint8_t>(one[0])
              : t.substitute;
    }
  }
  t.fromUnicode = std::move(table);
  return t.fromUnicode.get();
}

// Sixteen bytes at a time while they are printable ASCII, in a code page whose printable ASCII
// is itself: they widen to their units. Returns how many bytes it converted.
int32_t widenPrintable(const uint8_t* bytes, char16_t* out, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i high = _mm_set1_epi8(0x7F);
  for (; i + 16 <= count; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Signed compares: bytes from 0x80 on are negative and so not above 0x1F.
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(chunk, low), _mm_cmplt_epi8(chunk, high));
    if (_mm_movemask_epi8(printable) != 0xFFFF) break;
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
  }
#endif
  return i;
}

}  // namespace

bool isSupportedCodePage(int32_t ccsid) { return converterFor(ccsid) != nullptr; }

bool bytesToUtf16(int32_t ccsid, const uint8_t* bytes, char16_t* out, int32_t count) {
  if (count < 0) return false;
  const CodePageTables* t = tablesFor(ccsid);
  if (t == nullptr) return false;
  int32_t i = 0;
  while (i < count) {
    if (t->printableAscii) i += widenPrintable(bytes + i, out + i, count - i);
    // At least one byte by the table, so that a stretch the vector stopped at moves on.
    const int32_t stop = std::min(count, i + 16);
    for (; i < stop; ++i) out[i] = t->toUnicode[bytes[i]];
  }
  return true;
}

bool utf16ToBytes(int32_t ccsid, const char16_t* text, uint8_t* out, int32_t count) {
  if (count < 0) return false;
  CodePageTables* t = tablesFor(ccsid);
  if (t == nullptr) return false;
  if (count == 0) return true;
  const std::array<uint8_t, 0x10000>* table = fromUnicodeTable(ccsid, *t);
  if (table == nullptr) return false;
  // A surrogate, paired or not, is one unit and so one substitution byte: the table holds the
  // substitution byte there.
  for (int32_t i = 0; i < count; ++i) out[i] = (*table)[text[i]];
  return true;
}

}  // namespace host
