#include "views.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "al3/segment.h"
#include "codepage.h"
#include "mtd/file_io.h"
#include "render.h"
#include "render_internal.h"
#include "views_typing.h"

namespace host {

using namespace view_typing;

namespace {

// Columns of a 2TCG segment that hold its version list, as the writer copies them.
constexpr size_t kVersionListStart = al3::kVersionListOffset;
constexpr size_t kVersionListLength = al3::kWrittenVersionListLength;
constexpr int32_t kSelectorCodePage = 437;
constexpr std::u16string_view kTransactionName = u"Tran";

bool isVersionDigit(uint8_t c) { return c >= 0x31 && c <= 0x7F; }

// UTF-16 -> code page 437 bytes, one for one; units it cannot carry become its substitute.
std::string toSelectorBytes(std::u16string_view text) {
  std::string out(text.size(), '\0');
  if (!text.empty() &&
      !utf16ToBytes(kSelectorCodePage, text.data(), reinterpret_cast<uint8_t*>(out.data()),
                    static_cast<int32_t>(text.size()))) {
    out.assign(text.size(), '?');
  }
  return out;
}

std::u16string fromSelectorBytes(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  if (!bytes.empty() &&
      !bytesToUtf16(kSelectorCodePage, reinterpret_cast<const uint8_t*>(bytes.data()), out.data(),
                    static_cast<int32_t>(bytes.size()))) {
    out.assign(bytes.size(), u'?');
  }
  return out;
}

// ---- building the view ------------------------------------------------------------------------

using render_detail::treeInteger;
using render_detail::treeName;
using render_detail::treeText;
using render_detail::treeType;

// The children of a tree node one after another: a Node's vector, or an element's siblings.
struct NodeChildren {
  const Node* at;
  const Node* end;
  bool done() const { return at == end; }
  const Node& get() const { return *at; }
  void advance() { ++at; }
  // Whether the current child is the last.
  bool last() const { return at + 1 == end; }
};
NodeChildren childrenOf(const Node& node) {
  return {node.children.data(), node.children.data() + node.children.size()};
}

struct ElementChildren {
  const Element* at;
  bool done() const { return at == nullptr; }
  const Element& get() const { return *at; }
  void advance() { at = at->next; }
  bool last() const { return at->next == nullptr; }
};
ElementChildren childrenOf(const Element& element) { return {element.firstChild}; }

template <typename Tree>
bool hasNoChildren(const Tree& node) {
  return childrenOf(node).done();
}

template <typename Tree>
bool isField(const Tree& node) {
  return treeType(node) != NodeType::kName || treeText(node) || treeInteger(node) != nullptr;
}

// A node's value as text: its characters, an integer's digits (written into digits), or
// nothing.
struct ValueText {
  char16_t digits[24];
  std::u16string_view text;
};
template <typename Tree>
std::u16string_view valueText(const Tree& node, ValueText& into) {
  if (const auto text = treeText(node)) return std::u16string_view(*text);
  if (const int64_t* integer = treeInteger(node)) {
    char narrow[24];
    const char* end = std::to_chars(narrow, narrow + sizeof narrow, *integer).ptr;
    const auto size = static_cast<size_t>(end - narrow);
    for (size_t k = 0; k < size; ++k) into.digits[k] = static_cast<char16_t>(narrow[k]);
    return std::u16string_view(into.digits, size);
  }
  return std::u16string_view();
}

template <typename Tree>
const Tree* childNamed(const Tree& node, std::u16string_view name) {
  for (auto child = childrenOf(node); !child.done(); child.advance()) {
    if (treeName(child.get()) == name) return &child.get();
  }
  return nullptr;
}

// a + b, or -1 when either is -1 or the sum leaves the range of columns a segment can have.
int64_t addColumns(int64_t a, int64_t b) {
  constexpr int64_t kLimit = int64_t{1} << 40;
  if (a < 0 || b < 0 || a > kLimit || b > kLimit) return -1;
  return a + b;
}

int64_t column(int64_t base, const mtd::MtdEntry& e, int64_t occurrence) {
  if (e.ofs < 0 || e.leng < 0) return -1;
  return addColumns(addColumns(base, e.ofs), occurrence * e.leng);
}

// The element in which the plug-in keeps what a segment holds beyond its metadata's length.
constexpr char16_t kExtraElementName[] = u"Extra\u2026";

// The fields of one segment, written over those a reused view held before: a slot is filled
// and kept only when its field is not left out, and what is left over goes at the end.
class FieldSlots {
 public:
  explicit FieldSlots(std::vector<ViewField>& fields) : fields_(fields) {}
  ViewField& next() {
    if (count_ == fields_.size()) fields_.emplace_back();
    return fields_[count_];
  }
  void keep() { ++count_; }
  void clear() { count_ = 0; }
  void finish() { fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(count_), fields_.end()); }

