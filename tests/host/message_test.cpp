#include "host/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/csv.h"
#include "host/include/plugin_api.h"
#include "host/render.h"
#include "host/support.h"
#include "testplugin/testplugin.h"

namespace host {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Call {
  Callback callback;
  const Element* element;
  bool operator==(const Call&) const = default;
};

class Messages : public ::testing::Test {
 protected:
  Messages() {
    host.loadPlugin(std::string(HOST_TEST_PLUGIN_DIR) + "/testplugin.lil");
    host.setObserver([this](const CallbackEvent& event) {
      calls.push_back({event.callback, event.element});
      contexts.push_back(event.context);
      offsets.push_back(event.offset);
    });
  }

  std::unique_ptr<Message> parse(const std::string& text, const MessageProperties& p = {},
                                 int32_t offset = 0) {
    return host.parse(u"TEST", bytesOf(text), p, offset);
  }

  // The calls since the last look.
  std::vector<Call> take() {
    std::vector<Call> taken;
    taken.swap(calls);
    contexts.clear();
    offsets.clear();
    return taken;
  }

  static TestContext* contextOf(const Message& m) {
    return static_cast<TestContext*>(m.parser()->context);
  }

  std::vector<Call> calls;
  std::vector<void*> contexts;
  std::vector<int32_t> offsets;
  Host host;
};

Node field(const std::u16string& name, Value value) {
  Node n;
  n.type = NodeType::kNameValue;
  n.name = name;
  n.value = std::move(value);
  return n;
}

Node group(const std::u16string& name, std::vector<Node> children = {}) {
  Node n;
  n.type = NodeType::kName;
  n.name = name;
  n.children = std::move(children);
  return n;
}

void expectSameTree(const Node& actual, const Node& expected, const std::string& where = "") {
  EXPECT_EQ(actual.type, expected.type) << where;
  EXPECT_EQ(actual.name, expected.name) << where;
  EXPECT_EQ(actual.value, expected.value) << where;
  ASSERT_EQ(actual.children.size(), expected.children.size()) << where;
  for (size_t i = 0; i < actual.children.size(); ++i) {
    expectSameTree(actual.children[i], expected.children[i], where + "/" + std::to_string(i));
  }
}

TEST_F(Messages, TopElementHoldsThePropertiesThenTheParserRoot) {
  MessageProperties p;
  p.messageSet = u"SET1";
  p.messageType = u"TYPE";
  p.messageFormat = u"FMT";
  p.encoding = 785;
  p.codedCharSetId = 500;
  auto m = parse("", p);
  Element* top = m->top();
  EXPECT_EQ(Message::name(top), u"Root");
  EXPECT_EQ(top->firstChild, m->properties());
  EXPECT_EQ(m->properties()->next, m->root());
  EXPECT_EQ(m->root()->next, nullptr);
  EXPECT_EQ(Message::name(m->root()), u"TEST") << "named after the parser class";
  EXPECT_EQ(ownerOf(m->root()), m->parser());
  EXPECT_FALSE(m->root()->completePrevious);
  EXPECT_FALSE(m->root()->completeNext);

  Node properties = m->materialize(m->properties());
  expectSameTree(properties, group(u"Properties", {field(u"MessageSet", u"SET1"),
                                                   field(u"MessageType", u"TYPE"),
                                                   field(u"MessageFormat", u"FMT"),
                                                   field(u"Encoding", int64_t{785}),
                                                   field(u"CodedCharSetId", int64_t{500})}));
  // The plug-in found the code page through the C API, as a plug-in must.
  EXPECT_EQ(contextOf(*m)->ccsid, 500);
}

TEST_F(Messages, DefaultPropertiesAre437And546) {
  auto m = parse("A");
  Node properties = m->materialize(m->properties());
  ASSERT_EQ(properties.children.size(), 5u);
  EXPECT_EQ(properties.children[0].value, Value(std::u16string()));
  EXPECT_EQ(properties.children[3].value, Value(int64_t{546}));
  EXPECT_EQ(properties.children[4].value, Value(int64_t{437}));
  EXPECT_EQ(contextOf(*m)->ccsid, 437);
}

TEST_F(Messages, ParseBindsOnceWithTheOffsetAndParsesNothing) {
  auto m = parse("JUNKA:x=1|B", {}, 4);
  std::vector<Call> expected = {{Callback::kCreateContext, nullptr},
                                {Callback::kParseBuffer, nullptr}};
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 4}));
  EXPECT_EQ(take(), expected);
  EXPECT_EQ(m->claimed(), 7) << "the rest of the buffer from the offset";
  EXPECT_EQ(contextOf(*m)->offset, 4);
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 0);
  EXPECT_EQ(m->root()->firstChild, nullptr);

  expectSameTree(m->materialize(), group(u"TEST", {group(u"A", {field(u"x", u"1")}), group(u"B")}));

  EXPECT_THROW(parse("abc", {}, 4), std::invalid_argument);
  EXPECT_THROW(parse("abc", {}, -1), std::invalid_argument);
  EXPECT_NO_THROW(parse("abc", {}, 3)) << "an offset at the end leaves an empty message";
}

