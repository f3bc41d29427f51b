// Statistics of the plug-in and the management messages (message set "SYSTMGMT") that report
// them, report module versions and the cache state, and flush the metadata cache.
//
// Statistics: one process-wide record of separate atomics, updated from any thread without
// a lock. Totals are 32-bit sums that wrap (fetch_add on a signed atomic wraps by
// definition); maxima and minima are compare-and-swap loops, so no update is lost.
#ifndef ACORD_PLUGIN_MGMTMSG_H_
#define ACORD_PLUGIN_MGMTMSG_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plugin_api.h"

namespace veskor {

struct ParserContext;

inline constexpr size_t kCacheLine = 64;

// Each counter has a cache line of its own: threads that bump different counters at once
// (segments, parse times, sizes) then do not take lines from one another.
struct ParserStatistics {
  // Messages prepared for parsing; of those, messages with compressed runs; + messageLength
  // and + workingLength per prepared message.
  alignas(kCacheLine) std::atomic<int32_t> messageCount{0};
  alignas(kCacheLine) std::atomic<int32_t> compressedMessages{0};
  alignas(kCacheLine) std::atomic<int32_t> messageSizeTotal{0};
  alignas(kCacheLine) std::atomic<int32_t> uncompressedSizeTotal{0};
  alignas(kCacheLine) std::atomic<int32_t> segmentCount{0};     // segments taken by the decoder
  alignas(kCacheLine) std::atomic<int32_t> invalidMsgCount{0};  // counted rejections
  alignas(kCacheLine) std::atomic<int32_t> parseTimeTotal{0};   // ms of navigation callbacks
  alignas(kCacheLine) std::atomic<int32_t> maxParseTime{0};
  alignas(kCacheLine) std::atomic<int32_t> minParseTime{0};    // 0: no value yet
  alignas(kCacheLine) std::atomic<int32_t> maxMessageSize{0};  // of the per-message workingLength
  alignas(kCacheLine) std::atomic<int32_t> minMessageSize{0};
  alignas(kCacheLine) std::atomic<int32_t> writeCount{0};       // writes of a bitstream
  alignas(kCacheLine) std::atomic<int32_t> outputSizeTotal{0};  // bytes appended by the writes
  alignas(kCacheLine) std::atomic<int32_t> maxOutputMsg{0};
  alignas(kCacheLine) std::atomic<int32_t> minOutputMsg{0};
  alignas(kCacheLine) std::atomic<int32_t> writeTimeTotal{0};  // ms of the writes
  alignas(kCacheLine) std::atomic<int32_t> maxWriteTime{0};
  alignas(kCacheLine) std::atomic<int32_t> minWriteTime{0};
  // Character values and number texts cut to their field.
  alignas(kCacheLine) std::atomic<int32_t> displayFieldsTruncated{0};
  alignas(kCacheLine) std::atomic<int32_t> numericFieldsTruncated{0};
  alignas(kCacheLine) std::atomic<int64_t> loadTime{0};  // systemTime() when the export ran
};

ParserStatistics& statistics();

// maximum = v when v > maximum (signed).
void raiseMaximum(std::atomic<int32_t>& maximum, int32_t v);
// minimum = v when minimum is 0 (no value yet) or v < minimum.
void lowerMinimum(std::atomic<int32_t>& minimum, int32_t v);
// One indivisible wrapping addition.
inline void addToCounter(std::atomic<int32_t>& counter, int32_t v) {
  counter.fetch_add(v, std::memory_order_relaxed);
}

// Folds a finished message into the maxima and minima: parse time, then working length.
void foldMessageStatistics(int32_t parseTime, int32_t workingLength);
// One write of n bytes that took t milliseconds.
void recordWriteStatistics(int32_t bytes, int32_t milliseconds);

// total / count, truncated toward zero; 0 when count is 0 or below.
int32_t statisticsAverage(int32_t total, int32_t count);

// The 112-byte statistics record: 28 little-endian 32-bit fields, each 64-bit time stored as
// its high half before its low half. See docs/statistics.md for the layout.
inline constexpr int kStatisticsRecordSize = 112;
std::array<uint8_t, kStatisticsRecordSize> buildStatisticsRecord(uint64_t writeTime);
// Writes the record, stamped now, to the file named by ACORD_STAT_FILE, replacing its
// content. Silent: no variable, or a file that cannot be written, writes nothing.
void writeStatisticsFile();

// Now, in 100-ns units since 1601-01-01 UTC, from the platform clock.
uint64_t systemTime();

// For tests only: every counter back to 0, loadTime included.
void resetStatisticsForTesting();

// ---- management messages -------------------------------------------------------------------
// A request is, in the message's code page: characters 0-3 and 4-7 two numbers (the action
// runs only when both are exactly "0000"), 8-15 the command padded with blanks, from 16 on
// the operands (FLUSH: 8-character file-name prefixes). See docs/management.md.

// 1 when the message's MessageSet property is exactly "SYSTMGMT", else 0.
int checkManagementMessage(CciParser* parser);
// Carries out the command's action (FLUSH, FLUSHALL, DUMPSTAT; TRACEON and TRACEOFF do
// nothing) and stores the two numbers in the context. The working copy holds the message.
// Raises 0xcfff0019 when the message has fewer than 16 characters.
void executeManagementCommand(CciParser* parser, ParserContext& ctx);
// Builds the command's reply tree under the parser's root and marks the root complete in
// both directions, also when the command is unknown (the root then stays empty).
void buildManagementReply(CciParser* parser, ParserContext& ctx);

}  // namespace veskor

#endif  // ACORD_PLUGIN_MGMTMSG_H_
