// Segment metadata for the parser core's tests, written with the shared .mtd writer: a
// small description of a record's variables turned into the bytes of its .mtd file.
#ifndef ACORD_TESTS_PLUGIN_VESKOR_TEST_MTD_H_
#define ACORD_TESTS_PLUGIN_VESKOR_TEST_MTD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mtd/mtd_format.h"

namespace core_test {

// One variable of a test segment: a field, or a group when it has members.
struct Var {
  std::string name;
  int32_t ofs = 0;
  int32_t leng = 0;
  int32_t occ = 1;
  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  std::vector<Var> members;
  int32_t max = 0;
};

// A field of leng characters at ofs, occ occurrences.
inline Var field(std::string name, int32_t ofs, int32_t leng, int32_t occ = 1,
                 uint8_t flags1 = 0, uint8_t flags2 = 0) {
  Var v;
  v.name = std::move(name);
  v.ofs = ofs;
  v.leng = leng;
  v.occ = occ;
  v.flags1 = flags1;
  v.flags2 = flags2;
  return v;
}
// A group of one occurrence of leng characters at ofs, occ occurrences.
inline Var group(std::string name, int32_t ofs, int32_t leng, int32_t occ,
                 std::vector<Var> members) {
  Var v = field(std::move(name), ofs, leng, occ);
  v.members = std::move(members);
  return v;
}

// The standard header of every test segment: code, length, one blank, version, one blank.
inline Var headerGroup() {
  return group("Header", 0, 10, 1,
               {field("Code", 0, 4), field("Length", 4, 3), field("Fill1", 7, 1),
                field("Version", 8, 1), field("Fill2", 9, 1)});
}

namespace detail {
inline int32_t addVar(std::vector<mtd::MtdEntry>& entries, mtd::MtdNamesBuilder& names,
                      const Var& v, int32_t parent) {
  int32_t index = static_cast<int32_t>(entries.size());
  entries.emplace_back();
  auto ofs = names.append(v.name);
  {
    mtd::MtdEntry& e = entries.back();
    e.ofs = v.ofs;
    e.leng = v.leng;
    e.parent = parent;
    e.occ = v.occ;
    e.max = v.max;
    e.lev = parent == 0 && index == 0 ? 1 : 5;
    e.flags1 = v.flags1;
    e.flags2 = v.flags2;
    e.nameOfs = ofs.nameOfs;
    e.unicodeNameOfs = ofs.unicodeNameOfs;
  }
  int32_t previous = 0;
  for (const Var& m : v.members) {
    int32_t child = addVar(entries, names, m, index);
    if (previous == 0) {
      entries[index].childFirst = child;
    } else {
      entries[previous].siblingNext = child;
      entries[child].siblingPrev = previous;
    }
    previous = child;
  }
  if (!v.members.empty()) entries[index].childLast = static_cast<int32_t>(entries.size()) - 1;
  return index;
}
}  // namespace detail

// A .mtd file for a record named rootName of `length` bytes with the given members. With
// no init string the header's initStringOfs is 0 (the file carries none).
inline std::vector<uint8_t> segmentFile(const std::string& rootName, int32_t length,
                                        const std::vector<Var>& members,
                                        std::optional<std::string> init) {
  std::vector<mtd::MtdEntry> entries;
  mtd::MtdNamesBuilder names;
  detail::addVar(entries, names, group(rootName, 0, length, 1, members), 0);
  std::string image = init.value_or("");
  std::vector<uint8_t> bytes = mtd::MtdWriter::build(
      entries, names, {reinterpret_cast<const uint8_t*>(image.data()), image.size()});
  if (!init) mtd::putInt32(bytes.data() + 16, 0);
  return bytes;
}

// The init string a writer makes for a standard segment: code, length, blanks.
inline std::string standardImage(std::string_view code, int32_t length) {
  std::string image(static_cast<size_t>(length), ' ');
  image.replace(0, 4, code);
  std::string digits = std::to_string(length);
  image.replace(4, 3, std::string(3 - digits.size(), '0') + digits);
  return image;
}

}  // namespace core_test

#endif  // ACORD_TESTS_PLUGIN_VESKOR_TEST_MTD_H_
