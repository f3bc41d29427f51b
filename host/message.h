// The host's face to its users: load plug-ins, make messages from bytes, navigate them as a
// broker's consumer does (which makes the owning parser extend the tree on demand), turn them
// into host::Node trees, build trees from Nodes and write them back to bytes.
//
// A message is a top element whose first child is the properties folder ("Properties": the
// name-value elements MessageSet, MessageType, MessageFormat, Encoding, CodedCharSetId, the
// last two integers) and whose second child is the parser's root element (named after the
// parser class). The parser fills the tree under its root.
//
// Laziness follows the completion flags. For an element E owned by a parser:
//   firstChild(E)      calls parseFirstChild(E)      when E is not complete-previous;
//   lastChild(E)       calls parseLastChild(E)       when E is not complete-next;
//   nextSibling(E)     calls parseNextSibling(E)     when E has no next sibling and its parent
//                                                    is not complete-next;
//   previousSibling(E) calls parsePreviousSibling(E) when E has no previous sibling and its
//                                                    parent is not complete-previous;
// once per navigation, then answers from the tree. A ParseException raised by the plug-in
// passes out of these calls (and out of parse(), materialize() and write()) unchanged.
//
// Parser instances are reused as a broker reuses them: when a message dies its instance goes
// back to an idle pool of the thread that created the message, and the next message of the
// same class on that thread binds it again with parseBuffer (or writes with it). When a thread
// ends, its idle instances wait for the next thread that needs one. Contexts are deleted by
// retireIdleParsers() or when the host's state goes (the Host and every message it made are
// gone).
//
// Threads: one Host may serve many threads at once; one message is used by one thread at a
// time. Threads parsing different messages share no lock on the way: each thread's idle pool
// is its own, and finding a parser class reads a list that only loadPlugin() replaces.
#ifndef ACORD_HOST_MESSAGE_H_
#define ACORD_HOST_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "host/exception.h"
#include "host/include/plugin_api.h"
#include "host/loader.h"
#include "host/node.h"
#include "host/tree.h"

namespace host {

// The message properties: what a broker knows about a message besides its bytes.
struct MessageProperties {
  std::u16string messageSet;
  std::u16string messageType;
  std::u16string messageFormat;
  int32_t encoding = 546;
  int32_t codedCharSetId = 437;
};

// Which callback the host is about to call.
enum class Callback {
  kCreateContext,
  kDeleteContext,
  kParseBuffer,
  kParseFirstChild,
  kParseLastChild,
  kParsePreviousSibling,
  kParseNextSibling,
  kWriteBuffer,
};

struct CallbackEvent {
  Callback callback;
  CciParser* parser;
  void* context;             // null for kCreateContext
  const Element* element;    // the navigation callbacks' element, else null
  int32_t offset;            // kParseBuffer's offset, else 0
};

// Called before every callback, on the thread that makes it. Tests use it to see which
// callback is called with which element, and how often.
using CallbackObserver = std::function<void(const CallbackEvent&)>;

namespace detail {
struct HostState;
struct ThreadPool;
}

class Message;

class Host {
 public:
  Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // Messages still alive keep the host's state (plug-ins, parser instances) until they die.
  ~Host();

  // Loads a plug-in through its export; throws LoadError.
  const Plugin& loadPlugin(const std::string& path);
  // Every parser class the loaded plug-ins defined.
  std::vector<std::u16string> parserClasses() const;

  // A message over a copy of `bytes`, bound to an instance of `parserClass` with
  // parseBuffer(offset). Nothing is parsed until the tree is navigated. Throws
  // std::invalid_argument for an unknown class, an offset outside 0..size or more than
  // INT32_MAX bytes; std::runtime_error when createContext gives none; ParseException from
  // parseBuffer (the instance then goes back to the pool).
  std::unique_ptr<Message> parse(std::u16string_view parserClass, std::span<const uint8_t> bytes,
                                 const MessageProperties& properties = {}, int32_t offset = 0);
  // A message with an empty parser root, to be filled by buildTree() and written. No
  // parseBuffer is called. Throws as parse() does.
  std::unique_ptr<Message> create(std::u16string_view parserClass,
                                  const MessageProperties& properties = {});

  // Replaces the observer (an empty function removes it). Set it while no callback runs.
  void setObserver(CallbackObserver observer);

  // deleteContext for every idle parser instance of every thread; returns how many.
  size_t retireIdleParsers();
  // Parser instances whose context was created and not yet deleted.
  size_t liveParsers() const;

