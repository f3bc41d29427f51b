// Context reset, the callback timer, property lookups and tree search helpers.
#include "plugin/parsubs.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/broker.h"
#include "plugin/mgmtmsg.h"

namespace veskor {

namespace {

constexpr const char* kIgnoreFillerVariable = "ACORD_IGNORE_FILLER";
constexpr const char* kTolerantLengthsVariable = "ACORD_TOLERANT_LENGTHS";
constexpr const char* kUnknownSegmentsVariable = "ACORD_UNKNOWN_SEGMENTS";

// A switch of the environment: on when the variable holds a leading decimal integer above 0.
int32_t switchedOn(const char* variable) {
  // The null test must come before the call, because leadingInteger takes a string_view, which
  // must not be built from a null pointer.
  const char* v = std::getenv(variable);
  return (v != nullptr && leadingInteger(v) > 0) ? 1 : 0;
}

// The unknown-segments switch: on for the word "keep", as the host's option sets it, or for
// a number above 0 like the other switches.
int32_t unknownSegmentsOn() {
  const char* v = std::getenv(kUnknownSegmentsVariable);
  // Tested before the number, since "keep" has no leading digits and would read as 0, that is off.
  if (v != nullptr && std::strcmp(v, "keep") == 0) return 1;
  return switchedOn(kUnknownSegmentsVariable);
}
// Name buffer lengths of the two searches: sibling lookups compare short property names,
// path lookups read names of any realistic length.
constexpr int32_t kSiblingNameLength = 64;
constexpr int32_t kPathNameLength = 1023;
// Property values are read as at most this many characters.
constexpr size_t kPropertyTextSize = 255;

// True when the element's name reads into `length` characters and equals name.
bool nameEquals(CciElement* e, std::u16string_view name, char16_t* buffer, int32_t length) {
  int rc = 0;
  // The count includes the terminator: for "Tran" n is 5 and four units are compared. A name that
  // cannot be read counts as unequal.
  int32_t n = broker::elementName(rc, e, buffer, length);
  if (rc != 0 || n < 1) return false;
  return sameUnits(std::u16string_view(buffer, static_cast<size_t>(n - 1)), name);
}

// Gives 0 alike for a missing property, an unreadable value and text without digits, so callers
// cannot tell these from a real 0.
int32_t propertyNumber(CciParser* parser, std::u16string_view name) {
  CciElement* e = findProperty(parser, name);
  if (e == nullptr) return 0;
  char text[kPropertyTextSize];
  if (valueText(text, sizeof text, e, kCodePage437) != 0) return 0;
  return leadingInteger(text);
}

}  // namespace

int32_t leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding the value at 2147483648 keeps the next multiplication by ten far inside int64,
    // however many digits follow. It is one above INT32_MAX so that "-2147483648" still negates to
    // exactly INT32_MIN; without a minus sign the last test lowers it to 2147483647.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

void releaseWorkingCopy(ParserContext& ctx) {
  // The copy must come from new[], whereas the rejection below is a single object from new.
  // Clearing the pointer makes a second release harmless.
  delete[] ctx.workingCopy;
  ctx.workingCopy = nullptr;
}

void releaseRejection(ParserContext& ctx) {
  delete ctx.rejection;
  ctx.rejection = nullptr;
}

void resetContext(ParserContext& ctx) {
  releaseWorkingCopy(ctx);
  releaseRejection(ctx);
  // Both releases must come first, as this wipes their pointers. Raw zeroing also means
  // ParserContext may only hold fields for which zero bytes are a valid state; a std::string
  // member, for instance, would be corrupted. The switches are set afterwards or they would be
  // wiped too.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.ignoreFiller = switchedOn(kIgnoreFillerVariable);
  ctx.tolerantLengths = switchedOn(kTolerantLengthsVariable);
  ctx.unknownSegments = unknownSegmentsOn();
}

void startTimer(ParserContext& ctx) {
  uint64_t now = systemTime();
  ctx.timerStartHigh = static_cast<uint32_t>(now >> 32);
  ctx.timerStartLow = static_cast<uint32_t>(now);
}

uint32_t elapsedMilliseconds(const ParserContext& ctx) {
  uint64_t start = (static_cast<uint64_t>(ctx.timerStartHigh) << 32) | ctx.timerStartLow;
  // Dropping the high half limits the result to 0 to 429496 ms, a little over seven minutes; a
  // longer span starts again from 0. The division rounds down, so 25000 ticks give 2 ms.
  uint32_t ticks = static_cast<uint32_t>(systemTime() - start);
  return ticks / 10000u;
}

int32_t lookupCodedCharSetId(CciParser* parser) {
  return propertyNumber(parser, u"CodedCharSetId");
}

int32_t lookupEncoding(CciParser* parser) { return propertyNumber(parser, u"Encoding"); }

void applyCodePageAndEncoding(ParserContext& ctx, CciParser* parser) {
  ctx.codedCharSetId = lookupCodedCharSetId(parser);
  // Only 0 is replaced by the default; any other number, even a negative one, is kept as read.
  if (ctx.codedCharSetId == 0) ctx.codedCharSetId = kDefaultCodedCharSetId;
  ctx.encoding = lookupEncoding(parser);
  if (ctx.encoding == 0) ctx.encoding = kDefaultEncoding;
}

CciElement* findProperty(CciParser* parser, std::u16string_view name) {
  int rc = 0;
  CciElement* root = broker::rootElement(rc, parser);
  if (root == nullptr) return nullptr;
  // The properties folder is looked for beside the parser's root, not below it, hence the step up
  // before going down.
  CciElement* top = broker::parent(rc, root);
  if (top == nullptr) return nullptr;
  CciElement* folder = broker::nodeFirstChild(rc, top);
  if (folder == nullptr) return nullptr;
  CciElement* first = broker::nodeFirstChild(rc, folder);
  if (first == nullptr) return nullptr;
  return findSiblingByName(first, name);
}

CciElement* findSiblingByName(CciElement* element, std::u16string_view name) {
  char16_t buffer[kSiblingNameLength];
  for (CciElement* e = element; e != nullptr;) {
    int rc = 0;
    int32_t n = broker::elementName(rc, e, buffer, kSiblingNameLength);
    if (rc != 0 || n < 1) return nullptr;
    if (sameUnits(std::u16string_view(buffer, static_cast<size_t>(n - 1)), name)) return e;
    e = broker::nodeNextSibling(rc, e);
  }
  return nullptr;
}

bool hasPathName(CciElement* e, std::u16string_view name) {
  char16_t buffer[kPathNameLength];
  return nameEquals(e, name, buffer, kPathNameLength);
}

// For "Header.Version" the first pass takes "Header" (dot at 6), the second starts at 7 and finds
// no further dot, so its match is returned. There is no backtracking: if the first "Header" lacks
// a "Version", a later "Header" is not tried.
CciElement* findChildByPath(CciElement* parent, std::u16string_view path) {
  char16_t buffer[kPathNameLength];
  CciElement* found = parent;
  size_t start = 0;
  while (true) {
    size_t dot = path.find(u'.', start);
    // start never exceeds path.size(), so substr cannot throw. An empty path or a trailing dot
    // gives an empty name, which only an element with an empty name matches.
    std::u16string_view name =
        path.substr(start, dot == std::u16string_view::npos ? std::u16string_view::npos
                                                             : dot - start);
    int rc = 0;
    CciElement* e = broker::firstChild(rc, found);
    // An element with an unreadable name is passed over here, whereas findSiblingByName gives up
    // at one.
    while (e != nullptr && !nameEquals(e, name, buffer, kPathNameLength)) {
      e = broker::nextSibling(rc, e);
    }
    if (e == nullptr) return nullptr;
    found = e;
    if (dot == std::u16string_view::npos) return found;
    start = dot + 1;
  }
}

CciElement* valueElement(CciElement* element) {
  int rc = 0;
  int32_t type = broker::elementType(rc, element);
  if (rc != 0) return nullptr;
  if (type == CPI_ELEMENT_TYPE_VALUE || type == CPI_ELEMENT_TYPE_NAME_VALUE) return element;
  if (type != CPI_ELEMENT_TYPE_NAME) return nullptr;
  CciElement* child = broker::firstChild(rc, element);
  if (child == nullptr) return nullptr;
  int32_t childType = broker::elementType(rc, child);
  if (rc != 0 || childType != CPI_ELEMENT_TYPE_VALUE) return nullptr;
  return child;
}

int valueText(char* buffer, size_t size, CciElement* element, int32_t codePage) {
  // With no room even for the terminator, the buffer must not be touched.
  if (size == 0) return 1;
  buffer[0] = '\0';
  CciElement* v = element == nullptr ? nullptr : valueElement(element);
  if (v == nullptr) return 1;
  int rc = 0;
  int32_t valueType = broker::valueType(rc, v);
  if (rc != 0) return 1;
  const size_t limit = size - 1;
  if (valueType == CNI_VALUE_TYPE_INTEGER) {
    int64_t n = broker::integerValue(rc, v);
    if (rc != 0) return 1;
    char digits[24];
    // The longest int64 takes 20 characters, so digits always has room. to_chars writes no
    // terminator; the length comes from r.ptr. A small buffer keeps the leading digits: 12345 with
    // size 4 becomes "123".
    auto r = std::to_chars(digits, digits + sizeof digits, n);
    size_t len = static_cast<size_t>(r.ptr - digits);
    if (len > limit) len = limit;
    std::memcpy(buffer, digits, len);
    buffer[len] = '\0';
    return 0;
  }
  if (valueType != CNI_VALUE_TYPE_CHARACTER) return 1;
  // Read into size units (the value and its terminator when it fits); a longer value is
  // read whole and cut to its first size - 1 characters.
  std::u16string text(size, u'\0');
  int32_t count = broker::characterValue(rc, v, text.data(), static_cast<int32_t>(text.size()));
  // Here count is the length needed, terminator included. With size 255, a value of 300 characters
  // gives 301, is read again whole, and is then cut to 254.
  if (rc == CCI_RC_BUFFER_TOO_SMALL && count > 0) {
    text.assign(static_cast<size_t>(count), u'\0');
    rc = 0;
    count = broker::characterValue(rc, v, text.data(), count);
  }
  if (rc != 0 || count < 1) return 1;
  size_t n = static_cast<size_t>(count - 1);
  if (n > limit) n = limit;
  if (n > 0) {
    // The terminator is placed at n, the number of units converted, so codePage must yield one
    // byte per unit. An empty value skips the conversion and still succeeds with "".
    broker::toMbsFast(rc, text.data(), buffer, static_cast<int32_t>(n), codePage);
    if (rc != 0) {
      buffer[0] = '\0';
      return 1;
    }
  }
  buffer[n] = '\0';
  return 0;
}

const char* versionParsubs() {
  return "parsubs V1.0 Release version (" __DATE__ " " __TIME__ ")";
}

}  // namespace veskor
