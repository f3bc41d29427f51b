#include "views.h"

#include <cstdlib>
#include <limits>

#include "al3/segment.h"
#include "codepage.h"
#include "mtd/file_io.h"
#include "render.h"

namespace host {

namespace {

// Columns of a 2TCG segment that hold its version list, as the writer copies them.
constexpr size_t kVersionListStart = al3::kVersionListOffset;
constexpr size_t kVersionListLength = al3::kWrittenVersionListLength;
constexpr int32_t kSelectorCodePage = 437;
constexpr std::u16string_view kTransactionName = u"Tran";

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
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

std::u16string_view cutTrailingBlanks(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

bool isBlankOrUnknown(std::u16string_view text) {
  for (char16_t c : text) {
    if (c != u' ' && c != u'?') return false;
  }
  return true;
}

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// An exact decimal text from the digits of a magnitude and the number of fraction digits.
std::u16string decimalText(bool negative, std::string_view digits, int decimals) {
  const size_t d = static_cast<size_t>(decimals);
  std::string fraction;
  std::string_view integer;
  if (digits.size() > d) {
    integer = digits.substr(0, digits.size() - d);
    fraction = std::string(digits.substr(digits.size() - d));
  } else {
    fraction = std::string(d - digits.size(), '0') + std::string(digits);
  }
  while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
  bool zero = integer.empty() && fraction.find_first_not_of('0') == std::string::npos;
  std::string out;
  if (negative && !zero) out += '-';
  out += integer.empty() ? std::string("0") : std::string(integer);
  if (d > 0) out += '.' + fraction;
  return ascii(out);
}

TypedValue number(bool negative, std::string_view digits, int decimals) {
  return TypedValue{FieldType::kNumber, decimalText(negative, digits, decimals), decimals};
}

// The bytes that the characters were made from, when the code page gives them back unchanged.
bool originalBytes(std::u16string_view text, int32_t ccsid, std::vector<uint8_t>& bytes) {
  bytes.assign(text.size(), 0);
  const auto n = static_cast<int32_t>(text.size());
  if (n == 0 || !utf16ToBytes(ccsid, text.data(), bytes.data(), n)) return false;
  std::u16string back(text.size(), u'\0');
  return bytesToUtf16(ccsid, bytes.data(), back.data(), n) && back == text;
}

// Packed decimal: two digits per byte, the last byte's low half the sign (C, A, E, F plus;
// D, B minus).
std::optional<TypedValue> decodePacked(const std::vector<uint8_t>& bytes, int decimals) {
  std::string digits;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned high = bytes[i] >> 4;
    const unsigned low = bytes[i] & 0x0F;
    if (high > 9) return std::nullopt;
    digits += static_cast<char>('0' + high);
    if (i + 1 < bytes.size()) {
      if (low > 9) return std::nullopt;
      digits += static_cast<char>('0' + low);
    } else {
      if (low == 0x0C || low == 0x0A || low == 0x0E || low == 0x0F) {
        return number(false, digits, decimals);
      }
      if (low == 0x0D || low == 0x0B) return number(true, digits, decimals);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Binary: big-endian two's complement of 1 to 8 bytes.
std::optional<TypedValue> decodeBinary(const std::vector<uint8_t>& bytes, int decimals) {
  if (bytes.empty() || bytes.size() > 8) return std::nullopt;
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  const unsigned bits = static_cast<unsigned>(bytes.size()) * 8;
  const bool negative = (value >> (bits - 1)) & 1;
  uint64_t magnitude = value;
  if (negative) {
    // Two's complement within `bits`: the magnitude is 2^bits - value, computed unsigned.
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    magnitude = ((~value) & mask) + 1;
  }
  return number(negative, std::to_string(magnitude), decimals);
}

// value (not negative) in decimal with leading zeros up to width digits.
std::string paddedDigits(int value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

int digitsValue(std::u16string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

bool allDigits(std::u16string_view text) {
  for (char16_t c : text) {
    if (!isDigit(c)) return false;
  }
  return !text.empty();
}

std::optional<TypedValue> typeDate(std::u16string_view text, int centuryPivot) {
  if (!allDigits(text) || (text.size() != 8 && text.size() != 6)) return std::nullopt;
  int year = 0;
  size_t at = 0;
  if (text.size() == 8) {
    year = digitsValue(text, 0, 4);
    at = 4;
  } else {
    // The century window of two-digit years: from the pivot on 19YY, below it 20YY.
    const int yy = digitsValue(text, 0, 2);
    year = yy >= centuryPivot ? 1900 + yy : 2000 + yy;
    at = 2;
  }
  const int month = digitsValue(text, at, 2);
  const int day = digitsValue(text, at + 2, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  return TypedValue{FieldType::kDate,
                    ascii(paddedDigits(year, 4) + '-' + paddedDigits(month, 2) + '-' +
                          paddedDigits(day, 2)),
                    0};
}

std::optional<TypedValue> typeTime(std::u16string_view text) {
  if (!allDigits(text) || (text.size() != 4 && text.size() != 6)) return std::nullopt;
  const int hours = digitsValue(text, 0, 2);
  const int minutes = digitsValue(text, 2, 2);
  const int seconds = text.size() == 6 ? digitsValue(text, 4, 2) : 0;
  if (hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  std::string out = paddedDigits(hours, 2) + ':' + paddedDigits(minutes, 2);
  if (text.size() == 6) out += ':' + paddedDigits(seconds, 2);
  return TypedValue{FieldType::kTime, ascii(out), 0};
}

std::optional<TypedValue> typeNumeric(std::u16string_view text, bool isSigned, int decimals) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  bool sign = false;
  if (isSigned && i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    sign = true;
    ++i;
  }
  std::string digits;
  while (i < text.size() && isDigit(text[i])) digits += static_cast<char>(text[i++]);
  if (digits.empty()) return std::nullopt;
  if (isSigned && !sign && i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i != text.size()) return std::nullopt;
  return number(negative, digits, decimals);
}

std::optional<TypedValue> typeCharacters(std::u16string_view text, const mtd::MtdEntry& entry,
                                         int centuryPivot) {
  const uint8_t flags = entry.flags1;
  if (flags & mtd::kPhone) return std::nullopt;
  if (flags & mtd::kYesNo) {
    if (text == u"Y" || text == u"y") return TypedValue{FieldType::kBoolean, u"true", 0};
    if (text == u"N" || text == u"n") return TypedValue{FieldType::kBoolean, u"false", 0};
    return std::nullopt;
  }
  if (flags & mtd::kDate) return typeDate(text, centuryPivot);
  if (flags & mtd::kTime) return typeTime(text);
  if (flags & mtd::kNumeric) {
    return typeNumeric(text, (flags & mtd::kSigned) != 0, entry.decimals);
  }
  return std::nullopt;
}

}  // namespace

const char* fieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kNumber:
      return "number";
    case FieldType::kBoolean:
      return "boolean";
    case FieldType::kDate:
      return "date";
    case FieldType::kTime:
      return "time";
    case FieldType::kText:
      break;
  }
  return "text";
}

std::optional<TypedValue> typeFieldValue(std::u16string_view text, const mtd::MtdEntry& entry,
                                         int32_t ccsid, int centuryPivot) {
  if (entry.flags2 & mtd::kFiller) return std::nullopt;
  if (isBlankOrUnknown(text)) return std::nullopt;
  if (entry.type == mtd::kPack || entry.type == mtd::kInt) {
    std::vector<uint8_t> bytes;
    if (originalBytes(text, ccsid, bytes)) {
      std::optional<TypedValue> decoded = entry.type == mtd::kPack
                                              ? decodePacked(bytes, entry.decimals)
                                              : decodeBinary(bytes, entry.decimals);
      if (decoded) return decoded;
    }
  } else if (entry.type != mtd::kFloat && entry.type != mtd::kFloat8 &&
             entry.type != mtd::kPtr && entry.type != mtd::kIndex) {
    std::optional<TypedValue> typed = typeCharacters(cutTrailingBlanks(text), entry, centuryPivot);
    if (typed) return typed;
  }
  return TypedValue{FieldType::kText, std::u16string(cutTrailingBlanks(text)), 0};
}

// ---- building the view ------------------------------------------------------------------------

namespace {

bool isField(const Node& node) {
  return node.type != NodeType::kName || !std::holds_alternative<std::monostate>(node.value);
}

std::u16string valueText(const Node& node) {
  if (const auto* text = std::get_if<std::u16string>(&node.value)) return *text;
  if (const auto* integer = std::get_if<int64_t>(&node.value)) {
    return ascii(std::to_string(*integer));
  }
  return std::u16string();
}

const Node* childNamed(const Node& node, std::u16string_view name) {
  for (const Node& child : node.children) {
    if (child.name == name) return &child;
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

class SegmentWalk {
 public:
  // image: the segment's first columns, filled in from the fields found at them. Fields that
  // lie wholly inside the first headerLength columns are the header's, not listed.
  SegmentWalk(const ViewMetadata::Layout& layout, const ViewMetadata& metadata, int32_t ccsid,
              int centuryPivot, std::u16string* image, int64_t headerLength)
      : layout_(layout),
        metadata_(metadata),
        ccsid_(ccsid),
        centuryPivot_(centuryPivot),
        image_(image),
        headerLength_(headerLength) {}

  // Matches the siblings from pos on with the entries from..to (walking siblingNext), as the
  // plug-in built them; false when the tree does not follow the entries.
  bool walk(int32_t from, int32_t to, const std::vector<Node>& siblings, size_t& pos,
            int64_t base) {
    const auto& entries = layout_.entries;
    int32_t i = from;
    while (i < to) {
      const mtd::MtdEntry& e = entries[static_cast<size_t>(i)];
      const std::u16string& name = layout_.names[static_cast<size_t>(i)];
      const int64_t count = e.occ < 2 ? 1 : e.occ;
      for (int64_t k = 0; k < count; ++k) {
        const bool matches = pos < siblings.size() && siblings[pos].name == name;
        if (!matches) {
          // A filler's elements are left out of the tree when the plug-in skips fillers.
          if (k == 0 && e.childFirst == 0 && (e.flags2 & mtd::kFiller)) break;
          if (pos >= siblings.size() && (k > 0 || i > from)) {
            // The members end early: a segment shorter than its metadata, of which the
            // plug-in builds only what lies inside it.
            ended_ = true;
            return true;
          }
          return false;
        }
        const Node& node = siblings[pos++];
        if (e.childFirst == 0) {
          addField(node, static_cast<size_t>(i), column(base, e, k));
        } else {
          size_t inner = 0;
          const int64_t groupBase = addColumns(base, k * static_cast<int64_t>(e.leng < 0 ? 0 : e.leng));
          if (!walk(e.childFirst, e.childLast + 1, node.children, inner, groupBase)) return false;
          if (inner != node.children.size()) return false;
          if (ended_) return true;  // a group cut by the segment's end is the last thing built
        }
      }
      i = e.siblingNext == 0 ? to : e.siblingNext;
    }
    return true;
  }

  std::vector<ViewField>& fields() { return fields_; }
  // Whether the members ended before the entries did.
  bool ended() const { return ended_; }

 private:
  void addField(const Node& node, size_t index, int64_t at) {
    const mtd::MtdEntry& e = layout_.typing[index];
    const std::u16string& name = layout_.names[index];
    const std::u16string text = valueText(node);
    if (image_ != nullptr && at >= 0) {
      for (size_t c = 0; c < text.size() && static_cast<uint64_t>(at) + c < image_->size(); ++c) {
        (*image_)[static_cast<size_t>(at) + c] = text[c];
      }
    }
    if (at >= 0 && e.leng >= 0 && at + e.leng <= headerLength_) return;
    std::optional<TypedValue> typed;
    if (std::holds_alternative<int64_t>(node.value)) {
      if (!(e.flags2 & mtd::kFiller)) {
        const int64_t v = std::get<int64_t>(node.value);
        const uint64_t magnitude =
            v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
        typed = number(v < 0, std::to_string(magnitude), 0);
      }
    } else {
      typed = typeFieldValue(text, e, ccsid_, centuryPivot_);
    }
    if (!typed) return;
    ViewField field{name, std::move(*typed), std::nullopt};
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
    fields_.push_back(std::move(field));
  }

  const ViewMetadata::Layout& layout_;
  const ViewMetadata& metadata_;
  int32_t ccsid_;
  int centuryPivot_;
  std::u16string* image_;
  int64_t headerLength_;
  bool ended_ = false;
  std::vector<ViewField> fields_;
};

// Every field below node (node included) as text, in tree order, as when no layout is known.
// Iterative: a tree read from a file may nest deeper than the stack would allow.
void textFields(const Node& top, std::vector<ViewField>& fields) {
  std::vector<const Node*> pending{&top};
  while (!pending.empty()) {
    const Node& node = *pending.back();
    pending.pop_back();
    if (isField(node)) {
      const std::u16string text = valueText(node);
      if (!isBlankOrUnknown(text)) {
        fields.push_back(ViewField{node.name,
                                   TypedValue{FieldType::kText,
                                              std::u16string(cutTrailingBlanks(text)), 0},
                                   std::nullopt});
      }
    }
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      pending.push_back(&*child);
    }
  }
}

// The version character of a segment element, from its Header.Version field: the first
// character when it is above "0" and stands for a code page 437 byte 0x31-0x7F.
char versionCharacterOf(const Node& segment) {
  const Node* header = childNamed(segment, u"Header");
  const Node* version = header != nullptr ? childNamed(*header, u"Version") : nullptr;
  if (version == nullptr) return 0;
  const std::u16string text = valueText(*version);
  if (text.empty() || text[0] <= u'0') return 0;
  const std::string byte = toSelectorBytes(std::u16string_view(text).substr(0, 1));
  return isVersionDigit(static_cast<uint8_t>(byte[0])) ? byte[0] : 0;
}

// The segment's own length from its Header's Length field; -1 when it has none.
int64_t headerLengthOf(const Node& segment) {
  const Node* header = childNamed(segment, u"Header");
  const Node* length = header != nullptr ? childNamed(*header, u"Length") : nullptr;
  if (length == nullptr) return -1;
  int64_t value = 0;
  bool digits = false;
  for (char16_t c : valueText(*length)) {
    if (c == u' ' && !digits) continue;
    if (c < u'0' || c > u'9' || value > 99999) break;
    value = value * 10 + (c - u'0');
    digits = true;
  }
  return digits ? value : -1;
}

// "910" and the VERNO field's value right-aligned in two characters behind zero digits; the
// selector stays as it was when the segment has no VERNO field.
void setVersionFromTree(std::string& selector, const Node& segment) {
  const Node* field = childNamed(segment, u"VERNO");
  if (field == nullptr) return;
  std::string text = toSelectorBytes(std::u16string_view(valueText(*field)).substr(0, 2));
  selector = std::string(al3::kGroupStandard) + std::string(2 - text.size(), '0') + text;
}

// Whether a segment of this code has the 30-character header: its level digit is 4-9.
bool hasLongHeader(std::u16string_view code) {
  return !code.empty() && code[0] >= u'4' && code[0] <= u'9';
}

// The header columns of a segment from its first characters (blanks where they end early).
SegmentHeader readHeader(std::u16string_view head) {
  SegmentHeader header;
  header.present = true;
  auto columns = [&](int32_t at, int32_t length) {
    std::u16string out(static_cast<size_t>(length), u' ');
    for (int32_t k = 0; k < length && static_cast<size_t>(at + k) < head.size(); ++k) {
      out[static_cast<size_t>(k)] = head[static_cast<size_t>(at + k)];
    }
    return out;
  };
  header.level = columns(al3::kLevelOffset, al3::kLevelLength);
  header.iteration = columns(al3::kIterationOffset, al3::kIterationLength);
  header.parentCode = columns(al3::kParentCodeOffset, al3::kCodeLength);
  header.parentLevel = columns(al3::kParentLevelOffset, al3::kLevelLength);
  header.parentIteration = columns(al3::kParentIterationOffset, al3::kIterationLength);
  return header;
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
  view.source = options.source;
  std::string headerVersion;
  std::string transactionVersion;
  std::string versionList;
  size_t transactions = 0;

  auto addSegment = [&](const Node& element, size_t transaction) {
    ViewSegment segment;
    segment.index = view.segments.size();
    segment.transaction = transaction;
    std::string code;  // code page 437 bytes
    if (segment.index < options.segmentCodes.size()) {
      segment.code = utf8ToUtf16(options.segmentCodes[segment.index]);
      code = toSelectorBytes(segment.code);
    } else if (element.name.size() >= 5 && element.name[0] == u'_') {
      segment.code = element.name.substr(1, 4);
      code = toSelectorBytes(segment.code);
    } else {
      code = metadata.findSegmentCode(toSelectorBytes(element.name));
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
    std::shared_ptr<const ViewMetadata::Layout> layout;
    if (!code.empty()) layout = metadata.resolve(*selector, code, versionCharacterOf(element));
    bool typed = false;
    if (layout) {
      segment.metadataFile = layout->file;
      const mtd::MtdEntry& record = layout->entries[0];
      // The columns the view reads from the fields: the version list of a 2TCG, the header.
      const bool versions = code == al3::kVersionListGroup.text();
      std::u16string image(versions ? kVersionListStart + kVersionListLength
                                    : static_cast<size_t>(al3::kLongHeaderLength),
                           u' ');
      SegmentWalk walk(*layout, metadata, options.ccsid, options.centuryPivot, &image,
                       headerLength);
      // Entry 0 is the segment element itself; its members are matched with its children.
      size_t pos = 0;
      bool extra = false;
      if (record.childFirst != 0 &&
          walk.walk(record.childFirst, record.childLast + 1, element.children, pos, 0)) {
        // What a longer segment holds beyond its metadata's length comes last, in one element.
        extra = !walk.ended() && pos + 1 == element.children.size() &&
                element.children[pos].name == kExtraElementName;
        typed = pos == element.children.size() || extra;
      }
      if (typed) {
        segment.typed = true;
        // The Header keeps the segment's own length when it is not the metadata's.
        const int64_t own = headerLengthOf(element);
        segment.tolerated = walk.ended() || extra || (own >= 0 && own != record.leng);
        segment.fields = std::move(walk.fields());
        if (extra) textFields(element.children[pos], segment.fields);
        if (versions) versionList = toSelectorBytes(image.substr(kVersionListStart));
        if (longHeader && given == nullptr) segment.header = readHeader(image);
      }
    }
    if (!typed) {
      segment.fields.clear();
      if (element.children.empty() && isField(element)) {
        // A segment kept whole: its characters, as they stand, are its one field.
        const std::u16string raw = valueText(element);
        segment.fields.push_back(
            ViewField{kRawFieldName, TypedValue{FieldType::kText, raw, 0}, std::nullopt});
        if (longHeader && given == nullptr) segment.header = readHeader(raw);
      } else {
        for (const Node& child : element.children) textFields(child, segment.fields);
      }
    }
    if (longHeader && given != nullptr) segment.header = readHeader(*given);
    view.segments.push_back(std::move(segment));
  };

  for (const Node& child : root.children) {
    if (child.type == NodeType::kName && child.name == kTransactionName) {
      ++transactions;
      for (const Node& segment : child.children) addSegment(segment, transactions);
    } else {
      addSegment(child, 0);
    }
  }
  linkParents(view.segments);
  return view;
}

}  // namespace host
