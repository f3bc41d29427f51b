// The C support functions over a tree bound to a hand-made parser record, without a plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "host/exception.h"
#include "host/include/plugin_api.h"
#include "host/support.h"
#include "host/tree.h"

// Checks the C element interface by building small trees and inspecting return codes, links, flags
// and values. The fixture binds one tree to one parser record. Bulk construction is judged by
// comparison: the same elements are built by single calls under one parent and by a run of steps
// or a prepared layout under another, then both are flattened into Seen records that must match.
// Refusal tests compare the element count and the parent's links before and after the call. The
// later tests cover reading, navigation, the parser's buffer, code page conversion, exceptions and
// parser registration, where a recording sink receives the calls.
extern "C" int capiExercise(CciParser* parser);
extern "C" int capiNameValueChild(CciParser* parser);

namespace host {
namespace {

// googletest constructs a new fixture object for each test, so elements, links and counts left by
// one test are not in the tree of the next.
class Support : public ::testing::Test {
 protected:
  // The tree is bound to the record and the root made with the parser as owner. The final false
  // leaves the root incomplete, which the navigation test relies on when it checks that navigating
  // did not complete it.
  Support() {
    parser.tree = &tree;
    root = tree.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", &parser, false);
    parser.root = root;
  }

  // Returns an element that is owned by the parser but not yet linked. One argument sets both
  // completeness flags; callers pass 0 when a parent has to start incomplete. The check is an
  // EXPECT because ASSERT macros need a function returning void, so after a failed creation the
  // result is still handed back.
  Element* make(int32_t type, const char16_t* name, int complete = 1) {
    int rc = -1;
    Element* e = cpiCreateAndInitializeElement(&rc, &parser, type, name, 1, complete);
    EXPECT_EQ(rc, 0);
    return e;
  }

