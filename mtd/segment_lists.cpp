/*
 * Serializes the records of the three segment lists and searches such lists once loaded. readFile
 * hands a file's bytes to fromBytes, which normalizes line ends and adds the zero tail that stops
 * the searches. The two fixed-size lists are walked through recordAt, the name list from one zero
 * byte to the next, and each lookup is a linear scan that returns the first match, so order in the
 * file decides between duplicates.
 */
#include "mtd/segment_lists.h"

#include <fstream>
#include <iterator>

namespace mtd {

namespace {
bool isVersionCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x21 && u <= 0x7F;
}
}  // namespace

void appendSegmentNameLine(std::string& out, const SegmentNameLine& line) {
  out += line.code;
  out += line.name;
  out += '\n';
}

void appendDefaultVersionRecord(std::string& out, const DefaultVersionRecord& rec) {
  out.append(rec.code.data(), rec.code.size());
  out.append(rec.version.data(), rec.version.size());
}

// This field order is what lets findGroupVersion compare number, version and code as one 9-byte
// prefix.
void appendStandardRecord(std::string& out, const StandardRecord& rec) {
  out.append(rec.standardNumber.data(), rec.standardNumber.size());
  out.append(rec.standardVersion.data(), rec.standardVersion.size());
  out.append(rec.code.data(), rec.code.size());
  out += rec.groupVersion;
}

SegmentList SegmentList::readFile(const std::string& path, Kind kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SegmentList absent;
    absent.kind_ = kind;
    return absent;
  }
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A read error discards what was already read, so a truncated list is never searched.
  if (in.bad()) {
    SegmentList absent;
    absent.kind_ = kind;
    return absent;
  }
  return fromBytes(content, kind);
}

SegmentList SegmentList::fromBytes(std::string_view content, Kind kind) {
  SegmentList list;
  list.present_ = true;
  list.kind_ = kind;
  list.data_.reserve(content.size() + kListZeroTail);
  for (size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    // A CR not followed by LF stays as data. This applies to the record lists too, where a dropped
    // byte shifts all later records.
    if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    list.data_.push_back(c == '\n' && kind == Kind::kSegmentNames ? '\0' : c);
  }
  list.data_.insert(list.data_.end(), kListZeroTail, '\0');
  return list;
}

// The size test comes first because an absent list has no byte to look at. With 13 content bytes
// and 10-byte records, data_ holds 24: position 10 yields 3 content bytes padded with zeros, and
// position 20 yields null since 30 > 24.
const char* SegmentList::recordAt(size_t pos, size_t recordSize) const {
  // A record starting with zero ends the list; the tail guarantees one before the end.
  if (pos + recordSize > data_.size() || data_[pos] == '\0') return nullptr;
  return data_.data() + pos;
}

std::optional<std::string> SegmentList::findStandardNumber(std::string_view code) const {
  if (kind_ != Kind::kStandards || code.size() != kSegmentCodeSize) return std::nullopt;
  for (size_t pos = 0;; pos += kStandardRecordSize) {
    const char* rec = recordAt(pos, kStandardRecordSize);
    if (rec == nullptr) return std::nullopt;
    const size_t codeAt = kStandardNumberSize + kStandardVersionSize;
    if (std::string_view(rec + codeAt, kSegmentCodeSize) == code) {
      return std::string(rec, kStandardNumberSize);
    }
  }
}

std::optional<char> SegmentList::findGroupVersion(std::string_view number,
                                                  std::string_view version,
                                                  std::string_view code) const {
  if (kind_ != Kind::kStandards || number.size() != kStandardNumberSize ||
      version.size() != kStandardVersionSize || code.size() != kSegmentCodeSize) {
    return std::nullopt;
  }
  std::string key;
  key.append(number).append(version).append(code);
  for (size_t pos = 0;; pos += kStandardRecordSize) {
    const char* rec = recordAt(pos, kStandardRecordSize);
    if (rec == nullptr) return std::nullopt;
    // The key is 3 + 2 + 4 = 9 bytes, so rec[9] is the group version.
    if (std::string_view(rec, key.size()) == key) return rec[key.size()];
  }
}

std::string SegmentList::findDefaultVersion(std::string_view code) const {
  if (kind_ != Kind::kDefaults || code.size() != kSegmentCodeSize) return {};
  for (size_t pos = 0;; pos += kDefaultVersionRecordSize) {
    const char* rec = recordAt(pos, kDefaultVersionRecordSize);
    if (rec == nullptr) return {};
    if (std::string_view(rec, kSegmentCodeSize) != code) continue;
    std::string version;
    // Byte 5 counts only after a valid byte 4: "2 " gives "2", while a blank followed by "2" gives
    // an empty string.
    if (isVersionCharacter(rec[4])) {
      version += rec[4];
      if (isVersionCharacter(rec[5])) version += rec[5];
    }
    return version;
  }
}

std::string SegmentList::findSegmentCode(std::string_view name) const {
  if (kind_ != Kind::kSegmentNames) return {};
  size_t pos = 0;
  // Every line ends at a zero byte (its LF, or the tail); an empty line ends the list.
  while (pos < data_.size() && data_[pos] != '\0') {
    size_t end = pos;
    while (end < data_.size() && data_[end] != '\0') ++end;
    const std::string_view line(data_.data() + pos, end - pos);
    // A line under 4 bytes is skipped without ending the search; a line of exactly 4 matches an
    // empty name.
    if (line.size() >= kSegmentCodeSize && line.substr(kSegmentCodeSize) == name) {
      return std::string(line.substr(0, kSegmentCodeSize));
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace mtd
