// The metadata directory and the names of its files (see names.h).
#include "plugin/metadata/names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "mtd/segment_lists.h"

namespace veskor {
namespace metadata {
namespace {

constexpr size_t kDirectoryCut = 254;  // characters of ACORDMETADIR kept
// A directory whose last change lies this close before a look at it may change again within
// the same tick of the file system's clock without its time moving: it proves nothing.
constexpr int64_t kDirectorySettled = 2000000000;

// Test hook: files the cache tried to open.
std::atomic<int64_t> gOpenAttempts{0};

int64_t realNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::string_view storedName(const SlotName& n) {
  const auto* p = reinterpret_cast<const char*>(n.bytes.data());
  return {p, strnlen(p, kFileNameSize)};
}

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  for (char c : name) {
    if (c == '\0' || c == '/' || c == '\\') return false;
#ifdef _WIN32
    if (c == ':') return false;
#endif
  }
  return true;
}

std::string directoryFromEnvironment() {
  const char* value = std::getenv("ACORDMETADIR");
  std::string dir = value != nullptr ? std::string(value).substr(0, kDirectoryCut)
                                     : std::string(mtd::kDefaultMetadataDirectory);
  if (!dir.empty() && dir.back() != mtd::kPathSeparator) dir.push_back(mtd::kPathSeparator);
  return dir;
}

DirectoryStamp directoryStamp(const std::string& directory) {
  struct stat st {};
  const std::string path = directory.empty() ? std::string(".") : directory;
  if (::stat(path.c_str(), &st) != 0) return {};
  DirectoryStamp d;
  d.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  d.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  d.inode = static_cast<uint64_t>(st.st_ino);
  const int64_t now = realNow();
  if (now - d.modified < kDirectorySettled) return {};
  return d;
}

std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, int64_t limit,
                                                    bool* absent) {
  if (absent != nullptr) *absent = false;
  gOpenAttempts.fetch_add(1, std::memory_order_relaxed);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (absent != nullptr && errno == ENOENT) {
      struct stat link {};
      *absent = ::lstat(path.c_str(), &link) != 0 && errno == ENOENT;
    }
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > limit) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  try {
    // One byte more than the file should hold tells a file that grew beyond the limit.
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    while (true) {
      if (have == bytes.size()) {
        if (static_cast<int64_t>(have) > limit) return std::nullopt;
        bytes.resize(std::min<size_t>(bytes.size() * 2, static_cast<size_t>(limit) + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (static_cast<int64_t>(have) > limit) return std::nullopt;
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace metadata

int64_t openAttemptsForTesting() { return metadata::gOpenAttempts.load(std::memory_order_relaxed); }

}  // namespace veskor
