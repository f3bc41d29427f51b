// The cache and the statistics hammered from many threads: acquirers over more distinct files
// than slots, flushers, list reloads and statistics updaters at once. Run under TSan (label
// "concurrency"). Afterwards every count must add up exactly and no held slot may ever have
// been handed to another file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "metadata_test_files.h"
#include "plugin/Veskor.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"
#include "tests/plugin/metadata_slot_name.h"
#include "tests/plugin/veskor_test_util.h"

namespace veskor {
namespace {

constexpr int kFiles = 260;  // more than the 200 slots
constexpr int kAcquirers = 8;
constexpr int kAcquisitionsEach = 2500;
constexpr int kFlushers = 2;
constexpr int kFlushesEach = 400;
constexpr int kCounters = 4;
constexpr int kUpdatesEach = 20000;

std::string fileName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "S%03d", i);
  return name;
}

using metadata_test::servedName;

// What the test believes each slot holds: the file and the number of holders. Updated after
// an acquisition and before a release, so while it counts a holder the cache holds it too.
class Shadow {
 public:
  // False when the slot is already held for another file.
  bool enter(int slot, int file) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = entries_[slot];
    if (e.holders > 0 && e.file != file) return false;
    e.file = file;
    ++e.holders;
    return true;
  }
  void leave(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    --entries_[slot].holders;
  }

 private:
  struct Entry {
    int file = -1;
    int holders = 0;
  };
  std::mutex mutex_;
  std::array<Entry, kCacheSlots> entries_{};
};

