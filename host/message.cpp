#include "host/message.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "host/support.h"

namespace host {

namespace detail {

// The idle parser instances of one thread for one host. Only its thread takes from it; a
// message that dies elsewhere and retire() put into it under its own mutex, which is so never
// contended on the parse path and keeps threads from meeting on one lock per message.
struct ThreadPool {
  std::mutex mutex;
  // Per parser class; one or two classes in practice.
  std::vector<std::pair<const ParserClass*, std::vector<CciParser*>>> idle;  // guarded by mutex
  bool detached = false;    // guarded by mutex: its thread has ended
  std::atomic<bool> dead{false};  // the host is gone; the thread's entry can be dropped

  CciParser* take(const ParserClass* parserClass) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [owner, parsers] : idle) {
      if (owner == parserClass && !parsers.empty()) {
        CciParser* parser = parsers.back();
        parsers.pop_back();
        return parser;
      }
    }
    return nullptr;
  }

  // False when the thread has ended: the caller puts the instance elsewhere.
  bool put(CciParser* parser) {
    std::lock_guard<std::mutex> lock(mutex);
    if (detached) return false;
    const auto* parserClass = static_cast<const ParserClass*>(parser->parserClass);
    for (auto& [owner, parsers] : idle) {
      if (owner == parserClass) {
        parsers.push_back(parser);
        return true;
      }
    }
    idle.emplace_back(parserClass, std::vector<CciParser*>{parser});
    return true;
  }

  void drainInto(std::vector<CciParser*>& out, bool detach) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [owner, parsers] : idle) out.insert(out.end(), parsers.begin(), parsers.end());
    idle.clear();
    if (detach) detached = true;
  }
};

struct HostState;

// The calling thread's pools, one per host it has used. At thread exit each live host gets
// the idle instances back as orphans, which the next thread to need one takes first.
struct ThreadPools {
  struct Entry {
    const HostState* host;
    std::weak_ptr<HostState> owner;
    std::shared_ptr<ThreadPool> pool;
  };
  std::vector<Entry> entries;
  ~ThreadPools();
};

thread_local ThreadPools threadPools;

struct HostState : std::enable_shared_from_this<HostState> {
  // Declared first so that it goes last: the plug-ins stay loaded until every context of
  // theirs is deleted.
  Registry registry;

  // Guards pools and orphans only: taken when a thread first uses the host, when it ends,
  // when a thread has no idle instance of its own, and by retire().
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<ThreadPool>> pools;  // every thread's, while the thread lives
  std::vector<CciParser*> orphans;                 // idle instances of ended threads
  std::atomic<size_t> live{0};
  CallbackObserver observer;
  // The names of every message of this host.
  NameTable names;

  ~HostState() {
    try {
      retire();
    } catch (...) {
      // A plug-in's deleteContext that raises cannot be reported from here.
    }
    for (const auto& pool : pools) pool->dead.store(true, std::memory_order_release);
  }

  void notify(Callback callback, CciParser* parser, const Element* element = nullptr,
              int32_t offset = 0) {
    if (observer) observer(CallbackEvent{callback, parser, parser->context, element, offset});
  }

  // The calling thread's pool for this host, made on first use.
  std::shared_ptr<ThreadPool> localPool() {
    auto& entries = threadPools.entries;
    for (const auto& entry : entries) {
      if (entry.host == this && !entry.pool->dead.load(std::memory_order_acquire)) {
        return entry.pool;
      }
    }
    // First use on this thread: drop the entries of hosts that are gone meanwhile.
    std::erase_if(entries, [](const ThreadPools::Entry& entry) {
      return entry.pool->dead.load(std::memory_order_acquire);
    });
    auto pool = std::make_shared<ThreadPool>();
    {
      std::lock_guard<std::mutex> lock(mutex);
      pools.push_back(pool);
    }
    entries.push_back({this, weak_from_this(), pool});
    return pool;
  }

  // The thread of `pool` ends: its idle instances become orphans.
  void detach(const std::shared_ptr<ThreadPool>& pool) {
    std::vector<CciParser*> parsers;
    pool->drainInto(parsers, true);
    std::lock_guard<std::mutex> lock(mutex);
    orphans.insert(orphans.end(), parsers.begin(), parsers.end());
    std::erase(pools, pool);
  }

