// Message trees as text: host::Node <-> XML and JSON, both lossless.
//
// Every element keeps its order, type, name and value; integer values stay integers. Text is
// UTF-8 on the outside and UTF-16 in a Node. What a form cannot carry is written with the one
// escape of this module, `_xHHHH_`: an underscore, the letter x, four hexadecimal digits naming
// one UTF-16 code unit, an underscore. It stands for
//   - in XML element names: every code unit that is not allowed in an XML name at its place
//     (blanks, a leading digit, ':', unpaired surrogates, ...); the empty name is the tag `_x_`;
//   - in XML values: C0 control characters other than tab, line feed and carriage return,
//     U+FFFE, U+FFFF and unpaired surrogates (tab, LF and CR go out as character references);
//   - in JSON names and values: unpaired surrogates (JSON escapes control characters itself);
//   - everywhere: an underscore that would otherwise be read as the start of an escape.
// Readers decode `_xHHHH_` (hex digits in either case) and take any other text literally.
//
// The XML form is described in render_xml.h and the JSON form in render_json.h, each with its
// writer and reader. On input "type" may be left out: a node with a value is then name-value,
// else name.
//
// This is the header callers include. It brings in both forms' headers and declares what the
// forms share (the escape, RenderError, TreeFormat) and what chooses between them (parseTrees,
// detectFormat, TreeReader, the list writers). Where the code is: render.cpp for what this
// header declares; render_xml.cpp and render_json.cpp for each form both ways, and the
// streaming reader's half for that form; render_internal.h for what those three files share
// (the character rules and the escape engine, the tree views, the TreeReader's buffer).
#ifndef ACORD_HOST_RENDER_H_
#define ACORD_HOST_RENDER_H_

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "node.h"
#include "render_json.h"
#include "render_xml.h"

namespace host {

enum class TreeFormat { kXml, kJson };

// A malformed tree text. line and column are 1-based, 0 when not known.
class RenderError : public std::runtime_error {
 public:
  RenderError(const std::string& what, int line = 0, int column = 0);
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// Where escaped text goes; each place escapes what it cannot carry (see above).
enum class EscapeContext { kXmlName, kXmlValue, kJson };

// UTF-16 -> UTF-8 with escapes for the context.
std::string escapeText(std::u16string_view text, EscapeContext context);
// UTF-8 with escapes -> UTF-16. Throws RenderError on invalid UTF-8.
std::u16string unescapeText(std::string_view text);

// Reads one tree or a list of trees (JSON array or <messages>). Throws RenderError.
std::vector<Node> parseTrees(std::string_view text, TreeFormat format);
// Guesses the format of a tree text: XML when its first non-blank character is '<'.
TreeFormat detectFormat(std::string_view text);

// Reads the trees of a text one at a time, as they come from a stream: one tree alone, a
// JSON array of trees or a <messages> element around them. Only the tree being read is held
// in memory, never the whole text. It gives the trees parseTrees gives and refuses malformed
// text with a RenderError (line and column counted in the whole text) when it comes to it:
// trees before the fault have been handed out already.
class TreeReader {
 public:
  // The format is found as detectFormat finds it, unless given.
  explicit TreeReader(std::istream& in);
  TreeReader(std::istream& in, TreeFormat format);
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;
  ~TreeReader();
  // A reader of the file at path; throws RenderError when it cannot be opened.
  static std::unique_ptr<TreeReader> open(const std::string& path);

  // The next tree; false when there is none left. Throws RenderError.
  bool next(Node& tree);
  TreeFormat format();
  // Trees read so far.
  size_t count() const;
  // Whether the text is a list of trees (known once next() was called).
  bool isList() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Prints trees one after another: one tree alone when `list` is false, otherwise a JSON array
// or a <messages> element around them.
// The frame around rendered messages, shared by the tree and the fields views' writers: the
// XML declaration, then, for a list, a <messages> document or a JSON array (a single message
// stands alone). Messages are added as rendered text, in order.
class RenderedList {
 public:
  RenderedList(std::ostream& out, bool xml, bool list);
  bool list() const { return list_; }
  void addRendered(const std::string& text);
  // Closes the list; later calls do nothing.
  void finish();

 private:
  std::ostream& out_;
  bool xml_;
  bool list_;
  size_t count_ = 0;
  bool finished_ = false;
};

class TreeListWriter {
 public:
  TreeListWriter(std::ostream& out, TreeFormat format, bool list);
  void add(const Node& node) { addRendered(render(node)); }
  // The two halves of add(): render() depends on nothing that add() changes, so trees can be
  // rendered on other threads and handed to addRendered() in order.
  std::string render(const Node& node) const;
  void addRendered(const std::string& text) { frame_.addRendered(text); }
  void finish() { frame_.finish(); }

 private:
  TreeFormat format_;
  RenderedList frame_;
};

}  // namespace host

#endif  // ACORD_HOST_RENDER_H_
