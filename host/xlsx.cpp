#include "xlsx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdint>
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


// The cells of one sheet as they come, kept on disk until the workbook is finished: in
// constant-memory mode a sheet's rows must go out in order, and its header rows, which name
// every field column, are known only when the last message is in. Cells are appended to a
// buffer of the sheet's own, which goes to the shared spool file in chunks; nothing but the
// chunks' places stays in memory.
class CellSpool {
 public:
  enum Kind : uint8_t { kString, kNumber, kBoolean, kDate };
  struct Cell {
    lxw_row_t row = 0;
    lxw_col_t col = 0;
    Kind kind = kString;
    int decimals = -1;  // kNumber: the format's decimals, -1 for none
    double number = 0;
    int date[3] = {0, 0, 0};
    std::string text;
  };

  void add(const Cell& cell) {
    put(&cell.row, sizeof cell.row);
    put(&cell.col, sizeof cell.col);
    put(&cell.kind, sizeof cell.kind);
    switch (cell.kind) {
      case kString: {
        const auto size = static_cast<uint32_t>(cell.text.size());
        put(&size, sizeof size);
        buffer_.append(cell.text);
        break;
      }
      case kNumber:
        put(&cell.decimals, sizeof cell.decimals);
        put(&cell.number, sizeof cell.number);
        break;
      case kBoolean:
        put(&cell.number, sizeof cell.number);
        break;
      case kDate:
        put(cell.date, sizeof cell.date);
        break;
    }
  }

  // Writes the buffer to file when it has grown to a chunk (always, with force).
  bool flush(int file, bool force, std::string& error) {
    if (buffer_.empty() || (!force && buffer_.size() < kChunk)) return true;
    const off_t at = ::lseek(file, 0, SEEK_END);
    if (at < 0) {
      error = std::strerror(errno);
      return false;
    }
    for (size_t done = 0; done < buffer_.size();) {
      const ssize_t n = ::write(file, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? std::strerror(errno) : "nothing written";
        return false;
      }
      done += static_cast<size_t>(n);
    }
    chunks_.emplace_back(at, buffer_.size());
    buffer_.clear();
    return true;
  }

