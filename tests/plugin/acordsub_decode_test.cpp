// Decoding segments into the tree: element per group and field, tables, Tran grouping,
// version selectors, completion flags and the decoding rejections.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/acordsub.h"
#include "plugin/metadata.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::child;
using core_test::childNames;
using core_test::children;
using core_test::Counters;
using core_test::field;
using core_test::group;
using core_test::Message;
using core_test::MetadataDir;
using core_test::raised;
using core_test::standardImage;
using core_test::textOf;

// A segment of `length` characters with `text` placed at each offset.
std::string seg(const std::string& code, int32_t length,
                std::vector<std::pair<int32_t, std::string>> at = {}) {
  // The image already holds the code and `length` as three digits, so 30 gives "030" at offset 4,
  // and callers add only what their case needs.
  std::string s = standardImage(code, length);
  // As many characters are overwritten as are written, so the segment keeps its length as long as
  // offset plus text stays within `length`. Text running past the end would make the string longer
  // than its length digits say, and an offset beyond the end makes replace() throw.
  for (auto& [ofs, text] : at) s.replace(static_cast<size_t>(ofs), text.size(), text);
  return s;
}

// The metadata every test here uses, in a directory of its own.
class Decode : public ::testing::Test {
 protected:
  // The lengths given here must equal the lengths the tests put in their segments, because
  // parseMessage rejects a segment whose length differs from its metadata. addSegment also puts a
  // Header group in front of the listed fields, which is why the elements built from these
  // segments start with a Header child.
  void SetUp() override {
    // VERNO covers offsets 109 and 110, which is why the header and transaction segments are 120
    // long although little else in them is filled.
    dir_.addSegment("1MHG", "MessageHeader", 120, {field("Body", 10, 20), field("VERNO", 109, 2)});
    dir_.addSegment("2TRG", "TransactionHeader", 120, {field("VERNO", 109, 2)});
    // The list takes 121 characters from offset 10, so it ends at 130, inside the 140 of the
    // segment.
    dir_.addSegment("2TCG", "TransactionControl", 140, {field("List", 10, 121)});
    dir_.addSegment("5AAA", "Item", 30, {field("Name", 10, 10), field("Amount", 20, 10, 1, 1)});
    dir_.addSegment("3MTG", "MessageTrailer", 10);
  }

  // Prepares the message and parses every segment.
  void parseAll(Message& m) {
    // The order matters: the context is bound first, then the working copy is built and framing
    // checked, and only then is workingLength meaningful as the loop bound. Each parseMessage call
    // takes one segment and moves position past it, so the loop ends when the last segment has
    // been taken.
    m.bind();
    veskor::prepareWorkingCopy(m.ctx());
    while (m.ctx().position < m.ctx().workingLength) veskor::parseMessage(m.parser(), m.ctx());
  }

  // Googletest builds a new fixture for each test, so a definition that a test adds or replaces
  // here is gone before the next one starts.
  MetadataDir dir_;
};

// The body text is 11 characters and fills offsets 10 to 20; the rest of the 20-character Body
// field stays blank.
std::string header() { return seg("1MHG", 120, {{10, "HEADER BODY"}, {109, "05"}}); }
std::string transaction(const std::string& version = "07") {
  return seg("2TRG", 120, {{109, version}});
}
std::string trailer() { return seg("3MTG", 10); }
// Values shorter than their ten characters are followed by the blanks of the image, so item("C",
// "3") yields a Name of "C" and nine blanks.
std::string item(const std::string& name, const std::string& amount) {
  return seg("5AAA", 30, {{10, name}, {20, amount}});
}

