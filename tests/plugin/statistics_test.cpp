// Statistics: the maximum and minimum rules, folding, per-write updates, averages, wrapping
// totals, the clock, and the 112-byte statistics file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "metadata_test_files.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"

namespace veskor {
namespace {

// The counters are shared by the whole process, so they are reset on both sides of a test: before
// it against leftovers, after it for the tests that do not use this fixture.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetStatisticsForTesting(); }
  void TearDown() override { resetStatisticsForTesting(); }
};

// The two vectors run in parallel and must be equally long, since the loop goes by the size of
// values and indexes after with it.
struct RuleCase {
  const char* title;
  bool maximum;                 // raiseMaximum, else lowerMinimum
  std::vector<int32_t> values;  // offered in order, starting from 0
  std::vector<int32_t> after;   // the value after each offer
};

// A minimum of 0 means that nothing has been offered yet. In the row 4, 0, 6, 5 the 0 is taken as
// the smaller value, then counts as unset and gives way to 6, which 5 lowers again. The maximum
// has no such rule: -3 does not replace the initial 0.
TEST(StatisticsRulesTest, MaximumAndMinimumWithZeroAsUnset) {
  const RuleCase cases[] = {
      {"maximum keeps the largest", true, {5, 3, 9, 9, -1}, {5, 5, 9, 9, 9}},
      {"maximum compares signed: a negative value never beats the initial 0",
       true,
       {-3, -1},
       {0, 0}},
      {"minimum: 0 is unset and replaced by anything", false, {7, 9, 3}, {7, 7, 3}},
      {"minimum: a 0 holds only until the next value", false, {4, 0, 6, 5}, {4, 0, 6, 5}},
      {"minimum: the parse times 0, 7, 3", false, {0, 7, 3}, {0, 7, 3}},
      {"minimum compares signed", false, {-2, 4, -5}, {-2, -2, -5}},
  };
  for (const RuleCase& c : cases) {
    // A new value for each row, because every sequence is meant to start from 0.
    std::atomic<int32_t> v{0};
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (c.maximum) {
        raiseMaximum(v, c.values[i]);
      } else {
        lowerMinimum(v, c.values[i]);
      }
      // Checked after every offer, because the last value alone would not show a 0 that was taken
      // and replaced in between.
      EXPECT_EQ(v.load(), c.after[i]) << c.title << ", after offer " << i;
    }
  }
}

// The extremes need no special start value, since 0 already means unset. The averages have a count
// of 0 here and must not divide by it.
TEST_F(StatisticsTest, BeforeAnyMessageEverythingIsZero) {
  ParserStatistics& s = statistics();
  for (const std::atomic<int32_t>* v :
       {&s.maxParseTime, &s.minParseTime, &s.maxMessageSize, &s.minMessageSize, &s.maxOutputMsg,
        &s.minOutputMsg, &s.maxWriteTime, &s.minWriteTime}) {
    EXPECT_EQ(v->load(), 0);
  }
  EXPECT_EQ(statisticsAverage(s.messageSizeTotal, s.messageCount), 0);
  EXPECT_EQ(statisticsAverage(s.writeTimeTotal, s.writeCount), 0);
}

TEST_F(StatisticsTest, FoldingOffersParseTimeAndWorkingLength) {
  ParserStatistics& s = statistics();
  // The first argument is the parse time and the second the length. The minimum time goes from 0
  // to 7 to 3, the minimum length from 160 to 100 and stays there when 120 is offered.
  foldMessageStatistics(0, 160);
  foldMessageStatistics(7, 100);
  EXPECT_EQ(s.minParseTime.load(), 7) << "the first 0 counted as unset";
  foldMessageStatistics(3, 120);
  EXPECT_EQ(s.maxParseTime.load(), 7);
  EXPECT_EQ(s.minParseTime.load(), 3);
  EXPECT_EQ(s.maxMessageSize.load(), 160);
  EXPECT_EQ(s.minMessageSize.load(), 100);
  // Folding moves only the maxima and minima. The count and the totals have to be kept up
  // elsewhere, or a message would be counted twice.
  EXPECT_EQ(s.messageCount.load(), 0) << "folding counts nothing";
  EXPECT_EQ(s.messageSizeTotal.load(), 0);
}

