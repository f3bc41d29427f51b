// The plug-in's one doorway to the broker's support operations. Every host call of the
// plug-in goes through here, so the C boundary stays in one place.
//
// Conventions: each wrapper takes `int& rc` first, as the host does, and stores the host's
// return code there (0 on success, 22 when a value buffer is too small). A navigation that
// finds nothing answers nullptr with rc 0; a failing one nullptr with rc non-zero. Names
// passed in are NUL-terminated UTF-16; values are counted. Nothing here throws except
// raiseError, which raises the broker exception and never returns.
#ifndef ACORD_PLUGIN_BROKER_H_
#define ACORD_PLUGIN_BROKER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_api.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veskor {

// The message catalog of every plug-in exception.
inline constexpr char16_t kErrorCatalog[] = u"acorderr";
// The plug-in's own single-byte text is in this code page.
inline constexpr int32_t kCodePage437 = 437;

namespace broker {

// ---- buffer ----
inline uint8_t* bufferPointer(int& rc, CciParser* p) { return cpiBufferPointer(&rc, p); }
inline int32_t bufferSize(int& rc, CciParser* p) { return cpiBufferSize(&rc, p); }
inline void appendToBuffer(int& rc, CciParser* p, const void* bytes, int32_t count) {
  cpiAppendToBuffer(&rc, p, bytes, count);
}

// ---- navigation (never calls back into the plug-in) ----
inline CciElement* rootElement(int& rc, CciParser* p) { return cpiRootElement(&rc, p); }
inline CciElement* parent(int& rc, CciElement* e) { return cpiParent(&rc, e); }
inline CciElement* firstChild(int& rc, CciElement* e) { return cpiFirstChild(&rc, e); }
inline CciElement* lastChild(int& rc, CciElement* e) { return cpiLastChild(&rc, e); }
inline CciElement* nextSibling(int& rc, CciElement* e) { return cpiNextSibling(&rc, e); }
inline CciElement* previousSibling(int& rc, CciElement* e) { return cpiPreviousSibling(&rc, e); }
inline CciElement* nodeFirstChild(int& rc, CciElement* e) { return cniFirstChild(&rc, e); }
inline CciElement* nodeNextSibling(int& rc, CciElement* e) { return cniNextSibling(&rc, e); }

// ---- reading ----
inline int32_t elementType(int& rc, CciElement* e) { return cpiElementType(&rc, e); }
inline int32_t valueType(int& rc, CciElement* e) { return cniElementValueType(&rc, e); }
// Characters written including the terminator; rc 22 and the count needed when too small.
inline int32_t elementName(int& rc, CciElement* e, char16_t* buffer, int32_t length) {
  return cpiElementName(&rc, e, buffer, length);
}
inline int32_t characterValue(int& rc, CciElement* e, char16_t* buffer, int32_t length) {
  return cpiElementCharacterValue(&rc, e, buffer, length);
}
inline int64_t integerValue(int& rc, CciElement* e) { return cpiElementIntegerValue(&rc, e); }

// ---- building ----
// complete 0: a group still being filled (no flag set); 1: complete in both directions.
inline CciElement* createElement(int& rc, CciParser* p, int32_t type, const char16_t* name,
                                 int32_t complete) {
  return cpiCreateAndInitializeElement(&rc, p, type, name, 1, complete);
}
inline void addAsFirstChild(int& rc, CciElement* parentElement, CciElement* e) {
  cpiAddAsFirstChild(&rc, parentElement, e);
}
inline void addAsLastChild(int& rc, CciElement* parentElement, CciElement* e) {
  cpiAddAsLastChild(&rc, parentElement, e);
}
inline void addAfter(int& rc, CciElement* e, CciElement* newElement) {
  cpiAddAfter(&rc, e, newElement);
}
inline void setValueFromBuffer(int& rc, CciElement* e, const char16_t* value, int32_t count) {
  cpiSetCharacterValueFromBuffer(&rc, e, value, count);
}
inline void setCharacterValue(int& rc, CciElement* e, const char16_t* value, int32_t count) {
  cpiSetElementCharacterValue(&rc, e, value, count);
}
// A complete name-value element called name, with count characters of value when count > 0,
// added as the last child of parent; returns it (nullptr when it could not be created). One
// host call where the host offers cpiAddNameValueChild; otherwise the three standard calls:
// create it complete, set its value (only when count > 0), add it as last child.
CciElement* addNameValueChild(int& rc, CciParser* p, CciElement* parent, const char16_t* name,
                              const char16_t* value, int32_t count);

// Runs of elements in one call and names compared as numbers, where the host offers them
// (cpiNameTable, cpiNameId, cpiAddElements, cpiViewElement, cpiViewChildren): the set of
// names the ids belong to (0: the host offers them not, or could not answer), a name's id
// (rc non-zero when there is none), and the run itself (nullptr, nothing made, when it
// failed).
uint64_t nameTable(CciParser* p);
uint32_t nameId(int& rc, CciParser* p, const char16_t* name);
// e's type, value and name id in `table` in one host call where the host offers
// cpiViewElement (false: it does not, or is told not to by useElementCallsForTesting; read
// them with the calls above).
bool viewElement(int& rc, CciElement* e, uint64_t table, CpiElementView& view);
// cpiViewChildren: how many children parent has, the first `capacity` of them with their
// views filled in (the host offers it wherever nameTable answers).
int32_t viewChildren(int& rc, CciElement* parent, uint64_t table, CpiElementView* views,
                     CciElement** children, int32_t capacity);
CciElement* addElements(int& rc, CciParser* p, CciElement* parent, uint64_t table,
                        const CpiElementStep* steps, int32_t count);
// cpiAddElementsAt where the host offers it (else rc CCI_RC_REFUSED and nullptr, nothing made).
CciElement* addElementsAt(int& rc, CciParser* p, CciElement* parent, uint64_t table,
                          const CpiElementStepAt* steps, int32_t count, const char16_t* values,
                          int32_t valueCount);

// cpiPrepareRun where the host offers all three calls for prepared runs (else rc
// CCI_RC_REFUSED and nullptr).
CpiRunLayout* prepareRun(int& rc, CciParser* p, uint64_t table, const CpiElementStepAt* steps,
                         int32_t count);
// cpiAddPreparedRun for a layout prepareRun made, unless tests ask for runs of steps only
// (then rc CCI_RC_REFUSED and nullptr, nothing made).
CciElement* addPreparedRun(int& rc, CciParser* p, CciElement* parent, const CpiRunLayout* layout,
                           const char16_t* values, int32_t valueCount);
// cpiFreeRun for a layout prepareRun made (nullptr: nothing).
void freeRun(CpiRunLayout* layout);

// For tests only: which of the host's calls build elements, so that every path can be run
// against the same host. kRuns (the default) uses whatever the host offers; kStepRuns the
// runs of steps without their prepared layouts.
enum class ElementCalls { kRuns, kStepRuns, kOnePerElement, kStandard };
void useElementCallsForTesting(ElementCalls calls);

// ---- completion flags (a flag counts as set only when it reads 1) ----
inline void setCompletePrevious(int& rc, CciElement* e) {
  cpiSetElementCompletePrevious(&rc, e, 1);
}
inline void setCompleteNext(int& rc, CciElement* e) { cpiSetElementCompleteNext(&rc, e, 1); }
inline bool isCompletePrevious(CciElement* e) {
  int rc = 0;
  return cpiElementCompletePrevious(&rc, e) == 1 && rc == 0;
}
inline bool isCompleteNext(CciElement* e) {
  int rc = 0;
  return cpiElementCompleteNext(&rc, e) == 1 && rc == 0;
}

// ---- code pages: exactly count units one for one, no terminator ----
inline int32_t toUcs(int& rc, const void* bytes, char16_t* out, int32_t count, int32_t ccsid) {
  return cciMbsToUcs(&rc, bytes, out, count, ccsid);
}
inline int32_t toMbs(int& rc, const char16_t* text, void* out, int32_t count, int32_t ccsid) {
  return cciUcsToMbs(&rc, text, out, count, ccsid);
}

// Narrows count characters to bytes (each cut to its low byte) into out; true when all of
// them are printable ASCII (U+0020-U+007E). Eight characters at a time where the processor
// has the vector instructions every x86-64 has (the last eight, or the first and last four
// or two, of a short text overlap), with no branch per character otherwise. Inlined into the
// writer's placing of a field, where a call would cost a third of the work; narrowPrintable
// below is the same for every other use.
[[gnu::always_inline]] inline bool narrowPrintableInline(const char16_t* text, char* out,
                                                       int32_t count) {
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x20);
  const __m128i span = _mm_set1_epi16(0x5E);
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  // Per character of v: 2 bits set in the mask when it is printable ASCII.
  auto printable = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, low), span), zero));
  };
  auto packed = [&](__m128i v) { return _mm_packus_epi16(_mm_and_si128(v, lowBytes), zero); };
  if (count >= 8) {
    int mask = 0xFFFF;
    auto block = [&](int32_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      mask &= printable(v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), packed(v));
    };
    for (int32_t i = 0; i + 8 <= count; i += 8) block(i);
    if (count % 8 != 0) block(count - 8);
    return mask == 0xFFFF;
  }
  if (count >= 4) {
    // The first four characters and the last four, side by side in one vector.
    const __m128i v =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(text)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + count - 4)));
    const __m128i bytes = packed(v);
    const int head = _mm_cvtsi128_si32(bytes);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    std::memcpy(out, &head, 4);
    std::memcpy(out + count - 4, &tail, 4);
    return printable(v) == 0xFFFF;
  }
  if (count >= 2) {
    // The first two characters and the last two; the zero upper half is not printable.
    int32_t first;
    int32_t last;
    std::memcpy(&first, text, 4);
    std::memcpy(&last, text + count - 2, 4);
    const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last));
    const int bytes = _mm_cvtsi128_si32(packed(v));
    const auto head = static_cast<uint16_t>(bytes);
    const auto tail = static_cast<uint16_t>(static_cast<uint32_t>(bytes) >> 16);
    std::memcpy(out, &head, 2);
    std::memcpy(out + count - 2, &tail, 2);
    return (printable(v) & 0xFF) == 0xFF;
  }