TEST_F(Decode, BuildsOneElementPerGroupAndFieldWithTheCharactersAsTheyStand) {
  Message m(header() + transaction() + item("ALPHA", "0000001234") + trailer());
  parseAll(m);
  // The Tran element has no metadata of its own. It is put in when 2TRG arrives and takes in the
  // segments up to the trailer, which goes back under the root.
  EXPECT_EQ(childNames(m.root()), (std::vector<std::string>{"MessageHeader", "Tran",
                                                            "MessageTrailer"}));
  CciElement* tran = child(m.root(), "Tran");
  ASSERT_NE(tran, nullptr);
  EXPECT_EQ(childNames(tran), (std::vector<std::string>{"TransactionHeader", "Item"}));
  CciElement* it = child(tran, "Item");
  // Groups, and segments as a whole, carry only a name, while elementary fields are name-value
  // elements with their text directly on them.
  EXPECT_EQ(it->type, CPI_ELEMENT_TYPE_NAME);
  EXPECT_EQ(childNames(it), (std::vector<std::string>{"Header", "Name", "Amount"}));
  // Blanks and leading zeros are kept; the numeric flag changes nothing.
  EXPECT_EQ(textOf(child(it, "Name")), "ALPHA     ");
  EXPECT_EQ(textOf(child(it, "Amount")), "0000001234");
  EXPECT_EQ(child(it, "Amount")->type, CPI_ELEMENT_TYPE_NAME_VALUE);
  CciElement* h = child(it, "Header");
  EXPECT_EQ(childNames(h), (std::vector<std::string>{"Code", "Length", "Fill1", "Version",
                                                     "Fill2"}));
  EXPECT_EQ(textOf(child(h, "Code")), "5AAA");
  EXPECT_EQ(textOf(child(h, "Length")), "030");
}

TEST_F(Decode, GroupsTransactionsUnderTranElements) {
  // 1MHG, 2TRG, 2TCG, A, B, 2TRG, C, 3MTG.
  Message m(header() + transaction() + seg("2TCG", 140) + item("A", "1") + item("B", "2") +
            transaction() + item("C", "3") + trailer());
  parseAll(m);
  std::vector<CciElement*> top = children(m.root());
  // Eight segments give four children of the root: the header, two Tran elements and the trailer.
  // The first Tran holds 2TRG, 2TCG, A and B, the second 2TRG and C.
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(childNames(top[1]), (std::vector<std::string>{"TransactionHeader",
                                                          "TransactionControl", "Item", "Item"}));
  EXPECT_EQ(childNames(top[2]), (std::vector<std::string>{"TransactionHeader", "Item"}));
  EXPECT_EQ(textOf(child(children(top[2])[1], "Name")), "C         ");
  for (CciElement* tran : {top[1], top[2]}) {
    EXPECT_EQ(core_test::narrowName(tran), "Tran");
    EXPECT_TRUE(tran->completePrevious);
    EXPECT_TRUE(tran->completeNext);
  }
  EXPECT_TRUE(m.root()->completePrevious);
  EXPECT_TRUE(m.root()->completeNext);
  // The trailer ends the open transaction. If the flag stayed set, the context would still claim
  // an open Tran after the last segment.
  EXPECT_FALSE(m.ctx().inTransaction);
}

TEST_F(Decode, FlagsFollowTheSegmentsOneAtATime) {
  Message m(header() + transaction() + item("A", "1") + transaction() + item("B", "2") +
            trailer());
  // The steps of parseAll are written out here because the flags have to be looked at between
  // single parseMessage calls.
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  auto& ctx = m.ctx();
  veskor::parseMessage(m.parser(), ctx);  // 1MHG
  EXPECT_EQ(ctx.position, 120);
  EXPECT_TRUE(m.root()->completePrevious);
  // The root stays open on its next side until the trailer has been parsed, since more siblings
  // can still follow under it.
  EXPECT_FALSE(m.root()->completeNext);
  EXPECT_EQ(childNames(m.root()), (std::vector<std::string>{"MessageHeader"}));
  CciElement* mhg = children(m.root())[0];
  EXPECT_TRUE(mhg->completePrevious);  // its Header group was added under it
  EXPECT_TRUE(mhg->completeNext);
  veskor::parseMessage(m.parser(), ctx);  // 2TRG opens the first Tran
  CciElement* tran1 = children(m.root())[1];
  EXPECT_TRUE(tran1->completePrevious);
  EXPECT_FALSE(tran1->completeNext);
  // While a transaction is open, currentElement is its Tran, so the next segment is attached there
  // and not to the root.
  EXPECT_EQ(ctx.currentElement, tran1);
  veskor::parseMessage(m.parser(), ctx);  // A
  veskor::parseMessage(m.parser(), ctx);  // 2TRG closes the first Tran
  // One call does both jobs: the second 2TRG completes the first Tran and opens the next, which is
  // still incomplete at this point.
  EXPECT_TRUE(tran1->completeNext);
  CciElement* tran2 = children(m.root())[2];
  EXPECT_FALSE(tran2->completeNext);
  veskor::parseMessage(m.parser(), ctx);  // B
  veskor::parseMessage(m.parser(), ctx);  // 3MTG closes the second
  EXPECT_TRUE(tran2->completeNext);
  EXPECT_EQ(ctx.position, ctx.workingLength);
  EXPECT_TRUE(m.root()->completeNext);
  // With the transaction closed, the root is the current element again, as it was before the first
  // 2TRG.
  EXPECT_EQ(ctx.currentElement, m.root());
}

