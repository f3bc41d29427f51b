/*
 * Checks the in-memory element tree from its storage up: the arena that hands out blocks, the
 * creation, linking and valuing of elements, and the interning of their names. Elements start
 * unlinked; the tests hang them in with addAsFirstChild, addAsLastChild or addAfter, whose result
 * says whether the link was made, and read them back through free functions such as nameOf,
 * ownerOf and textOf. Where ids matter, a test makes its own NameTable and passes it to one or
 * more trees, so that it can count entries and compare ids across trees and threads. A NameCache,
 * passed in by the caller, sits in front of the table for zero-terminated names.
 */
#include "host/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

// Copies the characters into a string of its own, so the collected lists do not depend on the
// tree's storage.
std::u16string nameText(const Element* e) { return std::u16string(nameOf(e)); }

std::vector<std::u16string> childNames(const Element* parent) {
  std::vector<std::u16string> names;
  for (const Element* c = parent->firstChild; c != nullptr; c = c->next) names.push_back(nameText(c));
  return names;
}

// The backward links must mirror the forward ones.
std::vector<std::u16string> childNamesBackwards(const Element* parent) {
  std::vector<std::u16string> names;
  for (const Element* c = lastChildOf(parent); c != nullptr; c = previousOf(c)) {
    // Inserting at the front turns the backward walk into forward order, so one expected list
    // serves both helpers.
    names.insert(names.begin(), nameText(c));
  }
  return names;
}

TEST(Arena, AllocationsAreAlignedDisjointAndSurviveGrowth) {
  Tree tree;
  Arena arena(&tree);
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  // Sizes that straddle the block sizes, including ones larger than any block's share.
  for (size_t size : {1u, 7u, 16u, 4000u, 100u, 70000u, 3u, 2000000u, 5u, 16384u, 16385u, 60000u}) {
    auto* p = static_cast<unsigned char*>(arena.allocate(size));
    // Every block must suit the most strictly aligned scalar type, even after an odd size such as
    // 7 or 16385 came before it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    // What lies in a block finds the tree from its address.
    if (size <= Arena::kLargest) {
      // The last byte is the hardest one to trace back to the tree. Larger requests are left out,
      // as the lookup by address is expected only up to kLargest.
      EXPECT_EQ(Arena::treeOf(p + size - 1), &tree) << size;
    }
    // Each block is filled with its own index, 0 to 11 for the twelve sizes, which marks whose
    // bytes they are.
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(blocks.size());
    blocks.emplace_back(p, size);
  }
  // The check waits until all blocks exist: an overlap or a later growth that disturbed an earlier
  // block would show as a foreign index.
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (size_t i = 0; i < blocks[b].second; ++i) {
      ASSERT_EQ(blocks[b].first[i], static_cast<unsigned char>(b)) << "block " << b;
    }
  }
  // Only the four sizes named here are summed, 2134000 bytes, so this is a lower bound that leaves
  // room for the small blocks and for padding.
  EXPECT_GE(arena.used(), 2000000u + 70000u + 60000u + 4000u);
}

TEST(Tree, CreateKeepsTypeNameOwnerAndFlags) {
  Tree tree;
  // A made-up address will do, because the test only compares the pointer and never reads through
  // it.
  auto* owner = reinterpret_cast<CciParser*>(0x10);
  std::u16string name = u"Segment";
  Element* open = tree.create(CPI_ELEMENT_TYPE_NAME, name, owner, false);
  name[0] = u'X';  // the tree keeps its own copy
  EXPECT_EQ(nameText(open), u"Segment");
  EXPECT_EQ(open->type, CPI_ELEMENT_TYPE_NAME);
  EXPECT_EQ(ownerOf(open), owner);
  EXPECT_FALSE(open->completePrevious);
  EXPECT_FALSE(open->completeNext);
  EXPECT_EQ(valueKindOf(open), ValueKind::kNone);
  EXPECT_EQ(treeOf(open), &tree);

  // The last argument sets both completeness flags together; the element above, created with
  // false, has neither.
  Element* done = tree.create(CPI_ELEMENT_TYPE_VALUE, u"", nullptr, true);
  EXPECT_TRUE(done->completePrevious);
  EXPECT_TRUE(done->completeNext);
  EXPECT_EQ(nameOf(done).size(), 0u);
  // The count covers created elements, linked or not: neither of these two has a parent.
  EXPECT_EQ(tree.elementCount(), 2u);
}

