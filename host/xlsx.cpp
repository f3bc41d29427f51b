#include "xlsx.h"

#include <sys/stat.h>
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
// file, member, message, offset, transaction, id, parent, level, iteration
constexpr size_t kFixedColumns = 9;
constexpr int kMaxExactDigits = 15;   // significant digits a spreadsheet number keeps
// Column widths, in characters: fitted to the longest cell, within these bounds.
constexpr double kMinColumnWidth = 6;
constexpr double kMaxColumnWidth = 60;
constexpr double kColumnPadding = 2;  // room for the autofilter's button

// Characters a UTF-8 text shows as (continuation bytes do not count).
size_t shownLength(std::string_view utf8) {
  size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The mode a new file gets from this process: 0666 less the umask. Read from /proc, so that
// the umask is never changed (which would race with other threads creating files); where
// /proc has no Umask line, the umask is read by setting it and putting it back.
mode_t newFileMode() {
  mode_t mask = 0;
  bool found = false;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        found = true;
        break;
      }
    }
    std::fclose(status);
  }
  if (!found) {
    mask = ::umask(022);
    ::umask(mask);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

// Text for a cell: UTF-8, with the characters XML cannot carry escaped as in the tree forms.
std::string cellText(std::u16string_view text) { return escapeText(text, EscapeContext::kXmlValue); }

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
    if (length == 1 && (std::strchr("[]:*?/\\", c) != nullptr || c < 0x20)) {
      name += '_';
    } else {
      name.append(utf8, i, length);
    }
    i += length;
  }
  if (name.empty()) name = "_";
  if (name.front() == '\'') name.front() = '_';
  if (name.back() == '\'') name.back() = '_';
  return name;
}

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
    lxw_row_t nextRow = 0;  // set to the first row after the header rows
    std::map<std::pair<std::u16string, size_t>, lxw_col_t> columns;
    // With labels, the column of the value descriptions of a coded field column, by its key.
    std::map<std::pair<std::u16string, size_t>, lxw_col_t> textColumns;
    std::vector<std::u16string> headers;  // of the field columns, in column order
    std::vector<std::u16string> labels;   // of the field columns, empty when none
    std::vector<size_t> widths;           // the longest cell of each column, in characters

    void fit(lxw_col_t column, size_t characters) {
      if (widths.size() <= column) widths.resize(column + 1, 0);
      if (widths[column] < characters) widths[column] = characters;
    }
  };

  std::string path;
  std::string temporary;
  ViewOptions options;
  lxw_workbook* workbook = nullptr;
  bool failed = false;
  std::map<std::u16string, Sheet> sheets;  // by code
  std::map<std::string, int> takenNames;   // folded sheet names
  std::map<int, lxw_format*> numberFormats;
  lxw_format* dateFormat = nullptr;
  lxw_format* headerFormat = nullptr;

  // The field names, and with labels the labels in a second row.
  lxw_row_t headerRows() const { return options.labels ? 2 : 1; }

  ~State() {
    if (workbook != nullptr) workbook_close(workbook);
    if (!temporary.empty()) std::remove(temporary.c_str());
  }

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

  Sheet* sheetFor(const std::u16string& code, std::string& error) {
    auto found = sheets.find(code);
    if (found != sheets.end()) return &found->second;
    const std::string base = sheetNameOf(code);
    std::string name = base;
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
    sheet.nextRow = headerRows();
    return &sheet;
  }
};

FieldsWorkbook::FieldsWorkbook(std::unique_ptr<State> state) : state_(std::move(state)) {}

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
  std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  ::close(fd);
  state->temporary = name.data();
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

