// Registration of the parser class "ACORD" and its callbacks: the context lifecycle, the
// on-demand parse protocol and the per-callback timing. The work itself lives in acordsub
// (framing, decoding, writing), mgmtmsg (statistics, management messages) and metadata.
#include "plugin/Veskor.h"

#include <atomic>
#include <new>

#include "plugin/acordsub.h"
#include "plugin/broker.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"
#include "plugin/parsubs.h"

namespace veskor {

namespace {

constexpr char16_t kFactoryName[] = u"AcordParserFactory";
constexpr char16_t kClassName[] = u"ACORD";

// Changed indivisibly: exactly one deleteContext sees the count reach 0.
std::atomic<int32_t> gLiveContexts{0};
// The broker copies the table when the class is defined; it is filled once per load.
ParserCallbackTable gCallbacks;

ParserContext& contextOf(void* context) { return *static_cast<ParserContext*>(context); }

// A context that still holds the working copy of an earlier message gives it up, and that
// message enters the maxima and minima.
void retireMessage(ParserContext& ctx) {
  if (ctx.workingCopy == nullptr) return;
  releaseWorkingCopy(ctx);
  foldMessageStatistics(ctx.parseTime, ctx.workingLength);
}

// The common frame of the four navigation callbacks: prepare the message on the first
// call, then parse whole segments until stopped() holds or the message is used up.
template <typename StopCondition>
void navigate(CciParser* parser, ParserContext& ctx, StopCondition stopped) {
  if (ctx.isManagementMessage) {
    // A management message answers with its reply tree; it is never prepared, parsed or
    // timed.
    buildManagementReply(parser, ctx);
    return;
  }
  // A rejected message stays rejected: the same exception again, and nothing prepared,
  // parsed, built or counted a second time.
  if (ctx.rejection != nullptr) raiseRejection(*ctx.rejection);
  const bool prepare = ctx.position == 0;
  // A call that finds its answer already in the tree does nothing, not even read the clock.
  if (!prepare && (ctx.position >= ctx.workingLength || stopped())) return;
  startTimer(ctx);
  {
    CallbackFrame frame(ctx);
    if (prepare) prepareWorkingCopy(ctx);
    while (!stopped() && ctx.position < ctx.workingLength) parseMessage(parser, ctx);
  }
  uint32_t t = elapsedMilliseconds(ctx);
  // Most callbacks last well under a millisecond: adding their 0 would change nothing but
  // would still take the shared counter's line from the other threads.
  if (t != 0) addToCounter(statistics().parseTimeTotal, static_cast<int32_t>(t));
  ctx.parseTime = static_cast<int32_t>(static_cast<uint32_t>(ctx.parseTime) + t);
}

}  // namespace

void* createContext(CciParser*) {
  ParserContext* ctx = new (std::nothrow) ParserContext{};
  if (ctx == nullptr) return nullptr;
  resetContext(*ctx);
  gLiveContexts.fetch_add(1, std::memory_order_acq_rel);
  return ctx;
}

void deleteContext(CciParser*, void* context) {
  if (context == nullptr) return;
  ParserContext* ctx = static_cast<ParserContext*>(context);
  if (ctx->workingCopy != nullptr) {
    foldMessageStatistics(ctx->parseTime, ctx->workingLength);
    releaseWorkingCopy(*ctx);
  }
  releaseRejection(*ctx);
  delete ctx;
  if (gLiveContexts.fetch_sub(1, std::memory_order_acq_rel) == 1) writeStatisticsFile();
}

int32_t parseBuffer(CciParser* parser, void* context, int32_t offset) {
  ParserContext& ctx = contextOf(context);
  retireMessage(ctx);
  resetContext(ctx);
  int rc = 0;
  uint8_t* buffer = broker::bufferPointer(rc, parser);
  int32_t size = broker::bufferSize(rc, parser);
  if (buffer == nullptr || size < 0) size = 0;
  // An offset outside the buffer binds an empty message rather than bytes outside it.
  if (offset < 0 || offset > size) offset = size;
  ctx.messageStart = buffer == nullptr ? nullptr : buffer + offset;
  ctx.position = 0;
  ctx.bufferSize = size;
  ctx.currentElement = broker::rootElement(rc, parser);
  ctx.messageLength = size - offset;
  ctx.workingLength = ctx.messageLength;
  applyCodePageAndEncoding(ctx, parser);
  ctx.integerReversed = (ctx.encoding & 0x2) != 0;
  ctx.decimalReversed = (ctx.encoding & 0x20) != 0;
  ctx.rootElement = broker::rootElement(rc, parser);
  ctx.isManagementMessage = checkManagementMessage(parser);
  if (ctx.isManagementMessage) {
    // The request is read as it stands: no run expansion, no framing check.
    allocateWorkingCopy(ctx, ctx.messageLength);
    if (ctx.messageLength > 0) {
      broker::toUcs(rc, ctx.messageStart, ctx.workingCopy, ctx.messageLength, ctx.codedCharSetId);
    }
    executeManagementCommand(parser, ctx);
  }
  return size - offset;
}

void parseFirstChild(CciParser* parser, void* context, CciElement* element) {
  navigate(parser, contextOf(context), [&] { return broker::isCompletePrevious(element); });
}

void parseLastChild(CciParser* parser, void* context, CciElement* element) {
  navigate(parser, contextOf(context), [&] { return broker::isCompleteNext(element); });
}

void parsePreviousSibling(CciParser* parser, void* context, CciElement* element) {
  navigate(parser, contextOf(context), [&] {
    int rc = 0;
    CciElement* up = broker::parent(rc, element);
    if (up != nullptr && broker::isCompletePrevious(up)) return true;
    return broker::previousSibling(rc, element) != nullptr;
  });
}

void parseNextSibling(CciParser* parser, void* context, CciElement* element) {
  navigate(parser, contextOf(context), [&] {
    int rc = 0;
    CciElement* up = broker::parent(rc, element);
    if (up != nullptr && broker::isCompleteNext(up)) return true;
    return broker::nextSibling(rc, element) != nullptr;
  });
}

int32_t writeBuffer(CciParser* parser, void* context) {
  ParserContext& ctx = contextOf(context);
  retireMessage(ctx);
  resetContext(ctx);
  startTimer(ctx);
  applyCodePageAndEncoding(ctx, parser);
  int32_t written = 0;
  {
    CallbackFrame frame(ctx);
    written = writeTree(parser, ctx);
  }
  recordWriteStatistics(written, static_cast<int32_t>(elapsedMilliseconds(ctx)));
  int rc = 0;
  return broker::bufferSize(rc, parser);
}

int32_t alwaysTrue(CciParser*, void*) { return 1; }

int32_t liveContextCount() { return gLiveContexts.load(std::memory_order_acquire); }

const char* versionVeskor() { return "Veskor V1.0 Release version (" __DATE__ " " __TIME__ ")"; }

}  // namespace veskor

CCI_PLUGIN_EXPORT CciParserFactory* qelGetParserFactory(void) {
  using namespace veskor;
  statistics().loadTime.store(static_cast<int64_t>(systemTime()), std::memory_order_relaxed);
  gCallbacks = ParserCallbackTable{};
  gCallbacks.createContext = createContext;
  gCallbacks.deleteContext = deleteContext;
  gCallbacks.parseBuffer = parseBuffer;
  gCallbacks.parseFirstChild = parseFirstChild;
  gCallbacks.parseLastChild = parseLastChild;
  gCallbacks.parsePreviousSibling = parsePreviousSibling;
  gCallbacks.parseNextSibling = parseNextSibling;
  gCallbacks.writeBuffer = writeBuffer;
  gCallbacks.alwaysTrue = alwaysTrue;
  initMetadata();
  int rc = 0;
  CciParserFactory* factory = cpiCreateParserFactory(&rc, kFactoryName);
  if (factory != nullptr) cpiDefineParserClass(&rc, factory, kClassName, &gCallbacks);
  return factory;
}