TEST(Tree, LinksInOrderBothWays) {
  Tree tree;
  Element* root = tree.create(CPI_ELEMENT_TYPE_NAME, u"r", nullptr, false);
  Element* b = tree.create(CPI_ELEMENT_TYPE_NAME, u"b", nullptr, false);
  Element* a = tree.create(CPI_ELEMENT_TYPE_NAME, u"a", nullptr, false);
  Element* d = tree.create(CPI_ELEMENT_TYPE_NAME, u"d", nullptr, false);
  Element* c = tree.create(CPI_ELEMENT_TYPE_NAME, u"c", nullptr, false);
  Element* e = tree.create(CPI_ELEMENT_TYPE_NAME, u"e", nullptr, false);
  // The children grow as b; a b; a b d; a b c d; a b c d e. Creation order differs from the final
  // order, so a list that merely followed creation would fail.
  ASSERT_TRUE(tree.addAsLastChild(root, b));
  ASSERT_TRUE(tree.addAsFirstChild(root, a));
  ASSERT_TRUE(tree.addAsLastChild(root, d));
  ASSERT_TRUE(tree.addAfter(b, c));  // in the middle
  ASSERT_TRUE(tree.addAfter(d, e));  // at the end: becomes the last child
  std::vector<std::u16string> expected = {u"a", u"b", u"c", u"d", u"e"};
  EXPECT_EQ(childNames(root), expected);
  EXPECT_EQ(childNamesBackwards(root), expected);
  EXPECT_EQ(lastChildOf(root), e);
  for (Element* x : {a, b, c, d, e}) EXPECT_EQ(x->parent, root);
}

TEST(Tree, RefusesLinksThatWouldBreakTheTree) {
  Tree tree;
  Tree other;
  Element* root = tree.create(CPI_ELEMENT_TYPE_NAME, u"r", nullptr, false);
  Element* child = tree.create(CPI_ELEMENT_TYPE_NAME, u"c", nullptr, false);
  Element* grandchild = tree.create(CPI_ELEMENT_TYPE_NAME, u"g", nullptr, false);
  Element* loose = tree.create(CPI_ELEMENT_TYPE_NAME, u"l", nullptr, false);
  // An element of another tree must not be linked here, neither as child nor as parent; both
  // directions are tried below.
  Element* foreign = other.create(CPI_ELEMENT_TYPE_NAME, u"f", nullptr, false);
  ASSERT_TRUE(tree.addAsLastChild(root, child));
  ASSERT_TRUE(tree.addAsLastChild(child, grandchild));

  EXPECT_FALSE(tree.addAsLastChild(root, child)) << "already linked";
  EXPECT_FALSE(tree.addAsFirstChild(loose, grandchild)) << "already linked elsewhere";
  EXPECT_FALSE(tree.addAsLastChild(root, foreign)) << "element of another tree";
  EXPECT_FALSE(tree.addAsLastChild(foreign, loose)) << "parent of another tree";
  EXPECT_FALSE(tree.addAsLastChild(loose, loose)) << "its own child";
  // root is the grandparent of grandchild, so accepting this would close a ring, and a walk along
  // the parents would not end.
  EXPECT_FALSE(tree.addAsLastChild(grandchild, root)) << "its own ancestor";
  // Siblings hang in a parent's child list, and root has no parent whose list could take the new
  // one.
  EXPECT_FALSE(tree.addAfter(root, loose)) << "a sibling for an element without parent";
  EXPECT_FALSE(tree.addAfter(child, child));
  EXPECT_FALSE(tree.addAsLastChild(nullptr, loose));
  EXPECT_FALSE(tree.addAsLastChild(root, nullptr));

  // None of the refusals changed anything.
  EXPECT_EQ(childNames(root), std::vector<std::u16string>{u"c"});
  EXPECT_EQ(childNames(child), std::vector<std::u16string>{u"g"});
  EXPECT_EQ(loose->parent, nullptr);
  // Shows that the refused addAsFirstChild(loose, grandchild) did not set half of the link before
  // it gave up.
  EXPECT_EQ(loose->firstChild, nullptr);
  EXPECT_EQ(root->parent, nullptr);

  // An unlinked subtree may be hung in as a whole.
  Element* sub = tree.create(CPI_ELEMENT_TYPE_NAME, u"s", nullptr, false);
  // The subtree gets its child before it is hung in. Having children is no obstacle; only an
  // element that already has a parent counts as linked.
  Element* subChild = tree.create(CPI_ELEMENT_TYPE_NAME, u"t", nullptr, false);
  ASSERT_TRUE(tree.addAsLastChild(sub, subChild));
  EXPECT_TRUE(tree.addAfter(child, sub));
  EXPECT_EQ(childNames(root), (std::vector<std::u16string>{u"c", u"s"}));
}