  // Declared before the parser record that points to it, so it is destroyed after that record.
  Tree tree;
  CciParser parser;
  Element* root;
};

// Zero means success. Any other result is printed by EXPECT_EQ and, as the message says, names the
// line that failed.
TEST_F(Support, TheCApiWorksFromC) { EXPECT_EQ(capiExercise(&parser), 0) << "failing line"; }

TEST_F(Support, TheOneCallElementWorksFromC) {
  EXPECT_EQ(capiNameValueChild(&parser), 0) << "failing line";
}

// What a parser sees of an element, for comparing the one call with the three.
struct Seen {
  // Here previous and next are the two completeness flags, not sibling links. Links are left out
  // because two separately built trees can never share addresses; subtree adds the depth instead.
  int32_t type, valueType, previous, next;
  std::u16string name, text;
  // Memberwise equality is what lets whole vectors of these records be compared with one
  // EXPECT_EQ.
  bool operator==(const Seen&) const = default;
};

// Name and text are copied into strings, so a record stays comparable whatever happens to the
// element afterwards. The return codes are not looked at here.
Seen seen(Element* e) {
  int rc = 0;
  Seen s{cpiElementType(&rc, e), cniElementValueType(&rc, e), cpiElementCompletePrevious(&rc, e),
         cpiElementCompleteNext(&rc, e), std::u16string(nameOf(e)), std::u16string(textOf(e))};
  return s;
}

// The three calls are create, set the value and link as last child. Each later call is skipped
// once an earlier one has failed, so threeRc keeps the first failure, and the single call has to
// report that same code.
TEST_F(Support, TheOneCallElementIsTheThreeCalls) {
  // Each case through both paths, into a parent of its own: the same element, the same place,
  // the same return code.
  Tree other;
  // Belongs to a different tree, so linking an element of the fixture's tree below it has to be
  // refused.
  Element* foreign = other.create(CPI_ELEMENT_TYPE_NAME, u"f", nullptr, false);
  // The trailing blank matters: with a count of 3 it is part of the value and must survive, as
  // nothing may be trimmed.
  const char16_t value[] = u"v1 ";
  struct Case {
    const char16_t* name;
    const char16_t* value;
    // Above zero it is the number of characters to take; zero or less means the element gets no
    // value, whether or not a pointer is given.
    int32_t count;
    bool foreignParent;
    bool nullParent;
    // Expected from both paths, not just from the single call.
    int rc;
  } cases[] = {
      {u"Field", value, 3, false, false, 0},
      {u"Field", value, 1, false, false, 0},
      {u"Field", value, 0, false, false, 0},      // no value at all, not an empty one
      {u"Field", nullptr, 0, false, false, 0},
      {u"Field", value, -4, false, false, 0},     // a negative count sets no value either
      {nullptr, value, 2, false, false, 0},       // an element without a name
      {u"", value, 2, false, false, 0},
      {u"Field", nullptr, 2, false, false, CCI_RC_INVALID_ARGUMENT},
      {u"Field", value, 2, false, true, CCI_RC_INVALID_ARGUMENT},
      {u"Field", value, 2, true, false, CCI_RC_REFUSED},
  };
  for (const Case& c : cases) {
    // New incomplete parents for every case, one per path, so that each result is the first child
    // of its own parent.
    Element* threeParent = make(CPI_ELEMENT_TYPE_NAME, u"three", 0);
    Element* oneParent = make(CPI_ELEMENT_TYPE_NAME, u"one", 0);
    int rc = -1;
    cpiAddAsLastChild(&rc, root, threeParent);
    cpiAddAsLastChild(&rc, root, oneParent);
    // A null parent takes precedence over a foreign one; otherwise each path gets the parent made
    // for it.
    auto pick = [&](Element* own) { return c.nullParent ? nullptr : c.foreignParent ? foreign : own; };

    int threeRc = 0;
    Element* three = cpiCreateAndInitializeElement(&threeRc, &parser, CPI_ELEMENT_TYPE_NAME_VALUE,
                                                   c.name, 1, 1);
    // Without the count guard, a count of 0 would store an empty value, which is different from
    // having none. With a null pointer and a count of 2 this call is the one that fails, and the
    // link below is then skipped.
    if (threeRc == 0 && c.count > 0) cpiSetCharacterValueFromBuffer(&threeRc, three, c.value, c.count);
    if (threeRc == 0) cpiAddAsLastChild(&threeRc, pick(threeParent), three);

    int oneRc = -1;
    Element* one = cpiAddNameValueChild(&oneRc, &parser, pick(oneParent), c.name, c.value, c.count);
    EXPECT_EQ(oneRc, c.rc);
    EXPECT_EQ(threeRc, c.rc);
    // A failed single call hands back no element and leaves the prepared parent without children,
    // so there is nothing to compare.
    if (c.rc != 0) {
      EXPECT_EQ(one, nullptr);
      EXPECT_EQ(oneParent->firstChild, nullptr);
      continue;
    }
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(seen(one), seen(three));
    EXPECT_EQ(ownerOf(one), &parser);
    EXPECT_EQ(one->parent, oneParent);
    // Looks at the parent's record of its last child, which is a separate link from firstChild and
    // next and would go stale on its own.
    EXPECT_EQ(lastChildOf(oneParent), one);
  }
  // Appended after existing children, as cpiAddAsLastChild does.
  Element* group = make(CPI_ELEMENT_TYPE_NAME, u"g", 0);
  int rc = -1;
  Element* a = cpiAddNameValueChild(&rc, &parser, group, u"a", u"1", 1);
  Element* b = cpiAddNameValueChild(&rc, &parser, group, u"b", u"2", 1);
  // The two siblings are checked in both directions: a leads to b through next, b back to a
  // through previous, and the group knows b as its last child.
  EXPECT_EQ(group->firstChild, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(previousOf(b), a);
  EXPECT_EQ(lastChildOf(group), b);
}

// Everything below `e` as a parser sees it, depth first, with each element's depth.
std::vector<std::pair<int, Seen>> subtree(Element* e, int depth = 0) {
  // The element itself comes first with its depth. Order plus depth fixes the shape: a group
  // holding one field and followed by a sibling field gives 0, 1, 2, 1, while the same elements as
  // three siblings give 0, 1, 1, 1.
  std::vector<std::pair<int, Seen>> out{{depth, seen(e)}};
  for (Element* c = e->firstChild; c != nullptr; c = c->next) {
    for (auto& below : subtree(c, depth + 1)) out.push_back(below);
  }
  return out;
}

// Builds one and the same subtree four ways: from steps with pointers, from single calls, from
// steps with offsets and from a prepared layout. The version made by single calls is the reference
// for the other three. Afterwards runs that leave groups open are checked for the element they
// return.
TEST_F(Support, ARunOfStepsIsTheCallsItStandsFor) {
  int rc = -1;
  // Identifies the set of names the ids belong to. Runs carry it along with their ids, so that ids
  // from another set can be refused rather than read as the wrong names.
  const uint64_t table = cpiNameTable(&rc, &parser);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(table, tree.names().serial());
  // Looks a name up through the C call and checks its return code each time. Equal names must give
  // equal ids, and both the null and the empty name give id 0.
  auto id = [&](const char16_t* name) {
    int idRc = -1;
    const uint32_t v = cpiNameId(&idRc, &parser, name);
    EXPECT_EQ(idRc, 0);
    return v;
  };
  EXPECT_EQ(id(u"Policy"), id(u"Policy"));
  EXPECT_EQ(id(nullptr), 0u);
  EXPECT_EQ(id(u""), 0u);
  const char16_t value[] = u"AB C";
  // A field before a group; the group holds a field, an empty one, one with a negative count,
  // a group with nothing in it and a nameless field; the run ends with a field of its own.
  const CpiElementStep steps[] = {
      {CPI_STEP_FIELD, id(u"First"), value, 4},
      {CPI_STEP_OPEN_GROUP, id(u"Group"), nullptr, 0},
      {CPI_STEP_FIELD, id(u"Inner"), value + 1, 2},
      {CPI_STEP_FIELD, id(u"Empty"), nullptr, 0},
      {CPI_STEP_FIELD, id(u"Negative"), value, -3},
      {CPI_STEP_OPEN_GROUP, id(u"Nested"), nullptr, 0},
      {CPI_STEP_CLOSE_GROUP, 0, nullptr, 0},
      {CPI_STEP_FIELD, 0, value, 1},
      {CPI_STEP_CLOSE_GROUP, 0, nullptr, 0},
      {CPI_STEP_FIELD, id(u"Last"), value + 3, 1},
  };
  // The parent gets a child before the run, so the run has to append behind it and leave
  // firstChild alone.
  Element* runParent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
  Element* existing = cpiAddNameValueChild(&rc, &parser, runParent, u"Before", value, 1);
  // The result is the current element after the last step. Both groups opened here are closed
  // again, so that is the parent itself.
  EXPECT_EQ(cpiAddElements(&rc, &parser, runParent, table, steps, 10), runParent);
  EXPECT_EQ(rc, 0);

  // The same by the calls each step stands for.
  Element* callsParent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
  cpiAddNameValueChild(&rc, &parser, callsParent, u"Before", value, 1);
  cpiAddNameValueChild(&rc, &parser, callsParent, u"First", value, 4);
  // What an open step stands for: the group is created incomplete and linked last, then the
  // element it was added to, not the group, gets its completePrevious flag set. Closing a group
  // corresponds to setting completeNext on the group.
  auto open = [&](Element* current, const char16_t* name) {
    Element* g = cpiCreateAndInitializeElement(&rc, &parser, CPI_ELEMENT_TYPE_NAME, name, 1, 0);
    cpiAddAsLastChild(&rc, current, g);
    cpiSetElementCompletePrevious(&rc, current, 1);
    return g;
  };
  Element* group = open(callsParent, u"Group");
  cpiAddNameValueChild(&rc, &parser, group, u"Inner", value + 1, 2);
  cpiAddNameValueChild(&rc, &parser, group, u"Empty", nullptr, 0);
  cpiAddNameValueChild(&rc, &parser, group, u"Negative", value, -3);
  // Opened and closed with nothing between, so the group is complete towards next but has no
  // children.
  cpiSetElementCompleteNext(&rc, open(group, u"Nested"), 1);
  cpiAddNameValueChild(&rc, &parser, group, nullptr, value, 1);
  cpiSetElementCompleteNext(&rc, group, 1);
  cpiAddNameValueChild(&rc, &parser, callsParent, u"Last", value + 3, 1);

  EXPECT_EQ(subtree(runParent), subtree(callsParent));
  // The same run with every value at its offset in one buffer (value itself).
  std::vector<CpiElementStepAt> atSteps;
  for (const CpiElementStep& step : steps) {
    // Turns each pointer into its distance from the start of the buffer: value + 1 becomes 1 and
    // value + 3 becomes 3. Steps without a pointer get 0, since subtracting from a null pointer is
    // undefined and their count of 0 makes the offset irrelevant.
    atSteps.push_back({step.kind, step.nameId,
                       step.value != nullptr ? static_cast<int32_t>(step.value - value) : 0,
                       step.count});
  }
  Element* atParent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
  cpiAddNameValueChild(&rc, &parser, atParent, u"Before", value, 1);
  // The buffer is 4 characters long, and the last field reads one character at offset 3, so it
  // ends exactly at the limit.
  EXPECT_EQ(cpiAddElementsAt(&rc, &parser, atParent, table, atSteps.data(), 10, value, 4),
            atParent);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(subtree(atParent), subtree(callsParent));
  // And once more from the layout of those steps, which serves any number of runs.
  CpiRunLayout* layout = cpiPrepareRun(&rc, &parser, table, atSteps.data(), 10);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(rc, 0);
  // Two uses of one layout show that adding a run neither consumes nor alters it.
  for (int use = 0; use < 2; ++use) {
    Element* preparedParent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
    cpiAddNameValueChild(&rc, &parser, preparedParent, u"Before", value, 1);
    const size_t before = tree.elementCount();
    EXPECT_EQ(cpiAddPreparedRun(&rc, &parser, preparedParent, layout, value, 4), preparedParent);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(subtree(preparedParent), subtree(callsParent));
    // Ten steps, two of which close a group, make eight elements. The count is taken after the
    // child named Before was added, so that one is not included.
    EXPECT_EQ(tree.elementCount(), before + 8);
  }
  // The caller frees the layout, once no further run is to be added from it.
  cpiFreeRun(layout);
  EXPECT_EQ(runParent->firstChild, existing);
  // The element before the last one is the group, so this checks that groups made by a run carry
  // the parser as owner too.
  EXPECT_EQ(ownerOf(lastChildOf(runParent)->previous), &parser);
  // A run may end inside a group it opened: the group is then the current element.
  const CpiElementStep openOnly[] = {{CPI_STEP_OPEN_GROUP, id(u"Open"), nullptr, 0},
                                     {CPI_STEP_FIELD, id(u"In"), value, 1}};
  Element* opened = cpiAddElements(&rc, &parser, runParent, table, openOnly, 2);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(nameOf(opened), u"Open");
  EXPECT_EQ(lastChildOf(runParent), opened);
  // No close step was given, so completeNext stays unset on the group.
  EXPECT_FALSE(opened->completeNext);
  // Two levels left open: each level's last child is known, so what is added afterwards at
  // any of them comes last there.
  const CpiElementStepAt twoOpen[] = {{CPI_STEP_OPEN_GROUP, id(u"Outer"), 0, 0},
                                      {CPI_STEP_FIELD, id(u"A"), 0, 1},
                                      {CPI_STEP_OPEN_GROUP, id(u"Inner"), 0, 0},
                                      {CPI_STEP_FIELD, id(u"B"), 1, 2}};
  // The steps make Outer with the children A and Inner, and Inner with the child B. Two groups are
  // open at the end, and the innermost one is returned.
  Element* inner = cpiAddElementsAt(&rc, &parser, runParent, table, twoOpen, 4, value, 4);
  ASSERT_NE(inner, nullptr);
  Element* outer = inner->parent;
  EXPECT_EQ(nameOf(outer), u"Outer");
  EXPECT_EQ(lastChildOf(runParent), outer);
  EXPECT_EQ(lastChildOf(outer), inner);
  // Offset 1 and count 2 in the buffer "AB C" give the letter B and the blank after it.
  EXPECT_EQ(textOf(lastChildOf(inner)), u"B ");
  // Adding to the outer of the two open groups works only if the run recorded its last child; the
  // new element has to land behind Inner rather than replace it or be linked behind A.
  Element* after = cpiAddNameValueChild(&rc, &parser, outer, u"After", value, 1);
  EXPECT_EQ(lastChildOf(outer), after);
  EXPECT_EQ(previousOf(after), inner);
  EXPECT_EQ(previousOf(outer), opened);
}

// A value is accepted when offset plus count stays within the buffer: 0 + 6 and 5 + 1 both reach 6
// and pass, 1 + 6 gives 7 and fails. INT32_MAX twice would wrap to -2 in 32 bits and look small,
// so the check must not depend on such a sum. With a count of 0, neither the offset nor the buffer
// matters.
TEST_F(Support, ARunAtOffsetsTakesOnlyValuesInsideItsBuffer) {
  int rc = -1;
  const uint64_t table = cpiNameTable(&rc, &parser);
  const uint32_t known = cpiNameId(&rc, &parser, u"Known");
  cpiNameId(&rc, &parser, u"p");
  const char16_t values[] = u"abcdef";
  struct Case {
    const char* what;
    CpiElementStepAt step;
    const char16_t* values;
    // The length of the buffer in characters. It must not be negative, and it does not make up for
    // a null buffer.
    int32_t valueCount;
    int rc;
    std::u16string made;  // the field's value when the run is sound
  } cases[] = {
      {"the whole buffer", {CPI_STEP_FIELD, known, 0, 6}, values, 6, 0, u"abcdef"},
      {"its last character", {CPI_STEP_FIELD, known, 5, 1}, values, 6, 0, u"f"},
      {"no value, any offset", {CPI_STEP_FIELD, known, -9, 0}, nullptr, 0, 0, u""},
      {"one character past the end", {CPI_STEP_FIELD, known, 1, 6}, values, 6,
       CCI_RC_INVALID_ARGUMENT, u""},
      {"an offset past the end", {CPI_STEP_FIELD, known, 7, 1}, values, 6, CCI_RC_INVALID_ARGUMENT,
       u""},
      {"a negative offset", {CPI_STEP_FIELD, known, -1, 2}, values, 6, CCI_RC_INVALID_ARGUMENT,
       u""},
      {"an offset that wraps", {CPI_STEP_FIELD, known, INT32_MAX, INT32_MAX}, values, 6,
       CCI_RC_INVALID_ARGUMENT, u""},
      {"an empty buffer", {CPI_STEP_FIELD, known, 0, 1}, nullptr, 0, CCI_RC_INVALID_ARGUMENT, u""},
      {"no buffer for its count", {CPI_STEP_FIELD, known, 0, 1}, nullptr, 6,
       CCI_RC_INVALID_ARGUMENT, u""},
      {"a negative count of values", {CPI_STEP_FIELD, known, 0, 1}, values, -1,
       CCI_RC_INVALID_ARGUMENT, u""},
  };
  for (const Case& c : cases) {
    Element* parent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
    // A sound group first: an unsound field after it must undo it as well.
    const CpiElementStepAt steps[] = {{CPI_STEP_OPEN_GROUP, known, 0, 0},
                                      {CPI_STEP_FIELD, known, 0, 0},
                                      {CPI_STEP_CLOSE_GROUP, 0, 0, 0},
                                      c.step};
    // Taken after the parent was made, so any difference later comes from the run alone.
    const size_t before = tree.elementCount();
    rc = -1;
    Element* current = cpiAddElementsAt(&rc, &parser, parent, table, steps, 4, c.values,
                                        c.valueCount);
    EXPECT_EQ(rc, c.rc) << c.what;
    // A refused run leaves no trace: no child, no completeness flag on the parent from the group
    // that was opened first, and no element counted.
    if (c.rc != 0) {
      EXPECT_EQ(current, nullptr) << c.what;
      EXPECT_EQ(parent->firstChild, nullptr) << c.what;
      EXPECT_FALSE(parent->completePrevious) << c.what;
      EXPECT_EQ(tree.elementCount(), before) << c.what;
      continue;
    }
    EXPECT_EQ(current, parent) << c.what;
    // Three elements come from four steps: the group, the empty field inside it and the field of
    // the case. The close step makes none.
    EXPECT_EQ(tree.elementCount(), before + 3) << c.what;
    EXPECT_EQ(textOf(lastChildOf(parent)), c.made) << c.what;
  }
}

TEST_F(Support, ARunOfStepsTakesValuesAndRunsOfEverySize) {
  // Runs laid out in one piece, runs too large for one (by one long value or by many
  // fields), and values around the size that fits a block: every element stays where its
  // tree is found from its address, every value whole.
  int rc = -1;
  const uint64_t table = cpiNameTable(&rc, &parser);
  const uint32_t id = cpiNameId(&rc, &parser, u"F");
  struct Case {
    size_t fields;
    // Number of char16_t units in each value, so its size in bytes is twice this number.
    size_t units;
  } cases[] = {{1, 1}, {3, 7}, {2, 8191}, {1, 8165}, {1, 8200}, {1, 40000}, {400, 5}, {60, 300}};
  for (const Case& c : cases) {
    std::vector<std::u16string> values;
    std::vector<CpiElementStep> steps;
    for (size_t f = 0; f < c.fields; ++f) {
      std::u16string v;
      // Each field starts one letter further on than the one before: field 0 reads abc, field 1
      // reads bcd. Values swapped between neighbours therefore show up in the comparison.
      for (size_t i = 0; i < c.units; ++i) v += static_cast<char16_t>(u'a' + (i + f) % 26);
      values.push_back(std::move(v));
    }
    // The steps are built only after the vector of strings is complete. Growing that vector moves
    // the strings, and a short string may keep its characters inside itself, so pointers taken
    // earlier could dangle.
    for (const std::u16string& v : values) {
      steps.push_back({CPI_STEP_FIELD, id, v.data(), static_cast<int32_t>(v.size())});
    }
    Element* parent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
    const size_t before = tree.elementCount();
    ASSERT_EQ(cpiAddElements(&rc, &parser, parent, table, steps.data(),
                             static_cast<int32_t>(steps.size())),
              parent)
        << c.fields << " x " << c.units;
    EXPECT_EQ(tree.elementCount(), before + c.fields);
    size_t f = 0;
    // Walks the children next to the values that made them. The bound check inside stops the test
    // before a surplus child would index past the vector, and the count after the loop catches
    // missing ones.
    for (Element* e = parent->firstChild; e != nullptr; e = e->next, ++f) {
      ASSERT_LT(f, values.size());
      EXPECT_EQ(treeOf(e), &tree) << c.fields << " x " << c.units;
      EXPECT_EQ(textOf(e), values[f]) << c.fields << " x " << c.units;
    }
    EXPECT_EQ(f, c.fields);
    // What follows lies in the arena as well and overwrites nothing.
    Element* after = cpiAddNameValueChild(&rc, &parser, parent, u"After", u"1", 1);
    // The tree is found from the element's address, so this shows that allocation goes on in the
    // right place after a run of any of these sizes.
    EXPECT_EQ(treeOf(after), &tree);
    EXPECT_EQ(textOf(lastChildOf(parent)->previous), values.back());
  }
}

// Every element's children read backwards from the last, as forwards, and each child's parent
// is the element: the links a run sets besides firstChild and next.
bool linksAgree(Element* e) {
  std::vector<Element*> forwards;
  for (Element* c = e->firstChild; c != nullptr; c = c->next) {
    // The children are checked before the element's own list, so one wrong parent anywhere below
    // makes the whole result false.
    if (c->parent != e || !linksAgree(c)) return false;
    forwards.push_back(c);
  }
  std::vector<Element*> backwards;
  for (Element* c = lastChildOf(e); c != nullptr; c = previousOf(c)) {
    // Inserting at the front turns the backward walk round again, so that both vectors can be
    // compared directly. An element without children gives two empty vectors and passes.
    backwards.insert(backwards.begin(), c);
  }
  return forwards == backwards;
}

// For every case the steps are run directly under one parent and through a layout under another.
// Both must give the same current element, the same subtree, and the same result when something is
// added afterwards.
TEST_F(Support, APreparedRunBuildsWhatItsStepsBuild) {
  int rc = -1;
  const uint64_t table = cpiNameTable(&rc, &parser);
  auto id = [&](const char16_t* name) { return cpiNameId(&rc, &parser, name); };
  const char16_t values[] = u"ABCDEFGH";
  const uint32_t g = id(u"G"), h = id(u"H"), f = id(u"F");
  using Steps = std::vector<CpiElementStepAt>;
  // Reads three characters from offset 1 of the buffer, BCD.
  const CpiElementStepAt field{CPI_STEP_FIELD, f, 1, 3};
  const CpiElementStepAt empty{CPI_STEP_FIELD, f, 0, 0};
  const CpiElementStepAt open{CPI_STEP_OPEN_GROUP, g, 0, 0};
  const CpiElementStepAt inner{CPI_STEP_OPEN_GROUP, h, 0, 0};
  const CpiElementStepAt close{CPI_STEP_CLOSE_GROUP, 0, 0, 0};
  // The cases vary how a run begins and ends: no steps at all, several elements at the top level,
  // and up to two groups left open. An empty run is valid too: it gets a layout, adds nothing and
  // returns the parent.
  const struct Case {
    const char* what;
    Steps steps;
  } cases[] = {
      {"nothing", {}},
      {"one field", {field}},
      {"fields only", {field, empty, {CPI_STEP_FIELD, 0, 7, 1}}},
      {"a segment", {open, field, inner, empty, close, field, close}},
      {"two groups at the top", {open, field, close, field, open, close}},
      {"an empty group", {open, close}},
      {"a group left open", {open, field}},
      {"two levels left open", {open, field, inner, field}},
      {"a group left open right after it opened", {field, open}},
  };
  for (const Case& c : cases) {
    const auto count = static_cast<int32_t>(c.steps.size());
    CpiRunLayout* layout = cpiPrepareRun(&rc, &parser, table, c.steps.data(), count);
    ASSERT_NE(layout, nullptr) << c.what;
    EXPECT_EQ(rc, 0) << c.what;
    // With no child before it, the run has to set the parent's firstChild; with one, it has to
    // link behind the existing last child. Both ways are tried from the same layout.
    for (bool childrenBefore : {false, true}) {
      Element* atParent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
      Element* preparedParent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
      if (childrenBefore) {
        cpiAddNameValueChild(&rc, &parser, atParent, u"Before", values, 1);
        cpiAddNameValueChild(&rc, &parser, preparedParent, u"Before", values, 1);
      }
      Element* atCurrent =
          cpiAddElementsAt(&rc, &parser, atParent, table, c.steps.data(), count, values, 8);
      ASSERT_NE(atCurrent, nullptr) << c.what;
      const size_t before = tree.elementCount();
      // Reset so that the zero left by the calls before cannot pass for the result of this one.
      rc = -1;
      Element* current = cpiAddPreparedRun(&rc, &parser, preparedParent, layout, values, 8);
      ASSERT_NE(current, nullptr) << c.what;
      EXPECT_EQ(rc, 0) << c.what;
      // Only open and field steps make elements. The segment case has seven steps, two of them
      // closes, and so adds five.
      EXPECT_EQ(tree.elementCount() - before,
                static_cast<size_t>(
                    std::count_if(c.steps.begin(), c.steps.end(),
                                  [](auto& s) { return s.kind != CPI_STEP_CLOSE_GROUP; })))
          << c.what;
      // The same current element, and what is added there afterwards comes last at every
      // level, as after the run of steps.
      EXPECT_EQ(subtree(current), subtree(atCurrent)) << c.what;
      // Added to the current element of each side, which may be a group still open. It also makes
      // sure the parent has a last child for the owner check below, even when the run was empty
      // and there was nothing before it.
      cpiAddNameValueChild(&rc, &parser, atCurrent, u"After", values, 2);
      cpiAddNameValueChild(&rc, &parser, current, u"After", values, 2);
      EXPECT_EQ(subtree(preparedParent), subtree(atParent)) << c.what;
      // Seen records hold no links, so equal subtrees do not prove that the previous, parent and
      // last child links are right.
      EXPECT_TRUE(linksAgree(preparedParent)) << c.what;
      EXPECT_EQ(ownerOf(lastChildOf(preparedParent)), &parser) << c.what;
    }
    cpiFreeRun(layout);
  }
}

// Bad steps are refused while the layout is being prepared, before any parent is involved. What
// depends on a single use, the value buffer and the tree, is checked again each time the layout is
// used.
TEST_F(Support, APreparedRunRefusesWhatItsStepsWouldAndRunsTooLargeForABlock) {
  int rc = -1;
  const uint64_t table = cpiNameTable(&rc, &parser);
  const uint32_t known = cpiNameId(&rc, &parser, u"Known");
  const CpiElementStepAt open{CPI_STEP_OPEN_GROUP, known, 0, 0};
  const struct Case {
    const char* what;
    std::vector<CpiElementStepAt> steps;
    // Set per case, because one case passes a number other than the one its ids came from.
    uint64_t table;
    int rc;
  } cases[] = {
      {"an unknown name id",
       {open, {CPI_STEP_FIELD, 1u << 30, 0, 1}},
       table,
       CCI_RC_INVALID_ARGUMENT},
      {"an unknown group name id",
       {{CPI_STEP_OPEN_GROUP, 1u << 30, 0, 0}},
       table,
       CCI_RC_INVALID_ARGUMENT},
      {"a close of the parent",
       {open, {CPI_STEP_CLOSE_GROUP, 0, 0, 0}, {CPI_STEP_CLOSE_GROUP, 0, 0, 0}},
       table,
       CCI_RC_INVALID_ARGUMENT},
      {"an unknown kind", {{7, known, 0, 0}}, table, CCI_RC_INVALID_ARGUMENT},
      {"a negative offset", {{CPI_STEP_FIELD, known, -1, 2}}, table, CCI_RC_INVALID_ARGUMENT},
      {"another host's names", {open}, table + 1, CCI_RC_REFUSED},
      // 48 bytes an element and 16 its record: 1,023 of them fill a block, 1,024 do not.
      {"a run that fills a block",
       std::vector<CpiElementStepAt>(1023, {CPI_STEP_FIELD, known, 0, 5}), table, 0},
      {"a run too large for a block",
       std::vector<CpiElementStepAt>(1024, {CPI_STEP_FIELD, known, 0, 5}), table, CCI_RC_REFUSED},
  };
  for (const Case& c : cases) {
    rc = -1;
    CpiRunLayout* layout =
        cpiPrepareRun(&rc, &parser, c.table, c.steps.data(), static_cast<int32_t>(c.steps.size()));
    EXPECT_EQ(rc, c.rc) << c.what;
    // A layout comes back exactly when the return code is 0.
    EXPECT_EQ(layout != nullptr, c.rc == 0) << c.what;
    // Refused preparations end here. The rest runs for the case that fills a block, whose elements
    // take 1,023 times 64, or 65,472 bytes.
    if (layout == nullptr) continue;
    // Each use still needs a value buffer its values fit in; a run too short changes nothing.
    const std::u16string values(5, u'v');
    Element* parent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
    const size_t before = tree.elementCount();
    // Each field of this run reads five characters from offset 0, so a buffer said to hold four is
    // one too short and the whole run is refused.
    EXPECT_EQ(cpiAddPreparedRun(&rc, &parser, parent, layout, values.data(), 4), nullptr);
    EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(cpiAddPreparedRun(&rc, &parser, parent, nullptr, values.data(), 5), nullptr);
    EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(parent->firstChild, nullptr);
    EXPECT_EQ(tree.elementCount(), before);
    // The two refusals before have left the layout usable, and with all five characters available
    // it is accepted.
    EXPECT_EQ(cpiAddPreparedRun(&rc, &parser, parent, layout, values.data(), 5), parent);
    EXPECT_EQ(rc, 0);
    // This run consists of field steps only, so every step counts as one element.
    EXPECT_EQ(tree.elementCount(), before + c.steps.size());
    // Checks each of the elements, because both the tree lookup and the value have to hold up to
    // the very end of the block.
    for (Element* e = parent->firstChild; e != nullptr; e = e->next) {
      ASSERT_EQ(treeOf(e), &tree);
      ASSERT_EQ(textOf(e), values);
    }
    // Another message's tree with its own names does not take it.
    NameTable otherNames;
    // Built over a name table of its own, so the ids held in the layout mean nothing here. The
    // result is a refusal, not an invalid argument, since the arguments themselves are well
    // formed.
    Tree other(otherNames);
    CciParser otherParser;
    otherParser.tree = &other;
    Element* otherRoot = other.create(CPI_ELEMENT_TYPE_NAME, u"ROOT", &otherParser, false);
    EXPECT_EQ(cpiAddPreparedRun(&rc, &otherParser, otherRoot, layout, values.data(), 5), nullptr);
    EXPECT_EQ(rc, CCI_RC_REFUSED);
    cpiFreeRun(layout);
  }
}

// The four children cover the kinds of view there are to fill: characters, no value, an integer,
// and a name that has no id in the shared table.
TEST_F(Support, ViewsShowWhatTheReadersGiveWithoutACopy) {
  int rc = -1;
  const uint64_t table = cpiNameTable(&rc, &parser);
  Element* parent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
  Element* text = cpiAddNameValueChild(&rc, &parser, parent, u"Text", u"abc", 3);
  Element* none = cpiAddNameValueChild(&rc, &parser, parent, u"None", nullptr, 0);
  Element* number = make(CPI_ELEMENT_TYPE_VALUE, u"");
  // The value is set directly on the tree, since the setters used elsewhere in these tests store
  // characters.
  tree.setInteger(number, -7);
  cpiAddAsLastChild(&rc, parent, number);
  // One character longer than the name table takes. The element is created all the same and keeps
  // its name, but a view of it cannot give an id.
  const std::u16string tooLong(NameTable::kMaxLength + 1, u'n');
  Element* local = cpiAddNameValueChild(&rc, &parser, parent, tooLong.c_str(), u"x", 1);

  // Zeroed at the start, so that an entry the call did not fill can be recognised as null.
  std::array<CpiElementView, 4> views{};
  std::array<CciElement*, 4> children{};
  // Room for two of four: the count says to ask again.
  EXPECT_EQ(cpiViewChildren(&rc, parent, table, views.data(), children.data(), 2), 4);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(children[0], text);
  EXPECT_EQ(children[1], none);
  EXPECT_EQ(children[2], nullptr) << "nothing past the room given";
  ASSERT_EQ(cpiViewChildren(&rc, parent, table, views.data(), children.data(), 4), 4);
  EXPECT_EQ(children[3], local);
  EXPECT_EQ(views[0].type, CPI_ELEMENT_TYPE_NAME_VALUE);
  EXPECT_EQ(views[0].valueType, CNI_VALUE_TYPE_CHARACTER);
  // The view gives a pointer and a count, and the string is built from both rather than by looking
  // for a terminator.
  EXPECT_EQ(std::u16string(views[0].text, static_cast<size_t>(views[0].count)), u"abc");
  EXPECT_EQ(views[0].text, textOf(text).data()) << "in place, not copied";
  EXPECT_EQ(views[0].nameId, cpiNameId(&rc, &parser, u"Text"));
  EXPECT_EQ(views[1].valueType, CNI_VALUE_TYPE_NONE);
  EXPECT_EQ(views[1].text, nullptr);
  EXPECT_EQ(views[2].valueType, CNI_VALUE_TYPE_INTEGER);
  EXPECT_EQ(views[2].integer, -7);
  EXPECT_EQ(views[2].nameId, 0u) << "the empty name";
  EXPECT_EQ(views[3].nameId, CPI_NO_NAME_ID) << "a name the table did not take";

  // One element alone, and in another host's set of names: no id, the rest the same.
  CpiElementView one{};
  // A foreign table number is no error here, unlike in a run: the view is filled as usual and only
  // the name id is withheld.
  cpiViewElement(&rc, text, table + 1, &one);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(one.nameId, CPI_NO_NAME_ID);
  EXPECT_EQ(one.count, 3);
  EXPECT_EQ(cpiViewChildren(&rc, text, table, nullptr, nullptr, 0), 0) << "no children";
  EXPECT_EQ(rc, 0);
  // Null arrays are accepted with room for 0 entries, as above, but not when room for one is
  // claimed.
  EXPECT_EQ(cpiViewChildren(&rc, parent, table, nullptr, children.data(), 1), 0);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  EXPECT_EQ(cpiViewChildren(&rc, nullptr, table, views.data(), children.data(), 1), 0);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiViewElement(&rc, nullptr, table, &one);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
}

// Every case places its bad step, table or parent behind three sound steps. The refusal has to
// cover the whole run, so none of those earlier steps may leave an element behind.
TEST_F(Support, ARefusedRunOfStepsMakesNothing) {
  int rc = -1;
  const uint64_t table = cpiNameTable(&rc, &parser);
  const uint32_t known = cpiNameId(&rc, &parser, u"Known");
  cpiNameId(&rc, &parser, u"p");  // each case's parent: no name of the loop is new
  Tree other;
  Element* foreign = other.create(CPI_ELEMENT_TYPE_NAME, u"f", nullptr, false);
  const char16_t value[] = u"xy";
  // The first case takes the number of published names as an id not given out yet. A name new to
  // the table inside the loop could make that id valid, which is why the parent's name is looked
  // up beforehand.
  struct Case {
    const char* what;
    CpiElementStep step;
    uint64_t table;
    bool foreignParent;
    // Malformed steps give an invalid argument, while a table or parent that belongs elsewhere
    // gives a refusal.
    int rc;
  } cases[] = {
      {"an id never given out", {CPI_STEP_FIELD, tree.names().published(), value, 1}, table, false,
       CCI_RC_INVALID_ARGUMENT},
      {"a group of an unknown id", {CPI_STEP_OPEN_GROUP, UINT32_MAX, nullptr, 0}, table, false,
       CCI_RC_INVALID_ARGUMENT},
      {"a value missing", {CPI_STEP_FIELD, known, nullptr, 2}, table, false,
       CCI_RC_INVALID_ARGUMENT},
      {"a close of the parent", {CPI_STEP_CLOSE_GROUP, 0, nullptr, 0}, table, false,
       CCI_RC_INVALID_ARGUMENT},
      {"an unknown kind", {7, known, value, 1}, table, false, CCI_RC_INVALID_ARGUMENT},
      {"another host's names", {CPI_STEP_FIELD, known, value, 1}, table + 1, false, CCI_RC_REFUSED},
      {"another tree's parent", {CPI_STEP_FIELD, known, value, 1}, table, true, CCI_RC_REFUSED},
  };
  for (const Case& c : cases) {
    Element* parent = make(CPI_ELEMENT_TYPE_NAME, u"p", 0);
    // Sound steps first: the unsound one at the end must stop them as well.
    const CpiElementStep steps[] = {{CPI_STEP_OPEN_GROUP, known, nullptr, 0},
                                    {CPI_STEP_FIELD, known, value, 2},
                                    {CPI_STEP_CLOSE_GROUP, 0, nullptr, 0},
                                    c.step};
    const size_t before = tree.elementCount();
    rc = -1;
    EXPECT_EQ(cpiAddElements(&rc, &parser, c.foreignParent ? foreign : parent, c.table, steps, 4),
              nullptr)
        << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(parent->firstChild, nullptr) << c.what;
    // The sound group step would have set this flag on the parent, so it shows whether anything
    // was done before the refusal.
    EXPECT_FALSE(parent->completePrevious) << c.what;
    EXPECT_EQ(tree.elementCount(), before) << c.what;
  }
  EXPECT_EQ(foreign->firstChild, nullptr);
  const CpiElementStep field{CPI_STEP_FIELD, known, value, 1};
  // The remaining refusals concern the call itself: no parser, no steps for a count of 1, and a
  // negative count.
  EXPECT_EQ(cpiAddElements(&rc, nullptr, root, table, &field, 1), nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  EXPECT_EQ(cpiAddElements(&rc, &parser, root, table, nullptr, 1), nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  EXPECT_EQ(cpiAddElements(&rc, &parser, root, table, &field, -1), nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  // A name the shared table does not take has no id.
  const std::u16string tooLong(NameTable::kMaxLength + 1, u'n');
  // The result 0 is also the id of the empty name, so only the return code tells the two apart.
  EXPECT_EQ(cpiNameId(&rc, &parser, tooLong.c_str()), 0u);
  EXPECT_EQ(rc, CCI_RC_REFUSED);
}

// Adds one long value after another to the same group, each followed by a short element, so every
// size is tried behind whatever the previous one left.
TEST_F(Support, TheOneCallTakesValuesOfEverySize) {
  // Around the largest allocation the element and its value can share, and far past it: the
  // element must stay where its tree is found from its address.
  Element* group = make(CPI_ELEMENT_TYPE_NAME, u"g", 0);
  for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{7},
                       size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17}, size_t{8000}, size_t{8166}, size_t{8167}, size_t{8200},
                       size_t{40000}}) {
    std::u16string value;
    for (size_t i = 0; i < count; ++i) value += static_cast<char16_t>(u'a' + i % 26);
    int rc = -1;
    Element* e = cpiAddNameValueChild(&rc, &parser, group, u"Long", value.data(),
                                      static_cast<int32_t>(count));
    // Stops the test on failure, since the lines below read the element.
    ASSERT_EQ(rc, CCI_RC_SUCCESS) << count;
    EXPECT_EQ(treeOf(e), &tree) << count;
    EXPECT_EQ(nameOf(e), u"Long") << count;
    EXPECT_EQ(textOf(e), value) << count;
    EXPECT_EQ(lastChildOf(group), e) << count;
    // The next element after it lies in the arena as well.
    Element* after = cpiAddNameValueChild(&rc, &parser, group, u"After", u"1", 1);
    EXPECT_EQ(treeOf(after), &tree) << count;
    EXPECT_EQ(textOf(after), u"1") << count;
    EXPECT_EQ(textOf(e), value) << count;  // not overwritten by what followed
  }
}

TEST_F(Support, NameReadingFitsOrAsksForTheCountNeeded) {
  Element* e = make(CPI_ELEMENT_TYPE_NAME, u"Header");  // 6 characters
  std::array<char16_t, 10> buffer;
  struct Case {
    // The room in characters, including the one for the terminator; zero and negative numbers
    // count as no room.
    int32_t length;
    int rc;
    // The count needed, terminator included. It is the same whether or not the name was written: 6
    // characters and 1 make 7.
    int32_t result;
    bool written;
  } cases[] = {
      {10, 0, 7, true},   // room to spare
      {7, 0, 7, true},    // exactly the name and its terminator
      {6, 22, 7, false},  // no room for the terminator
      {1, 22, 7, false},
      {0, 22, 7, false},
      {-5, 22, 7, false},
  };
  for (const auto& c : cases) {
    // Filled with a marker before each case, so that any character written can be told from one
    // left alone.
    buffer.fill(u'#');
    int rc = -1;
    int32_t n = cpiElementName(&rc, e, buffer.data(), c.length);
    EXPECT_EQ(rc, c.rc) << "length " << c.length;
    EXPECT_EQ(n, c.result) << "length " << c.length;
    if (c.written) {
      // Compares eight units: six letters, the terminator and one marker that must still stand.
      // The explicit length is needed because the literal contains a null character in the middle.
      EXPECT_EQ(std::u16string(buffer.data(), 8), std::u16string(u"Header\0#", 8));
    } else {
      EXPECT_EQ(buffer[0], u'#') << "nothing written when too small";
    }
  }
  // The count needed can be asked for with no buffer at all.
  int rc = -1;
  // Asking this way is the first half of the usual pair of calls: get the count, provide that much
  // room, then read.
  EXPECT_EQ(cpiElementName(&rc, e, nullptr, 0), 7);
  EXPECT_EQ(rc, CCI_RC_BUFFER_TOO_SMALL);
  // An element without a name has the empty name.
  Element* unnamed = make(CPI_ELEMENT_TYPE_VALUE, nullptr);
  // Room for one character is enough, as the empty name needs only its terminator.
  EXPECT_EQ(cpiElementName(&rc, unnamed, buffer.data(), 1), 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(Support, CharacterValueFollowsTheSameRuleAndChecksTheType) {
  Element* field = make(CPI_ELEMENT_TYPE_NAME_VALUE, u"f");
  int rc = -1;
  // Counted, not terminated: only the first 3 of the 5 characters given.
  cpiSetCharacterValueFromBuffer(&rc, field, u"abcde", 3);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(cniElementValueType(&rc, field), CNI_VALUE_TYPE_CHARACTER);
  std::array<char16_t, 8> buffer;
  buffer.fill(u'#');
  // Three characters need room for four. With three the call returns 4, reports the buffer as too
  // small and writes nothing; with four it succeeds.
  EXPECT_EQ(cpiElementCharacterValue(&rc, field, buffer.data(), 3), 4);
  EXPECT_EQ(rc, CCI_RC_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(cpiElementCharacterValue(&rc, field, buffer.data(), 4), 4);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::u16string(buffer.data(), 5), std::u16string(u"abc\0#", 5));

  // A long value: the count needed, then the whole value.
  std::u16string longValue(5000, u'x');
  // A different last character shows whether the value was read to its end; a run of equal letters
  // would hide a shifted tail.
  longValue[4999] = u'y';
  cpiSetElementCharacterValue(&rc, field, longValue.data(), 5000);
  ASSERT_EQ(rc, 0);
  std::vector<char16_t> small(1024);
  int32_t needed = cpiElementCharacterValue(&rc, field, small.data(), 1024);
  EXPECT_EQ(rc, CCI_RC_BUFFER_TOO_SMALL);
  // 5,000 characters and the terminator. This number sizes the second buffer, so the test stops
  // here if it is wrong.
  ASSERT_EQ(needed, 5001);
  std::vector<char16_t> big(static_cast<size_t>(needed));
  EXPECT_EQ(cpiElementCharacterValue(&rc, field, big.data(), needed), 5001);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::u16string(big.data(), 5000), longValue);

  // The empty value is a value: the terminator alone.
  cpiSetElementCharacterValue(&rc, field, nullptr, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpiElementCharacterValue(&rc, field, buffer.data(), 8), 1);
  EXPECT_EQ(rc, 0);

  // No value, or an integer value: wrong type, not "too small".
  Element* none = make(CPI_ELEMENT_TYPE_NAME, u"g");
  EXPECT_EQ(cniElementValueType(&rc, none), CNI_VALUE_TYPE_NONE);
  EXPECT_EQ(cpiElementCharacterValue(&rc, none, buffer.data(), 8), 0);
  EXPECT_EQ(rc, CCI_RC_WRONG_TYPE);
  EXPECT_EQ(cpiElementIntegerValue(&rc, none), 0);
  EXPECT_EQ(rc, CCI_RC_WRONG_TYPE);
  // Gives the same element an integer, so that both directions are covered: first neither reader
  // accepts it, then only the integer reader does.
  tree.setInteger(none, -42);
  EXPECT_EQ(cniElementValueType(&rc, none), CNI_VALUE_TYPE_INTEGER);
  EXPECT_EQ(cpiElementIntegerValue(&rc, none), -42);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpiElementCharacterValue(&rc, none, buffer.data(), 8), 0);
  EXPECT_EQ(rc, CCI_RC_WRONG_TYPE);

  // A null pointer is accepted only together with a count of 0, and a negative count is refused
  // even with a valid pointer.
  cpiSetElementCharacterValue(&rc, field, nullptr, 2);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiSetElementCharacterValue(&rc, field, u"a", -1);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
}

TEST_F(Support, CreatedElementsCarryTypeOwnerAndFlags) {
  // Owned and complete accept 0 or 1 only, so the cases with 2 and 7 are refused, as are the two
  // values that are not element types.
  struct Case {
    int32_t type;
    int32_t owned;
    int32_t complete;
    int rc;
  } cases[] = {
      {CPI_ELEMENT_TYPE_NAME, 1, 0, 0},       {CPI_ELEMENT_TYPE_NAME_VALUE, 1, 1, 0},
      {CPI_ELEMENT_TYPE_VALUE, 0, 1, 0},      {0x04000000, 1, 1, CCI_RC_INVALID_ARGUMENT},
      {0, 1, 1, CCI_RC_INVALID_ARGUMENT},     {CPI_ELEMENT_TYPE_NAME, 2, 1, CCI_RC_INVALID_ARGUMENT},
      {CPI_ELEMENT_TYPE_NAME, 1, 7, CCI_RC_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    int rc = -1;
    Element* e = cpiCreateAndInitializeElement(&rc, &parser, c.type, u"n", c.owned, c.complete);
    EXPECT_EQ(rc, c.rc) << std::hex << c.type;
    if (c.rc != 0) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(cpiElementType(&rc, e), c.type);
    // With owned set to 0 the element has no owner, although it was created through the parser.
    EXPECT_EQ(ownerOf(e), c.owned ? &parser : nullptr);
    // The single complete argument sets both flags to the same value.
    EXPECT_EQ(cpiElementCompletePrevious(&rc, e), c.complete);
    EXPECT_EQ(cpiElementCompleteNext(&rc, e), c.complete);
    EXPECT_EQ(cpiParent(&rc, e), nullptr) << "created unlinked";
  }
  // Has no tree bound to it, so there is nowhere to create the element.
  CciParser unbound;
  int rc = -1;
  EXPECT_EQ(cpiCreateAndInitializeElement(&rc, &unbound, CPI_ELEMENT_TYPE_NAME, u"n", 1, 1),
            nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
}

TEST_F(Support, FlagsAreSetAndClearedOnlyWithZeroOrOne) {
  // Starts with both flags clear, so that setting one can be seen to leave the other alone.
  Element* e = make(CPI_ELEMENT_TYPE_NAME, u"g", 0);
  int rc = -1;
  cpiSetElementCompletePrevious(&rc, e, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpiElementCompletePrevious(&rc, e), 1);
  EXPECT_EQ(cpiElementCompleteNext(&rc, e), 0) << "the flags are independent";
  cpiSetElementCompleteNext(&rc, e, 1);
  EXPECT_EQ(cpiElementCompleteNext(&rc, e), 1);
  cpiSetElementCompletePrevious(&rc, e, 0);
  EXPECT_EQ(cpiElementCompletePrevious(&rc, e), 0);
  cpiSetElementCompleteNext(&rc, e, 2);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  EXPECT_EQ(cpiElementCompleteNext(&rc, e), 1) << "a refused value changes nothing";
}

TEST_F(Support, NavigationAndLinkingThroughTheApi) {
  Element* a = make(CPI_ELEMENT_TYPE_NAME, u"a");
  Element* b = make(CPI_ELEMENT_TYPE_NAME, u"b");
  Element* c = make(CPI_ELEMENT_TYPE_NAME, u"c");
  int rc = -1;
  // The order of the calls exercises all three ways of linking: b alone, then a in front of it,
  // then c behind b, which gives a, b, c.
  cpiAddAsLastChild(&rc, root, b);
  EXPECT_EQ(rc, 0);
  cpiAddAsFirstChild(&rc, root, a);
  EXPECT_EQ(rc, 0);
  cpiAddAfter(&rc, b, c);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpiRootElement(&rc, &parser), root);
  EXPECT_EQ(cpiFirstChild(&rc, root), a);
  EXPECT_EQ(cniFirstChild(&rc, root), a);
  EXPECT_EQ(cpiLastChild(&rc, root), c);
  EXPECT_EQ(cpiNextSibling(&rc, a), b);
  EXPECT_EQ(cniNextSibling(&rc, b), c);
  EXPECT_EQ(cpiPreviousSibling(&rc, c), b);
  EXPECT_EQ(cpiParent(&rc, c), root);
  // "None" is a null handle with rc 0.
  EXPECT_EQ(cpiNextSibling(&rc, c), nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpiPreviousSibling(&rc, a), nullptr);
  EXPECT_EQ(cpiFirstChild(&rc, a), nullptr);
  EXPECT_EQ(cpiParent(&rc, root), nullptr);
  EXPECT_EQ(rc, 0);
  // The plug-in's own navigation never parses: root is incomplete and nothing happened.
  EXPECT_EQ(cpiElementCompleteNext(&rc, root), 0);

  // An element that already has a place is refused rather than moved. It would have to be unlinked
  // first.
  cpiAddAsLastChild(&rc, root, a);
  EXPECT_EQ(rc, CCI_RC_REFUSED) << "already linked";
  // A sibling needs a parent to belong to, and the root has none, so nothing can be placed after
  // it.
  cpiAddAfter(&rc, root, make(CPI_ELEMENT_TYPE_NAME, u"x"));
  EXPECT_EQ(rc, CCI_RC_REFUSED) << "the parser root has no parent here";
}

TEST_F(Support, NullHandlesAreInvalidArguments) {
  using Navigate = CciElement* (*)(int*, CciElement*);
  // These functions share one signature, so a table of pointers covers them all with the same
  // check.
  for (Navigate navigate : {cpiParent, cpiFirstChild, cpiLastChild, cpiNextSibling,
                            cpiPreviousSibling, cniFirstChild, cniNextSibling}) {
    int rc = -1;
    EXPECT_EQ(navigate(&rc, nullptr), nullptr);
    EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  }
  int rc = -1;
  char16_t buffer[4];
  EXPECT_EQ(cpiRootElement(&rc, nullptr), nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiElementType(&rc, nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiElementName(&rc, nullptr, buffer, 4);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiElementCharacterValue(&rc, nullptr, buffer, 4);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiAddAsLastChild(&rc, root, nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  cpiBufferSize(&rc, nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  // A null rc pointer is tolerated.
  EXPECT_EQ(cpiRootElement(nullptr, &parser), root);
}

// The writing flag of the record decides what the two buffer calls refer to: the input the record
// points to, or the output collected by appending.
TEST_F(Support, BufferIsTheInputUntilWritingThenTheOutput) {
  uint8_t input[] = {'a', 'b', 'c'};
  parser.input = input;
  parser.inputSize = 3;
  int rc = -1;
  EXPECT_EQ(cpiBufferPointer(&rc, &parser), input);
  EXPECT_EQ(cpiBufferSize(&rc, &parser), 3);
  // Refused because the flag is not set yet; the input stays as it is.
  cpiAppendToBuffer(&rc, &parser, "x", 1);
  EXPECT_EQ(rc, CCI_RC_REFUSED) << "no output while parsing";

  // From here on the calls report the output, which is still empty, so the size drops from 3 to 0.
  parser.writing = true;
  EXPECT_NE(cpiBufferPointer(&rc, &parser), nullptr) << "never null, even when empty";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cpiBufferSize(&rc, &parser), 0);
  cpiAppendToBuffer(&rc, &parser, "hello", 5);
  EXPECT_EQ(rc, 0);
  // The count decides, not the terminator: three characters of " world" are taken, which makes 5 +
  // 3 = 8 bytes reading "hello wo".
  cpiAppendToBuffer(&rc, &parser, " world", 3);
  EXPECT_EQ(rc, 0);
  // Nothing to append, so a null pointer is accepted; a negative count is refused even with a
  // valid one.
  cpiAppendToBuffer(&rc, &parser, nullptr, 0);
  EXPECT_EQ(rc, 0);
  cpiAppendToBuffer(&rc, &parser, "x", -1);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  ASSERT_EQ(cpiBufferSize(&rc, &parser), 8);
  EXPECT_EQ(std::memcmp(cpiBufferPointer(&rc, &parser), "hello wo", 8), 0);

  CciParser empty;
  EXPECT_NE(cpiBufferPointer(&rc, &empty), nullptr);
  EXPECT_EQ(cpiBufferSize(&rc, &empty), 0);
}

TEST_F(Support, ConversionsCountUnitsAndReportUnknownCodePages) {
  const uint8_t ebcdic[] = {0xC8, 0x85, 0x93, 0x93, 0x96};  // "Hello" in 500
  // One unit longer than the converted text. The marker in the sixth place shows that the
  // conversion adds no terminator.
  std::array<char16_t, 6> text;
  text.fill(u'#');
  int rc = -1;
  EXPECT_EQ(cciMbsToUcs(&rc, ebcdic, text.data(), 5, 500), 5);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::u16string(text.data(), 6), u"Hello#");
  std::array<uint8_t, 6> bytes;
  bytes.fill(0xEE);
  // Converts the same text back, so the bytes can be compared with the ones the test started from.
  EXPECT_EQ(cciUcsToMbs(&rc, u"Hello", bytes.data(), 5, 500), 5);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::memcmp(bytes.data(), ebcdic, 5), 0);
  EXPECT_EQ(bytes[5], 0xEE);

  // A code page the conversion does not handle gives 0 units and its own return code, distinct
  // from the one for bad arguments such as a negative count.
  EXPECT_EQ(cciMbsToUcs(&rc, ebcdic, text.data(), 5, 4242), 0);
  EXPECT_EQ(rc, CCI_RC_CONVERSION);
  EXPECT_EQ(cciUcsToMbs(&rc, u"Hello", bytes.data(), 5, 1208), 0);
  EXPECT_EQ(rc, CCI_RC_CONVERSION);
  EXPECT_EQ(cciMbsToUcs(&rc, ebcdic, text.data(), -1, 500), 0);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  EXPECT_EQ(cciMbsToUcs(&rc, nullptr, nullptr, 0, 500), 0);
  EXPECT_EQ(rc, 0) << "zero units need no buffers";
}

TEST(SupportException, CarriesEveryArgument) {
  int rc = 0;
  try {
    // The inserts are a variable argument list that has to end with a null pointer, since nothing
    // else tells the callee how many there are.
    cciThrowException(&rc, 3, "acordsub", 558, "checkMessageFormat", u"acorderr", 0xcfff0014,
                      "Invalid length (%d) found at offset (%d)", "40", "1MHG", "40", nullptr);
    // Reached only if the call comes back, which it must not do: it reports by throwing.
    FAIL() << "returned";
  } catch (const ParseException& e) {
    EXPECT_EQ(e.type(), 3);
    EXPECT_EQ(e.sourceFile(), "acordsub");
    EXPECT_EQ(e.line(), 558);
    EXPECT_EQ(e.function(), "checkMessageFormat");
    EXPECT_EQ(e.catalog(), u"acorderr");
    EXPECT_EQ(e.messageNumber(), 0xcfff0014u);
    EXPECT_EQ(e.traceText(), "Invalid length (%d) found at offset (%d)");
    // The inserts keep their order, and the repeated "40" appears twice.
    EXPECT_EQ(e.inserts(), (std::vector<std::string>{"40", "1MHG", "40"}));
    // The placeholders in the trace text are not filled in; the inserts are listed behind it in
    // quotes.
    EXPECT_STREQ(e.what(),
                 "exception 0xcfff0014 (catalog acorderr, type 3) in checkMessageFormat at "
                 "acordsub:558: Invalid length (%d) found at offset (%d) [inserts: \"40\", "
                 "\"1MHG\", \"40\"]");
  }
}

TEST(SupportException, NoInsertsAndNullTexts) {
  try {
    // Null texts become empty strings instead of being dereferenced. The last null ends the insert
    // list at once, so the list is empty.
    cciThrowException(nullptr, 3, nullptr, 0, nullptr, nullptr, 0xcfff000a, nullptr, nullptr);
    FAIL() << "returned";
  } catch (const ParseException& e) {
    EXPECT_EQ(e.sourceFile(), "");
    EXPECT_EQ(e.function(), "");
    EXPECT_EQ(e.catalog(), u"");
    EXPECT_EQ(e.traceText(), "");
    EXPECT_TRUE(e.inserts().empty());
    EXPECT_EQ(e.messageNumber(), 0xcfff000au);
  }
  // A trace text ending with a line feed (as some plug-in texts do) keeps it in the field
  // but not in the one-line description.
  try {
    cciThrowException(nullptr, 3, "acordsub", 2357, "parseMessage", u"acorderr", 0xcfff0017,
                      "Error getting meta data for segment %s at offset %d\n", "5XYZ", "120",
                      nullptr);
  } catch (const ParseException& e) {
    EXPECT_EQ(e.traceText(), "Error getting meta data for segment %s at offset %d\n");
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
  }
}

// A sink that records what reaches it.
class RecordingSink : public RegistrationSink {
 public:
  // Hands out the address of its own name list as the factory handle. The tests only need it to be
  // non-null and to pass it back, and it must not be used as a real factory.
  int createFactory(std::u16string_view name, CciParserFactory** factory) override {
    factoryNames.emplace_back(name);
    *factory = reinterpret_cast<CciParserFactory*>(&factoryNames);
    return CCI_RC_SUCCESS;
  }
  // Records the name and ignores the factory and the table, so what the sink has seen depends
  // solely on which calls were let through.
  int defineClass(CciParserFactory*, std::u16string_view name,
                  const ParserCallbackTable&) override {
    classNames.emplace_back(name);
    return CCI_RC_SUCCESS;
  }
  std::vector<std::u16string> factoryNames;
  std::vector<std::u16string> classNames;
};

// These callbacks exist to fill table entries with matching signatures. The registration test
// checks whether an entry is present, and the sink calls none of them.
void noopDelete(CciParser*, void*) {}
void* noopCreate(CciParser*) { return nullptr; }
int32_t noopParse(CciParser*, void*, int32_t) { return 0; }
void noopNavigate(CciParser*, void*, CciElement*) {}
int32_t noopWrite(CciParser*, void*) { return 0; }

TEST(SupportRegistration, RefusedOutsideALoadAndTablesNeedEightEntries) {
  int rc = -1;
  // No sink is installed yet, so there is nobody to register with and the call is refused.
  EXPECT_EQ(cpiCreateParserFactory(&rc, u"F"), nullptr);
  EXPECT_EQ(rc, CCI_RC_REFUSED);

  RecordingSink sink;
  // The sink is a local object, so the earlier one is kept and put back before the test ends;
  // otherwise the installed pointer would outlive the object.
  RegistrationSink* previous = setRegistrationSink(&sink);
  CciParserFactory* factory = cpiCreateParserFactory(&rc, u"F");
  EXPECT_EQ(rc, 0);
  EXPECT_NE(factory, nullptr);
  EXPECT_EQ(cpiCreateParserFactory(&rc, u""), nullptr);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);

  // All entries start as null, so the one left out below is seen as missing and the optional ones
  // stay empty.
  ParserCallbackTable table{};
  table.createContext = noopCreate;
  table.deleteContext = noopDelete;
  table.parseBuffer = noopParse;
  table.parseFirstChild = noopNavigate;
  table.parseLastChild = noopNavigate;
  table.parsePreviousSibling = noopNavigate;
  table.parseNextSibling = noopNavigate;
  // writeBuffer missing
  cpiDefineParserClass(&rc, factory, u"C", &table);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  // The last of the eight required entries. The same call with the same table is accepted once it
  // is filled in.
  table.writeBuffer = noopWrite;
  cpiDefineParserClass(&rc, factory, u"C", &table);
  EXPECT_EQ(rc, 0) << "entries 9 to 15 are optional";
  cpiDefineParserClass(&rc, nullptr, u"D", &table);
  EXPECT_EQ(rc, CCI_RC_INVALID_ARGUMENT);
  setRegistrationSink(previous);

  // Only accepted registrations reach the sink: the empty factory name, the attempt with the
  // incomplete table and the one without a factory have left nothing, and C is recorded once.
  EXPECT_EQ(sink.factoryNames, std::vector<std::u16string>{u"F"});
  EXPECT_EQ(sink.classNames, std::vector<std::u16string>{u"C"});
  // The table and the factory handle are the ones accepted before, so the refusal comes from the
  // missing sink alone.
  cpiDefineParserClass(&rc, factory, u"E", &table);
  EXPECT_EQ(rc, CCI_RC_REFUSED) << "the sink is gone";
}

}  // namespace
}  // namespace host
