// A fields view built from fuzz input, for the targets that feed the view's renderers: a few
// segments with arbitrary codes, headers, parents and fields of every type, numbers sometimes
// made by the typing rules and sometimes arbitrary characters.
#ifndef ACORD_FUZZ_FIELDS_VIEW_FUZZ_H_
#define ACORD_FUZZ_FIELDS_VIEW_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/views.h"

namespace fuzzview {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A text of up to 15 characters: a length byte's low bits, then one character from each
  // byte (the byte as Latin-1) or, when the byte is 0xFF, from the two after it (any unit,
  // lone surrogates included).
  std::u16string text() {
    std::u16string out;
    const int n = byte() & 0x0F;
    for (int i = 0; i < n && !empty(); ++i) {
      const uint8_t b = byte();
      if (b == 0xFF) {
        const uint16_t low = byte();
        out += static_cast<char16_t>(low | (byte() << 8));
      } else {
        out += static_cast<char16_t>(b);
      }
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline host::TypedValue value(Input& in) {
  const uint8_t choice = in.byte();
  host::TypedValue v;
  v.type = static_cast<host::FieldType>(choice % 5);
  if (v.type == host::FieldType::kNumber && (choice & 0x80) == 0) {
    // A number as the typing makes it: the field's digits through the typing rules.
    mtd::MtdEntry entry;
    entry.flags1 = mtd::kNumeric | mtd::kSigned;
    entry.decimals = static_cast<uint8_t>(in.byte() % 20);
    std::u16string digits = in.text();
    if (auto typed = host::typeFieldValue(digits, entry, 437)) return *typed;
  }
  v.value = in.text();
  v.decimals = in.byte() % 20;
  return v;
}

inline host::FieldsView view(Input& in, bool& labels) {
  host::FieldsView view;
  const uint8_t head = in.byte();
  labels = (head & 1) != 0;
  view.source.file = in.byte() & 1 ? "in.zip" : std::string();
  view.source.member = (head & 2) ? std::string("a,\"b\r\n") : std::string();
  view.source.message = in.byte();
  view.source.offset = in.byte() * 1000u;
  while (!in.empty() && view.segments.size() < 32) {
    host::ViewSegment segment;
    segment.index = view.segments.size();
    segment.code = in.text();
    const uint8_t flags = in.byte();
    segment.transaction = flags % 4;
    segment.typed = (flags & 4) != 0;
    if ((flags & 8) && segment.index > 0) segment.parent = in.byte() % segment.index;
    if (flags & 16) {
      segment.header.present = true;
      segment.header.level = in.text();
      segment.header.iteration = in.text();
      segment.header.parentCode = in.text();
    }
    const int fields = in.byte() % 8;
    for (int i = 0; i < fields && !in.empty(); ++i) {
      host::ViewField field;
      field.name = in.text();
      field.value = value(in);
      const uint8_t extra = in.byte();
      if (extra & 1) field.label = in.text();
      if (extra & 2) field.text = in.text();
      field.coded = (extra & 4) != 0;
      segment.fields.push_back(std::move(field));
    }
    view.segments.push_back(std::move(segment));
  }
  return view;
}

}  // namespace fuzzview

#endif  // ACORD_FUZZ_FIELDS_VIEW_FUZZ_H_
