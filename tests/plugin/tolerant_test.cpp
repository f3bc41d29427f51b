// Segments whose length field differs from their metadata's length, with ACORD_TOLERANT_LENGTHS
// on: a shorter segment gets the fields inside it, a longer one keeps its surplus in the extra
// element, and both are written back at their own length. With the variable off, the
// rejection and the writer stay as they are.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/support.h"
#include "host/tree.h"
#include "plugin/acordsub.h"
#include "plugin/metadata.h"
#include "plugin/parsubs.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::child;
using core_test::children;
using core_test::Counters;
using core_test::field;
using core_test::Message;
using core_test::MetadataDir;
using core_test::raised;
using core_test::standardImage;
using core_test::writeBack;

constexpr char kVariable[] = "ACORD_TOLERANT_LENGTHS";

// A segment of a carrier's version: code and the given length in its header, text placed
// at each offset, then cut to that length.
std::string carrierSeg(const std::string& code, int32_t length,
                       std::vector<std::pair<int32_t, std::string>> at = {}) {
  std::string s = standardImage(code, length > 999 ? 999 : length);
  s.resize(1000, ' ');
  for (auto& [ofs, text] : at) s.replace(static_cast<size_t>(ofs), text.size(), text);
  s.resize(static_cast<size_t>(length));
  return s;
}

// The element as compact text: name=value for a field, name(children) for a group.
std::string shape(const CciElement* e) {
  std::string s = core_test::narrowName(e);
  if (e->type == CPI_ELEMENT_TYPE_NAME) {
    s += "(";
    bool first = true;
    for (CciElement* c : children(e)) {
      if (!first) s += ",";
      first = false;
      s += shape(c);
    }
    return s + ")";
  }
  return s + "=" + core_test::textOf(e);
}

// The name of the extra element in code page 437 bytes for shape(): "Extra" and the
// ellipsis narrowed to its low byte by narrowName.
std::string extraShapeName() {
  std::string s;
  for (size_t i = 0; i < veskor::kExtraElementNameLength; ++i) {
    s.push_back(static_cast<char>(veskor::kExtraElementName[i]));
  }
  return s;
}

class Tolerant : public ::testing::Test {
 protected:
  void SetUp() override {
    // 5AAA: 40 characters, a name, a numeric amount, a table of three slots of 5 characters.
    core_test::addItemSegments(dir_);
    setenv(kVariable, "1", 1);
  }
  void TearDown() override { unsetenv(kVariable); }

  static void parseAll(Message& m) {
    m.bind();
    veskor::prepareWorkingCopy(m.ctx());
    while (m.ctx().position < m.ctx().workingLength) veskor::parseMessage(m.parser(), m.ctx());
  }
  static std::string header() { return carrierSeg("1MHG", 120, {{10, "HEADER"}, {109, "05"}}); }
  static std::string transaction() { return carrierSeg("2TRG", 120, {{109, "07"}}); }
  static std::string trailer() { return carrierSeg("3MTG", 10); }
  // The 5AAA segment of a carrier at the given length; its full content (and beyond) is
  // ALPHA, 00012, AB123 CD456 EF789, then ZZZZZZZZZZ.
  static std::string item(int32_t length) {
    return carrierSeg("5AAA", length,
                      {{10, "ALPHA"}, {20, "00012"}, {25, "AB123CD456EF789"}, {40, "ZZZZZZZZZZ"}});
  }
  static CciElement* itemOf(Message& m) { return children(child(m.root(), "Tran"))[1]; }

  MetadataDir dir_;
};

TEST(TolerantSwitch, IsReadLikeTheFillerSwitchAtEveryReset) {
  struct Case {
    const char* value;  // nullptr: unset
    int32_t expected;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"0", 0}, Case{"no", 0}, Case{"", 0},
                        Case{"1", 1}, Case{"12", 1}, Case{" 3", 1}, Case{"-1", 0}}) {
    const veskor::ParserContext ctx = core_test::contextResetWith(kVariable, c.value);
    EXPECT_EQ(ctx.tolerantLengths, c.expected) << (c.value ? c.value : "unset");
    EXPECT_EQ(ctx.ignoreFiller, 0);
    EXPECT_EQ(ctx.unknownSegments, 0);
  }
}

