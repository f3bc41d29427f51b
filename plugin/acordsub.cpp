// Framing and decoding of ACORD messages: the working copy with its compressed runs
// expanded, the framing check, and one segment at a time into the broker's tree.
#include "plugin/acordsub.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugin/broker.h"
#include "plugin/mgmtmsg.h"
#include "plugin/parsubs.h"

namespace veskor {

namespace {

constexpr const char* kModule = "acordsub";

// Source lines reported with each rejection; operators match them against the message
// catalog, so they are fixed numbers rather than the lines of this file.
constexpr int kLineGetSegmentLength = 133;
constexpr int kLineWorkingCopyMemory = 300;
constexpr int kLineMessageExpansion = 310;
constexpr int kLineNoHeaderGroup = 467;
constexpr int kLineNoTransactionGroup = 513;
constexpr int kLineSegmentPastEnd = 558;
constexpr int kLineNoTrailerGroup = 600;
constexpr int kLineLengthsDoNotMatch = 650;
constexpr int kLineNoMetadata = 2357;
constexpr int kLineMetadataLength = 2400;
constexpr int kLineMessageElements = 2420;

using al3::kCodeLength;
using al3::kGroupVersionLength;
using al3::kGroupVersionOffset;
using al3::kLengthDigits;
using al3::kLengthOffset;
using al3::kVersionCharacterOffset;
using al3::kVersionListOffset;
// Groups nest a handful of levels deep in any real layout; a deeper chain can only come
// from a damaged file and would otherwise exhaust the stack. The same depth as the walk laid
// out when a file is loaded.
constexpr int kMaxNesting = kMaxGroupNesting;

// The characters [pos, pos + count) of the working copy converted to code page 437 into
// out (count bytes); positions outside the working copy, and characters the host cannot
// convert, read as blanks.
void narrowAt(const ParserContext& ctx, int64_t pos, int32_t count, char* out) {
  int rc = 0;
  if (pos >= 0 && pos + count <= ctx.workingLength) {
    // All of it in the working copy (every segment's code and length): no copy first.
    broker::toMbsFast(rc, ctx.workingCopy + pos, out, count, kCodePage437);
  } else {
    char16_t wide[kVersionListLength];
    for (int32_t i = 0; i < count; ++i) {
      int64_t p = pos + i;
      wide[i] = (p >= 0 && p < ctx.workingLength) ? ctx.workingCopy[p] : u' ';
    }
    broker::toMbsFast(rc, wide, out, count, kCodePage437);
  }
  if (rc != 0) std::memset(out, ' ', static_cast<size_t>(count));
}

// The version selector a 1MHG or 2TRG segment at start gives: the group standard followed by
// the segment's two version characters, then NUL.
void groupSelector(const ParserContext& ctx, int32_t start, char* selector) {
  constexpr size_t kStandard = al3::kGroupStandard.size();
  static_assert(kStandard + kGroupVersionLength + 1 == kVersionSelectorSize);
  std::memcpy(selector, al3::kGroupStandard.data(), kStandard);
  narrowAt(ctx, static_cast<int64_t>(start) + kGroupVersionOffset, kGroupVersionLength,
           selector + kStandard);
  selector[kVersionSelectorSize - 1] = '\0';
}

// The segment code at pos as code page 437 text; only the characters that exist.
std::string codeText(const ParserContext& ctx, int64_t pos) {
  int64_t avail = ctx.workingLength - pos;
  if (pos < 0 || avail <= 0) return std::string();
  int32_t n = avail < kCodeLength ? static_cast<int32_t>(avail) : kCodeLength;
  char out[kCodeLength];
  narrowAt(ctx, pos, n, out);
  return std::string(out, static_cast<size_t>(n));
}

// The four characters at pos equal code; fewer than four left compares unequal.
bool codeIs(const ParserContext& ctx, int64_t pos, const al3::SegmentCode& code) {
  if (pos < 0 || pos + kCodeLength > ctx.workingLength) return false;
  return std::memcmp(ctx.workingCopy + pos, code.wide, kCodeLength * sizeof(char16_t)) == 0;
}

// Raises a rejection of the message. Within a callback's frame it is kept as well, so that
// later navigations raise the same exception without preparing, checking or counting again.
[[noreturn]] void reject(const ParserContext& ctx, int line, const char* function,
                         uint32_t number, const std::string& trace,
                         const std::vector<std::string>& inserts) {
  CallbackFrame* const frame = ctx.frame;
  if (frame != nullptr && frame->rejection == nullptr) {
    try {
      frame->rejection = new Rejection{kModule, line, function, number, trace, inserts};
    } catch (const std::bad_alloc&) {
      // Not kept: a later navigation then simply tries again.
    }
  }
  raiseError(kModule, line, function, number, trace, inserts);
}

[[noreturn]] void rejectCounted(const ParserContext& ctx, int line, const char* function,
                                uint32_t number, const std::string& trace,
                                const std::vector<std::string>& inserts = {}) {
  addToCounter(statistics().invalidMsgCount, 1);
  reject(ctx, line, function, number, trace, inserts);
}

// A segment that runs past the end of the message; not counted as an invalid message.
[[noreturn]] void rejectPastEnd(const ParserContext& ctx, int64_t length, int64_t pos) {
  std::string p = std::to_string(pos);
  reject(ctx, kLineSegmentPastEnd, "checkMessageFormat", kErrSegmentLength,
         formatText("Invalid length (%lld) found at offset (%lld)",
                    static_cast<long long>(length), static_cast<long long>(pos)),
         {p, codeText(ctx, pos), p});
}

// The segment length at pos while framing: a length field that does not lie wholly inside
// the working copy is a segment that runs past the end (its length is what the characters
// that exist give).
int32_t framingLength(const ParserContext& ctx, int64_t pos) {
  if (pos + kLengthOffset + kLengthDigits > ctx.workingLength) {
    int64_t avail = ctx.workingLength - (pos + kLengthOffset);
    int32_t n = avail <= 0 ? 0 : static_cast<int32_t>(avail);
    char text[kLengthDigits];
    narrowAt(ctx, pos + kLengthOffset, n, text);
    rejectPastEnd(ctx, leadingInteger(std::string_view(text, static_cast<size_t>(n))), pos);
  }
  return getSegmentLength(ctx, static_cast<int32_t>(pos));
}

// Repeat count of the run whose digit bytes start at p (message code page); 0 when the
// host cannot convert them.
int32_t messageRunCount(const ParserContext& ctx, const uint8_t* p) {
  char16_t wide[2];
  int rc = 0;
  broker::toUcs(rc, p, wide, 2, ctx.codedCharSetId);
  if (rc != 0) return 0;
  uint8_t digits[2];
  broker::toMbs(rc, wide, digits, 2, kCodePage437);
  if (rc != 0) return 0;
  return runCount(digits[0], digits[1]);
}

using al3::runAt;

// The blank of the message's code page (0x20 in 437, 0x40 in 500), looked up at the first
// NUL of a message only: most messages hold none. 0x20 when the host cannot convert a space.
class MessageBlank {
 public:
  explicit MessageBlank(int32_t codePage) : codePage_(codePage) {}
  uint8_t get() {
    if (!known_) {
      const char16_t space = u' ';
      uint8_t out = 0x20;
      int rc = 0;
      broker::toMbs(rc, &space, &out, 1, codePage_);
      blank_ = (rc == 0 && out != 0x00) ? out : 0x20;
      known_ = true;
    }
    return blank_;
  }