TEST_F(Messages, NavigationCallsTheParserOnlyWhereAFlagIsMissing) {
  auto m = parse("A:x=1,y=2|B|C:z=3");
  take();
  Element* root = m->root();

  // First child of the incomplete root: one call, one segment.
  Element* a = m->firstChild(root);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kParseFirstChild, root}}));
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 1);
  EXPECT_TRUE(root->completePrevious);
  // Asked again: the flag is set, nothing is called.
  EXPECT_EQ(m->firstChild(root), a);
  // A complete segment: its fields are there, nothing is called for them.
  Element* x = m->firstChild(a);
  EXPECT_EQ(Message::name(x), u"x");
  Element* y = m->nextSibling(x);
  EXPECT_EQ(Message::value(y), Value(u"2"));
  EXPECT_EQ(m->nextSibling(y), nullptr);
  EXPECT_EQ(m->previousSibling(x), nullptr);
  EXPECT_EQ(m->lastChild(a), y);
  EXPECT_EQ(m->previousSibling(a), nullptr) << "root is complete-previous";
  EXPECT_TRUE(take().empty());

  // The next segment is parsed for the sibling of the last one so far.
  Element* b = m->nextSibling(a);
  EXPECT_EQ(Message::name(b), u"B");
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kParseNextSibling, a}}));
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 2);
  // a now has a next sibling: asking again calls nothing.
  EXPECT_EQ(m->nextSibling(a), b);
  EXPECT_EQ(m->previousSibling(b), a);
  EXPECT_TRUE(take().empty());

  // Last child of the root parses to the end; after that nothing is ever called.
  Element* c = m->lastChild(root);
  EXPECT_EQ(Message::name(c), u"C");
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kParseLastChild, root}}));
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 3);
  EXPECT_TRUE(root->completeNext);
  EXPECT_EQ(m->nextSibling(c), nullptr);
  EXPECT_EQ(m->lastChild(root), c);
  EXPECT_EQ(m->nextSibling(b), c);
  m->materialize();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 3);

  // The host's own elements have no parser and never call one.
  EXPECT_EQ(m->firstChild(m->top()), m->properties());
  EXPECT_EQ(m->nextSibling(m->root()), nullptr);
  EXPECT_TRUE(take().empty());
}

TEST_F(Messages, PreviousSiblingCallsWhenTheParentIsNotCompletePrevious) {
  auto m = parse("A|B|C");
  Element* a = m->firstChild(m->root());
  take();
  // The test plug-in marks the root complete-previous with its first segment; clear it to
  // reach the one case in which previousSibling must ask.
  int rc = -1;
  cpiSetElementCompletePrevious(&rc, m->root(), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(m->previousSibling(a), nullptr);
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kParsePreviousSibling, a}}));
  // The plug-in parsed one more segment, which marked the root complete-previous again and
  // so ended its loop.
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 2);
  // Once the flag is set again, no more calls.
  cpiSetElementCompletePrevious(&rc, m->root(), 1);
  EXPECT_EQ(m->previousSibling(a), nullptr);
  EXPECT_TRUE(take().empty());
}

