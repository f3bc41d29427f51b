// The statistics record with arbitrary counter values: the input sets every counter, then
// drives folds and writes with arbitrary numbers; the record must hold each counter
// little-endian at its offset (the times high half first), the folds and writes as a plain
// model of wrapping sums, maxima and minima says, and averages must not trap.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"

namespace {

// Hands out the fuzz bytes in order. Past the end, reads give zero instead of failing, so even a
// one-byte input still sets every counter.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // Assembles four bytes lowest first: 01 02 00 00 gives 513. A tail shorter than four bytes is
  // filled up with zero high bytes.
  uint32_t u32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v |= static_cast<uint32_t>(pos_ < size_ ? data_[pos_++] : 0) << (8 * k);
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Has no range check of its own, so offset + 3 must lie inside the record.
uint32_t at(const std::array<uint8_t, veskor::kStatisticsRecordSize>& r, int offset) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(r[offset + k]) << (8 * k);
  return v;
}

int32_t maxOf(int32_t current, int32_t v) { return v > current ? v : current; }
// A current value of 0 counts as no minimum yet, so the next value replaces it even when larger:
// minOf(0, 9) is 9, and minOf(5, 0) is 0, which starts afresh.
int32_t minOf(int32_t current, int32_t v) { return current == 0 || v < current ? v : current; }
// Adds as unsigned because signed overflow is undefined: 2147483647 plus 1 must become -2147483648
// here.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using veskor::ParserStatistics;
  Input in(data, size);
  ParserStatistics& s = veskor::statistics();
  veskor::resetStatisticsForTesting();
  // The counters in record order, after the two times.
  std::atomic<int32_t>* const counters[] = {
      &s.messageCount,    &s.segmentCount,     &s.writeCount,     &s.compressedMessages,
      &s.invalidMsgCount, &s.messageSizeTotal, &s.maxMessageSize, &s.minMessageSize,
      &s.outputSizeTotal, &s.maxOutputMsg,     &s.minOutputMsg,   &s.parseTimeTotal,
      &s.writeTimeTotal,  &s.maxParseTime,     &s.minParseTime,   &s.maxWriteTime,
      &s.minWriteTime};
  constexpr size_t kCounters = sizeof counters / sizeof counters[0];
  int32_t model[kCounters];
  for (size_t i = 0; i < kCounters; ++i) {
    model[i] = in.i32();
    counters[i]->store(model[i]);
  }
  const int32_t display = in.i32();
  const int32_t numeric = in.i32();
  s.displayFieldsTruncated.store(display);
  s.numericFieldsTruncated.store(numeric);
  const uint64_t loadTime = static_cast<uint64_t>(in.u32()) << 32 | in.u32();
  s.loadTime.store(static_cast<int64_t>(loadTime));
  const uint64_t writeTime = static_cast<uint64_t>(in.u32()) << 32 | in.u32();

  // Indexes into model, which must stay in the same order as counters[]. The position also fixes
  // the place in the record: kMaxParse is 13, so it is expected at offset 20 + 4 * 13 = 72.
  enum {
    kMessages,
    kSegments,
    kWrites,
    kCompressed,
    kInvalid,
    kMsgTotal,
    kMaxMsg,
    kMinMsg,
    kOutTotal,
    kMaxOut,
    kMinOut,
    kParseTotal,
    kWriteTotal,
    kMaxParse,
    kMinParse,
    kMaxWrite,
    kMinWrite
  };
  // Each round takes at least the op byte, so the loop ends; operands missing from the last round
  // read as zero.
  while (!in.empty()) {
    const uint8_t op = in.byte();
    const int32_t a = in.i32();
    const int32_t b = in.i32();
    if (op & 1) {
      // Only the four extremes may move here. The message count and the totals stay as stored in
      // the model, so a fold that touched them would fail the final comparison.
      veskor::foldMessageStatistics(a, b);
      model[kMaxParse] = maxOf(model[kMaxParse], a);
      model[kMinParse] = minOf(model[kMinParse], a);
      model[kMaxMsg] = maxOf(model[kMaxMsg], b);
      model[kMinMsg] = minOf(model[kMinMsg], b);
    } else {
      veskor::recordWriteStatistics(a, b);
      model[kOutTotal] = wrapAdd(model[kOutTotal], a);
      model[kMaxWrite] = maxOf(model[kMaxWrite], b);
      model[kMinWrite] = minOf(model[kMinWrite], b);
      model[kMaxOut] = maxOf(model[kMaxOut], a);
      model[kMinOut] = minOf(model[kMinOut], a);
      model[kWriteTotal] = wrapAdd(model[kWriteTotal], b);
      model[kWrites] = wrapAdd(model[kWrites], 1);
    }
    // With b positive the call is made only to show that it does not trap; with b zero or negative
    // the result must be 0.
    const int32_t average = veskor::statisticsAverage(a, b);
    if (b <= 0 && average != 0) std::abort();
  }

  // Cache counters are not modelled but read just before the record is built, with no cache call
  // in between that could change them.
  const veskor::CacheCounters cache = veskor::cacheCounters();
  const auto r = veskor::buildStatisticsRecord(writeTime);
  if (at(r, 0) != 0) std::abort();
  if (at(r, 4) != static_cast<uint32_t>(loadTime >> 32) ||
      at(r, 8) != static_cast<uint32_t>(loadTime)) {
    std::abort();
  }
  if (at(r, 12) != static_cast<uint32_t>(writeTime >> 32) ||
      at(r, 16) != static_cast<uint32_t>(writeTime)) {
    std::abort();
  }
  // The last counter, index 16, lands at offset 84, so the cache counters follow directly at 88.
  for (size_t i = 0; i < kCounters; ++i) {
    if (at(r, 20 + 4 * static_cast<int>(i)) != static_cast<uint32_t>(model[i])) std::abort();
  }
  if (at(r, 88) != static_cast<uint32_t>(cache.useCounter) ||
      at(r, 92) != static_cast<uint32_t>(cache.filesOpened) ||
      at(r, 96) != static_cast<uint32_t>(cache.filesRemoved) ||
      at(r, 100) != static_cast<uint32_t>(cache.filesMax)) {
    std::abort();
  }
  // No fold or write may change these two, so they must come out exactly as stored.
  if (at(r, 104) != static_cast<uint32_t>(display) ||
      at(r, 108) != static_cast<uint32_t>(numeric)) {
    std::abort();
  }
  return 0;
}
