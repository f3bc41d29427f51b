/*
 * Collects fields views into an .xlsx workbook through libxlsxwriter, with one sheet per segment
 * code, one row per segment and one column per field name and occurrence. create opens a workbook
 * on a temporary file beside the target, add appends rows and lets columns grow as new fields turn
 * up, and finish writes the header rows, closes the workbook and renames it over the target. The
 * shared State holds the workbook, the sheets and a failed flag: after the first error, or after
 * finish, further calls return false. Until the rename succeeds the target is untouched, and
 * State's destructor removes the temporary file.
 */
#include "xlsx.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "render.h"

namespace host {

namespace {

constexpr size_t kMaxSheetName = 31;  // characters
// Field columns start at this index; the names in finish and the column numbers 0 to 3 in add must
// agree with it.
constexpr size_t kFixedColumns = 4;   // file, message, transaction, segment
// A spreadsheet stores numbers as doubles, which carry any 15 significant decimal digits unchanged
// but not always 16.
constexpr int kMaxExactDigits = 15;   // significant digits a spreadsheet number keeps

// Text for a cell: UTF-8, with the characters XML cannot carry escaped as in the tree forms.
std::string cellText(std::u16string_view text) { return escapeText(text, EscapeContext::kXmlValue); }

// Counts the digits from the first nonzero one on, passing over sign and point. Trailing zeros
// count: 115.00 has 5, 0.05 has 1 and 0.00 has 0.
size_t significantDigits(std::u16string_view number) {
  size_t count = 0;
  bool leading = true;
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') continue;
    if (leading && c == u'0') continue;
    leading = false;
    ++count;
  }
  return count;
}

// A sheet name from a segment code, before the check for names already taken.
std::string sheetNameOf(std::u16string_view code) {
  std::string name;
  size_t characters = 0;
  const std::string utf8 = escapeText(code, EscapeContext::kJson);
  for (size_t i = 0; i < utf8.size() && characters < kMaxSheetName; ++characters) {
    // The lead byte tells the length of the UTF-8 sequence, so a multi-byte character counts once
    // towards the 31 and is copied whole.
    size_t length = 1;
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0xF0) {
      length = 4;
    } else if (b >= 0xE0) {
      length = 3;
    } else if (b >= 0xC0) {
      length = 2;
    }
    const char c = utf8[i];
    // Spreadsheets refuse these characters in sheet names, so each becomes "_".
    if (length == 1 && (std::strchr("[]:*?/\\", c) != nullptr || c < 0x20)) {
      name += '_';
    } else {
      name.append(utf8, i, length);
    }
    i += length;
  }
  // This comes first because front and back need a character. An apostrophe is not allowed at
  // either end of a sheet name, though it is inside.
  if (name.empty()) name = "_";
  if (name.front() == '\'') name.front() = '_';
  if (name.back() == '\'') name.back() = '_';
  return name;
}

// Spreadsheets compare sheet names without regard to case, so 5bpi and 5BPI must count as the same
// name.
std::string foldCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

struct FieldsWorkbook::State {
  struct Sheet {
    lxw_worksheet* worksheet = nullptr;
    // Row 0 is kept for the header, which finish writes once all columns are known.
    lxw_row_t nextRow = 1;
    // Maps a field name and its 0-based occurrence within a segment to a column, so repeated
    // fields get columns of their own.
    std::map<std::pair<std::u16string, size_t>, lxw_col_t> columns;
    // Entry i belongs to column kFixedColumns + i, so its size also gives the next free column.
    std::vector<std::u16string> headers;  // of the field columns, in column order
  };

  std::string path;
  // Not empty as long as there is a temporary file for the destructor to remove.
  std::string temporary;
  ViewOptions options;
  lxw_workbook* workbook = nullptr;
  // Set by the first error and by a successful finish; add and finish do nothing more once it is
  // true.
  bool failed = false;
  // Keyed by the code itself, not the sheet name, so two codes that lead to the same name still
  // get separate sheets. A std::map keeps its elements in place, so a Sheet pointer stays valid
  // when others are added.
  std::map<std::u16string, Sheet> sheets;  // by code
  std::map<std::string, int> takenNames;   // folded sheet names
  std::map<int, lxw_format*> numberFormats;
  lxw_format* dateFormat = nullptr;
  lxw_format* headerFormat = nullptr;

  // Closing frees the workbook but also writes its file, so the removal has to come second or the
  // file would be left behind.
  ~State() {
    if (workbook != nullptr) workbook_close(workbook);
    if (!temporary.empty()) std::remove(temporary.c_str());
  }

  // Makes one format per number of decimals and reuses it; the workbook owns them. 0 gives the
  // pattern "0" and 2 gives "0.00", so 115.00 is shown with its zeros.
  lxw_format* numberFormat(int decimals) {
    auto found = numberFormats.find(decimals);
    if (found != numberFormats.end()) return found->second;
    lxw_format* format = workbook_add_format(workbook);
    std::string pattern = "0";
    if (decimals > 0) pattern += "." + std::string(static_cast<size_t>(decimals), '0');
    format_set_num_format(format, pattern.c_str());
    numberFormats.emplace(decimals, format);
    return format;
  }