  // An idle instance of the class from this thread's pool or from an ended thread, or a new
  // one. `home` is set to the pool the instance goes back to.
  CciParser* acquire(const ParserClass* parserClass, std::shared_ptr<ThreadPool>& home) {
    home = localPool();
    if (CciParser* parser = home->take(parserClass)) return parser;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
        if ((*it)->parserClass == parserClass) {
          CciParser* parser = *it;
          orphans.erase(std::next(it).base());
          return parser;
        }
      }
    }
    auto parser = std::make_unique<CciParser>();
    parser->table = &parserClass->table;
    parser->parserClass = parserClass;
    notify(Callback::kCreateContext, parser.get());
    parser->context = parserClass->table.createContext(parser.get());
    if (parser->context == nullptr) {
      throw std::runtime_error("the parser class '" + narrow(parserClass->name) +
                               "' could not create a context");
    }
    live.fetch_add(1);
    return parser.release();
  }

  void release(CciParser* parser, ThreadPool& home) {
    parser->tree = nullptr;
    parser->root = nullptr;
    parser->input = nullptr;
    parser->inputSize = 0;
    parser->writing = false;
    parser->output.clear();
    if (home.put(parser)) return;
    std::lock_guard<std::mutex> lock(mutex);
    orphans.push_back(parser);
  }

  size_t retire() {
    std::vector<CciParser*> retired;
    std::vector<std::shared_ptr<ThreadPool>> current;
    {
      std::lock_guard<std::mutex> lock(mutex);
      retired.swap(orphans);
      current = pools;
    }
    for (const auto& pool : current) pool->drainInto(retired, false);
    for (CciParser* p : retired) {
      std::unique_ptr<CciParser> parser(p);
      notify(Callback::kDeleteContext, parser.get());
      live.fetch_sub(1);
      parser->table->deleteContext(parser.get(), parser->context);
    }
    return retired.size();
  }

  static std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
  }
};

ThreadPools::~ThreadPools() {
  for (const auto& entry : entries) {
    // A host that is being destroyed retires the pool's instances itself.
    if (std::shared_ptr<HostState> host = entry.owner.lock()) host->detach(entry.pool);
  }
}

}  // namespace detail

namespace {

int32_t elementTypeOf(NodeType type) {
  switch (type) {
    case NodeType::kName:
      return CPI_ELEMENT_TYPE_NAME;
    case NodeType::kValue:
      return CPI_ELEMENT_TYPE_VALUE;
    case NodeType::kNameValue:
      return CPI_ELEMENT_TYPE_NAME_VALUE;
  }
  return CPI_ELEMENT_TYPE_NAME;
}

Node nodeOf(const Element* element) {
  Node node;
  node.type = Message::type(element);
  node.name = Message::name(element);
  node.value = Message::value(element);
  return node;
}

}  // namespace

// ---- Host ------------------------------------------------------------------------------

Host::Host() : state_(std::make_shared<detail::HostState>()) {}

Host::~Host() = default;

const Plugin& Host::loadPlugin(const std::string& path) { return state_->registry.load(path); }

std::vector<std::u16string> Host::parserClasses() const { return state_->registry.classNames(); }

void Host::setObserver(CallbackObserver observer) { state_->observer = std::move(observer); }

size_t Host::retireIdleParsers() { return state_->retire(); }

size_t Host::liveParsers() const { return state_->live.load(); }

std::unique_ptr<Message> Host::create(std::u16string_view parserClass,
                                      const MessageProperties& properties) {
  const ParserClass* found = state_->registry.findClass(parserClass);
  if (found == nullptr) {
    std::string known;
    for (const auto& name : state_->registry.classNames()) {
      known += (known.empty() ? "" : ", ") + detail::HostState::narrow(name);
    }
    throw std::invalid_argument("no parser class '" + detail::HostState::narrow(parserClass) +
                                "' is loaded (loaded: " + (known.empty() ? "none" : known) +
                                ")");
  }
  std::shared_ptr<detail::ThreadPool> home;
  CciParser* parser = state_->acquire(found, home);
  try {
    return std::unique_ptr<Message>(new Message(state_, home, parser, parserClass, properties));
  } catch (...) {
    state_->release(parser, *home);
    throw;
  }
}