 private:
  std::vector<ViewField>& fields_;
  size_t count_ = 0;
};

// A text field of a segment whose fields are not typed.
void keepTextField(FieldSlots& slots, std::u16string_view name, std::u16string_view text) {
  ViewField& field = slots.next();
  field.name.assign(name);
  assignText(text, FieldType::kText, field.value);
  field.label.reset();
  field.text.reset();
  field.coded = false;
  slots.keep();
}

// Names compared as bytes: the character-wise comparison of UTF-16 strings is a loop the
// compiler does not widen, and the walk compares a name for every member of every segment.
bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The ids of a layout's entry names in the name table of a message's elements, kept per
// thread: an element matches an entry when its id is the entry's, which spares reading the
// element's name from the table and comparing it. An entry whose name the table did not have
// when its ids were taken, and an element whose name its tree keeps itself, are compared by
// name.
class LayoutIds {
 public:
  const uint32_t* of(const ViewMetadata::Layout& layout, const NameTable& table) {
    // Layouts of metadata directories long gone are not kept for ever.
    if (byLayout_.size() >= kMaxLayouts && byLayout_.count(&layout) == 0) byLayout_.clear();
    Ids& ids = byLayout_[&layout];
    // By serial: another layout may be made later at the address of one gone.
    if (ids.layout != layout.serial || ids.table != table.serial()) {
      ids.layout = layout.serial;
      ids.table = table.serial();
      ids.ids.clear();
      for (const std::u16string& name : layout.names) {
        ids.ids.push_back(table.find(name, hashName(name)));
      }
    }
    return ids.ids.data();
  }

 private:
  static constexpr size_t kMaxLayouts = 4096;
  struct Ids {
    uint64_t layout = 0;  // its serial
    uint64_t table = 0;
    std::vector<uint32_t> ids;
  };
  std::map<const ViewMetadata::Layout*, Ids> byLayout_;
};

LayoutIds& threadLayoutIds() {
  thread_local LayoutIds ids;
  return ids;
}

// Whether a member is the entry's: by id where both have one, else by name.
bool isEntry(const Node& node, std::u16string_view name, const uint32_t*, size_t) {
  return sameName(node.name, name);
}

bool isEntry(const Element& element, std::u16string_view name, const uint32_t* ids,
             size_t entry) {
  const uint32_t id = Tree::tableIdOf(&element);
  if (ids != nullptr && id != NameTable::kNone && ids[entry] != NameTable::kNone) {
    return id == ids[entry];
  }
  return sameName(nameOf(&element), name);
}

template <typename Tree>
class SegmentWalk {
 public:
  // image: the segment's first columns, filled in from the fields found at them. Fields that
  // lie wholly inside the first headerLength columns are the header's, not listed. ids: the
  // ids of the layout's names in the elements' table (LayoutIds), or null.
  SegmentWalk(const ViewMetadata::Layout& layout, const uint32_t* ids, const ViewMetadata& metadata,
              int32_t ccsid, int centuryPivot, std::u16string* image, int64_t headerLength,
              FieldSlots& fields)
      : layout_(layout),
        ids_(ids),
        metadata_(metadata),
        ccsid_(ccsid),
        centuryPivot_(centuryPivot),
        image_(image),
        headerLength_(headerLength),
        fields_(fields) {}