TEST_F(Messages, MaterializeWalksAsAConsumerAndParsesEverything) {
  auto m = parse("A:x=1|B|C:z=,w");
  Element* root = m->root();
  take();
  Node tree = m->materialize();
  // A whole segment per call: first child of the root, then the next sibling of each
  // segment once its own subtree has been walked.
  std::vector<Call> calls = take();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (Call{Callback::kParseFirstChild, root}));
  EXPECT_EQ(calls[1].callback, Callback::kParseNextSibling);
  EXPECT_EQ(Message::name(calls[1].element), u"A");
  EXPECT_EQ(calls[2].callback, Callback::kParseNextSibling);
  EXPECT_EQ(Message::name(calls[2].element), u"B");
  // "z=" is an empty value, "w" a field without a value.
  Node w = field(u"w", {});
  expectSameTree(tree, group(u"TEST", {group(u"A", {field(u"x", u"1")}), group(u"B"),
                                       group(u"C", {field(u"z", u""), w})}));
}

TEST_F(Messages, APluginExceptionArrivesWithEveryFieldAndTheContextLivesOn) {
  auto m = parse("A|!ERR|C");
  TestContext* context = contextOf(*m);
  try {
    m->materialize();
    FAIL() << "no exception";
  } catch (const ParseException& e) {
    EXPECT_EQ(e.type(), CCI_EXCEPTION_TYPE_PARSER);
    EXPECT_EQ(e.sourceFile(), "testplugin");
    EXPECT_EQ(e.line(), 77);
    EXPECT_EQ(e.function(), "parseSegment");
    EXPECT_EQ(e.catalog(), kTestCatalog);
    EXPECT_EQ(e.messageNumber(), kTestErrorNumber);
    EXPECT_EQ(e.traceText(), "Bad segment at %s");
    EXPECT_EQ(e.inserts(), (std::vector<std::string>{"!ERR", "2"}));
  }
  // What was parsed before the failure stays in the tree.
  ASSERT_NE(m->root()->firstChild, nullptr);
  EXPECT_EQ(Message::name(m->root()->firstChild), u"A");
  m.reset();
  // The same context serves the next message on this thread.
  take();
  auto next = parse("D");
  EXPECT_EQ(contextOf(*next), context);
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kParseBuffer, nullptr}}));
  expectSameTree(next->materialize(), group(u"TEST", {group(u"D")}));
}

TEST_F(Messages, AnExceptionFromParseBufferLeavesTheInstanceReusable) {
  MessageProperties raise;
  raise.messageSet = u"RAISE";
  try {
    parse("A", raise);
    FAIL() << "no exception";
  } catch (const ParseException& e) {
    EXPECT_EQ(e.function(), "parseBuffer");
    EXPECT_EQ(e.line(), 66);
    EXPECT_TRUE(e.inserts().empty());
  }
  EXPECT_EQ(host.liveParsers(), 1u);
  take();
  auto m = parse("A");
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kParseBuffer, nullptr}})) << "no new context";
  EXPECT_EQ(contextOf(*m)->boundMessages, 2);
  expectSameTree(m->materialize(), group(u"TEST", {group(u"A")}));
}

size_t countBelow(const Node& node) {
  size_t n = node.children.size();
  for (const Node& child : node.children) n += countBelow(child);
  return n;
}

TEST_F(Messages, NavigatingInPlaceMakesTheCallsOfACopyAndRendersAlike) {
  const std::string text = "S1:a=1,b=2|S2:c=|S3:d=4,e=5,f=6";
  auto copied = parse(text);
  take();
  Node copy = copied->materialize();
  std::vector<Call> copyCalls = take();
  auto inPlace = parse(text);
  take();
  size_t visited = inPlace->navigateAll();
  std::vector<Call> inPlaceCalls = take();
  EXPECT_EQ(visited, countBelow(copy));
  EXPECT_EQ(visited, 9u);  // three segments and six fields
  // The same callbacks in the same order, element for element (each message its own).
  ASSERT_EQ(inPlaceCalls.size(), copyCalls.size());
  for (size_t i = 0; i < copyCalls.size(); ++i) {
    EXPECT_EQ(inPlaceCalls[i].callback, copyCalls[i].callback) << i;
  }
  EXPECT_EQ(renderJson(inPlace->root(), 1), renderJson(copy, 1));
  EXPECT_EQ(renderXml(inPlace->root(), 1), renderXml(copy, 1));
  EXPECT_EQ(inPlace->navigateAll(), visited) << "a second walk finds the same tree";
  EXPECT_TRUE(take().empty()) << "and parses nothing more";
}

