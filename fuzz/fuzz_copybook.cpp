// Any bytes as copybook text: read into statements, laid out, converted to entries, given an
// initial image and written as .mtd bytes in memory, which must read back as a sound file.
// A zero byte splits the input into two copybooks read one after the other, as an input list
// does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/korvath/copybook_layout.h"
#include "tools/korvath/copybook_reader.h"
#include "tools/korvath/korvath_report.h"

namespace {
// Records longer than this are laid out and converted but not given an image: the image
// costs memory and time in proportion to the record's length.
constexpr int64_t kMaxImage = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find('\0');
  const std::string_view parts[2] = {
      text.substr(0, split),
      split == std::string_view::npos ? std::string_view() : text.substr(split + 1)};

  korvath::CopybookLayout layout;
  for (std::string_view part : parts) {
    korvath::CopybookReader reader{std::string(part)};
    korvath::Statement statement;
    int32_t previousLine = 0;
    while (reader.next(statement)) {
      // A statement is never longer than the lines read so far hold (each at most
      // kTextColumns columns once its tabs are expanded, and a blank joining it to the
      // next), starts on a line already read, and statements come in the order of their
      // lines.
      if (statement.text.size() >
          static_cast<size_t>(reader.linesRead()) * (korvath::kTextColumns + 1)) {
        __builtin_trap();
      }
      if (statement.line < previousLine || statement.line > reader.linesRead() ||
          statement.line < 1) {
        __builtin_trap();
      }
      previousLine = statement.line;
      const int before = layout.variableCount();
      const korvath::StatementResult result = layout.addStatement(statement.text);
      // A refused statement changes nothing.
      if (result == korvath::StatementResult::kNotReadable && layout.variableCount() != before) {
        __builtin_trap();
      }
      layout.takeNotes();
    }
    if (reader.linesRead() < 0) __builtin_trap();
  }
  layout.finish();
  if (layout.limit() != korvath::LayoutLimit::kNone) return 0;

  const std::vector<mtd::MtdEntry> entries = korvath::toEntries(layout);
  std::size_t reportBytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    reportBytes += korvath::variableLine(entries[i], layout.var(static_cast<int>(i) + 1).name).size();
    const mtd::MtdEntry& e = entries[i];
    // A group's contents are the entries after it up to its last descendant.
    if (e.childFirst != 0 &&
        (e.childFirst != static_cast<int32_t>(i) + 1 || e.childLast < e.childFirst ||
         e.childLast >= static_cast<int32_t>(entries.size()))) {
      __builtin_trap();
    }
    // No length is negative, and no name holds a control character.
    if (e.leng < 0) __builtin_trap();
    if (korvath::hasControlCharacter(layout.var(static_cast<int>(i) + 1).name)) __builtin_trap();
  }
  const int64_t groupLength = entries.empty() ? 0 : entries[0].leng;
  const int64_t imageLength = groupLength + layout.maximumExtension();
  if (imageLength > korvath::kMaxAreaLength) __builtin_trap();
  if (imageLength > kMaxImage) return 0;
  const std::vector<uint8_t> image = korvath::buildInitString(entries, imageLength);
  if (static_cast<int64_t>(image.size()) != std::max<int64_t>(imageLength, 0)) __builtin_trap();

  const std::vector<uint8_t> bytes = mtd::MtdWriter::build(entries, layout.names(), image);
  mtd::MtdReader reader;
  if (!reader.load(bytes)) __builtin_trap();
  if (reader.entryCount() != static_cast<int32_t>(entries.size())) __builtin_trap();
  for (int32_t i = 0; i < reader.entryCount(); ++i) {
    if (reader.name(i) != layout.var(i + 1).name) __builtin_trap();
  }
  if (reportBytes < entries.size()) __builtin_trap();  // every line has at least its newline
  return 0;
}