// The size comes first and the time second: the sizes add up to 220 and the times to 10 over three
// writes. The averages 73.33 and 3.33 lose their fractions.
TEST_F(StatisticsTest, EachWriteAddsAndFolds) {
  ParserStatistics& s = statistics();
  recordWriteStatistics(100, 4);
  recordWriteStatistics(50, 3);
  recordWriteStatistics(70, 3);
  EXPECT_EQ(s.writeCount.load(), 3);
  EXPECT_EQ(s.outputSizeTotal.load(), 220);
  EXPECT_EQ(s.writeTimeTotal.load(), 10);
  EXPECT_EQ(s.maxWriteTime.load(), 4);
  EXPECT_EQ(s.minWriteTime.load(), 3);
  EXPECT_EQ(s.maxOutputMsg.load(), 100);
  EXPECT_EQ(s.minOutputMsg.load(), 50);
  EXPECT_EQ(statisticsAverage(s.writeTimeTotal, s.writeCount), 3) << "10 / 3 truncated";
  EXPECT_EQ(statisticsAverage(s.outputSizeTotal, s.writeCount), 73);
}

// A count of 0 or less gives 0 before anything is divided. That also covers the smallest integer
// divided by -1, whose quotient 2^31 does not fit into 32 bits. -10 / 3 gives -3 and not -4.
TEST(StatisticsAverageTest, TruncatesTowardZeroAndGivesZeroWithoutAPositiveCount) {
  struct Case {
    int32_t total, count, expected;
  };
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const Case cases[] = {
      {10, 3, 3}, {-10, 3, -3}, {5, 0, 0}, {5, -2, 0}, {0, 0, 0}, {kMin, -1, 0}, {kMin, 1, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statisticsAverage(c.total, c.count), c.expected) << c.total << " / " << c.count;
  }
}

// The largest value plus 1 is the smallest, and plus 2 the one after it. A total that runs over
// must wrap like this instead of stopping at the limit.
TEST_F(StatisticsTest, TotalsWrapAround) {
  ParserStatistics& s = statistics();
  s.messageSizeTotal.store(std::numeric_limits<int32_t>::max());
  addToCounter(s.messageSizeTotal, 2);
  EXPECT_EQ(s.messageSizeTotal.load(), std::numeric_limits<int32_t>::min() + 1);
}

TEST(SystemTimeTest, CountsHundredNanosecondsSince1601) {
  // 1970-01-01 lies 11,644,473,600 seconds after 1601-01-01. The bounds are read from the
  // same clock, in its own resolution, so that no tick of a coarser clock lies between.
  auto ticksSince1601 = [] {
    // Seconds are moved to the 1601 epoch and turned into ticks of 100 nanoseconds, 10,000,000 to
    // the second; the nanoseconds add their hundredth part.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
  };
  // Reading the clock before and after brackets the tested value, so no tolerance has to be
  // chosen.
  const uint64_t before = ticksSince1601();
  const uint64_t t = systemTime();
  const uint64_t after = ticksSince1601();
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
}

// ---- the statistics file --------------------------------------------------------------------

