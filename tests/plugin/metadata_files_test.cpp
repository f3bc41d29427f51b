// What the cache reads from the metadata directory and what it remembers about names it
// could not use: only regular files within the size limits, names remembered as missing for
// at most a second (longer only while the directory is unchanged) and forgotten by every
// flush and list reload, and the holds of one callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metadata_test_files.h"
#include "plugin/metadata.h"
#include "tests/plugin/metadata_slot_name.h"

namespace veskor {
namespace {

using metadata_test::servedName;
using metadata_test::TempDir;
using metadata_test::writeBytes;
using metadata_test::writeRecordFile;
using metadata_test::writeText;

constexpr int64_t kSecond = 1000000000;

class MetadataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    resetMetadataForTesting();
  }
  void TearDown() override {
    unsetenv("ACORDMETADIR");
    resetMetadataForTesting();
  }
  // The file served for code and version character, "" for none; the hold is given back.
  std::string served(std::string_view code, char16_t v = 0) {
    const int slot = acquireMetadata(nullptr, code, v);
    if (slot < 0) return "";
    const std::string name = servedName(slot);
    releaseMetadata(slot);
    return name;
  }
  void makeFifo(const std::string& name) {
    ASSERT_EQ(mkfifo(dir_.file(name).c_str(), 0600), 0) << name;
  }
  // A file of exactly size bytes that starts with bytes (the rest a hole of zeros).
  void writePadded(const std::string& name, const std::vector<uint8_t>& bytes, int64_t size) {
    writeBytes(dir_.file(name), bytes);
    ASSERT_EQ(truncate(dir_.file(name).c_str(), size), 0);
  }
  // Moves the directory's modification time back, as if it had not changed for a minute.
  void settleDirectory() {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.path().c_str(), times, 0), 0);
  }

  TempDir dir_;
};

// ---- only regular files, within their limits ---------------------------------------------

TEST_F(MetadataFilesTest, FifoNamedLikeAMetadataFileIsPassedOverWithoutBlocking) {
  makeFifo("2TRGA.mtd");
  writeRecordFile(dir_, "2TRG");
  // Nobody ever writes to the FIFO: a reader that waited for a writer would hang here.
  EXPECT_EQ(served("2TRG", u'A'), "2TRG");
  EXPECT_TRUE(isRememberedMissingForTesting("2TRGA"));
  EXPECT_EQ(cacheCounters().filesOpened, 1);
}

TEST_F(MetadataFilesTest, FifoNamedLikeAListFileLeavesThatListAbsent) {
  makeFifo("STDFILE.MTE");
  makeFifo("SEGNAME.MTE");
  writeText(dir_.file("DEFFILE.MTE"), "2TRG7 ");
  writeRecordFile(dir_, "2TRG7");
  resetMetadataForTesting();  // reads the lists
  EXPECT_EQ(findSegmentCode("Anything"), "");
  EXPECT_EQ(served("2TRG"), "2TRG7") << "the regular list beside them is read";
  flushAllMetadata();  // reads them again
  EXPECT_EQ(served("2TRG"), "2TRG7");
}

TEST_F(MetadataFilesTest, DirectoryNamedLikeAMetadataFileIsMissing) {
  std::filesystem::create_directory(dir_.file("1MHG1.mtd"));
  writeRecordFile(dir_, "1MHG");
  EXPECT_EQ(served("1MHG", u'1'), "1MHG");
}

TEST_F(MetadataFilesTest, MetadataFileUpToItsLimitLoadsAndOneByteMoreIsMissing) {
  // Bytes after the init string belong to it, so a padded record is still sound.
  writePadded("BIGA.mtd", metadata_test::recordFile("BIGA"), kMaxMtdFileSize);
  writePadded("BIGB.mtd", metadata_test::recordFile("BIGB"), kMaxMtdFileSize + 1);
  EXPECT_EQ(served("BIGA"), "BIGA");
  EXPECT_EQ(served("BIGB"), "");
  EXPECT_EQ(cacheCounters().filesOpened, 1);
}

TEST_F(MetadataFilesTest, ListFileUpToItsLimitIsReadAndOneByteMoreIsAbsent) {
  const std::string line = "1MHGHeader\n";
  writePadded("SEGNAME.MTE", std::vector<uint8_t>(line.begin(), line.end()), kMaxListFileSize);
  resetMetadataForTesting();
  EXPECT_EQ(findSegmentCode("Header"), "1MHG");
  writePadded("SEGNAME.MTE", std::vector<uint8_t>(line.begin(), line.end()), kMaxListFileSize + 1);
  flushAllMetadata();
  EXPECT_EQ(findSegmentCode("Header"), "");
}