TEST_F(Tolerant, ShorterAndLongerSegmentsGetTheFieldsInsideThem) {
  const std::string hdr = "Header(Code=5AAA,Length=%,Fill1= ,Version= ,Fill2= )";
  auto h = [&](const char* length) {
    std::string s = hdr;
    s.replace(s.find('%'), 1, length);
    return s;
  };
  struct Case {
    int32_t length;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Only the header: the name starts where the segment ends.
      {10, "Item(" + h("010") + ")"},
      // The amount is cut by the end: the characters present.
      {22, "Item(" + h("022") + ",Name=ALPHA     ,Amount=00)"},
      // The table starts at the end: no occurrence.
      {25, "Item(" + h("025") + ",Name=ALPHA     ,Amount=00012)"},
      // The first slot is cut in its quantity; the others lie beyond.
      {29, "Item(" + h("029") + ",Name=ALPHA     ,Amount=00012,Slot(Code=AB,Qty=12))"},
      // The second slot starts inside: it holds its code; its quantity lies beyond.
      {32, "Item(" + h("032") + ",Name=ALPHA     ,Amount=00012,Slot(Code=AB,Qty=123),Slot(Code=CD))"},
      // One character short: the last quantity is cut.
      {39, "Item(" + h("039") +
               ",Name=ALPHA     ,Amount=00012,Slot(Code=AB,Qty=123),Slot(Code=CD,Qty=456),"
               "Slot(Code=EF,Qty=78))"},
      // As long as the metadata: as without the mode.
      {40, "Item(" + h("040") +
               ",Name=ALPHA     ,Amount=00012,Slot(Code=AB,Qty=123),Slot(Code=CD,Qty=456),"
               "Slot(Code=EF,Qty=789))"},
      // Longer: every field, then the seven characters beyond 40 in the extra element.
      {47, "Item(" + h("047") +
               ",Name=ALPHA     ,Amount=00012,Slot(Code=AB,Qty=123),Slot(Code=CD,Qty=456),"
               "Slot(Code=EF,Qty=789)," + extraShapeName() + "=ZZZZZZZ)"},
  };
  for (const Case& c : cases) {
    Message m(header() + transaction() + item(c.length) + trailer());
    parseAll(m);
    EXPECT_EQ(shape(itemOf(m)), c.expected) << c.length;
    // The trailer follows right after the segment's own length.
    EXPECT_EQ(core_test::narrowName(children(m.root()).back()), "MessageTrailer") << c.length;
    EXPECT_EQ(m.ctx().position, m.ctx().workingLength);
  }
}

TEST_F(Tolerant, TheExtraElementIsTheSegmentsLastChildAndNamedSo) {
  Message m(header() + transaction() + item(50) + trailer());
  parseAll(m);
  CciElement* last = children(itemOf(m)).back();
  EXPECT_EQ(core_test::nameOf(last), std::u16string(u"Extra\u2026"));
  EXPECT_EQ(last->type, CPI_ELEMENT_TYPE_NAME_VALUE);
  EXPECT_EQ(core_test::textOf(last), "ZZZZZZZZZZ");
}

TEST_F(Tolerant, TheEntriesWalkCutsLikeTheLaidOutSteps) {
  // Decoding normally follows the steps laid out at load; buildElements walks the entries.
  // Both must leave out and cut the same fields.
  for (int32_t length : {10, 22, 25, 29, 32, 39}) {
    Message m(header() + transaction() + item(length) + trailer());
    parseAll(m);
    const std::string fromSteps = shape(itemOf(m));
    const int slot = veskor::acquireMetadata("", "5AAA", u' ');
    ASSERT_GE(slot, 0);
    const veskor::SlotView meta = veskor::slotView(slot);
    ASSERT_NE(meta.steps, nullptr);
    m.ctx().currentElement = m.root();
    veskor::buildElements(m.parser(), m.ctx(), 0, meta.maxVars, 240, meta, 240 + length);
    veskor::releaseMetadata(slot);
    EXPECT_EQ(shape(children(m.root()).back()), fromSteps) << length;
  }
}

TEST_F(Tolerant, StrictModeStillRejectsBothWays) {
  unsetenv(kVariable);
  for (int32_t length : {32, 47}) {
    Message m(header() + transaction() + item(length) + trailer());
    auto e = raised([&] { parseAll(m); });
    ASSERT_TRUE(e.has_value()) << length;
    EXPECT_EQ(e->messageNumber(), veskor::kErrMetadataLength);
    EXPECT_EQ(e->inserts(),
              (std::vector<std::string>{std::to_string(length), "40", "5AAA", "240"}));
  }
}

