// The out-of-line part of the broker doorway: text conversion helpers, trace-text
// formatting and the one exception exit of the plug-in.
#include "plugin/broker.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace veskor {

namespace broker {

namespace {
// Adapts optional host calls, converts text and raises plug-in errors. A wrapper tests the address
// of an optional host function before calling it, so the plug-in also runs on hosts without that
// function. This variable narrows the choice further. Work with runs starts at nameTable: a 0
// there tells the caller to build and read elements singly, and a non-zero table is what the view,
// add and prepare calls take. A layout goes from prepareRun through addPreparedRun to freeRun.
// Relaxed access suffices for the variable because no other data is published through it.
std::atomic<ElementCalls> gElementCalls{ElementCalls::kRuns};
bool runsAllowed() {
  const ElementCalls calls = gElementCalls.load(std::memory_order_relaxed);
  return calls == ElementCalls::kRuns || calls == ElementCalls::kStepRuns;
}
}  // namespace

// kOnePerElement still takes the single host call here; kStandard alone forces the three-call path
// on a host that offers it.
CciElement* addNameValueChild(int& rc, CciParser* p, CciElement* parent, const char16_t* name,
                              const char16_t* value, int32_t count) {
  // The host may lack the call: its address is then null (a weak declaration).
  if (&cpiAddNameValueChild != nullptr &&
      gElementCalls.load(std::memory_order_relaxed) != ElementCalls::kStandard) {
    return cpiAddNameValueChild(&rc, p, parent, name, value, count);
  }
  CciElement* e = createElement(rc, p, CPI_ELEMENT_TYPE_NAME_VALUE, name, 1);
  if (e == nullptr) return nullptr;
  // With count 0 the element is added with no value set, and value is not read.
  if (count > 0) setValueFromBuffer(rc, e, value, count);
  addAsLastChild(rc, parent, e);
  return e;
}

// Answers non-zero only when all five basic run calls exist, so a caller never starts on a table
// it could not use. cpiAddElementsAt and the prepared-run calls are not part of the test; their
// wrappers check for themselves.
uint64_t nameTable(CciParser* p) {
  if (&cpiNameTable == nullptr || &cpiNameId == nullptr || &cpiAddElements == nullptr ||
      &cpiViewElement == nullptr || &cpiViewChildren == nullptr || !runsAllowed()) {
    return 0;
  }
  int rc = 0;
  const uint64_t table = cpiNameTable(&rc, p);
  // The host's rc stays local: a failure looks to the caller like a host without runs.
  return rc == 0 ? table : 0;
}

uint32_t nameId(int& rc, CciParser* p, const char16_t* name) {
  if (&cpiNameId == nullptr) {
    rc = CCI_RC_REFUSED;
    return 0;
  }
  return cpiNameId(&rc, p, name);
}

// False leaves rc and view untouched. True says only that the host was asked, so rc must be
// checked before view is used.
bool viewElement(int& rc, CciElement* e, uint64_t table, CpiElementView& view) {
  if (&cpiViewElement == nullptr || !runsAllowed()) {
    return false;
  }
  cpiViewElement(&rc, e, table, &view);
  return true;
}

// The mode is not looked at here, since nameTable gives no table in the modes that forbid runs.
int32_t viewChildren(int& rc, CciElement* parent, uint64_t table, CpiElementView* views,
                     CciElement** children, int32_t capacity) {
  if (&cpiViewChildren == nullptr) {
    rc = CCI_RC_REFUSED;
    return 0;
  }
  return cpiViewChildren(&rc, parent, table, views, children, capacity);
}

CciElement* addElements(int& rc, CciParser* p, CciElement* parent, uint64_t table,
                        const CpiElementStep* steps, int32_t count) {
  if (&cpiAddElements == nullptr) {
    rc = CCI_RC_REFUSED;
    return nullptr;
  }
  return cpiAddElements(&rc, p, parent, table, steps, count);
}

CciElement* addElementsAt(int& rc, CciParser* p, CciElement* parent, uint64_t table,
                          const CpiElementStepAt* steps, int32_t count, const char16_t* values,
                          int32_t valueCount) {
  if (&cpiAddElementsAt == nullptr) {
    rc = CCI_RC_REFUSED;
    return nullptr;
  }
  return cpiAddElementsAt(&rc, p, parent, table, steps, count, values, valueCount);
}

namespace {
bool offersPreparedRuns() {
  return &cpiPrepareRun != nullptr && &cpiAddPreparedRun != nullptr && &cpiFreeRun != nullptr;
}
}  // namespace

CpiRunLayout* prepareRun(int& rc, CciParser* p, uint64_t table, const CpiElementStepAt* steps,
                         int32_t count) {
  if (!offersPreparedRuns()) {
    rc = CCI_RC_REFUSED;
    return nullptr;
  }
  return cpiPrepareRun(&rc, p, table, steps, count);
}

// The mode is checked again because kStepRuns lets nameTable and prepareRun succeed; the refusal
// here is what sends the caller back to runs of steps.
CciElement* addPreparedRun(int& rc, CciParser* p, CciElement* parent, const CpiRunLayout* layout,
                           const char16_t* values, int32_t valueCount) {
  if (!offersPreparedRuns() ||
      gElementCalls.load(std::memory_order_relaxed) != ElementCalls::kRuns) {
    rc = CCI_RC_REFUSED;
    return nullptr;
  }
  return cpiAddPreparedRun(&rc, p, parent, layout, values, valueCount);
}

void freeRun(CpiRunLayout* layout) {
  if (layout != nullptr && offersPreparedRuns()) cpiFreeRun(layout);
}

bool toMbs437ByCharacter(const char16_t* text, char* out, int32_t count) {
  // The characters this thread converted, by their low byte: one each.
  struct Known {
    char16_t character;
    char byte;
    bool set;
  };
  thread_local std::array<Known, 256> known{};
  for (int32_t i = 0; i < count; ++i) {
    const char16_t c = text[i];
    if (c >= u' ' && c <= u'~') {
      out[i] = static_cast<char>(c);
      continue;
    }
    // Characters with the same low byte share an entry and displace each other: U+00E9 and U+01E9
    // both use entry 0xE9. The full character is therefore compared before the byte is used.
    Known& k = known[c & 0xFF];
    // The set flag matters for U+0000, which would otherwise match a zeroed entry that was never
    // converted.
    if (!k.set || k.character != c) {
      int rc = 0;
      char byte = 0;
      toMbs(rc, &c, &byte, 1, kCodePage437);
      // A refused character is not stored, so the entry keeps its earlier content and the host is
      // asked again next time.
      if (rc != 0) return false;
      k = Known{c, byte, true};
    }
    out[i] = k.byte;
  }
  return true;
}

// Switch before asking for a name table: a table already obtained still works in wrappers that do
// not look at the mode.
void useElementCallsForTesting(ElementCalls calls) {
  gElementCalls.store(calls, std::memory_order_relaxed);
}

}  // namespace broker

