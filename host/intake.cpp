#include "host/intake.h"

#include <archive.h>
#include <fcntl.h>
#include <unistd.h>
#include <archive_entry.h>
#include <fnmatch.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

namespace host {

namespace {

// Lets the handle free the reader on every return path, including the early failures.
struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveCloser>;

// What is left for the members of all levels of an archive.
struct Budget {
  uint64_t limit;   // the limit given, as errors name it
  uint64_t bytes;   // bytes that may still be expanded
  size_t members;   // members that may still be taken
};

// Enough of a member's first bytes to tell whether it is an archive (containerKind).
constexpr size_t kMagicBytes = 4;

// libarchive may have no message for a failure, hence the fallback. The text is copied because the
// reader owns it and is freed when expandArchive returns.
std::string errorOf(struct archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

std::string tooLarge(uint64_t limit) {
  return "expands to more than " + std::to_string(limit) + " bytes";
}

// The name a gzip file's single member gets: the archive's own name without its suffix.
std::string gzipMemberName(const std::string& archiveName) {
  std::string base = archiveName;
  size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  for (const char* suffix : {".gz", ".gzip", ".GZ"}) {
    std::string s(suffix);
    // The strict size test keeps a file named just ".gz" from getting an empty name. Only one
    // suffix is cut: "in/a.gz.gz" gives "a.gz".
    if (base.size() > s.size() && base.compare(base.size() - s.size(), s.size(), s) == 0) {
      return base.substr(0, base.size() - s.size());
    }
  }
  return base;
}

bool isBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\x85';
}

constexpr size_t kTarBlock = 512;

// Whether a 512-byte block is a tar header: "ustar" at offset 257 (POSIX and GNU alike) and
// a header checksum that adds up. Nothing else is taken for a tar, so gzip data that merely
// starts with zero bytes stays one plain member.
bool isTarHeader(std::span<const uint8_t> block) {
  if (block.size() < kTarBlock || std::memcmp(block.data() + 257, "ustar", 5) != 0) return false;
  uint64_t stored = 0;
  size_t i = 148;
  while (i < 156 && block[i] == ' ') ++i;
  size_t digits = 0;
  for (; i < 156 && block[i] >= '0' && block[i] <= '7'; ++i, ++digits) {
    stored = stored * 8 + (block[i] - '0');
  }
  if (digits == 0) return false;
  for (; i < 156; ++i) {
    if (block[i] != ' ' && block[i] != '\0') return false;
  }
  uint64_t sum = 0;
  for (size_t k = 0; k < kTarBlock; ++k) sum += k >= 148 && k < 156 ? ' ' : block[k];
  return sum == stored;
}

// Inflates gzip data, one gzip member after another, handing each piece of output to take.
// zlib checks every member's CRC-32 and length; anything after the last member that is not
// another member is refused. At most limit bytes come out (a tar's headers and padding count
// too); total says how many did.
bool inflateGzip(std::span<const uint8_t> bytes, uint64_t limit,
                 const std::function<void(const uint8_t*, size_t)>& take, uint64_t& total,
                 std::string& reason) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    reason = "out of memory";
    return false;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> closer(&z, inflateEnd);
  total = 0;
  size_t consumed = 0;
  uint8_t block[65536];
  for (;;) {
    const size_t chunk = std::min<size_t>(bytes.size() - consumed, UINT_MAX);
    z.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    z.avail_in = static_cast<uInt>(chunk);
    z.next_out = block;
    z.avail_out = sizeof block;
    const int status = inflate(&z, Z_NO_FLUSH);
    consumed += chunk - z.avail_in;
    const size_t produced = sizeof block - z.avail_out;
    total += produced;
    if (total > limit) {
      reason = tooLarge(limit);
      return false;
    }
    if (produced > 0) take(block, produced);
    if (status == Z_STREAM_END) {
      if (consumed == bytes.size()) return true;
      if (bytes.size() - consumed >= 2 && bytes[consumed] == 0x1F && bytes[consumed + 1] == 0x8B) {
        inflateReset(&z);
        continue;
      }
      reason = "trailing data after the gzip stream: " + std::to_string(bytes.size() - consumed) +
               " bytes at offset " + std::to_string(consumed);
      return false;
    }
    if (status == Z_DATA_ERROR) {
      reason = std::string("damaged gzip data: ") + (z.msg != nullptr ? z.msg : "inflate error");
      return false;
    }
    if (status == Z_MEM_ERROR) {
      reason = "out of memory";
      return false;
    }
    if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0 && consumed == bytes.size())) {
      reason = "gzip data cut short";
      return false;
    }
    if (status != Z_OK) {
      reason = "damaged gzip data";
      return false;
    }
  }
}