TEST(Tree, ValuesReplaceEachOther) {
  Tree tree;
  Element* e = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, u"f", nullptr, true);
  std::u16string text = u"hello";
  tree.setText(e, text);
  text[0] = u'j';  // copied, not referenced
  ASSERT_EQ(valueKindOf(e), ValueKind::kCharacter);
  EXPECT_EQ(textOf(e), u"hello");
  // The smallest 64-bit value must come back unchanged, and setting it must also replace the kind
  // left by the text.
  tree.setInteger(e, INT64_MIN);
  ASSERT_EQ(valueKindOf(e), ValueKind::kInteger);
  EXPECT_EQ(e->integer, INT64_MIN);
  // Empty text is still a character value: the kind must be kCharacter, not kNone as for an
  // element that never got a value.
  tree.setText(e, u"");
  ASSERT_EQ(valueKindOf(e), ValueKind::kCharacter);
  EXPECT_EQ(textOf(e).size(), 0u);
}

TEST(Tree, ManyElementsStayIntact) {
  Tree tree;
  Element* root = tree.create(CPI_ELEMENT_TYPE_NAME, u"root", nullptr, false);
  // Enough elements, names and texts to make the storage grow many times over while earlier
  // elements stay linked.
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) {
    std::u16string name = u"e";
    for (char ch : std::to_string(i)) name += static_cast<char16_t>(ch);
    Element* e = tree.create(CPI_ELEMENT_TYPE_NAME_VALUE, name, nullptr, true);
    tree.setText(e, name);
    ASSERT_TRUE(tree.addAsLastChild(root, e));
  }
  // The second pass rebuilds each name from its position, so a lost, swapped or overwritten
  // element fails at its own index.
  int i = 0;
  for (const Element* e = root->firstChild; e != nullptr; e = e->next, ++i) {
    std::u16string name = u"e";
    for (char ch : std::to_string(i)) name += static_cast<char16_t>(ch);
    ASSERT_EQ(nameText(e), name);
    ASSERT_EQ(textOf(e), name);
  }
  EXPECT_EQ(i, kCount);
  // The one extra element is the root.
  EXPECT_EQ(tree.elementCount(), static_cast<size_t>(kCount) + 1);
}

// An upper bound that guards memory use: at 48 bytes, 100000 elements take 4.8 MB before names and
// texts. A new field that pushes the struct past it fails here.
TEST(Tree, ElementIsLean) { EXPECT_LE(sizeof(Element), 48u); }

TEST(NameTable, EachNameIsStoredOnceForAllTreesOfTheTable) {
  NameTable names;
  Tree first(names);
  Tree second(names);
  Element* a = first.create(CPI_ELEMENT_TYPE_NAME, u"PolicyNumber", nullptr, true);
  // Taken after the first name went in, so the comparison below counts only what the second tree
  // adds: nothing for the repeated name, one for the new one.
  size_t stored = names.size();
  Element* b = second.create(CPI_ELEMENT_TYPE_NAME, u"PolicyNumber", nullptr, true);
  // One character shorter than the stored name, so a match on the common prefix alone would
  // wrongly share the id.
  Element* c = second.create(CPI_ELEMENT_TYPE_NAME, u"PolicyNumbe", nullptr, true);
  EXPECT_EQ(a->nameId, b->nameId);
  EXPECT_NE(a->nameId, c->nameId);
  EXPECT_EQ(names.size(), stored + 1) << "only the new name was added";
  EXPECT_EQ(nameOf(c), u"PolicyNumbe");
  // The empty name has the fixed id 0.
  EXPECT_EQ(first.create(CPI_ELEMENT_TYPE_NAME, u"", nullptr, true)->nameId, 0u);
  // The caller supplies the hash along with the name, and it must be hashName of that same text. A
  // name that was never stored gives kNone.
  EXPECT_EQ(names.find(u"PolicyNumber", hashName(u"PolicyNumber")), a->nameId);
  EXPECT_EQ(names.find(u"Other", hashName(u"Other")), NameTable::kNone);
}

