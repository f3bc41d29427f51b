// Segments without metadata, with ACORD_UNKNOWN_SEGMENTS on: such a data segment becomes one
// name-value element named "_" and its code, holding the whole segment, and is written back
// from it byte for byte; the framing groups still need their metadata. With the variable off,
// parsing and writing reject such a segment as they always did.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/support.h"
#include "host/tree.h"
#include "plugin/acordsub.h"
#include "plugin/broker.h"
#include "plugin/parsubs.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::child;
using core_test::children;
using core_test::Counters;
using core_test::Message;
using core_test::MetadataDir;
using core_test::raised;
using core_test::standardImage;
using core_test::writeBack;
using veskor::broker::ElementCalls;

constexpr char kVariable[] = "ACORD_UNKNOWN_SEGMENTS";

// Every way the plug-in may add and read elements through the host.
constexpr ElementCalls kAllCalls[] = {ElementCalls::kRuns, ElementCalls::kStepRuns,
                                      ElementCalls::kOnePerElement, ElementCalls::kStandard};

// The segment with text placed at each offset over its standard image.
std::string seg(const std::string& code, int32_t length,
                std::vector<std::pair<int32_t, std::string>> at = {}) {
  std::string s = standardImage(code, length);
  for (auto& [ofs, text] : at) s.replace(static_cast<size_t>(ofs), text.size(), text);
  return s;
}

const std::string kHeader = seg("1MHG", 120, {{10, "HEADER"}, {109, "05"}});
const std::string kTransaction = seg("2TRG", 120, {{109, "07"}});
const std::string kTrailer = seg("3MTG", 10);
const std::string kItem = seg("5AAA", 40, {{10, "ALPHA"}, {20, "00012"}, {25, "AB123CD456EF789"}});
// A carrier's segment no .mtd describes: code 5ZZZ, length 25, version character B (so that
// 5ZZZB, the default version and the bare code are all tried), then its own text.
const std::string kUnknown = "5ZZZ025 B our own text 12";

// The tree below e, breadth first: name, type, value and completion flags of each element.
std::vector<std::string> dump(const CciElement* e) {
  std::vector<std::string> out;
  std::vector<const CciElement*> todo = {e};
  for (size_t i = 0; i < todo.size(); ++i) {
    const CciElement* c = todo[i];
    out.push_back(core_test::narrowName(c) + " " + std::to_string(c->type >> 24) + " =" +
                  core_test::textOf(c) + (c->completePrevious ? " p" : "") +
                  (c->completeNext ? " n" : ""));
    for (CciElement* k : children(c)) todo.push_back(k);
  }
  return out;
}

class Unknown : public ::testing::Test {
 protected:
  void SetUp() override {
    core_test::addItemSegments(dir_);
    setenv(kVariable, "keep", 1);
    ASSERT_EQ(kUnknown.size(), 25u);
  }
  void TearDown() override {
    unsetenv(kVariable);
    veskor::broker::useElementCallsForTesting(ElementCalls::kRuns);
  }

  // The whole message parsed through the broker's callback, as a consumer asking for the
  // root's last child makes it.
  static void parseAll(Message& m) {
    m.bind();
    veskor::parseLastChild(m.parser(), m.context(), m.root());
  }

  MetadataDir dir_;
};

TEST(UnknownSwitch, IsReadAtEveryResetAsTheWordKeepOrANumberAboveZero) {
  struct Case {
    const char* value;  // nullptr: unset
    int32_t expected;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"keep", 1}, Case{"1", 1}, Case{"7", 1},
                        Case{" 2", 1}, Case{"0", 0}, Case{"-1", 0}, Case{"reject", 0},
                        Case{"KEEP", 0}, Case{"keeps", 0}, Case{"", 0}}) {
    const veskor::ParserContext ctx = core_test::contextResetWith(kVariable, c.value);
    EXPECT_EQ(ctx.unknownSegments, c.expected) << (c.value ? c.value : "unset");
    EXPECT_EQ(ctx.tolerantLengths, 0);
  }
}

TEST_F(Unknown, OneElementHoldsTheWholeSegmentAmongKnownOnesOnEveryHostPath) {
  const std::string text = kHeader + kTransaction + kItem + kUnknown + kItem + kTrailer;
  std::vector<std::string> first;
  for (ElementCalls calls : kAllCalls) {
    veskor::broker::useElementCallsForTesting(calls);
    Message m(text);
    const Counters before = Counters::now();
    parseAll(m);
    const int32_t parsed = Counters::now().segmentCount - before.segmentCount;
    EXPECT_EQ(parsed, 6) << static_cast<int>(calls);  // the kept segment counts as parsed
    EXPECT_EQ(m.ctx().position, m.ctx().workingLength);
    CciElement* tran = child(m.root(), "Tran");
    ASSERT_NE(tran, nullptr);
    EXPECT_EQ(core_test::childNames(tran),
              (std::vector<std::string>{"TransactionHeader", "Item", "_5ZZZ", "Item"}));
    CciElement* kept = children(tran)[2];
    EXPECT_EQ(kept->type, CPI_ELEMENT_TYPE_NAME_VALUE);
    EXPECT_EQ(core_test::textOf(kept), kUnknown);
    EXPECT_EQ(kept->firstChild, nullptr);
    // The segment after it is built from its own metadata, from its own columns.
    EXPECT_EQ(core_test::textOf(child(children(tran)[3], "Name")), "ALPHA     ");
    // Every path makes the same tree, flags included.
    const std::vector<std::string> tree = dump(m.root());
    if (first.empty()) {
      first = tree;
    } else {
      EXPECT_EQ(tree, first) << static_cast<int>(calls);
    }
  }
  // The kept element is complete in both directions, like a field.
  EXPECT_NE(std::find(first.begin(), first.end(), "_5ZZZ 3 =" + kUnknown + " p n"), first.end());
}

