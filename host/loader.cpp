#include "host/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <set>

#include "host/support.h"

struct CciParserFactory {
  std::u16string name;
};

namespace host {

namespace {

// dlopen hands out one handle per file: a file loaded by any registry is refused by the
// others, so its export never runs twice on the same image. Never destroyed: a registry of
// static storage duration (a Host made before its first load) closes its handles at exit,
// possibly after these would have gone.
std::mutex& openHandlesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<void*>& openHandles() {
  static auto* handles = new std::set<void*>;
  return *handles;
}

std::string narrowName(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

void closeHandle(void* handle) {
  {
    std::lock_guard<std::mutex> lock(openHandlesMutex());
    openHandles().erase(handle);
  }
  dlclose(handle);
}

}  // namespace

LoadError::LoadError(std::string path, const std::string& what)
    : std::runtime_error(what), path_(std::move(path)) {}

std::u16string Plugin::factoryName() const {
  return factory_ != nullptr ? factory_->name : std::u16string();
}

// Collects what one export registers; nothing reaches the registry unless the load succeeds.
class Registry::Loading : public RegistrationSink {
 public:
  explicit Loading(const Registry& registry) : registry_(registry) {}

  int createFactory(std::u16string_view name, CciParserFactory** factory) override {
    bool taken = std::any_of(registry_.factories_.begin(), registry_.factories_.end(),
                             [&](const auto& f) { return f->name == name; }) ||
                 std::any_of(factories.begin(), factories.end(),
                             [&](const auto& f) { return f->name == name; });
    if (taken) return CCI_RC_REFUSED;
    factories.push_back(std::make_unique<CciParserFactory>(CciParserFactory{std::u16string(name)}));
    *factory = factories.back().get();
    return CCI_RC_SUCCESS;
  }

  int defineClass(CciParserFactory* factory, std::u16string_view name,
                  const ParserCallbackTable& table) override {
    // Only a factory of this load can get classes now.
    if (!ownsFactory(factory)) return CCI_RC_REFUSED;
    if (registry_.findClassLocked(name) != nullptr) return CCI_RC_REFUSED;
    for (const auto& c : classes) {
      if (c->name == name) return CCI_RC_REFUSED;
    }
    auto parserClass = std::make_unique<ParserClass>();
    parserClass->name = std::u16string(name);
    parserClass->factory = factory;
    parserClass->table = table;
    classes.push_back(std::move(parserClass));
    return CCI_RC_SUCCESS;
  }

  bool ownsFactory(const CciParserFactory* factory) const {
    return std::any_of(factories.begin(), factories.end(),
                       [&](const auto& f) { return f.get() == factory; });
  }

  std::vector<std::unique_ptr<CciParserFactory>> factories;
  std::vector<std::unique_ptr<ParserClass>> classes;

 private:
  const Registry& registry_;
};

Registry::Registry() = default;

Registry::~Registry() {
  // Forget the classes and factories first: they point into the images about to close.
  published_.store(nullptr);
  lists_.clear();
  classes_.clear();
  factories_.clear();
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) closeHandle((*it)->handle_);
}

const ParserClass* Registry::findClassLocked(std::u16string_view name) const {
  for (const auto& c : classes_) {
    if (c->name == name) return c.get();
  }
  return nullptr;
}

const ParserClass* Registry::findClass(std::u16string_view name) const {
  const ClassList* list = published_.load(std::memory_order_acquire);
  if (list == nullptr) return nullptr;
  for (const ParserClass* c : *list) {
    if (c->name == name) return c;
  }
  return nullptr;
}

std::vector<std::u16string> Registry::classNames() const {
  std::vector<std::u16string> names;
  const ClassList* list = published_.load(std::memory_order_acquire);
  if (list == nullptr) return names;
  for (const ParserClass* c : *list) names.push_back(c->name);
  return names;
}

const Plugin& Registry::load(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string shown = "plug-in '" + path + "'";
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) {
    throw LoadError(path, "cannot load " + shown + ": no such file");
  }
  // dlopen reads whatever the name opens: a FIFO would stop the loader until someone writes.
  if (!S_ISREG(info.st_mode)) throw LoadError(path, "cannot load " + shown + ": not a regular file");
  // A name without a slash would make dlopen search the library path: load the file named.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw LoadError(path, "cannot load " + shown + ": " + (reason ? reason : "dlopen failed"));
  }
  {
    std::lock_guard<std::mutex> handles(openHandlesMutex());
    if (!openHandles().insert(handle).second) {
      dlclose(handle);
      throw LoadError(path, "cannot load " + shown + ": it is already loaded");
    }
  }
  auto entry = reinterpret_cast<qelGetParserFactoryFn>(dlsym(handle, QEL_GET_PARSER_FACTORY_SYMBOL));
  if (entry == nullptr) {
    closeHandle(handle);
    throw LoadError(path, shown + " does not export " QEL_GET_PARSER_FACTORY_SYMBOL);
  }

  // Run the export with this load as the registration sink. Whatever it registered is
  // dropped (before the image closes) unless the load succeeds.
  Loading loading(*this);
  CciParserFactory* factory = nullptr;
  std::string failure;
  RegistrationSink* previous = setRegistrationSink(&loading);
  try {
    factory = entry();
  } catch (const std::exception& e) {
    failure = shown + ": " QEL_GET_PARSER_FACTORY_SYMBOL " raised an exception: " + e.what();
  } catch (...) {
    failure = shown + ": " QEL_GET_PARSER_FACTORY_SYMBOL " raised an exception";
  }
  setRegistrationSink(previous);
  if (failure.empty()) {
    if (factory == nullptr) {
      failure = shown + ": " QEL_GET_PARSER_FACTORY_SYMBOL
                " returned no factory (the factory was refused or not created)";
    } else if (!loading.ownsFactory(factory)) {
      failure = shown + ": " QEL_GET_PARSER_FACTORY_SYMBOL
                " returned a factory it did not create";
    } else if (loading.classes.empty()) {
      failure = shown + " defined no parser class for factory '" + narrowName(factory->name) +
                "'";
    }
  }
  if (!failure.empty()) {
    loading.classes.clear();
    loading.factories.clear();
    closeHandle(handle);
    throw LoadError(path, failure);
  }

  auto plugin = std::make_unique<Plugin>();
  plugin->path_ = path;
  plugin->handle_ = handle;
  plugin->factory_ = factory;
  for (auto& c : loading.classes) {
    plugin->classes_.push_back(c.get());
    classes_.push_back(std::move(c));
  }
  for (auto& f : loading.factories) factories_.push_back(std::move(f));
  plugins_.push_back(std::move(plugin));
  auto list = std::make_unique<ClassList>();
  for (const auto& c : classes_) list->push_back(c.get());
  lists_.push_back(std::move(list));
  published_.store(lists_.back().get(), std::memory_order_release);
  return *plugins_.back();
}

}  // namespace host
