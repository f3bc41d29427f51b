/*
 * Translates between a binary file and its header, entries, two name areas and init string, with
 * numbers stored little-endian. For writing, MtdNamesBuilder collects names and returns the
 * offsets to store in the entries; MtdWriter::build() needs those entries together with the same
 * builder, or the offsets point at the wrong names. For reading, MtdReader::load() works out the
 * entry count and the area bounds that the accessors rely on. It records the first problem but
 * carries on, so a damaged file can still be inspected, and the accessors check index and bounds
 * themselves.
 */
#include "mtd/mtd_format.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace mtd {

// Every header and entry field sits at a fixed offset; these are the offsets of the
// fields a problem report points at.
namespace {
constexpr int64_t kMaxVarsField = 12;
constexpr int64_t kInitStringOfsField = 16;
constexpr int64_t kNamesOfsField = 20;
constexpr int64_t kUnicodeOfsField = 24;
constexpr int64_t kEntryNameOfsField = 48;
constexpr int64_t kEntryUnicodeNameOfsField = 52;

// These tie the last offsets to the record sizes, 52 + 4 = 56 and 24 + 8 = 32. The other offsets
// must be kept in step with decodeFrom and encodeTo by hand.
static_assert(kEntryUnicodeNameOfsField + 4 == kEntrySize, "unicodeNameOfs is the last field");
static_assert(kUnicodeOfsField + 8 == kHeaderSize, "reserved is the last header field");

// Computed in 64 bits, so that even the largest maxVars cannot overflow. Entry 2 starts at 32 + 2
// * 56 = 144.
int64_t entryOffset(int64_t i) { return kHeaderSize + kEntrySize * i; }
}  // namespace

int32_t getInt32(const uint8_t* p) {
  // Assembling single bytes works for any alignment and host byte order. The casts come before the
  // shifts because a promoted int could not hold a high byte shifted by 24.
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);  // two's complement, well defined since C++20
}

void putInt32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

uint16_t getUint16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void putUint16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Reads 32 bytes at p, which the caller must have there. Nothing is judged here; load() does the
// checking.
MtdHeader MtdHeader::decodeFrom(const uint8_t* p) {
  MtdHeader h;
  h.headerLength = getInt32(p + 0);
  h.version = getInt32(p + 4);
  h.groupLength = getInt32(p + 8);
  h.maxVars = getInt32(p + 12);
  h.initStringOfs = getInt32(p + 16);
  h.namesOfs = getInt32(p + 20);
  h.unicodeOfs = getInt32(p + 24);
  h.reserved = getInt32(p + 28);
  return h;
}

void MtdHeader::encodeTo(uint8_t* p) const {
  putInt32(p + 0, headerLength);
  putInt32(p + 4, version);
  putInt32(p + 8, groupLength);
  putInt32(p + 12, maxVars);
  putInt32(p + 16, initStringOfs);
  putInt32(p + 20, namesOfs);
  putInt32(p + 24, unicodeOfs);
  putInt32(p + 28, reserved);
}

MtdEntry MtdEntry::decodeFrom(const uint8_t* p) {
  MtdEntry e;
  e.ofs = getInt32(p + 0);
  e.leng = getInt32(p + 4);
  e.parent = getInt32(p + 8);
  e.childFirst = getInt32(p + 12);
  e.childLast = getInt32(p + 16);
  e.siblingNext = getInt32(p + 20);
  e.siblingPrev = getInt32(p + 24);
  e.occ = getInt32(p + 28);
  e.max = getInt32(p + 32);
  e.depending = getInt32(p + 36);
  // Level and type are signed bytes, so 0xFF reads as -1.
  e.lev = static_cast<int8_t>(p[40]);
  e.type = static_cast<int8_t>(p[41]);
  e.flags1 = p[42];
  e.flags2 = p[43];
  e.decimals = p[44];
  // 45..47 reserved
  e.nameOfs = getInt32(p + 48);
  e.unicodeNameOfs = getInt32(p + 52);
  return e;
}