TEST_F(Unknown, AKeptSegmentIsWrittenBackByteForByteInCodePages437And500) {
  const std::string text = kHeader + kTransaction + kItem + kUnknown + kItem + kTrailer;
  for (int32_t ccsid : {437, 500}) {
    const std::string bytes = ccsid == 437 ? text : core_test::toCodePage(text, ccsid);
    for (ElementCalls calls : kAllCalls) {
      veskor::broker::useElementCallsForTesting(calls);
      Message m(bytes, ccsid);
      parseAll(m);
      // In code page 500 the element holds the same characters as in 437.
      EXPECT_EQ(core_test::textOf(children(child(m.root(), "Tran"))[2]), kUnknown);
      EXPECT_EQ(writeBack(m), bytes) << ccsid << " " << static_cast<int>(calls);
    }
  }
}

TEST_F(Unknown, AKeptSegmentJustBeforeTheTrailer) {
  const std::string text = kHeader + kTransaction + kItem + kUnknown + kTrailer;
  for (ElementCalls calls : kAllCalls) {
    veskor::broker::useElementCallsForTesting(calls);
    Message m(text);
    parseAll(m);
    CciElement* tran = child(m.root(), "Tran");
    EXPECT_EQ(core_test::childNames(m.root()),
              (std::vector<std::string>{"MessageHeader", "Tran", "MessageTrailer"}));
    EXPECT_EQ(core_test::childNames(tran),
              (std::vector<std::string>{"TransactionHeader", "Item", "_5ZZZ"}));
    // The trailer closed the transaction after the kept segment.
    EXPECT_TRUE(tran->completeNext);
    EXPECT_TRUE(m.root()->completeNext);
    EXPECT_EQ(writeBack(m), text) << static_cast<int>(calls);
  }
}

TEST_F(Unknown, ARunInsideAKeptSegmentIsKeptAndWrittenExpanded) {
  // The segment as sent: its header, a run of ten X (0xFA, count 0A, X), eleven more
  // characters. Its length field counts the expanded segment (9 + 10 + 11 = 30), as the
  // framing reads lengths in the working copy.
  const std::string head = "5ZZZ030 B";
  const std::string tail = " then text.";
  const std::string expanded = head + std::string(10, 'X') + tail;
  ASSERT_EQ(expanded.size(), 30u);
  for (int32_t ccsid : {437, 500}) {
    auto cp = [&](const std::string& s) { return ccsid == 437 ? s : core_test::toCodePage(s, ccsid); };
    const std::string sent = cp(kHeader + kTransaction + kItem + head) + "\xFA" + cp("0AX") +
                             cp(tail + kTrailer);
    for (ElementCalls calls : kAllCalls) {
      veskor::broker::useElementCallsForTesting(calls);
      Message m(sent, ccsid);
      parseAll(m);
      EXPECT_EQ(core_test::textOf(children(child(m.root(), "Tran"))[2]), expanded);
      // Every segment is written as the working copy holds it: the run comes back expanded.
      EXPECT_EQ(writeBack(m), cp(kHeader + kTransaction + kItem + expanded + kTrailer))
          << ccsid << " " << static_cast<int>(calls);
    }
  }
}

