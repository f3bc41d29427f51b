// A tiny parser plug-in for the host's tests, loaded through its export like any plug-in.
// It parses one segment per step and keeps the completion flags as a lazy parser must: the
// root becomes complete-previous after its first segment and complete-next at the end; a
// segment element is created incomplete and completed once its fields are in.
//
// TESTPLUGIN_VARIANT builds the faulty plug-ins of the loader tests:
//   0 a working plug-in (factory "TestFactory", classes "TEST" and "TEST2")
//   1 the export returns no factory     2 the factory has no class
//   3 the export raises                 4 the factory is refused (its name is taken twice)
// (a plug-in without the export is testplugin_noexport.cpp).
#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "plugin_api.h"
#include "testplugin.h"

#ifndef TESTPLUGIN_VARIANT
#define TESTPLUGIN_VARIANT 0
#endif

namespace {

// Atomic, so contexts created on different threads still get distinct serials. The count is raised
// before it is read, which gives the first context serial 1.
std::atomic<int32_t> contextsCreated{0};

TestContext* ctx(void* context) { return static_cast<TestContext*>(context); }

// A message property, found as a plug-in finds it: root -> top -> properties folder.
CciElement* findProperty(CciParser* parser, const std::u16string& wanted) {
  int rc = 0;
  CciElement* e = cpiRootElement(&rc, parser);
  if (rc != 0 || e == nullptr) return nullptr;
  e = cpiParent(&rc, e);
  if (rc != 0 || e == nullptr) return nullptr;
  e = cniFirstChild(&rc, e);
  if (rc != 0 || e == nullptr) return nullptr;
  for (e = cniFirstChild(&rc, e); e != nullptr && rc == 0; e = cniNextSibling(&rc, e)) {
    char16_t name[64];
    cpiElementName(&rc, e, name, 64);
    if (rc == 0 && std::u16string(name) == wanted) return e;
  }
  return nullptr;
}

// Reading and writing both take the code page from here. A missing or unreadable property gives
// 437 rather than an error.
int32_t lookupCcsid(CciParser* parser) {
  int rc = 0;
  CciElement* e = findProperty(parser, u"CodedCharSetId");
  if (e == nullptr) return 437;
  int64_t value = cpiElementIntegerValue(&rc, e);
  return rc == 0 ? static_cast<int32_t>(value) : 437;
}

bool messageSetIs(CciParser* parser, const std::u16string& wanted) {
  int rc = 0;
  CciElement* e = findProperty(parser, u"MessageSet");
  char16_t value[16];
  // The order of these tests matters: the null check guards the read, and the read must run before
  // rc and value are looked at.
  return e != nullptr && cpiElementCharacterValue(&rc, e, value, 16) > 0 && rc == 0 &&
         std::u16string(value) == wanted;
}

void* createContext(CciParser*) {
  // With nothrow, running out of memory is reported as a null context instead of a C++ exception
  // leaving the callback.
  auto* context = new (std::nothrow) TestContext();
  if (context != nullptr) context->serial = ++contextsCreated;
  return context;
}

// The cast back to TestContext is needed, since deleting through a void pointer would not run the
// destructor.
void deleteContext(CciParser*, void* context) { delete ctx(context); }

// Binds a message without decoding it: prepare() does that at the first navigation. One context
// serves many messages, so each piece of per-message state is reset here, while boundMessages
// keeps counting. The result is the number of bytes from the offset to the end, so a 100-byte
// buffer with offset 20 gives 80.
int32_t parseBuffer(CciParser* parser, void* context, int32_t offset) {
  TestContext* c = ctx(context);
  int rc = 0;
  c->offset = offset;
  c->boundMessages += 1;
  c->segmentsParsed = 0;
  c->working.clear();
  c->prepared = false;
  c->position = 0;
  c->ccsid = lookupCcsid(parser);
  if (messageSetIs(parser, u"RAISE")) {
    cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, "testplugin", 66, "parseBuffer",
                      kTestCatalog, kTestErrorNumber, "Refused at bind", nullptr);
  }
  return cpiBufferSize(&rc, parser) - offset;
}

// Runs once per bound message; later calls return at the prepared flag. It relies on the offset
// and ccsid that parseBuffer stored.
void prepare(CciParser* parser, TestContext* c) {
  if (c->prepared) return;
  int rc = 0;
  const uint8_t* bytes = cpiBufferPointer(&rc, parser) + c->offset;
  int32_t size = cpiBufferSize(&rc, parser) - c->offset;
  // One UTF-16 unit per byte. The length is not changed after the conversion, and done() measures
  // position against it.
  c->working.assign(static_cast<size_t>(size), u'\0');
  cciMbsToUcs(&rc, bytes, c->working.data(), size, c->ccsid);
  c->prepared = true;
}

