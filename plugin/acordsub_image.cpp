// The segment image: the initial image of a segment's entries and the tree's values placed
// into its columns (acordsub_image.h).
#include "plugin/acordsub_image.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugin/miscsubs.h"

namespace veskor {

namespace {

// Character values are read into this many characters first.
constexpr int32_t kValueBufferLength = 1024;
// Deeper nesting than any real layout comes only from a damaged file.
constexpr int kMaxNesting = kMaxGroupNesting;

// Fills [position, position + length) of the image with c, clipped to the image.
void fillColumns(uint8_t* image, int32_t imageLength, int64_t position, int64_t length,
                 uint8_t c) {
  int64_t from = position < 0 ? 0 : position;
  int64_t to = position + length;
  if (to > imageLength) to = imageLength;
  if (from < to) std::memset(image + from, c, static_cast<size_t>(to - from));
}

void initialRange(uint8_t* image, int32_t imageLength, int64_t base, const SlotView& meta,
                  int32_t from, int32_t to, int depth) {
  int32_t i = from;
  while (i >= 0 && i < to && i < meta.maxVars) {
    const mtd::MtdEntry& e = meta.entries[i];
    int64_t count = 1;
    if (e.occ > count) count = e.occ;
    if (e.max > count) count = e.max;
    if (e.childFirst == 0) {
      const uint8_t fill = (e.flags1 & mtd::kNumeric) ? '0' : ' ';
      for (int64_t k = 0; k < count; ++k) {
        int64_t at = base + e.ofs + k * e.leng;
        // Later occurrences lie further on; none of them reaches the image any more.
        if (at >= imageLength && e.leng >= 0) break;
        fillColumns(image, imageLength, at, e.leng, fill);
        if (e.leng <= 0) break;
      }
      ++i;
    } else if (count > 1) {
      if (e.childFirst > i && depth < kMaxNesting) {
        for (int64_t k = 0; k < count; ++k) {
          int64_t at = base + k * e.leng;
          if (at >= imageLength && e.leng >= 0) break;
          initialRange(image, imageLength, at, meta, e.childFirst, e.childLast + 1, depth + 1);
          if (e.leng <= 0) break;
        }
      }
      i = e.childLast + 1 > i ? e.childLast + 1 : i + 1;
    } else {
      ++i;
    }
  }
}

// number (n characters of code page 437) right-aligned behind zero digits in the width
// columns at `at`, then converted to the code page.
void placeNumber(uint8_t* at, int32_t width, const char* number, int32_t n, int32_t codePage) {
  char small[kOutputBufferSize];
  std::vector<char> large;
  char* column = small;
  if (width > kOutputBufferSize) {
    large.resize(static_cast<size_t>(width));
    column = large.data();
  }
  padNumber(column, width, number, n);
  std::memcpy(at, column, static_cast<size_t>(width));
  convertFrom437(at, width, codePage);
}

void placeInteger(uint8_t* at, int32_t width, int64_t number, int32_t codePage) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, number);
  placeNumber(at, width, digits, static_cast<int32_t>(r.ptr - digits), codePage);
}

}  // namespace

// Converts count bytes of code page 437 in place into codePage; unchanged when the host
// cannot convert them.
void convertFrom437(uint8_t* bytes, int32_t count, int32_t codePage) {
  if (count <= 0 || codePage == kCodePage437) return;
  std::vector<char16_t> wide(static_cast<size_t>(count));
  int rc = 0;
  broker::toUcs(rc, bytes, wide.data(), count, kCodePage437);
  if (rc != 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(count));
  broker::toMbs(rc, wide.data(), out.data(), count, codePage);
  if (rc == 0) std::memcpy(bytes, out.data(), static_cast<size_t>(count));
}

[[gnu::noinline]] void placeDigitText(uint8_t* at, int32_t width, const char16_t* text,
                                      int32_t n, int32_t codePage) {
  if (codePage == kCodePage437 && width >= 0) {
    // As placeNumber places them, without the copies between.
    if (n > width) {
      n = width;
      addToCounter(statistics().numericFieldsTruncated, 1);
    }
    std::memset(at, '0', static_cast<size_t>(width - n));
    // Digits and signs are printable: nothing else is to be done with the answer.
    broker::narrowPrintable(text, reinterpret_cast<char*>(at) + (width - n), n);
    return;
  }
  char small[64];
  std::string large;
  char* number = small;
  if (n > static_cast<int32_t>(sizeof small)) {
    large.resize(static_cast<size_t>(n));
    number = large.data();
  }
  for (int32_t i = 0; i < n; ++i) number[i] = static_cast<char>(text[i]);
  placeNumber(at, width, number, n, codePage);
}