// The regular files of an archive opened with libarchive, expanded. With store false their
// bytes are only counted (members get their names and no bytes); with store true they are
// kept, each member's buffer reserved up to what is left of expected, the total an earlier
// counting pass found. A member that wanted refuses is passed over, unless its first bytes
// show it is an archive itself (which is opened whatever its name).
bool readMembers(struct archive* a, const std::string& archiveName, const Budget& budget,
                 bool store, uint64_t expected, const MemberFilter& wanted,
                 std::vector<ArchiveMember>& members, uint64_t& total, std::string& reason) {
  total = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return true;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      reason = errorOf(a, "damaged archive");
      return false;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    if (archive_entry_is_encrypted(entry)) {
      reason = "encrypted member";
      return false;
    }
    if (members.size() >= budget.members) {
      reason = "more than " + std::to_string(kMaxArchiveMembers) + " members";
      return false;
    }
    const char* path = archive_entry_pathname(entry);
    const std::string own = path != nullptr ? std::string(path) : std::string();
    const bool taken = !wanted || wanted(own);
    ArchiveMember out;
    out.name = archiveName + ":" + own;
    if (store && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      out.bytes.reserve(std::min<uint64_t>(static_cast<uint64_t>(archive_entry_size(entry)),
                                           expected - std::min(expected, total)));
    }
    // A member not taken is read only as far as its first bytes, kept here to tell whether
    // it is an archive.
    std::vector<uint8_t> head;
    bool passedOver = false;
    uint8_t block[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        reason = out.name + ": " + errorOf(a, "damaged member");
        return false;
      }
      total += static_cast<uint64_t>(n);
      if (total > budget.bytes) {
        reason = tooLarge(budget.limit);
        return false;
      }
      if (!taken && head.size() < kMagicBytes) {
        head.insert(head.end(), block, block + std::min<size_t>(n, kMagicBytes - head.size()));
        if (head.size() == kMagicBytes && containerKind(head) == ContainerKind::kPlain) {
          passedOver = true;
          break;
        }
      }
      if (store) out.bytes.insert(out.bytes.end(), block, block + n);
    }
    if (!taken && (passedOver || containerKind(head) == ContainerKind::kPlain)) continue;
    members.push_back(std::move(out));
  }
}

// One pass over a ZIP, or over the tar inside gzip data: counting, or keeping the bytes.
bool libarchivePass(ContainerKind kind, const std::string& archiveName,
                    std::span<const uint8_t> bytes, const Budget& budget, bool store,
                    uint64_t expected, const MemberFilter& wanted,
                    std::vector<ArchiveMember>& members, uint64_t& total, std::string& reason) {
  ArchiveHandle a(archive_read_new());
  if (!a) {
    reason = "out of memory";
    return false;
  }
  if (kind == ContainerKind::kGzip) {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  } else {
    archive_read_support_format_zip(a.get());
  }
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    reason = errorOf(a.get(), "not a readable archive");
    return false;
  }
  return readMembers(a.get(), archiveName, budget, store, expected, wanted, members, total,
                     reason);
}

}  // namespace

ContainerKind containerKind(std::span<const uint8_t> bytes) {
  // The size tests come first, so empty or very short input falls through to kPlain without
  // reading past the end.
  if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' &&
      ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6))) {
    return ContainerKind::kZip;
  }
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return ContainerKind::kGzip;
  return ContainerKind::kPlain;
}