// The new element is not yet in the tree; the caller has to attach it.
CciElement* create(CciParser* parser, int32_t type, const std::u16string& name, int complete) {
  int rc = 0;
  return cpiCreateAndInitializeElement(&rc, parser, type, name.c_str(), 1, complete);
}

// Parses the segment at `position` under the root.
void parseSegment(CciParser* parser, TestContext* c) {
  int rc = 0;
  CciElement* root = cpiRootElement(&rc, parser);
  size_t end = c->working.find(u'|', c->position);
  if (end == std::u16string::npos) end = c->working.size();
  std::u16string segment = c->working.substr(c->position, end - c->position);
  size_t start = c->position;
  // Steps over the separator, before anything below can raise. With "A:x=1,y|B" the first call
  // finds end 7 and moves to 8; the second finds no separator, takes end 9 and stays there, which
  // is the end of the text. A separator at the very end therefore adds no empty segment.
  c->position = end < c->working.size() ? end + 1 : end;
  size_t colon = segment.find(u':');
  // Without a colon this takes the whole segment as the name, and the field loop below is skipped.
  std::u16string name = segment.substr(0, colon);
  if (name == u"!ERR") {
    char position[16];
    std::snprintf(position, sizeof position, "%zu", start);
    cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, "testplugin", 77, "parseSegment",
                      kTestCatalog, kTestErrorNumber, "Bad segment at %s", "!ERR", position,
                      nullptr);
  }
  CciElement* element = create(parser, CPI_ELEMENT_TYPE_NAME, name, 0);
  cpiAddAsLastChild(&rc, root, element);
  // Segments are only ever added at the end, so once one is attached the root's first child is
  // settled. Setting the flag again for later segments changes nothing.
  cpiSetElementCompletePrevious(&rc, root, 1);
  if (colon != std::u16string::npos) {
    std::u16string fields = segment.substr(colon + 1);
    size_t from = 0;
    // The test is <= so that an empty last field still counts. "x=1,y" runs with from at 0 and 4
    // and stops at 6, while "A:" gives one field with an empty name.
    while (from <= fields.size()) {
      size_t comma = fields.find(u',', from);
      if (comma == std::u16string::npos) comma = fields.size();
      std::u16string field = fields.substr(from, comma - from);
      size_t equals = field.find(u'=');
      CciElement* f = create(parser, CPI_ELEMENT_TYPE_NAME_VALUE, field.substr(0, equals), 1);
      // Only the first equals sign splits, so "a=b=c" is field "a" with value "b=c". A field
      // without one gets no value at all.
      if (equals != std::u16string::npos) {
        std::u16string value = field.substr(equals + 1);
        cpiSetCharacterValueFromBuffer(&rc, f, value.data(), static_cast<int32_t>(value.size()));
      }
      cpiAddAsLastChild(&rc, element, f);
      from = comma + 1;
    }
  }
  cpiSetElementCompletePrevious(&rc, element, 1);
  cpiSetElementCompleteNext(&rc, element, 1);
  c->segmentsParsed += 1;
  if (c->position >= c->working.size()) cpiSetElementCompleteNext(&rc, root, 1);
}

// Also true before prepare() has run, as the text is then empty and position is 0. That is why
// each navigation callback calls prepare() first.
bool done(TestContext* c) { return c->position >= c->working.size(); }

int flag(int32_t (*read)(int*, CciElement*), CciElement* e) {
  int rc = 0;
  return read(&rc, e);
}

// On the root this parses at most one segment, as the first one sets the flag. A segment element
// is already complete when parseSegment returns, so nothing more is read for it.
void parseFirstChild(CciParser* parser, void* context, CciElement* e) {
  TestContext* c = ctx(context);
  prepare(parser, c);
  while (flag(cpiElementCompletePrevious, e) != 1 && !done(c)) parseSegment(parser, c);
}

// The root's last child is known only once the text is used up, so this parses all remaining
// segments.
void parseLastChild(CciParser* parser, void* context, CciElement* e) {
  TestContext* c = ctx(context);
  prepare(parser, c);
  while (flag(cpiElementCompleteNext, e) != 1 && !done(c)) parseSegment(parser, c);
}

void parsePreviousSibling(CciParser* parser, void* context, CciElement* e) {
  TestContext* c = ctx(context);
  prepare(parser, c);
  int rc = 0;
  CciElement* parent = cpiParent(&rc, e);
  while (!done(c) && flag(cpiElementCompletePrevious, parent) != 1 &&
         cpiPreviousSibling(&rc, e) == nullptr) {
    parseSegment(parser, c);
  }
}

// Parses until a sibling appears after the element, normally one segment. For a field, the parent
// is a finished segment and the loop does not run.
void parseNextSibling(CciParser* parser, void* context, CciElement* e) {
  TestContext* c = ctx(context);
  prepare(parser, c);
  int rc = 0;
  CciElement* parent = cpiParent(&rc, e);
  while (!done(c) && flag(cpiElementCompleteNext, parent) != 1 &&
         cpiNextSibling(&rc, e) == nullptr) {
    parseSegment(parser, c);
  }
}

