// Field rows and their columns: see rows.h.
#include "python/src/rows.h"

#include <pybind11/stl.h>

#include <utility>
#include <variant>

#include "host/csv.h"
#include "host/render.h"
#include "python/src/text.h"

namespace acordpy {

namespace {

// A name element with no value only groups its children and gets no row. Value and name-value
// elements get one even when they hold nothing, and valueText then gives an empty string.
bool isField(const host::Node& node) {
  return node.type != host::NodeType::kName ||
         !std::holds_alternative<std::monostate>(node.value);
}

std::string valueText(const host::Node& node) {
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    return host::escapeText(*text, host::EscapeContext::kJson);
  }
  if (const auto* number = std::get_if<int64_t>(&node.value)) return std::to_string(*number);
  return std::string();
}

// What the rows of one segment have in common. The code pointer refers to a local string of
// addSegment, so a place must not outlive that call.
struct RowPlace {
  size_t message;
  long long transaction;
  size_t segment;
  const std::string* code;
};

// Pushes exactly one entry onto each column. The columns are matched by index alone, so rows must
// be added through here to stay aligned.
void addRow(Rows& rows, const RowPlace& place, std::string path, std::string element,
            size_t occurrence, const host::Node& node) {
  rows.message.push_back(place.message);
  rows.transaction.push_back(place.transaction);
  rows.segment.push_back(place.segment);
  rows.code.push_back(*place.code);
  rows.name.push_back(std::move(path));
  rows.element.push_back(std::move(element));
  rows.occurrence.push_back(occurrence);
  rows.value.push_back(valueText(node));
}

void addChildRows(Rows& rows, const RowPlace& place, const host::Node& parent,
                  const std::string& path) {
  for (size_t i = 0; i < parent.children.size(); ++i) {
    const host::Node& child = parent.children[i];
    size_t occurrence = 0;
    // Occurrence counts the earlier siblings of the same name, from 0: siblings A, B, A get 0, 0,
    // 1.
    for (size_t k = 0; k < i; ++k) {
      if (parent.children[k].name == child.name) ++occurrence;
    }
    std::string name = host::escapeText(child.name, host::EscapeContext::kJson);
    std::string childPath = path.empty() ? name : path + "." + name;
    if (isField(child)) addRow(rows, place, childPath, name, occurrence, child);
    if (!child.children.empty()) {
      // The element's own row keeps the plain path, with the repeat told by its occurrence; only
      // paths below it carry the index. A second B under A is the row A.B, its child C is
      // A.B[1].C, while the first B's child is A.B.C.
      if (occurrence > 0) childPath += "[" + std::to_string(occurrence) + "]";
      addChildRows(rows, place, child, childPath);
    }
  }
}


}  // namespace

void addMessageRows(Rows& rows, size_t messageIndex, const host::Node& root,
                    const std::vector<std::string>& codes) {
  // Runs through the whole message without restarting at a transaction, because codes is indexed
  // by it. A root holding H, Tran(S, T), Tran(U) gives segments 0, 1, 2, 3 in transactions -1, 0,
  // 0, 1.
  size_t segmentIndex = 0;
  long long transactions = 0;
  auto addSegment = [&](const host::Node& segment, long long transaction) {
    std::string code =
        segmentIndex < codes.size() ? codes[segmentIndex] : host::codeOfSegmentName(segment.name);
    RowPlace place{messageIndex, transaction, segmentIndex, &code};
    std::string name = host::escapeText(segment.name, host::EscapeContext::kJson);
    if (isField(segment)) addRow(rows, place, name, name, 0, segment);
    addChildRows(rows, place, segment, name);
    ++segmentIndex;
  };
  for (const host::Node& child : root.children) {
    if (child.type == host::NodeType::kName && child.name == u"Tran") {
      for (const host::Node& segment : child.children) addSegment(segment, transactions);
      // Counted after its segments are added, so numbering starts at 0; a Tran without children
      // still uses up a number.
      ++transactions;
    } else {
      addSegment(child, -1);
    }
  }
}

py::dict rowColumns(const Rows& rows) {
  py::dict columns;
  auto strings = [](const std::vector<std::string>& texts) {
    py::list list(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) list[i] = utf8Text(texts[i]);
    return list;
  };
  py::list transaction(rows.transaction.size());
  for (size_t i = 0; i < rows.transaction.size(); ++i) {
    // Both branches are made py::object because the conditional needs one common type; the -1
    // marker becomes None.
    transaction[i] = rows.transaction[i] < 0 ? py::object(py::none())
                                             : py::object(py::int_(rows.transaction[i]));
  }
  columns["message"] = py::cast(rows.message);
  columns["transaction"] = std::move(transaction);
  columns["code"] = strings(rows.code);
  columns["segment"] = py::cast(rows.segment);
  columns["name"] = strings(rows.name);
  columns["element"] = strings(rows.element);
  columns["occurrence"] = py::cast(rows.occurrence);
  columns["value"] = strings(rows.value);
  return columns;
}

}  // namespace acordpy