// ---- names remembered as missing -----------------------------------------------------------

TEST_F(MetadataFilesTest, MissedNameIsNotTriedAgainWithinASecond) {
  writeRecordFile(dir_, "5FOR");
  EXPECT_EQ(served("5FOR", u'A'), "5FOR");
  const int64_t attempts = openAttemptsForTesting();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(served("5FOR", u'A'), "5FOR");
  EXPECT_EQ(openAttemptsForTesting(), attempts) << "neither 5FORA nor the loaded 5FOR is opened";

  // A file added now is seen once the second has passed (the directory changed just now,
  // so it is looked at again).
  writeRecordFile(dir_, "5FORA");
  EXPECT_EQ(served("5FOR", u'A'), "5FOR");
  advanceMissingClockForTesting(kSecond);
  EXPECT_EQ(served("5FOR", u'A'), "5FORA");
}

// However many names a dictionary misses, none pushes another out of the memory: each is
// tried once within its second, not once per use.
TEST_F(MetadataFilesTest, ManyMissedNamesAreAllRememberedAtOnce) {
  std::vector<std::string> codes;
  for (int i = 0; i < 400; ++i) {
    codes.push_back(std::string("Z") + static_cast<char>('A' + i % 26) +
                    static_cast<char>('A' + (i / 26) % 26) + static_cast<char>('0' + i / 676));
  }
  for (const std::string& code : codes) EXPECT_EQ(served(code), "") << code;
  const int64_t attempts = openAttemptsForTesting();
  for (const std::string& code : codes) {
    EXPECT_TRUE(isRememberedMissingForTesting(code)) << code;
    EXPECT_EQ(served(code), "") << code;
  }
  EXPECT_EQ(openAttemptsForTesting(), attempts) << "no name was tried twice";
}

TEST_F(MetadataFilesTest, AfterASecondAnUnchangedDirectoryKeepsTheNameMissingWithoutALook) {
  writeRecordFile(dir_, "5FOR");
  settleDirectory();
  EXPECT_EQ(served("5FOR", u'A'), "5FOR");
  const int64_t attempts = openAttemptsForTesting();
  for (int round = 0; round < 3; ++round) {
    advanceMissingClockForTesting(kSecond + kSecond / 2);
    EXPECT_EQ(served("5FOR", u'A'), "5FOR");
  }
  EXPECT_EQ(openAttemptsForTesting(), attempts) << "one stat of the directory, no open";

  // Adding the file changes the directory: after the second it is found.
  writeRecordFile(dir_, "5FORA");
  advanceMissingClockForTesting(kSecond + kSecond / 2);
  EXPECT_EQ(served("5FOR", u'A'), "5FORA");
}

// A name that is there but could not be used is looked at again once its second has passed,
// even in a directory that has not changed: a damaged file mended in place, an unreadable
// one made readable, a link whose target is made later.
TEST_F(MetadataFilesTest, FileThatExistsButFailedIsTriedAgainInAnUnchangedDirectory) {
  std::filesystem::create_directory(dir_.file("elsewhere"));
  const std::string target = dir_.file("elsewhere") + "/5FORA.target";
  struct Case {
    const char* title;
    void (*spoil)(const std::string& path, const std::string& target);
    void (*mend)(const std::string& path, const std::string& target);
  } cases[] = {
      {"damaged, then copied over in place",
       [](const std::string& path, const std::string&) {
         std::vector<uint8_t> bytes = metadata_test::recordFile("5FORA");
         bytes.resize(40);
         writeBytes(path, bytes);
       },
       [](const std::string& path, const std::string&) {
         writeBytes(path, metadata_test::recordFile("5FORA"));
       }},
      {"a link to nothing, then its target made",
       [](const std::string& path, const std::string& target) {
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       },
       [](const std::string&, const std::string& target) {
         writeBytes(target, metadata_test::recordFile("5FORA"));
       }},
  };
  writeRecordFile(dir_, "5FOR");
  for (const Case& c : cases) {
    const std::string path = dir_.file("5FORA.mtd");
    std::filesystem::remove(path);
    std::filesystem::remove(target);
    c.spoil(path, target);
    settleDirectory();
    flushAllMetadata();
    EXPECT_EQ(served("5FOR", u'A'), "5FOR") << c.title;
    // Within the second, and after it while the file is still unusable: the fallback.
    advanceMissingClockForTesting(kSecond + kSecond / 2);
    EXPECT_EQ(served("5FOR", u'A'), "5FOR") << c.title;
    c.mend(path, target);
    EXPECT_EQ(served("5FOR", u'A'), "5FOR") << c.title << ": not within the second";
    advanceMissingClockForTesting(kSecond + kSecond / 2);
    EXPECT_EQ(served("5FOR", u'A'), "5FORA") << c.title;
  }
}