 private:
  int32_t codePage_;
  bool known_ = false;
  uint8_t blank_ = 0x20;
};

// Every NUL among the n bytes at p becomes the message's blank, so that it is a space once
// converted whatever the code page.
void blankNuls(uint8_t* p, int64_t n, MessageBlank& blank) {
  uint8_t* const end = p + n;
  while (p < end) {
    void* nul = std::memchr(p, 0x00, static_cast<size_t>(end - p));
    if (nul == nullptr) return;
    p = static_cast<uint8_t*>(nul);
    *p++ = blank.get();
  }
}

// Writes the expanded message into ctx.workingCopy (ctx.workingLength characters,
// zero-filled). Never writes past the working copy.
void expandRuns(ParserContext& ctx) {
  const uint8_t* bytes = ctx.messageStart;
  const int64_t length = ctx.messageLength;
  const int64_t capacity = ctx.workingLength;
  int64_t out = 0;
  int64_t i = 0;
  while (i < length) {
    int64_t j = i;
    while (j < length && !runAt(bytes, j, length)) ++j;
    if (j > i) {
      int64_t n = j - i;
      if (n > capacity - out) n = capacity - out;
      if (n > 0) {
        int rc = 0;
        broker::toUcs(rc, bytes + i, ctx.workingCopy + out, static_cast<int32_t>(n),
                      ctx.codedCharSetId);
        out += n;
      }
    }
    if (j >= length) break;
    // A run: count copies of its character, or nothing when it cannot be converted.
    char16_t wide[3];
    uint8_t narrow[3];
    int rc = 0;
    broker::toUcs(rc, bytes + j + 1, wide, 3, ctx.codedCharSetId);
    if (rc == 0) broker::toMbs(rc, wide, narrow, 3, kCodePage437);
    if (rc == 0) {
      int64_t count = runCount(narrow[0], narrow[1]);
      if (count > capacity - out) count = capacity - out;
      for (int64_t k = 0; k < count; ++k) ctx.workingCopy[out + k] = wide[2];
      out += count;
    }
    i = j + kRunSize;
  }
}

}  // namespace

void skipControlCharacters(const ParserContext& ctx, int64_t& pos) {
  while (pos < ctx.workingLength && static_cast<uint16_t>(ctx.workingCopy[pos]) < 32) ++pos;
}

int32_t getSegmentLength(const ParserContext& ctx, int32_t start) {
  const int64_t at = static_cast<int64_t>(start) + kLengthOffset;
  if (at >= 0 && at + kLengthDigits <= ctx.workingLength) {
    // Three digits, as nearly every segment has them: their value, as leadingInteger reads
    // them after the conversion below.
    const char16_t* d = ctx.workingCopy + at;
    if (d[0] >= u'0' && d[0] <= u'9' && d[1] >= u'0' && d[1] <= u'9' && d[2] >= u'0' &&
        d[2] <= u'9') {
      const int32_t length = (d[0] - u'0') * 100 + (d[1] - u'0') * 10 + (d[2] - u'0');
      if (length >= kMinSegmentLength) return length;
    }
  }
  char text[kLengthDigits];
  narrowAt(ctx, static_cast<int64_t>(start) + kLengthOffset, kLengthDigits, text);
  int32_t length = leadingInteger(std::string_view(text, kLengthDigits));
  if (length >= kMinSegmentLength) return length;
  std::string lengthText(text, kLengthDigits);
  std::string code = codeText(ctx, start);
  rejectCounted(ctx, kLineGetSegmentLength, "getSegmentLength", kErrSegmentLength,
                formatText("Invalid segment length %s for segment %s", lengthText.c_str(),
                           code.c_str()),
                {lengthText, code, std::to_string(start)});
}

void checkMessageFormat(ParserContext& ctx) {
  const int64_t end = ctx.workingLength;
  int64_t pos = 0;
  if (!codeIs(ctx, pos, al3::kMessageHeader)) {
    rejectCounted(ctx, kLineNoHeaderGroup, "checkMessageFormat", kErrNoHeaderGroup,
                  "No message header group found");
  }
  pos += framingLength(ctx, pos);
  skipControlCharacters(ctx, pos);
  if (!codeIs(ctx, pos, al3::kTransactionHeader)) {
    rejectCounted(ctx, kLineNoTransactionGroup, "checkMessageFormat", kErrNoTransactionGroup,
                  "No transaction header group found");
  }
  while (pos < end && !codeIs(ctx, pos, al3::kMessageTrailer)) {
    int32_t n = framingLength(ctx, pos);
    if (n > end - pos) rejectPastEnd(ctx, n, pos);
    pos += n;
    skipControlCharacters(ctx, pos);
  }
  if (!codeIs(ctx, pos, al3::kMessageTrailer)) {
    rejectCounted(ctx, kLineNoTrailerGroup, "checkMessageFormat", kErrNoTrailerGroup,
                  "No message trailer group found");
  }
  pos += framingLength(ctx, pos);
  skipControlCharacters(ctx, pos);
  if (pos != end) {
    rejectCounted(ctx, kLineLengthsDoNotMatch, "checkMessageFormat", kErrLengthsDoNotMatch,
                  formatText("Lengths do not match %lld %lld", static_cast<long long>(pos),
                             static_cast<long long>(end)),
                  {std::to_string(pos), std::to_string(end)});
  }
}

void allocateWorkingCopy(ParserContext& ctx, int64_t characters, bool zeroed) {
  releaseWorkingCopy(ctx);
  char16_t* copy = nullptr;
  if (characters >= 0 && characters <= INT32_MAX) {
    const auto n = static_cast<size_t>(characters > 0 ? characters : 1);
    copy = zeroed ? new (std::nothrow) char16_t[n]() : new (std::nothrow) char16_t[n];
  }
  if (copy == nullptr) {
    reject(ctx, kLineWorkingCopyMemory, "prepareWorkingCopy", kErrWorkingCopyMemory,
           formatText("Unable to allocate the working copy of %lld characters for a message "
                      "of %d bytes",
                      static_cast<long long>(characters), ctx.messageLength),
           {std::to_string(characters), std::to_string(ctx.messageLength)});
  }
  ctx.workingCopy = copy;
  ctx.workingLength = static_cast<int32_t>(characters);
}

void prepareWorkingCopy(ParserContext& ctx) {
  if (ctx.isManagementMessage) return;
  uint8_t* bytes = ctx.messageStart;
  const int64_t length = ctx.messageLength > 0 ? ctx.messageLength : 0;
  MessageBlank blank(ctx.codedCharSetId);
  // The same walk as the host's splitter makes (al3/runs.h), from one marker to the next
  // with memchr: markers and NULs are rare.
  const int64_t expansion = al3::scanRuns(
      bytes, length, [&](uint8_t* p, int64_t n) { blankNuls(p, n, blank); },
      [&](uint8_t* p) {
        // Run bytes carry no NUL into the working copy either: a NUL digit counts as a
        // blank would, and a NUL run character repeats a blank.
        blankNuls(p, kRunSize - 1, blank);
        return messageRunCount(ctx, p);
      });
  const bool compressed = al3::expands(expansion);
  int64_t needed = length;
  if (compressed) {
    addToCounter(statistics().compressedMessages, 1);
    needed = length + expansion;
  }
  const int64_t limit = workingCharactersLimit(length);
  if (needed > limit) {
    reject(ctx, kLineMessageExpansion, "prepareWorkingCopy", kErrMessageExpansion,
           formatText("Message of %d bytes expands to %lld characters, more than its limit of "
                      "%lld",
                      ctx.messageLength, static_cast<long long>(needed),
                      static_cast<long long>(limit)),
           {std::to_string(ctx.messageLength), std::to_string(needed), std::to_string(limit)});
  }
  allocateWorkingCopy(ctx, needed, compressed);
  if (compressed) {
    expandRuns(ctx);
  } else if (length > 0) {
    int rc = 0;
    broker::toUcs(rc, bytes, ctx.workingCopy, static_cast<int32_t>(length), ctx.codedCharSetId);
    // A conversion the host refuses leaves nothing undefined: the copy reads as zeros.
    if (rc != 0) std::fill(ctx.workingCopy, ctx.workingCopy + length, u'\0');
  }
  checkMessageFormat(ctx);
  ParserStatistics& s = statistics();
  addToCounter(s.messageCount, 1);
  addToCounter(s.messageSizeTotal, ctx.messageLength);
  addToCounter(s.uncompressedSizeTotal, ctx.workingLength);
}

CciElement* openGroup(CciParser* parser, ParserContext& ctx, const char16_t* name) {
  int rc = 0;
  CciElement* e = broker::createElement(rc, parser, CPI_ELEMENT_TYPE_NAME, name, 0);
  broker::addAsLastChild(rc, ctx.currentElement, e);
  broker::setCompletePrevious(rc, ctx.currentElement);
  ctx.currentElement = broker::lastChild(rc, ctx.currentElement);
  return ctx.currentElement;
}

void closeGroup(ParserContext& ctx) {
  int rc = 0;
  broker::setCompleteNext(rc, ctx.currentElement);
  ctx.currentElement = broker::parent(rc, ctx.currentElement);
}

void addField(CciParser* parser, ParserContext& ctx, const char16_t* name,
              const char16_t* characters, int32_t length) {
  int rc = 0;
  broker::addNameValueChild(rc, parser, ctx.currentElement, name, characters, length);
}

uint64_t frameNameTable(CciParser* parser, CallbackFrame& frame) {
  if (!frame.nameTableAsked) {
    frame.nameTableAsked = true;
    const uint64_t table = broker::nameTable(parser);
    frame.nameTable = NameIds::usableTable(table) ? table : 0;
  }
  return frame.nameTable;
}

const uint32_t* makeNameIds(CciParser* parser, NameIds& ids, uint64_t table, int32_t count,
                            const std::function<const char16_t*(int32_t)>& nameOf) {
  if (const uint32_t* made = ids.forTable(table)) return made;
  if (!ids.claim()) return nullptr;
  std::unique_ptr<uint32_t[]> made(new (std::nothrow) uint32_t[static_cast<size_t>(count)]);
  if (made == nullptr) {
    ids.abandon();  // elements are then added one by one, as without ids
    return nullptr;
  }
  for (int32_t k = 0; k < count; ++k) {
    made[k] = 0;
    const char16_t* name = nameOf(k);
    if (name == nullptr) continue;
    int rc = 0;
    made[k] = broker::nameId(rc, parser, name);
    if (rc != 0) {
      ids.abandon();
      return nullptr;
    }
  }
  ids.publish(table, std::move(made));
  return ids.forTable(table);
}

const uint32_t* stepNameIdsFor(CciParser* parser, const SlotView& meta, uint64_t table) {
  return nameIdsFor(parser, *meta.stepNameIds, table, meta.stepCount, [&](int32_t k) {
    const FieldStep& step = meta.steps[k];
    return step.kind == FieldStep::kCloseGroup ? nullptr : step.name;
  });
}

CallbackFrame::~CallbackFrame() {
  holds.releaseAll();
  if (segments != 0) addToCounter(statistics().segmentCount, segments);
  if (rejection != nullptr) {
    delete ctx_.rejection;
    ctx_.rejection = rejection;
  }
  ctx_.frame = nullptr;
}

void PreparedRun::FreeLayout::operator()(CpiRunLayout* layout) const { broker::freeRun(layout); }

namespace {

// The characters a field starting at column may take: up to its length, the end of the
// working copy and limit.
int64_t fieldCharacters(const ParserContext& ctx, int64_t column, int32_t length, int64_t limit) {
  int64_t end = ctx.workingLength < limit ? ctx.workingLength : limit;
  if (length <= 0 || column < 0 || column >= end) return 0;
  return end - column < length ? end - column : length;
}

void buildRange(CciParser* parser, ParserContext& ctx, int32_t from, int32_t to, int64_t base,
                const SlotView& meta, int64_t limit, int depth) {
  int32_t i = from;
  while (i >= 0 && i < to && i < meta.maxVars) {
    const mtd::MtdEntry& entry = meta.entries[i];
    const char16_t* name = meta.unicodeNames + entry.unicodeNameOfs;
    const int32_t count = entry.occ < 2 ? 1 : entry.occ;
    if (entry.childFirst == 0) {
      if (!(ctx.ignoreFiller && (entry.flags2 & mtd::kFiller))) {
        for (int32_t k = 0; k < count; ++k) {
          int64_t column = base + entry.ofs + static_cast<int64_t>(k) * entry.leng;
          // A field that starts at or after the end of a shorter segment is left out.
          if (column >= limit) continue;
          // The characters of the field that exist in the working copy (and the segment).
          int64_t n = fieldCharacters(ctx, column, entry.leng, limit);
          addField(parser, ctx, name, n > 0 ? ctx.workingCopy + column : nullptr,
                   static_cast<int32_t>(n));
        }
      }
    } else {
      // Members follow their group in a sound file; anything else would loop.
      const bool descend = entry.childFirst > i && depth < kMaxNesting;
      for (int32_t k = 0; k < count; ++k) {
        // An occurrence that starts at or after the end of a shorter segment is left out.
        if (base + entry.ofs + static_cast<int64_t>(k) * entry.leng >= limit) continue;
        openGroup(parser, ctx, name);
        if (descend) {
          buildRange(parser, ctx, entry.childFirst, entry.childLast + 1,
                     base + static_cast<int64_t>(k) * entry.leng, meta, limit, depth + 1);
        }
        closeGroup(ctx);
      }
    }
    i = entry.siblingNext > i ? entry.siblingNext : to;
  }
}

// The run the host takes for a whole segment of this file, made from its steps and their
// ids by the first holder, with the host's layout of it where the host makes one; nullptr
// when it cannot be had (no ids; a field before the segment's start or too far from it for
// an offset).
const PreparedRun* preparedRunFor(CciParser* parser, const SlotView& meta, uint64_t table,
                                  const uint32_t* ids) {
  ForTable<PreparedRun>& prepared = *meta.preparedRun;
  if (const PreparedRun* made = prepared.forTable(table)) return made;
  if (!prepared.claim()) return nullptr;
  // Without memory for it the segments are built from pointers, as without the host's call.
  std::unique_ptr<PreparedRun> run(new (std::nothrow) PreparedRun);
  if (run != nullptr) {
    run->steps.reset(new (std::nothrow) CpiElementStepAt[static_cast<size_t>(meta.stepCount)]);
  }
  if (run == nullptr || run->steps == nullptr) {
    prepared.abandon();
    return nullptr;
  }
  for (int32_t k = 0; k < meta.stepCount; ++k) {
    const FieldStep& step = meta.steps[k];
    CpiElementStepAt& out = run->steps[k];
    out = CpiElementStepAt{CPI_STEP_CLOSE_GROUP, ids[k], 0, 0};
    if (step.kind == FieldStep::kOpenGroup) out.kind = CPI_STEP_OPEN_GROUP;
    if (step.kind != FieldStep::kField) continue;
    out.kind = CPI_STEP_FIELD;
    run->hasFiller = run->hasFiller || step.filler;
    if (step.length <= 0) continue;  // a field without characters: no value
    if (step.column < 0 || step.column > INT32_MAX - step.length) {
      prepared.abandon();
      return nullptr;
    }
    out.offset = static_cast<int32_t>(step.column);
    out.count = step.length;
  }
  run->count = meta.stepCount;
  // Without a layout (a host without the calls, a run too large for one) the steps serve.
  int rc = 0;
  run->layout.reset(broker::prepareRun(rc, parser, table, run->steps.get(), run->count));
  prepared.publish(table, std::move(run));
  return prepared.forTable(table);
}

// A segment that is whole in the working copy (no shorter than its metadata, no field past
// the copy's end), built by the host from the file's prepared run in one call: true when
// the host built it; otherwise nothing was made.
bool buildPrepared(CciParser* parser, ParserContext& ctx, int64_t base, const SlotView& meta,
                   int64_t limit, const uint32_t* ids) {
  if (limit != kNoLimit || meta.preparedRun == nullptr) return false;
  const uint64_t table = ctx.frame->nameTable;
  const PreparedRun* run = preparedRunFor(parser, meta, table, ids);
  if (run == nullptr || (ctx.ignoreFiller && run->hasFiller) ||
      meta.stepsReach > ctx.workingLength - base) {
    return false;
  }
  int rc = 0;
  const char16_t* const values = ctx.workingCopy + base;
  const auto valueCount = static_cast<int32_t>(ctx.workingLength - base);
  CciElement* current = nullptr;
  if (run->layout != nullptr) {
    current = broker::addPreparedRun(rc, parser, ctx.currentElement, run->layout.get(), values,
                                     valueCount);
  }
  // Nothing was made when the layout could not be used.
  if (current == nullptr) {
    current = broker::addElementsAt(rc, parser, ctx.currentElement, table, run->steps.get(),
                                    run->count, values, valueCount);
  }
  if (current == nullptr) return false;
  ctx.currentElement = current;
  return true;
}

// A thread's run of element steps, kept for the next segment.
thread_local std::vector<CpiElementStep> runSteps;

// The segment at base as one run of element steps, in one host call: true when the host
// built it. Otherwise nothing was made and the caller adds the elements one by one.
bool buildAsRun(CciParser* parser, ParserContext& ctx, int64_t base, const SlotView& meta,
                int64_t limit) {
  CallbackFrame* const frame = ctx.frame;
  if (frame == nullptr || meta.stepNameIds == nullptr || frameNameTable(parser, *frame) == 0) {
    return false;
  }
  const uint32_t* const ids = stepNameIdsFor(parser, meta, frame->nameTable);
  if (ids == nullptr) return false;
  if (buildPrepared(parser, ctx, base, meta, limit, ids)) return true;
  if (runSteps.size() < static_cast<size_t>(meta.stepCount)) {
    try {
      runSteps.resize(static_cast<size_t>(meta.stepCount));
    } catch (const std::bad_alloc&) {
      return false;  // the elements one by one, without the list
    }
  }
  CpiElementStep* const out = runSteps.data();
  int32_t made = 0;
  // The same steps in the same order as buildFromSteps adds them one by one.
  for (int32_t k = 0; k < meta.stepCount; ++k) {
    const FieldStep& step = meta.steps[k];
    switch (step.kind) {
      case FieldStep::kField: {
        if (ctx.ignoreFiller && step.filler) break;
        const int64_t column = base + step.column;
        if (column >= limit) break;
        const int64_t n = fieldCharacters(ctx, column, step.length, limit);
        out[made++] = CpiElementStep{CPI_STEP_FIELD, ids[k],
                                     n > 0 ? ctx.workingCopy + column : nullptr,
                                     static_cast<int32_t>(n)};
        break;
      }
      case FieldStep::kOpenGroup:
        if (base + step.column >= limit) {
          k += step.length;  // the whole occurrence lies beyond a shorter segment
          break;
        }
        out[made++] = CpiElementStep{CPI_STEP_OPEN_GROUP, ids[k], nullptr, 0};
        break;
      case FieldStep::kCloseGroup:
        out[made++] = CpiElementStep{CPI_STEP_CLOSE_GROUP, 0, nullptr, 0};
        break;
    }
  }
  int rc = 0;
  CciElement* const current =
      broker::addElements(rc, parser, ctx.currentElement, frame->nameTable, out, made);
  if (current == nullptr) return false;
  ctx.currentElement = current;
  return true;
}

// The segment at base from the walk laid out when its file was loaded: the same elements in
// the same order as buildRange makes from the entries.
void buildFromSteps(CciParser* parser, ParserContext& ctx, int64_t base, const SlotView& meta,
                    int64_t limit) {
  if (buildAsRun(parser, ctx, base, meta, limit)) return;
  const FieldStep* const last = meta.steps + meta.stepCount;
  for (const FieldStep* step = meta.steps; step < last; ++step) {
    switch (step->kind) {
      case FieldStep::kField: {
        if (ctx.ignoreFiller && step->filler) break;
        const int64_t column = base + step->column;
        if (column >= limit) break;
        // The characters of the field that exist in the working copy (and the segment).
        int64_t n = fieldCharacters(ctx, column, step->length, limit);
        int rc = 0;
        broker::addNameValueChild(rc, parser, ctx.currentElement, step->name,
                                  n > 0 ? ctx.workingCopy + column : nullptr,
                                  static_cast<int32_t>(n));
        break;
      }
      case FieldStep::kOpenGroup:
        if (base + step->column >= limit) {
          // The whole occurrence lies beyond a shorter segment: on after its close step.
          step += step->length;
          break;
        }
        openGroup(parser, ctx, step->name);
        break;
      case FieldStep::kCloseGroup:
        closeGroup(ctx);
        break;
    }
  }
}

// After the segment at start of the given length: the root complete-previous after the first
// segment, position on the next segment (control characters passed over), and at the end of
// the message the root and the current element complete-next.
void finishSegment(ParserContext& ctx, int32_t start, int32_t length) {
  int rc = 0;
  if (ctx.position == 0) broker::setCompletePrevious(rc, ctx.rootElement);
  int64_t next = static_cast<int64_t>(start) + length;
  if (next > ctx.workingLength) next = ctx.workingLength;
  skipControlCharacters(ctx, next);
  ctx.position = static_cast<int32_t>(next);
  if (ctx.position == ctx.workingLength) {
    broker::setCompleteNext(rc, ctx.rootElement);
    broker::setCompleteNext(rc, ctx.currentElement);
  }
}

// Whether `elements` more elements keep the message within its limit.
bool elementsFit(const ParserContext& ctx, int64_t elements) {
  return elements <= messageElementsLimit(ctx.messageLength) - ctx.elementsMade;
}

// Refuses the segment at start, whose `elements` elements would take the message past its
// limit.
[[noreturn]] void rejectElements(const ParserContext& ctx, int64_t elements,
                                 const std::string& code, int32_t start) {
  const int64_t limit = messageElementsLimit(ctx.messageLength);
  const int64_t total =
      elements > INT64_MAX - ctx.elementsMade ? INT64_MAX : ctx.elementsMade + elements;
  reject(ctx, kLineMessageElements, "parseMessage", kErrMessageElements,
         formatText("Segment %s at offset %d takes the message to %lld elements, more than its "
                    "limit of %lld for %d bytes",
                    code.c_str(), start, static_cast<long long>(total),
                    static_cast<long long>(limit), ctx.messageLength),
         {code, std::to_string(start), std::to_string(total), std::to_string(limit),
          std::to_string(ctx.messageLength)});
}

// Counts `elements` more elements for the message before the segment at start makes them,
// or refuses the segment.
void countElements(ParserContext& ctx, int64_t elements, const std::string& code,
                   int32_t start) {
  if (!elementsFit(ctx, elements)) rejectElements(ctx, elements, code, start);
  ctx.elementsMade += elements;
}

// The segment at start, which has no metadata, as one name-value element under
// currentElement: "_" and its code characters, its whole text as the value.
void keepUnknownSegment(CciParser* parser, ParserContext& ctx, int32_t start, int32_t length) {
  char16_t name[1 + kCodeLength + 1] = {u'_'};
  for (int32_t i = 0; i < kCodeLength; ++i) {
    const int64_t at = static_cast<int64_t>(start) + i;
    name[1 + i] = at < ctx.workingLength ? ctx.workingCopy[at] : u' ';
  }
  name[1 + kCodeLength] = u'\0';
  const int64_t n = fieldCharacters(ctx, start, length, kNoLimit);
  int rc = 0;
  broker::addNameValueChild(rc, parser, ctx.currentElement, name,
                            n > 0 ? ctx.workingCopy + start : nullptr, static_cast<int32_t>(n));
  finishSegment(ctx, start, length);
}

}  // namespace

bool keepsUnknownSegment(const ParserContext& ctx, std::string_view code) {
  return ctx.unknownSegments != 0 && !isCode(code, al3::kMessageHeader) &&
         !isCode(code, al3::kTransactionHeader) && !isCode(code, al3::kVersionListGroup) &&
         !isCode(code, al3::kMessageTrailer);
}

void buildElements(CciParser* parser, ParserContext& ctx, int32_t from, int32_t to, int64_t base,
                   const SlotView& meta, int64_t limit) {
  buildRange(parser, ctx, from, to, base, meta, limit, 0);
}

void parseMessage(CciParser* parser, ParserContext& ctx) {
  CallbackFrame* const frame = ctx.frame;
  if (frame != nullptr) {
    frame->segments += 1;
  } else {
    addToCounter(statistics().segmentCount, 1);
  }
  const int32_t start = ctx.position;
  const std::string code = codeText(ctx, start);
  const int32_t length = getSegmentLength(ctx, start);
  const char* selector = ctx.versionList;
  if (isCode(code, al3::kMessageHeader) || isCode(code, al3::kMessageTrailer)) {
    if (isCode(code, al3::kMessageHeader)) {
      groupSelector(ctx, start, ctx.headerVersion);
    } else if (ctx.inTransaction) {
      closeGroup(ctx);
      ctx.inTransaction = 0;
    }
    selector = ctx.headerVersion;
  }
  if (isCode(code, al3::kTransactionHeader) || isCode(code, al3::kVersionListGroup)) {
    if (isCode(code, al3::kTransactionHeader)) {
      groupSelector(ctx, start, ctx.transactionVersion);
      countElements(ctx, 1, code, start);  // its Tran element
      if (ctx.inTransaction) closeGroup(ctx);
      openGroup(parser, ctx, u"Tran");
      ctx.inTransaction = 1;
    } else {
      narrowAt(ctx, static_cast<int64_t>(start) + kVersionListOffset, kVersionListLength,
               ctx.versionList);
      ctx.versionList[kVersionListLength] = '\0';
    }
    selector = ctx.transactionVersion;
  }
  const int64_t versionAt = static_cast<int64_t>(start) + kVersionCharacterOffset;
  const char16_t versionCharacter =
      versionAt < ctx.workingLength ? ctx.workingCopy[versionAt] : u' ';
  // Within a frame the frame holds the file until the callback ends.
  const int slot = frame != nullptr ? frame->holds.acquire(selector, code, versionCharacter)
                                    : acquireMetadata(selector, code, versionCharacter);
  if (slot < 0 && keepsUnknownSegment(ctx, code)) {
    countElements(ctx, 1, code, start);
    keepUnknownSegment(parser, ctx, start, length);
    return;
  }
  if (slot < 0) {
    reject(ctx, kLineNoMetadata, "parseMessage", kErrNoMetadata,
           formatText("Error getting meta data for segment %s at offset %d\n", code.c_str(),
                      ctx.position),
           {code, std::to_string(ctx.position)});
  }
  const SlotView meta = slotView(slot);
  const int32_t metaLength = meta.maxVars > 0 ? meta.entries[0].leng : 0;
  if (metaLength != length && !ctx.tolerantLengths) {
    // The hold is given back first: a rejected segment must not pin its slot.
    if (frame == nullptr) releaseMetadata(slot);
    reject(ctx, kLineMetadataLength, "parseMessage", kErrMetadataLength,
           formatText("Segment length (%d) does not match copybook length (%d)\n", length,
                      metaLength),
           {std::to_string(length), std::to_string(metaLength), code,
            std::to_string(ctx.position)});
  }
  const bool extra = length > metaLength && meta.maxVars > 0 && meta.entries[0].childFirst != 0;
  const int64_t elements = meta.elementCount + (extra ? 1 : 0);
  if (!elementsFit(ctx, elements)) {
    if (frame == nullptr) releaseMetadata(slot);  // as for a length that does not match
    rejectElements(ctx, elements, code, start);
  }
  ctx.elementsMade += elements;
  // A shorter segment (lengths tolerated) ends where its own length says; nothing of the
  // segment after it is read as its fields.
  const int64_t limit = length < metaLength ? static_cast<int64_t>(start) + length : kNoLimit;
  if (meta.steps != nullptr) {
    buildFromSteps(parser, ctx, start, meta, limit);
  } else {
    buildElements(parser, ctx, 0, meta.maxVars, start, meta, limit);
  }
  if (extra) {
    // A longer segment keeps its characters beyond the metadata's length in one more element,
    // the last child of the segment's element, for the writer to put back.
    int rc = 0;
    CciElement* segment = broker::lastChild(rc, ctx.currentElement);
    const int64_t from = static_cast<int64_t>(start) + metaLength;
    const int64_t n = fieldCharacters(ctx, from, length - metaLength, kNoLimit);
    if (segment != nullptr) {
      broker::addNameValueChild(rc, parser, segment, kExtraElementName,
                                n > 0 ? ctx.workingCopy + from : nullptr, static_cast<int32_t>(n));
    }
  }
  if (frame == nullptr) releaseMetadata(slot);
  finishSegment(ctx, start, length);
}

const char* versionAcordsub() {
  return "acordsub V1.0 Release version (" __DATE__ " " __TIME__ ")";
}

}  // namespace veskor