void placeField(uint8_t* image, int32_t imageLength, int64_t position, const mtd::MtdEntry& entry,
                CciElement* element, int32_t codePage, bool cut, const CpiElementView* view) {
  if (cut && position >= 0 && position < imageLength && position + entry.leng > imageLength) {
    mtd::MtdEntry narrowed = entry;
    narrowed.leng = static_cast<int32_t>(imageLength - position);
    putShownValue(image, imageLength, position, narrowed, element, codePage, view);
    return;
  }
  putShownValue(image, imageLength, position, entry, element, codePage, view);
}

void fillInitialImage(uint8_t* image, int32_t imageLength, int64_t base, const SlotView& meta,
                      int32_t from, int32_t to) {
  if (meta.initString != nullptr) {
    int64_t n = meta.groupLength;
    if (n > meta.initStringLength) n = meta.initStringLength;
    if (n > imageLength - base) n = imageLength - base;
    if (base >= 0 && n > 0) std::memcpy(image + base, meta.initString, static_cast<size_t>(n));
    return;
  }
  initialRange(image, imageLength, base, meta, from, to, 0);
}

namespace {

// putValue through one host call per element that reads its value in place (none when the
// caller has the element's view already).
bool putViewedValue(uint8_t* at, int32_t width, const mtd::MtdEntry& entry, CciElement* element,
                    int32_t codePage, const CpiElementView* shown) {
  CpiElementView view;
  int rc = 0;
  if (shown != nullptr) {
    view = *shown;
  } else if (!broker::viewElement(rc, element, 0, view)) {
    return false;
  } else if (rc != 0) {
    return true;
  }
  if (view.type == CPI_ELEMENT_TYPE_NAME) {
    CciElement* v = broker::firstChild(rc, element);
    if (v == nullptr) return true;
    broker::viewElement(rc, v, 0, view);
    if (rc != 0) return true;
  } else if (!holdsOwnValue(view.type)) {
    return true;
  }
  if (view.valueType == CNI_VALUE_TYPE_CHARACTER) {
    placeText(at, width, (entry.flags1 & mtd::kNumeric) != 0, view.text, view.count, codePage);
  } else if (view.valueType == CNI_VALUE_TYPE_INTEGER) {
    placeInteger(at, width, view.integer, codePage);
  }
  return true;
}

}  // namespace

void putValue(uint8_t* image, int32_t imageLength, int64_t position, const mtd::MtdEntry& entry,
              CciElement* element, int32_t codePage) {
  putShownValue(image, imageLength, position, entry, element, codePage, nullptr);
}

void putShownValue(uint8_t* image, int32_t imageLength, int64_t position,
                   const mtd::MtdEntry& entry, CciElement* element, int32_t codePage,
                   const CpiElementView* view) {
  const int32_t width = entry.leng;
  if (width < 0 || position < 0 || position + width > imageLength) return;
  uint8_t* at = image + position;
  if (putViewedValue(at, width, entry, element, codePage, view)) return;
  int rc = 0;
  CciElement* v = nullptr;
  int32_t type = broker::elementType(rc, element);
  if (rc != 0) return;
  if (type == CPI_ELEMENT_TYPE_NAME) {
    v = broker::firstChild(rc, element);
  } else if (holdsOwnValue(type)) {
    v = element;
  }
  if (v == nullptr) return;
  int32_t valueType = broker::valueType(rc, v);
  if (rc != 0) return;
  if (valueType == CNI_VALUE_TYPE_CHARACTER) {
    char16_t small[kValueBufferLength];
    std::unique_ptr<char16_t[]> large;
    const char16_t* text = small;
    int32_t count = broker::characterValue(rc, v, small, kValueBufferLength);
    if (rc == CCI_RC_BUFFER_TOO_SMALL && count > 0) {
      // A long value: read it whole into a buffer of the needed size. When that cannot be
      // had, the columns keep the initial image.
      large.reset(new (std::nothrow) char16_t[static_cast<size_t>(count)]);
      if (large == nullptr) return;
      rc = 0;
      count = broker::characterValue(rc, v, large.get(), count);
      text = large.get();
    }
    if (rc != 0 || count < 1) return;
    placeText(at, width, (entry.flags1 & mtd::kNumeric) != 0, text, count - 1, codePage);
  } else if (valueType == CNI_VALUE_TYPE_INTEGER) {
    int64_t number = broker::integerValue(rc, v);
    if (rc != 0) return;
    placeInteger(at, width, number, codePage);
  }
}

}  // namespace veskor
