// The Host of the `acord` package: see host.h.
#include "python/src/host.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "al3/segment.h"
#include "host/codepage.h"
#include "host/management.h"
#include "host/render.h"
#include "host/views.h"
#include "python/src/batches.h"
#include "python/src/fields.h"
#include "python/src/frames.h"
#include "python/src/rows.h"
#include "python/src/text.h"
#include "python/src/trees.h"

namespace acordpy {

namespace {

// Parses messages from bytes or files into Python dicts, rows and frames, and writes trees back to
// bytes. The constructor opens the engine and sets the properties and byte table that the other
// methods share. parseBytes, fieldsBytes and frames give inBatches three callbacks: one prepares a
// batch, one handles a single message, and one makes Python objects of the finished batch. Methods
// that release the GIL themselves keep an exception as a Failure and raise it once they hold the
// GIL again.
constexpr const char16_t* kManagementSet = u"SYSTMGMT";

}  // namespace

// Arguments are checked before the engine is opened, so a bad code page or directory raises first.
// Without metadata, directory stays unset.
PyHost::PyHost(const py::object& metadata, const std::string& plugin, int32_t ccsid,
               int32_t encoding, bool tolerantLengths, bool keepUnknownSegments) {
  if (!host::isSupportedCodePage(ccsid)) {
    throw py::value_error("ccsid " + std::to_string(ccsid) +
                          " is not a supported single-byte code page");
  }
  std::optional<std::string> directory;
  if (!metadata.is_none()) {
    directory = fsPath(metadata);
    std::error_code error;
    // With an error_code, is_directory returns false instead of throwing, so an unreadable path or
    // a plain file ends in the same ENOENT error.
    if (!std::filesystem::is_directory(*directory, error)) {
      raiseOsError(ENOENT, "metadata directory does not exist", *directory);
    }
    directory = canonical(*directory);
  }
  const PluginSwitches switches{tolerantLengths, keepUnknownSegments};
  engine_ = openEngine(plugin, directory, switches);
  plugin_ = engine_->plugin;
  ccsid_ = ccsid;
  encoding_ = encoding;
  switches_ = switches;
  properties_.codedCharSetId = ccsid;
  properties_.encoding = encoding;
  // Decodes each of the 256 byte values once; this works because the code page is single-byte.
  // Splitting and segment codes then look characters up here.
  for (size_t b = 0; b < byteTable_.size(); ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    char16_t unit = u'\uFFFD';
    // Set again because a failed conversion may have written to unit. A byte without a character
    // shows as U+FFFD.
    if (!host::bytesToUtf16(ccsid, &byte, &unit, 1)) unit = u'\uFFFD';
    byteTable_[b] = unit;
  }
}

// input stays alive through the whole call, as parseBytes gets only a view of it. The empty name
// stands for data without a file.
py::list PyHost::parse(const py::object& data, bool whole) {
  InputBytes input(data);
  return parseBytes(input.view(), whole, std::string());
}

// The bytes are empty here; the non-null path is what tells parseBytes to read the file.
py::list PyHost::parseFile(const py::object& path, bool whole) {
  std::string name = fsPath(path);
  return parseBytes({}, whole, name, &name);
}

py::list PyHost::fields(const py::object& data, bool labels, bool whole, bool exact) {
  InputBytes input(data);
  return fieldsBytes(input.view(), whole, labels, exact, std::string());
}

py::list PyHost::fieldsFile(const py::object& path, bool labels, bool whole, bool exact) {
  std::string name = fsPath(path);
  return fieldsBytes({}, whole, labels, exact, name, &name);
}

// All or nothing: the first failure ends the loop and raises, and the bytes of the trees before it
// are dropped. Messages are joined without a separator.
py::bytes PyHost::writeText(const py::bytes& text) {
  std::string_view view = text;  // a bytes object cannot change while the GIL is released
  std::vector<uint8_t> output;
  std::optional<Failure> failure;
  {
    py::gil_scoped_release release;
    std::vector<host::Node> trees;
    try {
      trees = host::parseTrees(view, host::detectFormat(view));
    } catch (...) {
      failure = currentFailure();
    }
    for (size_t i = 0; !failure && i < trees.size(); ++i) {
      try {
        std::vector<uint8_t> bytes = writeTree(trees[i]);
        output.insert(output.end(), bytes.begin(), bytes.end());
      } catch (...) {
        // index tells which tree failed. It is set only here, since a failure while reading the
        // text belongs to no single tree.
        failure = currentFailure();
        failure->index = i;
        if (failure->kind == Failure::Kind::kMessage) locateFailingSegment(trees[i], *failure);
      }
    }
  }
  // Raised outside the block above, because making a Python exception needs the GIL.
  if (failure) raise(*failure, std::string(), "tree");
  return py::bytes(reinterpret_cast<const char*>(output.data()), output.size());
}

// Without operands, command is the whole request text and is split; otherwise it is the bare
// command.
py::dict PyHost::mgmt(const std::string& command, const std::vector<std::string>& operands) {
  host::ManagementRequest request;
  if (operands.empty()) {
    request = host::splitManagementText(command);
  } else {
    request.command = command;
    request.operands = operands;
  }
  // The callback quotes texts with Python's repr, so this has to run while the GIL is held.
  std::string reason = host::managementRequestProblem(request, [](const std::string& text) {
    return py::repr(py::str(text)).cast<std::string>();
  });
  if (!reason.empty()) throw py::value_error(reason);
  std::vector<uint8_t> bytes = host::toCodePage(host::managementBody(request), ccsid_);
  // A copy, so the message set applies to this request only and properties_ stays as it was.
  host::MessageProperties properties = properties_;
  properties.messageSet = kManagementSet;
  host::Node reply;
  std::optional<Failure> failure;
  {
    py::gil_scoped_release release;
    try {
      reply = parseToNode(bytes, properties);
    } catch (...) {
      failure = currentFailure();
    }
  }
  if (failure) raise(*failure);
  return treeDict(reply);
}

// Reads the whole file and stops at the first message that fails; the rows gathered before it are
// then not returned.
py::dict PyHost::fieldRows(const py::object& path) {
  std::string name = fsPath(path);
  Rows rows;
  std::optional<Failure> failure;
  int error = 0;
  {
    py::gil_scoped_release release;
    std::vector<uint8_t> bytes;
    error = readWholeFile(name, bytes);
    if (error == 0) {
      std::vector<host::ByteSpan> spans = host::splitMessages(bytes, byteTable_);
      for (size_t m = 0; m < spans.size(); ++m) {
        std::span<const uint8_t> message =
            std::span<const uint8_t>(bytes).subspan(spans[m].begin,
                                                    spans[m].end - spans[m].begin);
        try {
          host::Node root = parseToNode(message, properties_);
          addMessageRows(rows, m, root, segmentCodes(message));
        } catch (...) {
          failure = currentFailure();
          failure->index = m;
          // Offsets count from the start of the file, not of the message.
          failure->offset = spans[m].begin;
          noteRejectedSegment(*failure,
                              std::span<const uint8_t>(bytes).subspan(
                                  spans[m].begin, spans[m].end - spans[m].begin),
                              byteTable_, spans[m].begin);
          break;
        }
      }
    }
  }
  // A read error comes first: nothing was parsed then, so failure is empty. The code was kept in a
  // variable, as errno may change before this point.
  if (error != 0) raiseOsError(error, std::strerror(error), name);
  if (failure) raise(*failure, name);
  return rowColumns(rows);
}

std::vector<std::string> PyHost::parserClasses() const {
  std::vector<std::string> names;
  for (const std::u16string& name : engine_->host.parserClasses()) {
    names.push_back(host::escapeText(name, host::EscapeContext::kJson));
  }
  return names;
}

// Each tree gets a new message, built and then written. Throws when the tree cannot be built or
// written.
std::vector<uint8_t> PyHost::writeTree(const host::Node& tree) {
  std::unique_ptr<host::Message> message = engine_->host.create(kParserClass, properties_);
  message->buildTree(tree);
  return message->write();
}

// Writes growing or shrinking parts of the tree again to see which segment makes writeTree throw;
// the bytes are discarded. When no segment is found, failure stays as it was.
void PyHost::locateFailingSegment(const host::Node& tree, Failure& failure) {
  const std::vector<host::SegmentElement> segments =
      host::segmentElements(tree, [](const std::u16string& name) {
        return host::escapeText(name, host::EscapeContext::kJson);
      });
  const std::optional<size_t> at = host::failingSegmentIndex(
      tree, segments.size(), [&](const host::Node& prefix) { writeTree(prefix); });
  if (!at) return;
  failure.segmentIndex = *at;
  failure.segmentPath = segments[*at].path;
}

// The message object ends with this call, so its content is returned as a Node of its own.
host::Node PyHost::parseToNode(std::span<const uint8_t> bytes,
                               const host::MessageProperties& properties) {
  std::unique_ptr<host::Message> message = engine_->host.parse(kParserClass, bytes, properties);
  return message->materialize();
}

std::vector<std::string> PyHost::segmentCodes(std::span<const uint8_t> message) const {
  std::vector<std::string> codes;
  for (const std::u16string& code : host::segmentCodes(message, byteTable_)) {
    codes.push_back(host::escapeText(code, host::EscapeContext::kJson));
  }
  return codes;
}

// The per-message callback only fills FlatTrees; dicts are made in the last callback.
py::list PyHost::parseBytes(std::span<const uint8_t> bytes, bool whole, const std::string& file,
                            const std::string* path) {
  std::vector<FlatTree> flats;  // the batch's trees, reused from batch to batch
  size_t count = 0;
  py::list trees;
  // From the first batch's dicts to the end of the call (not while a file is still read, which
  // may wait for a FIFO's writer): the trees of the batches pile up in one list.
  std::optional<CollectorPause> pause;
  inBatches(
      bytes, whole, file, path, byteTable_,
      [&](size_t batchCount) {
        count = 0;
        // Only grows, so flats may be longer than the current batch. count, not flats.size(), says
        // how many trees are valid.
        if (flats.size() < batchCount) flats.resize(batchCount);
      },
      [&](size_t k, std::span<const uint8_t> message, size_t, size_t) {
        std::unique_ptr<host::Message> parsed =
            engine_->host.parse(kParserClass, message, properties_);
        parsed->navigateAll();
        // A reused tree still holds the nodes of an earlier batch.
        flats[k].clear();
        flatten(parsed->root(), flats[k]);
        // Set last, so a message that throws is not counted: if the third fails at k = 2, count
        // stays 2.
        count = k + 1;
      },
      [&] {
        if (!pause) pause.emplace();
        for (size_t i = 0; i < count; ++i) {
          PyObject* tree = newFlatDict(flats[i]);
          int failed = PyList_Append(trees.ptr(), tree);
          // PyList_Append takes a reference of its own, so this one is dropped whether or not it
          // worked.
          Py_DECREF(tree);
          if (failed != 0) throw py::error_already_set();
        }
      });
  return trees;
}

// Goes from bytes to Node to view. index and offset travel along in the source, so the view knows
// which message it came from.
host::FieldsView PyHost::buildView(std::span<const uint8_t> message, host::ViewMetadata& views,
                                   const std::string& file, size_t index, size_t offset) {
  host::Node root = parseToNode(message, properties_);
  host::ViewBuildOptions build;
  build.ccsid = ccsid_;
  build.segmentHeaders =
      host::segmentHeads(message, byteTable_, static_cast<size_t>(al3::kLongHeaderLength));
  for (const std::u16string& head : build.segmentHeaders) {
    // The code is the first kCodeLength characters of each head, escaped for display.
    build.segmentCodes.push_back(host::escapeText(
        std::u16string_view(head).substr(0, al3::kCodeLength), host::EscapeContext::kJson));
  }
  build.source = host::MessageSource{file, std::string(), index, offset};
  return host::buildFieldsView(root, views, build);
}

py::dict PyHost::frames(const py::list& inputs, bool labels, bool exact) {
  py::object decimalType;
  if (exact) decimalType = py::module_::import("decimal").attr("Decimal");
  // Looked up in the first batch and then kept for all inputs.
  host::ViewMetadata* views = nullptr;
  FrameBuilder builder(labels);
  for (const py::handle& item : inputs) {
    std::optional<InputBytes> data;
    std::string name;
    // A str is a path; any other object is taken as the data itself. data has to outlive
    // inBatches, which reads from its view.
    if (py::isinstance<py::str>(item)) {
      name = fsPath(py::reinterpret_borrow<py::object>(item));
    } else {
      data.emplace(py::reinterpret_borrow<py::object>(item));
    }
    // Comes before the views of this input, as add files its rows under the latest input.
    builder.beginInput(name);
    inBatches(
        data ? data->view() : std::span<const uint8_t>(), false, name, data ? nullptr : &name,
        byteTable_,
        [&](size_t) {
          if (views == nullptr) views = &viewMetadata(labels);
        },
        [&](size_t, std::span<const uint8_t> message, size_t index, size_t offset) {
          host::FieldsView view = buildView(message, *views, name, index, offset);
          builder.add(view);
        },
        [] {});
  }
  return builder.columns(decimalType ? decimalType.ptr() : nullptr);
}

py::list PyHost::fieldsBytes(std::span<const uint8_t> bytes, bool whole, bool labels, bool exact,
                             const std::string& file, const std::string* path) {
  py::object decimalType;
  if (exact) decimalType = py::module_::import("decimal").attr("Decimal");
  std::vector<host::FieldsView> batch;
  host::ViewMetadata* views = nullptr;
  py::list result;
  std::optional<CollectorPause> pause;  // as in parseBytes
  inBatches(
      bytes, whole, file, path, byteTable_,
      [&](size_t count) {
        if (views == nullptr) views = &viewMetadata(labels);
        // The views of the batch before are already dicts in result, so they can go.
        batch.clear();
        batch.reserve(count);
      },
      [&](size_t, std::span<const uint8_t> message, size_t index, size_t offset) {
        batch.push_back(buildView(message, *views, file, index, offset));
      },
      [&] {
        if (!pause) pause.emplace();
        NameCache& names = nameCache();
        for (const host::FieldsView& view : batch) {
          // newFieldsDict returns a new reference, which steal takes over without counting it
          // twice.
          result.append(py::reinterpret_steal<py::object>(
              newFieldsDict(view, labels, decimalType ? decimalType.ptr() : nullptr, names)));
        }
      });
  return result;
}

}  // namespace acordpy