TEST_F(Messages, ElementsRenderAsTheirNodes) {
  // Values of every kind, names the forms must escape, an empty value and none.
  Node tree = group(u"TEST", {group(u"1 seg", {field(u"x&y", u"<\"_x0041_\">"), field(u"e", u""),
                                               field(u"n", int64_t{-7})}),
                              group(u"empty")});
  Node valueOnly;
  valueOnly.type = NodeType::kValue;
  valueOnly.value = std::u16string(u"\t\x01");
  tree.children[1].children.push_back(valueOnly);
  auto m = host.create(u"TEST");
  m->buildTree(tree);
  EXPECT_EQ(renderJson(m->root()), renderJson(tree));
  EXPECT_EQ(renderXml(m->root(), 2), renderXml(tree, 2));
}

TEST_F(Messages, ElementsGiveTheCsvRowsOfTheirNodes) {
  // A Tran folder, groups of one name, a segment of forty fields of two names (past the
  // children counted by looking back), formula-like names and values, an integer, quoting.
  std::vector<Node> many;
  for (int i = 0; i < 40; ++i) many.push_back(field(i % 2 == 0 ? u"F" : u"G", u"v"));
  many.push_back(group(u"G", {field(u"H", u"=1+1")}));
  Node tree = group(u"TEST", {group(u"=SEG", {field(u"A", u"@x"), field(u"B", u" q\"x"),
                                              field(u"n", int64_t{-7})}),
                              group(u"Tran", {group(u"_5ABC", {group(u"G", {field(u"F", u"a,b")}),
                                                               group(u"G", {field(u"F", u"-A")})}),
                                              group(u"_5DEF", std::move(many))})});
  auto m = host.create(u"TEST");
  m->buildTree(tree);
  for (CsvCells cells : {CsvCells::kPlain, CsvCells::kSpreadsheetSafe}) {
    std::string fromNodes = "before\n";
    std::string fromElements = "before\n";
    appendCsvRows(fromNodes, "=f", 3, tree, {"1MHG"}, cells);
    appendCsvRows(fromElements, "=f", 3, m->root(), {"1MHG"}, cells);
    EXPECT_EQ(fromElements, fromNodes);
  }
  // A few of the rows, as the rules give them.
  std::string safe;
  appendCsvRows(safe, "=f", 3, m->root(), {"1MHG"}, CsvCells::kSpreadsheetSafe);
  EXPECT_NE(safe.find("'=f,3,0,1MHG,'=SEG.B,0,\" q\"\"x\"\r\n"), std::string::npos) << safe;
  EXPECT_NE(safe.find("'=f,3,1,5ABC,_5ABC.G[1].F,0,'-A\r\n"), std::string::npos) << safe;
  EXPECT_NE(safe.find("'=f,3,2,5DEF,_5DEF.G,19,v\r\n"), std::string::npos) << safe;
  EXPECT_NE(safe.find("'=f,3,2,5DEF,_5DEF.G[20].H,0,'=1+1\r\n"), std::string::npos) << safe;
  EXPECT_NE(safe.find("'=f,3,0,1MHG,'=SEG.n,0,-7\r\n"), std::string::npos) << safe;
}