TEST_F(Tolerant, FramingIsCheckedAsAlways) {
  // A segment longer than what remains, and text after the trailer: both still rejected.
  std::string body = header() + transaction() + item(32);
  std::string pastEnd = body + carrierSeg("5AAA", 500).substr(0, 40) + trailer();
  Message a(pastEnd);
  auto e = raised([&] { parseAll(a); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrSegmentLength);
  Message b(body + trailer() + "X");
  e = raised([&] { parseAll(b); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrLengthsDoNotMatch);
}

// ---- writing ----

TEST_F(Tolerant, ParsedCarrierSegmentsWriteBackByteForByte) {
  for (int32_t ccsid : {437, 500}) {
    for (int32_t length : {10, 22, 25, 29, 32, 39, 40, 47, 60}) {
      const std::string text = header() + transaction() + item(length) + trailer();
      const std::string bytes = ccsid == 437 ? text : core_test::toCodePage(text, ccsid);
      Message m(bytes, ccsid);
      parseAll(m);
      EXPECT_EQ(writeBack(m), bytes) << length << " in code page " << ccsid;
    }
  }
}

TEST_F(Tolerant, WithTheModeOffTheSameTreesAreWrittenAtTheMetadatasLength) {
  struct Case {
    int32_t length;
    std::string expected;  // the item segment as written
  };
  const std::vector<Case> cases = {
      // The quantity cut to 12 is a number again: right-aligned in its three columns.
      {29, std::string("5AAA029   ALPHA     00012AB012") + std::string(10, ' ')},
      // The extra element matches no entry and is passed over.
      {47, "5AAA047   ALPHA     00012AB123CD456EF789"},
  };
  for (const Case& c : cases) {
    Message m(header() + transaction() + item(c.length) + trailer());
    parseAll(m);
    unsetenv(kVariable);
    EXPECT_EQ(writeBack(m), header() + transaction() + c.expected + trailer()) << c.length;
    setenv(kVariable, "1", 1);
  }
}

TEST_F(Tolerant, AnEditedExtraElementFillsExactlyTheColumnsBeyondTheMetadata) {
  struct Case {
    const char* what;
    std::u16string length;  // the Header.Length value set in the tree
    std::u16string extra;   // the extra element's value set in the tree
    std::string expected;   // the item segment as written
    int32_t truncations;
  };
  const std::string full = "ALPHA     00012AB123CD456EF789";
  const std::vector<Case> cases = {
      {"as parsed", u"047", u"ZZZZZZZ", "5AAA047   " + full + "ZZZZZZZ", 0},
      {"longer value: cut and counted", u"047", u"ZZZZZZZQQ", "5AAA047   " + full + "ZZZZZZZ",
       1},
      {"shorter value: blanks behind", u"047", u"ZZ", "5AAA047   " + full + "ZZ     ", 0},
      {"shorter length: the value is cut", u"045", u"ZZZZZZZ", "5AAA045   " + full + "ZZZZZ",
       1},
      {"the metadata's length: no room", u"040", u"ZZZZZZZ", "5AAA040   " + full, 1},
      // A length no segment can have leaves the segment at its metadata's length.
      {"length not a number", u"ABC", u"ZZZZZZZ", "5AAAABC   " + full, 1},
  };
  for (const Case& c : cases) {
    Message m(header() + transaction() + item(47) + trailer());
    parseAll(m);
    CciElement* it = itemOf(m);
    m.tree().setText(child(child(it, "Header"), "Length"), c.length);
    m.tree().setText(children(it).back(), c.extra);
    const Counters before = Counters::now();
    EXPECT_EQ(writeBack(m), header() + transaction() + c.expected + trailer()) << c.what;
    EXPECT_EQ(Counters::now().displayFieldsTruncated - before.displayFieldsTruncated,
              c.truncations)
        << c.what;
  }
}

TEST_F(Tolerant, AShorterLengthInTheTreeCutsTheSegmentAndTheFieldsAcrossItsEnd) {
  // A full-length tree given the length 23: the amount keeps the three characters before
  // the end, as they stood.
  Message m(header() + transaction() + item(40) + trailer());
  parseAll(m);
  m.tree().setText(child(child(itemOf(m), "Header"), "Length"), u"023");
  EXPECT_EQ(writeBack(m), header() + transaction() + "5AAA023   ALPHA     000" + trailer());
}

TEST(TolerantMetadata, AFileThatNamesAnEntryLikeTheExtraElementIsRefused) {
  MetadataDir dir;
  dir.addSegment("5XTR", "Odd", 20, {field("Extra\xE2\x80\xA6", 10, 10)});
  // The writer's names builder widens bytes; the reserved name needs its unit above 0xFF
  // written into the Unicode names area by hand.
  std::vector<uint8_t> bytes =
      core_test::segmentFile("Odd", 20, {core_test::headerGroup(), field("ExtraX", 10, 10)},
                             standardImage("5XTB", 20));
  // "ExtraX" widened: find it and turn its X into U+2026.
  const std::u16string widened = u"ExtraX";
  bool patched = false;
  for (size_t i = 0; i + 12 <= bytes.size() && !patched; ++i) {
    bool match = true;
    for (size_t k = 0; k < 6 && match; ++k) {
      match = bytes[i + 2 * k] == static_cast<uint8_t>(widened[k]) && bytes[i + 2 * k + 1] == 0;
    }
    if (match) {
      bytes[i + 10] = 0x26;
      bytes[i + 11] = 0x20;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  dir.add("5XTB", bytes);
  dir.reload();
  EXPECT_LT(veskor::acquireMetadata("", "5XTB", u' '), 0);
  // Names that only begin like it, or the bytes of its UTF-8 form, are ordinary names.
  const int odd = veskor::acquireMetadata("", "5XTR", u' ');
  EXPECT_GE(odd, 0);
  veskor::releaseMetadata(odd);
}

}  // namespace
