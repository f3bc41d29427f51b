// The C plug-in support functions of plugin_api.h, over the message tree and the code page
// converters. Every function sets *rc; none lets a C++ exception out except
// cciThrowException, whose whole purpose is to raise one.
#include "host/support.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/codepage.h"
#include "host/exception.h"
#include "host/include/plugin_api.h"
#include "host/tree.h"
#include "host/utf8.h"

namespace host {

namespace {

// Checks the arguments of plug-in calls, hands them to the registration sink, the message tree or
// the code page converters, and turns what comes back, exceptions included, into return codes.
// Null or out-of-range arguments are generally rejected before a wrong owner or name table is
// refused, and the tree is changed only after that. Registration goes to the sink that
// setRegistrationSink last installed on the calling thread, and is refused while there is none.
// Builders work on the tree their parser points at; the serial of that tree's name table ties name
// ids and prepared runs to the names they were made with.
thread_local RegistrationSink* registrationSink = nullptr;

// A null rc is tolerated, so the functions below report without testing the pointer. Such a caller
// has only the answer to go by.
void setRc(int* rc, int value) {
  if (rc != nullptr) *rc = value;
}

// A 0-terminated UTF-16 text; null counts as empty.
std::u16string_view terminated(const char16_t* text) {
  if (text == nullptr) return {};
  size_t n = 0;
  while (text[n] != 0) ++n;
  // The view points into the caller's text and holds only as long as that text does.
  return {text, n};
}

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string narrow(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Copies `length` characters and a terminator into buffer[capacity] (the value readers'
// shared rule): the count written, or CCI_RC_BUFFER_TOO_SMALL and the count needed.
int32_t copyOut(int* rc, const char16_t* text, int32_t length, char16_t* buffer,
                int32_t capacity) {
  int32_t needed = length + 1;  // length < INT32_MAX: the tree refuses longer texts
  // The count includes the terminator: a text of 3 characters needs a capacity of 4, and with 3
  // the answer is 4 and nothing is written. This test comes before the one for a null buffer, so a
  // caller can pass null with capacity 0 to learn the size it needs.
  if (capacity < needed) {
    setRc(rc, CCI_RC_BUFFER_TOO_SMALL);
    return needed;
  }
  // Even an empty text writes its terminator, so a null buffer cannot succeed whatever the length.
  if (buffer == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (length > 0) std::memcpy(buffer, text, static_cast<size_t>(length) * sizeof(char16_t));
  buffer[length] = 0;
  setRc(rc, CCI_RC_SUCCESS);
  return needed;
}

// Tells a missing element from a missing neighbour: a null element is an invalid argument, while a
// null result for a real element, such as the next sibling of the last child, is a success that
// answers null.
CciElement* answer(int* rc, CciElement* element, CciElement* result) {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return result;
}

void setValue(int* rc, CciElement* element, const char16_t* value, int32_t count) {
  // Null is accepted with a count of 0 and hands the tree an empty text. A negative count has to
  // be stopped before the cast to size_t below, which would make a huge length of -1.
  if (element == nullptr || count < 0 || (count > 0 && value == nullptr)) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  try {
    treeOf(element)->setText(element, std::u16string_view(value, static_cast<size_t>(count)));
    setRc(rc, CCI_RC_SUCCESS);
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  }
}

// False (and rc set) unless the element is there and value is 0 or 1.
bool flagArguments(int* rc, CciElement* element, int32_t value) {
  if (element == nullptr || (value != 0 && value != 1)) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return false;
  }
  // The two flag setters write no code of their own after this check, so success is recorded here.
  setRc(rc, CCI_RC_SUCCESS);
  return true;
}

bool validElementType(int32_t type) {
  return type == CPI_ELEMENT_TYPE_NAME || type == CPI_ELEMENT_TYPE_VALUE ||
         type == CPI_ELEMENT_TYPE_NAME_VALUE;
}

}  // namespace

// Answers the sink that was installed before, so that a caller can put it back when it is done.
// Only the calling thread is affected, and null makes registration calls on it refused again. Just
// the pointer is kept: the sink must outlive its time as the installed one.
RegistrationSink* setRegistrationSink(RegistrationSink* sink) {
  return std::exchange(registrationSink, sink);
}

namespace {

// Builds the one-line text of a ParseException. Inserts a and b are appended as [inserts: "a",
// "b"], and without inserts the bracket is left out.
std::string describe(uint32_t messageNumber, int type, const std::u16string& catalog,
                     const std::string& function, const std::string& sourceFile, int line,
                     const std::string& traceText, const std::vector<std::string>& inserts) {
  // The prefix, 8 hexadecimal digits and the terminator take 11 bytes, so 16 hold any 32-bit
  // number: 31 becomes 0x0000001f.
  char number[16];
  std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(messageNumber));
  std::string text = "exception " + std::string(number) + " (catalog " + utf16ToUtf8(catalog) +
                     ", type " + std::to_string(type) + ") in " + function + " at " +
                     sourceFile + ":" + std::to_string(line) + ": " + traceText;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Line ends at the end of the trace text were dropped above, which keeps the inserts on the same
  // line as the text.
  if (!inserts.empty()) {
    text += " [inserts:";
    for (size_t i = 0; i < inserts.size(); ++i) {
      text += (i == 0 ? " \"" : ", \"") + inserts[i] + "\"";
    }
    text += "]";
  }
  return text;
}

}  // namespace

// The text is made from the members because the parameters have been moved from by then. Members
// are initialized in the order the class declares them, whatever the order written here, so what_
// has to be declared after the members that describe() reads.
ParseException::ParseException(int type, std::string sourceFile, int line, std::string function,
                               std::u16string catalog, uint32_t messageNumber,
                               std::string traceText, std::vector<std::string> inserts)
    : type_(type),
      sourceFile_(std::move(sourceFile)),
      line_(line),
      function_(std::move(function)),
      catalog_(std::move(catalog)),
      messageNumber_(messageNumber),
      traceText_(std::move(traceText)),
      inserts_(std::move(inserts)),
      what_(describe(messageNumber_, type_, catalog_, function_, sourceFile_, line_, traceText_,
                     inserts_)) {}

ParseException::~ParseException() = default;

}  // namespace host

using host::setRc;

// ---- registration ----------------------------------------------------------------------

CciParserFactory* cpiCreateParserFactory(int* rc, const char16_t* name) noexcept {
  host::RegistrationSink* sink = host::registrationSink;
  // Tested before the name, so a call on a thread without a sink is refused even when its name is
  // bad as well.
  if (sink == nullptr) {
    setRc(rc, CCI_RC_REFUSED);
    return nullptr;
  }
  if (name == nullptr || name[0] == 0) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  CciParserFactory* factory = nullptr;
  int result;
  try {
    result = sink->createFactory(host::terminated(name), &factory);
  } catch (const std::bad_alloc&) {
    result = CCI_RC_NO_MEMORY;
  }
  setRc(rc, result);
  // What the sink stored in factory is passed on only with success; with any other code the
  // plug-in gets null.
  return result == CCI_RC_SUCCESS ? factory : nullptr;
}

void cpiDefineParserClass(int* rc, CciParserFactory* factory, const char16_t* className,
                          const ParserCallbackTable* table) noexcept {
  host::RegistrationSink* sink = host::registrationSink;
  if (sink == nullptr) {
    setRc(rc, CCI_RC_REFUSED);
    return;
  }
  // A callback from this list that is null is reported at registration, before any parse could
  // call it. The sink is reached only with a complete set of these and a class name that is not
  // empty.
  if (factory == nullptr || className == nullptr || className[0] == 0 || table == nullptr ||
      table->createContext == nullptr || table->deleteContext == nullptr ||
      table->parseBuffer == nullptr || table->parseFirstChild == nullptr ||
      table->parseLastChild == nullptr || table->parsePreviousSibling == nullptr ||
      table->parseNextSibling == nullptr || table->writeBuffer == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  int result;
  try {
    result = sink->defineClass(factory, host::terminated(className), *table);
  } catch (const std::bad_alloc&) {
    result = CCI_RC_NO_MEMORY;
  }
  setRc(rc, result);
}

// ---- the parser's bitstream ------------------------------------------------------------

uint8_t* cpiBufferPointer(int* rc, CciParser* parser) noexcept {
  // A static byte stands in for an empty buffer so that success never answers null.
  static uint8_t empty = 0;
  if (parser == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  setRc(rc, CCI_RC_SUCCESS);
  // Growing the output can move its bytes, so a pointer obtained while writing has to be fetched
  // again after cpiAppendToBuffer.
  if (parser->writing) return parser->output.empty() ? &empty : parser->output.data();
  return parser->input != nullptr ? parser->input : &empty;
}

int32_t cpiBufferSize(int* rc, CciParser* parser) noexcept {
  if (parser == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  // The cast loses nothing as long as the output grows through cpiAppendToBuffer, which keeps it
  // within INT32_MAX bytes.
  return parser->writing ? static_cast<int32_t>(parser->output.size()) : parser->inputSize;
}

void cpiAppendToBuffer(int* rc, CciParser* parser, const void* bytes, int32_t count) noexcept {
  if (parser == nullptr || count < 0 || (count > 0 && bytes == nullptr)) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  // Only a parser that is writing has an output to add to; a parser reading its input is refused
  // and its input stays as it is.
  if (!parser->writing) {
    setRc(rc, CCI_RC_REFUSED);
    return;
  }
  // The output's size is reported as a 32-bit count: refuse to grow past it.
  if (static_cast<size_t>(count) > static_cast<size_t>(INT32_MAX) - parser->output.size()) {
    // The room left is found by subtraction, so the test itself cannot overflow: with 2147483640
    // bytes held, 7 more are accepted and 8 are refused. Nothing has been appended at this point.
    setRc(rc, CCI_RC_NO_MEMORY);
    return;
  }
  try {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // With a count of 0 the pointer may be null; null plus 0 is a valid empty range and nothing is
    // inserted.
    parser->output.insert(parser->output.end(), p, p + count);
    setRc(rc, CCI_RC_SUCCESS);
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  }
}

// ---- navigation ------------------------------------------------------------------------

CciElement* cpiRootElement(int* rc, CciParser* parser) noexcept {
  if (parser == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return parser->root;
}

// The condition is needed in each of these navigation calls because the argument is evaluated
// before answer() can test the element for null.
CciElement* cpiParent(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? e->parent : nullptr);
}
CciElement* cpiFirstChild(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? e->firstChild : nullptr);
}
CciElement* cpiLastChild(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? host::lastChildOf(e) : nullptr);
}
CciElement* cpiNextSibling(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? e->next : nullptr);
}
CciElement* cpiPreviousSibling(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? host::previousOf(e) : nullptr);
}
CciElement* cniFirstChild(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? e->firstChild : nullptr);
}
CciElement* cniNextSibling(int* rc, CciElement* e) noexcept {
  return host::answer(rc, e, e ? e->next : nullptr);
}

