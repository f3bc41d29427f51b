// Reading the fields view's JSON, JSON Lines and CSV back (views_write.h).
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "views_write.h"

namespace host {

namespace {

// A JSON value whose numbers keep their text.
struct JsonMember;

// type decides which part is in use: text for booleans, numbers and strings, items for arrays,
// members for objects. A null leaves all three empty, and so a default-made value is a null.
struct JsonValue {
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  std::string text;  // string, number text, "true"/"false"
  std::vector<JsonValue> items;
  // A struct of the project's own rather than a std::pair: a pair of a class inside that
  // class makes clang with libstdc++ instantiate the pair before the class is complete.
  std::vector<JsonMember> members;
  const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Scans the members in document order, so the first of two equal keys wins. A value that is not an
// object has no members and gives nullptr, the same as a missing key. The pointer is good for as
// long as members is left unchanged.
const JsonValue* JsonValue::member(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Builds JsonValues from nlohmann's SAX events, keeping each number's text as written.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The view nests four levels; anything much deeper is not a fields view.
  static constexpr size_t kMaxDepth = 32;

  bool null() override { return add(JsonValue{}); }
  bool boolean(bool v) override {
    JsonValue value;
    value.type = JsonValue::Type::kBoolean;
    value.text = v ? "true" : "false";
    return add(std::move(value));
  }
  // Integers come already converted and are printed again. Fractions, exponents and integers too
  // large for 64 bits come through number_float, whose source text is kept: 1.50 stays "1.50".
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& s) override {
    JsonValue value;
    value.type = JsonValue::Type::kString;
    value.text = s;
    return add(std::move(value));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::Type::kObject); }
  // The key waits here until its value arrives. A nested object may overwrite key_ without harm,
  // because open() files the object under its own key before the inner keys are reported.
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Type::kArray); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    error_ = "not JSON at byte " + std::to_string(position) + ": " + e.what();
    return false;
  }

  std::vector<JsonValue>& roots() { return roots_; }
  const std::string& error() const { return error_; }

 private:
  bool number(const std::string& text) {
    JsonValue value;
    value.type = JsonValue::Type::kNumber;
    value.text = text;
    return add(std::move(value));
  }
  // Files a finished or just opened value in the container on top of the stack. With no container
  // open it becomes a root; parsing several JSON Lines with one builder therefore adds one root
  // for each line.
  bool add(JsonValue value) {
    if (stack_.empty()) {
      roots_.push_back(std::move(value));
      return true;
    }
    JsonValue& top = *stack_.back();
    if (top.type == JsonValue::Type::kObject) {
      top.members.push_back(JsonMember{key_, std::move(value)});
    } else {
      top.items.push_back(std::move(value));
    }
    return true;
  }
  // The value that add() has just stored, found by the same choice of place. It must be called
  // directly after add(), while that value is still the last one there.
  JsonValue* last() {
    if (stack_.empty()) return &roots_.back();
    JsonValue& top = *stack_.back();
    return top.type == JsonValue::Type::kObject ? &top.members.back().value : &top.items.back();
  }
  // Stores the empty container first and then puts its stored place on the stack, so that children
  // go into the tree itself and not into a local copy. With 32 containers open the next one is
  // refused; returning false stops the parser, and error_ keeps the reason.
  bool open(JsonValue::Type type) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "nested deeper than a fields view";
      return false;
    }
    JsonValue value;
    value.type = type;
    add(std::move(value));
    stack_.push_back(last());
    return true;
  }
  // The container already sits in its parent, so closing it means no more than taking its pointer
  // off the stack. The parser reports an end just for a container it has started, so the stack is
  // not empty here.
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<JsonValue> roots_;
  std::vector<JsonValue*> stack_;  // pointers stay valid: a container is filled only while on top
  std::string key_;
  std::string error_;
};