  // Finds the sheet of a code or adds one under a free name. On failure it returns null with error
  // set and records nothing.
  Sheet* sheetFor(const std::u16string& code, std::string& error) {
    auto found = sheets.find(code);
    if (found != sheets.end()) return &found->second;
    const std::string base = sheetNameOf(code);
    std::string name = base;
    // Tries ~2, ~3 and so on until the folded name is free: with 5BPI taken, 5bpi becomes 5bpi~2.
    // The stem is cut to make room, so 31 letters keep 29 before "~2". The length is measured in
    // bytes, which are never fewer than the characters, so the limit of 31 holds.
    for (int n = 2; takenNames.count(foldCase(name)) != 0; ++n) {
      const std::string suffix = "~" + std::to_string(n);
      std::string stem = base;
      while (!stem.empty() && stem.size() + suffix.size() > kMaxSheetName) stem.pop_back();
      while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) {
        stem.pop_back();  // no cut UTF-8 sequence: drop its remains
      }
      if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
      name = stem + suffix;
    }
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, name.c_str());
    if (worksheet == nullptr) {
      error = "cannot add a sheet named " + name;
      return nullptr;
    }
    takenNames.emplace(foldCase(name), 1);
    Sheet& sheet = sheets[code];
    sheet.worksheet = worksheet;
    return &sheet;
  }
};

FieldsWorkbook::FieldsWorkbook(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the unique_ptr needs the complete State, which only this file
// has.
FieldsWorkbook::~FieldsWorkbook() = default;

std::unique_ptr<FieldsWorkbook> FieldsWorkbook::create(const std::string& path,
                                                       const ViewOptions& options,
                                                       std::string& error) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->options = options;
  const std::filesystem::path target(path);
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  // The temporary file lies in the target's directory because rename works only within one file
  // system. For out/a.xlsx the pattern is out/.a.xlsx.XXXXXX.
  std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X characters in place, so it needs a writable buffer with a terminating
  // zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  ::close(fd);
  // Stored at once, so that the returns below leave the removal of the file to State's destructor.
  state->temporary = name.data();
  // The default mode keeps all rows in memory, which lets finish write row 0 after the data; the
  // library's constant-memory mode would require rows in order.
  state->workbook = workbook_new(state->temporary.c_str());
  if (state->workbook == nullptr) {
    error = "cannot start the workbook " + path;
    return nullptr;
  }
  state->dateFormat = workbook_add_format(state->workbook);
  format_set_num_format(state->dateFormat, "yyyy-mm-dd");
  state->headerFormat = workbook_add_format(state->workbook);
  format_set_bold(state->headerFormat);
  return std::unique_ptr<FieldsWorkbook>(new FieldsWorkbook(std::move(state)));
}

