// Statistics, the statistics file, and the management messages that act on the cache and
// answer with reply trees.
#include "plugin/mgmtmsg.h"

#include <limits.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mtd/file_io.h"
#include "plugin/Veskor.h"
#include "plugin/acordsub.h"
#include "plugin/broker.h"
#include "plugin/metadata.h"
#include "plugin/miscsubs.h"
#include "plugin/parsubs.h"
#include "plugin/trace.h"

namespace veskor {

// ---- statistics -----------------------------------------------------------------------------

ParserStatistics& statistics() {
  // The record is made on the first call, which the language makes safe when several threads
  // arrive at once. Callers get a reference to that one object, so what one thread counts is seen
  // by a reply built on another.
  static ParserStatistics stats;
  return stats;
}

// A compare-and-swap loop: with a maximum of 40 and v 70, the exchange stores 70 unless another
// thread changed the value first. If that thread stored 90, current becomes 90 and the loop ends
// without a write. Relaxed order is enough because no other data is published through the counter.
void raiseMaximum(std::atomic<int32_t>& maximum, int32_t v) {
  int32_t current = maximum.load(std::memory_order_relaxed);
  // A failed exchange reloads current; stop once the maximum is no longer below v.
  while (v > current && !maximum.compare_exchange_weak(current, v, std::memory_order_relaxed)) {
  }
}

// Works like raiseMaximum, except that 0 stands for "no value yet" and gives way to whatever
// comes. From 0, the values 8, 5 and 9 leave 8, 5 and 5. A v of 0 stores 0, so the next value is
// taken as if it were the first.
void lowerMinimum(std::atomic<int32_t>& minimum, int32_t v) {
  int32_t current = minimum.load(std::memory_order_relaxed);
  while ((current == 0 || v < current) &&
         !minimum.compare_exchange_weak(current, v, std::memory_order_relaxed)) {
  }
}

// Changes just these four extremes. The message count and the totals that the averages divide are
// not touched here, so a caller has to add to them separately.
void foldMessageStatistics(int32_t parseTime, int32_t workingLength) {
  ParserStatistics& s = statistics();
  raiseMaximum(s.maxParseTime, parseTime);
  lowerMinimum(s.minParseTime, parseTime);
  raiseMaximum(s.maxMessageSize, workingLength);
  lowerMinimum(s.minMessageSize, workingLength);
}

// Seven separate atomic updates, not one transaction: a record or reply built meanwhile may hold
// the new byte total with the old write count. That shifts an average slightly but corrupts
// nothing.
void recordWriteStatistics(int32_t bytes, int32_t milliseconds) {
  ParserStatistics& s = statistics();
  addToCounter(s.outputSizeTotal, bytes);
  raiseMaximum(s.maxWriteTime, milliseconds);
  lowerMinimum(s.minWriteTime, milliseconds);
  raiseMaximum(s.maxOutputMsg, bytes);
  lowerMinimum(s.minOutputMsg, bytes);
  addToCounter(s.writeTimeTotal, milliseconds);
  addToCounter(s.writeCount, 1);
}

// The test prevents a division by zero and also covers a 32-bit count that has wrapped below 0. A
// total of 1000 over 3 gives 333.
int32_t statisticsAverage(int32_t total, int32_t count) { return count > 0 ? total / count : 0; }

uint64_t systemTime() {
  // 100-ns intervals from 1601-01-01 to 1970-01-01 UTC.
  constexpr uint64_t kEpochDifference = 116444736000000000ULL;
  // system_clock counts from 1970, so the difference between the two epochs is added below. The
  // ratio 1/10000000 makes one tick 100 ns: one second after the 1970 epoch is 10000000 ticks, and
  // the result is 116444736010000000.
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since1970)
          .count();
  return kEpochDifference + static_cast<uint64_t>(ticks);
}

