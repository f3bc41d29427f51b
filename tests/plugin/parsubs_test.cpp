// Context reset, the timer, property lookups and the tree search helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "plugin/mgmtmsg.h"
#include "plugin/parsubs.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::Message;

// Appends a new element behind the existing children, so the order of the calls is the sibling
// order that the searches walk through.
CciElement* add(host::Tree& tree, CciElement* parent, int32_t type, std::u16string_view name) {
  CciElement* e = tree.create(type, name, nullptr, true);
  tree.addAsLastChild(parent, e);
  return e;
}

// The variable is read as a leading integer and reduced to a flag: only a positive number gives 1,
// so "12" and " 7x" both do, while "-3" and "abc" give 0.
TEST(ResetContext, ClearsEveryFieldAndReadsIgnoreFillerEachTime) {
  struct Case {
    const char* value;  // nullptr: unset
    int32_t expected;
  } cases[] = {{nullptr, 0}, {"0", 0}, {"abc", 0}, {"-3", 0}, {"1", 1}, {"12", 1}, {" 7x", 1}};
  // The same context goes through every round, so a value that is changed in the environment must
  // be seen by the next reset.
  veskor::ParserContext ctx{};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("ACORD_IGNORE_FILLER");
    } else {
      setenv("ACORD_IGNORE_FILLER", c.value, 1);
    }
    // The fields are filled with non-zero values first, or the checks after the reset would prove
    // nothing.
    ctx.position = 7;
    ctx.codedCharSetId = 500;
    ctx.headerVersion[0] = 'x';
    ctx.workingCopy = new char16_t[3];
    veskor::resetContext(ctx);
    EXPECT_EQ(ctx.ignoreFiller, c.expected) << (c.value ? c.value : "unset");
    EXPECT_EQ(ctx.position, 0);
    EXPECT_EQ(ctx.codedCharSetId, 0);
    EXPECT_EQ(ctx.headerVersion[0], '\0');
    EXPECT_EQ(ctx.workingCopy, nullptr);
  }
  // Leaves the variable unset for the tests that follow in this process.
  unsetenv("ACORD_IGNORE_FILLER");
}

// A tick is 100 nanoseconds, so 30,000 ticks are 3 ms. The extra 2^32 ticks are about 429 seconds;
// if the high half took part in the difference, the result would be far above the limit of 1000.
TEST(Timer, ElapsedMillisecondsUsesTheLow32BitsOfTheTicks) {
  veskor::ParserContext ctx{};
  // 2^32 + 30,000 ticks ago: the low 32 bits are 30,000 ticks (3 ms) plus the time the test
  // itself takes.
  uint64_t start = veskor::systemTime() - ((uint64_t{1} << 32) + 30000);
  // The context keeps the 64-bit start time as two 32-bit halves.
  ctx.timerStartHigh = static_cast<uint32_t>(start >> 32);
  ctx.timerStartLow = static_cast<uint32_t>(start);
  uint32_t ms = veskor::elapsedMilliseconds(ctx);
  EXPECT_GE(ms, 3u);
  EXPECT_LT(ms, 1000u);
  veskor::startTimer(ctx);
  EXPECT_LT(veskor::elapsedMilliseconds(ctx), 1000u);
  uint64_t now = veskor::systemTime();
  // Joins the halves again: a start time taken earlier must not lie after the time read now.
  uint64_t held = (static_cast<uint64_t>(ctx.timerStartHigh) << 32) | ctx.timerStartLow;
  EXPECT_LE(held, now);
}

// 437 and 546 stand in both for a property that is missing and for one that is 0.
TEST(CodePageAndEncoding, DefaultsWhenMissingOrZero) {
  // Without properties, the two numbers given here do not reach the lookup, so the values expected
  // below are the defaults.
  Message none("", 437, 546, u"", /*withProperties=*/false);
  veskor::ParserContext ctx{};
  veskor::applyCodePageAndEncoding(ctx, none.parser());
  EXPECT_EQ(ctx.codedCharSetId, 437);
  EXPECT_EQ(ctx.encoding, 546);
  Message zero("", 0, 0);
  veskor::applyCodePageAndEncoding(ctx, zero.parser());
  EXPECT_EQ(ctx.codedCharSetId, 437);
  EXPECT_EQ(ctx.encoding, 546);
  Message set("", 500, 785);
  veskor::applyCodePageAndEncoding(ctx, set.parser());
  EXPECT_EQ(ctx.codedCharSetId, 500);
  EXPECT_EQ(ctx.encoding, 785);
  EXPECT_EQ(veskor::lookupCodedCharSetId(set.parser()), 500);
  // The lookup itself reports a missing property as 0; the default is put in by
  // applyCodePageAndEncoding.
  EXPECT_EQ(veskor::lookupEncoding(none.parser()), 0);
}