// Adds one row per segment, also for a segment without fields. After a failure the rows written so
// far stay in the workbook, but finish then refuses to save it.
bool FieldsWorkbook::add(const FieldsView& view, std::string_view file, size_t messageIndex) {
  State& s = *state_;
  if (s.failed) return false;
  // Records the error, blocks later calls and returns false, so that callers can return its result
  // directly.
  auto fail = [&](const std::string& what) {
    s.failed = true;
    error_ = what;
    return false;
  };
  const std::string fileText(file);
  for (const ViewSegment& segment : view.segments) {
    State::Sheet* sheet = s.sheetFor(segment.code, error_);
    if (sheet == nullptr) return fail(error_);
    // Rows count from 0, so LXW_ROW_MAX itself is already one past the last valid row.
    if (sheet->nextRow >= LXW_ROW_MAX) {
      return fail("sheet " + sheetNameOf(segment.code) + " is full (" +
                  std::to_string(LXW_ROW_MAX) + " rows)");
    }
    const lxw_row_t row = sheet->nextRow++;
    lxw_worksheet* ws = sheet->worksheet;
    lxw_error rc = worksheet_write_string(ws, row, 0, fileText.c_str(), nullptr);
    if (rc == LXW_NO_ERROR) rc = worksheet_write_number(ws, row, 1, double(messageIndex), nullptr);
    if (rc == LXW_NO_ERROR) {
      rc = worksheet_write_number(ws, row, 2, double(segment.transaction), nullptr);
    }
    if (rc == LXW_NO_ERROR) rc = worksheet_write_number(ws, row, 3, double(segment.index), nullptr);
    std::map<std::u16string, size_t> seen;  // occurrences of each name in this segment
    for (const ViewField& field : segment.fields) {
      if (rc != LXW_NO_ERROR) break;
      // For fields A, B, A the occurrences are 0, 0 and 1; on a new sheet they get columns 4, 5
      // and 6 with the headers A, B and A[1].
      const size_t occurrence = seen[field.name]++;
      auto key = std::make_pair(field.name, occurrence);
      auto found = sheet->columns.find(key);
      if (found == sheet->columns.end()) {
        const size_t next = kFixedColumns + sheet->headers.size();
        if (next >= LXW_COL_MAX) {
          return fail("sheet " + sheetNameOf(segment.code) + " has too many columns (" +
                      std::to_string(LXW_COL_MAX) + ")");
        }
        // The header is fixed when the column first appears; later fields in that column do not
        // change it.
        std::u16string header = s.options.labels && field.label ? *field.label : field.name;
        if (occurrence > 0) {
          const std::string suffix = "[" + std::to_string(occurrence) + "]";
          header.append(suffix.begin(), suffix.end());
        }
        sheet->headers.push_back(std::move(header));
        found = sheet->columns.emplace(key, static_cast<lxw_col_t>(next)).first;
      }
      const lxw_col_t col = found->second;
      const TypedValue& value = field.value;
      const std::string text = cellText(value.value);
      switch (value.type) {
        case FieldType::kNumber:
          // Longer numbers, such as 1234567890123456 with 16 digits, are written as text because a
          // numeric cell could change their last digits.
          if (significantDigits(value.value) <= kMaxExactDigits) {
            rc = worksheet_write_number(ws, row, col, std::strtod(text.c_str(), nullptr),
                                        s.numberFormat(value.decimals));
          } else {
            rc = worksheet_write_string(ws, row, col, text.c_str(), nullptr);
          }
          break;
        case FieldType::kBoolean:
          rc = worksheet_write_boolean(ws, row, col, value.value == u"true", nullptr);
          break;
        case FieldType::kDate: {
          const int year = std::atoi(text.substr(0, 4).c_str());
          // Spreadsheet dates start in 1900, so 1899-12-31 is written as text. The length test
          // also has to precede the substr calls below, which cut month and day out of YYYY-MM-DD.
          if (year >= 1900 && text.size() == 10) {
            lxw_datetime date{year, std::atoi(text.substr(5, 2).c_str()),
                              std::atoi(text.substr(8, 2).c_str()), 0, 0, 0.0};
            rc = worksheet_write_datetime(ws, row, col, &date, s.dateFormat);
          } else {
            rc = worksheet_write_string(ws, row, col, text.c_str(), nullptr);
          }
          break;
        }
        case FieldType::kTime:
        case FieldType::kText:
          rc = worksheet_write_string(ws, row, col, text.c_str(), nullptr);
          break;
      }
    }
    // Also catches an error of the last field, which the test at the top of the loop no longer
    // sees.
    if (rc != LXW_NO_ERROR) {
      return fail("cannot write a cell of sheet " + sheetNameOf(segment.code) + ": " +
                  lxw_strerror(rc));
    }
  }
  return true;
}

// Headers come first, then closing, then the rename: closing is what writes the file, so a rename
// before it would put an unfinished file at the target.
bool FieldsWorkbook::finish() {
  State& s = *state_;
  if (s.failed) return false;
  if (s.sheets.empty()) {
    // A workbook needs a sheet; one without messages gets an empty one.
    if (workbook_add_worksheet(s.workbook, nullptr) == nullptr) {
      error_ = "cannot add a sheet";
      s.failed = true;
      return false;
    }
  }
  static constexpr const char* kFixed[kFixedColumns] = {"file", "message", "transaction",
                                                        "segment"};
  for (auto& [code, sheet] : s.sheets) {
    lxw_error rc = LXW_NO_ERROR;
    for (size_t c = 0; c < kFixedColumns && rc == LXW_NO_ERROR; ++c) {
      rc = worksheet_write_string(sheet.worksheet, 0, static_cast<lxw_col_t>(c), kFixed[c],
                                  s.headerFormat);
    }
    for (size_t c = 0; c < sheet.headers.size() && rc == LXW_NO_ERROR; ++c) {
      rc = worksheet_write_string(sheet.worksheet, 0, static_cast<lxw_col_t>(kFixedColumns + c),
                                  cellText(sheet.headers[c]).c_str(), s.headerFormat);
    }
    if (rc != LXW_NO_ERROR) {
      error_ = std::string("cannot write a header: ") + lxw_strerror(rc);
      s.failed = true;
      return false;
    }
  }
  const lxw_error closed = workbook_close(s.workbook);
  // workbook_close frees the workbook even when it reports an error, so the pointer is cleared
  // before the result is checked; otherwise the destructor would close it again.
  s.workbook = nullptr;
  if (closed != LXW_NO_ERROR) {
    error_ = "cannot write " + s.path + ": " + lxw_strerror(closed);
    s.failed = true;
    return false;
  }
  // Replaces an existing target in one step. If it fails, the temporary name is still set and the
  // destructor removes the file.
  if (std::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
    error_ = "cannot rename the workbook to " + s.path + ": " + std::strerror(errno);
    s.failed = true;
    return false;
  }
  // The file now has its final name, so nothing is left for the destructor to remove.
  s.temporary.clear();
  s.failed = true;  // finished: nothing more can be added
  return true;
}

}  // namespace host
