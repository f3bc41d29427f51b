// The compiled half of the `acord` package: a Host that loads the parser plug-in once and
// parses, writes and sends management messages with it, in the tree form of acordhost's JSON.
//
// This file only binds the module: the class Host (host.h, which says how the GIL is held and
// released) with its methods and properties, under the names acord/__init__.py uses. The work
// is done in the files beside it: engines (the process's plug-ins), host, trees, fields,
// frames and rows (the Python objects of the results), errors (failures caught without the GIL, raised
// with it), batches (input and files, a batch of messages per release of the GIL), text.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

#include "python/src/arenas.h"
#include "python/src/engines.h"
#include "python/src/host.h"

namespace py = pybind11;

using acordpy::processMetadata;
using acordpy::PyHost;

PYBIND11_MODULE(_acord, module) {
  module.doc() = "The compiled part of the acord package (use acord.Host).";
  acordpy::keepFreedArenas();
  py::class_<PyHost>(module, "Host")
      .def(py::init<const py::object&, const std::string&, int32_t, int32_t, bool, bool>(),
           py::arg("metadata"), py::arg("plugin"), py::arg("ccsid"), py::arg("encoding"),
           py::arg("tolerant_lengths"), py::arg("keep_unknown_segments"))
      .def("parse", &PyHost::parse, py::arg("data"), py::arg("whole") = false,
           "The trees of the messages of data (bytes or a buffer), one per message, split as\n"
           "acordhost splits files unless whole. Raises MessageError for the first message\n"
           "the plug-in rejects.")
      .def("parse_file", &PyHost::parseFile, py::arg("path"), py::arg("whole") = false,
           "parse() of a file's bytes; OSError when it cannot be read.")
      .def("fields", &PyHost::fields, py::arg("data"), py::arg("labels") = false,
           py::arg("whole") = false, py::arg("exact") = false,
           "The fields view of each message of data, as json.loads reads\n"
           "`acordhost parse --view fields --format json [--labels]`: one dict per message.\n"
           "Numbers with a fraction are float, or decimal.Decimal when exact.")
      .def("fields_file", &PyHost::fieldsFile, py::arg("path"), py::arg("labels") = false,
           py::arg("whole") = false, py::arg("exact") = false,
           "fields() of a file's bytes; OSError when it cannot be read.")
      .def("_write_text", &PyHost::writeText, py::arg("text"))
      .def("_mgmt", &PyHost::mgmt, py::arg("command"), py::arg("operands"))
      .def("_frames", &PyHost::frames, py::arg("inputs"), py::arg("labels"), py::arg("exact"))
      .def("_field_rows", &PyHost::fieldRows, py::arg("path"))
      .def_property_readonly("parser_classes", &PyHost::parserClasses)
      .def_property_readonly("plugin", &PyHost::plugin)
      .def_property_readonly("ccsid", &PyHost::ccsid)
      .def_property_readonly("encoding", &PyHost::encoding)
      .def_property_readonly("tolerant_lengths", &PyHost::tolerantLengths)
      .def_property_readonly("keep_unknown_segments", &PyHost::keepUnknownSegments)
      .def_property_readonly_static("_process_metadata",
                                    [](const py::object&) { return processMetadata(); });
}
