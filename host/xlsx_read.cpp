// Reading a workbook of the fields view back (views_write.h): the ZIP's members through
// expandArchive, the sheet XML through pugixml.
#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "intake.h"
#include "views_write.h"

namespace host {

namespace {

// A workbook expands to at most this much; the view's largest sheets stay far below it.
constexpr uint64_t kMaxWorkbookBytes = uint64_t{1} << 30;
constexpr size_t kFixedNames = 10;
// Columns under these titles never become fields. All but "transaction" are also read by name
// below; that one is only kept out of the field list.
const char* const kFixed[kFixedNames] = {"file",   "member", "message", "offset",    "transaction",
                                         "id",     "parent", "level",   "iteration", "version"};

struct Cell {
  GivenValue value;
};

// Column index of a cell reference ("B12" -> 1); -1 when it has none.
int64_t columnOf(const char* ref) {
  // The letters are a base 26 number with A as 1: "AB12" gives 1 * 26 + 2 = 28, so index 27.
  // Reading stops after four letters, which keeps the result below 475254.
  int64_t c = 0;
  size_t i = 0;
  for (; ref[i] >= 'A' && ref[i] <= 'Z' && i < 4; ++i) c = c * 26 + (ref[i] - 'A' + 1);
  return i == 0 ? -1 : c - 1;
}

// The text of a string item: <t> alone, or the <t> of each rich-text run.
std::string itemText(const pugi::xml_node& item) {
  // A direct <t> wins. Otherwise only <r> children count, so phonetic runs in the item add nothing
  // to the text.
  if (pugi::xml_node t = item.child("t")) return t.text().get();
  std::string text;
  for (pugi::xml_node r : item.children("r")) text += r.child("t").text().get();
  return text;
}

std::string memberText(const std::map<std::string, std::string>& members, const std::string& name) {
  auto found = members.find(name);
  // An absent member and an empty one look the same to the caller.
  return found == members.end() ? std::string() : found->second;
}

// The cell styles (their index in cellXfs) whose number format shows a date.
std::set<size_t> dateStyles(const std::string& stylesXml) {
  std::set<size_t> dates;
  pugi::xml_document doc;
  // Without readable styles the set is empty, and number cells are then not marked as date
  // serials.
  if (!doc.load_buffer(stylesXml.data(), stylesXml.size())) return dates;
  pugi::xml_node sheet = doc.child("styleSheet");
  // Built-in date and time formats are known by id alone and have no numFmt element that could be
  // examined, so the set starts with them.
  std::set<int> dateFormats = {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47};
  for (pugi::xml_node f : sheet.child("numFmts").children("numFmt")) {
    std::string code = f.attribute("formatCode").as_string();
    bool date = false;
    bool quoted = false;
    for (char c : code) {
      // Quoted text in a format is literal: 0 "days" stays a plain number although it holds a d
      // and a y.
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == 'y' || c == 'd' || c == 'Y' || c == 'D')) date = true;
    }
    if (date) dateFormats.insert(f.attribute("numFmtId").as_int());
  }
  // A cell's s attribute is a position in cellXfs, so the index advances for every xf, date or
  // not.
  size_t index = 0;
  for (pugi::xml_node xf : sheet.child("cellXfs").children("xf")) {
    if (dateFormats.count(xf.attribute("numFmtId").as_int())) dates.insert(index);
    ++index;
  }
  return dates;
}

