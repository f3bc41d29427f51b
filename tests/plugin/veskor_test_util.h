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
#include "plugin/parsubs.h"
#include "tests/plugin/metadata_test_files.h"
#include "tests/plugin/veskor_test_mtd.h"
#include "tests/plugin/codepage_text.h"

namespace core_test {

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

using test_text::toCodePage;

// The metadata of the item messages that the tests of the plug-in's modes parse: 1MHG (Body at
// 10, VERNO at 109) and 2TRG (VERNO) of 120 characters; 5AAA "Item" of 40: Name (10 at 10),
// Amount (numeric, 5 at 20), a table of three Slots of 5 from 25 (Code 2, Qty numeric 3);
// 3MTG of 10; and SEGNAME.MTE naming the four, so that the writer maps the names back.
inline void addItemSegments(MetadataDir& dir) {
  dir.addSegment("1MHG", "MessageHeader", 120, {field("Body", 10, 20), field("VERNO", 109, 2)});
  dir.addSegment("2TRG", "TransactionHeader", 120, {field("VERNO", 109, 2)});
  dir.addSegment("5AAA", "Item", 40,
                 {field("Name", 10, 10), field("Amount", 20, 5, 1, mtd::kNumeric),
                  group("Slot", 25, 5, 3,
                        {field("Code", 25, 2), field("Qty", 27, 3, 1, mtd::kNumeric)})});
  dir.addSegment("3MTG", "MessageTrailer", 10);
  dir.addText("SEGNAME.MTE",
              "1MHGMessageHeader\n2TRGTransactionHeader\n5AAAItem\n3MTGMessageTrailer\n");
  dir.reload();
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

// A context reset with the environment variable set to value (nullptr: unset), which is
// unset again afterwards: the switches the reset read.
inline veskor::ParserContext contextResetWith(const char* variable, const char* value) {
  if (value == nullptr) {
    unsetenv(variable);
  } else {
    setenv(variable, value, 1);
  }
  veskor::ParserContext ctx{};
  veskor::resetContext(ctx);
  unsetenv(variable);
  return ctx;
}

// The message's tree written back through writeBuffer, as the broker asks for it: the bytes
// appended.
inline std::string writeBack(Message& m) {
  m.startWriting();
  veskor::writeBuffer(m.parser(), m.context());
  return m.output();
}

// ---- reading the tree as it stands (no parsing) ----
inline std::u16string nameOf(const CciElement* e) { return std::u16string(host::nameOf(e)); }
inline std::string narrowName(const CciElement* e) {
  std::string s;
  for (char16_t c : host::nameOf(e)) s.push_back(static_cast<char>(c));
  return s;
}
inline std::string textOf(const CciElement* e) {
  std::string s;
  for (char16_t c : host::textOf(e)) s.push_back(static_cast<char>(c));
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
