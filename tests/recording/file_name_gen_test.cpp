// The file name generator: names, time stamps, the profile form and folder creation.
#include "server/recording/file_name_gen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace zorvi::server {
namespace {

// 3 February 2014, 14:05:09 UTC; the tests run in UTC.
constexpr std::time_t kFeb3 = 1391436309;

class FileNameGenTest : public ::testing::Test {
 protected:
  // The expected stamps are local times, so the zone is fixed once before the first test; tzset
  // makes the C library take up the changed variable.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

struct NameCase {
  const char* what;
  // Put before the prefix unchanged: "/cap" and "video" give "/capvideo", so the separator is up
  // to the caller.
  std::wstring directory;
  // Slashes turn into underscores, as "a/b/" to "a_b_", so a prefix cannot add folders.
  std::wstring prefix;
  bool useIndex;
  // Padded to at least four digits and never cut: 7 gives 0007 and 10000 stays whole. It is
  // ignored when useIndex is false.
  int index;
  bool useTimeStamp;
  // 0 stamps the time of day and 1 the date and time; other values add nothing, even with
  // useTimeStamp on.
  int mode;
  // Seconds added to the moment before it is formatted: 10 * 3600 moves 14:05:09 to 00:05:09 and
  // the date on to 4 February.
  int offset;
  // False makes a preview, with "<TIME>" in place of the time of day while the date is still
  // filled in.
  bool realTime;
  std::wstring expected;
};

TEST_F(FileNameGenTest, BuildsNamesByTheTable) {
  const NameCase cases[] = {
      {"index padded to four", L"/cap/", L"video", true, 7, false, 0, 0, true,
       L"/cap/video0007.avi"},
      {"index 0", L"/cap/", L"video", true, 0, false, 0, 0, true, L"/cap/video0000.avi"},
      {"index above four digits", L"/cap/", L"video", true, 10000, false, 0, 0, true,
       L"/cap/video10000.avi"},
      {"date and time", L"/cap/", L"video", true, 7, true, 1, 0, true,
       L"/cap/video0007 14-02-03 14-05-09.avi"},
      {"time of day", L"/cap/", L"Image", false, 7, true, 0, 0, true, L"/cap/Image 14-05-09.avi"},
      {"offset moves the stamp", L"/cap/", L"Image", false, 1, true, 0, 60, true,
       L"/cap/Image 14-06-09.avi"},
      {"offset over midnight", L"/cap/", L"Image", false, 1, true, 1, 10 * 3600, true,
       L"/cap/Image 14-02-04 00-05-09.avi"},
      {"preview of time of day", L"/cap/", L"Image", true, 3, true, 0, 0, false,
       L"/cap/Image0003 <TIME>.avi"},
      {"preview keeps the date", L"/cap/", L"Image", true, 3, true, 1, 0, false,
       L"/cap/Image0003 14-02-03 <TIME>.avi"},
      {"mode 2 adds nothing", L"/cap/", L"video", true, 1, true, 2, 0, true, L"/cap/video0001.avi"},
      {"mode -1 adds nothing", L"/cap/", L"video", true, 1, true, -1, 0, false,
       L"/cap/video0001.avi"},
      {"empty folder gives a relative name", L"", L"video", true, 1, false, 0, 0, true,
       L"video0001.avi"},
      {"folder without separator is joined", L"/cap", L"video", true, 1, false, 0, 0, true,
       L"/capvideo0001.avi"},
      {"slash in the prefix", L"/cap/", L"a/b/", true, 1, false, 0, 0, true, L"/cap/a_b_0001.avi"},
      {"neither index nor stamp", L"/cap/", L"x", false, 1, false, 0, 0, true, L"/cap/x.avi"},
  };
  for (const NameCase& c : cases) {
    FileNameGen gen(L"vid");
    gen.directory = c.directory;
    gen.prefix = c.prefix;
    gen.useIndex = c.useIndex;
    gen.index = c.index;
    gen.useTimeStamp = c.useTimeStamp;
    gen.timeStampMode = c.mode;
    // The moment is passed in, so the names can be compared exactly whenever the test runs.
    EXPECT_EQ(gen.BuildFileName(c.offset, L"avi", c.realTime, kFeb3), c.expected) << c.what;
  }
}

TEST_F(FileNameGenTest, RealTimeNameUsesTheClock) {
  FileNameGen gen(L"seq");
  gen.useIndex = false;
  gen.useTimeStamp = true;
  gen.timeStampMode = 0;
  const std::time_t before = std::time(nullptr);
  const std::wstring name = gen.BuildFileName(0, L"jpg", true);
  const std::time_t after = std::time(nullptr);
  // The clock may reach the next second between the calls, so the name may match the moment before
  // or the moment after.
  EXPECT_TRUE(name == gen.BuildFileName(0, L"jpg", true, before) ||
              name == gen.BuildFileName(0, L"jpg", true, after))
      << std::string(name.begin(), name.end());
}

TEST_F(FileNameGenTest, LoadsTheProfileFormWithDefaults) {
  MemoryProfileStore empty;
  FileNameGen gen(L"vid");
  // Set to something other than 1, so the check below shows that loading resets it.
  gen.index = 9;
  // An empty store leaves the two arguments as folder and prefix, with the index on and the time
  // stamp off.
  gen.LoadFromProfile(empty, L"video", L"/home/u/Videos/");
  EXPECT_EQ(gen.directory, L"/home/u/Videos/");
  EXPECT_EQ(gen.prefix, L"video");
  EXPECT_TRUE(gen.useIndex);
  EXPECT_FALSE(gen.useTimeStamp);
  EXPECT_EQ(gen.timeStampMode, 0);
  EXPECT_EQ(gen.index, 1) << "every load starts the index at 1";
}

TEST_F(FileNameGenTest, FlagsAreTrueOnlyForExactlyOne) {
  struct {
    int stored;
    bool expected;
  } const cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  // A plain conversion to bool would turn 2 and -1 into true; loading accepts 1 alone. Both flags
  // get the same number, so one table covers them.
  for (const auto& c : cases) {
    MemoryProfileStore profile;
    // Keys are the name given to the constructor, an underscore and the field, all in the LastUsed
    // section.
    profile.writeInt(L"LastUsed", L"seq_useIndex", c.stored);
    profile.writeInt(L"LastUsed", L"seq_useTimeStamp", c.stored);
    FileNameGen gen(L"seq");
    gen.LoadFromProfile(profile, L"Image", L"/p/");
    EXPECT_EQ(gen.useIndex, c.expected) << c.stored;
    EXPECT_EQ(gen.useTimeStamp, c.expected) << c.stored;
  }
}

TEST_F(FileNameGenTest, SavesFiveValuesInOrderAndReadsThemBack) {
  FileNameGen gen(L"vid");
  gen.directory = L"/data/clips/";
  gen.prefix = L"run";
  gen.useIndex = false;
  gen.useTimeStamp = true;
  gen.timeStampMode = 1;
  gen.index = 42;
  MemoryProfileStore profile;
  ASSERT_TRUE(gen.SaveToProfile(profile));
  EXPECT_EQ(profile.writeOrder(),
            (std::vector<std::wstring>{L"vid_directory", L"vid_prefix", L"vid_useIndex",
                                       L"vid_useTimeStamp", L"vid_timeStampMode"}));
  // The fallback -5 is a value no flag is saved as, so a missing key cannot pass for a stored 0.
  EXPECT_EQ(profile.getInt(L"LastUsed", L"vid_useIndex", -5), 0);
  EXPECT_EQ(profile.getInt(L"LastUsed", L"vid_useTimeStamp", -5), 1);
  EXPECT_FALSE(profile.has(L"LastUsed", L"vid_index")) << "the index is not stored";

  FileNameGen back(L"vid");
  // These defaults differ from the saved values, so a field that was not read from the store would
  // show.
  back.LoadFromProfile(profile, L"video", L"/elsewhere/");
  EXPECT_EQ(back.directory, gen.directory);
  EXPECT_EQ(back.prefix, gen.prefix);
  EXPECT_EQ(back.useIndex, gen.useIndex);
  EXPECT_EQ(back.useTimeStamp, gen.useTimeStamp);
  EXPECT_EQ(back.timeStampMode, gen.timeStampMode);
  EXPECT_EQ(back.index, 1);

  // Shares the store but not the key prefix, so it finds nothing of its own and takes its
  // defaults.
  FileNameGen other(L"seq");
  other.LoadFromProfile(profile, L"Image", L"/pics/");
  EXPECT_EQ(other.prefix, L"Image") << "keys keep the owners apart";
}

class DirectoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zorvi-fng-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Gives write access back first, or remove_all could not delete anything inside "locked". Most
    // tests never make that folder, and ec absorbs the resulting error.
    std::filesystem::permissions(root_ / "locked", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  std::wstring path(const std::string& rel) const { return (root_ / rel).wstring(); }
  bool isDir(const std::string& rel) const { return std::filesystem::is_directory(root_ / rel); }
  std::filesystem::path root_;
};

TEST_F(DirectoryTreeTest, CreatesMissingParentsWithOrWithoutTrailingSeparators) {
  EXPECT_TRUE(CreateDirectoryTree(path("a/b/c")));
  EXPECT_TRUE(isDir("a/b/c"));
  EXPECT_TRUE(CreateDirectoryTree(path("d/e/")));
  EXPECT_TRUE(isDir("d/e"));
  // Repeated separators at the end must not count as another, nameless folder.
  EXPECT_TRUE(CreateDirectoryTree(path("f//")));
  EXPECT_TRUE(isDir("f"));
}

TEST_F(DirectoryTreeTest, AnExistingFolderIsSuccess) {
  // Joining an empty name adds a separator, so this is the root folder with a trailing slash.
  EXPECT_TRUE(CreateDirectoryTree(path("")));
  EXPECT_TRUE(CreateDirectoryTree(root_.wstring() + L"/"));
  EXPECT_TRUE(CreateDirectoryTree(L"/"));
}

TEST_F(DirectoryTreeTest, FailsWhereNoFolderCanBe) {
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // calls below.
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(CreateDirectoryTree(path("file"))) << "a file is not a folder";
  // The parent exists but is a file, so nothing can be created beneath it.
  EXPECT_FALSE(CreateDirectoryTree(path("file/sub")));
  EXPECT_FALSE(CreateDirectoryTree(L""));
  EXPECT_FALSE(CreateDirectoryTree(L"zorvi-no-separator-here"))
      << "a relative name without a separator has no parent to cut to";
  // Root is not held back by permission bits, so the case would prove nothing there.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(root_ / "locked");
    // Read and execute without write: the folder can be entered, but nothing can be created in it.
    std::filesystem::permissions(
        root_ / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(CreateDirectoryTree(path("locked/x/y")));
    EXPECT_FALSE(isDir("locked/x"));
  }
}

}  // namespace
}  // namespace zorvi::server
