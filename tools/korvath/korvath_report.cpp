#include "tools/korvath/korvath_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace korvath {
namespace {

int32_t entryIndex(int variable) { return variable > 0 ? variable - 1 : 0; }

// Fills the entries [from, to) of the image with every position moved by base. The
// recursion follows the nesting of tables, so it is at most as deep as the level structure.
class ImageFiller {
 public:
  ImageFiller(const std::vector<mtd::MtdEntry>& entries, std::vector<uint8_t>& image)
      : entries_(entries),
        image_(image),
        size_(static_cast<int64_t>(image.size())),
        steps_(kStepsPerByte * (size_ + static_cast<int64_t>(entries.size())) + kStepsBase) {}

  bool complete() const { return steps_ > 0; }

  void fill(int32_t from, int32_t to, int64_t base) {
    int32_t i = from;
    while (i < to && steps_ > 0) {
      const mtd::MtdEntry& e = entries_[static_cast<std::size_t>(i)];
      const int64_t n = std::max<int64_t>({1, e.occ, e.max});
      if (e.childFirst == 0) {
        fillField(e, n, base);
        ++i;
      } else if (n > 1 && e.childLast >= e.childFirst && e.childFirst > i) {
        const int32_t end = std::min<int32_t>(e.childLast + 1, to);
        // Occurrences that start beyond the image write nothing, nor do later ones; all
        // occurrences of an empty group lie on the first.
        for (int64_t k = 0; k < n && base + e.ofs + k * e.leng < size_ && steps_ > 0; ++k) {
          --steps_;
          fill(e.childFirst, end, base + k * e.leng);
          if (e.leng <= 0) break;
        }
        i = std::max(end, i + 1);
      } else {
        ++i;
      }
    }
  }

 private:
  void fillField(const mtd::MtdEntry& e, int64_t n, int64_t base) {
    if (e.leng <= 0) return;
    const bool isChar = e.type == mtd::kChar;
    if (!isChar && e.type != mtd::kPack) return;
    for (int64_t j = 0; j < n && steps_ > 0; ++j) {
      const int64_t start = base + e.ofs + j * e.leng;
      if (start >= size_) break;
      --steps_;
      for (int64_t b = 0; b < e.leng; ++b) {
        const int64_t at = start + b;
        if (at < 0 || at >= size_) continue;
        uint8_t byte = 0x00;
        if (isChar) {
          byte = (e.flags1 & mtd::kNumeric) ? '0' : ' ';
        } else if (b == e.leng - 1) {
          byte = 0x0C;  // digit 0 and the positive sign
        }
        image_[static_cast<std::size_t>(at)] = byte;
      }
    }
  }

  const std::vector<mtd::MtdEntry>& entries_;
  std::vector<uint8_t>& image_;
  int64_t size_;
  // A record whose tables lie where the layout rules put them fills each byte about once.
  // Occurrences counted up to the maximum of a variable table nested in another can
  // overlap without end in a hostile copybook; the work is bounded so that such a file
  // cannot stall the run.
  static constexpr int64_t kStepsPerByte = 64;
  static constexpr int64_t kStepsBase = 1 << 20;
  int64_t steps_;
};

}  // namespace

std::vector<mtd::MtdEntry> toEntries(const CopybookLayout& layout) {
  std::vector<mtd::MtdEntry> entries;
  entries.reserve(static_cast<std::size_t>(layout.variableCount()));
  for (int k = 1; k <= layout.variableCount(); ++k) {
    const CopybookVar& v = layout.var(k);
    mtd::MtdEntry e;
    e.ofs = static_cast<int32_t>(v.ofs);
    e.leng = static_cast<int32_t>(v.leng);
    e.occ = static_cast<int32_t>(v.occ);
    e.max = static_cast<int32_t>(v.max);
    e.depending = v.depending;
    e.parent = entryIndex(v.parent);
    e.childFirst = entryIndex(v.childFirst);
    e.childLast = entryIndex(v.childLast);
    e.siblingNext = entryIndex(v.siblingNext);
    e.siblingPrev = entryIndex(v.siblingPrev);
    e.lev = static_cast<int8_t>(v.lev);
    e.type = v.type;
    e.flags1 = v.firstSymbol == '9' ? mtd::kNumeric : 0;
    e.decimals = static_cast<uint8_t>(v.decimals);
    e.nameOfs = v.nameOfs;
    e.unicodeNameOfs = v.unicodeNameOfs;
    entries.push_back(e);
  }
  return entries;
}

std::vector<uint8_t> buildInitString(const std::vector<mtd::MtdEntry>& entries, int64_t length,
                                     bool* complete) {
  std::vector<uint8_t> image(static_cast<std::size_t>(std::max<int64_t>(length, 0)), 0);
  ImageFiller filler(entries, image);
  filler.fill(1, static_cast<int32_t>(entries.size()), 0);
  if (complete != nullptr) *complete = filler.complete();
  return image;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

std::string variableLine(const mtd::MtdEntry& entry, std::string_view name) {
  const std::string occurrences = entry.occ > 0 ? std::to_string(entry.occ) : std::string();
  const std::string nameText(name);
  return formatText(" %.2d %5d %5d %s %3.3s %-30.30s\n", entry.lev, entry.ofs, entry.leng,
                    "     ", occurrences.c_str(), nameText.c_str());
}

}  // namespace korvath