TEST_F(Decode, SegmentOfFieldsOnlyIsNeverCompletePrevious) {
  // add() takes the metadata as written, without the Header group that addSegment supplies. Every
  // child of this segment is therefore an elementary field.
  dir_.add("5BBB", core_test::segmentFile("Plain", 12, {field("Code", 0, 4), field("Rest", 4, 8)},
                                          std::nullopt));
  Message m(header() + transaction() + seg("5BBB", 12) + trailer());
  parseAll(m);
  CciElement* plain = child(child(m.root(), "Tran"), "Plain");
  ASSERT_NE(plain, nullptr);
  // The segment element's completePrevious is set when a group is added under it, and here there
  // is none. completeNext does not depend on that and is set all the same.
  EXPECT_FALSE(plain->completePrevious);
  EXPECT_TRUE(plain->completeNext);
  for (CciElement* f : children(plain)) {
    // Fields are created complete and stay so.
    EXPECT_TRUE(f->completePrevious);
    EXPECT_TRUE(f->completeNext);
  }
}

TEST_F(Decode, TablesOfFieldsAndOfGroups) {
  // A field table of three at 10 (4 wide), occ 0 and 1 give one element; a group table of
  // two occurrences of 10 characters with members at 25 and 30: the second occurrence reads
  // at 35 and 40.
  dir_.add("5TAB", core_test::segmentFile(
                       "Tables", 50,
                       {field("Code", 0, 4), field("Len", 4, 3), field("Triple", 10, 4, 3),
                        field("Zero", 22, 1, 0), field("One", 23, 1, 1),
                        group("Pair", 25, 10, 2, {field("P1", 25, 5), field("P2", 30, 5)})},
                       std::nullopt));
  // The first text fills the three occurrences at 10, 14 and 18, "z" and "o" land on 22 and 23,
  // and the last text fills 25 to 44, two Pair occurrences of ten characters.
  std::string t = seg("5TAB", 50, {{10, "aaaabbbbcccc"}, {22, "zo"}, {25, "11111222223333344444"}});
  Message m(header() + transaction() + t + trailer());
  parseAll(m);
  CciElement* tab = child(child(m.root(), "Tran"), "Tables");
  ASSERT_NE(tab, nullptr);
  // Each occurrence becomes a sibling with the same name, with no element around the table: 2
  // plain fields, 3 Triple, Zero, One and 2 Pair make nine children.
  EXPECT_EQ(childNames(tab), (std::vector<std::string>{"Code", "Len", "Triple", "Triple", "Triple",
                                                       "Zero", "One", "Pair", "Pair"}));
  std::vector<CciElement*> c = children(tab);
  EXPECT_EQ(textOf(c[2]), "aaaa");
  EXPECT_EQ(textOf(c[3]), "bbbb");
  EXPECT_EQ(textOf(c[4]), "cccc");
  EXPECT_EQ(textOf(c[5]), "z");
  EXPECT_EQ(textOf(c[6]), "o");
  EXPECT_EQ(textOf(child(c[7], "P1")), "11111");
  EXPECT_EQ(textOf(child(c[7], "P2")), "22222");
  EXPECT_EQ(textOf(child(c[8], "P1")), "33333");
  EXPECT_EQ(textOf(child(c[8], "P2")), "44444");
  EXPECT_TRUE(c[8]->completeNext);
}