// A whole number in a cell ("3", "3.0"); false otherwise.
bool wholeNumber(const GivenValue& v, int64_t& out) {
  if (v.kind != GivenValue::Kind::kNumber && v.kind != GivenValue::Kind::kText) return false;
  std::string t = v.text;
  if (auto point = t.find('.'); point != std::string::npos) {
    // Only zeros may follow the point: "3.0" is cut to "3", while "3.5" is refused.
    if (t.find_first_not_of('0', point + 1) != std::string::npos) return false;
    t.resize(point);
  }
  // The limit of 15 digits keeps std::stoll from overflowing. A sign or an exponent fails the
  // digit test, so negative ids are refused too.
  if (t.empty() || t.size() > 15 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(t);
  return true;
}

// A number cell as a spreadsheet holds it: a double, of which 15 significant digits are
// exact. Its text is that many digits, so that 645.31 written as 645.3099999999999 reads 645.31.
std::string spreadsheetNumber(const char* raw) {
  char* end = nullptr;
  const double value = std::strtod(raw, &end);
  // Text that is not wholly a finite number is handed back unchanged, so a later check or message
  // sees what the cell really held.
  if (end == raw || *end != '\0' || !std::isfinite(value)) return raw;
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

// Messages are appended to what the caller passes in. On false, error says why, and the messages
// built from earlier rows stay in the vector.
bool readFieldsWorkbook(std::string_view bytes, std::vector<GivenMessage>& messages,
                        std::string& error) {
  std::vector<ArchiveMember> archive;
  std::string reason;
  if (!expandArchive("", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                     kMaxWorkbookBytes, archive, reason)) {
    error = "not a workbook: " + reason;
    return false;
  }
  std::map<std::string, std::string> members;
  // The first character of each name is dropped so that the lookups below can use plain paths such
  // as "xl/workbook.xml". Of two members with one name, emplace keeps the first.
  for (ArchiveMember& m : archive) members.emplace(m.name.substr(1), std::string(m.bytes.begin(), m.bytes.end()));

  // Shared strings.
  std::vector<std::string> shared;
  {
    const std::string xml = memberText(members, "xl/sharedStrings.xml");
    pugi::xml_document doc;
    // A workbook may have no shared strings. The list then stays empty, and a cell that refers to
    // one is reported below.
    if (!xml.empty() && doc.load_buffer(xml.data(), xml.size())) {
      // Cells refer to these by position, so an item with empty text still takes its place in the
      // list.
      for (pugi::xml_node si : doc.child("sst").children("si")) shared.push_back(itemText(si));
    }
  }
  const std::set<size_t> dates = dateStyles(memberText(members, "xl/styles.xml"));

  // The sheets in workbook order, each by its relationship's target.
  std::map<std::string, std::string> targets;
  {
    const std::string xml = memberText(members, "xl/_rels/workbook.xml.rels");
    pugi::xml_document doc;
    if (doc.load_buffer(xml.data(), xml.size())) {
      for (pugi::xml_node r : doc.child("Relationships").children("Relationship")) {
        std::string target = r.attribute("Target").as_string();
        // A target is either absolute in the package or relative to xl/, where workbook.xml lies:
        // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
        // "xl/worksheets/sheet1.xml".
        if (!target.empty() && target[0] == '/') {
          target.erase(0, 1);
        } else {
          target = "xl/" + target;
        }
        targets[r.attribute("Id").as_string()] = target;
      }
    }
  }
  pugi::xml_document workbook;
  const std::string workbookXml = memberText(members, "xl/workbook.xml");
  if (!workbook.load_buffer(workbookXml.data(), workbookXml.size()) || !workbook.child("workbook")) {
    error = "not a workbook: no xl/workbook.xml";
    return false;
  }

  // Kept across all sheets, because the segments of one message are spread over the sheets of
  // their codes.
  std::map<std::string, size_t> messageAt;  // file, member, message, offset -> index
  for (pugi::xml_node sheetRef : workbook.child("workbook").child("sheets").children("sheet")) {
    std::string sheetName = sheetRef.attribute("name").as_string();
    // An id without a relationship gives an empty target here.
    const std::string target = targets[sheetRef.attribute("r:id").as_string()];
    const std::string xml = memberText(members, target);
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) {
      error = "sheet " + sheetName + ": cannot be read";
      return false;
    }
    // The code: the sheet's name without the "~2" that a second sheet of one name gets.
    std::string code = sheetName.substr(0, sheetName.find('~'));
    std::vector<std::string> header;
    std::map<std::string, size_t> fixed;
    bool first = true;
    for (pugi::xml_node row : doc.child("worksheet").child("sheetData").children("row")) {
      const std::string where = "sheet " + sheetName + " row " + row.attribute("r").as_string();
      std::map<size_t, Cell> cells;
      int64_t next = 0;
      for (pugi::xml_node c : row.children("c")) {
        int64_t col = columnOf(c.attribute("r").as_string());
        // A cell without a reference follows its predecessor: after B1 (index 1) the next one is
        // taken as index 2.
        if (col < 0) col = next;
        next = col + 1;
        // Four letters could name a column far beyond this. The cut bounds the header vector,
        // which is sized by its highest column.
        if (col > 20000) continue;
        const std::string type = c.attribute("t").as_string();
        Cell cell;
        GivenValue& v = cell.value;
        const char* raw = c.child("v").text().get();
        if (type == "s") {
          // A missing <v> gives SIZE_MAX, which fails the range check below instead of silently
          // picking string 0.
          const size_t index = c.child("v").text().as_ullong(SIZE_MAX);
          if (index >= shared.size()) {
            error = where + ": a shared string that is not there";
            return false;
          }
          v.kind = GivenValue::Kind::kText;
          v.text = shared[index];
        } else if (type == "inlineStr") {
          v.kind = GivenValue::Kind::kText;
          v.text = itemText(c.child("is"));
        } else if (type == "str") {
          v.kind = GivenValue::Kind::kText;
          v.text = raw;
        } else if (type == "b") {
          v.kind = GivenValue::Kind::kBoolean;
          v.text = std::string(raw) == "1" ? "true" : "false";
        } else if (type == "d") {
          v.kind = GivenValue::Kind::kText;
          // An ISO 8601 value keeps its date part only: "2024-03-01T00:00:00" becomes
          // "2024-03-01".
          v.text = std::string(raw).substr(0, 10);
        } else if (type == "e") {
          error = where + ": a cell holds an error (" + raw + ")";
          return false;
        } else if (c.child("v")) {
          v.kind = GivenValue::Kind::kNumber;
          v.text = spreadsheetNumber(raw);
          // A cell without a style gets SIZE_MAX, which matches no index in the set, so it is not
          // a date serial.
          v.dateSerial = dates.count(c.attribute("s").as_ullong(SIZE_MAX)) > 0;
        }
        // Empty text counts as no cell at all, so it yields no field and cellAt returns null for
        // it.
        if (v.kind == GivenValue::Kind::kText && v.text.empty()) v.kind = GivenValue::Kind::kNull;
        if (v.kind != GivenValue::Kind::kNull) cells[static_cast<size_t>(col)] = std::move(cell);
      }
      // The first row element supplies the titles, whatever row number it carries. Columns skipped
      // in it get an empty title, and their cells are ignored in later rows.
      if (first) {
        first = false;
        for (auto& [col, cell] : cells) {
          if (header.size() <= col) header.resize(col + 1);
          header[col] = cell.value.text;
        }
        for (size_t c = 0; c < header.size(); ++c) {
          for (const char* name : kFixed) {
            // emplace keeps the leftmost column when a title is repeated.
            if (header[c] == name) fixed.emplace(name, c);
          }
        }
        if (!fixed.count("id")) {
          error = "sheet " + sheetName + ": no column \"id\" in row 1 (not the fields view's workbook)";
          return false;
        }
        continue;
      }
      // Null means that the sheet lacks the column or that this row has nothing in it. The pointer
      // leads into cells, so it holds for the current row only and cells must not change while it
      // is in use.
      auto cellAt = [&](const char* name) -> const GivenValue* {
        auto f = fixed.find(name);
        if (f == fixed.end()) return nullptr;
        auto found = cells.find(f->second);
        return found == cells.end() ? nullptr : &found->second.value;
      };
      const GivenValue* id = cellAt("id");
      if (id == nullptr) continue;  // the labels row, or an empty one
      GivenSegment segment;
      segment.code = code;
      int64_t n = 0;
      if (!wholeNumber(*id, n)) {
        error = where + ": id is not a segment id";
        return false;
      }
      segment.id = n;
      if (const GivenValue* parent = cellAt("parent")) {
        if (!wholeNumber(*parent, n)) {
          error = where + ": parent is not a segment id";
          return false;
        }
        segment.parent = n;
      }
      if (const GivenValue* level = cellAt("level")) segment.level = *level;
      if (const GivenValue* iteration = cellAt("iteration")) segment.iteration = *iteration;
      if (const GivenValue* version = cellAt("version")) segment.version = *version;
      for (auto& [col, cell] : cells) {
        if (col >= header.size() || header[col].empty()) continue;
        bool isFixed = false;
        for (auto& [name, c] : fixed) isFixed = isFixed || c == col;
        if (isFixed) continue;
        std::string name = header[col];
        size_t occurrence = 0;
        // A title may end in an occurrence number: "AB[2]" gives the name "AB" and occurrence 2.
        // Anything else in the brackets, as in "AB[x]", leaves the title whole with occurrence 0.
        // Fewer than six digits keep std::stoul in range.
        if (!name.empty() && name.back() == ']') {
          const size_t open = name.rfind('[');
          const std::string digits = open == std::string::npos ? "" : name.substr(open + 1, name.size() - open - 2);
          if (!digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos) {
            occurrence = std::stoul(digits);
            name.resize(open);
          }
        }
        segment.fields.push_back(GivenField{name, cell.value, occurrence});
      }
      // Each part ends in a newline, so that values cannot slide from one part into the next. A
      // missing column counts as an empty part; rows that lack all four share one message.
      std::string key;
      for (const char* part : {"file", "member", "message", "offset"}) {
        const GivenValue* v = cellAt(part);
        key += (v ? v->text : std::string()) + '\n';
      }
      // The stored index is the one the new message is about to get, so the push_back has to
      // follow before messages grows in any other way.
      auto [at, added] = messageAt.emplace(key, messages.size());
      if (added) {
        GivenMessage message;
        message.where = "message " + std::to_string(messages.size()) + " (from " + where + ")";
        messages.push_back(std::move(message));
      }
      // Segments stand in the order read, sheet by sheet and row by row, not in the order of their
      // ids.
      messages[at->second].segments.push_back(std::move(segment));
    }
  }
  return true;
}

}  // namespace host
