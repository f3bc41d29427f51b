/*
 * Turns the two tab-separated side files into maps and answers lookups from them. Each parse cuts
 * the content into lines, finds the leading TABs of a line and stores its description under a key
 * made of the columns before it. Lookups rebuild that key with joinKey, so parsing and lookup must
 * keep the same form: columns joined by one TAB. Descriptions are decoded to UTF-16 on the way in,
 * while keys stay raw bytes.
 */
#include "labels.h"

#include <vector>

#include "mtd/file_io.h"
#include "utf8.h"

namespace host {
namespace {

// The lines of content without their line ends (LF, or CR LF).
std::vector<std::string_view> splitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // A last line without LF runs to the end of content; start then lands past the end and stops
    // the loop.
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The positions of the first `count` TABs of line; fewer when it has fewer.
std::vector<size_t> tabs(std::string_view line, size_t count) {
  std::vector<size_t> found;
  for (size_t at = line.find('\t'); at != std::string_view::npos && found.size() < count;
       at = line.find('\t', at + 1)) {
    found.push_back(at);
  }
  return found;
}

std::string readSideFile(const std::string& path) {
  std::string bytes;
  std::string reason;
  // The reason is dropped: to callers a failed read looks like an empty file, which gives empty
  // maps.
  if (mtd::readRegularFile(path, kMaxSideFileBytes, bytes, reason) != mtd::ReadStatus::kOk) {
    return std::string();
  }
  return bytes;
}

std::string_view cutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string joinKey(std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(a.size() + 1 + b.size());
  key.append(a).append(1, '\t').append(b);
  return key;
}

}  // namespace

// Takes a whole valid sequence or replaces a single byte and retries at the next one, so a cut-off
// E2 82 at the end gives two U+FFFD.
std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      c = b & 0x1F;
      minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      c = b & 0x0F;
      minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      c = b & 0x07;
      minimum = 0x10000;
    }
    // A lead byte outside the ranges above leaves length 0. The size test must come before the
    // loop, which reads text[i + k] unchecked.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        c = (c << 6) | (next & 0x3F);
      }
    }
    // E0 80 80 decodes to 0, below the minimum 0x800, and ED A0 80 to the surrogate 0xD800; both
    // are refused.
    if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (!valid) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // A surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

Labels Labels::parse(std::string_view content) {
  Labels labels;
  for (std::string_view line : splitLines(content)) {
    // Five are asked for so that a line with more than four TABs is told from one with exactly
    // four.
    const std::vector<size_t> at = tabs(line, 5);
    if (at.size() < 2) continue;
    FieldLabel label;
    if (at.size() == 4) {
      label.description = utf8ToUtf16(line.substr(at[1] + 1, at[2] - at[1] - 1));
      label.format = line.substr(at[2] + 1, at[3] - at[2] - 1);
      label.special = line.substr(at[3] + 1);
      label.hasCodes = true;
    } else {
      label.description = utf8ToUtf16(line.substr(at[1] + 1));
    }
    // The text before the second TAB already has the form joinKey builds. try_emplace leaves an
    // earlier line's entry untouched.
    labels.labels_.try_emplace(std::string(line.substr(0, at[1])), std::move(label));
  }
  return labels;
}

Labels Labels::read(const std::string& path) { return parse(readSideFile(path)); }

const FieldLabel* Labels::field(std::string_view file, std::string_view element) const {
  auto it = labels_.find(joinKey(file, element));
  // The pointer leads into the map, so it must not outlive this object.
  return it == labels_.end() ? nullptr : &it->second;
}

const std::u16string* Labels::find(std::string_view file, std::string_view element) const {
  const FieldLabel* label = field(file, element);
  return label == nullptr ? nullptr : &label->description;
}

Codes Codes::parse(std::string_view content) {
  Codes codes;
  for (std::string_view line : splitLines(content)) {
    const std::vector<size_t> at = tabs(line, 3);
    if (at.size() < 3) continue;
    std::string_view fileAndElement = line.substr(0, at[1]);
    std::string_view value = cutTrailingBlanks(line.substr(at[1] + 1, at[2] - at[1] - 1));
    auto [it, added] = codes.codes_.try_emplace(joinKey(fileAndElement, value),
                                                utf8ToUtf16(line.substr(at[2] + 1)));
    // A repeated key needs no entry here: its first line already added the list.
    if (added) codes.lists_.emplace(fileAndElement);
  }
  return codes;
}

Codes Codes::read(const std::string& path) { return parse(readSideFile(path)); }

const std::u16string* Codes::find(std::string_view file, std::string_view element,
                                  std::string_view value) const {
  // Cuts the value as parse did, since the stored keys hold no trailing blanks.
  auto it = codes_.find(joinKey(joinKey(file, element), cutTrailingBlanks(value)));
  return it == codes_.end() ? nullptr : &it->second;
}

const std::u16string* Codes::find(std::string_view file, std::string_view element,
                                  std::u16string_view value) const {
  return find(file, element, std::string_view(utf16ToUtf8(value)));
}

bool Codes::hasList(std::string_view file, std::string_view element) const {
  return lists_.find(joinKey(file, element)) != lists_.end();
}

}  // namespace host