TEST_F(Messages, BuildTreeThenWriteThroughWriteBuffer) {
  auto m = host.create(u"TEST");
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kCreateContext, nullptr}})) << "no parseBuffer";
  m->buildTree(group(u"ignored root name",
                     {group(u"A", {field(u"x", u"1"), field(u"y", u"")}), group(u"B"),
                      group(u"C", {field(u"z", int64_t{-42})})}));
  EXPECT_EQ(Message::name(m->root()), u"TEST") << "the root keeps its name";
  EXPECT_TRUE(m->root()->completePrevious);
  EXPECT_TRUE(m->root()->completeNext);
  for (Element* e = m->root()->firstChild; e != nullptr; e = e->next) {
    EXPECT_EQ(ownerOf(e), m->parser());
    EXPECT_TRUE(e->completePrevious && e->completeNext);
  }
  std::vector<uint8_t> bytes = m->write();
  // The test plug-in writes segments joined by '|', fields after ':' joined by ','.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "A:x=1,y=|B|C:z=-42");
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kWriteBuffer, nullptr}}));
  EXPECT_EQ(m->writeResult(), 18);
  int rc = -1;
  EXPECT_EQ(cpiBufferSize(&rc, m->parser()), 18) << "the buffer is the output now";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cpiBufferPointer(&rc, m->parser())), 18),
            "A:x=1,y=|B|C:z=-42");
  EXPECT_THROW(m->buildTree(group(u"again")), std::logic_error);
}

TEST_F(Messages, WritingAParsedMessageParsesItFirst) {
  auto m = parse("A:x=1|B|C");
  take();
  std::vector<uint8_t> bytes = m->write();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "A:x=1|B|C");
  std::vector<Call> calls = take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().callback, Callback::kParseFirstChild);
  EXPECT_EQ(calls.back().callback, Callback::kWriteBuffer);
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 3);
}

TEST_F(Messages, AWriteWalksOnlyATreeThatMayHaveUnparsedParts) {
  auto m = parse("A:x=1|B|C");
  Element* a = m->firstChild(m->root());
  ASSERT_NE(a, nullptr);
  take();
  // Partly navigated: the write parses the rest first.
  EXPECT_EQ(m->write(), bytesOf("A:x=1|B|C"));
  EXPECT_EQ(take().front().callback, Callback::kParseNextSibling);
  EXPECT_EQ(contextOf(*m)->segmentsParsed, 3);
  // Whole and unchanged: written again without a parser call but the write's own.
  EXPECT_EQ(m->write(), bytesOf("A:x=1|B|C"));
  EXPECT_EQ(take(), (std::vector<Call>{{Callback::kWriteBuffer, nullptr}}));
  // A completion flag cleared: the next write navigates there again, and the parser is asked
  // for what may follow the last segment.
  Element* c = m->lastChild(m->root());
  int rc = 0;
  cpiSetElementCompleteNext(&rc, m->root(), 0);
  ASSERT_EQ(rc, CCI_RC_SUCCESS);
  EXPECT_EQ(m->write(), bytesOf("A:x=1|B|C"));
  EXPECT_EQ(take().front(), (Call{Callback::kParseNextSibling, c}));
}

TEST_F(Messages, CodePageRoundTrip) {
  MessageProperties p;
  p.codedCharSetId = 500;
  // "A:x=1|B" in code page 500: A=C1 :=7A x=A7 '='=7E 1=F1 |=BB B=C2.
  const std::vector<uint8_t> ebcdic = {0xC1, 0x7A, 0xA7, 0x7E, 0xF1, 0xBB, 0xC2};
  auto m = host.parse(u"TEST", ebcdic, p);
  expectSameTree(m->materialize(), group(u"TEST", {group(u"A", {field(u"x", u"1")}), group(u"B")}));
  EXPECT_EQ(m->write(), ebcdic);
}