// A property may be text instead of an integer: " 1047 EBCDIC" gives 1047, and "native", which has
// no digits, gives 0.
TEST(CodePageAndEncoding, CharacterPropertiesAreReadAsLeadingIntegers) {
  Message m("", 437, 546, u"", /*withProperties=*/false);
  // The first child of the top element is the folder that the property lookups search, so the two
  // properties are added there by hand.
  CciElement* props = m.top()->firstChild;
  CciElement* cp = add(m.tree(), props, CPI_ELEMENT_TYPE_NAME_VALUE, u"CodedCharSetId");
  m.tree().setText(cp, u" 1047 EBCDIC");
  CciElement* enc = add(m.tree(), props, CPI_ELEMENT_TYPE_NAME_VALUE, u"Encoding");
  m.tree().setText(enc, u"native");
  EXPECT_EQ(veskor::lookupCodedCharSetId(m.parser()), 1047);
  EXPECT_EQ(veskor::lookupEncoding(m.parser()), 0);
}

// The last hex digit decides about integers and the one before it about decimals: 0x2 reverses
// only the first, 0x20 only the second, and 0x222 (546) both. A last digit of 1 reverses nothing.
TEST(CodePageAndEncoding, ParseBufferSetsTheReversalFlags) {
  struct Case {
    int32_t encoding;
    int32_t integerReversed, decimalReversed;
  } cases[] = {{0x222, 1, 1}, {1, 0, 0}, {0x2, 1, 0}, {0x20, 0, 1}};
  for (const Case& c : cases) {
    Message m("", 437, c.encoding);
    m.bind();
    EXPECT_EQ(m.ctx().integerReversed, c.integerReversed) << c.encoding;
    EXPECT_EQ(m.ctx().decimalReversed, c.decimalReversed) << c.encoding;
  }
}

TEST(FindProperty, SearchesTheFirstFolderOfTheMessage) {
  Message m("", 437, 546, u"SYSTMGMT");
  CciElement* set = veskor::findProperty(m.parser(), u"MessageSet");
  // Fatal, because the element is read right afterwards.
  ASSERT_NE(set, nullptr);
  char text[16];
  EXPECT_EQ(veskor::valueText(text, sizeof text, set, 437), 0);
  EXPECT_STREQ(text, "SYSTMGMT");
  EXPECT_EQ(veskor::findProperty(m.parser(), u"Missing"), nullptr);
  // Only exact names match.
  EXPECT_EQ(veskor::findProperty(m.parser(), u"messageset"), nullptr);
}

// The siblings stand in the order A, 63 times L, B, 64 times M, C. Names are read into 64 units
// including the terminator, so the search gets past the L name but not past the M name.
TEST(FindSiblingByName, StopsAtANameThatDoesNotFitItsBuffer) {
  host::Tree tree;
  CciElement* parent = tree.create(CPI_ELEMENT_TYPE_NAME, u"P", nullptr, true);
  CciElement* a = add(tree, parent, CPI_ELEMENT_TYPE_NAME, u"A");
  add(tree, parent, CPI_ELEMENT_TYPE_NAME, std::u16string(63, u'L'));
  add(tree, parent, CPI_ELEMENT_TYPE_NAME, u"B");
  add(tree, parent, CPI_ELEMENT_TYPE_NAME, std::u16string(64, u'M'));
  CciElement* c = add(tree, parent, CPI_ELEMENT_TYPE_NAME, u"C");
  // The search begins with the given element itself and not with the one after it.
  EXPECT_EQ(veskor::findSiblingByName(a, u"A"), a);
  // 63 characters and the terminator fit in 64.
  EXPECT_NE(veskor::findSiblingByName(a, std::u16string(63, u'L')), nullptr);
  EXPECT_NE(veskor::findSiblingByName(a, u"B"), nullptr);
  // The 64-character name cannot be read: the search ends there.
  EXPECT_EQ(veskor::findSiblingByName(a, u"C"), nullptr);
  // Starting behind the unreadable name, C is found, so only the way there was blocked.
  EXPECT_EQ(veskor::findSiblingByName(c, u"C"), c);
}

// Each part of the path takes the first child with that name. "Header.Version" therefore gives the
// first of the two Versions inside Header, and not the Version directly under Seg.
TEST(FindChildByPath, FollowsNamesFromTheFirstMatchingChild) {
  host::Tree tree;
  CciElement* seg = tree.create(CPI_ELEMENT_TYPE_NAME, u"Seg", nullptr, true);
  add(tree, seg, CPI_ELEMENT_TYPE_NAME_VALUE, u"Version");
  CciElement* header = add(tree, seg, CPI_ELEMENT_TYPE_NAME, u"Header");
  add(tree, header, CPI_ELEMENT_TYPE_NAME_VALUE, u"Code");
  CciElement* version = add(tree, header, CPI_ELEMENT_TYPE_NAME_VALUE, u"Version");
  add(tree, header, CPI_ELEMENT_TYPE_NAME_VALUE, u"Version");
  CciElement* header2 = add(tree, seg, CPI_ELEMENT_TYPE_NAME, u"Header");
  add(tree, header2, CPI_ELEMENT_TYPE_NAME_VALUE, u"Other");
  EXPECT_EQ(veskor::findChildByPath(seg, u"Header.Version"), version);
  EXPECT_EQ(veskor::findChildByPath(seg, u"Header"), header);
  // Only the first Header is searched.
  EXPECT_EQ(veskor::findChildByPath(seg, u"Header.Other"), nullptr);
  // Version exists here, but Header does not. The search must fail at the first part instead of
  // going on with the next one.
  CciElement* bare = tree.create(CPI_ELEMENT_TYPE_NAME, u"Bare", nullptr, true);
  add(tree, bare, CPI_ELEMENT_TYPE_NAME_VALUE, u"Version");
  EXPECT_EQ(veskor::findChildByPath(bare, u"Header.Version"), nullptr);
}