TEST_F(MetadataFilesTest, EveryFlushAndListReloadForgetsMissedNames) {
  writeRecordFile(dir_, "5FOR");
  struct Case {
    const char* title;
    void (*forget)();
    bool forgotten;
  } cases[] = {
      {"FLUSH of a prefix of the name", [] { flushMetadata("5FO"); }, true},
      {"FLUSH of another prefix", [] { flushMetadata("6"); }, false},
      {"FLUSH of every name", [] { flushMetadata(""); }, true},
      {"FLUSHALL", [] { flushAllMetadata(); }, true},
      {"list reload", [] { reloadListFilesUnlocked(); }, true},
  };
  for (const Case& c : cases) {
    served("5FOR", u'A');
    ASSERT_TRUE(isRememberedMissingForTesting("5FORA")) << c.title;
    c.forget();
    EXPECT_EQ(isRememberedMissingForTesting("5FORA"), !c.forgotten) << c.title;
    flushAllMetadata();
  }
}

TEST_F(MetadataFilesTest, FileAddedAfterAMissIsServedAtOnceAfterAFlush) {
  writeRecordFile(dir_, "5FOR");
  EXPECT_EQ(served("5FOR", u'B'), "5FOR");
  writeRecordFile(dir_, "5FORB");
  EXPECT_EQ(served("5FOR", u'B'), "5FOR");
  flushMetadata("5FOR");
  EXPECT_EQ(served("5FOR", u'B'), "5FORB");
}

TEST_F(MetadataFilesTest, DamagedFileIsRememberedLikeAMissingOne) {
  std::vector<uint8_t> bytes = metadata_test::recordFile("5FORC");
  bytes.resize(40);
  writeBytes(dir_.file("5FORC.mtd"), bytes);
  writeRecordFile(dir_, "5FOR");
  EXPECT_EQ(served("5FOR", u'C'), "5FOR");
  EXPECT_TRUE(isRememberedMissingForTesting("5FORC"));
}

TEST_F(MetadataFilesTest, AllSlotsHeldIsNotRememberedAsMissing) {
  for (int i = 0; i < kCacheSlots + 1; ++i) writeRecordFile(dir_, "F" + std::to_string(1000 + i));
  std::vector<int> held;
  for (int i = 0; i < kCacheSlots; ++i) {
    held.push_back(acquireMetadata(nullptr, "F" + std::to_string(1000 + i), 0));
  }
  EXPECT_EQ(acquireMetadata(nullptr, "F1200", 0), -1);
  EXPECT_FALSE(isRememberedMissingForTesting("F1200"));
  releaseMetadata(held[3]);
  const int slot = acquireMetadata(nullptr, "F1200", 0);
  EXPECT_EQ(slot, held[3]);
  releaseMetadata(slot);
  for (int h : held) releaseMetadata(h);
}

// ---- what takes the lock -------------------------------------------------------------------

TEST_F(MetadataFilesTest, ALoadedFileAndARememberedMissAreServedWhileTheLockIsHeld) {
  writeRecordFile(dir_, "5FOR");
  writeText(dir_.file("SEGNAME.MTE"), "5FORForm\n");
  resetMetadataForTesting();
  EXPECT_EQ(served("5FOR", u'A'), "5FOR");  // loads 5FOR, remembers 5FORA as missing
  std::atomic<bool> done{false};
  std::string got;
  std::string code;
  {
    std::lock_guard<CacheLock> lock(cacheLock());
    std::thread other([&] {
      MetadataHolds holds;
      const int a = holds.acquire(nullptr, "5FOR", u'A');
      got = servedName(a);
      code = findSegmentCode("Form");
      holds.releaseAll();  // no flush is pending: giving back takes no lock either
      done.store(true);
    });
    // A lookup that needed the lock would wait for this thread, which waits for it.
    for (int i = 0; i < 10000 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done.load()) << "the acquisition waited for cacheLock";
    // Let it finish either way.
    if (!done.load()) {
      cacheLock().unlock();
      other.join();
      cacheLock().lock();
    } else {
      other.join();
    }
  }
  EXPECT_EQ(got, "5FOR");
  EXPECT_EQ(code, "5FOR");
}

