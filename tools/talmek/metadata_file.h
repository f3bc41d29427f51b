// Writing a segment's .mtd file: the file name from the segment code and v, the file itself
// (through the shared writer), the entry listing of the report, and the record image that
// becomes the init string.
#ifndef ACORD_TOOLS_TALMEK_METADATA_FILE_H_
#define ACORD_TOOLS_TALMEK_METADATA_FILE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "al3/segment.h"
#include "mtd/mtd_format.h"
#include "tools/talmek/layout.h"
#include "tools/talmek/text_sink.h"

namespace talmek {

inline constexpr size_t kRecordImageSize = 1000;
// The header's Length field has three digits.
inline constexpr int64_t kMaxGroupLength = al3::kMaxSegmentLength;
static_assert(kMaxGroupLength < static_cast<int64_t>(kRecordImageSize));

// What became of a file written to an OutputDirectory.
struct FileOutcome {
  enum Status {
    kWritten,       // the file holds the bytes
    kCannotCreate,  // the name cannot be used; nothing was touched
    kFailed,        // writing failed; the file is as it was before
  };
  Status status = kWritten;
  std::string reason;  // for kCannotCreate and kFailed: why
};

// Where the .mtd files go.
class OutputDirectory {
 public:
  virtual ~OutputDirectory() = default;
  // Replaces the file with bytes, whole or not at all.
  virtual FileOutcome writeFile(const std::string& name, std::span<const uint8_t> bytes) = 0;
  // Removes the file. kWritten when it was removed, kCannotCreate when there was none (or
  // it must not be touched), kFailed when it is there and could not be removed.
  virtual FileOutcome removeFile(const std::string& name) = 0;
};

// The working directory. Each file goes to a temporary file beside it and is renamed over
// the old one once it is whole on disk, so a killed run or a full disk leaves the old file.
class WorkingDirectory : public OutputDirectory {
 public:
  // protectedFiles: the run's other files (its inputs and its report); a .mtd file named like
  // one of them is never written or removed, so a segment code cannot replace an input.
  explicit WorkingDirectory(std::vector<std::string> protectedFiles = {})
      : protected_(std::move(protectedFiles)) {}
  FileOutcome writeFile(const std::string& name, std::span<const uint8_t> bytes) override;
  FileOutcome removeFile(const std::string& name) override;

 private:
  std::vector<std::string> protected_;
};

// The segment code as it stands, then v unless v is empty or starts with a blank, ".mtd".
std::string metadataFileName(std::string_view code, std::string_view v);

// False for a name that would leave the working directory or be cut short by the system:
// one holding "/", "\", a zero byte, or (on Windows) ":".
bool isPlainFileName(std::string_view name);

// Fills the entries [first, end) into image, every offset moved on by shift; a group of
// more than one occurrence fills its members once per occurrence. Bytes outside the image
// are not written.
void fillRecordImage(std::span<uint8_t> image, const std::vector<mtd::MtdEntry>& entries,
                     size_t first, size_t end, int64_t shift);

// The record image of a segment whose groupLength is at most kMaxGroupLength: the fills,
// then the code in bytes 0-3, groupLength right-aligned to byte 6, and v in byte 8 when it
// is one character above "0". Its first groupLength bytes.
std::vector<uint8_t> buildRecordImage(const SegmentLayout& layout, std::string_view code,
                                      std::string_view v);

// Writes the .mtd file of a segment whose groupLength is at most kMaxGroupLength. Once it is
// written, the report gets "Writing meta data file" and the entry listing; a name that
// cannot be used gets the line "Unable to open meta data file" (the run goes on). A write
// that failed writes nothing to the report: the caller ends the run (kFailed, with why).
FileOutcome writeSegmentMetadata(const SegmentLayout& layout, std::string_view code,
                                 std::string_view v, TextSink& report,
                                 OutputDirectory& directory);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_METADATA_FILE_H_
