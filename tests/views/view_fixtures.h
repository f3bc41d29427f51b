// Fixtures of the view tests: .mtd files written with the shared writer into a temporary
// metadata directory, and message trees built by hand as the plug-in builds them.
#ifndef ACORD_TESTS_VIEWS_VIEW_FIXTURES_H_
#define ACORD_TESTS_VIEWS_VIEW_FIXTURES_H_

#include <stdlib.h>

#include <cstdio>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/node.h"
#include "mtd/mtd_format.h"

namespace views_test {

// One variable of a layout; members make it a group.
struct Def {
  // In mtdBytes() a name becomes an entry of the names area; flatten() keeps it beside the entry
  // in a parallel list, because the entry itself stores just the name's offsets.
  std::string name;
  int32_t ofs = 0;
  int32_t leng = 0;
  int32_t occ = 1;
  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  uint8_t decimals = 0;
  int8_t type = mtd::kChar;
  // flatten() treats a variable with an empty list as elementary and leaves its child links at
  // their defaults.
  std::vector<Def> members;
};

// Leaves occ at 1, flags2 at 0 and type at kChar; a test that needs another value sets it on the
// returned Def, as headerDef() does for the filler flag.
inline Def fld(std::string name, int32_t ofs, int32_t leng, uint8_t flags1 = 0,
               uint8_t decimals = 0) {
  Def d;
  d.name = std::move(name);
  d.ofs = ofs;
  d.leng = leng;
  d.flags1 = flags1;
  d.decimals = decimals;
  return d;
}

// Member offsets are copied to the entries as given, so the caller states them from the start of
// the record, not of the group.
inline Def grp(std::string name, int32_t ofs, int32_t leng, int32_t occ, std::vector<Def> members) {
  Def d;
  d.name = std::move(name);
  d.ofs = ofs;
  d.leng = leng;
  d.occ = occ;
  d.members = std::move(members);
  return d;
}

// The converter's short segment header: Identifier, Length, Format, Version, Reserved.
inline Def headerDef() {
  // Byte 9 closes the header: 4 + 3 + 1 + 1 + 1 bytes give the group length of 10.
  Def reserved = fld("Reserved", 9, 1);
  reserved.flags2 = mtd::kFiller;
  return grp("Header", 0, 10, 1,
             {fld("Identifier", 0, 4), fld("Length", 4, 3, mtd::kNumeric), fld("Format", 7, 1),
              fld("Version", 8, 1), reserved});
}

namespace detail {
// Appends the variables in preorder, each group directly before its members. The caller must
// already have put the root at index 0, so that variables number from 1 and 0 can stand for "no
// sibling".
inline void flatten(const std::vector<Def>& defs, int32_t parent, std::vector<mtd::MtdEntry>& out,
                    std::vector<std::string>& names) {
  int32_t previous = 0;
  for (const Def& d : defs) {
    const auto index = static_cast<int32_t>(out.size());
    mtd::MtdEntry e;
    e.ofs = d.ofs;
    e.leng = d.leng;
    e.parent = parent;
    e.occ = d.occ;
    // All depths get the same level number; the nesting is carried by the parent, child and
    // sibling links alone.
    e.lev = 5;
    e.type = d.type;
    e.flags1 = d.flags1;
    e.flags2 = d.flags2;
    e.decimals = d.decimals;
    e.siblingPrev = previous;
    out.push_back(e);
    names.push_back(d.name);
    // Entries are reached by index here and below, since push_back may move the vector and leave
    // references dangling.
    if (previous != 0) out[static_cast<size_t>(previous)].siblingNext = index;
    previous = index;
    if (!d.members.empty()) {
      out[static_cast<size_t>(index)].childFirst = index + 1;
      flatten(d.members, index, out, names);
      // Points to the last descendant, not the last direct member: a group at 1 whose member 2
      // holds 3 and 4 gets childLast 4.
      out[static_cast<size_t>(index)].childLast = static_cast<int32_t>(out.size()) - 1;
    }
  }
}
}  // namespace detail

// The bytes of a .mtd file: entry 0 is the record rootName of length bytes, then members.
inline std::vector<uint8_t> mtdBytes(const std::string& rootName, int32_t length,
                                     const std::vector<Def>& members) {
  // entries and names run in parallel from the root on; the loop over the names below relies on
  // equal sizes and order.
  std::vector<mtd::MtdEntry> entries(1);
  std::vector<std::string> names{rootName};
  entries[0].leng = length;
  entries[0].occ = 1;
  entries[0].lev = 1;
  detail::flatten(members, 0, entries, names);
  if (entries.size() > 1) {
    entries[0].childFirst = 1;
    entries[0].childLast = static_cast<int32_t>(entries.size()) - 1;
  }
  mtd::MtdNamesBuilder builder;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The builder assigns offsets as names arrive, so all of them must be appended before the
    // entries go to the writer.
    const auto offsets = builder.append(names[i]);
    entries[i].nameOfs = offsets.nameOfs;
    entries[i].unicodeNameOfs = offsets.unicodeNameOfs;
  }
  // The initial image is one record of blanks; length must not be negative, as it is converted to
  // an unsigned size.
  std::vector<uint8_t> image(static_cast<size_t>(length), ' ');
  return mtd::MtdWriter::build(entries, builder, image);
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns one fresh directory for the life of a test and removes it with everything in it, so files
// opened inside should be closed before it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "views-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place and needs a writable buffer with a final zero
    // byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // On failure path_ stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~TempDir() {
    // With an error code remove_all reports a failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  // A copy would remove the same directory a second time, possibly while the other object is still
  // in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline host::Node named(std::u16string name, std::vector<host::Node> children = {}) {
  host::Node node;
  node.type = host::NodeType::kName;
  node.name = std::move(name);
  node.children = std::move(children);
  return node;
}