// Member offsets are counted from the start of the segment, not of the group, so occurrence n
// reads at the member's offset plus n times the group length.
TEST_F(Decode, GroupTableMembersOfTheSecondOccurrenceLieOneGroupLengthFurther) {
  // Members at 20 and 25 with group length 10: the second occurrence reads 30 and 35.
  dir_.add("5GRP", core_test::segmentFile(
                       "Grouped", 40,
                       {field("Code", 0, 4), group("G", 20, 10, 2, {field("X", 20, 5),
                                                                   field("Y", 25, 5)})},
                       std::nullopt));
  // Each five-character piece is different, so a wrong step shows in the text: X of the second
  // occurrence is 20 + 10 = 30, where "x1111" starts, and Y is 25 + 10 = 35.
  std::string g = seg("5GRP", 40, {{20, "x0000y0000x1111y1111"}});
  Message m(header() + transaction() + g + trailer());
  parseAll(m);
  std::vector<CciElement*> gs = children(child(child(m.root(), "Tran"), "Grouped"));
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_EQ(textOf(child(gs[2], "X")), "x1111");
  EXPECT_EQ(textOf(child(gs[2], "Y")), "y1111");
}

TEST_F(Decode, IgnoreFillerOmitsFillerFieldsOnly) {
  dir_.add("5FIL", core_test::segmentFile(
                       "Filled", 20,
                       {field("Code", 0, 4), field("Gap", 4, 3, 1, 0, mtd::kFiller),
                        group("FillGroup", 7, 3, 1, {field("Inner", 7, 3)}),
                        field("Tail", 10, 10)},
                       std::nullopt));
  // The filler group keeps its members; only the elementary filler field goes.
  std::string text = header() + transaction() + seg("5FIL", 20, {{10, "TAILTAILTA"}}) + trailer();
  // Both values count as on and are stored as 1, so ignoreFiller is a flag and not the number
  // given. The variable is set before each new Message so that its context works with the value of
  // this round.
  for (const char* value : {"1", "12"}) {
    setenv("ACORD_IGNORE_FILLER", value, 1);
    Message m(text);
    parseAll(m);
    EXPECT_EQ(m.ctx().ignoreFiller, 1);
    CciElement* f = child(child(m.root(), "Tran"), "Filled");
    EXPECT_EQ(childNames(f), (std::vector<std::string>{"Code", "FillGroup", "Tail"})) << value;
    EXPECT_EQ(textOf(child(f, "Tail")), "TAILTAILTA");
  }
  // Zero and text that is not a number both leave the filler in, so "yes" does not switch the
  // option on.
  for (const char* value : {"0", "yes"}) {
    setenv("ACORD_IGNORE_FILLER", value, 1);
    Message m(text);
    parseAll(m);
    EXPECT_EQ(m.ctx().ignoreFiller, 0);
    EXPECT_EQ(childNames(child(child(m.root(), "Tran"), "Filled")),
              (std::vector<std::string>{"Code", "Gap", "FillGroup", "Tail"}));
  }
  // The environment belongs to the whole process, so a value left behind would change the elements
  // that later tests get.
  unsetenv("ACORD_IGNORE_FILLER");
}

TEST_F(Decode, FieldsRunningPastTheEndGetTheCharactersThatExist) {
  // The trailer is the last segment: "Cut" covers 8-12 of a 10-character segment at the end
  // of the message, "Outside" lies wholly beyond it, "Empty" has no length.
  dir_.add("3MTG", core_test::segmentFile("MessageTrailer", 10,
                                          {field("Code", 0, 4), field("Cut", 8, 5),
                                           field("Outside", 12, 3), field("Empty", 5, 0)},
                                          std::nullopt));
  Message m(header() + transaction() + seg("3MTG", 10, {{8, "xy"}}));
  parseAll(m);
  CciElement* t = child(m.root(), "MessageTrailer");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(textOf(child(t, "Cut")), "xy");
  // The element is still created when no character of the field exists, but it is given no value
  // at all, which differs from an empty string. A zero-length field ends the same way.
  EXPECT_EQ(child(t, "Outside")->valueKind, host::ValueKind::kNone);
  EXPECT_EQ(child(t, "Empty")->valueKind, host::ValueKind::kNone);
}

