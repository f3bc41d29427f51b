// Fixtures for the parser core's unit tests: segment metadata written with the shared .mtd
// writer into a temporary metadata directory, and a message bound to a parser instance of
// the host's support library without loading a plug-in, so that the core's functions can be
// called one by one.
#ifndef ACORD_TESTS_PLUGIN_VESKOR_TEST_UTIL_H_
#define ACORD_TESTS_PLUGIN_VESKOR_TEST_UTIL_H_

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/exception.h"
#include "host/support.h"
#include "host/tree.h"
#include "mtd/mtd_format.h"
#include "plugin/Veskor.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"
#include "tests/plugin/metadata_test_files.h"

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

// A metadata directory made current for the cache (ACORDMETADIR, cache re-initialised).
class MetadataDir {
 public:
  MetadataDir() {
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    veskor::resetMetadataForTesting();
  }
  ~MetadataDir() {
    unsetenv("ACORDMETADIR");
    veskor::resetMetadataForTesting();
  }
  // name.mtd (name is the file name without extension, e.g. "1MHG" or "2TRGA").
  void add(const std::string& name, const std::vector<uint8_t>& bytes) {
    metadata_test::writeBytes(dir_.file(name + ".mtd"), bytes);
  }
  // A segment of the standard header plus `members`, root named rootName, with the
  // standard init string unless noInit.
  void addSegment(const std::string& fileName, const std::string& rootName, int32_t length,
                  std::vector<Var> members = {}, bool noInit = false) {
    std::vector<Var> all{headerGroup()};
    all.insert(all.end(), members.begin(), members.end());
    std::optional<std::string> init;
    if (!noInit) init = standardImage(fileName.substr(0, 4), length);
    add(fileName, segmentFile(rootName, length, all, init));
  }
  void addText(const std::string& fileName, std::string_view text) {
    metadata_test::writeText(dir_.file(fileName), text);
  }
  // Lists are read when the cache starts: call after writing them.
  void reload() { veskor::resetMetadataForTesting(); }
  const std::string& path() const { return dir_.path(); }

 private:
  metadata_test::TempDir dir_;
};

// Text in code page 437 converted to another single-byte code page through the host.
inline std::string toCodePage(std::string_view text437, int32_t ccsid) {
  std::u16string wide(text437.size(), u'\0');
  std::string out(text437.size(), '\0');
  int rc = 0;
  cciMbsToUcs(&rc, text437.data(), wide.data(), static_cast<int32_t>(wide.size()), 437);
  cciUcsToMbs(&rc, wide.data(), out.data(), static_cast<int32_t>(wide.size()), ccsid);
  return out;
}

// A message tree as the broker makes it (top, properties folder, parser root) bound to a
// parser instance of the host's support library, with the core's own context.
class Message {
 public:
  explicit Message(std::string_view bytes, int32_t ccsid = 437, int32_t encoding = 546,
                   std::u16string_view messageSet = u"", bool withProperties = true)
      : bytes_(bytes.begin(), bytes.end()) {
    top_ = tree_.create(CPI_ELEMENT_TYPE_NAME, u"Message", nullptr, true);
    CciElement* props = tree_.create(CPI_ELEMENT_TYPE_NAME, u"Properties", nullptr, true);
    tree_.addAsLastChild(top_, props);
    if (withProperties) {
      CciElement* set = tree_.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"MessageSet", nullptr, true);
      tree_.setText(set, messageSet);
      tree_.addAsLastChild(props, set);
      CciElement* enc = tree_.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"Encoding", nullptr, true);
      tree_.setInteger(enc, encoding);
      tree_.addAsLastChild(props, enc);
      CciElement* cp = tree_.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"CodedCharSetId", nullptr, true);
      tree_.setInteger(cp, ccsid);
      tree_.addAsLastChild(props, cp);
    }
    root_ = tree_.create(CPI_ELEMENT_TYPE_NAME, u"ACORD", &parser_, false);
    tree_.addAsLastChild(top_, root_);
    parser_.tree = &tree_;
    parser_.root = root_;
    parser_.input = bytes_.data();
    parser_.inputSize = static_cast<int32_t>(bytes_.size());
    context_ = veskor::createContext(&parser_);
  }
  ~Message() { veskor::deleteContext(&parser_, context_); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  CciParser* parser() { return &parser_; }
  veskor::ParserContext& ctx() { return *static_cast<veskor::ParserContext*>(context_); }
  void* context() { return context_; }
  CciElement* root() { return root_; }
  CciElement* top() { return top_; }
  host::Tree& tree() { return tree_; }
  // The broker's buffer as the plug-in may have patched it.
  std::string buffer() const { return std::string(bytes_.begin(), bytes_.end()); }
  int32_t bind(int32_t offset = 0) { return veskor::parseBuffer(&parser_, context_, offset); }
  // Switches the instance to writing, as the broker does before writeBuffer.
  void startWriting() {
    parser_.writing = true;
    parser_.output.clear();
  }
  std::string output() const { return std::string(parser_.output.begin(), parser_.output.end()); }

 private:
  std::vector<uint8_t> bytes_;
  host::Tree tree_;
  CciParser parser_{};
  CciElement* top_ = nullptr;
  CciElement* root_ = nullptr;
  void* context_ = nullptr;
};

// ---- reading the tree as it stands (no parsing) ----
inline std::u16string nameOf(const CciElement* e) {
  return std::u16string(e->name, static_cast<size_t>(e->nameLength));
}
inline std::string narrowName(const CciElement* e) {
  std::string s;
  for (int32_t i = 0; i < e->nameLength; ++i) s.push_back(static_cast<char>(e->name[i]));
  return s;
}
inline std::string textOf(const CciElement* e) {
  std::string s;
  for (int32_t i = 0; i < e->textLength; ++i) s.push_back(static_cast<char>(e->text[i]));
  return s;
}
inline std::vector<CciElement*> children(const CciElement* e) {
  std::vector<CciElement*> out;
  for (CciElement* c = e->firstChild; c != nullptr; c = c->next) out.push_back(c);
  return out;
}
inline std::vector<std::string> childNames(const CciElement* e) {
  std::vector<std::string> out;
  for (CciElement* c : children(e)) out.push_back(narrowName(c));
  return out;
}
// The first child named name, or null.
inline CciElement* child(const CciElement* e, std::string_view name) {
  for (CciElement* c = e->firstChild; c != nullptr; c = c->next) {
    if (narrowName(c) == name) return c;
  }
  return nullptr;
}

// Runs f, which must raise a broker exception, and returns it.
template <typename F>
std::optional<host::ParseException> raised(F&& f) {
  try {
    f();
  } catch (const host::ParseException& e) {
    return e;
  }
  return std::nullopt;
}

// Snapshot of the counters, for tests that look at what one operation added.
struct Counters {
  int32_t messageCount, compressedMessages, messageSizeTotal, uncompressedSizeTotal,
      segmentCount, invalidMsgCount, displayFieldsTruncated, numericFieldsTruncated,
      writeCount, outputSizeTotal;
  static Counters now() {
    veskor::ParserStatistics& s = veskor::statistics();
    return Counters{s.messageCount.load(),          s.compressedMessages.load(),
                    s.messageSizeTotal.load(),      s.uncompressedSizeTotal.load(),
                    s.segmentCount.load(),          s.invalidMsgCount.load(),
                    s.displayFieldsTruncated.load(), s.numericFieldsTruncated.load(),
                    s.writeCount.load(),            s.outputSizeTotal.load()};
  }
};

}  // namespace core_test

#endif  // ACORD_TESTS_PLUGIN_VESKOR_TEST_UTIL_H_