// ---- reading an element ----------------------------------------------------------------

int32_t cpiElementType(int* rc, CciElement* element) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return element->type;
}

int32_t cniElementValueType(int* rc, CciElement* element) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    // An element without a value gives the same answer, so only rc tells the two apart.
    return CNI_VALUE_TYPE_NONE;
  }
  setRc(rc, CCI_RC_SUCCESS);
  switch (host::valueKindOf(element)) {
    case host::ValueKind::kCharacter:
      return CNI_VALUE_TYPE_CHARACTER;
    case host::ValueKind::kInteger:
      return CNI_VALUE_TYPE_INTEGER;
    // The switch has no default label, which lets a compiler warn when a kind is added to
    // ValueKind and not handled here.
    case host::ValueKind::kNone:
      break;
  }
  return CNI_VALUE_TYPE_NONE;
}

int32_t cpiElementName(int* rc, CciElement* element, char16_t* buffer, int32_t length) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  std::u16string_view name = host::nameOf(element);
  return host::copyOut(rc, name.data(), static_cast<int32_t>(name.size()), buffer, length);
}

// Values are not converted: an integer element and one without a value both give
// CCI_RC_WRONG_TYPE. The count answered with success includes the terminator, as in copyOut.
int32_t cpiElementCharacterValue(int* rc, CciElement* element, char16_t* buffer,
                                 int32_t length) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  if (host::valueKindOf(element) != host::ValueKind::kCharacter) {
    setRc(rc, CCI_RC_WRONG_TYPE);
    return 0;
  }
  std::u16string_view text = host::textOf(element);
  return host::copyOut(rc, text.data(), static_cast<int32_t>(text.size()), buffer, length);
}