TEST(MetadataStressTest, CountsAddUpAndHeldSlotsAreNeverReused) {
  metadata_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (int i = 0; i < kFiles; ++i) metadata_test::writeRecordFile(dir, fileName(i));
  metadata_test::writeText(dir.file("SEGNAME.MTE"), "S001First\nS002Second\n");
  setenv("ACORDMETADIR", dir.path().c_str(), 1);
  resetMetadataForTesting();
  resetStatisticsForTesting();

  Shadow shadow;
  std::atomic<int64_t> acquired{0};
  std::atomic<int> failures{0};
  std::atomic<int> wrongContent{0};
  std::atomic<int> reused{0};
  std::atomic<int> badLookups{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < kAcquirers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1000 + t);
      // Most acquisitions go to a few hot files, the rest spread over all of them, so that
      // slots are shared, replaced and flushed while held.
      std::uniform_int_distribution<int> any(0, kFiles - 1);
      std::uniform_int_distribution<int> hot(0, 9);
      for (int i = 0; i < kAcquisitionsEach; ++i) {
        const int file = (i % 3 == 0) ? hot(random) : any(random);
        const std::string name = fileName(file);
        const int slot = acquireMetadata(nullptr, name, 0);
        if (slot < 0) {
          failures.fetch_add(1);
          continue;
        }
        acquired.fetch_add(1);
        if (!shadow.enter(slot, file)) reused.fetch_add(1);
        if (servedName(slot) != name) wrongContent.fetch_add(1);
        const SlotView v = slotView(slot);
        if (v.groupLength != 5 || v.initString == nullptr || v.initString[0] != 'A') {
          wrongContent.fetch_add(1);
        }
        std::this_thread::yield();
        if (servedName(slot) != name) wrongContent.fetch_add(1);
        shadow.leave(slot);
        releaseMetadata(slot);
      }
    });
  }
  for (int t = 0; t < kFlushers; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(2000 + t);
      const char* prefixes[] = {"S0", "S1", "S00", "S25", "S123", "", "S2"};
      std::uniform_int_distribution<int> pick(0, 6);
      CacheStatus status;
      for (int i = 0; i < kFlushesEach; ++i) {
        if (i % 50 == 0) {
          flushAllMetadata();
        } else {
          flushMetadata(prefixes[pick(random)]);
        }
        copyCacheStatus(status);
        (void)cacheCounters();
        if (findSegmentCode("Second") != "S002") badLookups.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  for (int t = 0; t < kCounters; ++t) {
    threads.emplace_back([&, t] {
      ParserStatistics& s = statistics();
      for (int i = 0; i < kUpdatesEach; ++i) {
        // Values 1..kUpdatesEach * kCounters, each offered once over all threads.
        const int32_t v = 1 + i * kCounters + t;
        addToCounter(s.messageCount, 1);
        addToCounter(s.messageSizeTotal, 3);
        raiseMaximum(s.maxParseTime, v);
        lowerMinimum(s.minParseTime, v);
        foldMessageStatistics(v, v);
        recordWriteStatistics(v, 1);
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0) << "at most 8 slots are held at once";
  EXPECT_EQ(reused.load(), 0);
  EXPECT_EQ(wrongContent.load(), 0);
  EXPECT_EQ(badLookups.load(), 0);

  const CacheCounters c = cacheCounters();
  EXPECT_EQ(c.useCounter, acquired.load());
  EXPECT_EQ(c.filesOpened - c.filesRemoved, c.filesMax);
  int withContent = 0;
  for (int i = 0; i < kCacheSlots; ++i) {
    const SlotDebug d = slotDebugForTesting(i);
    EXPECT_EQ(d.useCount, 0) << "slot " << i;
    EXPECT_EQ(d.flags, 0) << "slot " << i << ": no flush can stay pending without holders";
    if (d.hasContent) ++withContent;
  }
  EXPECT_EQ(c.filesMax, withContent);
  EXPECT_GT(c.filesRemoved, 0) << "the test must have replaced slots";

  const ParserStatistics& s = statistics();
  const int32_t updates = kUpdatesEach * kCounters;
  EXPECT_EQ(s.messageCount.load(), updates);
  EXPECT_EQ(s.messageSizeTotal.load(), 3 * updates);
  EXPECT_EQ(s.maxParseTime.load(), updates);
  EXPECT_EQ(s.minParseTime.load(), 1);
  EXPECT_EQ(s.maxMessageSize.load(), updates);
  EXPECT_EQ(s.minMessageSize.load(), 1);
  EXPECT_EQ(s.writeCount.load(), updates);
  EXPECT_EQ(s.writeTimeTotal.load(), updates);
  EXPECT_EQ(s.maxOutputMsg.load(), updates);
  EXPECT_EQ(s.minOutputMsg.load(), 1);

  unsetenv("ACORDMETADIR");
  resetMetadataForTesting();
  resetStatisticsForTesting();
}

// Whole messages parsed through the callbacks on eight threads while management messages
// flush single files, flush everything and dump the statistics: every segment finds its
// file, no hold outlives its callback, and every counter adds up exactly.
TEST(ParseStressTest, EightThreadsParseBesideFlushFlushAllAndDumpStat) {
  constexpr int kParsers = 8;
  constexpr int kMessagesEach = 300;
  constexpr int kManagementRounds = 150;
  core_test::MetadataDir dir;
  dir.addSegment("1MHG", "MessageHeader", 120);
  dir.addSegment("2TRG", "TransactionHeader", 120);
  dir.addSegment("5AAA", "Item", 30, {core_test::field("Name", 10, 10)});
  dir.addSegment("5BBB7", "Other", 40, {core_test::field("Text", 10, 30)});
  dir.addSegment("3MTG", "MessageTrailer", 10);
  // 5AAA segments carry version character A, for which there is no file: the name 5AAAA is
  // missed, remembered, forgotten by every flush and missed again. 5BBB finds its default.
  dir.addText("DEFFILE.MTE", "5BBB7 ");
  dir.reload();
  const std::string statFile = dir.path() + "/stats.bin";
  setenv("ACORD_STAT_FILE", statFile.c_str(), 1);
  resetStatisticsForTesting();

  std::string item = core_test::standardImage("5AAA", 30);
  item[8] = 'A';
  const std::string text = core_test::standardImage("1MHG", 120) +
                           core_test::standardImage("2TRG", 120) + item +
                           core_test::standardImage("5BBB", 40) + item + item +
                           core_test::standardImage("3MTG", 10);
  constexpr int kSegments = 7;

  std::atomic<int> wrongTrees{0};
  std::atomic<int> leftHeld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kParsers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessagesEach; ++i) {
        core_test::Message m(text);
        m.bind();
        if ((i + t) % 2 == 0) {
          parseLastChild(m.parser(), m.context(), m.root());
        } else {
          // One segment per callback, as a broker walking the tree asks for them.
          parseFirstChild(m.parser(), m.context(), m.root());
          while (m.ctx().position < m.ctx().workingLength) {
            CciElement* last = core_test::children(m.root()).back();
            parseNextSibling(m.parser(), m.context(), last);
            if (core_test::children(last).empty()) {
              parseFirstChild(m.parser(), m.context(), last);
            }
            std::vector<CciElement*> inner = core_test::children(last);
            if (!inner.empty()) parseNextSibling(m.parser(), m.context(), inner.back());
          }
        }
        const std::vector<std::string> names = core_test::childNames(m.root());
        if (names != std::vector<std::string>{"MessageHeader", "Tran", "MessageTrailer"} ||
            core_test::childNames(core_test::children(m.root())[1]) !=
                std::vector<std::string>{"TransactionHeader", "Item", "Other", "Item", "Item"}) {
          wrongTrees.fetch_add(1);
        }
      }
    });
  }
  threads.emplace_back([&] {
    const char* requests[] = {"00000000FLUSH   5AAA    ", "00000000FLUSHALL", "00000000DUMPSTAT",
                              "00000000CACHSTAT", "00000000FLUSH           "};
    for (int i = 0; i < kManagementRounds; ++i) {
      core_test::Message m(requests[i % 5], 437, 546, u"SYSTMGMT");
      m.bind();
      parseFirstChild(m.parser(), m.context(), m.root());
      std::this_thread::yield();
    }
  });
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < kCacheSlots; ++i) leftHeld.fetch_add(slotDebugForTesting(i).useCount);

  EXPECT_EQ(wrongTrees.load(), 0);
  EXPECT_EQ(leftHeld.load(), 0);
  const ParserStatistics& s = statistics();
  EXPECT_EQ(s.messageCount.load(), kParsers * kMessagesEach);
  EXPECT_EQ(s.segmentCount.load(), kParsers * kMessagesEach * kSegments);
  EXPECT_EQ(s.messageSizeTotal.load(),
            kParsers * kMessagesEach * static_cast<int32_t>(text.size()));
  EXPECT_EQ(s.invalidMsgCount.load(), 0);
  const CacheCounters c = cacheCounters();
  EXPECT_EQ(c.useCounter, kParsers * kMessagesEach * kSegments);
  EXPECT_EQ(c.filesOpened - c.filesRemoved, c.filesMax);
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(statFile, ec), 112u);
  unsetenv("ACORD_STAT_FILE");
  resetStatisticsForTesting();
}

// The cache's lock under contention: short sections that waiters meet while spinning, and
// now and then a long one that sends them to sleep. Every increment must survive (mutual
// exclusion) and every thread must finish (no sleeper is left without a wake-up; a lost
// wake-up hangs this test until its timeout).
TEST(CacheLockStressTest, ExcludesAndWakesEverySleeper) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  constexpr int kLongEvery = 2000;
  CacheLock lock;
  int64_t counter = 0;  // guarded by lock
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<CacheLock> hold(lock);
        const int64_t seen = counter;
        if (t == 0 && i % kLongEvery == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        counter = seen + 1;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::lock_guard<CacheLock> hold(lock);
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace veskor