TEST(NameTable, NamesTheTableDoesNotTakeStayWithTheTree) {
  NameTable names;
  Tree tree(names);
  std::u16string longName(NameTable::kMaxLength + 1, u'n');
  // One unit longer than the table takes. The odd last unit lies just past the limit, so cutting
  // the name there would lose it.
  longName.back() = u'!';
  Element* e = tree.create(CPI_ELEMENT_TYPE_NAME, longName, nullptr, true);
  EXPECT_EQ(nameOf(e), longName);
  EXPECT_EQ(names.find(longName, hashName(longName)), NameTable::kNone);
  // A name with an embedded 0 unit is a name like any other.
  std::u16string withNul(u"a\0b", 3);
  // All three units must come back; treating the zero as an end would leave only "a".
  EXPECT_EQ(nameOf(tree.create(CPI_ELEMENT_TYPE_NAME, withNul, nullptr, true)), withNul);
}

TEST(NameTable, GrowingKeepsEveryName) {
  NameTable names;
  Tree tree(names);
  std::vector<Element*> elements;
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(i);
    elements.push_back(tree.create(CPI_ELEMENT_TYPE_NAME,
                                   u"n" + std::u16string(digits.begin(), digits.end()), nullptr,
                                   true));
  }
  // Names are read back only after all 20000 were added, so ids given out before the table grew
  // must still lead to their text.
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(i);
    ASSERT_EQ(nameOf(elements[i]), u"n" + std::u16string(digits.begin(), digits.end()));
  }
  // The table counts one entry more than the distinct names added here.
  EXPECT_EQ(names.size(), 20001u);
}

TEST(NameTable, ThreadsShareOneIdPerName) {
  // Eight threads intern overlapping names at once, each into its own tree; every name gets
  // one id whichever thread added it, and every id reads back as its name.
  NameTable names;
  constexpr int kThreads = 8;
  constexpr int kNames = 3000;
  // All rows are sized before the threads start, and each thread writes only to its own row, so
  // the results need no lock.
  std::vector<std::vector<uint32_t>> ids(kThreads, std::vector<uint32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Only the name table is shared; each thread keeps its tree to itself. The ids outlive that
      // tree, as they are plain numbers.
      Tree tree(names);
      for (int k = 0; k < kNames; ++k) {
        // 7 and 3000 have no common factor, so k runs through every name exactly once. Thread 0
        // starts with 0, 7, 14 and thread 1 with 311, 318, 325.
        int i = (k * 7 + t * 311) % kNames;  // each thread in its own order
        std::string digits = std::to_string(i);
        std::u16string name = u"Field" + std::u16string(digits.begin(), digits.end());
        Element* e = tree.create(CPI_ELEMENT_TYPE_NAME, name, nullptr, true);
        ids[t][i] = e->nameId;
        // A wrong name ends the whole test process at once instead of failing a single
        // expectation.
        if (nameOf(e) != name) std::abort();
      }
    });
  }
  // The rows may be compared only after every writer has finished.
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]) << "thread " << t;
  EXPECT_EQ(names.size(), static_cast<size_t>(kNames) + 1);
}

