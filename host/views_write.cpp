/*
 * Builds the bytes of one message from fields given as names and values. buildMessageFromFields
 * runs a MessageBuilder, which puts the segments in order, finds the layout of each, fills an
 * initial image, writes the header and then lets encodeFieldValue turn each value into bytes of
 * its slot. The order matters: versions read from earlier segments choose the layouts of later
 * ones, and a parent must be built before its children can name it. Errors are gathered across the
 * whole message, and a single one leaves the output empty.
 */
#include "views_write.h"

#include <algorithm>
#include <map>
#include <memory>

#include "al3/segment.h"
#include "codepage.h"
#include "render.h"

namespace host {

namespace {

// Codes, versions and selectors are compared in this one code page, whatever code page the message
// is written in.
constexpr int32_t kSelectorCodePage = 437;
constexpr char kExtraFieldName[] = "Extra\xE2\x80\xA6";  // "Extra…", UTF-8
constexpr int kMaxDecimalDigits = 400;                    // a number's text longer than this is no field's

// Takes a char, so it can be passed to std::all_of on UTF-8 text; bytes above ASCII are no digits.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// UTF-8 with the views' escapes as UTF-16; false for text that is not UTF-8.
bool toUtf16(const std::string& text, std::u16string& out) {
  try {
    out = unescapeText(text);
    return true;
  } catch (const RenderError&) {
    return false;
  }
}

// An exact decimal: sign, integer digits without leading zeros, fraction digits without
// trailing zeros.
struct Decimal {
  // The parser clears the sign of a zero, so -0.00 is not encoded as a negative number. For zero
  // both digit strings are empty.
  bool negative = false;
  std::string integer;
  std::string fraction;
};

// "-12.50", "+3", "1.5E2", ".5": false for anything else.
bool parseDecimal(std::string_view text, Decimal& d) {
  size_t i = 0;
  // Only the sign is written to d before the text is accepted, so d is to be used only when the
  // result is true.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  std::string digits;
  size_t point = std::string::npos;
  bool any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (isDigit(c)) {
      digits += c;
      any = true;
    } else if (c == '.' && point == std::string::npos) {
      // Remembers the count of digits before the point; the point itself is not stored. A second
      // point ends the loop and fails the check for leftover text below.
      point = digits.size();
    } else {
      break;
    }
  }
  if (!any || digits.size() > static_cast<size_t>(kMaxDecimalDigits)) return false;
  if (point == std::string::npos) point = digits.size();
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= text.size()) return false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      // Checked within the loop, so that a long exponent can neither overflow nor ask for a huge
      // run of zeros.
      if (exponent > kMaxDecimalDigits) return false;
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // Move the point by the exponent, padding with zeros.
  int64_t at = static_cast<int64_t>(point) + exponent;
  // The point lies left of the digits: 5E-3 has digits 5 and point 1, so at is -2, two zeros go in
  // front, and the fraction becomes 005.
  if (at < 0) {
    digits.insert(0, static_cast<size_t>(-at), '0');
    at = 0;
  }
  // The point lies right of the digits: 1.5E2 has digits 15 and point 1, so at is 3 and one zero
  // is appended, giving 150.
  if (at > static_cast<int64_t>(digits.size())) digits.append(static_cast<size_t>(at) - digits.size(), '0');
  d.integer = digits.substr(0, static_cast<size_t>(at));
  d.fraction = digits.substr(static_cast<size_t>(at));
  // find_first_not_of gives npos when only zeros are left; min() turns that into the full length,
  // so the string is emptied.
  d.integer.erase(0, std::min(d.integer.find_first_not_of('0'), d.integer.size()));
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  if (d.integer.empty() && d.fraction.empty()) d.negative = false;
  return true;
}

// The number a value stands for: a number, or a text that is one. False otherwise.
bool numberOf(const GivenValue& value, Decimal& d) {
  if (value.kind != GivenValue::Kind::kNumber && value.kind != GivenValue::Kind::kText) return false;
  return parseDecimal(value.text, d);
}

// The magnitude's digits scaled by the decimals ("12.5", 2 -> "1250"); false (with a problem)
// when the number has more fraction digits than that.
bool scaledDigits(const Decimal& d, int decimals, std::string& digits, std::string& problem) {
  // Trailing zeros were dropped by the parser, so 12.500 still fits a field with 2 decimals. A
  // number is refused here, not rounded.
  if (d.fraction.size() > static_cast<size_t>(decimals)) {
    problem = "more decimals than the field holds (" + std::to_string(decimals) + ")";
    return false;
  }
  digits = d.integer + d.fraction + std::string(static_cast<size_t>(decimals) - d.fraction.size(), '0');
  // Removes the zeros a small number brings along: 0.05 with 2 decimals gives 5. Zero gives an
  // empty string, which the callers pad to the field's width.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  return true;
}

bool encodeText(std::u16string_view text, int32_t ccsid, std::vector<uint8_t>& out) {
  // One byte is set aside per character, so the code works with single-byte code pages.
  out.assign(text.size(), 0);
  return text.empty() || utf16ToBytes(ccsid, text.data(), out.data(), static_cast<int32_t>(text.size()));
}