  // Matches the siblings from `siblings` on with the entries from..to (walking siblingNext),
  // as the plug-in built them; false when the tree does not follow the entries.
  template <typename Children>
  bool walk(int32_t from, int32_t to, Children& siblings, int64_t base) {
    const auto& entries = layout_.entries;
    int32_t i = from;
    while (i < to) {
      const mtd::MtdEntry& e = entries[static_cast<size_t>(i)];
      const std::u16string& name = layout_.names[static_cast<size_t>(i)];
      const int64_t count = e.occ < 2 ? 1 : e.occ;
      for (int64_t k = 0; k < count; ++k) {
        const bool matches =
            !siblings.done() && isEntry(siblings.get(), name, ids_, static_cast<size_t>(i));
        if (!matches) {
          // A filler's elements are left out of the tree when the plug-in skips fillers.
          if (k == 0 && e.childFirst == 0 && (e.flags2 & mtd::kFiller)) break;
          if (siblings.done() && (k > 0 || i > from)) {
            // The members end early: a segment shorter than its metadata, of which the
            // plug-in builds only what lies inside it.
            ended_ = true;
            return true;
          }
          return false;
        }
        const Tree& node = siblings.get();
        siblings.advance();
        if (e.childFirst == 0) {
          addField(node, static_cast<size_t>(i), column(base, e, k));
        } else {
          auto inner = childrenOf(node);
          const int64_t groupBase = addColumns(base, k * static_cast<int64_t>(e.leng < 0 ? 0 : e.leng));
          if (!walk(e.childFirst, e.childLast + 1, inner, groupBase)) return false;
          if (!inner.done()) return false;
          if (ended_) return true;  // a group cut by the segment's end is the last thing built
        }
      }
      i = e.siblingNext == 0 ? to : e.siblingNext;
    }
    return true;
  }

  // Whether the members ended before the entries did.
  bool ended() const { return ended_; }

 private:
  void addField(const Tree& node, size_t index, int64_t at) {
    const mtd::MtdEntry& e = layout_.typing[index];
    const std::u16string& name = layout_.names[index];
    ValueText digits;
    const std::u16string_view text = valueText(node, digits);
    if (image_ != nullptr && at >= 0) {
      for (size_t c = 0; c < text.size() && static_cast<uint64_t>(at) + c < image_->size(); ++c) {
        (*image_)[static_cast<size_t>(at) + c] = text[c];
      }
    }
    if (at >= 0 && e.leng >= 0 && at + e.leng <= headerLength_) return;
    ViewField& field = fields_.next();
    if (const int64_t* integer = treeInteger(node)) {
      if (e.flags2 & mtd::kFiller) return;
      const int64_t v = *integer;
      const uint64_t magnitude = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
      number(v < 0, digitsOf(magnitude).view(), 0, field.value);
    } else if (!typeFieldInto(text, e, ccsid_, centuryPivot_, field.value)) {
      return;
    }
    field.name.assign(name);
    field.label.reset();
    field.text.reset();
    field.coded = false;
    if (metadata_.hasLabels()) {
      if (const FieldLabel* line = layout_.labels[index]) field.label = line->description;
      if (layout_.coded[index]) {
        field.coded = true;
        if (const std::u16string* description = metadata_.codeText(
                layout_.file, escapeText(name, EscapeContext::kJson), text)) {
          field.text = *description;
        }
      }
    }
    fields_.keep();
  }