// ---- the holds of one callback ------------------------------------------------------------

TEST_F(MetadataFilesTest, HoldsAcquireEachFileOnceAndCountEveryUse) {
  writeRecordFile(dir_, "A001");
  writeRecordFile(dir_, "B002");
  {
    MetadataHolds holds;
    const int a = holds.acquire(nullptr, "A001", 0);
    const int b = holds.acquire(nullptr, "B002", 0);
    EXPECT_EQ(holds.acquire(nullptr, "A001", 0), a);
    EXPECT_EQ(slotDebugForTesting(a).useCount, 1) << "one hold, however many uses";
    EXPECT_EQ(slotDebugForTesting(b).useCount, 1);
    EXPECT_EQ(servedName(a), "A001");
  }
  // As if each of the three segments had acquired and released its file: A last used as
  // the third acquisition, B as the second.
  EXPECT_EQ(slotDebugForTesting(0).useCount, 0);
  EXPECT_EQ(slotDebugForTesting(1).useCount, 0);
  EXPECT_EQ(slotDebugForTesting(0).lastUse, 3);
  EXPECT_EQ(slotDebugForTesting(1).lastUse, 2);
  const CacheCounters c = cacheCounters();
  EXPECT_EQ(c.useCounter, 3);
  EXPECT_EQ(c.filesOpened, 2);
}

TEST_F(MetadataFilesTest, HoldsWrapUseCounterAsSingleAcquisitionsWould) {
  writeRecordFile(dir_, "A001");
  writeRecordFile(dir_, "B002");
  setUseCounterForTesting(0x7FFFFFF9);
  {
    MetadataHolds holds;
    holds.acquire(nullptr, "A001", 0);  // 0x7FFFFFFA
    holds.acquire(nullptr, "B002", 0);  // wraps to 1: every lastUse 0, B 1
  }
  EXPECT_EQ(cacheCounters().useCounter, 1);
  EXPECT_EQ(slotDebugForTesting(0).lastUse, 0);
  EXPECT_EQ(slotDebugForTesting(1).lastUse, 1);
}

TEST_F(MetadataFilesTest, HoldsKeepAtMostTheirLimitAndAFlushWaitsForThem) {
  for (int i = 0; i < 12; ++i) writeRecordFile(dir_, "H" + std::to_string(100 + i));
  MetadataHolds holds;
  for (int i = 0; i < 12; ++i)
    ASSERT_GE(holds.acquire(nullptr, "H" + std::to_string(100 + i), 0), 0);
  int held = 0;
  for (int s = 0; s < kCacheSlots; ++s) held += slotDebugForTesting(s).useCount;
  EXPECT_LE(held, MetadataHolds::kMaxHeld);
  EXPECT_GE(held, 1);
  flushAllMetadata();
  int pending = 0;
  for (int s = 0; s < kCacheSlots; ++s) pending += slotDebugForTesting(s).flags;
  EXPECT_EQ(pending, held);
  holds.releaseAll();
  for (int s = 0; s < kCacheSlots; ++s) {
    EXPECT_EQ(slotDebugForTesting(s).useCount, 0) << s;
    EXPECT_NE(slotDebugForTesting(s).state, SlotState::kLoaded) << s;
  }
  EXPECT_EQ(cacheCounters().useCounter, 12);
}

TEST_F(MetadataFilesTest, HoldsFallBackToTheNextNameAsAcquisitionsDo) {
  writeText(dir_.file("DEFFILE.MTE"), "2TRG7 ");
  writeRecordFile(dir_, "2TRG7");
  writeRecordFile(dir_, "2TRG");
  resetMetadataForTesting();
  MetadataHolds holds;
  const int a = holds.acquire(nullptr, "2TRG", u'A');
  EXPECT_EQ(servedName(a), "2TRG7");
  const int bare = holds.acquire(nullptr, "2TRG", 0);
  EXPECT_EQ(servedName(bare), "2TRG");
  EXPECT_EQ(holds.acquire(nullptr, "9ZZZ", 0), -1);
}

}  // namespace
}  // namespace veskor
