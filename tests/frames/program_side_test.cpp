// The de-Bayer settings through the program's profile (QSettings in a private folder), and
// the folders searched for fix files.
#include "server/framework/profile_store_qt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>

#include "orbelin/debayer.h"
#include "server/frames/debayer_control.h"
#include "server/frames/fix_file_folders.h"

namespace zorvi::server {
namespace {

class Document : public IDeBayerDocument {
 public:
  Orbelin::GUID currentColorSubtype() const override { return Orbelin::MEDIASUBTYPE_BY8; }
  void applyFilterChange() override {}
};

class QtProfileStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zorvi-frames-profile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    // QSettings finds the user's configuration folder through this variable, so it is set before
    // the first store exists; the user's own settings stay untouched.
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }
  static inline std::string folder_;
};

TEST_F(QtProfileStoreTest, DeBayerSettingsSurviveInTheProfile) {
  QtProfileStore store;
  // The empty result shows that the private profile starts without an entry. The key joins the
  // device name with the number at the end of the unique name.
  EXPECT_FALSE(store.findString(kDeBayerProfileSection, L"Frames Cam (1)"));
  Document doc;
  CDeBayer first(doc, Orbelin::smart_ptr<Orbelin::DeBayerTransform>(new Orbelin::DeBayerTransform));
  first.restoreFilterData("3 1 0 1");
  first.writeProfile(store, L"Frames Cam", L"Frames Cam 1");
  // The profile orders the values differently from the filter data: 3 moves from first to third
  // place and 0 from third to second.
  EXPECT_EQ(store.findString(kDeBayerProfileSection, L"Frames Cam (1)").value_or(L""), L"1 0 3 1");
  CDeBayer second(doc,
                  Orbelin::smart_ptr<Orbelin::DeBayerTransform>(new Orbelin::DeBayerTransform));
  second.readProfile(store, L"Frames Cam", L"Frames Cam 1");
  std::string data;
  second.getFilterData(data);
  // getFilterData ends each value with a space, the last one included.
  EXPECT_EQ(data, "3 1 0 1 ");
}

TEST(DeviceFixFileFoldersTest, ProgramFolderFirstThenTheUsersDataFolder) {
  int argc = 1;
  char name[] = "zorvi_frames_profile_test";
  char* argv[] = {name, nullptr};
  // applicationDirPath needs a living application object, so it is created before the folders are
  // asked for.
  QCoreApplication app(argc, argv);
  const std::vector<std::string> folders = deviceFixFileFolders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath().toStdString() + "/");
  EXPECT_EQ(folders[1],
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() + "/");
}

}  // namespace
}  // namespace zorvi::server