// Only sets flag bits and never clears one, so the result adds to what the entry already holds.
void applyFormatCodes(char format, char detail, std::string_view special, MtdEntry& entry) {
  const bool digit = detail >= '0' && detail <= '9';
  if (format == 'A' && detail == ' ') entry.flags1 |= kAlphaBlank;
  if (format == 'N' || format == 'S') {
    entry.flags1 |= kNumeric;
    if (format == 'S') entry.flags1 |= kSigned;
    // Format 'S' with detail '2' sets kNumeric and kSigned and gives 2 decimals. A detail that is
    // no digit leaves decimals as it was.
    if (digit) entry.decimals = static_cast<uint8_t>(detail - '0');
  }
  if (format == 'T') entry.flags1 |= kFormatT;
  // This one must match whole, while the three below look at the first two characters only, so
  // anything may follow "DT", "TI" or "PH".
  if (special == "Y/N") entry.flags1 |= kYesNo;
  if (special.substr(0, 2) == "DT") entry.flags1 |= kDate;
  if (special.substr(0, 2) == "TI") entry.flags1 |= kTime;
  if (special.substr(0, 2) == "PH") entry.flags1 |= kPhone;
}

void MtdEntry::encodeTo(uint8_t* p) const {
  putInt32(p + 0, ofs);
  putInt32(p + 4, leng);
  putInt32(p + 8, parent);
  putInt32(p + 12, childFirst);
  putInt32(p + 16, childLast);
  putInt32(p + 20, siblingNext);
  putInt32(p + 24, siblingPrev);
  putInt32(p + 28, occ);
  putInt32(p + 32, max);
  putInt32(p + 36, depending);
  p[40] = static_cast<uint8_t>(lev);
  p[41] = static_cast<uint8_t>(type);
  p[42] = flags1;
  p[43] = flags2;
  p[44] = decimals;
  // Reserved bytes are written as zero. decodeFrom skips them, so other values there do not
  // survive a decode and encode.
  p[45] = 0;
  p[46] = 0;
  p[47] = 0;
  putInt32(p + 48, nameOfs);
  putInt32(p + 52, unicodeNameOfs);
}

MtdNamesBuilder::Offsets MtdNamesBuilder::append(std::string_view name) {
  // One unit per character, so both offsets are the same number.
  const auto at = static_cast<int32_t>(names_.size());
  names_.insert(names_.end(), name.begin(), name.end());
  names_.push_back(0);
  return {at, at};
}

std::vector<uint8_t> MtdNamesBuilder::namesArea() const {
  std::vector<uint8_t> area(names_);
  // One more zero closes the area after the last name's own terminator, so even an area without
  // names holds one byte.
  area.push_back(0);
  return area;
}

std::vector<uint8_t> MtdNamesBuilder::unicodeArea() const {
  // Each byte becomes one 16-bit unit of the same value, and the extra unit, left at 0, matches
  // the closing zero of namesArea(). Three collected bytes thus give 8 bytes here.
  std::vector<uint8_t> area(2 * (names_.size() + 1), 0);
  for (size_t i = 0; i < names_.size(); ++i) putUint16(&area[2 * i], names_[i]);
  return area;
}

std::vector<uint8_t> MtdWriter::build(const std::vector<MtdEntry>& entries,
                                      const MtdNamesBuilder& names,
                                      std::span<const uint8_t> initString) {
  const std::vector<uint8_t> namesArea = names.namesArea();
  const std::vector<uint8_t> unicodeArea = names.unicodeArea();

  const auto count = static_cast<int64_t>(entries.size());
  // The areas follow the entries without gaps. One entry named "AB" gives names at 32 + 56 = 88,
  // Unicode names at 88 + 4 = 92 and the init string at 92 + 8 = 100.
  const int64_t namesOfs = entryOffset(count);
  const int64_t unicodeOfs = namesOfs + static_cast<int64_t>(namesArea.size());
  const int64_t initStringOfs = unicodeOfs + static_cast<int64_t>(unicodeArea.size());

  MtdHeader header;
  header.headerLength = kHeaderSize;
  header.version = 0;
  // Entry 0 supplies the group's length, so the caller has to put the entry that spans the whole
  // group first.
  header.groupLength = entries.empty() ? 0 : entries[0].leng;
  header.maxVars = static_cast<int32_t>(count);
  // The header holds signed 32-bit offsets, so the areas have to start below 2^31 bytes.
  header.initStringOfs = static_cast<int32_t>(initStringOfs);
  header.namesOfs = static_cast<int32_t>(namesOfs);
  header.unicodeOfs = static_cast<int32_t>(unicodeOfs);
  header.reserved = 0;

  std::vector<uint8_t> out(static_cast<size_t>(initStringOfs) + initString.size());
  header.encodeTo(out.data());
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].encodeTo(out.data() + entryOffset(static_cast<int64_t>(i)));
  }
  std::copy(namesArea.begin(), namesArea.end(), out.begin() + namesOfs);
  std::copy(unicodeArea.begin(), unicodeArea.end(), out.begin() + unicodeOfs);
  // With an empty init string nothing is copied, and its offset equals the file size, which the
  // reader takes as an empty area.
  std::copy(initString.begin(), initString.end(), out.begin() + initStringOfs);
  return out;
}

