/*
 * Sorts input before messages are split off: the leading bytes tell the container kind, libarchive
 * unpacks ZIP and gzip data into memory, and two helpers find where content starts and which files
 * of a directory are taken. expandArchive asks containerKind itself which readers to enable, so a
 * caller need not pass the kind. Nothing is shared between calls; results go back through return
 * values and the caller's members and reason.
 */
#include "host/intake.h"

#include <archive.h>
#include <archive_entry.h>
#include <fnmatch.h>

#include <memory>

namespace host {

namespace {

// Lets the handle free the reader on every return path, including the early failures.
struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveCloser>;

// libarchive may have no message for a failure, hence the fallback. The text is copied because the
// reader owns it and is freed when expandArchive returns.
std::string errorOf(struct archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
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

bool expandArchive(const std::string& archiveName, std::span<const uint8_t> bytes,
                   uint64_t limit, std::vector<ArchiveMember>& members, std::string& reason) {
  members.clear();
  const ContainerKind kind = containerKind(bytes);
  ArchiveHandle a(archive_read_new());
  if (!a) {
    reason = "out of memory";
    return false;
  }
  if (kind == ContainerKind::kGzip) {
    archive_read_support_filter_gzip(a.get());
    // Both formats compete for the unpacked data; raw bids lowest in libarchive, so it is used
    // only when the data is not a tar.
    archive_read_support_format_tar(a.get());
    archive_read_support_format_raw(a.get());
  } else {
    archive_read_support_format_zip(a.get());
  }
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    reason = errorOf(a.get(), "not a readable archive");
    return false;
  }
  // Counts expanded bytes across all members, not per member.
  uint64_t total = 0;
  auto failed = [&](std::string why) {
    members.clear();
    reason = std::move(why);
    return false;
  };
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return failed(errorOf(a.get(), "damaged archive"));
    }
    // The raw format (a gzip of one plain file) reports no file type; everything else must
    // say it is a regular file.
    const bool raw = archive_format(a.get()) == ARCHIVE_FORMAT_RAW;
    // Skipped entries count neither towards the member cap nor as encrypted.
    if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;
    if (archive_entry_is_encrypted(entry)) return failed("encrypted member");
    if (members.size() >= kMaxArchiveMembers) {
      return failed("more than " + std::to_string(kMaxArchiveMembers) + " members");
    }
    const char* path = archive_entry_pathname(entry);
    std::string member = raw || path == nullptr ? gzipMemberName(archiveName) : std::string(path);
    ArchiveMember out;
    out.name = archiveName + ":" + member;
    uint8_t block[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), block, sizeof block);
      if (n == 0) break;
      if (n < 0) return failed(out.name + ": " + errorOf(a.get(), "damaged member"));
      total += static_cast<uint64_t>(n);
      // Checked before the block is stored, so the bytes kept never exceed limit; exactly limit
      // bytes still pass.
      if (total > limit) {
        return failed("expands to more than " + std::to_string(limit) + " bytes");
      }
      out.bytes.insert(out.bytes.end(), block, block + n);
    }
    members.push_back(std::move(out));
  }
  return true;
}

size_t leadingNoise(std::span<const uint8_t> data, const ByteTable& table) {
  size_t i = 0;
  // The mark is compared as raw bytes, before the table is applied. With an ASCII-based table, EF
  // BB BF 20 0D 41 gives 5.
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
  // Runs after the include test, so an exclude match wins over an include match.
  for (const std::string& pattern : exclude) {
    if (matches(pattern)) return false;
  }
  return true;
}

}  // namespace host