TEST_F(Decode, VersionSelectorsComeFromTheGroupSegments) {
  std::string list = "91005ABC12";
  Message m(header() + transaction("07") + seg("2TCG", 140, {{10, list}}) + trailer());
  parseAll(m);
  // The selector is the three characters of the standard, 910, followed by the two VERNO
  // characters, so "05" gives "91005". The header and the transaction each keep their own.
  EXPECT_STREQ(m.ctx().headerVersion, "91005");
  EXPECT_STREQ(m.ctx().transactionVersion, "91007");
  // Characters 10-130: the list and blanks up to 121 characters.
  EXPECT_EQ(std::string(m.ctx().versionList), list + std::string(121 - list.size(), ' '));
}

TEST_F(Decode, VersionCharactersBeyondTheWorkingCopyReadAsBlanks) {
  // A 1MHG of 10 characters at the end of a (malformed) message: position 109 and 110 lie
  // beyond the working copy.
  dir_.addSegment("1MHG", "ShortHeader", 10);
  // The metadata for 1MHG was replaced with a length of 10 just above, since a 10-character
  // segment would not match the 120 set up by the fixture. The whole message is 30 characters, far
  // short of offset 109.
  Message m(seg("1MHG", 10) + seg("2TRG", 10) + trailer());
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  // Only the header is parsed. The following 2TRG has 10 characters against metadata of 120 and
  // would be rejected for its length.
  veskor::parseMessage(m.parser(), m.ctx());
  EXPECT_STREQ(m.ctx().headerVersion, "910  ");
}

TEST_F(Decode, MetadataIsChosenByVersionCharacterAndVersionList) {
  dir_.addSegment("2TRGA", "TransactionHeaderA", 120, {field("VERNO", 109, 2)});
  dir_.addSegment("5AAA3", "ItemVersion3", 30);
  // STDFILE.MTE: standard 910 version 05 uses group version 3 of 5AAA.
  dir_.addText("STDFILE.MTE", "910055AAA3");
  dir_.reload();
  // The "A" at offset 8 is the segment's own version character and selects 2TRGA. 2TCG has a blank
  // there and no entry in the table, so it keeps its plain metadata.
  Message m(header() + seg("2TRG", 120, {{8, "A"}}) + seg("2TCG", 140, {{10, "91005"}}) +
            item("X", "1") + trailer());
  parseAll(m);
  EXPECT_EQ(childNames(child(m.root(), "Tran")),
            (std::vector<std::string>{"TransactionHeaderA", "TransactionControl",
                                      "ItemVersion3"}));
}

TEST_F(Decode, LengthMismatchIsRejectedAndReleasesTheMetadata) {
  // The 5AAA metadata says 30; this segment says 32.
  std::string bad = seg("5AAA", 32);
  Message m(header() + transaction() + bad + trailer());
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  // The header and 2TRG take 120 characters each and parse normally, which puts the mismatching
  // segment at offset 240.
  veskor::parseMessage(m.parser(), m.ctx());
  veskor::parseMessage(m.parser(), m.ctx());
  auto e = raised([&] { veskor::parseMessage(m.parser(), m.ctx()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrMetadataLength);
  EXPECT_EQ(e->line(), 2400);
  EXPECT_EQ(e->function(), "parseMessage");
  EXPECT_EQ(e->sourceFile(), "acordsub");
  EXPECT_EQ(e->traceText(), "Segment length (32) does not match copybook length (30)\n");
  // The inserts are the length in the segment, the length in the metadata, the segment code and
  // its offset.
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"32", "30", "5AAA", "240"}));
  // position still points at the rejected segment; the Tran stays open.
  EXPECT_EQ(m.ctx().position, 240);
  EXPECT_TRUE(m.ctx().inTransaction);
  // The metadata has to be fetched before the lengths can be compared, so the rejection must give
  // it back. A use count above zero would mean that a cache slot is still held after the
  // exception.
  for (int slot = 0; slot < veskor::kCacheSlots; ++slot) {
    EXPECT_EQ(veskor::slotDebugForTesting(slot).useCount, 0) << slot;
  }
}