TEST(NameCache, AGuessIsCheckedBeforeItIsUsed) {
  // The caller's buffer is the cache's key; when its contents change, so does the name.
  NameTable names;
  Tree tree(names);
  NameCache cache;
  char16_t buffer[8] = u"Alpha";
  Element* a = tree.createTerminated(CPI_ELEMENT_TYPE_NAME, buffer, nullptr, true, cache);
  Element* again = tree.createTerminated(CPI_ELEMENT_TYPE_NAME, buffer, nullptr, true, cache);
  // Same address, shorter text: an answer taken from the address alone would still say "Alpha".
  buffer[3] = 0;  // "Alp"
  Element* shorter = tree.createTerminated(CPI_ELEMENT_TYPE_NAME, buffer, nullptr, true, cache);
  // Seven units are written without a terminator; the last unit of the buffer is still zero from
  // its initialisation and ends the name.
  std::u16string_view(u"Alphabe").copy(buffer, 7);
  Element* longer = tree.createTerminated(CPI_ELEMENT_TYPE_NAME, buffer, nullptr, true, cache);
  // Address and length stay the same and only the first unit changes, so checking the length or
  // the tail would not be enough.
  buffer[0] = u'a';
  Element* changed = tree.createTerminated(CPI_ELEMENT_TYPE_NAME, buffer, nullptr, true, cache);
  EXPECT_EQ(nameOf(a), u"Alpha");
  EXPECT_EQ(again->nameId, a->nameId);
  EXPECT_EQ(nameOf(shorter), u"Alp");
  EXPECT_EQ(nameOf(longer), u"Alphabe");
  EXPECT_EQ(nameOf(changed), u"alphabe");
  // A cache filled for one table is not believed for another.
  NameTable otherNames;
  Tree other(otherNames);
  // The cache still holds this buffer's entry from the first table. The id must come from
  // otherNames, which the find below confirms.
  Element* elsewhere = other.createTerminated(CPI_ELEMENT_TYPE_NAME, buffer, nullptr, true, cache);
  EXPECT_EQ(nameOf(elsewhere), u"alphabe");
  EXPECT_EQ(otherNames.find(u"alphabe", hashName(u"alphabe")), elsewhere->nameId);
}

TEST(NameCache, ManyNamesAtManyAddressesKeepTheirOwnIds) {
  // More names than the cache has slots, each in a heap block of its own as a plug-in keeps
  // them, asked for round after round in two orders: every answer is the name at the address.
  NameTable names;
  Tree tree(names);
  NameCache cache;
  std::vector<std::unique_ptr<char16_t[]>> buffers;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 3000; ++i) {
    std::string digits = std::to_string(i);
    std::u16string name = u"F" + std::u16string(digits.begin(), digits.end());
    auto buffer = std::make_unique<char16_t[]>(name.size() + 1);
    std::copy(name.begin(), name.end(), buffer.get());
    buffer[name.size()] = 0;
    // Moving the pointer leaves the heap block where it is, so each address stays fixed while the
    // vector grows.
    buffers.push_back(std::move(buffer));
    expected.push_back(name);
  }
  for (int round = 0; round < 4; ++round) {
    for (size_t k = 0; k < buffers.size(); ++k) {
      // Even rounds go in order; odd rounds jump, with k = 1 giving 1919 and k = 2 giving 838.
      // 7919 shares no factor with 3000, so each name is still asked for once a round.
      size_t i = round % 2 == 0 ? k : (k * 7919) % buffers.size();
      Element* e = tree.createTerminated(CPI_ELEMENT_TYPE_NAME, buffers[i].get(), nullptr, true, cache);
      ASSERT_EQ(nameOf(e), expected[i]) << "round " << round << ", name " << i;
    }
  }
  // 12000 requests must leave just one entry per name: a cache miss has to find the stored name,
  // not add it again.
  EXPECT_EQ(names.size(), buffers.size() + 1);
}

TEST(Tree, OneParserPerTree) {
  Tree tree;
  auto* first = reinterpret_cast<CciParser*>(0x10);
  auto* second = reinterpret_cast<CciParser*>(0x20);
  // The first parser given to a tree becomes its only one. Elements without an owner stay allowed
  // beside it, but a second parser throws.
  EXPECT_EQ(ownerOf(tree.create(CPI_ELEMENT_TYPE_NAME, u"a", first, true)), first);
  EXPECT_EQ(ownerOf(tree.create(CPI_ELEMENT_TYPE_NAME, u"b", nullptr, true)), nullptr);
  EXPECT_THROW(tree.create(CPI_ELEMENT_TYPE_NAME, u"c", second, true), std::invalid_argument);
  // The refused element is not counted.
  EXPECT_EQ(tree.elementCount(), 2u);
}

}  // namespace
}  // namespace host
