// The fields view built both ways from one tree: from a host::Node, as the Python module and
// `write` build it, and from a message's own elements, as `acordhost parse` builds it, into a
// view that already holds another message's view (so that whatever the reuse of its storage
// leaves behind shows). The two must be the same in every part.
#ifndef ACORD_TESTS_VIEWS_BOTH_WAYS_H_
#define ACORD_TESTS_VIEWS_BOTH_WAYS_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/node.h"
#include "host/tree.h"
#include "host/views.h"

namespace views_test {

// The elements of a tree made from `node` in `tree`, complete both ways, as the plug-in
// leaves a message once it is parsed whole.
inline CciElement* elementsOf(const host::Node& node, host::Tree& tree) {
  const int32_t type = node.type == host::NodeType::kName    ? CPI_ELEMENT_TYPE_NAME
                       : node.type == host::NodeType::kValue ? CPI_ELEMENT_TYPE_VALUE
                                                             : CPI_ELEMENT_TYPE_NAME_VALUE;
  CciElement* element = tree.create(type, node.name, nullptr, true);
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    tree.setText(element, *text);
  } else if (const auto* integer = std::get_if<int64_t>(&node.value)) {
    tree.setInteger(element, *integer);
  }
  for (const host::Node& child : node.children) {
    EXPECT_TRUE(tree.addAsLastChild(element, elementsOf(child, tree)));
  }
  return element;
}

inline std::string utf8Of(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
  }
  return out;
}

// Every part of a view as text, one line per segment and per field.
inline std::string describe(const host::FieldsView& view) {
  std::string out = view.source.file + "|" + view.source.member + "|" +
                    std::to_string(view.source.message) + "|" +
                    std::to_string(view.source.offset) + "\n";
  for (const host::ViewSegment& s : view.segments) {
    const host::SegmentHeader& h = s.header;
    out += "segment " + utf8Of(s.code) + " " + std::to_string(s.index) + " " +
           std::to_string(s.transaction) + " " + s.metadataFile + " typed " +
           std::to_string(s.typed) + " tolerated " + std::to_string(s.tolerated) + " header " +
           std::to_string(h.present) + " [" + utf8Of(h.level) + "|" + utf8Of(h.iteration) + "|" +
           utf8Of(h.parentCode) + "|" + utf8Of(h.parentLevel) + "|" +
           utf8Of(h.parentIteration) + "] parent " +
           (s.parent ? std::to_string(*s.parent) : std::string("none")) + "\n";
    for (const host::ViewField& f : s.fields) {
      out += "  " + utf8Of(f.name) + " " + host::fieldTypeName(f.value.type) + " [" +
             utf8Of(f.value.value) + "] " + std::to_string(f.value.decimals) + " label " +
             (f.label ? "[" + utf8Of(*f.label) + "]" : std::string("none")) + " text " +
             (f.text ? "[" + utf8Of(*f.text) + "]" : std::string("none")) + " coded " +
             std::to_string(f.coded) + "\n";
    }
  }
  return out;
}

// What a view reused for the next message held before: more segments and fields than most
// trees of the tests, with labels, texts and headers of their own.
inline host::FieldsView earlierView() {
  host::FieldsView view;
  view.source = host::MessageSource{"earlier.al3", "member", 7, 99};
  for (size_t s = 0; s < 12; ++s) {
    host::ViewSegment segment;
    segment.code = u"9OLD";
    segment.index = s + 40;
    segment.transaction = 3;
    segment.metadataFile = "9OLD";
    segment.typed = true;
    segment.tolerated = true;
    segment.header = host::SegmentHeader{true, u"L9", u"0009", u"9PAR", u"P9", u"0010"};
    segment.parent = 1;
    for (size_t f = 0; f < 30; ++f) {
      segment.fields.push_back(host::ViewField{u"OLDFIELD", {host::FieldType::kNumber, u"12.50", 2},
                                               u"an old label", u"an old text", true});
    }
    view.segments.push_back(std::move(segment));
  }
  return view;
}

// The view of the tree under `root` from the Node, after checking that its elements give the
// same view.
inline host::FieldsView viewBothWays(const host::Node& root, host::ViewMetadata& metadata,
                                     const host::ViewBuildOptions& options = {}) {
  host::FieldsView fromNode = host::buildFieldsView(root, metadata, options);
  host::Tree tree;
  const CciElement* elements = elementsOf(root, tree);
  host::FieldsView fromElements = earlierView();
  host::buildFieldsView(*elements, metadata, options, fromElements);
  EXPECT_EQ(describe(fromElements), describe(fromNode));
  return fromNode;
}

}  // namespace views_test

#endif  // ACORD_TESTS_VIEWS_BOTH_WAYS_H_
