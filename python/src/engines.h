// The process's loaded plug-ins, one per plug-in file, shared by every Host of the process.
//
// A plug-in reads its metadata directory (ACORDMETADIR) when it is loaded, and a plug-in file
// can be loaded only once per process. So the loaded plug-ins live for the whole process, one
// per file, and every Host of the process shares them and their one metadata directory; a Host
// that asks for another directory is refused. The first successful load fixes the directory
// and the plug-in's switches (ACORD_TOLERANT_LENGTHS, ACORD_UNKNOWN_SEGMENTS) for the whole
// process.
//
// openEngine and processMetadata are called with the GIL held; viewMetadata without it. The
// state they share is guarded by its own mutexes, none of which is held while the GIL is
// waited for.
#ifndef ACORD_PYTHON_SRC_ENGINES_H_
#define ACORD_PYTHON_SRC_ENGINES_H_

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "host/message.h"
#include "host/views.h"

namespace acordpy {

namespace py = pybind11;

// The parser class every plug-in loaded here must define, and the one every Host uses.
constexpr const char16_t* kParserClass = u"ACORD";

struct Engine {
  host::Host host;
  std::string plugin;  // the path as loaded
};

// The plug-in's modes a Host asks for, each set in the environment before the plug-in loads.
struct PluginSwitches {
  bool tolerantLengths = false;      // ACORD_TOLERANT_LENGTHS=1
  bool keepUnknownSegments = false;  // ACORD_UNKNOWN_SEGMENTS=keep
  bool operator==(const PluginSwitches&) const = default;
};

// The engine of a plug-in file, loaded now unless the process has it: with the metadata
// directory given (canonical, or none for ACORDMETADIR or the plug-in's default) and the
// switches asked for. Raises ValueError when they differ from the process's, OSError when
// the file cannot be loaded or defines no parser class ACORD.
std::shared_ptr<Engine> openEngine(const std::string& plugin,
                                   const std::optional<std::string>& directory,
                                   const PluginSwitches& switches);

// The metadata as the fields view reads it: the directory the plug-in was loaded with.
// Called without the GIL (the first call reads the list files and labels.tsv).
host::ViewMetadata& viewMetadata(bool labels);

// The metadata directory the process's plug-ins were loaded with; None before the first load
// or when none was given.
py::object processMetadata();

// The path made canonical when it can be, else as given.
std::string canonical(const std::string& path);

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_ENGINES_H_
