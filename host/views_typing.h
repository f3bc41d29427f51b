// The typing of one field's characters by its .mtd entry, and the small pieces of text that
// the fields view's builder (views.cpp) shares with it. Internal to the views.
#ifndef ACORD_HOST_VIEWS_TYPING_H_
#define ACORD_HOST_VIEWS_TYPING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/views.h"
#include "mtd/mtd_format.h"

namespace host::view_typing {

std::u16string_view cutTrailingBlanks(std::u16string_view text);
// Nothing but blanks and the substitute '?' of characters the code page could not carry.
bool isBlankOrUnknown(std::u16string_view text);
// One digit or more, and nothing else.
bool allDigits(std::u16string_view text);

// The decimal digits of a magnitude, at most 20 of them.
struct Digits {
  char text[24];
  size_t size = 0;
  std::string_view view() const { return std::string_view(text, size); }
};

Digits digitsOf(uint64_t magnitude);

// An exact decimal text from the digits of a magnitude (ASCII digits of any character type)
// and the number of fraction digits, written over out.
template <typename Char>
void decimalText(bool negative, std::basic_string_view<Char> digits, int decimals,
                 std::u16string& out) {
  const size_t d = static_cast<size_t>(decimals);
  const size_t integerDigits = digits.size() > d ? digits.size() - d : 0;
  size_t lead = 0;
  while (lead < integerDigits && digits[lead] == '0') ++lead;
  bool zero = lead == integerDigits;
  for (size_t k = integerDigits; zero && k < digits.size(); ++k) zero = digits[k] == '0';
  out.clear();
  if (negative && !zero) out += u'-';
  if (lead == integerDigits) out += u'0';
  for (size_t k = lead; k < integerDigits; ++k) out += static_cast<char16_t>(digits[k]);
  if (d > 0) {
    out += u'.';
    out.append(d > digits.size() ? d - digits.size() : 0, u'0');
    for (size_t k = integerDigits; k < digits.size(); ++k) out += static_cast<char16_t>(digits[k]);
  }
}

template <typename Char>
void number(bool negative, std::basic_string_view<Char> digits, int decimals, TypedValue& out) {
  out.type = FieldType::kNumber;
  out.decimals = decimals;
  decimalText(negative, digits, decimals, out.value);
}

void assignText(std::u16string_view value, FieldType type, TypedValue& out);

// typeFieldValue written over out; false when the field is left out.
bool typeFieldInto(std::u16string_view text, const mtd::MtdEntry& entry, int32_t ccsid,
                   int centuryPivot, TypedValue& out);

}  // namespace host::view_typing

#endif  // ACORD_HOST_VIEWS_TYPING_H_