// Every field set to a value whose bytes are easy to tell apart, the cache counters to
// opened 2, removed 1, max 1, useCounter 3.
class StatisticsRecordTest : public StatisticsTest {
 protected:
  void SetUp() override {
    // The base class clears the counters first; after that, the cache is driven through real
    // loads, because its counters are read from the cache and not stored by hand.
    StatisticsTest::SetUp();
    ASSERT_FALSE(dir_.path().empty());
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    resetMetadataForTesting();
    metadata_test::writeRecordFile(dir_, "1MHG");
    metadata_test::writeRecordFile(dir_, "2TRG");
    releaseMetadata(acquireMetadata(nullptr, "1MHG", 0));  // opened 1, max 1
    // The file was released before, so the flush can free its slot and 2TRG can take slot 0. The
    // two files are never loaded together, which keeps the maximum at 1.
    flushAllMetadata();
    releaseMetadata(acquireMetadata(nullptr, "2TRG", 0));  // into slot 0: removed 1
    releaseMetadata(acquireMetadata(nullptr, "2TRG", 0));  // useCounter 3

    ParserStatistics& s = statistics();
    // All eight bytes differ, so swapped halves or a wrong byte order would show in the record.
    s.loadTime.store(0x0123456789ABCDEF);
    s.messageCount.store(10);
    s.segmentCount.store(0x01020304);
    s.writeCount.store(3);
    s.compressedMessages.store(2);
    s.invalidMsgCount.store(0x7FFFFFFF);
    s.messageSizeTotal.store(1000);
    s.maxMessageSize.store(160);
    // Stored directly, past the minimum rule, to have a negative number in the record.
    s.minMessageSize.store(-2);
    s.outputSizeTotal.store(0x00010000);
    s.maxOutputMsg.store(255);
    // 255 fills only the lowest byte and 256 only the second one, so the two neighbouring fields
    // show where each byte goes.
    s.minOutputMsg.store(256);
    s.parseTimeTotal.store(13);
    s.writeTimeTotal.store(std::numeric_limits<int32_t>::min());
    s.maxParseTime.store(7);
    s.minParseTime.store(3);
    s.maxWriteTime.store(4);
    s.minWriteTime.store(1);
    s.displayFieldsTruncated.store(0x1A);
    s.numericFieldsTruncated.store(0x0D0A);
    s.uncompressedSizeTotal.store(999);  // not part of the record
  }
  // Undoes SetUp in reverse order: the cache is reset first and the counters last.
  void TearDown() override {
    unsetenv("ACORD_STAT_FILE");
    unsetenv("ACORDMETADIR");
    resetMetadataForTesting();
    StatisticsTest::TearDown();
  }
  // A file that cannot be opened gives an empty vector, so the size check in a test fails before
  // any byte is indexed.
  std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The directory lives until the fixture is destroyed, which is after TearDown, so the cache is
  // reset while its files still exist.
  metadata_test::TempDir dir_;
};

// Each field little-endian; the two times with their high half first.
const std::array<uint8_t, 112> kExpectedRecord = {
    0x00, 0x00, 0x00, 0x00,  //   0 reserved
    0x67, 0x45, 0x23, 0x01,  //   4 loadTime high half 0x01234567
    0xEF, 0xCD, 0xAB, 0x89,  //   8 loadTime low half 0x89ABCDEF
    0x44, 0x33, 0x22, 0x11,  //  12 time of writing high half 0x11223344
    0x88, 0x77, 0x66, 0x55,  //  16 time of writing low half 0x55667788
    0x0A, 0x00, 0x00, 0x00,  //  20 messageCount 10: one byte 0x0A, no line-end translation
    0x04, 0x03, 0x02, 0x01,  //  24 segmentCount 0x01020304
    0x03, 0x00, 0x00, 0x00,  //  28 writeCount 3
    0x02, 0x00, 0x00, 0x00,  //  32 compressedMessages 2
    0xFF, 0xFF, 0xFF, 0x7F,  //  36 invalidMsgCount 0x7FFFFFFF
    0xE8, 0x03, 0x00, 0x00,  //  40 messageSizeTotal 1000
    0xA0, 0x00, 0x00, 0x00,  //  44 maxMessageSize 160
    0xFE, 0xFF, 0xFF, 0xFF,  //  48 minMessageSize -2
    0x00, 0x00, 0x01, 0x00,  //  52 outputSizeTotal 0x10000
    0xFF, 0x00, 0x00, 0x00,  //  56 maxOutputMsg 255
    0x00, 0x01, 0x00, 0x00,  //  60 minOutputMsg 256
    0x0D, 0x00, 0x00, 0x00,  //  64 parseTimeTotal 13
    0x00, 0x00, 0x00, 0x80,  //  68 writeTimeTotal -2^31
    0x07, 0x00, 0x00, 0x00,  //  72 maxParseTime 7
    0x03, 0x00, 0x00, 0x00,  //  76 minParseTime 3
    0x04, 0x00, 0x00, 0x00,  //  80 maxWriteTime 4
    0x01, 0x00, 0x00, 0x00,  //  84 minWriteTime 1
    0x03, 0x00, 0x00, 0x00,  //  88 useCounter 3
    0x02, 0x00, 0x00, 0x00,  //  92 filesOpened 2
    0x01, 0x00, 0x00, 0x00,  //  96 filesRemoved 1
    0x01, 0x00, 0x00, 0x00,  // 100 filesMax 1
    0x1A, 0x00, 0x00, 0x00,  // 104 displayFieldsTruncated 26
    0x0A, 0x0D, 0x00, 0x00,  // 108 numericFieldsTruncated 0x0D0A
};