// 0 is both a possible value and the answer of a failed call, so the caller has to look at rc.
int64_t cpiElementIntegerValue(int* rc, CciElement* element) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  if (host::valueKindOf(element) != host::ValueKind::kInteger) {
    setRc(rc, CCI_RC_WRONG_TYPE);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return element->integer;
}

namespace host {
namespace {

// What cpiViewElement shows of an element.
// tableMatches: `table` is the set of names of the element's tree.
// Each field of the view stored once: a view is written for every child a writer lists.
void viewOf(const Element* element, bool tableMatches, CpiElementView* view) {
  const uint32_t id = Tree::tableIdOf(element);
  view->type = element->type;
  // An id has a meaning only in the table it came from. With a serial that is not this tree's, or
  // a name that has no id in the table, the caller gets CPI_NO_NAME_ID and has to read the name
  // itself.
  view->nameId = tableMatches && id != NameTable::kNone ? id : CPI_NO_NAME_ID;
  switch (valueKindOf(element)) {
    case ValueKind::kCharacter: {
      const std::u16string_view text = textOf(element);
      view->valueType = CNI_VALUE_TYPE_CHARACTER;
      // The text is lent, not copied: the view points at what textOf answers, and count, not a
      // terminator, says where it ends.
      view->text = text.data();
      view->count = static_cast<int32_t>(text.size());  // the tree keeps texts below INT32_MAX
      view->integer = 0;
      return;
    }
    case ValueKind::kInteger:
      view->valueType = CNI_VALUE_TYPE_INTEGER;
      view->integer = element->integer;
      break;
    case ValueKind::kNone:
      view->valueType = CNI_VALUE_TYPE_NONE;
      view->integer = 0;
      break;
  }
  // Integer elements and those without a value come here; the character case has returned already,
  // which keeps its text and count from being overwritten.
  view->text = nullptr;
  view->count = 0;
}

}  // namespace
}  // namespace host

