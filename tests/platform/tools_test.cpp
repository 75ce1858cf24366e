// The command-line tools, run as the install step and an administrator would.
#include <fstream>

#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::ChildProcess;
using test::NamespaceTest;

// Runs the real zorvi-reg program as a child and sets it against RegistryKey calls made in this
// process, so both must agree on the stored form.
class ZorviRegTest : public NamespaceTest {
 protected:
  struct Run {
    int code = -1;
    std::string output;
  };
  // Output is read to its end before the wait, so the child is not waited for while it still has
  // lines to deliver. Each line gets back the newline that readLine strips. Without an exit status
  // the code is -1, which matches no expected code.
  static Run reg(std::vector<std::string> args) {
    ChildProcess child = ChildProcess::start("zorvi-reg", std::move(args));
    Run run;
    while (auto line = child.readLine(5000))
      run.output += *line + "\n";
    run.code = child.wait().value_or(-1);
    return run;
  }
};

constexpr const char* kKey = "Software\\Kelvaro\\Zorvi Image Server 2.2";

TEST_F(ZorviRegTest, WritesWhatTheLayerReads) {
  ASSERT_EQ(reg({"set", "HKLM", kKey, "LoadPath", "sz", "/opt/zorvi/bin/zorvi-twain"}).code, 0);
  // Hexadecimal input is accepted: 0x2710 is the 10000 read back below.
  ASSERT_EQ(reg({"set", "HKCU", kKey, "WaitIdleTicks", "dword", "0x2710"}).code, 0);
  // The long hive name must reach the same hive as HKCU, since the value is read through
  // Hive::CurrentUser.
  ASSERT_EQ(reg({"set", "HKEY_CURRENT_USER", kKey, "Blob", "binary", "01 ff 7a"}).code, 0);
  RegistryKey machine = RegistryKey::open(Hive::LocalMachine, kKey, RegistryKey::Query);
  EXPECT_EQ(machine.queryString("LoadPath"), "/opt/zorvi/bin/zorvi-twain");
  RegistryKey user = RegistryKey::open(Hive::CurrentUser, kKey, RegistryKey::Query);
  EXPECT_EQ(user.queryDword("WaitIdleTicks"), 10000u);
  EXPECT_EQ(user.query("Blob")->binary, (std::vector<std::uint8_t>{1, 0xFF, 0x7A}));
}

TEST_F(ZorviRegTest, ReadsWhatTheLayerWrote) {
  RegistryKey key = RegistryKey::open(Hive::CurrentUser, kKey, RegistryKey::Write, true);
  key.setDword("HMWND", 123456);
  key.setString("StartTicks", "987");
  key.setBinary("Blob", std::vector<std::uint8_t>{0, 16});
  EXPECT_EQ(reg({"get", "HKCU", kKey, "HMWND"}).output, "123456\n");
  EXPECT_EQ(reg({"get", "HKCU", kKey, "StartTicks"}).output, "987\n");
  // Bytes print as two hexadecimal digits each, so 0 and 16 become "00 10".
  EXPECT_EQ(reg({"get", "HKCU", kKey, "Blob"}).output, "00 10\n");
  EXPECT_EQ(reg({"delete", "HKCU", kKey, "HMWND"}).code, 0);
  // The key was opened before the child deleted the value and still notices, so values are not
  // cached at opening.
  EXPECT_FALSE(key.queryDword("HMWND"));
}

struct ExitCase {
  std::vector<std::string> args;
  int code;
};

class ZorviRegExitTest : public ZorviRegTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ZorviRegExitTest, TellsWhatWentWrong) {
  // Written before each case, so a "Missing" case under kKey fails for its value and not for an
  // absent key.
  RegistryKey::open(Hive::CurrentUser, kKey, RegistryKey::Write, true).setDword("Present", 1);
  EXPECT_EQ(reg(GetParam().args).code, GetParam().code);
}

// Code 1 means key or value not found, 2 an unusable command line, 3 a key path that cannot be
// written. 4294967296 is one more than a 32-bit value can hold, and a lone "0" is only half a
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZorviRegExitTest,
    ::testing::Values(ExitCase{{"get", "HKCU", kKey, "Present"}, 0},
                      ExitCase{{"get", "HKCU", kKey, "Missing"}, 1},
                      ExitCase{{"get", "HKCU", "Software\\Nobody", "Missing"}, 1},
                      ExitCase{{"delete", "HKCU", kKey, "Missing"}, 1},
                      ExitCase{{"get", "HKXX", kKey, "Present"}, 2},
                      ExitCase{{"set", "HKCU", kKey, "V", "dword", "4294967296"}, 2},
                      ExitCase{{"set", "HKCU", kKey, "V", "dword", "-1"}, 2},
                      ExitCase{{"set", "HKCU", kKey, "V", "binary", "0"}, 2},
                      ExitCase{{"set", "HKCU", kKey, "V", "qword", "1"}, 2},
                      ExitCase{{"set", "HKCU", "\\bad", "V", "sz", "x"}, 3},
                      ExitCase{{"frobnicate", "HKCU", kKey, "V"}, 2}, ExitCase{{"get"}, 2}));

TEST_F(ZorviRegTest, DamagedValueIsReported) {
  RegistryKey::open(Hive::CurrentUser, kKey, RegistryKey::Write, true).setDword("V", 1);
  // Overwrites the value's file, named "@" plus the value name, with a valid type line followed by
  // text that is no number. The temporary stream closes at the end of the statement, before the
  // tool reads.
  std::ofstream(hiveRoot(Hive::CurrentUser) / "Software" / "Kelvaro" / "Zorvi Image Server 2.2" /
                "@V")
      << "dword\nlots\n";
  // Damage has its own code, so a caller can tell it from the 1 of a missing value.
  EXPECT_EQ(reg({"get", "HKCU", kKey, "V"}).code, 4);
}

}  // namespace
}  // namespace zorvi::platform