TEST_F(Unknown, WithTheModeOffTheMessageIsRejectedAsAlways) {
  unsetenv(kVariable);
  const std::string text = kHeader + kTransaction + kItem + kUnknown + kItem + kTrailer;
  for (ElementCalls calls : kAllCalls) {
    veskor::broker::useElementCallsForTesting(calls);
    Message m(text);
    const Counters before = Counters::now();
    auto e = raised([&] { parseAll(m); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
    EXPECT_EQ(e->line(), 2357);
    EXPECT_EQ(e->function(), "parseMessage");
    EXPECT_EQ(e->traceText(), "Error getting meta data for segment 5ZZZ at offset 280\n");
    EXPECT_EQ(e->inserts(), (std::vector<std::string>{"5ZZZ", "280"}));
    // The segments up to the rejected one are counted, that one included.
    EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 4);
    EXPECT_EQ(m.ctx().position, 280);
    EXPECT_EQ(core_test::childNames(child(m.root(), "Tran")),
              (std::vector<std::string>{"TransactionHeader", "Item"}));
  }
}

TEST_F(Unknown, WithTheModeOffAKeptTreeIsRefusedByTheWriterAsAlways) {
  const std::string text = kHeader + kTransaction + kItem + kUnknown + kItem + kTrailer;
  Message m(text);
  parseAll(m);
  unsetenv(kVariable);
  m.startWriting();
  auto e = raised([&] { veskor::writeBuffer(m.parser(), m.context()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
  EXPECT_EQ(e->line(), 1526);
  EXPECT_EQ(e->function(), "createOutputSegment");
  EXPECT_EQ(e->traceText(), "Error 110 getting meta data for segment 5ZZZ\n");
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"5ZZZ", "280"}));
  // What came before it is in the output.
  EXPECT_EQ(m.output(), kHeader + kTransaction + kItem);
}

TEST_F(Unknown, TheFramingGroupsAreNeverKept) {
  // Each framing group in turn without its .mtd: the message is rejected with the mode on.
  const std::string versions = seg("2TCG", 131, {{10, "91007"}});
  struct Case {
    const char* missing;  // the .mtd removed
    std::string message;
    std::string offset;
  };
  const std::vector<Case> cases = {
      {"1MHG", kHeader + kTransaction + kTrailer, "0"},
      {"2TRG", kHeader + kTransaction + kTrailer, "120"},
      {"2TCG", kHeader + kTransaction + versions + kTrailer, "240"},
      {"3MTG", kHeader + kTransaction + kItem + kTrailer, "280"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(std::filesystem::path(dir_.path()) / (std::string(c.missing) + ".mtd"));
    dir_.reload();
    Message m(c.message);
    auto e = raised([&] { parseAll(m); });
    ASSERT_TRUE(e.has_value()) << c.missing;
    EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata) << c.missing;
    EXPECT_EQ(e->inserts(), (std::vector<std::string>{c.missing, c.offset}));
    SetUp();  // every file back
  }
}

TEST_F(Unknown, TheWriterTakesOnlyTheExactShapeOfAKeptSegment) {
  struct Case {
    const char* what;
    int32_t type;
    std::u16string value;  // empty: an integer value of 25
    bool withChild;
    bool written;
  };
  const std::u16string same(kUnknown.begin(), kUnknown.end());
  const std::vector<Case> cases = {
      {"as parsed", CPI_ELEMENT_TYPE_NAME_VALUE, same, false, true},
      {"a blank before the length, read as parsing reads it", CPI_ELEMENT_TYPE_NAME_VALUE,
       u"5ZZZ 25 B our own text 12", false, true},
      {"length field says 26", CPI_ELEMENT_TYPE_NAME_VALUE, u"5ZZZ026 B our own text 12", false,
       false},
      {"one character more than its length field", CPI_ELEMENT_TYPE_NAME_VALUE, same + u"!",
       false, false},
      {"another code than its name's", CPI_ELEMENT_TYPE_NAME_VALUE, u"5YYY025 B our own text 12",
       false, false},
      {"shorter than any segment", CPI_ELEMENT_TYPE_NAME_VALUE, u"5ZZZ009 B", false, false},
      {"an integer value", CPI_ELEMENT_TYPE_NAME_VALUE, u"", false, false},
      {"with a child", CPI_ELEMENT_TYPE_NAME_VALUE, same, true, false},
      {"a name element", CPI_ELEMENT_TYPE_NAME, same, false, false},
  };
  for (ElementCalls calls : kAllCalls) {
    for (const Case& c : cases) {
      Message m("");
      host::Tree& t = m.tree();
      auto add = [&](CciElement* parent, int32_t type, std::u16string_view name) {
        CciElement* e = t.create(type, name, m.parser(), true);
        t.addAsLastChild(parent, e);
        return e;
      };
      add(m.root(), CPI_ELEMENT_TYPE_NAME, u"MessageHeader");
      CciElement* kept = add(m.root(), c.type, u"_5ZZZ");
      if (c.type == CPI_ELEMENT_TYPE_NAME_VALUE) {
        if (c.value.empty()) {
          t.setInteger(kept, 25);
        } else {
          t.setText(kept, c.value);
        }
      } else {
        t.setText(add(kept, CPI_ELEMENT_TYPE_VALUE, u""), c.value);
      }
      if (c.withChild) t.setText(add(kept, CPI_ELEMENT_TYPE_NAME_VALUE, u"Name"), u"x");
      veskor::broker::useElementCallsForTesting(calls);
      m.startWriting();
      auto e = raised([&] { veskor::writeBuffer(m.parser(), m.context()); });
      veskor::broker::useElementCallsForTesting(ElementCalls::kRuns);
      // The header element without members: its metadata's image.
      const std::string header = standardImage("1MHG", 120);
      if (c.written) {
        EXPECT_FALSE(e.has_value()) << c.what;
        std::string value(c.value.begin(), c.value.end());
        EXPECT_EQ(m.output(), header + value) << c.what;
      } else {
        ASSERT_TRUE(e.has_value()) << c.what;
        EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata) << c.what;
        EXPECT_EQ(e->inserts(), (std::vector<std::string>{"5ZZZ", "120"})) << c.what;
        EXPECT_EQ(m.output(), header) << c.what;
      }
    }
  }
}

}  // namespace