#endif
  uint32_t outside = 0;
  for (int32_t i = 0; i < count; ++i) {
    outside |= static_cast<uint32_t>(static_cast<uint16_t>(text[i] - 0x20) > 0x5E);
    out[i] = static_cast<char>(text[i]);
  }
  return outside == 0;
}

inline bool narrowPrintable(const char16_t* text, char* out, int32_t count) {
  return narrowPrintableInline(text, out, count);
}

// Text with characters other than printable ASCII to code page 437, a character at a time:
// each such character converted by the host once per thread and remembered (code page 437
// has one byte for each character, whatever stands beside it). False when the host refuses
// one; `out` may then hold part of the text.
bool toMbs437ByCharacter(const char16_t* text, char* out, int32_t count);

// As toMbs; text that is all printable ASCII (U+0020-U+007E) is copied straight when the
// target is code page 437, where those characters keep their values, and other text into
// 437 goes a character at a time (toMbs437ByCharacter) rather than through a call of the
// host's whole converter for a few characters. When it fails, `out` may hold the text's
// characters cut to bytes (toMbs would leave it as it was). Inline: it runs for nearly every
// field written.
inline int32_t toMbsFast(int& rc, const char16_t* text, void* out, int32_t count,
                         int32_t ccsid) {
  if (ccsid == kCodePage437 && count > 0 &&
      (narrowPrintable(text, static_cast<char*>(out), count) ||
       toMbs437ByCharacter(text, static_cast<char*>(out), count))) {
    rc = 0;
    return count;
  }
  return toMbs(rc, text, out, count, ccsid);
}

}  // namespace broker

// Code page 437 text to UTF-16 (the plug-in's names and reply texts). Empty when the host
// cannot convert.
std::u16string widen437(std::string_view text);
// UTF-16 to code page 437. Empty when the host cannot convert.
std::string narrow437(std::u16string_view text);

// printf-style formatting for trace texts.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Raises the broker exception of a rejection: type 3, the source module ("acordsub",
// "mgmtmsg"), the source line, the function name, catalog "acorderr", the message number,
// the trace text and the inserts in order (code page 437 text). Never returns. At most
// kMaxInserts inserts are passed; more is a programming error and they are dropped.
inline constexpr size_t kMaxInserts = 6;
[[noreturn]] void raiseError(const char* module, int line, const char* function,
                             uint32_t number, const std::string& traceText,
                             const std::vector<std::string>& inserts);

// Everything a rejection raised, so that it can be raised again as it was.
struct Rejection {
  const char* module;    // static text
  int line;
  const char* function;  // static text
  uint32_t number;
  std::string traceText;
  std::vector<std::string> inserts;
};
[[noreturn]] void raiseRejection(const Rejection& r);

}  // namespace veskor

#endif  // ACORD_PLUGIN_BROKER_H_
