// Serialisation of a message tree back into an ACORD bitstream: one fixed-column segment
// per segment element, from the metadata's initial image and the values in the tree.
// This file owns the walk over the segment elements (writeTree), the segment codes their
// names stand for, the version selectors the walk keeps, and the making of one segment
// (createOutputSegment): its metadata held, its header stamped, its length tolerated. The
// image's columns are filled by acordsub_image, the members found by acordsub_members.
// Called from writeBuffer only (declarations in acordsub.h).
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/acordsub.h"
#include "plugin/acordsub_image.h"
#include "plugin/acordsub_members.h"
#include "plugin/broker.h"
#include "plugin/metadata.h"
#include "plugin/miscsubs.h"
#include "plugin/parsubs.h"

namespace veskor {

namespace {

constexpr const char* kModule = "acordsub";
constexpr int kLineNoMetadata = 1526;

// Element names are read into this many characters and kept as at most kMaxNameBytes.
constexpr int32_t kNameBufferLength = 511;
constexpr size_t kMaxNameBytes = 255;

// The element's name in code page 437; false when it cannot be read.
bool elementName437(CciElement* e, std::string& out) {
  char16_t buffer[kNameBufferLength];
  int rc = 0;
  int32_t n = broker::elementName(rc, e, buffer, kNameBufferLength);
  out.clear();
  if (rc != 0 || n < 1) return false;
  size_t units = static_cast<size_t>(n - 1);
  if (units > kMaxNameBytes) units = kMaxNameBytes;
  // As narrow437, into out's own room (kept from name to name by the caller).
  out.resize(units);
  if (units > 0) {
    broker::toMbsFast(rc, buffer, out.data(), static_cast<int32_t>(units), kCodePage437);
    if (rc != 0) out.clear();
  }
  return true;
}

// The segment length the image's header carries once the tree's values are placed (columns
// 4-6 read as in parsing); 0 when it is not a length a segment can have.
int32_t imageSegmentLength(const uint8_t* image, int32_t imageLength, int32_t codePage) {
  constexpr int32_t kLengthAt = al3::kLengthOffset;
  constexpr int32_t kLengthDigits = al3::kLengthDigits;
  if (imageLength < kLengthAt + kLengthDigits) return 0;
  char16_t wide[kLengthDigits];
  char digits[kLengthDigits];
  int rc = 0;
  broker::toUcs(rc, image + kLengthAt, wide, kLengthDigits, codePage);
  if (rc == 0) broker::toMbs(rc, wide, digits, kLengthDigits, kCodePage437);
  if (rc != 0) return 0;
  const int32_t n = leadingInteger(std::string_view(digits, kLengthDigits));
  return n >= kMinSegmentLength && n <= kMaxSegmentLength ? n : 0;
}

// The segment element's extra element (its last child, by name), or null.
CciElement* extraElement(CciElement* segment) {
  int rc = 0;
  CciElement* last = broker::lastChild(rc, segment);
  if (last == nullptr || rc != 0) return nullptr;
  char16_t buffer[kMemberNameLength];
  const int32_t n = broker::elementName(rc, last, buffer, kMemberNameLength);
  if (rc != 0 || n < 1) return nullptr;
  const std::u16string_view name(buffer, static_cast<size_t>(n - 1));
  return name == std::u16string_view(kExtraElementName, kExtraElementNameLength) ? last : nullptr;
}

// A kept segment (see keepsUnknownSegment) whose metadata cannot be found: the element's
// characters converted to the message's code page into out. Returns
// the segment's length, or 0 when the element is not such a segment (another type, children,
// a value that is not text, does not start with code or is not as long as its length field
// says, or that the code page cannot carry).
int32_t keptSegmentImage(const ParserContext& ctx, std::string_view code,
                         uint8_t (&out)[kOutputBufferSize]) {
  CciElement* const e = ctx.currentElement;
  int rc = 0;
  if (broker::elementType(rc, e) != CPI_ELEMENT_TYPE_NAME_VALUE || rc != 0) return 0;
  if (broker::firstChild(rc, e) != nullptr || rc != 0) return 0;
  if (broker::valueType(rc, e) != CNI_VALUE_TYPE_CHARACTER || rc != 0) return 0;
  char16_t text[kOutputBufferSize];
  const int32_t count = broker::characterValue(rc, e, text, kOutputBufferSize);
  if (rc != 0 || count < 1) return 0;  // too long for any segment when the buffer is too small
  const int32_t n = count - 1;
  if (n < kMinSegmentLength || n > kMaxSegmentLength) return 0;
  // Its code and length field read in code page 437, as parsing reads them.
  char header[al3::kCodeAndLengthLength];
  broker::toMbsFast(rc, text, header, al3::kCodeAndLengthLength, kCodePage437);
  if (rc != 0 || code.size() != static_cast<size_t>(al3::kCodeLength) ||
      std::memcmp(header, code.data(), al3::kCodeLength) != 0) {
    return 0;
  }
  const std::string_view digits(header + al3::kLengthOffset, al3::kLengthDigits);
  if (leadingInteger(digits) != n) return 0;
  broker::toMbs(rc, text, out, n, ctx.codedCharSetId);
  return rc == 0 ? n : 0;
}

}  // namespace

void setVersionFromTree(char* selector, CciElement* segment) {
  CciElement* e = findChildByPath(segment, u"VERNO");
  if (e == nullptr) return;
  char text[3];
  if (valueText(text, sizeof text, e, kCodePage437) != 0) return;
  constexpr size_t kStandard = al3::kGroupStandard.size();
  std::memcpy(selector, al3::kGroupStandard.data(), kStandard);
  padNumber(selector + kStandard, al3::kGroupVersionLength, text,
            static_cast<int32_t>(std::strlen(text)));
  selector[kVersionSelectorSize - 1] = '\0';
}

int32_t createOutputSegment(CciParser* parser, ParserContext& ctx, uint8_t* buffer,
                            int32_t bufferLength, std::string_view code, const char* selector) {
  CallbackFrame* const frame = ctx.frame;
  // With the host's ids, the segment's members are listed once, for its version character
  // and for its values.
  ChildLists& childLists = threadChildLists();
  ChildList& members = childLists[0];
  childLists[1].of = nullptr;  // lists of an earlier segment are not this one's
  const bool listed = frame != nullptr && pathIdsKnown(parser, *frame) &&
                      listChildren(ctx.currentElement, frame->nameTable, members);
  const char v = listed ? listedHeaderVersion(childLists, *frame)
                        : headerVersionCharacter(ctx.currentElement);
  const std::string codeText(code);
  // Within a frame the frame holds the file until writeBuffer ends.
  const int slot = frame != nullptr
                       ? frame->holds.acquire(selector, code, static_cast<char16_t>(v))
                       : acquireMetadata(selector, code, static_cast<char16_t>(v));
  if (slot < 0 && keepsUnknownSegment(ctx, code)) {
    uint8_t image[kOutputBufferSize];
    const int32_t kept = keptSegmentImage(ctx, code, image);
    if (kept > 0) {
      int rc = 0;
      broker::appendToBuffer(rc, parser, image, kept);
      ctx.position += kept;
      return kept;
    }
  }
  if (slot < 0) {
    raiseError(kModule, kLineNoMetadata, "createOutputSegment", kErrNoMetadata,
               formatText("Error 110 getting meta data for segment %s\n", codeText.c_str()),
               {codeText, std::to_string(ctx.position)});
  }
  const SlotView meta = slotView(slot);
  int32_t length = meta.maxVars > 0 ? meta.entries[0].leng : 0;
  if (length < 0) length = 0;
  if (length > kMaxSegmentLength) {
    // Its length cannot be carried in the three-digit field.
    if (frame == nullptr) releaseMetadata(slot);
    raiseError(kModule, kLineNoMetadata, "createOutputSegment", kErrNoMetadata,
               formatText("Error 110 getting meta data for segment %s: record too long "
                          "(%d bytes, at most %d)\n",
                          codeText.c_str(), length, kMaxSegmentLength),
               {codeText, std::to_string(ctx.position)});
  }
  // With lengths tolerated the segment may come out longer than its metadata, up to what
  // a length field can say.
  const bool tolerant = ctx.tolerantLengths != 0;
  const int32_t capacity = tolerant && length < kMaxSegmentLength ? kMaxSegmentLength : length;
  std::vector<uint8_t> own;
  uint8_t* image = buffer;
  if (capacity > bufferLength || buffer == nullptr) {
    own.resize(static_cast<size_t>(capacity));
    image = own.data();
  }
  int rc = 0;
  CciElement* first = broker::firstChild(rc, ctx.currentElement);
  EntryIds ids;
  if (frame != nullptr && meta.entryNameIds != nullptr && frameNameTable(parser, *frame) != 0) {
    ids.table = frame->nameTable;
    ids.ids = nameIdsFor(parser, *meta.entryNameIds, ids.table, meta.maxVars, [&](int32_t k) {
      return meta.unicodeNames + meta.entries[k].unicodeNameOfs;
    });
  }
  // With the host's ids of the file's steps, a segment laid out as its steps are is written
  // by walking them (see valuesFromSteps).
  const uint32_t* stepIds = nullptr;
  if (ids.ids != nullptr && listed && meta.stepsWritable) {
    stepIds = stepNameIdsFor(parser, meta, ids.table);
  }
  // The image of imageLength bytes (at most the metadata's length) before the tree's values.
  auto start = [&](int32_t imageLength) {
    // Columns that neither the init string nor an entry covers stay blank.
    std::memset(image, ' ', static_cast<size_t>(imageLength));
    fillInitialImage(image, imageLength, 0, meta, 0, meta.maxVars);
    if (imageLength > 0 && static_cast<int8_t>(image[0]) <= 32) {
      constexpr int32_t kCode = al3::kCodeLength;
      constexpr int32_t kHeader = al3::kCodeAndLengthLength;
      char header[kHeader];
      std::memset(header, ' ', kCode);
      std::memcpy(header, codeText.data(), codeText.size() < kCode ? codeText.size() : kCode);
      padNumber(header + al3::kLengthOffset, al3::kLengthDigits, std::to_string(length).c_str(),
                static_cast<int32_t>(std::to_string(length).size()));
      std::memcpy(image, header,
                  static_cast<size_t>(imageLength < kHeader ? imageLength : kHeader));
      if (v > ' ' && imageLength > al3::kVersionCharacterOffset) {
        image[al3::kVersionCharacterOffset] = static_cast<uint8_t>(v);
      }
    }
    convertFrom437(image, imageLength, ctx.codedCharSetId);
  };
  // The image with the tree's values; cut: fields that cross its end are placed in the
  // columns before it.
  auto build = [&](int32_t imageLength, bool cut) {
    start(imageLength);
    if (first == nullptr) return;
    if (ids.ids != nullptr && listed && members.size > 0) {
      if (!cut && stepIds != nullptr &&
          valuesFromSteps(meta, stepIds, ids.table, childLists, ctx.codedCharSetId, image,
                          imageLength)) {
        return;
      }
      if (!cut && stepIds != nullptr) start(imageLength);  // what the steps placed goes
      valuesListed(1, meta, ids, members, ctx.codedCharSetId, image, imageLength, 0, cut, 0);
    } else {
      valuesRange(1, meta, first, ctx.codedCharSetId, image, imageLength, 0, cut, 0);
    }
  };
  build(length, false);
  int32_t written = length;
  if (tolerant) {
    // The segment is written at the length its header holds in the tree: cut there when
    // shorter, and when longer followed by the extra element's characters (blanks where it
    // has fewer, cut and counted as a truncation where it has more).
    const int32_t carried = imageSegmentLength(image, length, ctx.codedCharSetId);
    if (carried != 0) written = carried;
    if (written < length) build(written, true);
    if (written > length) {
      std::memset(image + length, ' ', static_cast<size_t>(written - length));
      convertFrom437(image + length, written - length, ctx.codedCharSetId);
    }
    if (CciElement* extra = extraElement(ctx.currentElement); extra != nullptr) {
      mtd::MtdEntry columns{};
      columns.leng = written > length ? written - length : 0;
      putValue(image, written, written > length ? length : written, columns, extra,
               ctx.codedCharSetId);
    }
  }
  if (frame == nullptr) releaseMetadata(slot);
  broker::appendToBuffer(rc, parser, image, written);
  ctx.position += written;
  return written;
}

namespace {

// What the writer makes of a segment element's name: whether it is a Tran element and the
// segment code it stands for.
struct SegmentName {
  bool tran = false;
  std::string code;
};

SegmentName segmentNameOf(std::string_view name) {
  SegmentName out;
  out.tran = isCode(name, "Tran");
  out.code = !name.empty() && name[0] == '_' ? std::string(name.substr(1, 4))
                                             : findSegmentCode(name);
  return out;
}

// The segment names this thread met, by the host's id of the element's name: the same few
// names come in every message, and an id is had without reading the name. An answer holds
// for the set of names and the lists (SEGNAME.MTE) it was made with.
class SegmentNames {
 public:
  // The answer kept for the id, or nullptr.
  const SegmentName* find(uint64_t table, uint64_t lists, uint32_t id) const {
    const Entry& e = entries_[id % kEntries];
    return e.used && e.table == table && e.lists == lists && e.id == id ? &e.answer : nullptr;
  }
  void remember(uint64_t table, uint64_t lists, uint32_t id, const SegmentName& answer) {
    Entry& e = entries_[id % kEntries];
    e = Entry{table, lists, id, true, answer};
  }