// Carries the JSON type over as the kind and the text unchanged, without judging whether it suits
// the field. A missing member (nullptr) gives a default GivenValue, while a JSON null is marked
// kNull.
GivenValue givenOf(const JsonValue* v) {
  GivenValue g;
  if (v == nullptr) return g;
  switch (v->type) {
    case JsonValue::Type::kBoolean:
      g.kind = GivenValue::Kind::kBoolean;
      break;
    case JsonValue::Type::kNumber:
      g.kind = GivenValue::Kind::kNumber;
      break;
    case JsonValue::Type::kString:
      g.kind = GivenValue::Kind::kText;
      break;
    default:
      // Arrays and objects are no field value; they are refused as text would not be.
      g.kind = v->type == JsonValue::Type::kNull ? GivenValue::Kind::kNull : GivenValue::Kind::kBoolean;
      if (v->type != JsonValue::Type::kNull) g.text = "(a list or object)";
      return g;
  }
  g.text = v->text;
  return g;
}

// A whole number from JSON (a number, or a string of digits); false otherwise.
bool integerOf(const JsonValue& v, int64_t& out) {
  if (v.type != JsonValue::Type::kNumber && v.type != JsonValue::Type::kString) return false;
  const std::string& t = v.text;
  // Fifteen digits at most keep n far below the limit of int64_t, so the loop cannot overflow. A
  // sign, a point or an exponent is refused below: "120" gives 120, but "-1", "1.0" and "1e3"
  // fail.
  if (t.empty() || t.size() > 15) return false;
  int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// Fills message from one JSON object and stops at the first fault, with where and the segment's
// index, counted from 0, in front of the error. On false the message may hold the segments read
// before the fault, so the caller must drop it.
bool messageFromJson(const JsonValue& m, const std::string& where, GivenMessage& message,
                     std::string& error) {
  message.where = where;
  if (m.type != JsonValue::Type::kObject) {
    error = where + ": not a message object";
    return false;
  }
  const JsonValue* segments = m.member("segments");
  if (segments == nullptr || segments->type != JsonValue::Type::kArray) {
    error = where + ": no \"segments\" list";
    return false;
  }
  for (size_t i = 0; i < segments->items.size(); ++i) {
    const JsonValue& s = segments->items[i];
    const std::string at = where + ": segment " + std::to_string(i);
    if (s.type != JsonValue::Type::kObject) {
      error = at + ": not an object";
      return false;
    }
    GivenSegment segment;
    // A missing id and a null id are treated alike: segment.id keeps its default. Any other value
    // has to pass integerOf. The parent below follows the same rule, and it is not checked here
    // that a segment with that id exists.
    if (const JsonValue* id = s.member("id"); id != nullptr && id->type != JsonValue::Type::kNull) {
      int64_t n = 0;
      if (!integerOf(*id, n)) {
        error = at + ": id is not a whole number";
        return false;
      }
      segment.id = n;
    }
    const JsonValue* code = s.member("code");
    if (code == nullptr || code->type != JsonValue::Type::kString) {
      error = at + ": no \"code\"";
      return false;
    }
    segment.code = code->text;
    if (const JsonValue* parent = s.member("parent"); parent != nullptr && parent->type != JsonValue::Type::kNull) {
      int64_t n = 0;
      if (!integerOf(*parent, n)) {
        error = at + ": parent is not a segment id";
        return false;
      }
      segment.parent = n;
    }
    segment.level = givenOf(s.member("level"));
    segment.iteration = givenOf(s.member("iteration"));
    segment.version = givenOf(s.member("version"));
    // A segment may leave out "fields" altogether, but a "fields" that is present must be a list;
    // even null is refused.
    if (const JsonValue* fields = s.member("fields"); fields != nullptr) {
      if (fields->type != JsonValue::Type::kArray) {
        error = at + ": \"fields\" is not a list";
        return false;
      }
      for (const JsonValue& f : fields->items) {
        // An item that is not an object ends up with a null name too, so one test covers both
        // faults.
        const JsonValue* name = f.type == JsonValue::Type::kObject ? f.member("name") : nullptr;
        if (name == nullptr || name->type != JsonValue::Type::kString) {
          error = at + ": a field without a \"name\"";
          return false;
        }
        // "label" and "text" beside the value are for people; only the value is written.
        segment.fields.push_back(GivenField{name->text, givenOf(f.member("value")), std::nullopt});
      }
    }
    message.segments.push_back(std::move(segment));
  }
  return true;
}

}  // namespace

