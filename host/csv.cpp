#include "csv.h"

#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "al3/segment.h"
#include "host/render_internal.h"
#include "host/views.h"

namespace host {

using namespace render_detail;

namespace {

constexpr std::u16string_view kTransactionName = u"Tran";
// Past this many children the occurrences of names the shared table does not hold are
// counted in a map rather than by looking back.
constexpr size_t kLookBackChildren = 32;

// The bytes that make a field quoted wherever they stand.
constexpr std::array<bool, 256> kQuotedBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
  return table;
}();

bool needsQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  bool quoted = false;
  for (char c : text) quoted |= kQuotedBytes[static_cast<unsigned char>(c)];
  return quoted;
}

// Quotes the field written at [start, end) in place when it must be, doubling its quotes;
// the room behind it holds twice its size and two bytes more. Returns the field's new end.
char* quoteInPlace(char* start, char* end) {
  const std::string_view text(start, static_cast<size_t>(end - start));
  if (!needsQuotes(text)) return end;
  size_t quotes = 0;
  for (char c : text) quotes += c == '"';
  char* to = end + quotes + 2;
  char* const newEnd = to;
  *--to = '"';
  for (char* from = end; from != start;) {
    char c = *--from;
    *--to = c;
    if (c == '"') *--to = '"';  // doubled
  }
  *--to = '"';
  return newEnd;
}

// A CSV field at `to`, quoted when it must be; room for 2 * text.size() + 2 bytes.
char* putCsvField(char* to, std::string_view text) {
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
  return quoteInPlace(to, to + text.size());
}

// A CSV field, quoted when it must be, appended to out.
void appendCsvField(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + 2 * text.size() + 2);
  char* end = putCsvField(out.data() + at, text);
  out.resize(static_cast<size_t>(end - out.data()));
}

void appendNumber(std::string& out, uint64_t number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  (void)ec;
  out.append(digits, end);
}

// Whether text would run as a formula in a spreadsheet: the rule of host::spreadsheetSafe, on
// UTF-16 (the escapes of the CSV form never change the first two characters' kind).
bool formulaLike(std::u16string_view text) {
  if (text.empty()) return false;
  const char16_t first = text.front();
  if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r') return true;
  return (first == u'+' || first == u'-') && text.size() > 1 &&
         !(text[1] >= u'0' && text[1] <= u'9');
}

// A name's id in the shared table, by which equal names are told without comparing them;
// NameTable::kNone when there is none (a Node, a name the message's tree keeps itself).
uint32_t nameKey(const Node&) { return NameTable::kNone; }
uint32_t nameKey(const Element& element) { return Tree::tableIdOf(&element); }

template <typename TreeView>
bool isField(const TreeView& node) {
  return treeType(node) != NodeType::kName || treeText(node) || treeInteger(node) != nullptr;
}

// What the rows of a thread reuse from message to message: the path being written, and the
// occurrences of each level's children, kept as a stack, one level above the other.
struct RowScratch {
  std::string path;
  std::vector<uint32_t> occurrences;
  std::vector<std::u16string_view> names;
  std::vector<uint32_t> keys;
  // Per name id of the shared table: the level that last counted it, and its count there.
  struct Count {
    uint32_t level = 0;
    uint32_t count = 0;
  };
  std::vector<Count> counts;
  uint32_t level = 0;
};

RowScratch& threadScratch() {
  thread_local RowScratch scratch;
  return scratch;
}

template <typename TreeView>
struct Rows {
  TextBuffer& out;
  RowScratch& scratch;
  bool guard;          // cells a spreadsheet would run as formulas get a leading apostrophe
  std::string prefix;  // file, message, segment and code fields with their commas

  void row(size_t occurrence, const TreeView& node) {
    const std::string& path = scratch.path;
    const auto text = treeText(node);
    const size_t units = text ? std::u16string_view(*text).size() : 0;
    char* to = out.reserve(prefix.size() + 2 * path.size() + 2 + 26 + 24 +
                           2 * (kMaxBytesPerUnit * units + 1) + 2 + 2);
    std::memcpy(to, prefix.data(), prefix.size());
    to = putCsvField(to + prefix.size(), path);
    *to++ = ',';
    to = std::to_chars(to, to + 24, occurrence).ptr;
    *to++ = ',';
    if (text) {
      const std::u16string_view value(*text);
      char* start = to;
      if (guard && formulaLike(value)) *to++ = '\'';
      to = quoteInPlace(start, writeEscaped<EscapeContext::kJson, Layer::kNone>(to, value));
    } else if (const int64_t* number = treeInteger(node)) {
      to = putDecimal(to, *number);
    }
    *to++ = '\r';
    *to++ = '\n';
    out.commit(to);
  }