namespace {

// One archive's members, those that are archives themselves opened in their place (depth: 1
// for the archive named, one more for each archive it sits in). budget is what is left for
// all levels: whatever a level expands, nested archives included, is taken from it.
// Each archive is read twice: once counting what it expands to, and only when that is within
// the limit once more keeping the bytes. A bomb is thus refused having cost one 64 KB block,
// not the limit's worth of memory.
// ownPath: the archive's own path (in the archive that holds it, when nested), which names a
// gzip file's member.
bool expandLevel(const std::string& archiveName, const std::string& ownPath,
                 std::span<const uint8_t> bytes, int depth, Budget& budget,
                 const MemberFilter& wanted, std::vector<ArchiveMember>& members,
                 std::string& reason) {
  members.clear();
  const ContainerKind kind = containerKind(bytes);
  uint64_t total = 0;
  if (kind == ContainerKind::kGzip) {
    const std::string memberName = archiveName + ":" + gzipMemberName(ownPath);
    std::vector<uint8_t> head;
    auto firstBlock = [&head](const uint8_t* data, size_t size) {
      if (head.size() < kTarBlock) {
        head.insert(head.end(), data, data + std::min(size, kTarBlock - head.size()));
      }
    };
    if (!inflateGzip(bytes, budget.bytes, firstBlock, total, reason)) {
      if (total > budget.bytes) reason = tooLarge(budget.limit);
      return false;
    }
    if (isTarHeader(head)) {
      uint64_t kept = 0;
      if (!libarchivePass(kind, archiveName, bytes, budget, true, total, wanted, members, kept,
                          reason)) {
        return false;
      }
    } else {
      if (budget.members == 0) {
        reason = "more than " + std::to_string(kMaxArchiveMembers) + " members";
        return false;
      }
      ArchiveMember out;
      out.name = memberName;
      out.bytes.reserve(total);
      auto keep = [&out](const uint8_t* data, size_t size) {
        out.bytes.insert(out.bytes.end(), data, data + size);
      };
      if (!inflateGzip(bytes, budget.bytes, keep, total, reason)) return false;
      members.push_back(std::move(out));
    }
  } else {
    if (!libarchivePass(kind, archiveName, bytes, budget, false, 0, wanted, members, total,
                        reason)) {
      return false;
    }
    members.clear();
    uint64_t kept = 0;
    if (!libarchivePass(kind, archiveName, bytes, budget, true, total, wanted, members, kept,
                        reason)) {
      return false;
    }
  }
  budget.bytes -= std::min(budget.bytes, total);
  budget.members -= std::min(budget.members, members.size());
  // Archives among the members are opened in their place, in archive order.
  std::vector<ArchiveMember> opened;
  for (ArchiveMember& member : members) {
    if (containerKind(member.bytes) == ContainerKind::kPlain) {
      opened.push_back(std::move(member));
      continue;
    }
    if (depth >= kMaxArchiveDepth) {
      reason = member.name + ": an archive nested more than " +
               std::to_string(kMaxArchiveDepth) + " levels deep";
      return false;
    }
    std::vector<ArchiveMember> inner;
    const std::string own = member.name.substr(archiveName.size() + 1);
    if (!expandLevel(member.name, own, member.bytes, depth + 1, budget, wanted, inner, reason)) {
      return false;
    }
    member.bytes = std::vector<uint8_t>();  // its members stand for it now
    for (ArchiveMember& m : inner) opened.push_back(std::move(m));
  }
  members = std::move(opened);
  return true;
}

}  // namespace

bool expandArchive(const std::string& archiveName, std::span<const uint8_t> bytes,
                   uint64_t limit, std::vector<ArchiveMember>& members, std::string& reason,
                   const MemberFilter& wanted) {
  Budget budget{limit, limit, kMaxArchiveMembers};
  if (!expandLevel(archiveName, archiveName, bytes, 1, budget, wanted, members, reason)) {
    members.clear();
    return false;
  }
  return true;
}

InputOpening openInputFile(const std::string& path) {
  InputOpening opening;
  // Never opened twice: a writer already waiting would meet the first opening as its reader,
  // and once that was closed it would write into a pipe without a reader while this reader
  // waited for a writer that is gone.
  struct stat named {};
  const bool fifo = ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0) {
    opening.error = errno;
    return opening;
  }
  if (::fstat(fd, &opening.status) != 0) {
    opening.error = errno;
    ::close(fd);
    return opening;
  }
  const mode_t mode = opening.status.st_mode;
  if (!S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISCHR(mode)) {
    opening.wrongKind = true;
    opening.error = S_ISDIR(mode) ? EISDIR : EINVAL;
  } else if (S_ISFIFO(mode) && !fifo) {
    // Opened without blocking, it would read as ended at once.
    opening.becameFifo = true;
    opening.error = EINVAL;
  }
  if (opening.error != 0) {
    ::close(fd);
    return opening;
  }
  // A device's reads wait for its data from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  opening.fd = fd;
  return opening;
}

size_t leadingNoise(std::span<const uint8_t> data, const ByteTable& table, bool fileStart) {
  size_t i = 0;
  if (fileStart && data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
  while (i < data.size() && isBlank(table[data[i]])) ++i;
  return i;
}

bool selectedByPatterns(const std::string& relativePath, const std::vector<std::string>& include,
                        const std::vector<std::string>& exclude) {
  size_t slash = relativePath.find_last_of('/');
  const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
  auto matches = [&](const std::string& pattern) {
    const bool byPath = pattern.find('/') != std::string::npos;
    const std::string& subject = byPath ? relativePath : name;
    return fnmatch(pattern.c_str(), subject.c_str(), FNM_PATHNAME) == 0;
  };
  bool taken = include.empty();
  for (const std::string& pattern : include) {
    if (matches(pattern)) {
      taken = true;
      break;
    }
  }
  if (!taken) return false;
  // Runs after the include test, so an exclude match wins over an include match.
  for (const std::string& pattern : exclude) {
    if (matches(pattern)) return false;
  }
  return true;
}

}  // namespace host