bool FieldsWorkbook::add(const FieldsView& view) {
  State& s = *state_;
  if (s.failed) return false;
  auto fail = [&](const std::string& what) {
    s.failed = true;
    error_ = what;
    return false;
  };
  const MessageSource& source = view.source;
  for (const ViewSegment& segment : view.segments) {
    State::Sheet* sheet = s.sheetFor(segment.code, error_);
    if (sheet == nullptr) return fail(error_);
    if (sheet->nextRow >= LXW_ROW_MAX) {
      return fail("sheet " + sheetNameOf(segment.code) + " is full (" +
                  std::to_string(LXW_ROW_MAX) + " rows)");
    }
    const lxw_row_t row = sheet->nextRow++;
    lxw_worksheet* ws = sheet->worksheet;
    lxw_error rc = LXW_NO_ERROR;
    auto text = [&](lxw_col_t col, const std::string& cell) {
      if (rc == LXW_NO_ERROR && !cell.empty()) {
        rc = worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
        sheet->fit(col, shownLength(cell));
      }
    };
    auto count = [&](lxw_col_t col, size_t value) {
      if (rc == LXW_NO_ERROR) {
        rc = worksheet_write_number(ws, row, col, double(value), nullptr);
        sheet->fit(col, std::to_string(value).size());
      }
    };
    text(0, source.file);
    text(1, source.member);
    count(2, source.message);
    count(3, source.offset);
    count(4, segment.transaction);
    count(5, segment.index);
    if (segment.parent) count(6, *segment.parent);
    if (std::optional<std::u16string> level = shownLevel(segment.header)) {
      text(7, cellText(*level));
    }
    if (std::optional<ShownIteration> iteration = shownIteration(segment.header)) {
      if (iteration->number && iteration->text.size() <= static_cast<size_t>(kMaxExactDigits)) {
        count(8, std::strtoull(cellText(iteration->text).c_str(), nullptr, 10));
      } else {
        text(8, cellText(iteration->text));
      }
    }
    std::map<std::u16string, size_t> seen;  // occurrences of each name in this segment
    // A new field column at the end of the sheet; none when the sheet has no room left.
    auto newColumn = [&](std::u16string header, std::u16string label) -> std::optional<lxw_col_t> {
      const size_t next = kFixedColumns + sheet->headers.size();
      if (next >= LXW_COL_MAX) return std::nullopt;
      sheet->headers.push_back(std::move(header));
      sheet->labels.push_back(std::move(label));
      return static_cast<lxw_col_t>(next);
    };
    auto tooManyColumns = [&] {
      return fail("sheet " + sheetNameOf(segment.code) + " has too many columns (" +
                  std::to_string(LXW_COL_MAX) + ")");
    };
    for (const ViewField& field : segment.fields) {
      if (rc != LXW_NO_ERROR) break;
      const size_t occurrence = seen[field.name]++;
      auto key = std::make_pair(field.name, occurrence);
      auto found = sheet->columns.find(key);
      if (found == sheet->columns.end()) {
        std::u16string header = field.name;
        if (occurrence > 0) {
          const std::string suffix = "[" + std::to_string(occurrence) + "]";
          header.append(suffix.begin(), suffix.end());
        }
        const std::optional<lxw_col_t> col = newColumn(
            std::move(header), s.options.labels && field.label ? *field.label : std::u16string());
        if (!col) return tooManyColumns();
        found = sheet->columns.emplace(key, *col).first;
      } else if (s.options.labels && field.label) {
        // A column's label is the first one met: a later message may carry one the first did not.
        std::u16string& label = sheet->labels[found->second - kFixedColumns];
        if (label.empty()) label = *field.label;
      }
      if (s.options.labels && field.coded) {
        // The descriptions of a coded field's values: a column headed by the field's column
        // and ".text", made when the first field of that column with a code list is met.
        auto textColumn = sheet->textColumns.find(key);
        if (textColumn == sheet->textColumns.end()) {
          const std::optional<lxw_col_t> col =
              newColumn(sheet->headers[found->second - kFixedColumns] + u".text", u"");
          if (!col) return tooManyColumns();
          textColumn = sheet->textColumns.emplace(key, *col).first;
        }
        if (field.text) text(textColumn->second, cellText(*field.text));
      }
      const lxw_col_t col = found->second;
      const TypedValue& value = field.value;
      const std::string cell = cellText(value.value);
      sheet->fit(col, shownLength(cell));
      switch (value.type) {
        case FieldType::kNumber:
          if (significantDigits(value.value) <= kMaxExactDigits) {
            rc = worksheet_write_number(ws, row, col, std::strtod(cell.c_str(), nullptr),
                                        s.numberFormat(value.decimals));
          } else {
            rc = worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
          }
          break;
        case FieldType::kBoolean:
          rc = worksheet_write_boolean(ws, row, col, value.value == u"true", nullptr);
          break;
        case FieldType::kDate: {
          const int year = std::atoi(cell.substr(0, 4).c_str());
          if (year >= 1900 && cell.size() == 10) {
            lxw_datetime date{year, std::atoi(cell.substr(5, 2).c_str()),
                              std::atoi(cell.substr(8, 2).c_str()), 0, 0, 0.0};
            rc = worksheet_write_datetime(ws, row, col, &date, s.dateFormat);
          } else {
            rc = worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
          }
          break;
        }
        case FieldType::kTime:
        case FieldType::kText:
          rc = worksheet_write_string(ws, row, col, cell.c_str(), nullptr);
          break;
      }
    }
    if (rc != LXW_NO_ERROR) {
      return fail("cannot write a cell of sheet " + sheetNameOf(segment.code) + ": " +
                  lxw_strerror(rc));
    }
  }
  return true;
}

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
  static constexpr const char* kFixed[kFixedColumns] = {
      "file", "member", "message", "offset", "transaction", "id", "parent", "level", "iteration"};
  const lxw_row_t headerRows = s.headerRows();
  for (auto& entry : s.sheets) {
    // A plain reference: clang before 16 lets no lambda capture a structured binding.
    auto& sheet = entry.second;
    lxw_error rc = LXW_NO_ERROR;
    lxw_worksheet* ws = sheet.worksheet;
    auto header = [&](lxw_row_t row, size_t c, const std::string& text) {
      if (rc != LXW_NO_ERROR) return;
      rc = worksheet_write_string(ws, row, static_cast<lxw_col_t>(c), text.c_str(),
                                  s.headerFormat);
      sheet.fit(static_cast<lxw_col_t>(c), shownLength(text));
    };
    for (size_t c = 0; c < kFixedColumns; ++c) header(0, c, kFixed[c]);
    for (size_t c = 0; c < sheet.headers.size(); ++c) {
      header(0, kFixedColumns + c, cellText(sheet.headers[c]));
      if (headerRows > 1 && !sheet.labels[c].empty()) {
        header(1, kFixedColumns + c, cellText(sheet.labels[c]));
      }
    }
    const auto lastColumn = static_cast<lxw_col_t>(kFixedColumns + sheet.headers.size() - 1);
    // The header rows stay in view, and the last of them holds the filter buttons.
    worksheet_freeze_panes(ws, headerRows, 0);
    if (rc == LXW_NO_ERROR) {
      rc = worksheet_autofilter(ws, headerRows - 1, 0, sheet.nextRow - 1, lastColumn);
    }
    for (size_t c = 0; c < sheet.widths.size() && rc == LXW_NO_ERROR; ++c) {
      double width = static_cast<double>(sheet.widths[c]) + kColumnPadding;
      width = width < kMinColumnWidth ? kMinColumnWidth : width;
      width = width > kMaxColumnWidth ? kMaxColumnWidth : width;
      rc = worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                                nullptr);
    }
    if (rc != LXW_NO_ERROR) {
      error_ = std::string("cannot write a header: ") + lxw_strerror(rc);
      s.failed = true;
      return false;
    }
  }
  const lxw_error closed = workbook_close(s.workbook);
  s.workbook = nullptr;
  if (closed != LXW_NO_ERROR) {
    error_ = "cannot write " + s.path + ": " + lxw_strerror(closed);
    s.failed = true;
    return false;
  }
  // The workbook gets the mode of the file it replaces, or that of any new file.
  struct stat old {};
  const mode_t mode = ::stat(s.path.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                          ? static_cast<mode_t>(old.st_mode & 07777)
                          : newFileMode();
  if (::chmod(s.temporary.c_str(), mode) != 0) {
    error_ = "cannot set the mode of " + s.path + ": " + std::strerror(errno);
    s.failed = true;
    return false;
  }
  if (std::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
    error_ = "cannot rename the workbook to " + s.path + ": " + std::strerror(errno);
    s.failed = true;
    return false;
  }
  s.temporary.clear();
  s.failed = true;  // finished: nothing more can be added
  return true;
}

}  // namespace host
