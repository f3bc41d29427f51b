// Trees to text and back, and splitting a file of many messages. Each has a baseline in the
// same run: what the underlying library does with the same data alone (building and dumping
// an equivalent nlohmann or pugixml document, parsing it), and one pass counting the bytes of
// the file. Renderers report the bytes they write per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <sstream>

#include "host/csv.h"
#include "host/render.h"
#include "host/split.h"

namespace {

// A message-sized tree: 12 segments of 20 fields of 10 characters, one group each.
host::Node messageTree() {
  host::Node root;
  root.name = u"ACORD";
  for (int s = 0; s < 12; ++s) {
    host::Node segment;
    segment.name = u"_5BPI";
    host::Node group;
    group.name = u"Header";
    for (int f = 0; f < 20; ++f) {
      host::Node field;
      field.type = host::NodeType::kNameValue;
      // Letters run from A for field 0 to T for field 19, so names within a segment are unique.
      // They stay ASCII, which the baselines depend on when they narrow names char by char.
      field.name = u"FIELD" + std::u16string(1, static_cast<char16_t>(u'A' + f));
      field.value = std::u16string(u"  value 42");
      (f < 4 ? group.children : segment.children).push_back(field);
    }
    // The group goes in only after the field loop, because the insert copies it and later fields
    // would not reach the copy. Placed first, it gives each segment 17 children: Header, holding
    // fields A to D, then the 16 fields E to T. The whole tree is 1 + 12 + 12 + 240 = 265 nodes.
    segment.children.insert(segment.children.begin(), group);
    root.children.push_back(segment);
  }
  return root;
}

// Builds the library's own document by recursion, one object per node. The ordered variant keeps
// keys in insertion order: name, type, value, children. Each char16_t is cut to one char, which is
// right only for ASCII text such as messageTree produces.
nlohmann::ordered_json plainJson(const host::Node& node) {
  nlohmann::ordered_json object;
  object["name"] = std::string(node.name.begin(), node.name.end());
  object["type"] = node.children.empty() ? "name-value" : "name";
  // A node whose value holds another alternative gets no value key at all.
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    object["value"] = std::string(text->begin(), text->end());
  }
  if (!node.children.empty()) {
    // The reference stays valid because no key is added to this object afterwards; ordered_json
    // keeps members in a vector, so a later insertion could move them. The recursive calls fill
    // objects of their own.
    auto& children = object["children"] = nlohmann::ordered_json::array();
    for (const host::Node& child : node.children) children.push_back(plainJson(child));
  }
  return object;
}

void BM_RenderJson(benchmark::State& state) {
  host::Node tree = messageTree();
  // One untimed rendering gives the output size, the same for each iteration since the tree does
  // not change.
  const size_t size = host::renderJson(tree).size();
  for (auto _ : state) benchmark::DoNotOptimize(host::renderJson(tree));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RenderJson);

// Reports no byte rate, so compare its time per iteration with BM_RenderJson. Building the
// document is timed along with dumping it.
void BM_BaselineJsonBuildAndDump(benchmark::State& state) {
  host::Node tree = messageTree();
  for (auto _ : state) benchmark::DoNotOptimize(plainJson(tree).dump(2));
}
BENCHMARK(BM_BaselineJsonBuildAndDump);

void BM_ParseJson(benchmark::State& state) {
  // Rendered once before the loop, so only parsing is timed; the rate counts input bytes.
  std::string text = host::renderJson(messageTree());
  for (auto _ : state) benchmark::DoNotOptimize(host::parseTrees(text, host::TreeFormat::kJson));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJson);

void BM_BaselineJsonParse(benchmark::State& state) {
  std::string text = host::renderJson(messageTree());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BaselineJsonParse);

void BM_RenderXml(benchmark::State& state) {
  host::Node tree = messageTree();
  const size_t size = host::renderXml(tree).size();
  for (auto _ : state) benchmark::DoNotOptimize(host::renderXml(tree));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RenderXml);

// The same form through a pugixml document built and printed.
void xmlFromNode(pugi::xml_node parent, const host::Node& node) {
  // pugixml copies the name into the document, so the temporary string may die at the end of this
  // statement.
  pugi::xml_node element = parent.append_child(std::string(node.name.begin(), node.name.end()).c_str());
  element.append_attribute("type") = node.children.empty() ? "name-value" : "name";
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    element.append_attribute("value") = std::string(text->begin(), text->end()).c_str();
  }
  for (const host::Node& child : node.children) xmlFromNode(element, child);
}