 private:
  std::shared_ptr<detail::HostState> state_;
};

using Value = std::variant<std::monostate, std::u16string, int64_t>;

class Message {
 public:
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  // Frees the tree and hands the parser instance back to the idle pool.
  ~Message();

  Element* top() const { return top_; }
  Element* properties() const { return properties_; }
  Element* root() const { return root_; }
  // What parseBuffer claimed (0 for a message made by create()).
  int32_t claimed() const { return claimed_; }
  CciParser* parser() const { return parser_; }

  // Consumer navigation (lazy, see the top of this file); null when there is none.
  Element* firstChild(Element* element) {
    check(element);
    return firstChildOf(element);
  }
  Element* lastChild(Element* element);
  Element* nextSibling(Element* element) {
    check(element);
    return nextSiblingOf(element);
  }
  Element* previousSibling(Element* element);
  // No parsing: the element as it stands.
  static std::u16string name(const Element* element);
  static NodeType type(const Element* element);
  static Value value(const Element* element);

  // The subtree of `element` (the parser root by default), navigated as a consumer from
  // first child to next sibling, so a lazy parser parses all of it.
  Node materialize(Element* element = nullptr);
  // The same navigation without a copy: the tree stays where it is. Returns the elements
  // visited below `element`.
  size_t navigateAll(Element* element = nullptr);
  // Builds the parser's tree from `node`: node's children (and their subtrees) become the
  // root's children, every element owned by the parser and complete in both directions; the
  // root is marked complete too. The root keeps its own name. Throws std::logic_error when
  // the root already has children.
  void buildTree(const Node& node);
  // Completes the tree (navigating all of it, as materialize() does), then calls writeBuffer
  // and returns the bytes it appended (also what cpiBufferPointer / cpiBufferSize give from
  // then on).
  std::vector<uint8_t> write();
  // What writeBuffer returned at the last write().
  int32_t writeResult() const { return writeResult_; }

  // The tree's size, for benchmarks and tests.
  size_t elementCount() const { return tree_.elementCount(); }

 private:
  friend class Host;
  Message(std::shared_ptr<detail::HostState> state, std::shared_ptr<detail::ThreadPool> home,
          CciParser* parser, std::u16string_view parserClass,
          const MessageProperties& properties);
  // Calls one navigation callback of the element's parser.
  void navigate(Callback callback, CpiParseNavigateFn ParserCallbackTable::*entry,
                Element* element);
  void check(const Element* element) const {
    if (element == nullptr || treeOf(element) != &tree_) refuseForeign();
  }
  [[noreturn]] static void refuseForeign();
  // The navigation of firstChild() / nextSibling() for elements known to be this message's:
  // the test whether the parser is to be called is inline, the call is not.
  Element* firstChildOf(Element* element) {
    if (!element->completePrevious) return firstChildParsing(element);
    return element->firstChild;
  }
  Element* nextSiblingOf(Element* element) {
    if (element->next == nullptr && element->parent != nullptr && !element->parent->completeNext) {
      return nextSiblingParsing(element);
    }
    return element->next;
  }
  Element* firstChildParsing(Element* element);
  Element* nextSiblingParsing(Element* element);
  // Navigates the subtree of `start` as a consumer does (first child, then each next
  // sibling after the child's own subtree); when `into` is not null, copies it there.
  void walk(Element* start, Node* into);

  std::shared_ptr<detail::HostState> state_;
  std::shared_ptr<detail::ThreadPool> home_;  // the idle pool the parser instance goes back to
  Tree tree_;
  std::vector<uint8_t> bytes_;
  CciParser* parser_;
  Element* top_ = nullptr;
  Element* properties_ = nullptr;
  Element* root_ = nullptr;
  int32_t claimed_ = 0;
  int32_t writeResult_ = 0;
  // The tree's shapeStamp() when it was last known to be parsed whole; none at first.
  uint64_t completeAt_ = UINT64_MAX;
};

// The same operations as free functions.
inline Node materialize(Message& message) { return message.materialize(); }
inline void buildTree(Message& message, const Node& node) { message.buildTree(node); }
inline std::vector<uint8_t> write(Message& message) { return message.write(); }

// Inline: the renderers ask it of every element.
inline NodeType Message::type(const Element* element) {
  switch (element->type) {
    case CPI_ELEMENT_TYPE_VALUE:
      return NodeType::kValue;
    case CPI_ELEMENT_TYPE_NAME_VALUE:
      return NodeType::kNameValue;
    default:
      return NodeType::kName;
  }
}

}  // namespace host

#endif  // ACORD_HOST_MESSAGE_H_
