// The fields view's CSV from a view built from the input (fields_view_fuzz.h): the rows must
// read back as RFC 4180 records of exactly the header's 14 cells, one per field and one per
// segment without fields, and no cell may begin as a spreadsheet formula.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fields_view_fuzz.h"
#include "host/views.h"

namespace {

// The records of RFC 4180 text whose records end with CR LF; aborts on text that is not.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) std::abort();  // an unclosed quote
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += text[i++];
      }
    }
    while (i < text.size() && text[i] != ',' && text[i] != '\r') {
      if (text[i] == '"' || text[i] == '\n') std::abort();  // should have been quoted
      cell += text[i++];
    }
    if (i >= text.size()) std::abort();  // the last record has no line end
    record.push_back(std::move(cell));
    cell.clear();
    if (text[i] == ',') {
      ++i;
    } else {
      if (i + 1 >= text.size() || text[i + 1] != '\n') std::abort();
      i += 2;
      records.push_back(std::move(record));
      record.clear();
    }
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzview::Input in(data, size);
  bool labels = false;
  const host::FieldsView view = fuzzview::view(in, labels);
  host::ViewOptions options;
  options.labels = labels;
  std::ostringstream header;
  host::writeFieldsCsvHeader(header, options);
  const std::string rows = host::renderFieldsCsvRows(view, options);
  if (readCsv(header.str()).size() != 1) std::abort();
  size_t expected = 0;
  for (const host::ViewSegment& segment : view.segments) {
    expected += segment.fields.empty() ? 1 : segment.fields.size();
  }
  const auto records = readCsv(rows);
  if (records.size() != expected) std::abort();
  for (const auto& record : records) {
    if (record.size() != 14) std::abort();
    for (const std::string& cell : record) {
      if (host::spreadsheetSafe(cell) != cell) std::abort();
    }
  }
  return 0;
}