bool MtdWriter::writeFile(const std::string& path, const std::vector<MtdEntry>& entries,
                          const MtdNamesBuilder& names, std::span<const uint8_t> initString) {
  const std::vector<uint8_t> bytes = build(entries, names, initString);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only here; the state is therefore tested
  // after it.
  out.close();
  return !out.fail();
}

bool MtdReader::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Loading nothing clears the previous file's data. The problem this records about a short file
    // is then replaced by the real cause, with -1 for no position.
    load({});
    problem_ = {"cannot open " + path, -1};
    return false;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    load({});
    problem_ = {"cannot read " + path, -1};
    return false;
  }
  // The result is not passed on: true means that the file was read, while problem_ tells whether
  // its contents are in order.
  load(std::move(bytes));
  return true;
}

bool MtdReader::load(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  problem_ = {};
  entryCount_ = 0;
  areas_ = {};
  const auto size = static_cast<int64_t>(bytes_.size());
  // Only the first problem is kept, so the order of the checks below decides which one is
  // reported.
  auto fail = [this](std::string what, int64_t offset) {
    if (problem_.ok()) problem_ = {std::move(what), offset};
  };

  if (size < kHeaderSize) {
    // Decoding 32 zero bytes gives an all-zero header, so no values from an earlier load remain.
    header_ = MtdHeader::decodeFrom(std::array<uint8_t, kHeaderSize>{}.data());
    fail("file of " + std::to_string(size) + " bytes is shorter than the 32-byte header", size);
    return false;
  }
  header_ = MtdHeader::decodeFrom(bytes_.data());

  // Entries: as many whole ones as the file holds, never more than maxVars.
  if (header_.maxVars < 0) {
    fail("maxVars " + std::to_string(header_.maxVars) + " is negative", kMaxVarsField);
  } else {
    // A file of 200 bytes has room for (200 - 32) / 56 = 3 entries. If maxVars is 5, those 3 stay
    // readable and the problem says that 312 bytes are needed.
    const int64_t room = (size - kHeaderSize) / kEntrySize;
    entryCount_ = static_cast<int32_t>(std::min<int64_t>(room, header_.maxVars));
    if (room < header_.maxVars) {
      fail("maxVars " + std::to_string(header_.maxVars) + " needs " +
               std::to_string(entryOffset(header_.maxVars)) + " bytes, the file has " +
               std::to_string(size),
           kMaxVarsField);
    }
  }

  // Each area runs from its offset to where the next one starts, or to the end of the file
  // when the next one is missing or lies before it. An offset equal to the file size gives
  // an empty area (the init string of a file without one, for instance).
  auto inFile = [size](int64_t ofs) { return ofs >= 0 && ofs <= size; };
  const bool namesIn = inFile(header_.namesOfs);
  if (!namesIn) {
    fail("namesOfs " + std::to_string(header_.namesOfs) + " lies outside the file of " +
             std::to_string(size) + " bytes",
         kNamesOfsField);
  }
  const bool unicodeIn = inFile(header_.unicodeOfs);
  if (!unicodeIn) {
    fail("unicodeOfs " + std::to_string(header_.unicodeOfs) + " lies outside the file of " +
             std::to_string(size) + " bytes",
         kUnicodeOfsField);
  }
  // An offset of 0 means that there is no init string and is not reported as a problem.
  const bool initIn = header_.initStringOfs != 0 && inFile(header_.initStringOfs);
  if (header_.initStringOfs != 0 && !initIn) {
    fail("initStringOfs " + std::to_string(header_.initStringOfs) +
             " lies outside the file of " + std::to_string(size) + " bytes",
         kInitStringOfsField);
  }
  // With names at 88 and Unicode names at 92 the names area is 88 to 92; were the Unicode offset
  // 40, it would run to the end of the file.
  auto areaEnd = [size](int64_t start, bool nextIn, int64_t next) {
    return nextIn && next >= start ? next : size;
  };
  if (namesIn) {
    areas_.namesBegin = header_.namesOfs;
    areas_.namesEnd = areaEnd(header_.namesOfs, unicodeIn, header_.unicodeOfs);
  }
  if (unicodeIn) {
    areas_.unicodeBegin = header_.unicodeOfs;
    areas_.unicodeEnd = areaEnd(header_.unicodeOfs, initIn, header_.initStringOfs);
  }

  // Names: a name must start inside its area; a Unicode name needs one whole unit there.
  for (int32_t i = 0; i < entryCount_; ++i) {
    const MtdEntry e = entry(i);
    const int64_t at = entryOffset(i);
    // The reported position is that of the offending field: for entry 2 it is 144 + 48 = 192.
    if (namesIn && !(e.nameOfs >= 0 && areas_.namesBegin + e.nameOfs < areas_.namesEnd)) {
      fail("entry " + std::to_string(i) + ": nameOfs " + std::to_string(e.nameOfs) +
               " lies outside the names area",
           at + kEntryNameOfsField);
    }
    // The offset counts 16-bit units, so it is doubled, in 64 bits to keep a large value from
    // overflowing.
    if (unicodeIn && !(e.unicodeNameOfs >= 0 &&
                       areas_.unicodeBegin + 2 * int64_t{e.unicodeNameOfs} + 2 <=
                           areas_.unicodeEnd)) {
      fail("entry " + std::to_string(i) + ": unicodeNameOfs " +
               std::to_string(e.unicodeNameOfs) + " lies outside the Unicode names area",
           at + kEntryUnicodeNameOfsField);
    }
  }
  return problem_.ok();
}