// Characters (ASCII) into leng bytes of the code page: the text, then blanks.
bool placeText(std::u16string_view text, size_t leng, int32_t ccsid, std::vector<uint8_t>& out,
               std::string& problem) {
  // A text that is too long is refused, not cut. On success out holds exactly leng bytes.
  if (text.size() > leng) {
    problem = "longer than its field (" + std::to_string(text.size()) + " characters into " +
              std::to_string(leng) + ")";
    return false;
  }
  std::u16string padded(text);
  padded.append(leng - text.size(), u' ');
  if (!encodeText(padded, ccsid, out)) {
    problem = "holds characters that code page " + std::to_string(ccsid) + " cannot carry";
    return false;
  }
  return true;
}

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  // month must be 1 to 12; dateOf tests it before calling.
  return kDays[month - 1];
}

bool digitsAt(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    // Running past the end counts as no digit, so the caller need not check the length first.
    if (i >= text.size() || !isDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Civil date of a day count from 1970-01-01.
void civilFromDays(int64_t z, int& year, int& month, int& day) {
  // Moves the zero day to 0000-03-01. With years that begin in March, the leap day is the last day
  // of the year and needs no special case. Day 0 becomes 719468, which the steps below turn into
  // 1970-01-01.
  z += 719468;
  // 400 years have 146097 days. The other branch makes the division round down for days before the
  // start, as C++ rounds toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counts months from March as 0, so 10 and 11 are January and February of the next calendar
  // year; hence the year's added 1 below.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The date a value stands for: "YYYY-MM-DD", or a workbook's day serial (days from 1899-12-30,
// the spreadsheets' 1900-02-29 that never was refused).
bool dateOf(const GivenValue& value, int& year, int& month, int& day) {
  if (value.kind == GivenValue::Kind::kNumber && value.dateSerial) {
    Decimal d;
    // Only whole serials above zero are taken. The limit of seven digits also keeps std::stoll
    // from throwing.
    if (!parseDecimal(value.text, d) || d.negative || !d.fraction.empty() || d.integer.empty() ||
        d.integer.size() > 7) {
      return false;
    }
    const int64_t serial = std::stoll(d.integer);
    if (serial == 60) return false;
    // Serials from 61 on count from 1899-12-30; below 60 from 1899-12-31.
    constexpr int64_t kEpoch = -25569;  // 1899-12-30 in days from 1970-01-01
    civilFromDays(kEpoch + serial - (serial < 60 ? 1 : 0), year, month, day);
    return true;
  }
  if (value.kind != GivenValue::Kind::kText) return false;
  const std::string& t = value.text;
  // The length is tested first, so the two fixed positions can be read. 2024-3-5 is refused for
  // its missing zeros.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  if (!digitsAt(t, 0, 4, year) || !digitsAt(t, 5, 2, month) || !digitsAt(t, 8, 2, day)) return false;
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

std::string twoDigits(int v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

bool encodePacked(const Decimal& d, int decimals, size_t leng, std::vector<uint8_t>& out,
                  std::string& problem) {
  std::string digits;
  if (!scaledDigits(d, decimals, digits, problem)) return false;
  // Two digits per byte less the half byte for the sign. leng must be at least 1, which
  // encodeFieldValue checks.
  const size_t room = leng * 2 - 1;
  if (digits.size() > room) {
    problem = "does not fit its field (" + std::to_string(room) + " digits)";
    return false;
  }
  // 12.5 with 2 decimals in 3 bytes gives 1250, padded to 01250, and is stored as 01 25 0C.
  digits.insert(0, room - digits.size(), '0');
  out.assign(leng, 0);
  for (size_t i = 0; i < room; ++i) {
    const auto v = static_cast<uint8_t>(digits[i] - '0');
    // Even positions fill the high half and odd ones the low half. As room is odd, the last digit
    // lies in a high half and leaves the low half free for the sign.
    if (i % 2 == 0) {
      out[i / 2] = static_cast<uint8_t>(v << 4);
    } else {
      out[i / 2] = static_cast<uint8_t>(out[i / 2] | v);
    }
  }
  out[leng - 1] = static_cast<uint8_t>(out[leng - 1] | (d.negative ? 0x0D : 0x0C));
  return true;
}

bool encodeBinary(const Decimal& d, int decimals, size_t leng, std::vector<uint8_t>& out,
                  std::string& problem) {
  std::string digits;
  if (!scaledDigits(d, decimals, digits, problem)) return false;
  const unsigned bits = static_cast<unsigned>(leng) * 8;
  // The largest magnitude: 2^(bits-1) - 1, or 2^(bits-1) when negative.
  const uint64_t limit = (uint64_t{1} << (bits - 1)) - (d.negative ? 0 : 1);
  uint64_t magnitude = 0;
  // No 64-bit magnitude has more than 20 digits, so a longer one is refused without being
  // computed.
  bool fits = digits.size() <= 20;
  for (char c : digits) {
    if (!fits) break;
    const auto v = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so the sum cannot wrap round. With a limit of 32767 the
    // next digit 8 is refused once magnitude is 3276, since (32767 - 8) / 10 is 3275.
    if (magnitude > (limit - v) / 10) fits = false;
    magnitude = magnitude * 10 + v;
  }
  if (!fits || magnitude > limit) {
    problem = "does not fit its field (" + std::to_string(leng) + " bytes of binary)";
    return false;
  }
  // Two's complement in 64 bits; the loop keeps only the low leng bytes, highest first. A
  // magnitude of 123 made negative in two bytes gives FF 85.
  uint64_t value = d.negative ? ~magnitude + 1 : magnitude;
  out.assign(leng, 0);
  for (size_t i = leng; i-- > 0;) {
    out[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return true;
}

const char* kindName(GivenValue::Kind kind) {
  switch (kind) {
    case GivenValue::Kind::kNumber:
      return "a number";
    case GivenValue::Kind::kBoolean:
      return "a yes/no value";
    case GivenValue::Kind::kNull:
      return "null";
    case GivenValue::Kind::kText:
      break;
  }
  return "text";
}

}  // namespace

// Turns one value into exactly the field's bytes in out, or returns false with the reason in
// problem. image points to the field's present bytes, or is null; only a signed numeric field
// looks at it, to place its sign.
bool encodeFieldValue(const mtd::MtdEntry& entry, const GivenValue& value, int32_t ccsid,
                      int centuryPivot, const uint8_t* image, std::vector<uint8_t>& out,
                      std::string& problem) {
  const size_t leng = entry.leng > 0 ? static_cast<size_t>(entry.leng) : 0;
  using Kind = GivenValue::Kind;
  // Null is refused for any field type, so that it cannot be mistaken for blank or zero; omitting
  // the field keeps what the initial image holds.
  if (value.kind == Kind::kNull) {
    problem = "null is no value (leave the field out to keep its initial content)";
    return false;
  }
  if (entry.type == mtd::kPack || entry.type == mtd::kInt) {
    Decimal d;
    if (!numberOf(value, d)) {
      problem = std::string(kindName(value.kind)) + " in a numeric field";
      return false;
    }
    // encodePacked and encodeBinary compute with the length unchecked: a length of 0 would wrap
    // round, and more than 8 bytes would shift too far.
    if (leng == 0 || (entry.type == mtd::kInt && leng > 8)) {
      problem = "its field cannot hold a number";
      return false;
    }
    return entry.type == mtd::kPack ? encodePacked(d, entry.decimals, leng, out, problem)
                                    : encodeBinary(d, entry.decimals, leng, out, problem);
  }
  const bool characters = entry.type != mtd::kFloat && entry.type != mtd::kFloat8 &&
                          entry.type != mtd::kPtr && entry.type != mtd::kIndex;
  // Types that hold no characters have their flags ignored and accept only text, in line with the
  // reading side, which shows them as text.
  const uint8_t flags = characters ? entry.flags1 : 0;
  if (flags & mtd::kYesNo) {
    std::string_view t = value.text;
    bool yes = false;
    // Takes the view's own true and false as well as the letters Y and N, and writes a capital
    // letter for either.
    if (value.kind == Kind::kBoolean || (value.kind == Kind::kText && (t == "true" || t == "false"))) {
      yes = t == "true";
    } else if (value.kind == Kind::kText && (t == "Y" || t == "y" || t == "N" || t == "n")) {
      yes = t == "Y" || t == "y";
    } else {
      problem = std::string(kindName(value.kind)) + " in a yes/no field (true or false)";
      return false;
    }
    return placeText(yes ? u"Y" : u"N", leng, ccsid, out, problem);
  }
  if (flags & mtd::kDate) {
    int year = 0;
    int month = 0;
    int day = 0;
    if (!dateOf(value, year, month, day)) {
      problem = "not a valid date (YYYY-MM-DD)";
      return false;
    }
    std::string text;
    // A field of 8 or more columns gets the four-digit year, one of 6 or 7 only two digits;
    // placeText fills the rest with blanks.
    if (leng >= 8) {
      text = twoDigits(year / 100) + twoDigits(year % 100) + twoDigits(month) + twoDigits(day);
    } else if (leng >= 6) {
      const int yy = year % 100;
      // Reading picks the century from the pivot, so a year outside the window would come back as
      // another one. With a pivot of 50, 1950 to 2049 pass, and 2050 is refused because 50 would
      // read as 1950.
      const bool inWindow = yy >= centuryPivot ? year == 1900 + yy : year == 2000 + yy;
      if (!inWindow) {
        problem = "the year does not fit a six-digit date (" + std::to_string(1900 + centuryPivot) +
                  " to " + std::to_string(2000 + centuryPivot - 1) + ")";
        return false;
      }
      text = twoDigits(yy) + twoDigits(month) + twoDigits(day);
    } else {
      problem = "its field is too short for a date";
      return false;
    }
    return placeText(ascii(text), leng, ccsid, out, problem);
  }
  if (flags & mtd::kTime) {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    const std::string& t = value.text;
    // The length is tested before the characters are looked at. 24:00 is refused, as it is on
    // reading.
    const bool ok = value.kind == Kind::kText && (t.size() == 5 || t.size() == 8) && t[2] == ':' &&
                    digitsAt(t, 0, 2, hours) && digitsAt(t, 3, 2, minutes) &&
                    (t.size() == 5 || (t[5] == ':' && digitsAt(t, 6, 2, seconds))) &&
                    hours <= 23 && minutes <= 59 && seconds <= 59;
    if (!ok) {
      problem = "not a valid time (HH:MM or HH:MM:SS)";
      return false;
    }
    std::string text = twoDigits(hours) + twoDigits(minutes);
    // Seconds are written only when given. 09:30 in a six-column field becomes 0930 and two
    // blanks, which reads back as a time without seconds.
    if (t.size() == 8) text += twoDigits(seconds);
    return placeText(ascii(text), leng, ccsid, out, problem);
  }
  if (flags & mtd::kNumeric) {
    Decimal d;
    if (!numberOf(value, d)) {
      problem = std::string(kindName(value.kind)) + " in a numeric field";
      return false;
    }
    const bool isSigned = (flags & mtd::kSigned) != 0;
    // Tested on the number, not on its text, so -0 passes: the parser has already dropped its
    // sign.
    if (d.negative && !isSigned) {
      problem = "a negative number in an unsigned field";
      return false;
    }
    std::string digits;
    if (!scaledDigits(d, entry.decimals, digits, problem)) return false;
    // A signed field gives up one column for its sign. The condition on leng keeps a field of no
    // length from wrapping round.
    const size_t room = leng - (isSigned && leng > 0 ? 1 : 0);
    if (digits.size() > room) {
      problem = "does not fit its field (" + std::to_string(room) + " digits)";
      return false;
    }
    // 12.5 with 2 decimals in a signed field of 6 columns gives 01250, then +01250 or 01250+
    // depending on the image.
    digits.insert(0, room - digits.size(), '0');
    std::string text = digits;
    if (isSigned) {
      // The sign stands where the image's characters put it: after the digits when they end
      // with one, else before them.
      std::u16string current(leng, u' ');
      const bool trailing =
          image != nullptr && leng > 0 && bytesToUtf16(ccsid, image, current.data(), static_cast<int32_t>(leng)) &&
          (current.back() == u'+' || current.back() == u'-');
      const char sign = d.negative ? '-' : '+';
      text = trailing ? digits + sign : sign + digits;
    }
    return placeText(ascii(text), leng, ccsid, out, problem);
  }
  // A number or boolean is not turned into text for a field that is typed as text, so a wrong kind
  // of value is reported.
  if (value.kind != Kind::kText) {
    problem = std::string(kindName(value.kind)) + " in a text-only field";
    return false;
  }
  std::u16string text;
  if (!toUtf16(value.text, text)) {
    problem = "not UTF-8";
    return false;
  }
  return placeText(text, leng, ccsid, out, problem);
}

// ---- building a message --------------------------------------------------------------------

namespace {

// Tells whether a code has the 30-character header, which holds level, iteration and parent.
bool hasLongHeader(std::string_view code) { return !code.empty() && code[0] >= '4' && code[0] <= '9'; }

// One elementary field of a layout at its column, as the view lists it.
struct Slot {
  size_t entry = 0;
  int64_t column = 0;
  // Set when a field takes the slot, so that a second one for the same place is reported.
  bool used = false;
};

// Walks the entries from from to just before to, following the sibling links. base is only the
// shift caused by the occurrences of enclosing tables, because an entry's ofs already counts from
// the start of the record.
void collectSlots(const ViewMetadata::Layout& layout, int32_t from, int32_t to, int64_t base,
                  int64_t headerLength, int64_t length, std::vector<Slot>& slots) {
  int32_t i = from;
  while (i < to) {
    const mtd::MtdEntry& e = layout.entries[static_cast<size_t>(i)];
    const int64_t count = e.occ < 2 ? 1 : e.occ;
    const int64_t leng = e.leng < 0 ? 0 : e.leng;
    for (int64_t k = 0; k < count; ++k) {
      // A table at offset 30 with length 10 occurring 3 times puts its child of offset 34 at
      // columns 34, 44 and 54.
      const int64_t at = base + e.ofs + k * leng;
      if (e.childFirst == 0) {
        // Fields that end within the header are not offered as slots, since the builder writes the
        // header itself. One that begins in the header and reaches beyond it is kept.
        const bool inHeader = at + leng <= headerLength;
        const bool inside = e.ofs >= 0 && at >= 0 && at + leng <= length;
        if (!(e.flags2 & mtd::kFiller) && !inHeader && inside && leng > 0) {
          slots.push_back(Slot{static_cast<size_t>(i), at, false});
        }
      } else {
        // Called once per occurrence, so the slots list a whole occurrence before the next one
        // begins. Ordered matching depends on this.
        collectSlots(layout, e.childFirst, e.childLast + 1, base + k * leng, headerLength, length,
                     slots);
      }
    }
    // A sibling link of 0 marks the last entry of its group and ends the loop.
    i = e.siblingNext == 0 ? to : e.siblingNext;
  }
}

// The value as error messages quote it: text in quotation marks, so that the text "12" differs
// from the number 12.
std::string shown(const GivenValue& value) {
  switch (value.kind) {
    case GivenValue::Kind::kNull:
      return "null";
    case GivenValue::Kind::kText:
      return "\"" + value.text + "\"";
    default:
      return value.text;
  }
}

std::string toSelector(std::u16string_view text) {
  std::string out(text.size(), '?');
  if (!text.empty()) {
    utf16ToBytes(kSelectorCodePage, text.data(), reinterpret_cast<uint8_t*>(out.data()),
                 static_cast<int32_t>(text.size()));
  }
  return out;
}

// Bytes of the code page as code page 437 text (for the selectors).
std::string selectorOfBytes(const uint8_t* bytes, size_t n, int32_t ccsid) {
  std::u16string text(n, u' ');
  // Characters that cannot be decoded become question marks, so the result keeps its width of n.
  if (n > 0 && !bytesToUtf16(ccsid, bytes, text.data(), static_cast<int32_t>(n))) return std::string(n, '?');
  return toSelector(text);
}

// "910" and the VERNO value right-aligned in two characters behind zero digits, as the
// plug-in reads it from a tree.
std::optional<std::string> selectorFromVerno(const GivenSegment& segment) {
  for (const GivenField& field : segment.fields) {
    // The first VERNO field decides. The zeros fill it to two characters, so 7 becomes 07.
    if (field.name != "VERNO") continue;
    std::string text = field.value.text.substr(0, 2);
    return std::string(al3::kGroupStandard) + std::string(2 - text.size(), '0') + text;
  }
  return std::nullopt;
}

// What later segments need to know of one already built: enough to write it as their parent and to
// see whether another hides it.
struct Built {
  std::string code;
  std::string level;      // the two columns as written (code page 437)
  std::string iteration;  // the four columns
  size_t transaction = 0;
  bool longHeader = false;
  bool failed = false;  // refused: its own errors were told, its children say no more
};

class MessageBuilder {
 public:
  MessageBuilder(ViewMetadata& metadata, const FieldsWriteOptions& options,
                 std::vector<std::string>& errors)
      : metadata_(metadata), options_(options), errors_(errors) {}

  bool build(const GivenMessage& message, std::vector<uint8_t>& bytes) {
    std::vector<const GivenSegment*> order;
    for (const GivenSegment& s : message.segments) order.push_back(&s);
    // Sorting needs an id on each segment; if one lacks it, the given order stands for the whole
    // message.
    const bool allIds = std::all_of(order.begin(), order.end(), [](auto* s) { return s->id.has_value(); });
    if (allIds) {
      // Ids give the message order, so a parent must have a lower id than its children. Sorting
      // also brings equal ids side by side for the check below.
      std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return *a->id < *b->id; });
      for (size_t i = 1; i < order.size(); ++i) {
        if (*order[i]->id == *order[i - 1]->id) {
          errors_.push_back("segment " + order[i]->code + " (id " + std::to_string(*order[i]->id) +
                            "): another segment has the same id");
        }
      }
    }
    size_t transactions = 0;
    bool inTransaction = false;
    for (const GivenSegment* s : order) {
      // A message header or trailer ends the transaction, so the segments after it get number 0
      // until the next transaction header. The count itself goes on and gives later transactions
      // new numbers.
      if (s->code == al3::kMessageHeader.text()) inTransaction = false;
      if (s->code == al3::kTransactionHeader.text()) {
        ++transactions;
        inTransaction = true;
      }
      if (s->code == al3::kMessageTrailer.text()) inTransaction = false;
      const size_t start = bytes.size();
      Built built;
      built.transaction = inTransaction ? transactions : 0;
      if (!buildSegment(*s, order, built, bytes)) {
        bytes.resize(start);
        // A refused segment is still recorded, so that its children can tell a failed parent from
        // a missing one.
        built.failed = true;
      }
      if (s->id) built_.emplace(*s->id, built);
    }
    // One error anywhere discards the bytes already built, so the caller gets no partial message.
    // errors_ must therefore be empty at the start.
    if (!errors_.empty()) bytes.clear();
    return errors_.empty();
  }

 private:
  std::string segmentName(const GivenSegment& s) const {
    return "segment " + s.code + (s.id ? " (id " + std::to_string(*s.id) + ")" : "");
  }
  void fail(const GivenSegment& s, const std::string& what) {
    errors_.push_back(segmentName(s) + ": " + what);
  }

  bool buildSegment(const GivenSegment& s, const std::vector<const GivenSegment*>& order,
                    Built& built, std::vector<uint8_t>& bytes) {
    // Errors in single fields do not stop the work, so that one run reports as many as it can.
    // Comparing with this count at the end tells whether the segment failed.
    const size_t before = errors_.size();
    std::u16string code16;
    if (!toUtf16(s.code, code16) || code16.size() != static_cast<size_t>(al3::kCodeLength)) {
      fail(s, "the code is not four characters");
      return false;
    }
    const std::string code = toSelector(code16);
    built.code = code;
    built.longHeader = hasLongHeader(code);
    // The selector says in which set of versions the layout is looked up. By default it is the
    // list of the latest version list segment; headers, trailers and the version list segment
    // itself use the version of their header instead.
    const std::string* selector = &versionList_;
    if (code == al3::kMessageHeader.text()) {
      // The version is taken from the given fields before the layout is known, because the layout
      // depends on it. Without a VERNO field the previous value stays.
      if (auto v = selectorFromVerno(s)) headerVersion_ = *v;
      selector = &headerVersion_;
    } else if (code == al3::kMessageTrailer.text()) {
      selector = &headerVersion_;
    } else if (code == al3::kTransactionHeader.text()) {
      if (auto v = selectorFromVerno(s)) transactionVersion_ = *v;
      selector = &transactionVersion_;
    } else if (code == al3::kVersionListGroup.text()) {
      selector = &transactionVersion_;
    }
    // Zero means that no version was given; resolve() then gets no fixed version.
    char version = 0;
    if (s.version.kind != GivenValue::Kind::kNull) {
      std::u16string v;
      const std::string c = toUtf16(s.version.text, v) ? toSelector(v) : std::string();
      if (c.size() != 1 || static_cast<uint8_t>(c[0]) < 0x31 || static_cast<uint8_t>(c[0]) > 0x7F) {
        fail(s, "version " + shown(s.version) + " is not one version character");
        return false;
      }
      version = c[0];
    }
    const ViewMetadata::Layout* layout = metadata_.resolve(*selector, code, version);
    if (!layout) {
      fail(s, "no metadata (.mtd file) for this code");
      return false;
    }
    // The first entry stands for the whole record, so its length is the segment's length before
    // any extra text.
    const mtd::MtdEntry& record = layout->entries[0];
    const int64_t length = record.leng;
    // Checked before anything is allocated, and needed so that the length fits the header's
    // digits.
    if (length < al3::kMinSegmentLength || length > al3::kMaxSegmentLength) {
      fail(s, "its metadata " + layout->file + " has a length the header cannot carry");
      return false;
    }
    const auto L = static_cast<size_t>(length);

    // The image, in code page 437 first.
    std::vector<uint8_t> image(L, ' ');
    // The file's own initial content is used only when it covers the whole segment; otherwise the
    // image is filled from the entries.
    if (layout->initString.size() >= L) {
      std::copy_n(layout->initString.begin(), L, image.begin());
    } else {
      fillImage(*layout, 1, static_cast<int32_t>(layout->entries.size()), 0, image);
    }
    std::u16string image16(L, u' ');
    bytesToUtf16(kSelectorCodePage, image.data(), image16.data(), static_cast<int32_t>(L));

    // The header.
    auto put = [&](size_t at, std::u16string_view text) {
      // Writes over the image and drops what would pass its end.
      for (size_t k = 0; k < text.size() && at + k < image16.size(); ++k) image16[at + k] = text[k];
    };
    put(al3::kCodeOffset, code16);
    // The layout's name tells which version was chosen when it is the code and one more character;
    // that character then goes into the header.
    if (version == 0 && layout->file.size() == code.size() + 1) version = layout->file.back();
    if (version != 0) put(al3::kVersionCharacterOffset, std::u16string(1, static_cast<char16_t>(static_cast<uint8_t>(version))));
    const int64_t headerLength = built.longHeader ? al3::kLongHeaderLength : al3::kShortHeaderLength;
    if (built.longHeader) {
      writeHierarchy(s, order, built, put);
    } else if (s.level.kind != GivenValue::Kind::kNull || s.iteration.kind != GivenValue::Kind::kNull ||
               s.parent) {
      fail(s, "a level, iteration or parent needs the 30-character header (a code beginning "
              "with a digit 4 to 9)");
    }

    std::vector<uint8_t> out(L, 0);
    // The image is converted as characters before the fields are placed. Packed and binary fields
    // are raw bytes and would be spoiled by a conversion afterwards.
    if (!utf16ToBytes(options_.ccsid, image16.data(), out.data(), static_cast<int32_t>(L))) {
      fail(s, "its initial image holds characters that code page " + std::to_string(options_.ccsid) +
                  " cannot carry");
      return false;
    }

    // The fields.
    std::vector<Slot> slots;
    if (record.childFirst != 0) {
      collectSlots(*layout, record.childFirst, record.childLast + 1, 0, headerLength, length, slots);
    }
    std::vector<uint8_t> extra;
    size_t next = 0;  // the ordered forms: fields are matched from here on
    for (size_t f = 0; f < s.fields.size(); ++f) {
      const GivenField& field = s.fields[f];
      const std::string where = "field " + field.name + ": " + shown(field.value) + ": ";
      if (field.name == kExtraFieldName) {
        std::u16string text;
        if (field.value.kind != GivenValue::Kind::kText || !toUtf16(field.value.text, text) ||
            !encodeText(text, options_.ccsid, extra)) {
          // The loop goes on after this, as fail() only records the error; the count taken at the
          // start stops the segment later.
          fail(s, where + "what lies beyond the metadata's length must be text of the code page");
        } else if (!field.occurrence && f + 1 != s.fields.size()) {
          fail(s, where + "what lies beyond the metadata's length comes last");
        }
        continue;
      }
      std::u16string name;
      Slot* slot = nullptr;
      if (toUtf16(field.name, name)) {
        if (field.occurrence) {
          size_t seen = 0;
          for (Slot& candidate : slots) {
            // seen is raised only when the name matches, so occurrence counts from 0: 1 means the
            // second slot of that name. This form ignores next and leaves it unchanged.
            if (layout->names[candidate.entry] == name && seen++ == *field.occurrence) {
              slot = &candidate;
              break;
            }
          }
        } else {
          // Without an occurrence the search goes forward only. If the layout has A, B, A, two
          // fields named A take the first and third slots, and a B after them is not found.
          for (size_t k = next; k < slots.size(); ++k) {
            if (layout->names[slots[k].entry] == name) {
              slot = &slots[k];
              next = k + 1;
              break;
            }
          }
        }
      }
      if (slot == nullptr) {
        fail(s, where + "its metadata " + layout->file + " has no " +
                    (field.occurrence ? "such" : "further") + " field of that name" +
                    (field.occurrence ? "" : " (fields stand in the metadata's order)"));
        continue;
      }
      // A field with an occurrence and one without may reach the same slot; the second is refused
      // and does not overwrite the first.
      if (slot->used) {
        fail(s, where + "given twice");
        continue;
      }
      slot->used = true;
      const mtd::MtdEntry& entry = layout->entries[slot->entry];
      const auto at = static_cast<size_t>(slot->column);
      std::vector<uint8_t> value;
      std::string problem;
      if (!encodeFieldValue(entry, field.value, options_.ccsid, options_.centuryPivot,
                            out.data() + at, value, problem)) {
        fail(s, where + problem);
        continue;
      }
      // The value is exactly as long as its entry, and collectSlots kept only slots inside the
      // record, so the copy stays within out.
      std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const size_t total = L + extra.size();
    if (total > static_cast<size_t>(al3::kMaxSegmentLength)) {
      fail(s, "longer than a segment can be (" + std::to_string(total) + " characters)");
    }
    // Leaves before anything is added to bytes or the version list is taken over from a faulty
    // segment.
    if (errors_.size() != before) return false;
    out.insert(out.end(), extra.begin(), extra.end());
    std::string digits = std::to_string(total);
    // The length is written only now because it counts the extra text too. It is padded with zeros
    // to the header's fixed width.
    digits.insert(0, static_cast<size_t>(al3::kLengthDigits) - digits.size(), '0');
    std::vector<uint8_t> lengthBytes;
    encodeText(ascii(digits), options_.ccsid, lengthBytes);
    std::copy(lengthBytes.begin(), lengthBytes.end(), out.begin() + al3::kLengthOffset);
    if (code == al3::kVersionListGroup.text()) {
      const size_t from = static_cast<size_t>(al3::kVersionListOffset);
      // The inner min() keeps the subtraction from wrapping round when the segment is shorter than
      // the list's offset.
      const size_t n = std::min(out.size() - std::min(out.size(), from),
                                static_cast<size_t>(al3::kWrittenVersionListLength));
      // Read back from the finished bytes, so that it holds the list as written, with initial
      // content and given fields together. The following segments are resolved with it.
      versionList_ = selectorOfBytes(out.data() + from, n, options_.ccsid);
    }
    if (built.longHeader) {
      // Also read back from the output: a child's reference has to repeat these columns exactly.
      built.level = selectorOfBytes(out.data() + al3::kLevelOffset, al3::kLevelLength, options_.ccsid);
      built.iteration =
          selectorOfBytes(out.data() + al3::kIterationOffset, al3::kIterationLength, options_.ccsid);
    }
    bytes.insert(bytes.end(), out.begin(), out.end());
    return true;
  }

  // The plug-in's image of a file without an init string: zeros in numeric fields, blanks
  // elsewhere (every occurrence of a table).
  void fillImage(const ViewMetadata::Layout& layout, int32_t from, int32_t to, int64_t base,
                 std::vector<uint8_t>& image) {
    for (int32_t i = from; i < to;) {
      const mtd::MtdEntry& e = layout.entries[static_cast<size_t>(i)];
      // Takes the larger of occ and max, so that occurrences beyond the stated count are filled
      // too.
      const int64_t count = std::max<int64_t>({1, e.occ, e.max});
      const int64_t leng = e.leng < 0 ? 0 : e.leng;
      if (e.childFirst == 0) {
        for (int64_t k = 0; k < count; ++k) {
          for (int64_t c = 0; c < leng; ++c) {
            const int64_t at = base + e.ofs + k * leng + c;
            // Columns outside the image are skipped, as an entry may claim more room than the
            // record has.
            if (at >= 0 && at < static_cast<int64_t>(image.size())) {
              image[static_cast<size_t>(at)] = (e.flags1 & mtd::kNumeric) ? '0' : ' ';
            }
          }
        }
        ++i;
      } else if (count > 1) {
        // A repeated group is filled once per occurrence, with base moved on by the group's
        // length; the loop then goes on behind its children.
        for (int64_t k = 0; k < count; ++k) fillImage(layout, e.childFirst, e.childLast + 1, base + k * leng, image);
        i = e.childLast + 1;
      } else {
        // A group that occurs once needs no shift, so the loop simply steps on to the next entry
        // of the array.
        ++i;
      }
    }
  }

  template <typename Put>
  void writeHierarchy(const GivenSegment& s, const std::vector<const GivenSegment*>& order,
                      const Built& built, Put put) {
    // Level: text of at most two characters, blanks after it.
    std::u16string level(al3::kLevelLength, u' ');
    if (s.level.kind != GivenValue::Kind::kNull) {
      std::u16string text;
      if (!toUtf16(s.level.text, text) || text.size() > static_cast<size_t>(al3::kLevelLength)) {
        // The error is recorded and the columns stay blank; the work goes on, so faults in
        // iteration and parent are reported as well.
        fail(s, "level " + shown(s.level) + " is longer than 2 characters");
      } else {
        level.replace(0, text.size(), text);
      }
    }
    put(al3::kLevelOffset, level);
    // Iteration: a number of at most four digits, zero-padded; other text padded with blanks.
    std::u16string iteration(al3::kIterationLength, u' ');
    if (s.iteration.kind != GivenValue::Kind::kNull) {
      std::u16string text;
      Decimal d;
      // Only plain digits count as a number here. 1E2 would pass as a decimal but is kept as the
      // text it is.
      const bool number = s.iteration.kind != GivenValue::Kind::kBoolean &&
                          parseDecimal(s.iteration.text, d) && !d.negative && d.fraction.empty() &&
                          std::all_of(s.iteration.text.begin(), s.iteration.text.end(), isDigit);
      if (number && d.integer.size() <= static_cast<size_t>(al3::kIterationLength)) {
        // The parser has dropped leading zeros, so 7 and 007 both become 0007, and zero becomes
        // 0000.
        std::string digits = d.integer;
        digits.insert(0, static_cast<size_t>(al3::kIterationLength) - digits.size(), '0');
        // A number of more than four digits does not fall back to text but ends in the error
        // below.
        iteration = ascii(digits);
      } else if (!number && s.iteration.kind == GivenValue::Kind::kText && toUtf16(s.iteration.text, text) &&
                 text.size() <= static_cast<size_t>(al3::kIterationLength)) {
        iteration.replace(0, text.size(), text);
      } else {
        fail(s, "iteration " + shown(s.iteration) + " does not fit four characters");
      }
    }
    put(al3::kIterationOffset, iteration);
    // The parent's reference: its code, level and iteration as written; blank without one.
    std::u16string reference(al3::kCodeLength + al3::kLevelLength + al3::kIterationLength, u' ');
    if (s.parent) {
      // built_ holds only the segments before this one, so a parent that comes later is not found.
      // The search in order below only serves to choose the right message.
      auto found = built_.find(*s.parent);
      const std::string named = "parent " + std::to_string(*s.parent);
      if (found == built_.end()) {
        const bool exists = std::any_of(order.begin(), order.end(), [&](auto* o) { return o->id == s.parent; });
        fail(s, named + (exists ? " does not come before this segment" : " names no segment"));
      } else if (found->second.failed) {
        // Its own errors were told.
      } else if (!found->second.longHeader) {
        fail(s, named + " has no 30-character header to be named by");
      } else if (found->second.transaction != built.transaction) {
        fail(s, named + " is in another transaction");
      } else {
        const Built& p = found->second;
        // A later segment of the same code, level and iteration would be found instead.
        for (const auto& [id, other] : built_) {
          if (id > *s.parent && other.transaction == p.transaction && other.code == p.code &&
              other.level == p.level && other.iteration == p.iteration) {
            fail(s, named + " is hidden by segment " + std::to_string(id) +
                        " of the same code, level and iteration");
            break;
          }
        }
        reference = ascii(p.code + p.level + p.iteration);
      }
    }
    put(al3::kParentCodeOffset, reference);
  }

  // The builder keeps references only, so the metadata, options and error list must outlive it.
  ViewMetadata& metadata_;
  const FieldsWriteOptions& options_;
  std::vector<std::string>& errors_;
  // These three selectors carry over from one segment to the next, which is why the segments must
  // be built in message order.
  std::string headerVersion_;
  std::string transactionVersion_;
  std::string versionList_;
  std::map<int64_t, Built> built_;  // the segments built so far, by id
};

}  // namespace

bool buildMessageFromFields(const GivenMessage& message, ViewMetadata& metadata,
                            const FieldsWriteOptions& options, std::vector<uint8_t>& bytes,
                            std::vector<std::string>& errors) {
  bytes.clear();
  // A list of its own, because the builder takes any error in it as a failure; errors the caller
  // already holds from other messages must not count against this one.
  std::vector<std::string> own;
  MessageBuilder builder(metadata, options, own);
  const bool ok = builder.build(message, bytes);
  // Adds where the message came from, so that errors of several messages can share one list.
  for (std::string& e : own) errors.push_back(message.where + ": " + e);
  return ok;
}

}  // namespace host
