/*
 * Checks atomic replacement, bounded reading and file identity against a real file system. Each
 * test gets an empty directory of its own, seeds files with plain streams and then calls the mtd
 * functions, so results are judged by what is on disk and not by the code under test. The writing
 * tests share one pattern: build an AtomicFile, write, commit or let it go out of scope, then
 * compare the target's bytes and, in most of them, the number of directory entries.
 */
#include "mtd/file_io.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests apart when several run at once.
    dir_ = fs::temp_directory_path() /
           ("file_io_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // create_directories accepts an existing directory without emptying it, so leftovers must go
    // first or entries() would count them.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void put(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string get(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not as a failure.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Everything in the directory: a temporary file left behind shows here.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(FileIoTest, CommitReplacesTheTargetAndLeavesNoTemporary) {
  std::string target = path("a.mtd");
  put(target, "old contents");
  ::chmod(target.c_str(), 0640);
  {
    mtd::AtomicFile file(target);
    file.write("new ");
    // The explicit length 7 keeps the zero byte and the '!' after it; a plain literal would end at
    // "bytes". With "new " that makes the 11 bytes compared below.
    file.write(std::string_view("bytes\0!", 7));
    EXPECT_EQ(get(target), "old contents");  // nothing visible before the commit
    ASSERT_TRUE(file.commit()) << file.error();
  }
  EXPECT_EQ(get(target), std::string("new bytes\0!", 11));
  // The replacement must carry over the 0640 set on the old file.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, WithoutCommitTheTargetStaysAsItWas) {
  std::string target = path("report.msg");
  put(target, "earlier runs\n");
  {
    mtd::AtomicFile file(target, true);
    file.write("half a report");
  }
  EXPECT_EQ(get(target), "earlier runs\n");
  EXPECT_EQ(entries(), 1u);
  {
    mtd::AtomicFile created(path("new.msg"));
    created.write("never committed");
  }
  EXPECT_FALSE(fs::exists(path("new.msg")));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, KeepExistingAppendsToTheCurrentContents) {
  std::string target = path("STDFILE.MTE");
  put(target, "0123456789");
  mtd::AtomicFile file(target, true);
  file.write("ABCDEFGHIJ");
  ASSERT_TRUE(file.commit()) << file.error();
  EXPECT_EQ(get(target), "0123456789ABCDEFGHIJ");
}

TEST_F(FileIoTest, AFullDiskFailsTheCommitAndKeepsTheOldFile) {
  std::string target = path("big.mtd");
  put(target, "good layout");
  // A file size limit stands in for a full disk: writes past it fail with EFBIG.
  struct sigaction ignore {};
  struct sigaction previous {};
  // SIGXFSZ ends the process by default; ignored, it lets the oversized write return an error
  // instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Only the soft limit drops, because an unprivileged process could not raise a lowered hard
  // limit again. The 10000 bytes written below cannot fit in 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool committed = true;
  std::string error;
  {
    mtd::AtomicFile file(target);
    file.write(std::string(10000, 'x'));
    committed = file.commit();
    error = file.error();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(committed);
  EXPECT_NE(error.find("cannot write " + target + ": write failed"), std::string::npos) << error;
  EXPECT_EQ(get(target), "good layout");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, TheLongestFileNameStillGetsATemporary) {
  // 255 bytes is the usual limit for one file name, so a temporary named by adding a suffix to the
  // target's name could not be created.
  std::string target = (dir_ / std::string(255, 'n')).string();
  mtd::AtomicFile file(target);
  file.write("whole");
  ASSERT_TRUE(file.commit()) << file.error();
  EXPECT_EQ(get(target), "whole");
  // The object is still alive here, so the commit itself must have removed the temporary, not the
  // destructor.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIoTest, AnUnwritableDirectoryIsAnErrorNamingTheFile) {
  mtd::AtomicFile file(path("missing/x.mtd"));
  file.write("x");
  EXPECT_FALSE(file.commit());
  // rfind with position 0 tests for a prefix; the system's reason after it is left open.
  EXPECT_EQ(file.error().rfind("cannot write " + path("missing/x.mtd") + ": ", 0), 0u)
      << file.error();
}

TEST_F(FileIoTest, ReadsOnlyRegularFilesWithinTheLimit) {
  put(path("ok"), "12345");
  // Opening a FIFO for reading normally blocks until a writer appears, so the read must refuse it
  // without waiting.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string file;
    uint64_t limit;
    mtd::ReadStatus status;
    std::string bytes;
    std::string reason;
  };
  // The limit is inclusive: five bytes pass with limit 5 and are too large with limit 4.
  const Case cases[] = {
      {path("ok"), 5, mtd::ReadStatus::kOk, "12345", ""},
      {path("ok"), 4, mtd::ReadStatus::kTooLarge, "", "larger than 4 bytes"},
      {path("absent"), 100, mtd::ReadStatus::kMissing, "", "No such file or directory"},
      {path("fifo"), 100, mtd::ReadStatus::kNotRegular, "", "not a regular file"},
      {dir_.string(), 100, mtd::ReadStatus::kNotRegular, "", "is a directory"},
      {"/dev/zero", 100, mtd::ReadStatus::kNotRegular, "", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Starting from "stale" shows that refused reads also clear the caller's buffer.
    std::string bytes = "stale";
    std::string reason;
    EXPECT_EQ(mtd::readRegularFile(c.file, c.limit, bytes, reason), c.status);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(FileIoTest, SameFileSeesThroughSpellingsAndLinks) {
  put(path("h1"), "x");
  fs::create_symlink(path("h1"), path("link"));
  EXPECT_TRUE(mtd::sameFile(path("h1"), path("link")));
  EXPECT_TRUE(mtd::sameFile(path("h1"), (dir_ / "." / "h1").string()));
  // Neither new.msg nor sub exists, so the paths must also compare equal without a file to look
  // up.
  EXPECT_TRUE(mtd::sameFile(path("new.msg"), (dir_ / "sub" / ".." / "new.msg").string()));
  EXPECT_FALSE(mtd::sameFile(path("h1"), path("h1.msg")));
  EXPECT_FALSE(mtd::sameFile("", path("h1")));
  EXPECT_TRUE(mtd::sameFile("", ""));
}

}  // namespace
