// The typing of one field's characters by its .mtd entry: see views_typing.h and views.h.
#include "host/views_typing.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "codepage.h"

namespace host {

using namespace view_typing;

namespace {

// Only ASCII digits count, so c - u'0' gives the digit's value wherever this test has passed.
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// What a field's typing needs besides its text, kept per thread so that a field allocates
// nothing once the buffers have grown.
struct TypingScratch {
  std::vector<uint8_t> bytes;
  std::u16string back;
  std::string digits;
};

TypingScratch& typingScratch() {
  // The next field typed on the same thread overwrites these buffers, so nothing may keep a view
  // into them.
  thread_local TypingScratch scratch;
  return scratch;
}

// The bytes that the characters were made from, when the code page gives them back unchanged.
bool originalBytes(std::u16string_view text, int32_t ccsid, TypingScratch& scratch) {
  std::vector<uint8_t>& bytes = scratch.bytes;
  bytes.assign(text.size(), 0);
  const auto n = static_cast<int32_t>(text.size());
  // The code relies on one byte per character. An empty text has no bytes to decode and is
  // refused.
  if (n == 0 || !utf16ToBytes(ccsid, text.data(), bytes.data(), n)) return false;
  scratch.back.assign(text.size(), u'\0');
  // The round trip is the proof: a character replaced on the way in would give other bytes, and so
  // a wrong number that looks right. On success scratch.bytes holds the field's bytes.
  return bytesToUtf16(ccsid, bytes.data(), scratch.back.data(), n) &&
         std::u16string_view(scratch.back) == text;
}

// Packed decimal: two digits per byte, the last byte's low half the sign (C, A, E, F plus;
// D, B minus).
bool decodePacked(TypingScratch& scratch, int decimals, TypedValue& out) {
  // Bytes 12 34 5C with 2 decimals collect the digits 12345 and a plus sign, which gives "123.45".
  // A half byte that is no digit, or a last half that is no sign, returns false with out
  // untouched.
  const std::vector<uint8_t>& bytes = scratch.bytes;
  std::string& digits = scratch.digits;
  digits.clear();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned high = bytes[i] >> 4;
    const unsigned low = bytes[i] & 0x0F;
    if (high > 9) return false;
    digits += static_cast<char>('0' + high);
    if (i + 1 < bytes.size()) {
      if (low > 9) return false;
      digits += static_cast<char>('0' + low);
    } else {
      if (low == 0x0C || low == 0x0A || low == 0x0E || low == 0x0F) {
        number(false, std::string_view(digits), decimals, out);
        return true;
      }
      if (low == 0x0D || low == 0x0B) {
        number(true, std::string_view(digits), decimals, out);
        return true;
      }
      return false;
    }
  }
  return false;
}

// Binary: big-endian two's complement of 1 to 8 bytes.
bool decodeBinary(const std::vector<uint8_t>& bytes, int decimals, TypedValue& out) {
  // More than 8 bytes would not fit the 64-bit value, and an empty field would make the shift for
  // the sign bit invalid.
  if (bytes.empty() || bytes.size() > 8) return false;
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
  number(negative, digitsOf(magnitude).view(), decimals, out);
  return true;
}

// value (0 to 9999) in decimal with leading zeros up to width digits, appended.
void appendPadded(std::u16string& out, int value, size_t width) {
  char16_t digits[4];
  // Filled from the right, so 7 with width 2 becomes "07". The array limits width to 4.
  for (size_t k = width; k-- > 0;) {
    digits[k] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  }
  out.append(digits, width);
}

// A date's or a time's text: numbers with leading zeros to their widths, joined by separator.
void setJoined(TypedValue& out, FieldType type, char16_t separator,
               std::initializer_list<std::pair<int, size_t>> parts) {
  out.type = type;
  out.decimals = 0;
  out.value.clear();
  for (const auto& [value, width] : parts) {
    // An empty value marks the first part; this works because no part has width 0.
    if (!out.value.empty()) out.value += separator;
    appendPadded(out.value, value, width);
  }
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  // month must be 1 to 12, as it indexes the table unchecked.
  return kDays[month - 1];
}

// The caller must have checked that the range lies within text and holds only digits.
int digitsValue(std::u16string_view text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - u'0');
  return value;
}


bool typeDate(std::u16string_view text, int centuryPivot, TypedValue& out) {
  if (!allDigits(text) || (text.size() != 8 && text.size() != 6)) return false;
  int year = 0;
  size_t at = 0;
  if (text.size() == 8) {
    year = digitsValue(text, 0, 4);
    at = 4;
  } else {
    // The century window of two-digit years: from the pivot on 19YY, below it 20YY.
    const int yy = digitsValue(text, 0, 2);
    // With a pivot of 50, "500315" is 1950-03-15 and "490315" is 2049-03-15.
    year = yy >= centuryPivot ? 1900 + yy : 2000 + yy;
    at = 2;
  }
  const int month = digitsValue(text, at, 2);
  const int day = digitsValue(text, at + 2, 2);
  // The month is tested before daysInMonth() is called with it. A refused date such as 00000000 is
  // not lost: typeFieldInto keeps it as text.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return false;
  }
  setJoined(out, FieldType::kDate, u'-', {{year, 4}, {month, 2}, {day, 2}});
  return true;
}