TEST_F(Messages, InstancesAreReusedPerThreadAndDeletedWhenRetired) {
  void* first;
  {
    auto m = parse("A");
    first = m->parser()->context;
  }
  auto again = parse("B");
  EXPECT_EQ(again->parser()->context, first) << "reused on the same thread";
  EXPECT_EQ(contextOf(*again)->boundMessages, 2);
  auto other = parse("C");
  EXPECT_NE(other->parser()->context, first) << "two live messages need two instances";
  auto otherClass = host.parse(u"TEST2", bytesOf("D"));
  EXPECT_NE(otherClass->parser()->context, other->parser()->context);
  EXPECT_EQ(host.liveParsers(), 3u);

  // A message made on another thread gets its own instance, even with one idle here.
  again.reset();
  void* fromThread = nullptr;
  std::thread([&] {
    auto m = parse("E");
    fromThread = m->parser()->context;
  }).join();
  EXPECT_NE(fromThread, first);
  EXPECT_EQ(host.liveParsers(), 4u);

  take();
  // Idle now: the instance of "again" and the thread's one.
  EXPECT_EQ(host.retireIdleParsers(), 2u);
  std::vector<Call> calls = take();
  EXPECT_EQ(calls, (std::vector<Call>{{Callback::kDeleteContext, nullptr},
                                      {Callback::kDeleteContext, nullptr}}));
  EXPECT_EQ(host.liveParsers(), 2u);
  EXPECT_EQ(host.retireIdleParsers(), 0u);
  // A fresh message now needs a fresh context.
  auto fresh = parse("F");
  EXPECT_EQ(contextOf(*fresh)->boundMessages, 1);
  EXPECT_EQ(host.liveParsers(), 3u);
}

TEST(MessageLifetime, ContextsAreDeletedWhenHostAndMessagesAreGone) {
  std::vector<Callback> calls;
  std::unique_ptr<Message> survivor;
  {
    Host host;
    host.loadPlugin(std::string(HOST_TEST_PLUGIN_DIR) + "/testplugin.lil");
    host.setObserver([&](const CallbackEvent& e) { calls.push_back(e.callback); });
    { auto m = host.parse(u"TEST", bytesOf("A")); }  // idle
    survivor = host.parse(u"TEST", bytesOf("B"));     // reuses it
    auto second = host.parse(u"TEST", bytesOf("C"));  // a second instance
  }
  // The host is gone but a message lives: its plug-in stays loaded and usable.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Callback::kDeleteContext), 0);
  Node tree = survivor->materialize();
  ASSERT_EQ(tree.children.size(), 1u);
  EXPECT_EQ(tree.children[0].name, u"B");
  survivor.reset();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Callback::kCreateContext), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Callback::kDeleteContext), 2);
}

TEST_F(Messages, ErrorsOfTheCaller) {
  EXPECT_THROW(host.parse(u"NOPE", bytesOf("A")), std::invalid_argument);
  try {
    host.create(u"NOPE");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no parser class 'NOPE' is loaded (loaded: TEST, TEST2)");
  }
  auto m = parse("A");
  auto other = parse("B");
  EXPECT_THROW(m->firstChild(other->root()), std::invalid_argument);
  EXPECT_THROW(m->firstChild(nullptr), std::invalid_argument);
}

TEST_F(Messages, DeepTreesNeedNoDeepStack) {
  // Deeper than any call stack would allow for recursion.
  constexpr int kDepth = 200000;
  Node top = group(u"r");
  Node* at = &top;
  for (int i = 0; i < kDepth; ++i) {
    at->children.push_back(group(u"g"));
    at = &at->children.back();
  }
  at->children.push_back(field(u"leaf", u"v"));
  auto m = host.create(u"TEST");
  m->buildTree(top);
  // top, properties and its 5 fields, root; then the built groups and the leaf
  EXPECT_EQ(m->elementCount(), 8u + kDepth + 1u);
  Node back = m->materialize();
  const Node* walk = &back;
  int depth = 0;
  while (!walk->children.empty() && walk->children[0].type == NodeType::kName) {
    walk = &walk->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  ASSERT_EQ(walk->children.size(), 1u);
  EXPECT_EQ(walk->children[0].value, Value(u"v"));
  // Node's own destructor recurses; take the chain apart from the bottom first.
  auto flatten = [](Node& n) {
    std::vector<Node> stack;
    stack.push_back(std::move(n));
    while (!stack.empty()) {
      Node cur = std::move(stack.back());
      stack.pop_back();
      for (auto& c : cur.children) stack.push_back(std::move(c));
      cur.children.clear();
    }
  };
  flatten(top);
  flatten(back);
}

}  // namespace
}  // namespace host