namespace {

// Shifts out the low byte first, so the stored order does not depend on the host: 0x01020304
// becomes 04 03 02 01. The offset is not checked; it must be at most 108 for the four bytes to fit
// in the record.
void putField(std::array<uint8_t, kStatisticsRecordSize>& record, int offset, uint32_t v) {
  for (int k = 0; k < 4; ++k) record[offset + k] = static_cast<uint8_t>(v >> (8 * k));
}
void putField(std::array<uint8_t, kStatisticsRecordSize>& record, int offset,
              const std::atomic<int32_t>& v) {
  // The cast keeps the bit pattern, so a total that has wrapped to -1 is stored as four bytes of
  // 0xFF.
  putField(record, offset, static_cast<uint32_t>(v.load(std::memory_order_relaxed)));
}
// A 64-bit time as two fields, the high half first.
void putTime(std::array<uint8_t, kStatisticsRecordSize>& record, int offset, uint64_t t) {
  // Each half is little-endian in itself, but the high half comes first, so the eight bytes are
  // not one little-endian 64-bit number. 0x0000000100000002 is stored as 01 00 00 00 02 00 00 00.
  putField(record, offset, static_cast<uint32_t>(t >> 32));
  putField(record, offset + 4, static_cast<uint32_t>(t));
}

}  // namespace

// The offsets are the layout that readers of the file rely on, so a field cannot move without
// changing what they read. The last one, at 108, ends exactly at 112. uncompressedSizeTotal has no
// field here; it shows up just as an average in the statistics reply.
std::array<uint8_t, kStatisticsRecordSize> buildStatisticsRecord(uint64_t writeTime) {
  const CacheCounters cache = cacheCounters();
  const ParserStatistics& s = statistics();
  std::array<uint8_t, kStatisticsRecordSize> r{};
  // Offset 0 is reserved and stays 0.
  putTime(r, 4, static_cast<uint64_t>(s.loadTime.load(std::memory_order_relaxed)));
  putTime(r, 12, writeTime);
  putField(r, 20, s.messageCount);
  putField(r, 24, s.segmentCount);
  putField(r, 28, s.writeCount);
  putField(r, 32, s.compressedMessages);
  putField(r, 36, s.invalidMsgCount);
  putField(r, 40, s.messageSizeTotal);
  putField(r, 44, s.maxMessageSize);
  putField(r, 48, s.minMessageSize);
  putField(r, 52, s.outputSizeTotal);
  putField(r, 56, s.maxOutputMsg);
  putField(r, 60, s.minOutputMsg);
  putField(r, 64, s.parseTimeTotal);
  putField(r, 68, s.writeTimeTotal);
  putField(r, 72, s.maxParseTime);
  putField(r, 76, s.minParseTime);
  putField(r, 80, s.maxWriteTime);
  putField(r, 84, s.minWriteTime);
  putField(r, 88, static_cast<uint32_t>(cache.useCounter));
  putField(r, 92, static_cast<uint32_t>(cache.filesOpened));
  putField(r, 96, static_cast<uint32_t>(cache.filesRemoved));
  putField(r, 100, static_cast<uint32_t>(cache.filesMax));
  putField(r, 104, s.displayFieldsTruncated);
  putField(r, 108, s.numericFieldsTruncated);
  return r;
}