  // The occurrence of each child of parent among its same-named siblings, pushed onto the
  // scratch stack; returns how many children there are.
  size_t countOccurrences(const TreeView& parent) {
    const size_t base = scratch.occurrences.size();
    bool keyed = true;
    forEachChild(parent, [&](const TreeView& child) {
      scratch.names.push_back(treeName(child));
      const uint32_t key = nameKey(child);
      scratch.keys.push_back(key);
      keyed = keyed && key != NameTable::kNone;
    });
    const size_t count = scratch.names.size() - base;
    if (keyed) {
      if (++scratch.level == 0) {  // wrapped: no count of an earlier level may pass for current
        for (RowScratch::Count& c : scratch.counts) c = RowScratch::Count();
        scratch.level = 1;
      }
      for (size_t i = 0; i < count; ++i) {
        const uint32_t key = scratch.keys[base + i];
        if (key >= scratch.counts.size()) scratch.counts.resize(size_t{key} + 1 + key / 2);
        RowScratch::Count& c = scratch.counts[key];
        if (c.level != scratch.level) c = RowScratch::Count{scratch.level, 0};
        scratch.occurrences.push_back(c.count++);
      }
    } else if (count > kLookBackChildren) {
      std::unordered_map<std::u16string_view, uint32_t> seen;
      for (size_t i = 0; i < count; ++i) {
        scratch.occurrences.push_back(seen[scratch.names[base + i]]++);
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        uint32_t occurrence = 0;
        for (size_t k = 0; k < i; ++k) occurrence += scratch.names[base + k] == scratch.names[base + i];
        scratch.occurrences.push_back(occurrence);
      }
    }
    return count;
  }

  // The rows of the elements under parent; the scratch path holds parent's path.
  void children(const TreeView& parent) {
    const size_t base = scratch.occurrences.size();
    countOccurrences(parent);
    size_t i = base;
    forEachChild(parent, [&](const TreeView& child) {
      const uint32_t occurrence = scratch.occurrences[i++];
      std::string& path = scratch.path;
      const size_t mark = path.size();
      if (!path.empty()) path += '.';
      appendEscaped<EscapeContext::kJson, Layer::kNone>(path, treeName(child));
      if (isField(child)) row(occurrence, child);
      if (hasChildren(child)) {
        if (occurrence > 0) {
          path += '[';
          appendNumber(path, occurrence);
          path += ']';
        }
        children(child);
      }
      scratch.path.resize(mark);
    });
    scratch.occurrences.resize(base);
    scratch.names.resize(base);
    scratch.keys.resize(base);
  }
};

template <typename TreeView>
void appendRows(TextBuffer& out, std::string_view file, size_t messageIndex,
                const TreeView& root, const std::vector<std::string>& segmentCodes,
                CsvCells cells) {
  const bool guard = cells == CsvCells::kSpreadsheetSafe;
  size_t segmentIndex = 0;
  std::string filePrefix;
  appendCsvField(filePrefix, guard ? spreadsheetSafe(file) : std::string(file));
  filePrefix += ',';
  appendNumber(filePrefix, messageIndex);
  filePrefix += ',';
  RowScratch& scratch = threadScratch();
  auto writeSegment = [&](const TreeView& segment) {
    Rows<TreeView> rows{out, scratch, guard, filePrefix};
    appendNumber(rows.prefix, segmentIndex);
    rows.prefix += ',';
    const std::u16string_view name = treeName(segment);
    std::string code = segmentIndex < segmentCodes.size() ? segmentCodes[segmentIndex]
                                                          : codeOfSegmentName(name);
    appendCsvField(rows.prefix, guard ? spreadsheetSafe(code) : code);
    rows.prefix += ',';
    scratch.path.clear();
    if (guard && formulaLike(name)) scratch.path += '\'';
    appendEscaped<EscapeContext::kJson, Layer::kNone>(scratch.path, name);
    if (isField(segment)) rows.row(0, segment);
    rows.children(segment);
    ++segmentIndex;
  };
  forEachChild(root, [&](const TreeView& child) {
    if (treeType(child) == NodeType::kName && treeName(child) == kTransactionName) {
      forEachChild(child, writeSegment);
    } else {
      writeSegment(child);
    }
  });
}

template <typename TreeView>
void appendRowsTo(std::string& out, std::string_view file, size_t messageIndex,
                  const TreeView& root, const std::vector<std::string>& segmentCodes,
                  CsvCells cells) {
  TextBuffer& buffer = threadTextBuffer();
  buffer.clear();
  appendRows(buffer, file, messageIndex, root, segmentCodes, cells);
  out += buffer.view();
  buffer.release();
}

}  // namespace

std::string codeOfSegmentName(std::u16string_view name) {
  if (name.size() < 1 + al3::kCodeLength || name[0] != u'_') return std::string();
  return escapeText(name.substr(1, al3::kCodeLength), EscapeContext::kJson);
}

std::string csvField(std::string_view text) {
  std::string out;
  appendCsvField(out, text);
  return out;
}

void writeCsvHeader(std::ostream& out) {
  out << "file,message,segment,code,path,occurrence,value\r\n";
}

void appendCsvRows(std::string& out, std::string_view file, size_t messageIndex,
                   const Node& root, const std::vector<std::string>& segmentCodes,
                   CsvCells cells) {
  appendRowsTo(out, file, messageIndex, root, segmentCodes, cells);
}

void appendCsvRows(std::string& out, std::string_view file, size_t messageIndex,
                   const CciElement* root, const std::vector<std::string>& segmentCodes,
                   CsvCells cells) {
  appendRowsTo(out, file, messageIndex, *root, segmentCodes, cells);
}

void writeCsvRows(std::ostream& out, std::string_view file, size_t messageIndex,
                  const Node& root, const std::vector<std::string>& segmentCodes) {
  std::string rows;
  appendCsvRows(rows, file, messageIndex, root, segmentCodes);
  out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

}  // namespace host
