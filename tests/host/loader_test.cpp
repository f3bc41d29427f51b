#include "host/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/include/plugin_api.h"

namespace host {
namespace {

std::string plugin(const std::string& name) { return std::string(HOST_TEST_PLUGIN_DIR) + "/" + name; }

// The message of the LoadError that loading `path` raises ("" when it loads).
std::string loadFailure(Registry& registry, const std::string& path) {
  try {
    registry.load(path);
  } catch (const LoadError& e) {
    EXPECT_EQ(e.path(), path);
    return e.what();
  }
  return "";
}

TEST(Loader, LoadsThePluginAndItsClasses) {
  Registry registry;
  const Plugin& loaded = registry.load(plugin("testplugin.lil"));
  EXPECT_EQ(loaded.path(), plugin("testplugin.lil"));
  EXPECT_EQ(loaded.factoryName(), u"TestFactory");
  ASSERT_EQ(loaded.classes().size(), 2u);
  EXPECT_EQ(loaded.classes()[0]->name, u"TEST");
  EXPECT_EQ(loaded.classes()[1]->name, u"TEST2");
  EXPECT_EQ(registry.classNames(), (std::vector<std::u16string>{u"TEST", u"TEST2"}));

  const ParserClass* test = registry.findClass(u"TEST");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->factory, loaded.factory());
  // The table was copied entry by entry: 1-8 and 15 set, 9-14 empty.
  const ParserCallbackTable& t = test->table;
  EXPECT_NE(t.createContext, nullptr);
  EXPECT_NE(t.deleteContext, nullptr);
  EXPECT_NE(t.parseBuffer, nullptr);
  EXPECT_NE(t.parseFirstChild, nullptr);
  EXPECT_NE(t.parseLastChild, nullptr);
  EXPECT_NE(t.parsePreviousSibling, nullptr);
  EXPECT_NE(t.parseNextSibling, nullptr);
  EXPECT_NE(t.writeBuffer, nullptr);
  for (CpiUnusedFn unused : {t.unused9, t.unused10, t.unused11, t.unused12, t.unused13,
                             t.unused14}) {
    EXPECT_EQ(unused, nullptr);
  }
  ASSERT_NE(t.alwaysTrue, nullptr);
  EXPECT_NE(t.alwaysTrue(nullptr, nullptr), 0);
  EXPECT_EQ(registry.findClass(u"ACORD"), nullptr);
  EXPECT_EQ(registry.findClass(u"TES"), nullptr);
}

TEST(Loader, EachFailureNamesTheFileAndWhatIsWrong) {
  const std::string notAPlugin = ::testing::TempDir() + "/not-a-plugin.lil";
  std::ofstream(notAPlugin) << "this is text, not a shared object\n";
  // Nobody writes to the FIFO: a loader that opened it would wait here for ever.
  const std::string fifo = ::testing::TempDir() + "/fifo-plugin.lil";
  ::unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {plugin("missing.lil"), "cannot load plug-in '" + plugin("missing.lil") + "': no such file"},
      {fifo, "cannot load plug-in '" + fifo + "': not a regular file"},
      {HOST_TEST_PLUGIN_DIR, "cannot load plug-in '" HOST_TEST_PLUGIN_DIR "': not a regular file"},
      {plugin("testplugin_noexport.lil"),
       "plug-in '" + plugin("testplugin_noexport.lil") + "' does not export qelGetParserFactory"},
      {plugin("testplugin_nofactory.lil"),
       "plug-in '" + plugin("testplugin_nofactory.lil") +
           "': qelGetParserFactory returned no factory (the factory was refused or not created)"},
      {plugin("testplugin_refused.lil"),
       "plug-in '" + plugin("testplugin_refused.lil") +
           "': qelGetParserFactory returned no factory (the factory was refused or not created)"},
      {plugin("testplugin_noclass.lil"),
       "plug-in '" + plugin("testplugin_noclass.lil") +
           "' defined no parser class for factory 'TestFactory'"},
  };
  Registry registry;
  for (const auto& c : cases) EXPECT_EQ(loadFailure(registry, c.path), c.expected);

  // The export raised: the failure says so and quotes the exception.
  std::string raised = loadFailure(registry, plugin("testplugin_raises.lil"));
  EXPECT_EQ(raised.rfind("plug-in '" + plugin("testplugin_raises.lil") +
                             "': qelGetParserFactory raised an exception: exception 0xcfff0042",
                         0),
            0u)
      << raised;
  EXPECT_NE(raised.find("refusing to start"), std::string::npos) << raised;

  // dlopen's own reason for a file that is not a shared object.
  std::string text = loadFailure(registry, notAPlugin);
  EXPECT_EQ(text.rfind("cannot load plug-in '" + notAPlugin + "': ", 0), 0u) << text;
  EXPECT_GT(text.size(), ("cannot load plug-in '" + notAPlugin + "': ").size());
  EXPECT_TRUE(registry.classNames().empty());
}

// The refused and class-less plug-ins registered "TestFactory" (and the class-less one had
// it accepted) before failing: if the failed loads had left anything behind, the working
// plug-in could not register the same factory name and class names afterwards.
TEST(Loader, FailedLoadsAreRolledBack) {
  Registry registry;
  EXPECT_NE(loadFailure(registry, plugin("testplugin_noclass.lil")), "");
  EXPECT_NE(loadFailure(registry, plugin("testplugin_refused.lil")), "");
  EXPECT_EQ(loadFailure(registry, plugin("testplugin.lil")), "");
  EXPECT_EQ(registry.classNames(), (std::vector<std::u16string>{u"TEST", u"TEST2"}));
  // And a failed load can be tried again.
  EXPECT_NE(loadFailure(registry, plugin("testplugin_noclass.lil")), "");
}

TEST(Loader, AFileIsLoadedOncePerProcess) {
  Registry first;
  first.load(plugin("testplugin.lil"));
  EXPECT_EQ(loadFailure(first, plugin("testplugin.lil")),
            "cannot load plug-in '" + plugin("testplugin.lil") + "': it is already loaded");
  {
    Registry second;
    EXPECT_EQ(loadFailure(second, plugin("testplugin.lil")),
              "cannot load plug-in '" + plugin("testplugin.lil") + "': it is already loaded");
  }
  // The refusals did not close the image the first registry uses.
  ASSERT_NE(first.findClass(u"TEST"), nullptr);
  EXPECT_NE(first.findClass(u"TEST")->table.alwaysTrue(nullptr, nullptr), 0);
}

TEST(Loader, AFreedRegistryLetsTheFileLoadAgain) {
  { Registry once; once.load(plugin("testplugin.lil")); }
  Registry again;
  EXPECT_EQ(loadFailure(again, plugin("testplugin.lil")), "");
}

// A bare file name means that file in the working directory, not a library found on the
// search path.
TEST(Loader, BareNamesAreFilesInTheWorkingDirectory) {
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(HOST_TEST_PLUGIN_DIR), 0);
  Registry registry;
  std::string failure = loadFailure(registry, "testplugin.lil");
  std::string missing = loadFailure(registry, "libc.so.6");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(missing, "cannot load plug-in 'libc.so.6': no such file");
}

// A registry of static storage duration made before the loader's first load (as a program's
// static Host is) closes its plug-ins at exit, after everything the load itself set up: the
// loader must still be able to forget the handles then. The death-test style runs the
// statement in a fresh process, where this is the first load of all.
TEST(LoaderDeathTest, AStaticRegistryMadeBeforeTheFirstLoadClosesCleanlyAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Registry registry;
        registry.load(plugin("testplugin.lil"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace host
