/*
 * Builds the labels.tsv text for one segment and hands it back as a string; the writing is left to
 * the caller. segmentLabels asks labelledEntries which entries stem from an ASC line, then joins
 * their columns with TABs. Each column passes through labelText, directly or by way of columnText,
 * before a separator is added, so control bytes in the input cannot split a line or a column.
 */
#include "tools/talmek/labels.h"

#include <array>
#include <cstdint>

#include "tools/talmek/text_sink.h"

namespace talmek {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<uint16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Three bytes are enough because a unit has 16 bits and the table holds no surrogates. For
// example, 0x2502 takes the last branch and gives E2 94 82.
void appendUtf8(std::string& out, uint16_t unit) {
  if (unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

}  // namespace

std::string labelText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the test below 0x20 and
    // turn into blanks; the unsigned copy prevents that.
    auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) {
      out.push_back(' ');
    } else if (b < 0x80) {
      out.push_back(c);
    } else {
      appendUtf8(out, kUpperHalf[b - 0x80]);
    }
  }
  return out;
}

std::string columnText(std::string_view bytes) {
  // Control characters are already blanks when the trimming starts, so a trailing TAB or CR is cut
  // as well.
  std::string text = labelText(cText(bytes));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<LabelledEntry> labelledEntries(const SegmentLayout& layout,
                                           std::span<const AscLine> lines,
                                           const AscLine& firstLine) {
  std::vector<LabelledEntry> out;
  for (size_t k = 0; k < layout.entries.size() && k < layout.sourceLines.size(); ++k) {
    size_t source = layout.sourceLines[k];
    // A repeated group does have a source line, so only its childFirst tells it from a field; the
    // root and header fields drop out through kNoLine.
    if (source == kNoLine || source >= lines.size() || layout.entries[k].childFirst != 0) {
      continue;
    }
    // The result points into lines and at firstLine, so both must outlive it.
    out.push_back({k, source == 0 ? &firstLine : &lines[source]});
  }
  return out;
}

std::string segmentLabels(const SegmentLayout& layout, std::string_view fileStem,
                          std::span<const AscLine> lines, const AscLine& firstLine) {
  std::string out;
  const std::string file = labelText(cText(fileStem));
  for (const LabelledEntry& e : labelledEntries(layout, lines, firstLine)) {
    const AscLine& line = *e.line;
    out += file;
    out += '\t';
    out += labelText(cText(layout.names[e.entry]));
    out += '\t';
    out += columnText(line.field(kDescriptionOfs, kDescriptionSize));
    out += '\t';
    out += columnText(line.field(kFormatCodeOfs, kFormatCodeSize));
    out += '\t';
    out += columnText(line.field(kSpecialCodeOfs, kSpecialCodeSize));
    out += '\n';
  }
  return out;
}

}  // namespace talmek
