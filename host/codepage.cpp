#include "host/codepage.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <memory>
#include <unordered_map>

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

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

}  // namespace

bool isSupportedCodePage(int32_t ccsid) { return converterFor(ccsid) != nullptr; }

bool bytesToUtf16(int32_t ccsid, const uint8_t* bytes, char16_t* out, int32_t count) {
  if (count < 0) return false;
  UConverter* converter = converterFor(ccsid);
  if (converter == nullptr) return false;
  if (count == 0) return true;
  UErrorCode error = U_ZERO_ERROR;
  int32_t written = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out), count,
                                  reinterpret_cast<const char*>(bytes), count, &error);
  if (U_SUCCESS(error) && written == count) return true;
  // A byte mapped to other than one unit (a supplementary character): go byte by byte so
  // that each byte still gives exactly one unit.
  for (int32_t i = 0; i < count; ++i) {
    UChar unit[2];
    error = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(converter, unit, 2, reinterpret_cast<const char*>(bytes + i), 1,
                              &error);
    out[i] = (U_SUCCESS(error) && n == 1) ? unit[0] : u'\uFFFD';
  }
  return true;
}

bool utf16ToBytes(int32_t ccsid, const char16_t* text, uint8_t* out, int32_t count) {
  if (count < 0) return false;
  UConverter* converter = converterFor(ccsid);
  if (converter == nullptr) return false;
  char substitute = '?';
  {
    char chars[4];
    int8_t length = sizeof chars;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_getSubstChars(converter, chars, &length, &error);
    if (U_SUCCESS(error) && length == 1) substitute = chars[0];
  }
  // Convert the stretches between surrogates in one call each; a surrogate, paired or not,
  // is one unit and so one substitution byte.
  int32_t i = 0;
  while (i < count) {
    if (isSurrogate(text[i])) {
      out[i] = static_cast<uint8_t>(substitute);
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < count && !isSurrogate(text[end])) ++end;
    UErrorCode error = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(converter, reinterpret_cast<char*>(out + i), end - i,
                                reinterpret_cast<const UChar*>(text + i), end - i, &error);
    if (U_FAILURE(error) || n != end - i) {
      // Cannot happen for a single-byte converter; keep the count exact all the same.
      for (int32_t k = i; k < end; ++k) out[k] = static_cast<uint8_t>(substitute);
    }
    i = end;
  }
  return true;
}

}  // namespace host