// Tries the text as one JSON value first and line by line if that fails. Messages are appended to
// what the caller passes in; when a later message is faulty, those converted before it stay in the
// list.
bool readFieldsJson(std::string_view text, std::vector<GivenMessage>& messages,
                    std::string& error) {
  JsonBuilder builder;
  // The parser accepts nothing but blanks after the first value, so two or more messages on
  // separate lines fail here and go on to the loop below.
  if (!nlohmann::json::sax_parse(text, &builder)) {
    // JSON Lines: one message per line.
    const std::string whole = builder.error();
    // The failed attempt may have left half-built values and open containers behind; a fresh
    // builder keeps them out of the result.
    builder = JsonBuilder();
    size_t line = 0;
    size_t values = 0;
    // Each pass moves pos one past the line's end, so it ends at text.size() + 1 and stops the
    // loop, also where the last line has no newline. Blank lines are counted in line but not
    // parsed.
    for (size_t pos = 0; pos <= text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view piece = text.substr(pos, end - pos);
      ++line;
      pos = end + 1;
      if (piece.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      if (!nlohmann::json::sax_parse(piece, &builder)) {
        // If the very first line fails, the text was probably one damaged JSON document spread
        // over lines, and the error of the whole text tells more. Otherwise the line is named, and
        // the byte position in the message counts from the start of that line.
        error = values == 0 && line == 1 ? whole : "line " + std::to_string(line) + ": " + builder.error();
        return false;
      }
      ++values;
    }
  }
  // An array at the top is opened one level, so [a, b] gives two messages just as two lines a and
  // b do. The pointers lead into builder's roots, which must not change until the loop below is
  // done.
  std::vector<const JsonValue*> list;
  for (const JsonValue& root : builder.roots()) {
    if (root.type == JsonValue::Type::kArray) {
      for (const JsonValue& item : root.items) list.push_back(&item);
    } else {
      list.push_back(&root);
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    GivenMessage message;
    if (!messageFromJson(*list[i], "message " + std::to_string(i), message, error)) return false;
    messages.push_back(std::move(message));
  }
  return true;
}

// ---- CSV ------------------------------------------------------------------------------------

namespace {

// RFC 4180 rows; false with the line of a quote that is never closed.
bool csvRows(std::string_view text, std::vector<std::vector<std::string>>& rows, std::string& error) {
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  // Whether the current row has begun. It tells a text that ends in a newline, which has no
  // further row, from a last row that ends in an empty cell: "a," gives two cells.
  bool any = false;
  size_t line = 1;
  size_t quoteLine = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one quote, and the extra step skips its second
        // half: "a""b" is read as a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      quoteLine = line;
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      // A moved-from string has no promised content, so it is cleared before the next cell is
      // gathered.
      cell.clear();
      any = true;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      ++line;
      row.push_back(std::move(cell));
      cell.clear();
      rows.push_back(std::move(row));
      row.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (quoted) {
    error = "line " + std::to_string(quoteLine) + ": a quoted cell is never closed";
    return false;
  }
  if (any || !cell.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return true;
}

// The cell without the apostrophe that spreadsheetSafe put before it.
std::string unsafeCell(const std::string& cell) {
  // The apostrophe goes only if spreadsheetSafe would change the rest of the cell, which is when
  // it would have been put there. An apostrophe that belongs to the data before harmless text
  // stays.
  if (cell.size() >= 2 && cell[0] == '\'' && spreadsheetSafe(cell.substr(1)) != cell.substr(1)) {
    return cell.substr(1);
  }
  return cell;
}

// CSV has no types: a filled cell is text, even if it looks like a number, and an empty one gives
// the same default GivenValue as a missing JSON member.
GivenValue csvValue(const std::string& cell) {
  GivenValue v;
  if (!cell.empty()) {
    v.kind = GivenValue::Kind::kText;
    v.text = cell;
  }
  return v;
}

}  // namespace

bool readFieldsCsv(std::string_view text, std::vector<GivenMessage>& messages,
                   std::string& error) {
  // A UTF-8 byte order mark would otherwise become part of the first header name, and that column
  // would not be found.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::vector<std::string>> rows;
  if (!csvRows(text, rows, error)) return false;
  if (rows.empty()) {
    error = "no header row";
    return false;
  }
  std::map<std::string, size_t> column;
  // Columns are found by name, so their order is free and further ones are ignored. Of two columns
  // with the same name emplace keeps the first.
  for (size_t c = 0; c < rows[0].size(); ++c) column.emplace(rows[0][c], c);
  for (const char* name : {"file", "member", "message", "offset", "code", "id", "parent", "level",
                           "iteration", "name", "value"}) {
    if (!column.count(name)) {
      error = "line 1: no column \"" + std::string(name) + "\" (not the fields view's CSV)";
      return false;
    }
  }
  std::string source;  // file, member, message and offset of the message being read
  // Ids count within one message, so the map is emptied when a new message starts. It holds
  // indexes because pointers would break when the segments vector grows.
  std::map<int64_t, size_t> segmentAt;  // id -> index in the message's segments
  for (size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> row = rows[r];
    if (row.size() == 1 && row[0].empty()) continue;  // an empty line
    const std::string line = "line " + std::to_string(r + 1);
    // Equal cell counts keep each index taken from the header inside the row.
    if (row.size() != rows[0].size()) {
      error = line + ": " + std::to_string(row.size()) + " cells, the header has " +
              std::to_string(rows[0].size());
      return false;
    }
    for (std::string& cell : row) cell = unsafeCell(cell);
    // column[name] would insert a missing name with index 0 and so read the first column. The
    // names checked above are sure to be there; "version" is optional and must be tested with
    // count first.
    auto cell = [&](const char* name) -> const std::string& { return row[column[name]]; };
    // The newlines keep the parts apart, so "a" and "bc" do not equal "ab" and "c". The key is
    // compared with the previous row's alone: the rows of one message must stand together, and a
    // key that returns later starts another message.
    const std::string key = cell("file") + '\n' + cell("member") + '\n' + cell("message") + '\n' + cell("offset");
    if (messages.empty() || key != source) {
      source = key;
      segmentAt.clear();
      GivenMessage message;
      message.where = "message " + std::to_string(messages.size()) + " (from " + line + ")";
      messages.push_back(std::move(message));
    }
    GivenMessage& message = messages.back();
    int64_t id = 0;
    const std::string& idText = cell("id");
    // Digits alone, fifteen at most, so std::stoll below can neither fail nor overflow.
    if (idText.empty() || idText.size() > 15 || idText.find_first_not_of("0123456789") != std::string::npos) {
      error = line + ": id \"" + idText + "\" is not a segment id";
      return false;
    }
    id = std::stoll(idText);
    auto found = segmentAt.find(id);
    // The first row of an id creates the segment and sets its parent, level, iteration and
    // version. Later rows add fields, and just their code is compared: three rows with id 4 and
    // one code give one segment with up to three fields.
    if (found == segmentAt.end()) {
      GivenSegment segment;
      segment.id = id;
      segment.code = cell("code");
      const std::string& parent = cell("parent");
      if (!parent.empty()) {
        if (parent.size() > 15 || parent.find_first_not_of("0123456789") != std::string::npos) {
          error = line + ": parent \"" + parent + "\" is not a segment id";
          return false;
        }
        segment.parent = std::stoll(parent);
      }
      segment.level = csvValue(cell("level"));
      segment.iteration = csvValue(cell("iteration"));
      if (column.count("version")) segment.version = csvValue(cell("version"));
      // The size before the push_back is the index the new segment is about to get.
      found = segmentAt.emplace(id, message.segments.size()).first;
      message.segments.push_back(std::move(segment));
    } else if (message.segments[found->second].code != cell("code")) {
      error = line + ": segment " + idText + " has another code on an earlier line";
      return false;
    }
    // A segment without fields has one row with an empty name.
    if (!cell("name").empty()) {
      message.segments[found->second].fields.push_back(
          GivenField{cell("name"), csvValue(cell("value")), std::nullopt});
    }
  }
  return true;
}

}  // namespace host
