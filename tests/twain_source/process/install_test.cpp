// `cmake --install` puts the data source where the source manager looks for
// sources and tells it, inside the same prefix, where the server program is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_link/protocol.h"
#include "tests/twain_source/process/harness.h"

namespace zorvi::twain::testing {
namespace {

namespace fs = std::filesystem;

std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe))
      text += chunk;
    pclose(pipe);
  }
  return text;
}

bool install(const fs::path& prefix) {
  const std::string command = std::string("\"") + ZORVI_CMAKE_COMMAND + "\" --install \"" +
                              ZORVI_BUILD_DIR + "\" --prefix \"" + prefix.string() +
                              "\" >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

fs::path loadPathFile(const fs::path& prefix) {
  return prefix / "etc" / "zorvi" / "registry" / "Software" / "Kelvaro" / "Zorvi Image Server 2.2" /
         "@LoadPath";
}

TEST(Install, PutsTheSourceBesideTheManagersSourcesAndLoadPathIntoItsPrefix) {
  PrivateNamespace ns;
  const auto prefix = ns.file("prefix");
  ASSERT_TRUE(install(prefix));

  const auto ds = prefix / "lib" / "twain" / "zorvi" / "ZorviTwain2.ds";
  ASSERT_TRUE(fs::exists(ds));
  // One export.
  EXPECT_EQ(output("nm -D --defined-only \"" + ds.string() + "\" | awk '{print $3}'"),
            "DS_Entry\n");
  const auto server = prefix / "libexec" / "zorvi" / "zorvi-twain";
  EXPECT_EQ(readFile(loadPathFile(prefix)), "sz\n" + server.string() + "\n");
  // A headless user presses the server's buttons with this.
  EXPECT_TRUE(fs::exists(prefix / "bin" / "zorvi-twain-command"));
#ifdef ZORVI_WITH_SERVER
  // The program that "LoadPath" names is there, with its language bundle beside it.
  EXPECT_TRUE(fs::exists(server));
  EXPECT_TRUE(fs::exists(server.parent_path() / "marvaneloc.rcc"));
#endif
}

TEST(Install, IntoTwoPrefixesEachDataSourceStartsItsOwnServer) {
  PrivateNamespace ns;
  // The machine hive comes from the installation, not from the test's registry
  // folder: only the user's hive is kept apart.
  test::ScopedEnv registryRoot("ZORVI_REGISTRY_ROOT", std::nullopt);
  test::ScopedEnv userHive("XDG_CONFIG_HOME", ns.file("config").string());
  const fs::path prefixes[] = {ns.file("first"), ns.file("second")};
  for (const fs::path& prefix : prefixes) {
    ASSERT_TRUE(install(prefix));
    // The scripted server stands in for the real one at the path "LoadPath" names.
    const auto server = prefix / "libexec" / "zorvi" / "zorvi-twain";
    fs::create_directories(server.parent_path());
    fs::copy_file(binDir() / "zorvi-fake-server", server, fs::copy_options::overwrite_existing);
  }
  for (const fs::path& prefix : prefixes) {
    const std::size_t before = ns.serverLog().size();
    Host host;
    ASSERT_EQ(host.ask("load " + (prefix / "lib" / "twain" / "zorvi" / "ZorviTwain2.ds").string()),
              "loaded=1");
    ASSERT_EQ(field(host.ask("open"), "rc"), "0");
    ASSERT_EQ(field(host.ask("enable 5000"), "rc"), "0");
    EXPECT_EQ(field(host.ask("wait 20000", 30000), "msg"), "XFERREADY") << prefix;
    EXPECT_EQ(field(host.ask("disable"), "rc"), "0");
    host.finish();
    const std::string log = ns.serverLog().substr(before);
    EXPECT_NE(log.find("exe=" + (prefix / "libexec" / "zorvi" / "zorvi-twain").string()),
              std::string::npos)
        << log;
    // That server ends with its host; the next data source finds none running.
    stopFakeServer(ns);
  }
}

}  // namespace
}  // namespace zorvi::twain::testing
