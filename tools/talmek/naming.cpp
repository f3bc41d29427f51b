/*
 * Makes the names that the layout's entries carry. nameSegment takes the root's name from the
 * table or else has generateName condense the first line's description, then adjusts the result
 * and logs it. fieldName works from one line and the names given so far, so it must be called in
 * entry order.
 */
#include "tools/talmek/naming.h"

namespace talmek {
namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a shorter string.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Condenses the description into one word. Positions past the stored line read as zero
// bytes: a description full of skipped small words can carry the walk beyond column 119.
SegmentName generateName(AscLine& line, TextSink& report) {
  SegmentName out;
  size_t pos = kDescriptionOfs;
  bool inWord = false;
  for (size_t step = 0; step < kDescriptionSize; ++step) {
    char c = line.at(pos);
    if (c == ' ') {
      // The width counts this blank as well as the word after it: before "Policy" it is 7, so 22
      // characters so far still pass (29) and 23 stop the name (30).
      int32_t width = 1;
      if (line.at(pos + 1) != ' ') {
        // Distance to the blank after the next word; a word runs at most to the end of the
        // line's text.
        size_t next = pos + 1;
        while (next < kAscLineSize && line.at(next) != ' ' && line.at(next) != '\0') ++next;
        width = static_cast<int32_t>(next - pos);
      }
      if (out.chars + width > kMaxGeneratedChars) {
        report.write("Name truncated because it would exceed 30 characters\n");
        break;
      }
      inWord = false;
      ++pos;
    } else if (isLetter(c)) {
      // Fewer than three bytes before the end of the line give an empty view, which matches none
      // of the words.
      std::string_view three(line.bytes.data() + pos, pos + 3 <= kAscLineSize ? 3 : 0);
      if (three == "of " || three == "or " || three == "at ") {
        pos += 3;
        // The blank after the small word is skipped with it, so the next word continues the
        // current one and loses its capital: "Date of Birth" becomes "Datebirth".
        inWord = true;
        continue;
      }
      if (inWord && c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
        line.bytes[pos] = c;
      }
      out.name.push_back(c);
      ++out.chars;
      inWord = true;
      ++pos;
    } else {
      // Other characters are dropped without ending the word: "AUTO/HOME" becomes "Autohome".
      ++pos;
    }
  }
  return out;
}

}  // namespace

SegmentName nameSegment(std::string_view code, AscLine& firstLine,
                        const SegmentNameTable& nameTable, TextSink& report, TextSink& console) {
  std::string codeText(cText(code));
  SegmentName out;
  std::string_view tableName = nameTable.find(code);
  if (!tableName.empty()) {
    if (tableName.size() > kMaxSegmentName) {
      report.print("Segment name cut to %zu characters for segment %s\n", kMaxSegmentName,
                   codeText.c_str());
      tableName = tableName.substr(0, kMaxSegmentName);
    }
    out.name = std::string(tableName);
  } else {
    out = generateName(firstLine, report);
    // "Header" is the name of the group that follows the root, so the segment code is used
    // instead.
    if (out.name == "Header") out.name = "_" + codeText;
    // "Driver Group" arrives as "DriverGroup" with 11 chars and leaves as "Driver" with 6.
    if (endsWith(out.name, "Group") || endsWith(out.name, "GROUP")) {
      out.name.resize(out.name.size() - 5);
      out.chars -= 5;
    }
    if (endsWith(out.name, "Groups") || endsWith(out.name, "GROUPS")) {
      out.name.resize(out.name.size() - 6);
      out.chars -= 6;
    }
    console.print("Generated name for segment %s name %s\n", codeText.c_str(), out.name.c_str());
  }
  report.print("Name (%s) assigned to segment (%s) chars (%d) size (%zu)\n", out.name.c_str(),
               codeText.c_str(), out.chars, out.name.size());
  return out;
}

std::string fieldName(const AscLine& line, const std::vector<std::string>& earlierNames) {
  std::string name(cText(line.elementId()));
  // Filler names are returned as they stand, neither trimmed nor given a suffix.
  if (line.isFillerElement()) return name;
  while (name.size() > 1 && name.back() == ' ') name.pop_back();
  for (const std::string& earlier : earlierNames) {
    // This is a prefix test, so an id also gets the suffix when an earlier name merely begins with
    // it: after "ABC01", id "ABC" with sequence 07 becomes "ABC_07".
    if (earlier.compare(0, name.size(), name) == 0) {
      name.push_back('_');
      name.append(cText(line.field(kSequenceOfs, kSequenceSize)));
      break;
    }
  }
  return name;
}

}  // namespace talmek