std::u16string widen437(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  // An empty view may carry a null data pointer, so the host is not called for it.
  if (text.empty()) return out;
  int rc = 0;
  broker::toUcs(rc, text.data(), out.data(), static_cast<int32_t>(text.size()), kCodePage437);
  if (rc != 0) out.clear();
  return out;
}

std::string narrow437(std::u16string_view text) {
  std::string out(text.size(), '\0');
  if (text.empty()) return out;
  int rc = 0;
  broker::toMbsFast(rc, text.data(), out.data(), static_cast<int32_t>(text.size()),
                    kCodePage437);
  // A failed conversion can leave part of the text in out; clearing it keeps that from passing as
  // a result.
  if (rc != 0) out.clear();
  return out;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // One byte more for the terminator vsnprintf writes, cut off afterwards: "ab" gives n = 2, a
    // buffer of 3 and a final size of 2.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// Passes on the recorded module, line and function, so the exception names the place of the first
// rejection, not this one.
void raiseRejection(const Rejection& r) {
  raiseError(r.module, r.line, r.function, r.number, r.traceText, r.inserts);
}

void raiseError(const char* module, int line, const char* function, uint32_t number,
                const std::string& traceText, const std::vector<std::string>& inserts) {
  // The host takes the inserts as a null-ended variadic list, so the list is spread here.
  const char* a[kMaxInserts] = {};
  size_t n = inserts.size() < kMaxInserts ? inserts.size() : kMaxInserts;
  // These pointers borrow from inserts, which must stay alive and unchanged until the host call.
  for (size_t i = 0; i < n; ++i) a[i] = inserts[i].c_str();
  int rc = 0;
  const char* t = traceText.c_str();
  // The cases have no break: they rely on cciThrowException not returning.
  switch (n) {
    case 0:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, nullptr);
    case 1:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, a[0], nullptr);
    case 2:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, a[0], a[1], nullptr);
    case 3:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, a[0], a[1], a[2], nullptr);
    case 4:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, a[0], a[1], a[2], a[3], nullptr);
    case 5:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, a[0], a[1], a[2], a[3], a[4], nullptr);
    // Reached only with n = 6, as n is capped above: eight inserts also end here, without the last
    // two. Raising kMaxInserts needs a further case, or the extra inserts would be lost.
    default:
      cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, module, line, function, kErrorCatalog,
                        number, t, a[0], a[1], a[2], a[3], a[4], a[5], nullptr);
  }
}

}  // namespace veskor
