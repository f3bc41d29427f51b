#include "host/intake.h"

#include <archive.h>
#include <archive_entry.h>
#include <fnmatch.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

namespace host {

namespace {

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveCloser>;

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
// counting pass found.
bool readMembers(struct archive* a, const std::string& archiveName, uint64_t limit, bool store,
                 uint64_t expected, std::vector<ArchiveMember>& members, uint64_t& total,
                 std::string& reason) {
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
    if (members.size() >= kMaxArchiveMembers) {
      reason = "more than " + std::to_string(kMaxArchiveMembers) + " members";
      return false;
    }
    const char* path = archive_entry_pathname(entry);
    ArchiveMember out;
    out.name = archiveName + ":" + (path != nullptr ? std::string(path) : std::string());
    if (store && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      out.bytes.reserve(std::min<uint64_t>(static_cast<uint64_t>(archive_entry_size(entry)),
                                           expected - std::min(expected, total)));
    }
    uint8_t block[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) {
        reason = out.name + ": " + errorOf(a, "damaged member");
        return false;
      }
      total += static_cast<uint64_t>(n);
      if (total > limit) {
        reason = tooLarge(limit);
        return false;
      }
      if (store) out.bytes.insert(out.bytes.end(), block, block + n);
    }
    members.push_back(std::move(out));
  }
}

// One pass over a ZIP, or over the tar inside gzip data: counting, or keeping the bytes.
bool libarchivePass(ContainerKind kind, const std::string& archiveName,
                    std::span<const uint8_t> bytes, uint64_t limit, bool store, uint64_t expected,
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
  return readMembers(a.get(), archiveName, limit, store, expected, members, total, reason);
}

}  // namespace

ContainerKind containerKind(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' &&
      ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6))) {
    return ContainerKind::kZip;
  }
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return ContainerKind::kGzip;
  return ContainerKind::kPlain;
}

// Each archive is read twice: once counting what it expands to, and only when that is within
// the limit once more keeping the bytes. A bomb is thus refused having cost one 64 KB block,
// not the limit's worth of memory.
bool expandArchive(const std::string& archiveName, std::span<const uint8_t> bytes,
                   uint64_t limit, std::vector<ArchiveMember>& members, std::string& reason) {
  members.clear();
  auto failed = [&](std::string why) {
    members.clear();
    reason = std::move(why);
    return false;
  };
  const ContainerKind kind = containerKind(bytes);
  uint64_t total = 0;
  std::string why;
  if (kind == ContainerKind::kGzip) {
    const std::string memberName = archiveName + ":" + gzipMemberName(archiveName);
    std::vector<uint8_t> head;
    auto firstBlock = [&head](const uint8_t* data, size_t size) {
      if (head.size() < kTarBlock) {
        head.insert(head.end(), data, data + std::min(size, kTarBlock - head.size()));
      }
    };
    if (!inflateGzip(bytes, limit, firstBlock, total, why)) return failed(why);
    if (isTarHeader(head)) {
      uint64_t kept = 0;
      if (!libarchivePass(kind, archiveName, bytes, limit, true, total, members, kept, why)) {
        return failed(why);
      }
      return true;
    }
    ArchiveMember out;
    out.name = memberName;
    out.bytes.reserve(total);
    auto keep = [&out](const uint8_t* data, size_t size) {
      out.bytes.insert(out.bytes.end(), data, data + size);
    };
    if (!inflateGzip(bytes, limit, keep, total, why)) return failed(why);
    members.push_back(std::move(out));
    return true;
  }
  if (!libarchivePass(kind, archiveName, bytes, limit, false, 0, members, total, why)) {
    return failed(why);
  }
  members.clear();
  uint64_t kept = 0;
  if (!libarchivePass(kind, archiveName, bytes, limit, true, total, members, kept, why)) {
    return failed(why);
  }
  return true;
}
size_t leadingNoise(std::span<const uint8_t> data, const ByteTable& table) {
  size_t i = 0;
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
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
  for (const std::string& pattern : exclude) {
    if (matches(pattern)) return false;
  }
  return true;
}

}  // namespace host
