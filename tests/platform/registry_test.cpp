/*
 * Exercises the registry, which is kept as plain files: each hive is a directory, each key a
 * folder below it, and a value a file named '@' plus its name, holding a type line and then the
 * data. Most tests write through one RegistryKey and read back through the same or a second one.
 * Others put files into the key's folder by hand and check how a query parses or rejects them.
 * NamespaceTest supplies a private root, so hives start out empty and the user's own settings are
 * not involved.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::NamespaceTest;

class RegistryTest : public NamespaceTest {
 protected:
  // Opens the key for reading and writing and creates it if absent, so a test can call this
  // without any setup. A failure is recorded, but the key is still returned.
  RegistryKey writable(std::string_view path = "Software\\Kelvaro\\Zorvi Image Server 2.2") {
    RegistryKey key =
        RegistryKey::open(Hive::CurrentUser, path, RegistryKey::Query | RegistryKey::Write, true);
    EXPECT_TRUE(key.valid()) << key.error();
    return key;
  }
};

TEST_F(RegistryTest, HivesLiveBelowTheRelocatedRoot) {
  EXPECT_EQ(hiveRoot(Hive::CurrentUser), ns.registryRoot() / "HKEY_CURRENT_USER");
  EXPECT_EQ(hiveRoot(Hive::LocalMachine), ns.registryRoot() / "HKEY_LOCAL_MACHINE");
}

TEST_F(RegistryTest, ValuesOfEveryTypeRoundTrip) {
  RegistryKey key = writable();
  // The bytes include zero, values with the top bit set, and 10 and 13, which would suffer if
  // binary data were stored as raw text lines.
  const std::vector<std::uint8_t> bytes{0, 1, 0x7F, 0x80, 0xFF, 10, 13};
  ASSERT_TRUE(key.setDword("HMWND", 0x7FFF1234));
  ASSERT_TRUE(key.setDword("Max", 0xFFFFFFFFu));
  ASSERT_TRUE(key.setString("LoadPath", "/opt/zorvi/bin/zorvi twain"));
  ASSERT_TRUE(key.setString("Empty", ""));
  // The value ends in a newline of its own, which must not be taken for the end of the stored file
  // and dropped.
  ASSERT_TRUE(key.setString("Lines", "one\ntwo\n"));
  ASSERT_TRUE(key.setBinary("Blob", bytes));
  ASSERT_TRUE(key.setBinary("NoBytes", {}));

  // Reads through a second key object, so the values have to come from storage and not from
  // anything the writing key still holds.
  RegistryKey reader = RegistryKey::open(
      Hive::CurrentUser, "Software\\Kelvaro\\Zorvi Image Server 2.2", RegistryKey::Query);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(reader.queryDword("HMWND"), 0x7FFF1234u);
  EXPECT_EQ(reader.queryDword("Max"), 0xFFFFFFFFu);
  EXPECT_EQ(reader.queryString("LoadPath"), "/opt/zorvi/bin/zorvi twain");
  EXPECT_EQ(reader.queryString("Empty"), "");
  EXPECT_EQ(reader.queryString("Lines"), "one\ntwo\n");
  auto blob = reader.query("Blob");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->type, ValueType::Binary);
  EXPECT_EQ(blob->binary, bytes);
  auto none = reader.query("NoBytes");
  // A value without bytes still exists: the query must return an empty value, not the failure that
  // an absent name gives.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->binary.empty());
}

TEST_F(RegistryTest, OverwriteChangesTypeAndDeleteRemoves) {
  RegistryKey key = writable();
  ASSERT_TRUE(key.setString("StartTicks", "12345"));
  // A string of digits is not converted to a number. The wrong type gives EINVAL, which keeps it
  // apart from an absent value with ENOENT.
  EXPECT_FALSE(key.queryDword("StartTicks"));
  EXPECT_EQ(key.error(), EINVAL);
  ASSERT_TRUE(key.setDword("StartTicks", 12345));
  EXPECT_EQ(key.queryDword("StartTicks"), 12345u);
  ASSERT_TRUE(key.deleteValue("StartTicks"));
  EXPECT_FALSE(key.query("StartTicks"));
  EXPECT_EQ(key.error(), ENOENT);
  EXPECT_FALSE(key.deleteValue("StartTicks"));
}

// Names that would leave the key's folder if they were used as file names.
class RegistryNameTest : public RegistryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RegistryNameTest, NamesStayInsideTheHive) {
  const std::string name = GetParam();
  // Uses the same name both as a key component and as a value name. Only the backslash separates
  // components, so "a/b" and "../../escape" are each one name and must not turn into several
  // folders.
  RegistryKey key = writable("Software\\" + name);
  ASSERT_TRUE(key.setString(name, "inside"));
  EXPECT_EQ(key.queryString(name), "inside");
  // Nothing was written outside the hive.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ns.root())) {
    // Paths are taken relative to the private root, and rfind with position 0 is a prefix test.
    // Anything that does not begin with "registry" or "run" was written to the wrong place.
    const std::string path = std::filesystem::relative(entry.path(), ns.root()).string();
    EXPECT_TRUE(path.rfind("registry", 0) == 0 || path.rfind("run", 0) == 0) << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(ns.registryRoot() / "HKEY_CURRENT_USER"));
}

INSTANTIATE_TEST_SUITE_P(Unsafe, RegistryNameTest,
                         ::testing::Values("..", ".", "../../escape", "a/b", "/abs", ".hidden",
                                           "%41", "@value", "tab\there", "Zorvi Image Server 2.2"));

TEST_F(RegistryTest, DefaultValueHasTheEmptyName) {
  RegistryKey key = writable();
  ASSERT_TRUE(key.setString("", "default"));
  EXPECT_EQ(key.queryString(""), "default");
}

TEST_F(RegistryTest, MissingKeyAndBadPathsFail) {
  RegistryKey missing =
      RegistryKey::open(Hive::CurrentUser, "Software\\Nobody", RegistryKey::Query);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(missing.error(), ENOENT);
  // A leading, trailing or doubled backslash produces an empty component. Such a path is refused
  // with EINVAL even though creation is allowed here.
  for (const char* path : {"\\Software", "Software\\", "Software\\\\Kelvaro"}) {
    RegistryKey bad = RegistryKey::open(Hive::CurrentUser, path, RegistryKey::Write, true);
    EXPECT_FALSE(bad.valid()) << path;
    EXPECT_EQ(bad.error(), EINVAL) << path;
  }
  // Creating needs write access.
  EXPECT_FALSE(RegistryKey::open(Hive::CurrentUser, "Software", RegistryKey::Query, true).valid());
}

TEST_F(RegistryTest, AccessIsChecked) {
  writable().setDword("Value", 1);
  RegistryKey readOnly = RegistryKey::open(
      Hive::CurrentUser, "Software\\Kelvaro\\Zorvi Image Server 2.2", RegistryKey::Query);
  // The key's files are writable for this user, so EACCES comes from the access the key was opened
  // with. The last check confirms that the refused write left the value at 1.
  EXPECT_FALSE(readOnly.setDword("Value", 2));
  EXPECT_EQ(readOnly.error(), EACCES);
  RegistryKey writeOnly = RegistryKey::open(
      Hive::CurrentUser, "Software\\Kelvaro\\Zorvi Image Server 2.2", RegistryKey::Write);
  EXPECT_FALSE(writeOnly.query("Value"));
  EXPECT_EQ(writeOnly.error(), EACCES);
  EXPECT_EQ(readOnly.queryDword("Value"), 1u);
}

// Files an administrator got wrong: a clear failure, never a crash or a guess.
class CorruptValueTest : public RegistryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorruptValueTest, IsReportedAsBadFormat) {
  RegistryKey key = writable("Software\\Corrupt");
  {
    // Writes the value's file directly, past the RegistryKey, so that its content can be something
    // the setters would not produce.
    std::ofstream out(hiveRoot(Hive::CurrentUser) / "Software" / "Corrupt" / "@Value",
                      std::ios::binary);
    out << GetParam();
  }
  EXPECT_FALSE(key.query("Value"));
  // EBADMSG tells a damaged value from an absent one, which gives ENOENT.
  EXPECT_EQ(key.error(), EBADMSG);
}

// Covers a missing type or data, a sign, a number one above the 32-bit maximum (4294967296),
// trailing letters and an unknown type. The binary cases have a digit that is not hexadecimal, an
// odd number of digits and a pair split by a space. The last one shows that type names are
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(Files, CorruptValueTest,
                         ::testing::Values("", "dword", "dword\n", "dword\n-1\n",
                                           "dword\n4294967296\n", "dword\n12abc\n", "qword\n1\n",
                                           "binary\n0g\n", "binary\nabc\n", "binary\na b\n",
                                           "DWORD\n1\n"));

TEST_F(RegistryTest, HandWrittenValuesAreRead) {
  RegistryKey key = writable("Software\\Hand");
  const auto folder = hiveRoot(Hive::CurrentUser) / "Software" / "Hand";
  // The key was opened before these files existed, so a query has to read the file when it is
  // called. Each temporary stream closes at the end of its statement, which puts the content on
  // disk first.
  std::ofstream(folder / "@Hex") << "dword\n0x1F\n";
  std::ofstream(folder / "@Path") << "sz\n/usr/bin/zorvi-twain";  // printf, no newline
  // Spaces and line breaks may separate the byte pairs: "01 02", a new line and "ff" give 1, 2 and
  // 255.
  std::ofstream(folder / "@Bytes") << "binary\n01 02\nff\n";
  EXPECT_EQ(key.queryDword("Hex"), 0x1Fu);
  EXPECT_EQ(key.queryString("Path"), "/usr/bin/zorvi-twain");
  EXPECT_EQ(key.query("Bytes")->binary, (std::vector<std::uint8_t>{1, 2, 0xFF}));
}

TEST_F(RegistryTest, ReadOnlyMachineHiveMakesWritesFailAndNothingElse) {
  // The machine hive exists with a value, but this user may not write it.
  {
    RegistryKey setup =
        RegistryKey::open(Hive::LocalMachine, "Software\\Kelvaro", RegistryKey::Write, true);
    ASSERT_TRUE(setup.valid());
    ASSERT_TRUE(setup.setString("LoadPath", "/usr/bin/zorvi-twain"));
  }
  const auto hive = hiveRoot(Hive::LocalMachine);
  // Returns a different number for each failed step, because the root branch runs this in a forked
  // child, where an exit status is all that gets back to the parent.
  auto check = [&hive]() -> int {
    RegistryKey reader =
        RegistryKey::open(Hive::LocalMachine, "Software\\Kelvaro", RegistryKey::Query);
    if (reader.queryString("LoadPath") != "/usr/bin/zorvi-twain")
      return 10;
    RegistryKey writer = RegistryKey::open(Hive::LocalMachine, "Software\\Kelvaro",
                                           RegistryKey::Query | RegistryKey::Write);
    // The missing permission must show when the key is opened, not only at the first write.
    if (writer.valid() || writer.error() != EACCES)
      return 11;
    RegistryKey create =
        RegistryKey::open(Hive::LocalMachine, "Software\\Kelvaro\\New", RegistryKey::Write, true);
    if (create.valid())
      return 12;
    // A refused creation must not leave an empty folder behind.
    if (std::filesystem::exists(hive / "Software" / "Kelvaro" / "New"))
      return 13;
    return 0;
  };
  if (geteuid() != 0) {
    ::chmod((hive / "Software" / "Kelvaro").c_str(), 0555);
    ::chmod((hive / "Software").c_str(), 0555);
    EXPECT_EQ(check(), 0);
    return;
  }
  // As root every folder is writable: check as an ordinary user instead.
  for (auto p = hive; p != ns.root().parent_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  // Only the child gives up root. The parent keeps its rights for the rest of the test run.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first, since after setuid the process may no longer change it.
    // Status 20 keeps a failure here apart from the codes of check().
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(20);
    // _exit skips the destructors and exit handlers that the child copied from the parent, which
    // must run once, in the parent.
    _exit(check());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zorvi::platform
