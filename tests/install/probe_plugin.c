/* The smallest plug-in a plug-in author could write against the installed package: it
 * registers one parser class, PROBE, whose callbacks do nothing. Built in C, it also shows
 * that the installed plugin_api.h serves C as well as C++. */
#include <plugin_api.h>

static void* createContext(CciParser* parser) {
  (void)parser;
  return 0;
}
static void deleteContext(CciParser* parser, void* context) {
  (void)parser;
  (void)context;
}
static int32_t parseBuffer(CciParser* parser, void* context, int32_t offset) {
  (void)parser;
  (void)context;
  (void)offset;
  return 0;
}
static void navigate(CciParser* parser, void* context, CciElement* element) {
  (void)parser;
  (void)context;
  (void)element;
}
static int32_t writeBuffer(CciParser* parser, void* context) {
  (void)parser;
  (void)context;
  return 0;
}

CCI_PLUGIN_EXPORT CciParserFactory* qelGetParserFactory(void) {
  static ParserCallbackTable table;
  table.createContext = createContext;
  table.deleteContext = deleteContext;
  table.parseBuffer = parseBuffer;
  table.parseFirstChild = navigate;
  table.parseLastChild = navigate;
  table.parsePreviousSibling = navigate;
  table.parseNextSibling = navigate;
  table.writeBuffer = writeBuffer;
  int rc = 0;
  CciParserFactory* factory = cpiCreateParserFactory(&rc, u"ProbeFactory");
  if (factory) cpiDefineParserClass(&rc, factory, u"PROBE", &table);
  return factory;
}
