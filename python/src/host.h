// The Host of the `acord` package: one plug-in engine of the process (engines.h), with the code
// page, encoding and length checking its messages are parsed and written with.
//
// The plug-in does its work with the GIL released (but for data too small to be worth it,
// batches.h), so one Host serves many Python threads at once (host::Host lets many threads
// parse different messages). Python objects are only made
// and read with the GIL held: bytes are taken before the release, trees are turned into dicts
// after it. Every public method is called by Python, with the GIL held.
#ifndef ACORD_PYTHON_SRC_HOST_H_
#define ACORD_PYTHON_SRC_HOST_H_

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/message.h"
#include "host/node.h"
#include "host/split.h"
#include "python/src/engines.h"
#include "python/src/errors.h"

namespace acordpy {

namespace py = pybind11;

class PyHost {
 public:
  PyHost(const py::object& metadata, const std::string& plugin, int32_t ccsid, int32_t encoding,
         bool tolerantLengths, bool keepUnknownSegments);

  py::list parse(const py::object& data, bool whole);
  py::list parseFile(const py::object& path, bool whole);
  py::list fields(const py::object& data, bool labels, bool whole, bool exact);
  py::list fieldsFile(const py::object& path, bool labels, bool whole, bool exact);

  // The typed frames of the messages of every input (a str path, or bytes or a buffer), by
  // segment code (frames.h): what acord.Host.frames wraps into DataFrames.
  py::dict frames(const py::list& inputs, bool labels, bool exact);

  // The trees of a text in either tree form (JSON or XML), written one after another.
  py::bytes writeText(const py::bytes& text);

  py::dict mgmt(const std::string& command, const std::vector<std::string>& operands);

  // The field rows of a file as columns, for acord.dask.to_dataframe.
  py::dict fieldRows(const py::object& path);

  std::vector<std::string> parserClasses() const;

  const std::string& plugin() const { return plugin_; }
  int32_t ccsid() const { return ccsid_; }
  int32_t encoding() const { return encoding_; }
  bool tolerantLengths() const { return switches_.tolerantLengths; }
  bool keepUnknownSegments() const { return switches_.keepUnknownSegments; }

 private:
  std::vector<uint8_t> writeTree(const host::Node& tree);

  // The segment element the write of a tree stopped at, as acordhost write names it.
  void locateFailingSegment(const host::Node& tree, Failure& failure);

  host::Node parseToNode(std::span<const uint8_t> bytes, const host::MessageProperties& properties);

  std::vector<std::string> segmentCodes(std::span<const uint8_t> message) const;

  // Splits (unless whole) and parses, a batch of messages per release of the GIL. When path is
  // given, the file is read first (into bytes), in the same release.
  py::list parseBytes(std::span<const uint8_t> bytes, bool whole, const std::string& file,
                      const std::string* path = nullptr);

  // As parseBytes, the fields view of each message: parsed, and its view built, a batch of
  // messages per release of the GIL; the Python objects made from the views after.
  py::list fieldsBytes(std::span<const uint8_t> bytes, bool whole, bool labels, bool exact,
                       const std::string& file, const std::string* path = nullptr);

  // The fields view of one message of file (message index, at byte offset); without the GIL.
  host::FieldsView buildView(std::span<const uint8_t> message, host::ViewMetadata& views,
                             const std::string& file, size_t index, size_t offset);

  std::shared_ptr<Engine> engine_;
  std::string plugin_;
  int32_t ccsid_ = 437;
  int32_t encoding_ = 546;
  PluginSwitches switches_;
  host::MessageProperties properties_;
  host::ByteTable byteTable_{};
};

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_HOST_H_