std::unique_ptr<Message> Host::parse(std::u16string_view parserClass,
                                     std::span<const uint8_t> bytes,
                                     const MessageProperties& properties, int32_t offset) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    throw std::invalid_argument("a message buffer is limited to 2147483647 bytes");
  }
  if (offset < 0 || static_cast<size_t>(offset) > bytes.size()) {
    throw std::invalid_argument("the message offset " + std::to_string(offset) +
                                " lies outside the buffer of " + std::to_string(bytes.size()) +
                                " bytes");
  }
  std::unique_ptr<Message> message = create(parserClass, properties);
  message->bytes_.assign(bytes.begin(), bytes.end());
  CciParser* parser = message->parser_;
  parser->input = message->bytes_.data();
  parser->inputSize = static_cast<int32_t>(message->bytes_.size());
  state_->notify(Callback::kParseBuffer, parser, nullptr, offset);
  message->claimed_ = parser->table->parseBuffer(parser, parser->context, offset);
  return message;
}

// ---- Message ---------------------------------------------------------------------------

Message::Message(std::shared_ptr<detail::HostState> state, std::shared_ptr<detail::ThreadPool> home,
                 CciParser* parser, std::u16string_view parserClass,
                 const MessageProperties& properties)
    : state_(std::move(state)), home_(std::move(home)), tree_(state_->names), parser_(parser) {
  top_ = tree_.create(CPI_ELEMENT_TYPE_NAME, u"Root", nullptr, true);
  properties_ = tree_.create(CPI_ELEMENT_TYPE_NAME, u"Properties", nullptr, true);
  tree_.addAsLastChild(top_, properties_);
  auto text = [&](std::u16string_view name, std::u16string_view value) {
    Element* e = tree_.create(CPI_ELEMENT_TYPE_NAME_VALUE, name, nullptr, true);
    tree_.setText(e, value);
    tree_.addAsLastChild(properties_, e);
  };
  auto integer = [&](std::u16string_view name, int64_t value) {
    Element* e = tree_.create(CPI_ELEMENT_TYPE_NAME_VALUE, name, nullptr, true);
    tree_.setInteger(e, value);
    tree_.addAsLastChild(properties_, e);
  };
  text(u"MessageSet", properties.messageSet);
  text(u"MessageType", properties.messageType);
  text(u"MessageFormat", properties.messageFormat);
  integer(u"Encoding", properties.encoding);
  integer(u"CodedCharSetId", properties.codedCharSetId);
  root_ = tree_.create(CPI_ELEMENT_TYPE_NAME, parserClass, parser, false);
  tree_.addAsLastChild(top_, root_);
  parser_->tree = &tree_;
  parser_->root = root_;
  parser_->input = nullptr;
  parser_->inputSize = 0;
  parser_->writing = false;
  parser_->output.clear();
}

Message::~Message() { state_->release(parser_, *home_); }

void Message::refuseForeign() {
  throw std::invalid_argument("the element does not belong to this message");
}

void Message::navigate(Callback callback, CpiParseNavigateFn ParserCallbackTable::*entry,
                       Element* element) {
  // Only this message's parser extends its elements; a foreign owner is never called.
  if (!element->owned || tree_.owner() != parser_) return;
  state_->notify(callback, parser_, element);
  (parser_->table->*entry)(parser_, parser_->context, element);
}

Element* Message::firstChildParsing(Element* element) {
  navigate(Callback::kParseFirstChild, &ParserCallbackTable::parseFirstChild, element);
  return element->firstChild;
}

Element* Message::nextSiblingParsing(Element* element) {
  navigate(Callback::kParseNextSibling, &ParserCallbackTable::parseNextSibling, element);
  return element->next;
}

Element* Message::lastChild(Element* element) {
  check(element);
  if (!element->completeNext) {
    navigate(Callback::kParseLastChild, &ParserCallbackTable::parseLastChild, element);
  }
  return lastChildOf(element);
}

