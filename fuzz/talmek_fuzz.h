// Shared by the converter's fuzz targets: a whole conversion in memory, with every .mtd file
// it writes read back and checked.
#ifndef ACORD_FUZZ_TALMEK_FUZZ_H_
#define ACORD_FUZZ_TALMEK_FUZZ_H_

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/talmek/converter.h"

namespace talmek_fuzz {

class MemoryDirectory : public talmek::OutputDirectory {
 public:
  talmek::FileOutcome writeFile(const std::string& name,
                                std::span<const uint8_t> bytes) override {
    files.emplace_back(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return {};
  }
  talmek::FileOutcome removeFile(const std::string&) override {
    return {talmek::FileOutcome::kCannotCreate, "no such file"};
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

// A small ASC set: a header segment, a segment with a repeated field and a repeated group,
// and a trailer. The element ids match kRepeatText.
inline const char* kAscText =
    "   E      MHG00910011MHG01030   A  Header                                                         1\n"
    "   D      MHG01910011MHG02010   A  Sender Identifier                                              1\n"
    "   E      XYZ00123105XYZ01010   A  HEADER POLICY NUMBER GROUP                                      \n"
    "   D      XYZ01123105XYZ02004   A1 Reference                                                       \n"
    "   D      XYZ01123105XYZ03004   A1 Reference                                                       \n"
    "   D      XYZ02123105XYZ04005   A  Coverage Code                                                   \n"
    "   D      XYZ03123105XYZ05007   S2 Coverage Amount                                                 \n"
    "   D      XYZ02123105XYZ06005   A  Coverage Code                                                   \n"
    "   D      XYZ03123105XYZ07007   S2 Coverage Amount                                                 \n"
    "   E      MTG00910013MTG01010   A  Header                                                          \n"
    "   D      MTG01910013MTG02005   N  Segment Count                                                   \n";
inline const char* kRepeatText = "5XYZXYZ01R   2   3   0\n5XYZXYZ02C   2   5   2Coverage\n";
inline const char* kNameText = "1MHG MessageHeader\r\n3MTG MessageTrailer\r\n";

// Aborts unless text is lines of `columns` TAB-separated columns in well-formed UTF-8.
inline void checkColumns(std::string_view text, size_t columns) {
  if (!text.empty() && text.back() != '\n') std::abort();
  size_t tabs = 0;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      if (tabs + 1 != columns) std::abort();
      tabs = 0;
      ++i;
      continue;
    }
    if (b == '\t') ++tabs;
    if (b < 0x20 && b != '\t') std::abort();
    size_t extra = b < 0x80             ? 0
                   : (b & 0xE0) == 0xC0 ? 1
                   : (b & 0xF0) == 0xE0 ? 2
                   : (b & 0xF8) == 0xF0 ? 3
                                        : 9;
    if (extra == 9 || i + extra >= text.size()) std::abort();
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) std::abort();
    }
    i += extra + 1;
  }
}

// Converts asc with the tables; aborts when a written .mtd file does not read back whole or
// breaks the format's invariants, or a side file is not lines of its columns.
inline void convertInMemory(std::string asc, const talmek::RepeatTable& repeats,
                            const talmek::SegmentNameTable& names, std::string_view snapshot,
                            const talmek::CodeTable& codeTable = talmek::CodeTable()) {
  talmek::StringSink report, console, standards, defaults, segmentNames, labels, codes;
  MemoryDirectory directory;
  talmek::RunOutputs out{report, console,      standards, defaults,
                         segmentNames, labels, codes,     directory};
  talmek::AscReader reader(std::move(asc));
  // Writes to memory never fail, so the run always reaches its end.
  if (talmek::convertAscFile("fuzz.asc", reader, repeats, names, codeTable, snapshot, out)
          .failure) {
    std::abort();
  }
  // Every appended standard record starts on a record boundary.
  if (!standards.text().empty() && (snapshot.size() + standards.text().size()) % 10 != 0) {
    std::abort();
  }
  // labels.tsv and codes.tsv: five and four columns on every line, valid UTF-8 throughout.
  checkColumns(labels.text(), 5);
  checkColumns(codes.text(), 4);
  for (const auto& [name, bytes] : directory.files) {
    mtd::MtdReader mtdReader;
    if (!mtdReader.load(bytes)) std::abort();
    const mtd::MtdHeader& h = mtdReader.header();
    if (h.maxVars < 1 || h.groupLength > 999 || mtdReader.entryCount() != h.maxVars) std::abort();
    auto init = mtdReader.initString();
    if (!init || static_cast<int32_t>(init->size()) != h.groupLength) std::abort();
    for (int32_t i = 0; i < h.maxVars; ++i) {
      mtd::MtdEntry e = mtdReader.entry(i);
      // Every group's contents lie inside the entry array, after the group.
      if (e.childFirst != 0 && (e.childFirst != i + 1 || e.childLast < e.childFirst ||
                                e.childLast >= h.maxVars)) {
        std::abort();
      }
      if (e.siblingNext != 0 && (e.siblingNext <= i || e.siblingNext >= h.maxVars)) std::abort();
    }
  }
}

}  // namespace talmek_fuzz

#endif  // ACORD_FUZZ_TALMEK_FUZZ_H_