  const ViewMetadata::Layout& layout_;
  const uint32_t* ids_;
  const ViewMetadata& metadata_;
  int32_t ccsid_;
  int centuryPivot_;
  std::u16string* image_;
  int64_t headerLength_;
  FieldSlots& fields_;
  bool ended_ = false;
};

// Every field below node (node included) as text, in tree order, as when no layout is known.
// Iterative: a tree read from a file may nest deeper than the stack would allow.
void textFields(const Node& top, FieldSlots& fields) {
  std::vector<const Node*> pending{&top};
  while (!pending.empty()) {
    const Node& node = *pending.back();
    pending.pop_back();
    if (isField(node)) {
      ValueText digits;
      const std::u16string_view text = valueText(node, digits);
      if (!isBlankOrUnknown(text)) keepTextField(fields, node.name, cutTrailingBlanks(text));
    }
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
}

// The same over a message's elements, in tree order by their links: no stack at all.
void textFields(const Element& top, FieldSlots& fields) {
  const Element* node = &top;
  while (node != nullptr) {
    if (isField(*node)) {
      ValueText digits;
      const std::u16string_view text = valueText(*node, digits);
      if (!isBlankOrUnknown(text)) keepTextField(fields, nameOf(node), cutTrailingBlanks(text));
    }
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != &top && node->next == nullptr) node = node->parent;
    node = node == &top ? nullptr : node->next;
  }
}

// The version character of a segment element, from its Header.Version field: the first
// character when it is above "0" and stands for a code page 437 byte 0x31-0x7F.
template <typename Tree>
char versionCharacterOf(const Tree& segment) {
  const Tree* header = childNamed(segment, u"Header");
  const Tree* version = header != nullptr ? childNamed(*header, u"Version") : nullptr;
  if (version == nullptr) return 0;
  ValueText digits;
  const std::u16string_view text = valueText(*version, digits);
  if (text.empty() || text[0] <= u'0') return 0;
  const std::string byte = toSelectorBytes(text.substr(0, 1));
  return isVersionDigit(static_cast<uint8_t>(byte[0])) ? byte[0] : 0;
}

// The segment's own length from its Header's Length field; -1 when it has none.
template <typename Tree>
int64_t headerLengthOf(const Tree& segment) {
  const Tree* header = childNamed(segment, u"Header");
  const Tree* length = header != nullptr ? childNamed(*header, u"Length") : nullptr;
  if (length == nullptr) return -1;
  int64_t value = 0;
  bool digits = false;
  ValueText integer;
  for (char16_t c : valueText(*length, integer)) {
    if (c == u' ' && !digits) continue;
    if (c < u'0' || c > u'9' || value > 99999) break;
    value = value * 10 + (c - u'0');
    digits = true;
  }
  return digits ? value : -1;
}

// "910" and the VERNO field's value right-aligned in two characters behind zero digits; the
// selector stays as it was when the segment has no VERNO field.
template <typename Tree>
void setVersionFromTree(std::string& selector, const Tree& segment) {
  const Tree* field = childNamed(segment, u"VERNO");
  if (field == nullptr) return;
  ValueText digits;
  std::string text = toSelectorBytes(valueText(*field, digits).substr(0, 2));
  selector = std::string(al3::kGroupStandard) + std::string(2 - text.size(), '0') + text;
}

// Whether a segment of this code has the 30-character header: its level digit is 4-9.
bool hasLongHeader(std::u16string_view code) {
  return !code.empty() && code[0] >= u'4' && code[0] <= u'9';
}

// The header columns of a segment from its first characters (blanks where they end early),
// written over header.
void readHeader(std::u16string_view head, SegmentHeader& header) {
  header.present = true;
  auto columns = [&](std::u16string& out, int32_t at, int32_t length) {
    out.assign(static_cast<size_t>(length), u' ');
    for (int32_t k = 0; k < length && static_cast<size_t>(at + k) < head.size(); ++k) {
      out[static_cast<size_t>(k)] = head[static_cast<size_t>(at + k)];
    }
  };
  columns(header.level, al3::kLevelOffset, al3::kLevelLength);
  columns(header.iteration, al3::kIterationOffset, al3::kIterationLength);
  columns(header.parentCode, al3::kParentCodeOffset, al3::kCodeLength);
  columns(header.parentLevel, al3::kParentLevelOffset, al3::kLevelLength);
  columns(header.parentIteration, al3::kParentIterationOffset, al3::kIterationLength);
}

void clearHeader(SegmentHeader& header) {
  header.present = false;
  header.level.clear();
  header.iteration.clear();
  header.parentCode.clear();
  header.parentLevel.clear();
  header.parentIteration.clear();
}

bool isBlank(std::u16string_view text) {
  for (char16_t c : text) {
    if (c != u' ') return false;
  }
  return true;
}

// Each segment's parent: the last earlier segment of its transaction that its reference names.
void linkParents(std::vector<ViewSegment>& segments) {
  for (size_t i = 0; i < segments.size(); ++i) {
    ViewSegment& child = segments[i];
    const SegmentHeader& h = child.header;
    if (!h.present || isBlank(h.parentCode)) continue;
    for (size_t j = i; j-- > 0;) {
      const ViewSegment& earlier = segments[j];
      if (earlier.transaction != child.transaction) continue;
      if (earlier.header.present && earlier.code == h.parentCode &&
          earlier.header.level == h.parentLevel &&
          earlier.header.iteration == h.parentIteration) {
        child.parent = j;
        break;
      }
    }
  }
}

const uint32_t* idsOf(const Node&, const ViewMetadata::Layout&) {
  return nullptr;
}

const uint32_t* idsOf(const Element& root, const ViewMetadata::Layout& layout) {
  return threadLayoutIds().of(layout, treeOf(&root)->names());
}

// The view of the tree under root, written over view (whose storage is reused).
template <typename Tree>
void buildView(const Tree& root, ViewMetadata& metadata, const ViewBuildOptions& options,
               FieldsView& view) {
  view.source = options.source;
  std::string headerVersion;
  std::string transactionVersion;
  std::string versionList;
  size_t transactions = 0;
  size_t segments = 0;
  // The columns the view reads from the fields (the version list of a 2TCG, the header),
  // reused from segment to segment.
  std::u16string image;

  auto addSegment = [&](const Tree& element, size_t transaction) {
    if (segments == view.segments.size()) view.segments.emplace_back();
    ViewSegment& segment = view.segments[segments];
    segment.index = segments++;
    segment.transaction = transaction;
    segment.metadataFile.clear();
    segment.typed = false;
    segment.tolerated = false;
    segment.parent.reset();
    clearHeader(segment.header);
    const std::u16string_view name = treeName(element);
    std::string code;  // code page 437 bytes
    if (segment.index < options.segmentCodes.size()) {
      segment.code = utf8ToUtf16(options.segmentCodes[segment.index]);
      code = toSelectorBytes(segment.code);
    } else if (name.size() >= 5 && name[0] == u'_') {
      segment.code.assign(name.substr(1, 4));
      code = toSelectorBytes(segment.code);
    } else {
      code = metadata.findSegmentCode(toSelectorBytes(name));
      segment.code = fromSelectorBytes(code);
    }

    const std::string* selector = &versionList;
    if (code == al3::kMessageHeader.text()) {
      setVersionFromTree(headerVersion, element);
      selector = &headerVersion;
    } else if (code == al3::kMessageTrailer.text()) {
      selector = &headerVersion;
    } else if (code == al3::kTransactionHeader.text()) {
      setVersionFromTree(transactionVersion, element);
      selector = &transactionVersion;
    } else if (code == al3::kVersionListGroup.text()) {
      selector = &transactionVersion;
    }

    const bool longHeader = hasLongHeader(segment.code);
    const int64_t headerLength = longHeader ? al3::kLongHeaderLength : al3::kShortHeaderLength;
    const std::u16string* given = segment.index < options.segmentHeaders.size() &&
                                          !options.segmentHeaders[segment.index].empty()
                                      ? &options.segmentHeaders[segment.index]
                                      : nullptr;
    const ViewMetadata::Layout* layout = nullptr;
    if (!code.empty()) layout = metadata.resolve(*selector, code, versionCharacterOf(element));
    FieldSlots fields(segment.fields);
    bool typed = false;
    if (layout) {
      segment.metadataFile = layout->file;
      const mtd::MtdEntry& record = layout->entries[0];
      const bool versions = code == al3::kVersionListGroup.text();
      image.assign(versions ? kVersionListStart + kVersionListLength
                            : static_cast<size_t>(al3::kLongHeaderLength),
                   u' ');
      SegmentWalk<Tree> walk(*layout, idsOf(root, *layout), metadata, options.ccsid,
                             options.centuryPivot, &image, headerLength, fields);
      // Entry 0 is the segment element itself; its members are matched with its children.
      auto members = childrenOf(element);
      bool extra = false;
      if (record.childFirst != 0 &&
          walk.walk(record.childFirst, record.childLast + 1, members, 0)) {
        // What a longer segment holds beyond its metadata's length comes last, in one element.
        extra = !walk.ended() && !members.done() && members.last() &&
                treeName(members.get()) == kExtraElementName;
        typed = members.done() || extra;
      }
      if (typed) {
        segment.typed = true;
        // The Header keeps the segment's own length when it is not the metadata's.
        const int64_t own = headerLengthOf(element);
        segment.tolerated = walk.ended() || extra || (own >= 0 && own != record.leng);
        if (extra) textFields(members.get(), fields);
        if (versions) {
          versionList = toSelectorBytes(std::u16string_view(image).substr(kVersionListStart));
        }
        if (longHeader && given == nullptr) readHeader(image, segment.header);
      }
    }
    if (!typed) {
      fields.clear();
      if (hasNoChildren(element) && isField(element)) {
        // A segment kept whole: its characters, as they stand, are its one field.
        ValueText digits;
        const std::u16string_view raw = valueText(element, digits);
        keepTextField(fields, kRawFieldName, raw);
        if (longHeader && given == nullptr) readHeader(raw, segment.header);
      } else {
        for (auto child = childrenOf(element); !child.done(); child.advance()) {
          textFields(child.get(), fields);
        }
      }
    }
    fields.finish();
    if (longHeader && given != nullptr) readHeader(*given, segment.header);
  };

  for (auto child = childrenOf(root); !child.done(); child.advance()) {
    const Tree& node = child.get();
    if (treeType(node) == NodeType::kName && treeName(node) == kTransactionName) {
      ++transactions;
      for (auto segment = childrenOf(node); !segment.done(); segment.advance()) {
        addSegment(segment.get(), transactions);
      }
    } else {
      addSegment(node, 0);
    }
  }
  view.segments.erase(view.segments.begin() + static_cast<std::ptrdiff_t>(segments),
                      view.segments.end());
  linkParents(view.segments);
}

}  // namespace