void BM_BaselineXmlBuildAndPrint(benchmark::State& state) {
  host::Node tree = messageTree();
  // The size comes from renderXml, not from what pugixml prints, so the byte rates here and in
  // BM_RenderXml count the same bytes per tree and differ only by time.
  const size_t size = host::renderXml(tree).size();
  for (auto _ : state) {
    // A new document for each iteration keeps allocation and release inside the measurement, and
    // stops trees from piling up under one document.
    pugi::xml_document document;
    xmlFromNode(document, tree);
    std::ostringstream out;
    document.first_child().print(out, "  ", pugi::format_indent, pugi::encoding_utf8, 0);
    benchmark::DoNotOptimize(out.str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_BaselineXmlBuildAndPrint);

void BM_RenderCsv(benchmark::State& state) {
  host::Node tree = messageTree();
  std::string rows;
  host::appendCsvRows(rows, "file.al3", 0, tree, {});
  const size_t size = rows.size();
  for (auto _ : state) {
    // appendCsvRows adds to the string, so without this the rows would grow with each iteration
    // and the byte count would be wrong. Clearing normally keeps the capacity, so later iterations
    // mostly avoid reallocation.
    rows.clear();
    host::appendCsvRows(rows, "file.al3", 0, tree, {});
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RenderCsv);

// 50 trees as a list, read one at a time from a stream; range(0): 0 JSON, 1 XML.
void BM_StreamTrees(benchmark::State& state) {
  host::TreeFormat format = state.range(0) == 0 ? host::TreeFormat::kJson : host::TreeFormat::kXml;
  std::ostringstream out;
  host::TreeListWriter writer(out, format, true);
  host::Node tree = messageTree();
  for (int i = 0; i < 50; ++i) writer.add(tree);
  // The list has to be finished before its text is taken below.
  writer.finish();
  const std::string text = out.str();
  for (auto _ : state) {
    // Reading uses up the stream, so each iteration needs a fresh stream and reader. Copying the
    // text into the stream is therefore part of the measured time.
    std::istringstream in(text);
    host::TreeReader reader(in);
    host::Node read;
    size_t count = 0;
    while (reader.next(read)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamTrees)->Arg(0)->Arg(1);

void BM_ParseXml(benchmark::State& state) {
  std::string text = host::renderXml(messageTree());
  for (auto _ : state) benchmark::DoNotOptimize(host::parseTrees(text, host::TreeFormat::kXml));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseXml);

// The kinds of message a file may hold, each of 1MHG, 2TRG, ten 120-character data segments
// and 3MTG: without line ends, with CR LF after every segment, with a compressed run of ten
// characters in every data segment (0xFA, count, character: four bytes for ten), and with a
// trailer of 999 characters.
enum MessageKind : int64_t { kPlain, kCrLf, kCompressed, kLongTrailer };

std::vector<uint8_t> messageFile(int64_t kind, int64_t count) {
  auto segment = [](const std::string& code, size_t length) {
    std::string text = code + (length < 100 ? "0" : "") + std::to_string(length);
    return text + std::string(length - text.size(), 'x');
  };
  const std::string end = kind == kCrLf ? "\r\n" : "";
  std::string data = segment("5BPI", 120);
  if (kind == kCompressed) data = data.substr(0, 50) + "\xFA" "0Ax" + data.substr(60);
  std::string message = segment("1MHG", 120) + end + segment("2TRG", 120) + end;
  for (int i = 0; i < 10; ++i) message += data + end;
  message += segment("3MTG", kind == kLongTrailer ? 999 : 60) + end;
  std::string file;
  for (int64_t i = 0; i < count; ++i) file += message;
  return std::vector<uint8_t>(file.begin(), file.end());
}

// Time per message stays the same from 1,000 to 16,000 messages of each kind: splitting is
// linear in the file's size.
void BM_SplitMessages(benchmark::State& state) {
  std::vector<uint8_t> file = messageFile(state.range(0), state.range(1));
  host::ByteTable table = host::asciiByteTable();
  for (auto _ : state) benchmark::DoNotOptimize(host::splitMessages(file, table));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_SplitMessages)
    ->ArgNames({"kind", "messages"})
    ->ArgsProduct({{kPlain, kCrLf, kCompressed, kLongTrailer}, {1000, 16000}});

void BM_BaselineByteCount(benchmark::State& state) {
  std::vector<uint8_t> file = messageFile(kCrLf, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(std::count(file.begin(), file.end(), uint8_t{'\n'}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_BaselineByteCount);

}  // namespace

BENCHMARK_MAIN();
