/*
 * Output is collected in a temporary file and renamed over its target, and input is read under a
 * size limit. An AtomicFile is constructed, written to and then committed; its first failure is
 * kept in error_, and ok(), which tests that string, gates the writes and the steps of commit().
 * Since the constructor reports failures the same way, a caller learns of them from ok() or from
 * commit(). Two free functions decide whether two paths mean one file and whether a tool's console
 * output arrived.
 */
#include "mtd/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace mtd {

namespace {

// write(2) until everything is written; false with errno set on failure.
bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    // write may take only part of the bytes, so the loop advances by what was accepted. An
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

#ifdef NAME_MAX
constexpr size_t kNameMax = NAME_MAX;
#else
constexpr size_t kNameMax = 255;
#endif

mode_t defaultMode() {
  // umask can only be read by setting it; the tools are single-threaded, and the value is put
  // back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(std::string path, bool keepExisting) : path_(std::move(path)) {
  std::filesystem::path target(path_);
  std::filesystem::path directory = target.parent_path();
  std::string name = target.filename().string();
  // A path such as "out/" has no last part.
  if (name.empty()) {
    fail("not a file name", 0);
    return;
  }
  // The temporary's name is the target's with a dot before and ".tmp-XXXXXX" after, the
  // target's part cut so that the whole fits a file name even for the longest targets.
  constexpr size_t kExtra = sizeof(".") - 1 + sizeof(".tmp-XXXXXX") - 1;
  // kExtra is 1 + 11 = 12, so with a limit of 255 at most 243 bytes of the name are kept.
  if (name.size() > kNameMax - kExtra) name.resize(kNameMax - kExtra);
  std::string pattern = (directory.empty() ? std::string() : directory.string() + "/") + "." +
                        name + ".tmp-XXXXXX";
  // mkstemp replaces the X characters in place and therefore needs a writable, zero-terminated
  // buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  fd_ = ::mkstemp(buffer.data());
  if (fd_ < 0) {
    fail("cannot create a temporary file beside it", errno);
    return;
  }
  // Set only once the file exists, so discard() never unlinks a name that was not created here.
  temporary_ = buffer.data();
  struct stat existing {};
  // mkstemp gives the file mode 0600, so the wanted mode has to be set explicitly.
  bool exists = ::stat(path_.c_str(), &existing) == 0;
  ::fchmod(fd_, exists ? (existing.st_mode & 07777) : defaultMode());
  if (keepExisting && exists && S_ISREG(existing.st_mode)) {
    int in = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
      fail("cannot read its current contents", errno);
      return;
    }
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(in);
        fail("cannot read its current contents", e);
        return;
      }
      if (n == 0) break;
      if (!writeAll(fd_, chunk, static_cast<size_t>(n))) {
        int e = errno;
        ::close(in);
        fail("write failed", e);
        return;
      }
    }
    ::close(in);
  }
}

AtomicFile::~AtomicFile() {
  if (!committed_) discard();
}

void AtomicFile::fail(const char* what, int error) {
  // Later failures usually follow from the first, so only that one is reported. An error of 0
  // means there is no system message to add.
  if (!error_.empty()) return;
  reason_ = what;
  if (error != 0) reason_ += std::string(" (") + std::strerror(error) + ")";
  error_ = "cannot write " + path_ + ": " + reason_;
}

void AtomicFile::discard() {
  // Both members are reset after use, so a second call, as from the destructor after a failed
  // commit(), does nothing.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void AtomicFile::write(const void* bytes, size_t count) {
  if (!ok() || fd_ < 0 || count == 0) return;
  if (!writeAll(fd_, static_cast<const char*>(bytes), count)) fail("write failed", errno);
}

bool AtomicFile::commit() {
  if (committed_) return ok();
  if (ok() && fd_ < 0) fail("no file to commit", 0);
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on incomplete contents.
  if (ok() && ::fsync(fd_) != 0) fail("flush to disk failed", errno);
  if (ok()) {
    int fd = fd_;
    // Given up before close, so that discard() does not close the same descriptor again when close
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) fail("close failed", errno);
  }
  if (ok() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    fail("cannot replace it", errno);
  }
  if (!ok()) {
    discard();
    return false;
  }
  temporary_.clear();
  committed_ = true;
  return true;
}

ReadStatus readRegularFile(const std::string& path, uint64_t limit, std::string& bytes,
                           std::string& reason) {
  bytes.clear();
  reason.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    reason = std::strerror(e);
    return e == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    return ReadStatus::kFailed;
  }
  // The check is made on the open descriptor, so it covers the very object that is read below.
  if (!S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return ReadStatus::kNotRegular;
  }
  auto tooLarge = [&] {
    reason = "larger than " + std::to_string(limit) + " bytes";
    bytes.clear();
    ::close(fd);
    return ReadStatus::kTooLarge;
  };
  // Tested before reserve, so an oversized file costs no allocation. A file of exactly limit bytes
  // is accepted.
  if (static_cast<uint64_t>(info.st_size) > limit) return tooLarge();
  bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      bytes.clear();
      ::close(fd);
      return ReadStatus::kFailed;
    }
    if (n == 0) break;
    // The file may grow while it is read: the limit holds for what is read, not what fstat said.
    if (bytes.size() + static_cast<uint64_t>(n) > limit) return tooLarge();
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::kOk;
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a == b;
  struct stat first {};
  struct stat second {};
  // Device and inode also match for hard links and symbolic links, which a comparison of paths
  // could miss.
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  // Without a current directory (removed under the process) the paths are compared as given.
  std::error_code error;
  std::filesystem::path x = std::filesystem::absolute(a, error);
  if (!error) x = std::filesystem::weakly_canonical(x, error);
  if (error) return a == b;
  std::filesystem::path y = std::filesystem::absolute(b, error);
  if (!error) y = std::filesystem::weakly_canonical(y, error);
  if (error) return a == b;
  return x == y;
}

int finishStandardOutput(const char* program, int code) {
  // Cleared so that a value other than 0 afterwards comes from the flushes.
  errno = 0;
  // std::cout goes first, since it may pass its text on to stdout's buffer, which fflush then
  // empties.
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  // The stream states also reveal a write that failed earlier, even when this last flush succeeds.
  if (flushed && !std::ferror(stdout) && std::cout.good()) return code;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               error != 0 ? std::strerror(error) : "write error");
  return code == 0 ? 1 : code;
}

}  // namespace mtd