std::optional<std::u16string> shownLevel(const SegmentHeader& header) {
  if (!header.present) return std::nullopt;
  std::u16string_view level = cutTrailingBlanks(header.level);
  if (isBlank(level)) return std::nullopt;
  return std::u16string(level);
}

std::optional<ShownIteration> shownIteration(const SegmentHeader& header) {
  if (!header.present) return std::nullopt;
  std::u16string_view text = cutTrailingBlanks(header.iteration);
  if (isBlank(text)) return std::nullopt;
  if (allDigits(text)) {
    while (text.size() > 1 && text.front() == u'0') text.remove_prefix(1);
    return ShownIteration{true, std::u16string(text)};
  }
  return ShownIteration{false, std::u16string(text)};
}

SegmentNesting nestSegments(const FieldsView& view) {
  SegmentNesting nesting;
  nesting.children.resize(view.segments.size());
  std::vector<size_t> depth(view.segments.size(), 0);
  std::map<size_t, size_t> transactionAt;  // transaction number -> its place in tops
  for (size_t i = 0; i < view.segments.size(); ++i) {
    const ViewSegment& segment = view.segments[i];
    // A parent is always an earlier segment: linkParents never names a later one, and a view
    // put together elsewhere that does is read as if it had none. Below kMaxSegmentNesting
    // levels a segment stands at the top instead, so that no hostile chain of references
    // makes the renderers nest without bound.
    if (segment.parent && *segment.parent < i && depth[*segment.parent] + 1 < kMaxSegmentNesting) {
      nesting.children[*segment.parent].push_back(i);
      depth[i] = depth[*segment.parent] + 1;
      continue;
    }
    auto [at, added] = transactionAt.emplace(segment.transaction, nesting.tops.size());
    if (added) nesting.tops.emplace_back(segment.transaction, std::vector<size_t>());
    nesting.tops[at->second].second.push_back(i);
  }
  return nesting;
}

FieldsView buildFieldsView(const Node& root, ViewMetadata& metadata,
                           const ViewBuildOptions& options) {
  FieldsView view;
  buildView(root, metadata, options, view);
  return view;
}

void buildFieldsView(const CciElement& root, ViewMetadata& metadata,
                     const ViewBuildOptions& options, FieldsView& view) {
  buildView(root, metadata, options, view);
}

size_t keptSegmentCount(const CciElement& root) {
  // In tree order by the links, into the Tran elements at any depth, without a stack.
  size_t count = 0;
  const Element* node = root.firstChild;
  while (node != nullptr) {
    if (nameOf(node) == kTransactionName && node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    if (nameOf(node) != kTransactionName && node->type == CPI_ELEMENT_TYPE_NAME_VALUE) ++count;
    while (node != &root && node->next == nullptr) node = node->parent;
    node = node == &root ? nullptr : node->next;
  }
  return count;
}

}  // namespace host