  // Hands every cell to take, in the order added. False with error when the spool cannot be
  // read back or take fails (take sets error then).
  template <typename Take>
  bool replay(int file, std::string& error, const Take& take) {
    std::string chunk;
    for (const auto& [at, size] : chunks_) {
      chunk.resize(size);
      for (size_t done = 0; done < size;) {
        const ssize_t n = ::pread(file, chunk.data() + done, size - done,
                                  at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? std::strerror(errno) : "the temporary rows were cut short";
          return false;
        }
        done += static_cast<size_t>(n);
      }
      size_t pos = 0;
      auto get = [&](void* out, size_t n) {
        if (chunk.size() - pos < n) return false;
        std::memcpy(out, chunk.data() + pos, n);
        pos += n;
        return true;
      };
      while (pos < chunk.size()) {
        Cell cell;
        bool ok = get(&cell.row, sizeof cell.row) && get(&cell.col, sizeof cell.col) &&
                  get(&cell.kind, sizeof cell.kind);
        if (ok && cell.kind == kString) {
          uint32_t length = 0;
          ok = get(&length, sizeof length) && chunk.size() - pos >= length;
          if (ok) {
            cell.text.assign(chunk, pos, length);
            pos += length;
          }
        } else if (ok && cell.kind == kNumber) {
          ok = get(&cell.decimals, sizeof cell.decimals) && get(&cell.number, sizeof cell.number);
        } else if (ok && cell.kind == kBoolean) {
          ok = get(&cell.number, sizeof cell.number);
        } else if (ok && cell.kind == kDate) {
          ok = get(cell.date, sizeof cell.date);
        } else {
          ok = false;
        }
        if (!ok) {
          error = "the temporary rows are damaged";
          return false;
        }
        if (!take(cell)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  void put(const void* data, size_t size) { buffer_.append(static_cast<const char*>(data), size); }
  std::string buffer_;
  std::vector<std::pair<off_t, size_t>> chunks_;  // places in the spool file, in order
};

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
    CellSpool cells;                      // the rows below the header, until finish()

    void fit(lxw_col_t column, size_t characters) {
      if (widths.size() <= column) widths.resize(column + 1, 0);
      if (widths[column] < characters) widths[column] = characters;
    }
  };

  std::string path;
  std::string temporary;
  std::string directory;  // the target's: the workbook's temporary files go there too
  int spool = -1;         // the sheets' rows (CellSpool), an unnamed file in directory
  std::string spoolError;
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
    if (spool >= 0) ::close(spool);
  }

  lxw_format* numberFormat(int decimals) {
    auto found = numberFormats.find(decimals);
    if (found != numberFormats.end()) return found->second;
    lxw_format* format = workbook_add_format(workbook);
    if (format == nullptr) return nullptr;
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
  state->directory = directory.string();
  // The rows wait in a file of the target's directory, unlinked at once so that nothing is
  // left behind whatever becomes of the run.
  std::string spoolPattern =
      (directory / ("." + target.filename().string() + ".rows.XXXXXX")).string();
  std::vector<char> spoolName(spoolPattern.begin(), spoolPattern.end());
  spoolName.push_back('\0');
  state->spool = ::mkostemp(spoolName.data(), O_CLOEXEC);
  if (state->spool < 0) {
    error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  ::unlink(spoolName.data());
  // Constant memory: each row goes to disk as the next one starts. libxlsxwriter's own
  // temporary files go beside the target rather than into TMPDIR, on the disk that must hold
  // the workbook anyway.
  lxw_workbook_options workbookOptions{};
  workbookOptions.constant_memory = LXW_TRUE;
  workbookOptions.tmpdir = const_cast<char*>(state->directory.c_str());
  state->workbook = workbook_new_opt(state->temporary.c_str(), &workbookOptions);
  if (state->workbook == nullptr) {
    error = "cannot start the workbook " + path;
    return nullptr;
  }
  state->dateFormat = workbook_add_format(state->workbook);
  state->headerFormat = workbook_add_format(state->workbook);
  if (state->dateFormat == nullptr || state->headerFormat == nullptr) {
    error = "cannot start the workbook " + path + ": out of memory";
    return nullptr;
  }
  format_set_num_format(state->dateFormat, "yyyy-mm-dd");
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
    lxw_error rc = LXW_NO_ERROR;
    // The cells go to the sheet's spool (CellSpool) and reach the worksheet in finish().
    auto writeString = [&](lxw_col_t col, const std::string& cell) {
      CellSpool::Cell c;
      c.row = row;
      c.col = col;
      c.text = cell;
      sheet->cells.add(c);
      return LXW_NO_ERROR;
    };
    auto writeNumber = [&](lxw_col_t col, double value, int decimals) {
      CellSpool::Cell c;
      c.row = row;
      c.col = col;
      c.kind = CellSpool::kNumber;
      c.number = value;
      c.decimals = decimals;
      sheet->cells.add(c);
      return LXW_NO_ERROR;
    };
    auto text = [&](lxw_col_t col, const std::string& cell) {
      if (rc == LXW_NO_ERROR && !cell.empty()) {
        rc = writeString(col, cell);
        sheet->fit(col, shownLength(cell));
      }
    };
    auto count = [&](lxw_col_t col, size_t value) {
      if (rc == LXW_NO_ERROR) {
        rc = writeNumber(col, double(value), -1);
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
            rc = writeNumber(col, std::strtod(cell.c_str(), nullptr), value.decimals);
          } else {
            rc = writeString(col, cell);
          }
          break;
        case FieldType::kBoolean: {
          CellSpool::Cell c;
          c.row = row;
          c.col = col;
          c.kind = CellSpool::kBoolean;
          c.number = value.value == u"true" ? 1 : 0;
          sheet->cells.add(c);
          break;
        }
        case FieldType::kDate: {
          const int year = std::atoi(cell.substr(0, 4).c_str());
          if (year >= 1900 && cell.size() == 10) {
            CellSpool::Cell c;
            c.row = row;
            c.col = col;
            c.kind = CellSpool::kDate;
            c.date[0] = year;
            c.date[1] = std::atoi(cell.substr(5, 2).c_str());
            c.date[2] = std::atoi(cell.substr(8, 2).c_str());
            sheet->cells.add(c);
          } else {
            rc = writeString(col, cell);
          }
          break;
        }
        case FieldType::kTime:
        case FieldType::kText:
          rc = writeString(col, cell);
          break;
      }
    }
    if (rc != LXW_NO_ERROR) {
      return fail("cannot write a cell of sheet " + sheetNameOf(segment.code) + ": " +
                  lxw_strerror(rc));
    }
    std::string why;
    if (!sheet->cells.flush(s.spool, false, why)) {
      return fail("cannot write the rows of " + s.path + " to a temporary file: " + why);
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
    // Row by row: constant-memory mode takes no cell of a row once the next has begun.
    for (size_t c = 0; c < sheet.headers.size(); ++c) {
      header(0, kFixedColumns + c, cellText(sheet.headers[c]));
    }
    for (size_t c = 0; headerRows > 1 && c < sheet.labels.size(); ++c) {
      if (!sheet.labels[c].empty()) header(1, kFixedColumns + c, cellText(sheet.labels[c]));
    }
    // The rows follow their header, in order, as constant-memory mode wants them.
    std::string why;
    if (rc == LXW_NO_ERROR && sheet.cells.flush(s.spool, true, why)) {
      sheet.cells.replay(s.spool, why, [&](const CellSpool::Cell& cell) {
        lxw_format* format = nullptr;
        switch (cell.kind) {
          case CellSpool::kString:
            rc = worksheet_write_string(ws, cell.row, cell.col, cell.text.c_str(), nullptr);
            break;
          case CellSpool::kNumber:
            if (cell.decimals >= 0 && (format = s.numberFormat(cell.decimals)) == nullptr) {
              rc = LXW_ERROR_MEMORY_MALLOC_FAILED;
              break;
            }
            rc = worksheet_write_number(ws, cell.row, cell.col, cell.number, format);
            break;
          case CellSpool::kBoolean:
            rc = worksheet_write_boolean(ws, cell.row, cell.col, cell.number != 0, nullptr);
            break;
          case CellSpool::kDate: {
            lxw_datetime date{cell.date[0], cell.date[1], cell.date[2], 0, 0, 0.0};
            rc = worksheet_write_datetime(ws, cell.row, cell.col, &date, s.dateFormat);
            break;
          }
        }
        if (rc != LXW_NO_ERROR) why = lxw_strerror(rc);
        return rc == LXW_NO_ERROR;
      });
    }
    if (!why.empty()) {
      error_ = "cannot write the rows of " + s.path + ": " + why;
      s.failed = true;
      return false;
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