MtdEntry MtdReader::entry(int32_t i) const {
  // An index out of range gives a default entry, never a read beyond the loaded bytes.
  if (i < 0 || i >= entryCount_) return MtdEntry{};
  return MtdEntry::decodeFrom(bytes_.data() + entryOffset(i));
}

std::string_view MtdReader::nameFrom(int64_t areaBegin, int64_t areaEnd, int32_t i) const {
  if (i < 0 || i >= entryCount_ || areaBegin < 0) return {};
  const int32_t nameOfs = entry(i).nameOfs;
  // Only the start has to lie inside the area. The name then runs to the next zero or the end of
  // the file, even past areaEnd.
  if (nameOfs < 0 || areaBegin + nameOfs >= areaEnd) return {};
  const auto start = static_cast<size_t>(areaBegin + nameOfs);
  size_t end = start;
  while (end < bytes_.size() && bytes_[end] != 0) ++end;
  // The view points into bytes_, so it is valid only until the next load.
  return {reinterpret_cast<const char*>(bytes_.data()) + start, end - start};
}

std::string_view MtdReader::name(int32_t i) const {
  return nameFrom(areas_.namesBegin, areas_.namesEnd, i);
}

std::string_view MtdReader::nameAtComputedArea(int32_t i) const {
  if (header_.maxVars < 0) return {};
  // Ignores namesOfs and takes the names to start right behind maxVars entries, where build() puts
  // them. If that lies beyond the file, nameFrom returns an empty view.
  return nameFrom(entryOffset(header_.maxVars), static_cast<int64_t>(bytes_.size()), i);
}

std::u16string MtdReader::unicodeName(int32_t i) const {
  if (i < 0 || i >= entryCount_ || areas_.unicodeBegin < 0) return {};
  const int32_t unitOfs = entry(i).unicodeNameOfs;
  if (unitOfs < 0) return {};
  int64_t at = areas_.unicodeBegin + 2 * int64_t{unitOfs};
  if (at + 2 > areas_.unicodeEnd) return {};
  std::u16string out;
  const auto size = static_cast<int64_t>(bytes_.size());
  // Ends at a zero unit or when less than a whole unit is left. The units are copied because the
  // bytes may be unaligned or in another order than the host's.
  for (; at + 2 <= size; at += 2) {
    const uint16_t unit = getUint16(bytes_.data() + at);
    if (unit == 0) break;
    out.push_back(static_cast<char16_t>(unit));
  }
  return out;
}

std::optional<std::span<const uint8_t>> MtdReader::initString() const {
  const int32_t ofs = header_.initStringOfs;
  // No value means that there is no usable offset, whereas an offset equal to the file size gives
  // an empty span. Otherwise the span covers everything up to the end of the file and, like the
  // names, points into bytes_.
  if (bytes_.size() < static_cast<size_t>(kHeaderSize) || ofs == 0 || ofs < 0 ||
      static_cast<int64_t>(ofs) > static_cast<int64_t>(bytes_.size())) {
    return std::nullopt;
  }
  return std::span<const uint8_t>(bytes_).subspan(static_cast<size_t>(ofs));
}

}  // namespace mtd
