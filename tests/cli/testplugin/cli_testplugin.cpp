// A small parser plug-in for the command-line tests: class "ACORD" of factory "CliTestFactory".
//
// A message is segments located by their three-digit length field at bytes 4-6, control
// characters (below 32) skipped between them, the last one 3MTG. Each segment becomes a name
// element "_" + code with one name-value child "data" holding the whole segment; writing puts
// the data values back one after another. A message whose MessageSet is "SYSTMGMT" is read as
// "0000" "0000" + command (8) + operands, and its reply is a folder "Reply" with the fields
// "command", "operands", "metadir" (ACORDMETADIR as it was when the plug-in was loaded) and
// "contexts" (how many contexts were created so far).
// Rejections raise exceptions shaped like the real plug-in's. One flaw is deliberate, for the
// round-trip tests: writing turns every 'q' into 'Q'.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "host/include/plugin_api.h"

namespace {

// Message number for both a segment header cut off by the end of the message and a length field
// that is not usable.
constexpr uint32_t kBadLength = 0xcfff0014;
constexpr uint32_t kNoTrailer = 0xcfff000b;
constexpr uint32_t kNoMetadata = 0xcfff0017;
constexpr uint32_t kTooShort = 0xcfff0019;

// ACORDMETADIR at load time.
std::u16string metadataDirectory;
// A running total: deleteContext never lowers it, so it is not the number of live contexts. Atomic
// so that contexts created on different threads are all counted.
std::atomic<int> contextsCreated{0};

// State kept between the callbacks of one parser. The bytes pointer is borrowed from the host's
// buffer, which must still be there when a later navigation reads it.
struct Context {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  int32_t ccsid = 437;
  bool management = false;
  bool parsed = false;
};

// The line and function are literals chosen by the caller, not positions in this source. Callers
// go on as if the check had passed, so this must leave by exception.
[[noreturn]] void fail(int line, const char* function, uint32_t number, const std::string& trace,
                       const std::string& insert1, const std::string& insert2) {
  int rc = 0;
  cciThrowException(&rc, CCI_EXCEPTION_TYPE_PARSER, "cliplugin", line, function, u"acorderr",
                    number, trace.c_str(), insert1.c_str(), insert2.c_str(),
                    static_cast<const char*>(nullptr));
}

std::u16string elementName(CciElement* element) {
  int rc = 0;
  char16_t buffer[256];
  cpiElementName(&rc, element, buffer, 256);
  return rc == 0 ? std::u16string(buffer) : std::u16string();
}

// The property of that name in the message's properties folder, or null.
CciElement* property(CciParser* parser, const std::u16string& name) {
  int rc = 0;
  // The folder is reached from outside the parser's own tree: up from the parser root to its
  // parent, then down to that parent's first child.
  CciElement* root = cpiRootElement(&rc, parser);
  CciElement* top = rc == 0 ? cpiParent(&rc, root) : nullptr;
  CciElement* folder = rc == 0 && top ? cniFirstChild(&rc, top) : nullptr;
  CciElement* item = rc == 0 && folder ? cniFirstChild(&rc, folder) : nullptr;
  while (rc == 0 && item) {
    if (elementName(item) == name) return item;
    item = cniNextSibling(&rc, item);
  }
  return nullptr;
}

// One byte gives one character. The range is not checked here, so callers must first make sure
// that it lies inside the message and that count is not negative.
std::u16string toText(const Context& context, int32_t from, int32_t count) {
  std::u16string text(static_cast<size_t>(count), u' ');
  int rc = 0;
  cciMbsToUcs(&rc, context.bytes + from, text.data(), count, context.ccsid);
  return text;
}

// A null value makes a plain name element. Both completeness flags are set at creation, since
// children are added by this plug-in at once and never on demand.
CciElement* add(CciParser* parser, CciElement* parent, int32_t type, const std::u16string& name,
                const std::u16string* value) {
  int rc = 0;
  CciElement* element = cpiCreateAndInitializeElement(&rc, parser, type, name.c_str(), 1, 1);
  if (value) cpiSetElementCharacterValue(&rc, element, value->data(), static_cast<int32_t>(value->size()));
  cpiAddAsLastChild(&rc, parent, element);
  return element;
}

// Builds the whole tree in one pass. A rejection part way leaves the segments before it attached
// to the root.
void buildMessage(CciParser* parser, Context& context) {
  int rc = 0;
  CciElement* root = cpiRootElement(&rc, parser);
  if (context.management) {
    CciElement* reply = add(parser, root, CPI_ELEMENT_TYPE_NAME, u"Reply", nullptr);
    std::u16string command = toText(context, 8, 8);
    // parseBuffer has already refused anything under 16 bytes, so the count cannot be negative; a
    // message of exactly 16 gives empty operands.
    std::u16string operands = toText(context, 16, context.length - 16);
    add(parser, reply, CPI_ELEMENT_TYPE_NAME_VALUE, u"command", &command);
    add(parser, reply, CPI_ELEMENT_TYPE_NAME_VALUE, u"operands", &operands);
    add(parser, reply, CPI_ELEMENT_TYPE_NAME_VALUE, u"metadir", &metadataDirectory);
    std::string count = std::to_string(contextsCreated.load());
    std::u16string contexts(count.begin(), count.end());
    add(parser, reply, CPI_ELEMENT_TYPE_NAME_VALUE, u"contexts", &contexts);
  } else {
    int32_t pos = 0;
    std::u16string code;
    while (pos < context.length) {
      if (context.length - pos < 7) fail(133, "parseSegments", kBadLength, "Segment header cut off", std::to_string(pos), "");
      // Decoded before the digits are tested, so a message in another code page is checked by its
      // characters and not by its raw bytes.
      std::u16string header = toText(context, pos, 7);
      code = header.substr(0, 4);
      int32_t length = 0;
      // "060" goes 0, 6, 60. A character that is no digit leaves -1, which the range check below
      // rejects with the same error as a bad number.
      for (size_t i = 4; i < 7; ++i) {
        if (header[i] < u'0' || header[i] > u'9') { length = -1; break; }
        length = length * 10 + (header[i] - u'0');
      }
      // The lower bound also guarantees that pos moves forward. The upper bound keeps toText
      // inside the buffer: length 60 at offset 100 of 150 bytes is refused, as only 50 remain.
      if (length < 10 || length > context.length - pos) {
        std::string lengthText(header.begin() + 4, header.end());
        fail(558, "parseSegments", kBadLength,
             "Invalid length (" + lengthText + ") found at offset (" + std::to_string(pos) + ")",
             lengthText, std::to_string(pos));
      }
      std::u16string data = toText(context, pos, length);
      CciElement* segment = add(parser, root, CPI_ELEMENT_TYPE_NAME, u"_" + code, nullptr);
      add(parser, segment, CPI_ELEMENT_TYPE_NAME_VALUE, u"data", &data);
      pos += length;
      while (pos < context.length && toText(context, pos, 1)[0] < 32) ++pos;
    }
    // code still holds the last segment's code here, so an empty message fails too, with code
    // never set.
    if (code != u"3MTG") fail(600, "checkMessageFormat", kNoTrailer, "No message trailer group found", "", "");
  }
  cpiSetElementCompletePrevious(&rc, root, 1);
  cpiSetElementCompleteNext(&rc, root, 1);
}

void* createContext(CciParser*) {
  // A failed allocation comes back as null instead of an exception, and is not counted.
  Context* context = new (std::nothrow) Context;
  if (context) contextsCreated.fetch_add(1);
  return context;
}

void deleteContext(CciParser*, void* context) { delete static_cast<Context*>(context); }

// Shared by reading and writing, each of which resets the context first, so a missing property
// leaves the defaults: code page 437 and no management.
void readProperties(CciParser* parser, Context& context) {
  int rc = 0;
  if (CciElement* ccsid = property(parser, u"CodedCharSetId")) {
    int64_t value = cpiElementIntegerValue(&rc, ccsid);
    if (rc == 0 && value > 0) context.ccsid = static_cast<int32_t>(value);
  }
  if (CciElement* set = property(parser, u"MessageSet")) {
    char16_t value[64];
    // Cleared so that a failed read of the code page does not make the message set look
    // unreadable.
    rc = 0;
    cpiElementCharacterValue(&rc, set, value, 64);
    context.management = rc == 0 && std::u16string(value) == u"SYSTMGMT";
  }
}

// Only records where the message lies and how to read it; segments are not checked until the first
// navigation. Claims everything from offset to the end of the buffer.
int32_t parseBuffer(CciParser* parser, void* raw, int32_t offset) {
  Context& context = *static_cast<Context*>(raw);
  context = Context{};
  int rc = 0;
  context.bytes = cpiBufferPointer(&rc, parser) + offset;
  context.length = cpiBufferSize(&rc, parser) - offset;
  readProperties(parser, context);
  if (context.management && context.length < 16) {
    fail(883, "executeManagementCommand", kTooShort,
         "Management message too short (" + std::to_string(context.length) + ")",
         std::to_string(context.length), "");
  }
  return context.length;
}

// Serves all four navigation callbacks: whichever comes first builds everything, and the rest find
// the work done.
void navigate(CciParser* parser, void* raw, CciElement*) {
  Context& context = *static_cast<Context*>(raw);
  if (context.parsed) return;
  // Set before building, so that navigating again after a rejection does not add the same segments
  // twice.
  context.parsed = true;
  buildMessage(parser, context);
}

int32_t writeBuffer(CciParser* parser, void* raw) {
  Context& context = *static_cast<Context*>(raw);
  context = Context{};
  readProperties(parser, context);
  int rc = 0;
  CciElement* root = cpiRootElement(&rc, parser);
  for (CciElement* segment = cpiFirstChild(&rc, root); segment; segment = cpiNextSibling(&rc, segment)) {
    std::u16string name = elementName(segment);
    CciElement* data = cpiFirstChild(&rc, segment);
    // Five characters are "_" and the four-character code, as in "_5PIN". The management element
    // "Reply" also has five but fails on the first one, so such a tree cannot be written.
    if (name.size() != 5 || name[0] != u'_' || !data || elementName(data) != u"data") {
      std::string code;
      for (char16_t c : name.substr(0, 5)) code += static_cast<char>(c < 0x80 ? c : '?');
      fail(1526, "createOutputSegment", kNoMetadata,
           "Error 110 getting meta data for segment " + code + "\n", code, "0");
    }
    char16_t value[1024];
    // The count includes the terminator: "abc" gives 4, and 3 bytes are written.
    int32_t count = cpiElementCharacterValue(&rc, data, value, 1024);
    if (rc != 0 || count < 1) continue;
    std::string bytes(static_cast<size_t>(count - 1), ' ');
    for (int32_t i = 0; i + 1 < count; ++i) {
      if (value[i] == u'q') value[i] = u'Q';
    }
    cciUcsToMbs(&rc, value, bytes.data(), count - 1, context.ccsid);
    cpiAppendToBuffer(&rc, parser, bytes.data(), count - 1);
  }
  return cpiBufferSize(&rc, parser);
}

int32_t alwaysTrue(CciParser*, void*) { return 1; }

}  // namespace

CCI_PLUGIN_EXPORT CciParserFactory* qelGetParserFactory(void) {
  const char* directory = std::getenv("ACORDMETADIR");
  if (directory) metadataDirectory.assign(directory, directory + std::strlen(directory));
  // Static because the host is given its address and calls through it after this function returns.
  // Entries not assigned below stay null.
  static ParserCallbackTable table{};
  table.createContext = createContext;
  table.deleteContext = deleteContext;
  table.parseBuffer = parseBuffer;
  table.parseFirstChild = navigate;
  table.parseLastChild = navigate;
  table.parsePreviousSibling = navigate;
  table.parseNextSibling = navigate;
  table.writeBuffer = writeBuffer;
  table.alwaysTrue = alwaysTrue;
  int rc = 0;
  CciParserFactory* factory = cpiCreateParserFactory(&rc, u"CliTestFactory");
  if (factory) cpiDefineParserClass(&rc, factory, u"ACORD", &table);
  return factory;
}
