// The process's loaded plug-ins: see engines.h.
#include "python/src/engines.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

#include "python/src/errors.h"

namespace acordpy {

namespace {

constexpr const char* kMetadataVariable = "ACORDMETADIR";

// Each switch: its variable, the value that turns it on, and the Host keyword that asks for it.
struct Switch {
  const char* variable;
  const char* value;
  const char* keyword;
  bool PluginSwitches::*field;
};
constexpr Switch kSwitches[] = {
    {"ACORD_TOLERANT_LENGTHS", "1", "tolerant_lengths", &PluginSwitches::tolerantLengths},
    {"ACORD_UNKNOWN_SEGMENTS", "keep", "keep_unknown_segments",
     &PluginSwitches::keepUnknownSegments},
};

struct ProcessState {
  std::mutex mutex;
  // By the plug-in file's canonical path. Never emptied: a plug-in is loaded once per process.
  std::map<std::string, std::shared_ptr<Engine>> engines;
  bool fixed = false;     // set by the first successful load
  std::string metadata;   // the directory every plug-in of the process read ("" none given)
  PluginSwitches switches;  // those the first load set
  // The fields views' reading of that directory, without and with labels.tsv: made when first
  // asked for, kept for the process's life (the layouts they load stay cached in them).
  std::mutex viewsMutex;
  std::unique_ptr<host::ViewMetadata> views[2];  // guarded by viewsMutex
};

ProcessState& processState() {
  // Never destroyed: the plug-ins stay loaded until the process ends.
  static auto* state = new ProcessState;
  return *state;
}

// Sets an environment variable for the length of a load, putting the old value back unless
// kept.
class EnvironmentChange {
 public:
  EnvironmentChange(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;
  ~EnvironmentChange() {
    if (kept_) return;
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void keep() { kept_ = true; }

 private:
  const char* name_;
  std::optional<std::string> old_;
  bool kept_ = false;
};

}  // namespace

std::string canonical(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved.string();
}

std::shared_ptr<Engine> openEngine(const std::string& plugin,
                                   const std::optional<std::string>& directory,
                                   const PluginSwitches& switches) {
  ProcessState& state = processState();
  // The GIL is held throughout, and nothing below waits for it.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.fixed) {
    if (directory && *directory != state.metadata) {
      std::string loaded = state.metadata.empty()
                               ? std::string("none given, the plug-in's default")
                               : state.metadata;
      throw py::value_error(
          "every Host of a process shares one metadata directory, read by the plug-in when "
          "it was loaded: " + loaded + "; this Host asks for " + *directory +
          " (use another process for other metadata)");
    }
    for (const Switch& option : kSwitches) {
      if (switches.*option.field == state.switches.*option.field) continue;
      throw py::value_error(
          std::string("every Host of a process shares the plug-in's modes, set when it was "
                      "loaded: this process's plug-in was loaded with ") +
          option.keyword + "=" + (state.switches.*option.field ? "True" : "False"));
    }
  }
  std::string key = canonical(plugin);
  auto found = state.engines.find(key);
  if (found != state.engines.end()) return found->second;

  std::optional<EnvironmentChange> metadataChange;
  std::optional<EnvironmentChange> switchChanges[std::size(kSwitches)];
  if (!state.fixed) {
    if (directory) metadataChange.emplace(kMetadataVariable, *directory);
    for (size_t k = 0; k < std::size(kSwitches); ++k) {
      if (switches.*kSwitches[k].field) {
        switchChanges[k].emplace(kSwitches[k].variable, kSwitches[k].value);
      }
    }
  }
  std::error_code missing;
  if (!std::filesystem::exists(plugin, missing)) {
    raiseOsError(ENOENT, "no plug-in file", plugin);
  }
  auto engine = std::make_shared<Engine>();
  engine->plugin = plugin;
  try {
    engine->host.loadPlugin(plugin);
  } catch (...) {
    Failure failure = currentFailure();
    if (failure.kind == Failure::Kind::kMessage) failure.kind = Failure::Kind::kOs;
    raise(failure);
  }
  bool found16 = false;
  for (const std::u16string& name : engine->host.parserClasses()) {
    if (name == kParserClass) found16 = true;
  }
  if (!found16) {
    raiseOsError(ENOENT, "the plug-in defines no parser class ACORD", plugin);
  }
  if (!state.fixed) {
    state.fixed = true;
    if (directory) {
      state.metadata = *directory;
    } else if (const char* value = std::getenv(kMetadataVariable)) {
      state.metadata = canonical(value);
    }
    state.switches = switches;
    // Kept, and shown in os.environ too (which Python's child processes inherit).
    py::object environ = py::module_::import("os").attr("environ");
    if (metadataChange) {
      metadataChange->keep();
      environ[kMetadataVariable] = *directory;
    }
    for (size_t k = 0; k < std::size(kSwitches); ++k) {
      if (!switchChanges[k]) continue;
      switchChanges[k]->keep();
      environ[kSwitches[k].variable] = kSwitches[k].value;
    }
  }
  state.engines.emplace(key, engine);
  return engine;
}

host::ViewMetadata& viewMetadata(bool labels) {
  ProcessState& state = processState();
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    directory = state.metadata;
  }
  std::lock_guard<std::mutex> lock(state.viewsMutex);
  std::unique_ptr<host::ViewMetadata>& views = state.views[labels ? 1 : 0];
  if (!views) {
    views = std::make_unique<host::ViewMetadata>(
        directory.empty() ? host::ViewMetadata::directoryFromEnvironment() : directory,
        labels);
  }
  return *views;
}

py::object processMetadata() {
  ProcessState& state = processState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.fixed || state.metadata.empty()) return py::none();
  return py::str(state.metadata);
}

}  // namespace acordpy