TEST_F(StatisticsRecordTest, RecordIsLaidOutFieldByField) {
  // The time of writing is an argument, so bytes 12 to 19 can be compared with fixed values as
  // well.
  const std::array<uint8_t, kStatisticsRecordSize> record =
      buildStatisticsRecord(0x1122334455667788ULL);
  for (size_t i = 0; i < record.size(); ++i) {
    EXPECT_EQ(record[i], kExpectedRecord[i]) << "byte " << i;
  }
}

// The real dump takes the time from the clock. The bytes are therefore compared in two stretches,
// 0 to 11 and 20 to 111, and the eight in between are checked against a time range.
TEST_F(StatisticsRecordTest, FileHoldsExactlyTheLatestRecord) {
  const std::string path = dir_.file("stats.bin");
  setenv("ACORD_STAT_FILE", path.c_str(), 1);

  const uint64_t before = systemTime();
  writeStatisticsFile();
  const uint64_t after = systemTime();
  std::vector<uint8_t> bytes = readFile(path);
  ASSERT_EQ(bytes.size(), 112u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], kExpectedRecord[i]) << "byte " << i;
  for (size_t i = 20; i < 112; ++i) EXPECT_EQ(bytes[i], kExpectedRecord[i]) << "byte " << i;
  // Puts four little-endian bytes together again. They are widened before the shift, because a
  // byte of 0x80 or more moved up by 24 bits would not fit into a signed 32-bit int.
  auto field = [&](size_t at) {
    return static_cast<uint64_t>(bytes[at]) | static_cast<uint64_t>(bytes[at + 1]) << 8 |
           static_cast<uint64_t>(bytes[at + 2]) << 16 | static_cast<uint64_t>(bytes[at + 3]) << 24;
  };
  // The high half of the time comes first, at offset 12, and the low half follows at 16, although
  // each half is little-endian in itself.
  const uint64_t written = field(12) << 32 | field(16);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);

  // A second dump replaces the first: still one record, now with the new count.
  statistics().messageCount.store(11);
  writeStatisticsFile();
  bytes = readFile(path);
  // The size must still be 112; an appended record would make it 224.
  ASSERT_EQ(bytes.size(), 112u);
  EXPECT_EQ(bytes[20], 0x0B);
}

TEST_F(StatisticsRecordTest, NothingIsWrittenWithoutTheVariable) {
  const std::string path = dir_.file("stats.bin");
  // Unset explicitly, because the variable could have come from the environment in which the tests
  // were started.
  unsetenv("ACORD_STAT_FILE");
  writeStatisticsFile();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StatisticsRecordTest, FileThatCannotBeCreatedIsSkippedSilently) {
  // The directory "missing" does not exist and opening a file does not create it, so the write
  // fails at the open. The call must return normally all the same.
  setenv("ACORD_STAT_FILE", dir_.file("missing/stats.bin").c_str(), 1);
  writeStatisticsFile();
  // Looks for the directory and not the file, so creating the path on the way would be noticed
  // too.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
  EXPECT_EQ(statistics().messageCount.load(), 10) << "the counters are unchanged";
}

// Only a regular file is replaced, whole, through a temporary file beside it: a FIFO of the
// name is left alone without waiting for a reader, a link keeps pointing at the file it names,
// and no temporary file stays behind.
TEST_F(StatisticsRecordTest, OnlyARegularFileIsReplacedAndALinkIsFollowed) {
  const std::string fifo = dir_.file("stats.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("ACORD_STAT_FILE", fifo.c_str(), 1);
  writeStatisticsFile();  // would block on opening the FIFO for writing
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  const std::string target = dir_.file("real.bin");
  const std::string link = dir_.file("stats.link");
  std::vector<uint8_t> old(7, 0xEE);
  {
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 7);
  }
  std::filesystem::create_symlink(target, link);
  setenv("ACORD_STAT_FILE", link.c_str(), 1);
  writeStatisticsFile();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target).size(), 112u);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace veskor
