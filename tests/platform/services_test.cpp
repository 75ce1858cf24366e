/*
 * Exercises the platform layer's small services, from ticks and memory handles to message boxes
 * and the runtime folder, through the functions a caller would use. The fixtures that touch files
 * derive from NamespaceTest, whose ns object names the folders and the message box log that the
 * assertions read back. Settings reach the services through environment variables, so a test
 * overrides one with ScopedEnv and must call the service while that object lives. The runtime
 * folder tests also create events and mappings, because those have to fail when the folder is
 * refused.
 */
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/debug_output.h"
#include "platform/error.h"
#include "platform/global_memory.h"
#include "platform/message_box.h"
#include "platform/named_event.h"
#include "platform/runtime_dir.h"
#include "platform/shared_mapping.h"
#include "platform/ticks.h"
#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::NamespaceTest;
using test::ScopedEnv;

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Ticks, AdvanceWithSleep) {
  const std::uint32_t before = tickCount();
  sleepMs(30);
  const std::uint32_t elapsed = tickCount() - before;  // unsigned: right across a wrap too
  EXPECT_GE(elapsed, 30u);
  // The wide bound tolerates a loaded machine but still catches a wrong unit: counted in
  // microseconds, the sleep would give at least 30000.
  EXPECT_LT(elapsed, 10000u);
  // The two clocks are read one after the other and may straddle a second boundary, hence the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(calendarSeconds()), static_cast<double>(time(nullptr)), 2.0);
}

TEST(GlobalMemory, IsZeroFilledAndFreedWithFree) {
  GlobalHandle handle = globalAlloc(20);
  ASSERT_NE(handle, nullptr);
  auto* bytes = static_cast<unsigned char*>(globalLock(handle));
  // The handle is the block's own address; this identity is what lets plain free() release a
  // handle further down.
  EXPECT_EQ(bytes, handle);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(bytes[i], 0);
  EXPECT_GE(globalSize(handle), 20u);
  EXPECT_TRUE(globalUnlock(handle));
  // Null is the success answer here, and bytes dangles from this point on.
  EXPECT_EQ(globalFree(handle), nullptr);
  // A host releases our blocks with free(), as the source manager's DSM_MemFree does.
  std::free(globalAlloc(1000));
  EXPECT_EQ(globalSize(nullptr), 0u);
  EXPECT_EQ(globalLock(nullptr), nullptr);
}

class DebugOutputTest : public NamespaceTest {};

TEST_F(DebugOutputTest, GoesToTheLogWhenSetAndIsDroppedOtherwise) {
  const auto log = ns.root() / "debug.log";
  {
    ScopedEnv debug("ZORVI_DEBUG", std::nullopt);
    ScopedEnv file("ZORVI_DEBUG_LOG", log.string());
    outputDebugString("Start Event created!\n");
    outputDebugString("\nNORMAL Termination of Thread!\n");
  }
  // Both overrides ended with the block, so this text must leave the file as it was.
  outputDebugString("dropped\n");
  // The exact comparison shows that neither a prefix nor a line break is added: the blank line
  // comes from the second message's own leading newline.
  EXPECT_EQ(readFile(log), "Start Event created!\n\nNORMAL Termination of Thread!\n");
}

class MessageBoxTest : public NamespaceTest {};

TEST_F(MessageBoxTest, IsLoggedWithItsDefaultAnswer) {
  EXPECT_EQ(
      messageBox("Cannot Load Server\n\rWaitForStartApp: cannot create sync Obj", "Error", MbOk),
      IdOk);
  EXPECT_EQ(messageBox("Image Server is busy!", "TWAIN", MbTopmost), IdOk);
  // Of Yes and No, MbDefButton2 picks the second, so the unattended answer is IdNo; the icon bit
  // plays no part.
  EXPECT_EQ(messageBox("Save?", "Question", MbYesNo | MbDefButton2 | MbIconQuestion), IdNo);
  const auto records = test::readMessageBoxLog(ns.messageBoxLog());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].caption, "Error");
  EXPECT_EQ(records[0].text, "Cannot Load Server\n\rWaitForStartApp: cannot create sync Obj");
  EXPECT_EQ(records[0].style, 0u);
  EXPECT_EQ(records[1].style, static_cast<std::uint32_t>(MbTopmost));
  EXPECT_EQ(records[2].answer, IdNo);
  // One record per line, whatever the text holds.
  const std::string text = readFile(ns.messageBoxLog());
  // The first text holds a line feed of its own. A count of 3 and not 4 shows it was encoded in
  // the file, while the record check above shows it was restored on reading.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

// With the log and both display variables gone, stderr is the place left for the text, and the
// call must return without a user.
TEST_F(MessageBoxTest, WithoutLogOrDisplayItAnswersAtOnce) {
  ScopedEnv log("ZORVI_MESSAGEBOX_LOG", std::nullopt);
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageBox("The Image Server does not support this protocol.", "Error", MbOkCancel),
            IdOk);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: The Image Server does not support this protocol."), std::string::npos);
}