void writeStatisticsFile() {
  const uint64_t now = systemTime();
  const char* path = std::getenv("ACORD_STAT_FILE");
  // The variable is looked up on each call, and without it the function ends before any counter is
  // read.
  if (path == nullptr) return;
  const std::array<uint8_t, kStatisticsRecordSize> record = buildStatisticsRecord(now);
  // Only a regular file is replaced, and only whole: a FIFO or device of that name would stop
  // the thread (at unload, the broker's), and a write cut short by a full disk or a kill would
  // leave a record that is no record. A link is followed, so that the file it names is the
  // one replaced and the link stays.
  std::string target = path;
  struct stat st{};
  // When stat fails, for instance because the file does not exist yet, the path is used as it was
  // given.
  if (::stat(path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return;
    // realpath writes into a buffer supplied by the caller, which must have room for PATH_MAX
    // bytes.
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return;
    target = resolved;
  }
  // Nothing derived from std::exception gets out of here, so a failure to write statistics does
  // not disturb the command or the unload that asked for them.
  try {
    mtd::AtomicFile file(target);
    file.write(record.data(), record.size());
    file.commit();
  } catch (const std::exception&) {
    // No room for a name: nothing written, as for a file that cannot be created.
  }
}

void resetStatisticsForTesting() {
  ParserStatistics& s = statistics();
  // The list is kept by hand: a new 32-bit counter in ParserStatistics must be added here or it
  // survives a reset. The stores are separate, so a thread that is still counting can leave some
  // counters above 0.
  for (std::atomic<int32_t>* c :
       {&s.messageCount,           &s.compressedMessages,    &s.messageSizeTotal,
        &s.uncompressedSizeTotal,  &s.segmentCount,          &s.invalidMsgCount,
        &s.parseTimeTotal,         &s.maxParseTime,          &s.minParseTime,
        &s.maxMessageSize,         &s.minMessageSize,        &s.writeCount,
        &s.outputSizeTotal,        &s.maxOutputMsg,          &s.minOutputMsg,
        &s.writeTimeTotal,         &s.maxWriteTime,          &s.minWriteTime,
        &s.displayFieldsTruncated, &s.numericFieldsTruncated}) {
    c->store(0, std::memory_order_relaxed);
  }
  // loadTime is 64 bits wide and so cannot go into the list of 32-bit pointers above.
  s.loadTime.store(0, std::memory_order_relaxed);
}

// ---- management messages --------------------------------------------------------------------

namespace {

constexpr int32_t kMinimumRequest = 16;  // two numbers and the command
constexpr size_t kCommandAt = 8;
constexpr size_t kCommandLength = 8;
constexpr size_t kOperandsAt = 16;
constexpr size_t kOperandLength = 8;
constexpr int32_t kMessageSetBuffer = 256;
// Names and texts are cut while still in code page 437, where a character is one byte, so a cut
// cannot split a character.
constexpr size_t kMaxReplyName = 127;
constexpr size_t kMaxReplyText = 2047;
constexpr int kTooShortLine = 883;
constexpr uint32_t kTooShortMessage = 0xcfff0019;

// Accepts 0x21 to 0x7F, which leaves out the blank, control characters below it and the upper half
// of the code page. The cast gives the same answer whether char is signed or not.
bool isPrefixCharacter(char c) {
  const auto u = static_cast<uint8_t>(c);
  return u >= 0x21 && u <= 0x7F;
}

// The request's characters in code page 437: as many as the message has and the working copy
// holds. Empty when there is no working copy or the host cannot convert.
std::string requestText(const ParserContext& ctx) {
  if (ctx.workingCopy == nullptr) return {};
  int32_t n = ctx.messageLength < ctx.workingLength ? ctx.messageLength : ctx.workingLength;
  // Must come before the cast to size_t, which would turn a negative length into a huge one.
  if (n <= 0) return {};
  return narrow437(std::u16string_view(ctx.workingCopy, static_cast<size_t>(n)));
}

// ---- reply elements: complete in both directions, names and texts from code page 437 ----

CciElement* newElement(CciParser* parser, int32_t type, std::string_view name) {
  // The wide string is a local variable so that the pointer from c_str() stays valid during the
  // call.
  std::u16string wide = widen437(name.substr(0, kMaxReplyName));
  int rc = 0;
  return broker::createElement(rc, parser, type, wide.c_str(), 1);
}

CciElement* newFolder(CciParser* parser, std::string_view name) {
  return newElement(parser, CPI_ELEMENT_TYPE_NAME, name);
}

void addTextField(CciParser* parser, CciElement* parent, std::string_view name,
                  std::string_view text) {
  CciElement* field = newElement(parser, CPI_ELEMENT_TYPE_NAME_VALUE, name);
  // The value is passed with its length, without counting a terminator. Text beyond 2047
  // characters is dropped silently.
  const std::u16string value = widen437(text.substr(0, kMaxReplyText));
  int rc = 0;
  broker::setCharacterValue(rc, field, value.data(), static_cast<int32_t>(value.size()));
  broker::addAsLastChild(rc, parent, field);
}

// Numbers travel as decimal text, so a total that has wrapped appears with a minus sign.
void addNumberField(CciParser* parser, CciElement* parent, std::string_view name, int32_t n) {
  addTextField(parser, parent, name, std::to_string(n));
}

// The reply builders call this on the root as their last step, once the tree hangs below it.
void markComplete(CciElement* element) {
  int rc = 0;
  broker::setCompletePrevious(rc, element);
  broker::setCompleteNext(rc, element);
}

CciElement* rootOf(CciParser* parser) {
  int rc = 0;
  return broker::rootElement(rc, parser);
}

// A folder added as the root's first child.
CciElement* addReplyFolder(CciParser* parser, CciElement* root, std::string_view name) {
  CciElement* folder = newFolder(parser, name);
  int rc = 0;
  broker::addAsFirstChild(rc, root, folder);
  return folder;
}

// Builds Statistics with two folders, "cache" and then "messages". The cache numbers come from one
// copy, while the others are loaded one at a time and may be from slightly different moments if
// messages are being parsed.
void buildStatisticsReply(CciParser* parser) {
  const CacheCounters cache = cacheCounters();
  const ParserStatistics& s = statistics();
  auto get = [](const std::atomic<int32_t>& v) { return v.load(std::memory_order_relaxed); };

  CciElement* root = rootOf(parser);
  CciElement* folder = addReplyFolder(parser, root, "Statistics");
  CciElement* cacheFolder = newFolder(parser, "cache");
  int rc = 0;
  broker::addAsFirstChild(rc, folder, cacheFolder);
  CciElement* messages = newFolder(parser, "messages");
  broker::addAfter(rc, cacheFolder, messages);

  addNumberField(parser, cacheFolder, "filesOpened", cache.filesOpened);
  addNumberField(parser, cacheFolder, "filesRemoved", cache.filesRemoved);
  addNumberField(parser, cacheFolder, "filesMax", cache.filesMax);
  addNumberField(parser, cacheFolder, "useCounter", cache.useCounter);

  // The two counts are read once and reused, so each average is divided by the same count that the
  // reply shows.
  const int32_t messageCount = get(s.messageCount);
  const int32_t writeCount = get(s.writeCount);
  addNumberField(parser, messages, "messageCount", messageCount);
  addNumberField(parser, messages, "compressedMessages", get(s.compressedMessages));
  addNumberField(parser, messages, "segmentCount", get(s.segmentCount));
  addNumberField(parser, messages, "writeCount", writeCount);
  addNumberField(parser, messages, "invalidMsgCount", get(s.invalidMsgCount));
  addNumberField(parser, messages, "maxMessageSize", get(s.maxMessageSize));
  addNumberField(parser, messages, "minMessageSize", get(s.minMessageSize));
  addNumberField(parser, messages, "averageMessageSize",
                 statisticsAverage(get(s.messageSizeTotal), messageCount));
  addNumberField(parser, messages, "averageUncompressedSize",
                 statisticsAverage(get(s.uncompressedSizeTotal), messageCount));
  // Reports the same value as writeCount under a second name.
  addNumberField(parser, messages, "writeBufferCount", writeCount);
  addNumberField(parser, messages, "maxOutputMsg", get(s.maxOutputMsg));
  addNumberField(parser, messages, "minOutputMsg", get(s.minOutputMsg));
  addNumberField(parser, messages, "averageOutputMsg",
                 statisticsAverage(get(s.outputSizeTotal), writeCount));
  addNumberField(parser, messages, "displayFieldsTruncated", get(s.displayFieldsTruncated));
  addNumberField(parser, messages, "numericFieldsTruncated", get(s.numericFieldsTruncated));
  addNumberField(parser, messages, "averageParseTime",
                 statisticsAverage(get(s.parseTimeTotal), messageCount));
  addNumberField(parser, messages, "maxParseTime", get(s.maxParseTime));
  addNumberField(parser, messages, "minParseTime", get(s.minParseTime));
  addNumberField(parser, messages, "averageWriteTime",
                 statisticsAverage(get(s.writeTimeTotal), writeCount));
  addNumberField(parser, messages, "maxWriteTime", get(s.maxWriteTime));
  addNumberField(parser, messages, "minWriteTime", get(s.minWriteTime));
  markComplete(root);
}

void buildModuleLevelsReply(CciParser* parser) {
  CciElement* root = rootOf(parser);
  CciElement* folder = addReplyFolder(parser, root, "ModuleLevels");
  addTextField(parser, folder, "Acordsub", versionAcordsub());
  addTextField(parser, folder, "Metadata", versionMetadata());
  // The date and time are those of compiling this source file, so rebuilding other modules does
  // not change them.
  addTextField(parser, folder, "mgmtmsg",
               "Mgmtmsg V1.0 Release version(" __DATE__ " " __TIME__ ")");
  addTextField(parser, folder, "Miscsubs", versionMiscsubs());
  addTextField(parser, folder, "Parsubs", versionParsubs());
  addTextField(parser, folder, "Veskor", versionVeskor());
  addTextField(parser, folder, "Trace", versionTrace());
  markComplete(root);
}

void buildCacheStatusReply(CciParser* parser) {
  // Copied under cacheLock; the elements are built after it is released.
  CacheStatus status;
  copyCacheStatus(status);

  CciElement* root = rootOf(parser);
  CciElement* folder = addReplyFolder(parser, root, "CacheStatus");
  // An empty cache gives a CacheStatus folder without entries.
  for (int i = 0; i < status.count; ++i) {
    const CacheEntryStatus& e = status.entries[i];
    CciElement* entry = newFolder(parser, "CacheEntry");
    int rc = 0;
    broker::addAsLastChild(rc, folder, entry);
    // This is the index stored with the entry, not the position in the copied list.
    addNumberField(parser, entry, "Index", e.index);
    addTextField(parser, entry, "FileName", e.fileName.data());
    addNumberField(parser, entry, "Length", e.groupLength);
    addNumberField(parser, entry, "UseCount", e.useCount);
    addNumberField(parser, entry, "Flags", e.flags);
  }
  markComplete(root);
}

void buildTraceStatusReply(CciParser* parser) {
  CciElement* root = rootOf(parser);
  CciElement* folder = addReplyFolder(parser, root, "TraceStatus");
  addTextField(parser, folder, "traceType", "No trace available");
  markComplete(root);
}

// Operands are read in steps of 8: "ABC     DEF     " flushes "ABC" and then "DEF". A remainder
// shorter than 8 characters is ignored, so 20 characters give two prefixes. The lists are reloaded
// afterwards even when there was no complete operand.
void flushListedPrefixes(std::string_view operands) {
  for (size_t at = 0; at + kOperandLength <= operands.size(); at += kOperandLength) {
    const std::string_view field = operands.substr(at, kOperandLength);
    size_t n = 0;
    while (n < field.size() && isPrefixCharacter(field[n])) ++n;
    // The prefix ends at the first character that isPrefixCharacter rejects, so "AB CD   " yields
    // "AB". A field that starts with a blank passes an empty prefix.
    flushMetadata(field.substr(0, n));
  }
  // The lists are read before the lock is taken to put them in place.
  reloadListFilesUnlocked();
}

}  // namespace

int checkManagementMessage(CciParser* parser) {
  CciElement* property = findProperty(parser, u"MessageSet");
  if (property == nullptr) return 0;
  char16_t value[kMessageSetBuffer];
  int rc = 0;
  const int32_t n = broker::characterValue(rc, property, value, kMessageSetBuffer);
  // A property that cannot be read counts as an ordinary message and not as an error.
  if (rc != 0) return 0;
  // n counts the terminator.
  const std::u16string_view expected = u"SYSTMGMT";
  // The length is compared first: 8 characters and the terminator make 9. The buffer is therefore
  // looked at only when it holds that much, and a value with a trailing blank (10) does not match.
  return n == static_cast<int32_t>(expected.size()) + 1 &&
                 std::u16string_view(value, expected.size()) == expected
             ? 1
             : 0;
}

void executeManagementCommand(CciParser* /*parser*/, ParserContext& ctx) {
  if (ctx.messageLength < kMinimumRequest) {
    const std::string length = std::to_string(ctx.messageLength);
    raiseError("mgmtmsg", kTooShortLine, "executeManagementCommand", kTooShortMessage,
               formatText("Management message too short (%d)", ctx.messageLength), {length});
  }
  const std::string text = requestText(ctx);
  // A message of sufficient length can still give a shorter text: no working copy, a smaller
  // workingLength or a failed conversion. Nothing is done then, and the context's two numbers stay
  // as they were. The test also keeps the substr calls below within the text.
  if (text.size() < static_cast<size_t>(kMinimumRequest)) return;
  const std::string_view request(text);
  // Stored before the check that follows, so the context holds both numbers even when the action
  // is refused.
  ctx.mgmtNumber1 = leadingInteger(request.substr(0, 4));
  ctx.mgmtNumber2 = leadingInteger(request.substr(4, 4));
  // Compares characters, not values: "   0" is refused although it is zero as a number.
  if (request.substr(0, 4) != "0000" || request.substr(4, 4) != "0000") return;

  // Commands match on all 8 characters, blanks and case included, so "flush   " does nothing.
  const std::string_view command = request.substr(kCommandAt, kCommandLength);
  if (command == "FLUSH   ") {
    // With exactly 16 characters the operands are empty, which is still a valid substr, and just
    // the lists are reloaded.
    flushListedPrefixes(request.substr(kOperandsAt));
  } else if (command == "FLUSHALL") {
    flushAllMetadata();
  } else if (command == "DUMPSTAT") {
    writeStatisticsFile();
  }
  // "TRACEON " and "TRACEOFF" are accepted and do nothing: there is no tracing facility.
}

// Chooses the reply from the command alone and does not look at the two numbers, so a request
// whose action was refused still gets its tree. The trees show the state at the time of this call:
// for FLUSH to show the cache after flushing, executeManagementCommand must have run first.
void buildManagementReply(CciParser* parser, ParserContext& ctx) {
  const std::string text = requestText(ctx);
  // Here 16 characters are needed for the command to be complete. A shorter or unreadable text
  // skips the choice and leaves the reply without a folder.
  if (text.size() >= kCommandAt + kCommandLength) {
    const std::string_view command = std::string_view(text).substr(kCommandAt, kCommandLength);
    if (command == "STATS   " || command == "DUMPSTAT") {
      buildStatisticsReply(parser);
    } else if (command == "GETLEVEL") {
      buildModuleLevelsReply(parser);
    } else if (command == "FLUSH   " || command == "FLUSHALL" || command == "CACHSTAT") {
      buildCacheStatusReply(parser);
    } else if (command == "TRACEON " || command == "TRACEOFF" || command == "TRACSTAT") {
      buildTraceStatusReply(parser);
    }
  }
  // Whatever the command, the root is complete both ways: the broker has nothing to ask.
  CciElement* root = rootOf(parser);
  // For a known command the builder has already marked the root, and this sets the same marks
  // again. For the rest it is the one place where they are set.
  if (root != nullptr) markComplete(root);
}

}  // namespace veskor
