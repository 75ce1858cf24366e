// `cmake --install` puts the data source where the source manager looks for
// sources and tells it where the server program is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "server_link/protocol.h"
#include "tests/twain_source/process/harness.h"

namespace zorvi::twain::testing {
namespace {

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

TEST(Install, PutsTheSourceBesideTheManagersSourcesAndWritesLoadPath) {
  PrivateNamespace ns;
  const auto prefix = ns.file("prefix");
  const std::string command = std::string("\"") + ZORVI_CMAKE_COMMAND + "\" --install \"" +
                              ZORVI_BUILD_DIR + "\" --prefix \"" + prefix.string() +
                              "\" >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const auto ds = prefix / "lib" / "twain" / "zorvi" / "ZorviTwain2.ds";
  ASSERT_TRUE(std::filesystem::exists(ds));
  // One export.
  EXPECT_EQ(output("nm -D --defined-only \"" + ds.string() + "\" | awk '{print $3}'"),
            "DS_Entry\n");

  platform::RegistryKey key = platform::RegistryKey::open(
      platform::Hive::LocalMachine, link::kRegistryKey, platform::RegistryKey::Query);
  ASSERT_TRUE(key.valid());
  const auto server = prefix / "libexec" / "zorvi" / "zorvi-twain";
  EXPECT_EQ(key.queryString(link::kValueLoadPath), server.string());
#ifdef ZORVI_WITH_SERVER
  // The program that "LoadPath" names is there, with its language bundle beside it.
  EXPECT_TRUE(std::filesystem::exists(server));
  EXPECT_TRUE(std::filesystem::exists(server.parent_path() / "marvaneloc.rcc"));
#endif
}

}  // namespace
}  // namespace zorvi::twain::testing