struct DefaultAnswerCase {
  std::uint32_t style;
  int answer;
};

class DefaultAnswerTest : public ::testing::TestWithParam<DefaultAnswerCase> {};

TEST_P(DefaultAnswerTest, FollowsTheDefaultButton) {
  EXPECT_EQ(messageBoxDefaultAnswer(GetParam().style), GetParam().answer);
}

// With MbOkCancel, MbDefButton2 means Cancel. A default beyond the box's buttons, as in MbOk with
// MbDefButton2, falls back to IdOk.
INSTANTIATE_TEST_SUITE_P(
    Styles, DefaultAnswerTest,
    ::testing::Values(DefaultAnswerCase{MbOk, IdOk}, DefaultAnswerCase{MbOk | MbDefButton2, IdOk},
                      DefaultAnswerCase{MbOkCancel | MbDefButton2, IdCancel},
                      DefaultAnswerCase{MbYesNo | MbIconError, IdYes},
                      DefaultAnswerCase{MbYesNoCancel | MbDefButton3, IdCancel},
                      DefaultAnswerCase{MbAbortRetryIgnore | MbDefButton2, IdRetry},
                      DefaultAnswerCase{MbRetryCancel, IdRetry}));

class RuntimeDirTest : public NamespaceTest {};

TEST_F(RuntimeDirTest, IsCreatedPrivate) {
  // Nothing has made this folder yet, so runtimeDir() has to create it.
  const auto folder = ns.root() / "fresh";
  ScopedEnv env("ZORVI_RUNTIME_DIR", folder.string());
  const RuntimeDir dir = runtimeDir();
  ASSERT_TRUE(dir.ok()) << dir.message;
  EXPECT_EQ(dir.path, folder);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: full access for the owner and none
  // for others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirTest, FallsBackToXdgRuntimeDir) {
  ScopedEnv own("ZORVI_RUNTIME_DIR", std::nullopt);
  ScopedEnv xdg("XDG_RUNTIME_DIR", ns.root().string());
  const RuntimeDir dir = runtimeDir();
  ASSERT_TRUE(dir.ok()) << dir.message;
  // An XDG folder is shared with other programs, so a subfolder is used; ZORVI_RUNTIME_DIR is
  // taken as it stands.
  EXPECT_EQ(dir.path, ns.root() / "zorvi");
}

TEST_F(RuntimeDirTest, OpenFolderIsRefusedAndNoObjectIsMade) {
  ::chmod(ns.runtimeDir().c_str(), 0755);
  const RuntimeDir dir = runtimeDir();
  EXPECT_FALSE(dir.ok());
  EXPECT_EQ(dir.error, EACCES);
  EXPECT_NE(dir.message.find(ns.runtimeDir().string()), std::string::npos);
  EXPECT_FALSE(NamedEvent::create("GrabSyncObj", EventReset::Manual).valid());
  SharedMapping mapping = SharedMapping::create("GRBSRVMEM  983041", 72);
  EXPECT_FALSE(mapping.valid());
  EXPECT_EQ(mapping.error(), EACCES);
  // The refusal comes before any object file is made, so the folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(ns.runtimeDir()));
}

TEST_F(RuntimeDirTest, ForeignFolderIsRefused) {
  if (geteuid() != 0) {
    // Not root: a folder of root's stands for another user's.
    ScopedEnv env("ZORVI_RUNTIME_DIR", "/");
    const RuntimeDir dir = runtimeDir();
    EXPECT_FALSE(dir.ok());
    EXPECT_EQ(dir.error, EPERM);
    return;
  }
  // Root can give the folder away, which makes its owner differ from the effective user.
  ASSERT_EQ(::chown(ns.runtimeDir().c_str(), 65534, 65534), 0);
  const RuntimeDir dir = runtimeDir();
  EXPECT_FALSE(dir.ok());
  EXPECT_EQ(dir.error, EPERM);
  EXPECT_FALSE(NamedEvent::create("StartAppSyncObj", EventReset::Auto).valid());
}

TEST_F(RuntimeDirTest, LinkIsRefused) {
  const auto link = ns.root() / "link";
  // The target is the fixture's own runtime folder, so the case is about the link and not about
  // what lies behind it.
  std::filesystem::create_directory_symlink(ns.runtimeDir(), link);
  ScopedEnv env("ZORVI_RUNTIME_DIR", link.string());
  EXPECT_FALSE(runtimeDir().ok());
}

TEST(ErrorText, IsReadable) {
  EXPECT_EQ(errorText(ENOENT), "No such file or directory");
  setLastError(EEXIST);
  EXPECT_EQ(lastError(), EEXIST);
}

}  // namespace
}  // namespace zorvi::platform