 private:
  static constexpr uint32_t kEntries = 64;
  struct Entry {
    uint64_t table = 0;
    uint64_t lists = 0;
    uint32_t id = 0;
    bool used = false;
    SegmentName answer;
  };
  std::array<Entry, kEntries> entries_{};
};

thread_local SegmentNames tSegmentNames;

// The element's segment name (false when its name cannot be read): from the thread's
// answers when the host gives the name's id, else from the name read in code page 437.
bool segmentNameOfElement(CciParser* parser, ParserContext& ctx, CciElement* e,
                          std::string& name, SegmentName& out) {
  uint32_t id = CPI_NO_NAME_ID;
  const uint64_t table = ctx.frame != nullptr ? frameNameTable(parser, *ctx.frame) : 0;
  const uint64_t lists = listsSerial();
  if (table != 0) {
    CpiElementView view;
    int rc = 0;
    if (broker::viewElement(rc, e, table, view) && rc == 0) id = view.nameId;
  }
  if (id != CPI_NO_NAME_ID) {
    if (const SegmentName* kept = tSegmentNames.find(table, lists, id)) {
      out = *kept;
      return true;
    }
  }
  const bool named = elementName437(e, name);
  out = segmentNameOf(name);
  if (named && id != CPI_NO_NAME_ID) tSegmentNames.remember(table, lists, id, out);
  return named;
}

}  // namespace

int32_t writeTree(CciParser* parser, ParserContext& ctx) {
  int32_t total = 0;
  int rc = 0;
  ctx.rootElement = broker::rootElement(rc, parser);
  ctx.currentElement = ctx.rootElement == nullptr ? nullptr
                                                  : broker::firstChild(rc, ctx.rootElement);
  uint8_t buffer[kOutputBufferSize];
  std::string name;
  SegmentName segment;
  while (ctx.currentElement != nullptr && rc == 0) {
    const char* selector = ctx.versionList;
    const bool named = segmentNameOfElement(parser, ctx, ctx.currentElement, name, segment);
    const std::string& code = segment.code;
    if (named) {
      if (isCode(code, al3::kVersionListGroup)) {
        selector = ctx.transactionVersion;
      } else if (isCode(code, al3::kMessageHeader)) {
        setVersionFromTree(ctx.headerVersion, ctx.currentElement);
        selector = ctx.headerVersion;
      } else if (isCode(code, al3::kMessageTrailer)) {
        selector = ctx.headerVersion;
      } else if (isCode(code, al3::kTransactionHeader)) {
        setVersionFromTree(ctx.transactionVersion, ctx.currentElement);
        selector = ctx.transactionVersion;
      }
    }
    if (named && segment.tran) {
      CciElement* first = broker::firstChild(rc, ctx.currentElement);
      if (first != nullptr) {
        ctx.currentElement = first;
        ctx.inTransaction = 1;
      } else if (rc == 0) {
        // An empty transaction writes nothing; the walk goes on after it.
        ctx.currentElement = broker::nextSibling(rc, ctx.currentElement);
      }
      continue;
    }
    int32_t length = createOutputSegment(parser, ctx, buffer, kOutputBufferSize, code, selector);
    total += length;
    if (isCode(code, al3::kVersionListGroup)) {
      // The segments after a 2TCG choose their metadata by the list it carries.
      std::memset(ctx.versionList, 0, sizeof ctx.versionList);
      int32_t n = length - al3::kVersionListOffset;
      if (n > al3::kWrittenVersionListLength) n = al3::kWrittenVersionListLength;
      if (n > 0) {
        std::vector<char16_t> wide(static_cast<size_t>(n));
        int crc = 0;
        broker::toUcs(crc, buffer + al3::kVersionListOffset, wide.data(), n, ctx.codedCharSetId);
        if (crc == 0) broker::toMbsFast(crc, wide.data(), ctx.versionList, n, kCodePage437);
        if (crc != 0) std::memset(ctx.versionList, 0, sizeof ctx.versionList);
      }
    }
    CciElement* next = broker::nextSibling(rc, ctx.currentElement);
    if (next == nullptr && rc == 0 && ctx.inTransaction) {
      ctx.currentElement = broker::parent(rc, ctx.currentElement);
      ctx.inTransaction = 0;
      next = ctx.currentElement == nullptr ? nullptr : broker::nextSibling(rc, ctx.currentElement);
    }
    ctx.currentElement = next;
  }
  return total;
}

}  // namespace veskor
