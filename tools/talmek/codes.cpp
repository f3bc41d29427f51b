/*
 * Parses CODES.DAT text into lists of coded values keyed by element id, and writes those lists out
 * for the fields of a segment. CodeTable::fromText splits, cleans and checks a line, then puts it
 * either in a list or in the findings. segmentCodes looks up the element id of each labelled field
 * and writes one line per value. It copies the stored text without escaping, which works because
 * codeColumn has already turned TABs and line ends into blanks.
 */
#include "tools/talmek/codes.h"

#include <cstdint>
#include <optional>

#include "mtd/utf8.h"
#include "tools/talmek/labels.h"
#include "tools/talmek/text_sink.h"

namespace talmek {
namespace {

// The number of characters of text, or none when it is not UTF-8.
std::optional<size_t> utf8Characters(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    char32_t c = 0;
    const size_t length = mtd::decodeUtf8(text, i, c);
    // Returning here also keeps the loop from standing still, since a length of 0 would never move
    // i.
    if (length == 0) return std::nullopt;
    i += length;
  }
  return count;
}

// A column of CODES.DAT as codes.tsv writes it: control characters as blanks, trailing
// blanks cut.
std::string codeColumn(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, a UTF-8 byte such as 0xC3 reads as -61 and would pass the test below
    // 0x20; the cast keeps it from being blanked.
    auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

CodeTable CodeTable::fromText(std::string_view text) {
  CodeTable table;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Element id TAB value -> the line that gave it.
  std::map<std::string, size_t, std::less<>> seen;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    // Counted before blank lines are skipped, so findings give the line's place in the file.
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (isBlankLine(line)) continue;

    std::string why;
    const size_t first = line.find('\t');
    const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    std::string element, value, description;
    std::optional<size_t> elementCharacters;
    if (!utf8Characters(line)) {
      why = "is not UTF-8";
    } else if (second == std::string_view::npos) {
      why = "holds fewer than two TABs";
    } else {
      element = codeColumn(line.substr(0, first));
      value = codeColumn(line.substr(first + 1, second - first - 1));
      description = codeColumn(line.substr(second + 1));
      // Counts characters, not bytes: five two-byte letters are 10 bytes and still fit. It has a
      // value here, because the whole line passed as UTF-8 and was cut only at TABs.
      elementCharacters = utf8Characters(element);
      if (element.empty()) {
        why = "has no element id";
      } else if (*elementCharacters > kElementIdSize) {
        why = formatText("element id (%s) is longer than %zu characters", element.c_str(),
                         kElementIdSize);
      } else if (value.empty()) {
        why = "has no value";
      } else if (description.empty()) {
        why = "has no description";
      }
    }
    if (why.empty()) {
      // Neither column can still hold a TAB, so "A" with "BC" and "AB" with "C" give different
      // keys. Lines that failed a check never get here and so cannot make a later good line a
      // repeat.
      auto [it, added] = seen.try_emplace(element + '\t' + value, number);
      if (!added) {
        why = formatText("repeats element %s value %s of line %zu", element.c_str(),
                         value.c_str(), it->second);
      }
    }
    if (!why.empty()) {
      table.findings_.push_back(formatText("%s line %zu %s - line not used\n", kCodeListFile,
                                           number, why.c_str()));
      continue;
    }
    table.lists_[element].push_back({std::move(value), std::move(description), number});
  }
  return table;
}

const std::vector<CodedValue>* CodeTable::find(std::string_view elementId) const {
  auto it = lists_.find(elementId);
  return it == lists_.end() ? nullptr : &it->second;
}

std::string segmentCodes(const SegmentLayout& layout, std::string_view fileStem,
                         std::span<const AscLine> lines, const AscLine& firstLine,
                         const CodeTable& codes) {
  std::string out;
  const std::string file = labelText(cText(fileStem));
  for (const LabelledEntry& e : labelledEntries(layout, lines, firstLine)) {
    // The list is found by the line's element id, while the output shows the entry's name from the
    // layout, which may differ from it.
    const std::vector<CodedValue>* values = codes.find(columnText(e.line->elementId()));
    if (values == nullptr) continue;
    const std::string element = labelText(cText(layout.names[e.entry]));
    for (const CodedValue& v : *values) {
      out += file;
      out += '\t';
      out += element;
      out += '\t';
      out += v.value;
      out += '\t';
      out += v.description;
      out += '\n';
    }
  }
  return out;
}

}  // namespace talmek
