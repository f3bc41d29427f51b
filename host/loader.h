// Loading parser plug-ins (.lil files) and the registry of the factories and parser classes
// they define.
//
// load() opens the file with dlopen(RTLD_NOW | RTLD_LOCAL), looks up its one export
// qelGetParserFactory and calls it. While the export runs, cpiCreateParserFactory and
// cpiDefineParserClass on that thread register into this registry. A load that fails is
// rolled back before the file is closed: no factory or class of it stays behind.
#ifndef ACORD_HOST_LOADER_H_
#define ACORD_HOST_LOADER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/include/plugin_api.h"

struct CciParserFactory;

namespace host {

class Plugin;

// A parser class: its name, its factory and its copy of the callback table.
struct ParserClass {
  std::u16string name;
  CciParserFactory* factory = nullptr;
  ParserCallbackTable table{};
};

// A plug-in that could not be loaded. what() names the file and what is missing or wrong.
class LoadError : public std::runtime_error {
 public:
  LoadError(std::string path, const std::string& what);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Plugin {
 public:
  const std::string& path() const { return path_; }
  // The factory the export returned, and every class the plug-in defined.
  CciParserFactory* factory() const { return factory_; }
  std::u16string factoryName() const;
  const std::vector<const ParserClass*>& classes() const { return classes_; }

 private:
  friend class Registry;
  std::string path_;
  void* handle_ = nullptr;
  CciParserFactory* factory_ = nullptr;
  std::vector<const ParserClass*> classes_;
};

class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  // Forgets every class, then closes every plug-in. Whoever drives parser instances must
  // have deleted their contexts before.
  ~Registry();

  // Loads one plug-in; throws LoadError. A file already loaded (by any registry of the
  // process) is refused: its export must run only once per load.
  const Plugin& load(const std::string& path);

  // The class of that name, or null. Takes no lock: many threads look classes up at once.
  const ParserClass* findClass(std::u16string_view name) const;
  // Names of every class, in the order they were defined.
  std::vector<std::u16string> classNames() const;

 private:
  class Loading;
  const ParserClass* findClassLocked(std::u16string_view name) const;

  using ClassList = std::vector<const ParserClass*>;

  mutable std::mutex mutex_;  // guards load() and the three vectors below
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::unique_ptr<CciParserFactory>> factories_;
  std::vector<std::unique_ptr<ParserClass>> classes_;
  // What findClass reads: a list of every class, replaced (never changed) by each load. Earlier
  // lists stay until the registry goes, as a reader may still be scanning one.
  std::vector<std::unique_ptr<const ClassList>> lists_;
  std::atomic<const ClassList*> published_{nullptr};
};

}  // namespace host

#endif  // ACORD_HOST_LOADER_H_