TEST_F(Decode, SegmentWithoutMetadataIsRejected) {
  Message m(header() + transaction() + seg("9ZZZ", 12) + trailer());
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  veskor::parseMessage(m.parser(), m.ctx());
  veskor::parseMessage(m.parser(), m.ctx());
  // The counters are read after the two good segments, so the difference below belongs to the
  // rejected one alone.
  Counters before = Counters::now();
  auto e = raised([&] { veskor::parseMessage(m.parser(), m.ctx()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
  EXPECT_EQ(e->line(), 2357);
  EXPECT_EQ(e->traceText(), "Error getting meta data for segment 9ZZZ at offset 240\n");
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"9ZZZ", "240"}));
  // The segment was taken before its metadata was looked up; the elements of the earlier
  // segments stay.
  EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 1);
  // The lookup fails before an element is made, so 9ZZZ leaves nothing in the tree, not even an
  // empty element under the Tran.
  EXPECT_EQ(childNames(m.root()), (std::vector<std::string>{"MessageHeader", "Tran"}));
}

}  // namespace

namespace {

TEST_F(Decode, SegmentCodeIsNeverAPathIntoTheMetadataDirectory) {
  // dir/5A/B.mtd exists, but a code holding a "/" is not looked up as a file name.
  std::filesystem::create_directory(dir_.path() + "/5A");
  // The file is written directly, at the place that joining directory, code and ".mtd" would give.
  // Its length of 12 matches the segment, so a lookup by that path would succeed and the test
  // would see no exception.
  metadata_test::writeBytes(dir_.path() + "/5A/B.mtd",
                            core_test::segmentFile("Sneaky", 12, {field("Code", 0, 4)},
                                                   std::nullopt));
  Message m(header() + transaction() + seg("5A/B", 12) + trailer());
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  veskor::parseMessage(m.parser(), m.ctx());
  veskor::parseMessage(m.parser(), m.ctx());
  auto e = raised([&] { veskor::parseMessage(m.parser(), m.ctx()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
  // The code is reported exactly as it stands in the message, with the slash kept.
  EXPECT_EQ(e->inserts()[0], "5A/B");
}

}  // namespace

namespace {

// Fields of one character, all at column 9 of a 10-character segment "5WID": a .mtd whose
// entries overlap, so that a few bytes of message make many elements.
std::vector<core_test::Var> overlappingFields(int32_t n) {
  std::vector<core_test::Var> out;
  for (int32_t i = 0; i < n; ++i) out.push_back(field("F" + std::to_string(i), 9, 1));
  return out;
}

int64_t elementsUnder(const CciElement* e) {
  int64_t n = 0;
  for (CciElement* c : children(e)) n += 1 + elementsUnder(c);
  return n;
}

// A message may make 8 elements per byte. header() (120 bytes) makes 9 elements: the record,
// Header and its 5 fields, Body and VERNO; transaction() (120) 8 and its Tran element;
// trailer() (10) 7; a 5WID segment (10) the record, Header and its 5 fields, and its own.
struct ElementsCase {
  const char* what;
  int32_t fields;
  // Empty: the message is parsed whole. Otherwise the refused segment's inserts.
  std::vector<std::string> inserts;
  std::string trace;
};

TEST_F(Decode, ElementsOfAMessageAreBoundedByEightPerByte) {
  // 260 bytes: 2080 elements. 9 + 9 + (7 + fields) + 7 = 32 + fields.
  const std::vector<ElementsCase> cases = {
      {"exactly the limit", 2048, {}, ""},
      {"one more, made by the trailer", 2049, {"3MTG", "250", "2081", "2080", "260"},
       "Segment 3MTG at offset 250 takes the message to 2081 elements, more than its limit of "
       "2080 for 260 bytes"},
      {"more, made by the segment itself", 2100, {"5WID", "240", "2125", "2080", "260"},
       "Segment 5WID at offset 240 takes the message to 2125 elements, more than its limit of "
       "2080 for 260 bytes"},
  };
  for (const ElementsCase& c : cases) {
    dir_.addSegment("5WID", "Wide", 10, overlappingFields(c.fields));
    veskor::flushMetadata("");
    Message m(header() + transaction() + seg("5WID", 10) + trailer());
    if (c.inserts.empty()) {
      parseAll(m);
      EXPECT_EQ(elementsUnder(m.root()), 2080) << c.what;
      EXPECT_EQ(m.ctx().elementsMade, 2080) << c.what;
      EXPECT_TRUE(m.root()->completeNext) << c.what;
      continue;
    }
    auto e = raised([&] { parseAll(m); });
    ASSERT_TRUE(e.has_value()) << c.what;
    EXPECT_EQ(e->messageNumber(), veskor::kErrMessageElements) << c.what;
    EXPECT_EQ(e->messageNumber(), 0xcfff001cu);
    EXPECT_EQ(e->function(), "parseMessage");
    EXPECT_EQ(e->line(), 2420);
    EXPECT_EQ(e->traceText(), c.trace) << c.what;
    EXPECT_EQ(e->inserts(), c.inserts) << c.what;
    // Refused before any of its elements was made; the hold was given back.
    EXPECT_EQ(m.ctx().position, std::stoi(c.inserts[1])) << c.what;
    EXPECT_EQ(elementsUnder(m.root()), m.ctx().elementsMade) << c.what;
    for (int slot = 0; slot < veskor::kCacheSlots; ++slot) {
      EXPECT_EQ(veskor::slotDebugForTesting(slot).useCount, 0) << slot;
    }
  }
}

TEST_F(Decode, ElementsOfEveryOccurrenceCountAgainstTheLimit) {
  // A table of 10 one-character cells at column 0 of a 10-character segment, each cell with
  // 20 overlapping fields: 7 + 10 x 21 = 217 elements for 10 bytes. With 20 such segments
  // the message has 450 bytes (3600 elements); 18 + 16 x 217 = 3490 fit, the 17th segment
  // (at 240 + 16 x 10) would make 3707.
  std::vector<core_test::Var> cell;
  for (int32_t i = 0; i < 20; ++i) cell.push_back(field("F" + std::to_string(i), 0, 1));
  dir_.addSegment("5WID", "Wide", 10, {group("Cell", 0, 1, 10, cell)});
  std::string body;
  for (int i = 0; i < 20; ++i) body += seg("5WID", 10);
  Message m(header() + transaction() + body + trailer());
  auto e = raised([&] { parseAll(m); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrMessageElements);
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"5WID", "400", "3707", "3600", "450"}));
  EXPECT_EQ(elementsUnder(m.root()), 3490);
}

TEST_F(Decode, ElementsOfAMessageAreBoundedByTheCeiling) {
  // 1,201,249 bytes would allow 9,609,992 elements by the multiple; the ceiling is 2^23. The
  // 999-character segment's table of 989 cells with 8,500 fields each makes
  // 7 + 989 x 8,501 = 8,407,496 elements, after the 18 before it.
  std::vector<core_test::Var> cell;
  for (int32_t i = 0; i < 8500; ++i) cell.push_back(field("F" + std::to_string(i), 10, 1));
  dir_.addSegment("5WID", "Wide", 999, {group("Cell", 10, 1, 989, cell)});
  std::string items;
  for (int i = 0; i < 40000; ++i) items += item("I", "1");
  Message m(header() + transaction() + seg("5WID", 999) + items + trailer());
  auto e = raised([&] { parseAll(m); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrMessageElements);
  EXPECT_EQ(e->inserts(),
            (std::vector<std::string>{"5WID", "240", "8407514", "8388608", "1201249"}));
  EXPECT_EQ(elementsUnder(m.root()), 18);
}

}  // namespace