// Appends text in the message's code page.
void append(CciParser* parser, int32_t ccsid, const std::u16string& text) {
  int rc = 0;
  std::string bytes(text.size(), '\0');
  cciUcsToMbs(&rc, text.data(), bytes.data(), static_cast<int32_t>(text.size()), ccsid);
  cpiAppendToBuffer(&rc, parser, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The returned length counts the terminator, hence n - 1. "ABC" fits the small buffer with n 4;
// "TEST" needs 5, so the name is read again into a buffer of that size. Other errors give an empty
// name.
std::u16string nameOf(CciElement* e) {
  int rc = 0;
  char16_t small[4];
  int32_t n = cpiElementName(&rc, e, small, 4);
  if (rc == 0) return std::u16string(small, static_cast<size_t>(n - 1));
  if (rc != CCI_RC_BUFFER_TOO_SMALL) return {};
  std::u16string name(static_cast<size_t>(n), u'\0');
  cpiElementName(&rc, e, name.data(), n);
  name.resize(static_cast<size_t>(n - 1));
  return name;
}

// Rebuilds the text form from the tree, the reverse of parseSegment: a segment "A" with field x of
// value "1" and field y without a value is written as "A:x=1,y". The decoded input is dropped
// first. The result is the size of the whole buffer, not just of what was appended.
int32_t writeBuffer(CciParser* parser, void* context) {
  TestContext* c = ctx(context);
  c->writes += 1;
  c->working.clear();
  c->prepared = false;
  int rc = 0;
  int32_t ccsid = lookupCcsid(parser);
  CciElement* root = cpiRootElement(&rc, parser);
  bool firstSegment = true;
  for (CciElement* s = cpiFirstChild(&rc, root); s != nullptr; s = cpiNextSibling(&rc, s)) {
    std::u16string text = firstSegment ? u"" : u"|";
    firstSegment = false;
    text += nameOf(s);
    bool firstField = true;
    for (CciElement* f = cpiFirstChild(&rc, s); f != nullptr; f = cpiNextSibling(&rc, f)) {
      text += firstField ? u":" : u",";
      firstField = false;
      text += nameOf(f);
      if (cniElementValueType(&rc, f) == CNI_VALUE_TYPE_CHARACTER) {
        char16_t buffer[2];
        // This first read serves to learn the length; the second fetches the value into a string
        // of that size.
        int32_t n = cpiElementCharacterValue(&rc, f, buffer, 2);
        std::u16string value(static_cast<size_t>(n), u'\0');
        cpiElementCharacterValue(&rc, f, value.data(), n);
        value.resize(static_cast<size_t>(n - 1));
        text += u"=" + value;
      } else if (cniElementValueType(&rc, f) == CNI_VALUE_TYPE_INTEGER) {
        std::string digits = std::to_string(cpiElementIntegerValue(&rc, f));
        // Digits and the minus sign are plain ASCII, so widening each char gives the right UTF-16
        // unit.
        text += u"=" + std::u16string(digits.begin(), digits.end());
      }
    }
    append(parser, ccsid, text);
  }
  return cpiBufferSize(&rc, parser);
}

int32_t alwaysTrue(CciParser*, void*) { return 1; }

// Static, because the class definitions are given its address; both classes share this one table.
ParserCallbackTable table;

}  // namespace

CCI_PLUGIN_EXPORT CciParserFactory* qelGetParserFactory(void) {
  // Clears the callbacks that are not assigned below.
  table = ParserCallbackTable{};
  table.createContext = createContext;
  table.deleteContext = deleteContext;
  table.parseBuffer = parseBuffer;
  table.parseFirstChild = parseFirstChild;
  table.parseLastChild = parseLastChild;
  table.parsePreviousSibling = parsePreviousSibling;
  table.parseNextSibling = parseNextSibling;
  table.writeBuffer = writeBuffer;
  table.alwaysTrue = alwaysTrue;
#if TESTPLUGIN_VARIANT == 1
  return nullptr;
#elif TESTPLUGIN_VARIANT == 3
  int rc = 0;
  cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, "testplugin", 1, "qelGetParserFactory",
                    kTestCatalog, kTestErrorNumber, "refusing to start", nullptr);
#else
  int rc = 0;
  CciParserFactory* factory = cpiCreateParserFactory(&rc, u"TestFactory");
#if TESTPLUGIN_VARIANT == 4
  // Replaces the first result, so the null check below tests the outcome of the second request.
  factory = cpiCreateParserFactory(&rc, u"TestFactory");
#endif
  if (factory == nullptr) return nullptr;
#if TESTPLUGIN_VARIANT != 2
  cpiDefineParserClass(&rc, factory, u"TEST", &table);
  cpiDefineParserClass(&rc, factory, u"TEST2", &table);
#endif
  return factory;
#endif
}