Element* Message::previousSibling(Element* element) {
  check(element);
  if (previousOf(element) == nullptr && element->parent != nullptr &&
      !element->parent->completePrevious) {
    navigate(Callback::kParsePreviousSibling, &ParserCallbackTable::parsePreviousSibling,
             element);
  }
  return previousOf(element);
}

std::u16string Message::name(const Element* element) { return std::u16string(nameOf(element)); }

Value Message::value(const Element* element) {
  switch (valueKindOf(element)) {
    case ValueKind::kCharacter:
      return std::u16string(textOf(element));
    case ValueKind::kInteger:
      return element->integer;
    case ValueKind::kNone:
      break;
  }
  return std::monostate{};
}

void Message::walk(Element* start, Node* into) {
  // Iterative, so that no tree is too deep to walk.
  struct Frame {
    Element* element;
    Node* node;
    Element* child;
    bool started;
  };
  std::vector<Frame> stack{{start, into, nullptr, false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    Element* next = frame.started ? nextSiblingOf(frame.child) : firstChildOf(frame.element);
    frame.started = true;
    frame.child = next;
    if (next == nullptr) {
      stack.pop_back();
      continue;
    }
    Node* childNode = nullptr;
    if (frame.node != nullptr) {
      frame.node->children.push_back(nodeOf(next));
      childNode = &frame.node->children.back();
    }
    stack.push_back({next, childNode, nullptr, false});
  }
}

size_t Message::navigateAll(Element* element) {
  if (element == nullptr) element = root_;
  check(element);
  // The same order as walk(), without its stack: up the parent links when a subtree is done.
  const uint64_t before = tree_.shapeStamp();
  size_t visited = 0;
  Element* at = element;
  Element* down = firstChildOf(at);
  while (true) {
    if (down != nullptr) {
      ++visited;
      at = down;
      down = firstChildOf(at);
      continue;
    }
    // `at` and its subtree are done: its next sibling, or its parent's, up to `element`.
    while (at != element) {
      Element* next = nextSiblingOf(at);
      if (next != nullptr) {
        down = next;
        at = at->parent;
        break;
      }
      at = at->parent;
    }
    if (down == nullptr) {
      // A walk of the whole tree that parsed nothing (made no element) found it complete.
      if (element == root_ && tree_.shapeStamp() == before) completeAt_ = before;
      return visited;
    }
  }
}

Node Message::materialize(Element* element) {
  if (element == nullptr) element = root_;
  check(element);
  Node node = nodeOf(element);
  walk(element, &node);
  return node;
}

void Message::buildTree(const Node& node) {
  if (root_->firstChild != nullptr) {
    throw std::logic_error("buildTree needs a message whose parser root has no children");
  }
  struct Frame {
    const Node* node;
    Element* element;
    size_t next;
  };
  std::vector<Frame> stack{{&node, root_, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const Node& child = frame.node->children[frame.next++];
    Element* element = tree_.create(elementTypeOf(child.type), child.name, parser_, true);
    if (const auto* text = std::get_if<std::u16string>(&child.value)) {
      tree_.setText(element, *text);
    } else if (const auto* number = std::get_if<int64_t>(&child.value)) {
      tree_.setInteger(element, *number);
    }
    tree_.addAsLastChild(frame.element, element);  // a fresh leaf always links
    stack.push_back({&child, element, 0});
  }
  root_->completePrevious = true;
  root_->completeNext = true;
  // Every element made here is complete: writing needs no walk to parse the rest.
  completeAt_ = tree_.shapeStamp();
}

std::vector<uint8_t> Message::write() {
  // Everything is parsed before the plug-in walks the tree; a tree walked whole since its
  // last change (a navigated message written again, or written after navigateAll) is not
  // walked a second time.
  if (tree_.shapeStamp() != completeAt_) navigateAll(root_);
  parser_->writing = true;
  parser_->output.clear();
  state_->notify(Callback::kWriteBuffer, parser_);
  writeResult_ = parser_->table->writeBuffer(parser_, parser_->context);
  return parser_->output;
}

}  // namespace host
