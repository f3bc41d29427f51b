/*
 * Turns tab-separated description text into a map and answers lookups from it. parse cuts the
 * content into lines, keys each by its first two fields and stores the rest through utf8ToUtf16.
 * find joins its arguments into the same kind of key, so the two must agree on the separator byte.
 */
#include "labels.h"

namespace host {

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
    // A length still 0 marks a byte that cannot start a sequence, such as a stray 0x80 or 0xC0.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        c = (c << 6) | (next & 0x3F);
      }
    }
    if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (!valid) {
      out += u'\uFFFD';
      // Only one byte is skipped, so decoding resumes at the very next: E2 82 41 gives two U+FFFD
      // and then 'A'.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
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
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find('\t');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    std::string key(line.substr(0, second));  // FILE '\t' ELEMENT
    // try_emplace leaves an existing entry alone, which is how the first line of a pair wins.
    labels.labels_.try_emplace(std::move(key), utf8ToUtf16(line.substr(second + 1)));
  }
  return labels;
}

const std::u16string* Labels::find(std::string_view file, std::string_view element) const {
  std::string key;
  key.reserve(file.size() + 1 + element.size());
  key.append(file).append(1, '\t').append(element);
  auto it = labels_.find(key);
  // The pointer leads into the map, so it must not outlive this object.
  return it == labels_.end() ? nullptr : &it->second;
}

}  // namespace host