inline host::Node field(std::u16string name, std::u16string value) {
  host::Node node;
  node.type = host::NodeType::kNameValue;
  node.name = std::move(name);
  node.value = std::move(value);
  return node;
}

// The Header group element of a segment as the plug-in builds it from headerDef().
inline host::Node headerNode(std::u16string code, std::u16string length, std::u16string version,
                             bool withFiller = true) {
  std::vector<host::Node> fields{field(u"Identifier", std::move(code)),
                                 field(u"Length", std::move(length)), field(u"Format", u" "),
                                 field(u"Version", std::move(version))};
  // Without the filler the element has four fields, for tests of trees that leave Reserved out.
  if (withFiller) fields.push_back(field(u"Reserved", u" "));
  return named(u"Header", std::move(fields));
}

// The 30-character header under names of the metadata's own: the view reads it by its columns.
inline Def oddlyNamedLongHeader() {
  Def reserved = fld("Rsv", 9, 1);
  reserved.flags2 = mtd::kFiller;
  Def spare = fld("Spr", 29, 1);
  spare.flags2 = mtd::kFiller;
  return grp("Hdr", 0, 30, 1,
             {fld("SegId", 0, 4), fld("SegLen", 4, 3, mtd::kNumeric), fld("Fmt", 7, 1),
              fld("Ver", 8, 1), reserved, fld("Lvl", 10, 2), fld("Itr", 12, 4), fld("PCode", 16, 4),
              fld("PLvl", 20, 2), fld("PItr", 22, 4), fld("Act", 26, 3), spare});
}

// The Hdr element of a data segment as the plug-in builds it from oddlyNamedLongHeader():
// parent holds the reference's ten characters (code, level, iteration).
inline host::Node oddlyNamedHeaderNode(const std::u16string& code, std::u16string length,
                                       std::u16string level, std::u16string iteration,
                                       const std::u16string& parent) {
  return named(u"Hdr", {field(u"SegId", code), field(u"SegLen", std::move(length)),
                        field(u"Fmt", u" "), field(u"Ver", u" "), field(u"Rsv", u" "),
                        field(u"Lvl", std::move(level)), field(u"Itr", std::move(iteration)),
                        field(u"PCode", parent.substr(0, 4)), field(u"PLvl", parent.substr(4, 2)),
                        field(u"PItr", parent.substr(6, 4)), field(u"Act", u"   "),
                        field(u"Spr", u" ")});
}

// The workbook as read_workbook.py prints it (with --layout: panes, filter, widths too).
// PYTHON3 and READ_WORKBOOK are defined for every views test.
inline std::string readBack(const std::filesystem::path& path, bool layout = false) {
  std::string command = std::string(PYTHON3) + " " + READ_WORKBOOK + (layout ? " --layout" : "") +
                        " '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(cannot run python3)";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) out += "(exit status " + std::to_string(status) + ")";
  return out;
}

}  // namespace views_test

#endif  // ACORD_TESTS_VIEWS_VIEW_FIXTURES_H_