void cpiViewElement(int* rc, CciElement* element, uint64_t table, CpiElementView* view) noexcept {
  if (element == nullptr || view == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  host::viewOf(element, table == host::treeOf(element)->names().serial(), view);
  setRc(rc, CCI_RC_SUCCESS);
}

// Answers how many children there are, not how many were written: with 5 children and a capacity
// of 3, three views are filled and the answer is 5, so the caller can tell that some are missing.
// A capacity of 0 with null arrays only counts.
int32_t cpiViewChildren(int* rc, CciElement* parent, uint64_t table, CpiElementView* views,
                        CciElement** children, int32_t capacity) noexcept {
  if (parent == nullptr || capacity < 0 ||
      (capacity > 0 && (views == nullptr || children == nullptr))) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  int32_t count = 0;
  // Children lie in their parent's tree.
  const bool tableMatches = table == host::treeOf(parent)->names().serial();
  CciElement* child = parent->firstChild;
  // Those there is room for, each view written once; then the rest only counted.
  for (; child != nullptr && count < capacity; child = child->next, ++count) {
    host::viewOf(child, tableMatches, &views[count]);
    children[count] = child;
  }
  // Goes on from the child where the first loop stopped, so each child is counted once.
  for (; child != nullptr; child = child->next) {
    if (count == INT32_MAX) break;  // more children than a count can say: as many as it can
    ++count;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return count;
}

// ---- building the tree -----------------------------------------------------------------

CciElement* cpiCreateAndInitializeElement(int* rc, CciParser* parser, int32_t type,
                                          const char16_t* name, int32_t ownedByParser,
                                          int32_t complete) noexcept {
  if (parser == nullptr || parser->tree == nullptr || !host::validElementType(type) ||
      (ownedByParser != 0 && ownedByParser != 1) || (complete != 0 && complete != 1)) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  try {
    // No parent is given: the element is put in place later by cpiAddAsFirstChild,
    // cpiAddAsLastChild or cpiAddAfter. With ownedByParser 0 the tree gets a null owner.
    CciElement* element = parser->tree->createTerminated(
        type, name, ownedByParser == 1 ? parser : nullptr, complete == 1, parser->names);
    setRc(rc, CCI_RC_SUCCESS);
    return element;
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  } catch (const std::length_error&) {
    // An exception that leaves a noexcept function ends the program, so these have to become codes
    // here. Both this type and std::invalid_argument derive from std::logic_error; a handler for
    // that base placed above them would merge the two codes.
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
  } catch (const std::invalid_argument&) {
    setRc(rc, CCI_RC_REFUSED);  // another parser's tree
  }
  return nullptr;
}

void cpiAddAsFirstChild(int* rc, CciElement* parent, CciElement* element) noexcept {
  if (parent == nullptr || element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  // Whether the link is allowed is the tree's decision; its false becomes CCI_RC_REFUSED, which a
  // caller can tell from the null arguments rejected above.
  setRc(rc, host::treeOf(parent)->addAsFirstChild(parent, element) ? CCI_RC_SUCCESS : CCI_RC_REFUSED);
}

void cpiAddAsLastChild(int* rc, CciElement* parent, CciElement* element) noexcept {
  if (parent == nullptr || element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  setRc(rc, host::treeOf(parent)->addAsLastChild(parent, element) ? CCI_RC_SUCCESS : CCI_RC_REFUSED);
}

void cpiAddAfter(int* rc, CciElement* element, CciElement* newElement) noexcept {
  if (element == nullptr || newElement == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return;
  }
  setRc(rc, host::treeOf(element)->addAfter(element, newElement) ? CCI_RC_SUCCESS : CCI_RC_REFUSED);
}

void cpiSetCharacterValueFromBuffer(int* rc, CciElement* element, const char16_t* value,
                                    int32_t count) noexcept {
  host::setValue(rc, element, value, count);
}

// Shares setValue with cpiSetCharacterValueFromBuffer, so a change there alters both calls.
void cpiSetElementCharacterValue(int* rc, CciElement* element, const char16_t* value,
                                 int32_t count) noexcept {
  host::setValue(rc, element, value, count);
}

CciElement* cpiAddNameValueChild(int* rc, CciParser* parser, CciElement* parent,
                                 const char16_t* name, const char16_t* value,
                                 int32_t count) noexcept {
  // The checks of the three calls it stands for, in their order, before anything is made:
  // a failing call makes nothing here either.
  if (parser == nullptr || parser->tree == nullptr || (count > 0 && value == nullptr) ||
      parent == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  host::Tree* tree = parser->tree;
  // A tree without an owner takes children from any parser that points at it, one with an owner
  // only from that parser. The parent must lie in the same tree.
  if (host::treeOf(parent) != tree || (tree->owner() != nullptr && tree->owner() != parser)) {
    setRc(rc, CCI_RC_REFUSED);
    return nullptr;
  }
  try {
    CciElement* element = tree->addNameValueChild(parent, name, value, count, parser, parser->names);
    setRc(rc, CCI_RC_SUCCESS);
    return element;
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  } catch (const std::length_error&) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
  }
  return nullptr;
}

uint64_t cpiNameTable(int* rc, CciParser* parser) noexcept {
  if (parser == nullptr || parser->tree == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  // Callers hand this number back as their table argument. The run functions refuse one that does
  // not match, while the view functions still succeed and leave the name ids out.
  return parser->tree->names().serial();
}

uint32_t cpiNameId(int* rc, CciParser* parser, const char16_t* name) noexcept {
  if (parser == nullptr || parser->tree == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  try {
    const uint32_t id = parser->tree->tableNameId(name, parser->names);
    // The internal mark for "no id" is not passed out: the caller gets 0 and CCI_RC_REFUSED.
    if (id == host::NameTable::kNone) {
      setRc(rc, CCI_RC_REFUSED);
      return 0;
    }
    setRc(rc, CCI_RC_SUCCESS);
    return id;
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  } catch (const std::length_error&) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
  }
  return 0;
}

namespace {

// cpiAddElements and cpiAddElementsAt: the arguments every run needs, then the run.
template <class Build>
CciElement* addRun(int* rc, CciParser* parser, CciElement* parent, uint64_t table, bool sound,
                   const Build& build) {
  // sound carries the checks that only the calling function can make on its arrays, so that they
  // are reported together with the null pointers and before the tree is looked at.
  if (parser == nullptr || parser->tree == nullptr || parent == nullptr || !sound) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  host::Tree* tree = parser->tree;
  // The steps name their elements by ids, which would mean other names in another table; hence the
  // serial has to match as well as the tree and its owner.
  if (host::treeOf(parent) != tree || (tree->owner() != nullptr && tree->owner() != parser) ||
      table != tree->names().serial()) {
    setRc(rc, CCI_RC_REFUSED);
    return nullptr;
  }
  try {
    CciElement* current = build(*tree);
    // A null from the tree, without an exception, means that it did not accept the steps or
    // values.
    setRc(rc, current != nullptr ? CCI_RC_SUCCESS : CCI_RC_INVALID_ARGUMENT);
    return current;
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  }
  return nullptr;
}

}  // namespace

CciElement* cpiAddElements(int* rc, CciParser* parser, CciElement* parent, uint64_t table,
                           const CpiElementStep* steps, int32_t count) noexcept {
  // The lambda captures by reference, which is valid because addRun calls it before it returns. A
  // null steps pointer passes only with a count of 0.
  return addRun(rc, parser, parent, table, count >= 0 && (count == 0 || steps != nullptr),
                [&](host::Tree& tree) { return tree.addSteps(parent, steps, count, parser); });
}

CciElement* cpiAddElementsAt(int* rc, CciParser* parser, CciElement* parent, uint64_t table,
                             const CpiElementStepAt* steps, int32_t count,
                             const char16_t* values, int32_t valueCount) noexcept {
  const bool sound = count >= 0 && (count == 0 || steps != nullptr) && valueCount >= 0 &&
                     (valueCount == 0 || values != nullptr);
  return addRun(rc, parser, parent, table, sound, [&](host::Tree& tree) {
    return tree.addStepsAt(parent, steps, count, values, valueCount, parser);
  });
}

CpiRunLayout* cpiPrepareRun(int* rc, CciParser* parser, uint64_t table,
                            const CpiElementStepAt* steps, int32_t count) noexcept {
  if (parser == nullptr || parser->tree == nullptr || count < 0 ||
      (count > 0 && steps == nullptr)) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return nullptr;
  }
  // No parent or owner is checked, because nothing is added to the tree yet: a layout depends on
  // the name table alone. addRun makes those checks when the layout is used.
  if (table != parser->tree->names().serial()) {
    setRc(rc, CCI_RC_REFUSED);
    return nullptr;
  }
  try {
    bool tooLarge = false;
    std::unique_ptr<CpiRunLayout> layout =
        host::prepareRun(parser->tree->names(), steps, count, tooLarge);
    // prepareRun answers null for two reasons, and tooLarge tells them apart: a run that is too
    // large is refused, any other is an invalid argument.
    if (layout == nullptr) {
      setRc(rc, tooLarge ? CCI_RC_REFUSED : CCI_RC_INVALID_ARGUMENT);
      return nullptr;
    }
    setRc(rc, CCI_RC_SUCCESS);
    // Ownership passes to the caller, who gives the layout back through cpiFreeRun. Until this
    // line the unique_ptr frees it on every way out.
    return layout.release();
  } catch (const std::bad_alloc&) {
    setRc(rc, CCI_RC_NO_MEMORY);
  }
  return nullptr;
}

CciElement* cpiAddPreparedRun(int* rc, CciParser* parser, CciElement* parent,
                              const CpiRunLayout* layout, const char16_t* values,
                              int32_t valueCount) noexcept {
  const bool sound = layout != nullptr && valueCount >= 0 && (valueCount == 0 || values != nullptr);
  // layout->table is read before addRun can check anything, so a null layout must not get that
  // far. The 0 used in its place is never compared, since addRun rejects an unsound call first.
  // The layout stays the caller's and is not freed here.
  return addRun(rc, parser, parent, sound ? layout->table : 0, sound, [&](host::Tree& tree) {
    return tree.addPrepared(parent, *layout, values, valueCount, parser);
  });
}

// Null is accepted, as delete does nothing with it. A layout must be freed once only, and not used
// in cpiAddPreparedRun afterwards.
void cpiFreeRun(CpiRunLayout* layout) noexcept { delete layout; }

// ---- completion flags ------------------------------------------------------------------

void cpiSetElementCompletePrevious(int* rc, CciElement* element, int32_t value) noexcept {
  if (!host::flagArguments(rc, element, value)) return;
  element->completePrevious = value == 1;
  // The tree is told each time a flag is set to 0, even if it was 0 already, and not when it is
  // set to 1. Code that clears these flags elsewhere has to tell it too.
  if (value != 1) host::treeOf(element)->noteFlagCleared();
}

void cpiSetElementCompleteNext(int* rc, CciElement* element, int32_t value) noexcept {
  if (!host::flagArguments(rc, element, value)) return;
  element->completeNext = value == 1;
  if (value != 1) host::treeOf(element)->noteFlagCleared();
}

int32_t cpiElementCompletePrevious(int* rc, CciElement* element) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return element->completePrevious ? 1 : 0;
}

int32_t cpiElementCompleteNext(int* rc, CciElement* element) noexcept {
  if (element == nullptr) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return element->completeNext ? 1 : 0;
}

// ---- code pages ------------------------------------------------------------------------

int32_t cciMbsToUcs(int* rc, const void* bytes, char16_t* buffer, int32_t count,
                    int32_t ccsid) noexcept {
  if (count < 0 || (count > 0 && (bytes == nullptr || buffer == nullptr))) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  // One count serves both sides: 4 bytes are read into room for 4 characters, and no terminator is
  // added here.
  if (!host::bytesToUtf16(ccsid, static_cast<const uint8_t*>(bytes), buffer, count)) {
    setRc(rc, CCI_RC_CONVERSION);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return count;
}

int32_t cciUcsToMbs(int* rc, const char16_t* text, void* buffer, int32_t count,
                    int32_t ccsid) noexcept {
  if (count < 0 || (count > 0 && (text == nullptr || buffer == nullptr))) {
    setRc(rc, CCI_RC_INVALID_ARGUMENT);
    return 0;
  }
  // A failed conversion answers 0, and so does a successful one with a count of 0, so the caller
  // has to look at rc.
  if (!host::utf16ToBytes(ccsid, text, static_cast<uint8_t*>(buffer), count)) {
    setRc(rc, CCI_RC_CONVERSION);
    return 0;
  }
  setRc(rc, CCI_RC_SUCCESS);
  return count;
}

// ---- exceptions ------------------------------------------------------------------------

void cciThrowException(int* /*rc*/, int type, const char* sourceFile, int line,
                       const char* function, const char16_t* catalog, uint32_t messageNumber,
                       const char* traceText, ...) {
  std::vector<std::string> inserts;
  va_list args;
  va_start(args, traceText);
  try {
    // The inserts end at the first null pointer, which the caller must pass as a pointer even when
    // there are no inserts; without it va_arg would read past the arguments given.
    for (const char* insert = va_arg(args, const char*); insert != nullptr;
         insert = va_arg(args, const char*)) {
      inserts.emplace_back(insert);
    }
  } catch (...) {
    // emplace_back can run out of memory, and va_end has to be called before the function is left
    // by that way too.
    va_end(args);
    throw;
  }
  va_end(args);
  // The exception holds its own copies of the texts, so the plug-in's buffers need not outlive the
  // call. The function is not noexcept, because the exception has to pass through it to the
  // caller.
  throw host::ParseException(type, host::narrow(sourceFile), line, host::narrow(function),
                             std::u16string(host::terminated(catalog)), messageNumber,
                             host::narrow(traceText), std::move(inserts));
}