bool typeTime(std::u16string_view text, TypedValue& out) {
  // Four digits are hours and minutes, six add seconds: "0930" becomes "09:30", without invented
  // seconds.
  if (!allDigits(text) || (text.size() != 4 && text.size() != 6)) return false;
  const int hours = digitsValue(text, 0, 2);
  const int minutes = digitsValue(text, 2, 2);
  const int seconds = text.size() == 6 ? digitsValue(text, 4, 2) : 0;
  if (hours > 23 || minutes > 59 || seconds > 59) return false;
  if (text.size() == 6) {
    setJoined(out, FieldType::kTime, u':', {{hours, 2}, {minutes, 2}, {seconds, 2}});
  } else {
    setJoined(out, FieldType::kTime, u':', {{hours, 2}, {minutes, 2}});
  }
  return true;
}

bool typeNumeric(std::u16string_view text, bool isSigned, int decimals, TypedValue& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  bool sign = false;
  // A signed field may carry its sign before or after the digits, but not both: "-12-" is refused
  // because its second sign is left over.
  if (isSigned && i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    sign = true;
    ++i;
  }
  const size_t first = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::u16string_view digits = text.substr(first, i - first);
  if (digits.empty()) return false;
  if (isSigned && !sign && i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Anything unread, such as a blank between digits, makes the field text. With 1 decimal, "  12-"
  // is read to the end and becomes "-1.2".
  if (i != text.size()) return false;
  number(negative, digits, decimals, out);
  return true;
}

bool typeCharacters(std::u16string_view text, const mtd::MtdEntry& entry, int centuryPivot,
                    TypedValue& out) {
  const uint8_t flags = entry.flags1;
  // A phone number stays text even when its other flags would make it a number, which would lose
  // leading zeros.
  if (flags & mtd::kPhone) return false;
  // The flags are tried in a fixed order and the first one set decides; a yes/no field with
  // another character is not tried as a number.
  if (flags & mtd::kYesNo) {
    if (text == u"Y" || text == u"y") {
      assignText(u"true", FieldType::kBoolean, out);
      return true;
    }
    if (text == u"N" || text == u"n") {
      assignText(u"false", FieldType::kBoolean, out);
      return true;
    }
    return false;
  }
  if (flags & mtd::kDate) return typeDate(text, centuryPivot, out);
  if (flags & mtd::kTime) return typeTime(text, out);
  if (flags & mtd::kNumeric) {
    return typeNumeric(text, (flags & mtd::kSigned) != 0, entry.decimals, out);
  }
  return false;
}

}  // namespace

namespace view_typing {

std::u16string_view cutTrailingBlanks(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

bool isBlankOrUnknown(std::u16string_view text) {
  for (char16_t c : text) {
    if (c != u' ' && c != u'?') return false;
  }
  // True for an empty text too, so typeFieldInto leaves such a field out.
  return true;
}

bool allDigits(std::u16string_view text) {
  for (char16_t c : text) {
    if (!isDigit(c)) return false;
  }
  // The loop passes an empty text, which is therefore refused here.
  return !text.empty();
}

Digits digitsOf(uint64_t magnitude) {
  Digits digits;
  // to_chars writes no terminating zero, so the size has to be kept beside the characters.
  digits.size = static_cast<size_t>(std::to_chars(digits.text, digits.text + sizeof digits.text,
                                                  magnitude).ptr - digits.text);
  return digits;
}

void assignText(std::u16string_view value, FieldType type, TypedValue& out) {
  out.type = type;
  // out may be reused from another field, so the decimals of an earlier number must be cleared.
  out.decimals = 0;
  out.value.assign(value);
}

bool typeFieldInto(std::u16string_view text, const mtd::MtdEntry& entry, int32_t ccsid,
                   int centuryPivot, TypedValue& out) {
  // Filler and blank fields are the two cases that give no value at all; whatever fails to decode
  // below still comes out as text.
  if (entry.flags2 & mtd::kFiller) return false;
  if (isBlankOrUnknown(text)) return false;
  if (entry.type == mtd::kPack || entry.type == mtd::kInt) {
    TypingScratch& scratch = typingScratch();
    // The uncut text is used, because a trailing blank may be a real byte of the number.
    if (originalBytes(text, ccsid, scratch) &&
        (entry.type == mtd::kPack ? decodePacked(scratch, entry.decimals, out)
                                  : decodeBinary(scratch.bytes, entry.decimals, out))) {
      return true;
    }
  } else if (entry.type != mtd::kFloat && entry.type != mtd::kFloat8 &&
             entry.type != mtd::kPtr && entry.type != mtd::kIndex) {
    if (typeCharacters(cutTrailingBlanks(text), entry, centuryPivot, out)) return true;
  }
  // Also reached when decoding failed. The decoders write to out only on success, so nothing half
  // done remains.
  assignText(cutTrailingBlanks(text), FieldType::kText, out);
  return true;
}

}  // namespace view_typing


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
  TypedValue value;
  if (!typeFieldInto(text, entry, ccsid, centuryPivot, value)) return std::nullopt;
  return value;
}

}  // namespace host
