/*
 * Turns a finished layout into a .mtd file and guards which files of the working directory may be
 * replaced or removed. writeSegmentMetadata collects the names, has buildRecordImage make a blank
 * sample record, and passes the built bytes to the directory's writeFile. The outcome separates a
 * name that cannot be used (kCannotCreate), which gets a report line here, from a failed operation
 * (kFailed), which is only returned to the caller.
 */
#include "tools/talmek/metadata_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mtd/file_io.h"

namespace talmek {

FileOutcome WorkingDirectory::writeFile(const std::string& name,
                                        std::span<const uint8_t> bytes) {
  for (const std::string& other : protected_) {
    if (mtd::sameFile(name, other)) {
      return {FileOutcome::kCannotCreate, "it is one of the run's own files"};
    }
  }
  struct stat info {};
  // Checked up front so that a directory in the way counts as kCannotCreate and not as a failed
  // commit.
  if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return {FileOutcome::kCannotCreate, "a directory has that name"};
  }
  mtd::AtomicFile file(name);
  file.write(bytes.data(), bytes.size());
  if (!file.commit()) return {FileOutcome::kFailed, file.reason()};
  return {};
}

FileOutcome WorkingDirectory::removeFile(const std::string& name) {
  for (const std::string& other : protected_) {
    if (mtd::sameFile(name, other)) {
      return {FileOutcome::kCannotCreate, "it is one of the run's own files"};
    }
  }
  if (::unlink(name.c_str()) == 0) return {};
  // A missing file gets its own status, so the caller can tell it from a removal that went wrong.
  if (errno == ENOENT) return {FileOutcome::kCannotCreate, "no such file"};
  return {FileOutcome::kFailed, std::strerror(errno)};
}

std::string metadataFileName(std::string_view code, std::string_view v) {
  std::string name(code);
  // Code "1MHG" with v "1" gives "1MHG1.mtd"; an empty v or one starting with a blank gives
  // "1MHG.mtd".
  if (!v.empty() && v[0] != ' ') name += v;
  name += ".mtd";
  return name;
}

// The set is built with an explicit length so that the zero byte belongs to it; such a byte would
// cut the name short once it is used as a C string.
bool isPlainFileName(std::string_view name) {
#ifdef _WIN32
  constexpr std::string_view kForbidden("/\\:\0", 4);
#else
  constexpr std::string_view kForbidden("/\\\0", 3);
#endif
  return name.find_first_of(kForbidden) == std::string_view::npos;
}

// Fills the entries from first up to end, moved by shift bytes, and calls itself once per
// occurrence of a repeated group. With a group leng of 10 and 3 occurrences, a member at offset 30
// is filled at 30, 40 and 50.
void fillRecordImage(std::span<uint8_t> image, const std::vector<mtd::MtdEntry>& entries,
                     size_t first, size_t end, int64_t shift) {
  end = std::min(end, entries.size());
  size_t i = first;
  while (i < end) {
    const mtd::MtdEntry& e = entries[i];
    if (e.childFirst == 0) {
      uint8_t fill = (e.flags1 & mtd::kNumeric) != 0 ? '0' : ' ';
      int64_t start = shift + e.ofs;
      int64_t stop = start + static_cast<int64_t>(std::max(e.occ, 1)) * e.leng;
      // Both ends are held inside the image, so a field lying beyond it fills nothing and one
      // crossing the end is cut.
      start = std::clamp<int64_t>(start, 0, static_cast<int64_t>(image.size()));
      stop = std::clamp<int64_t>(stop, start, static_cast<int64_t>(image.size()));
      std::fill(image.begin() + start, image.begin() + stop, fill);
      ++i;
    } else if (e.occ > 1) {
      size_t memberFirst = static_cast<size_t>(e.childFirst);
      size_t memberEnd = static_cast<size_t>(e.childLast) + 1;
      for (int32_t j = 0; j < e.occ; ++j) {
        fillRecordImage(image, entries, memberFirst, memberEnd,
                        shift + static_cast<int64_t>(j) * e.leng);
      }
      // The step is at least one entry, so the loop ends whatever childLast holds.
      i = std::max(memberEnd, i + 1);
    } else {
      ++i;  // its members follow and fill themselves
    }
  }
}

std::vector<uint8_t> buildRecordImage(const SegmentLayout& layout, std::string_view code,
                                      std::string_view v) {
  // Built at full size and cut to length at the end, so the code and length can be placed even
  // when the record is shorter than they are. They go in after the fill, which would otherwise
  // overwrite them.
  std::vector<uint8_t> image(kRecordImageSize, 0);
  fillRecordImage(image, layout.entries, 1, layout.entries.size(), 0);
  std::copy(code.begin(), code.end(), image.begin());
  int64_t length = std::clamp<int64_t>(layout.rootLength, 0, kMaxGroupLength);
  char digits[8];
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(length));
  // Right-aligned: a length of 85 takes the last two positions before kCodeAndLengthLength, and
  // the positions to their left keep their fill.
  std::copy(digits, digits + n, image.begin() + (al3::kCodeAndLengthLength - n));
  if (v.size() == 1 && static_cast<signed char>(v[0]) > '0') {
    image[al3::kVersionCharacterOffset] = static_cast<uint8_t>(v[0]);
  }
  image.resize(static_cast<size_t>(length));
  return image;
}

FileOutcome writeSegmentMetadata(const SegmentLayout& layout, std::string_view code,
                                 std::string_view v, TextSink& report,
                                 OutputDirectory& directory) {
  std::string name = metadataFileName(code, v);
  std::string shown(cText(name));
  mtd::MtdNamesBuilder names;
  // The name offsets go into a copy, as the layout is const and does not carry them.
  std::vector<mtd::MtdEntry> entries = layout.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    mtd::MtdNamesBuilder::Offsets at = names.append(layout.names[i]);
    entries[i].nameOfs = at.nameOfs;
    entries[i].unicodeNameOfs = at.unicodeNameOfs;
  }
  std::vector<uint8_t> image = buildRecordImage(layout, code, v);
  // This outcome stands when the name is refused, and the directory is then never asked.
  FileOutcome outcome{FileOutcome::kCannotCreate, "not a plain file name"};
  if (isPlainFileName(name)) {
    outcome = directory.writeFile(name, mtd::MtdWriter::build(entries, names, image));
  }
  if (outcome.status == FileOutcome::kCannotCreate) {
    report.print("Unable to open meta data file - %s\n", shown.c_str());
  }
  if (outcome.status != FileOutcome::kWritten) return outcome;
  report.print("Writing meta data file %s\n", shown.c_str());
  // The entry listing follows only a successful write, so the report shows no entries for a file
  // that was not written.
  for (size_t i = 0; i < entries.size(); ++i) {
    report.print("%2d %4d %4d %s\n", entries[i].lev, entries[i].ofs, entries[i].leng,
                 layout.names[i].c_str());
  }
  return outcome;
}

}  // namespace talmek