// A name element stands for its value child; value and name-value elements stand for themselves. A
// name element without children, or with a name element as its child, has no value and gives null.
TEST(ValueElement, ByElementType) {
  host::Tree tree;
  CciElement* name = tree.create(CPI_ELEMENT_TYPE_NAME, u"N", nullptr, true);
  CciElement* value = add(tree, name, CPI_ELEMENT_TYPE_VALUE, u"");
  CciElement* nv = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"NV", nullptr, true);
  CciElement* empty = tree.create(CPI_ELEMENT_TYPE_NAME, u"E", nullptr, true);
  CciElement* nameChild = tree.create(CPI_ELEMENT_TYPE_NAME, u"NC", nullptr, true);
  add(tree, nameChild, CPI_ELEMENT_TYPE_NAME, u"Inner");
  EXPECT_EQ(veskor::valueElement(name), value);
  EXPECT_EQ(veskor::valueElement(value), value);
  EXPECT_EQ(veskor::valueElement(nv), nv);
  EXPECT_EQ(veskor::valueElement(empty), nullptr);
  EXPECT_EQ(veskor::valueElement(nameChild), nullptr);
}

TEST(ValueText, IntegersCharactersAndFailures) {
  host::Tree tree;
  CciElement* number = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"I", nullptr, true);
  tree.setInteger(number, -42);
  CciElement* text = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"T", nullptr, true);
  tree.setText(text, u"ABC\u00e9");
  CciElement* none = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"X", nullptr, true);
  CciElement* name = tree.create(CPI_ELEMENT_TYPE_NAME, u"N", nullptr, true);
  // This name element holds its number in a value child, so reading its text has to go through
  // that child.
  CciElement* value = add(tree, name, CPI_ELEMENT_TYPE_VALUE, u"");
  tree.setInteger(value, 1234567);

  char buf[8];
  EXPECT_EQ(veskor::valueText(buf, sizeof buf, number, 437), 0);
  EXPECT_STREQ(buf, "-42");
  // U+00E9 is 0x82 in code page 437 and 0x51 in code page 500 ("ABC" is C1 C2 C3 there).
  EXPECT_EQ(veskor::valueText(buf, sizeof buf, text, 437), 0);
  EXPECT_STREQ(buf, "ABC\x82");
  EXPECT_EQ(veskor::valueText(buf, sizeof buf, text, 500), 0);
  EXPECT_STREQ(buf, "\xC1\xC2\xC3\x51");
  // At most size - 1 characters, from a value the buffer could not take whole as well.
  EXPECT_EQ(veskor::valueText(buf, 3, text, 437), 0);
  // Size 3 leaves room for two characters and the terminator. Cutting the text is no failure: the
  // return value is still 0.
  EXPECT_STREQ(buf, "AB");
  EXPECT_EQ(veskor::valueText(buf, 3, name, 437), 0);
  EXPECT_STREQ(buf, "12");
  // The old content shows that a failed call empties the buffer instead of leaving it as it was.
  std::strcpy(buf, "junk");
  EXPECT_NE(veskor::valueText(buf, sizeof buf, none, 437), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "junk");
  // A second way to fail: this element has no value child at all, while the one before is a
  // name-value element without a value.
  CciElement* bare = tree.create(CPI_ELEMENT_TYPE_NAME, u"B", nullptr, true);
  EXPECT_NE(veskor::valueText(buf, sizeof buf, bare, 437), 0);
  EXPECT_STREQ(buf, "");
}

// Leading blanks and one sign are accepted, and reading stops at the first other character.
// Numbers outside the 32-bit range are held at its limits instead of wrapping: 99999999999 gives
// 2147483647.
TEST(LeadingInteger, ReadsLikeTheLengthAndPropertyFields) {
  EXPECT_EQ(veskor::leadingInteger("  120"), 120);
  EXPECT_EQ(veskor::leadingInteger("-7x"), -7);
  EXPECT_EQ(veskor::leadingInteger("+010"), 10);
  EXPECT_EQ(veskor::leadingInteger("abc"), 0);
  EXPECT_EQ(veskor::leadingInteger(""), 0);
  EXPECT_EQ(veskor::leadingInteger("99999999999"), INT32_MAX);
  EXPECT_EQ(veskor::leadingInteger("-99999999999"), INT32_MIN);
}

}  // namespace
