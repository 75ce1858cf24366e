// The device fix file and its filter: the correction arithmetic, reading the table
// (real files), the file name and folders, and the display chain choice.
#include "server/frames/fix_filter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/frames/frame_support.h"

namespace zorvi::server {
namespace {

struct FixCase {
  int pixel;
  int correction;
  int expected;
};

TEST(DeviceFix, ByteArithmetic) {
  const FixCase cases[] = {
      {255, -10, 255},                  // a saturated byte is never corrected
      {255, 10, 255},  {250, 10, 255},  // p + d clamped at 255
      {5, -10, 0},                      // and at 0
      {100, 27, 127},  {100, -27, 73}, {0, -128, 0}, {254, 127, 255}, {0, 127, 127}, {128, 0, 128},
  };
  for (const auto& c : cases) {
    // Each case at every position of a vector block and in the scalar tail.
    for (std::size_t at : {0u, 7u, 15u, 16u, 40u}) {
      // With 41 bytes, positions 15 and 16 lie on either side of a 16 byte boundary and 40 is the
      // very last byte. The filler 77 has correction 0 and must come out unchanged.
      std::vector<std::uint8_t> p(41, 77);
      std::vector<std::int8_t> d(41, 0);
      p[at] = static_cast<std::uint8_t>(c.pixel);
      d[at] = static_cast<std::int8_t>(c.correction);
      applyDeviceFix(p.data(), p.size(), d.data(), d.size());
      EXPECT_EQ(p[at], c.expected) << c.pixel << " + " << c.correction << " at " << at;
      // Checks a byte other than the corrected one, to catch a correction that spills over: byte
      // 0, or byte 1 when byte 0 is itself under test.
      EXPECT_EQ(p[at == 0 ? 1 : 0], 77);
    }
  }
}

TEST(DeviceFix, RandomBuffersMatchTheRule) {
  // The fixed seed makes a failing buffer come back on the next run.
  std::mt19937 rng(7);
  // The lengths fall below, at and just above 16, and the long ones are no multiples of it: 4099
  // leaves 3 bytes over.
  for (std::size_t n : {1u, 15u, 16u, 17u, 1000u, 4099u}) {
    std::vector<std::uint8_t> p(n), expected(n);
    std::vector<std::int8_t> d(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Forces about a quarter of the bytes to 255. Plain random bytes would hit the saturated
      // case only about once in 256.
      p[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 255 : rng());
      d[i] = static_cast<std::int8_t>(rng());
      const int v = p[i] + d[i];
      // The test for 255 has to come before the clamp: 255 with -10 would otherwise give 245. The
      // sum is an int, so 250 + 10 reaches the clamp as 260 and does not wrap.
      expected[i] = p[i] == 255 ? 255 : static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    applyDeviceFix(p.data(), n, d.data(), n);
    EXPECT_EQ(p, expected) << n << " bytes";
  }
}

TEST(DeviceFix, ShorterTableCorrectsOnlyTheFirstBytes) {
  // A 1000-byte table on a 4000-byte frame; and a longer table on a short frame.
  std::vector<std::uint8_t> frame(4000, 100);
  std::vector<std::int8_t> table(1000, 5);
  // The correction covers the smaller of the two sizes. Bytes past the table keep their value, and
  // table entries past the frame are not used.
  applyDeviceFix(frame.data(), frame.size(), table.data(), table.size());
  EXPECT_EQ(std::count(frame.begin(), frame.begin() + 1000, 105), 1000);
  EXPECT_EQ(std::count(frame.begin() + 1000, frame.end(), 100), 3000);

  std::vector<std::uint8_t> small(10, 100);
  std::vector<std::int8_t> big(4000, -1);
  applyDeviceFix(small.data(), small.size(), big.data(), big.size());
  EXPECT_EQ(std::count(small.begin(), small.end(), 99), 10);
}

// The name has no padding: leading zeros are dropped, serial 0 still yields one digit, and the
// full 64 bits are kept.
TEST(DeviceFix, FileNameIsTheSerialInUpperCaseHex) {
  EXPECT_EQ(deviceFixFileName(0x00AB12), "AB12.dat");
  EXPECT_EQ(deviceFixFileName(0), "0.dat");
  EXPECT_EQ(deviceFixFileName(0x10000004), "10000004.dat");
  EXPECT_EQ(deviceFixFileName(0xFFFFFFFFFFFFFFFFull), "FFFFFFFFFFFFFFFF.dat");
}

class FixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkdtemp replaces the X characters in place with the name it
    // chose.
    char tmpl[] = "/tmp/zorvi-fixfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/program").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/data").c_str(), 0700), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string write(const std::string& rel, const std::string& bytes) {
    std::string path = dir_ + "/" + rel;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // One folder ends in a slash and the other does not, so the search has to join both forms
  // correctly. The order of the list is the search order.
  std::vector<std::string> folders() const { return {dir_ + "/program/", dir_ + "/data"}; }
  std::string dir_;
};

TEST_F(FixFileTest, TableIsReadIntoMemoryAndSurvivesTruncation) {
  // The length is passed explicitly because the third byte is zero and would otherwise end the
  // string.
  const std::string path = write("program/AB12.dat", std::string("\x05\xFB\x00\x7F", 4));
  DeviceFixFilePtr file = readDeviceFixFile(path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 4u);
  EXPECT_EQ(file->data()[1], -5);
  // Another process truncates the file: the table in memory is unaffected.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  std::vector<std::uint8_t> frame(4, 100);
  applyDeviceFix(frame.data(), 4, file->data(), file->size());
  // The table was read before the truncation and still applies: 100 + 5, 100 - 5, 100 + 0 and 100
  // + 127.
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{105, 95, 100, 227}));
}

TEST_F(FixFileTest, MissingEmptyOrUnreadableFilesGiveNoTable) {
  EXPECT_FALSE(readDeviceFixFile(dir_ + "/program/none.dat"));
  EXPECT_FALSE(readDeviceFixFile(write("program/empty.dat", "")));
  EXPECT_FALSE(readDeviceFixFile(dir_ + "/program"));  // a folder
  const std::string locked = write("program/locked.dat", "abc");
  chmod(locked.c_str(), 0);
  // Root may read a file whatever its permission bits, so this check holds only for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(readDeviceFixFile(locked));
  }
}

TEST_F(FixFileTest, FoldersAreSearchedInOrderAndNoSerialMeansNoFile) {
  write("data/AB12.dat", "dd");
  DeviceFixFilePtr fromData = openDeviceFixFile(true, 0xAB12, folders());
  ASSERT_TRUE(fromData);
  EXPECT_EQ(fromData->size(), 2u);
  write("program/AB12.dat", "ppp");
  DeviceFixFilePtr fromProgram = openDeviceFixFile(true, 0xAB12, folders());
  ASSERT_TRUE(fromProgram);
  // Both folders now hold a file for this serial. The differing lengths, 3 and 2 bytes, tell which
  // one was opened.
  EXPECT_EQ(fromProgram->size(), 3u);
  EXPECT_FALSE(openDeviceFixFile(false, 0xAB12, folders()));
  EXPECT_FALSE(openDeviceFixFile(true, 0xAB13, folders()));
  // An empty file in the first folder does not hide the second one's.
  write("program/CD.dat", "");
  write("data/CD.dat", "x");
  EXPECT_TRUE(openDeviceFixFile(true, 0xCD, folders()));
}

TEST(DeviceFixFilterTest, TakesRgb32OnlyAndCorrectsFrames) {
  std::vector<std::int8_t> table(8, -10);
  table[0] = 10;
  auto filter =
      tDeviceFixFilterPtr::attach(new DeviceFixFilter(DeviceFixFilePtr(new DeviceFixFile(table))));
  EXPECT_EQ(filter->checkInputType(Orbelin::FrameTypeInfo::make(Orbelin::eRGB32, 2, 1)),
            Orbelin::S_OK);
  EXPECT_NE(filter->checkInputType(Orbelin::FrameTypeInfo::make(Orbelin::eRGB24, 2, 1)),
            Orbelin::S_OK);
  EXPECT_EQ(filter->isInPlace(), 1);
  EXPECT_TRUE(filter->modifiesData());
  EXPECT_EQ(filter->getFilterInfo().filterClass, Orbelin::eFC_GENERIC);
  test::TestFrame frame(Orbelin::eRGB32, 2, 1);
  frame.bytes() = {250, 255, 5, 100, 20, 30, 40, 50};
  // The filter works in place, so the same frame is passed as source and destination.
  ASSERT_EQ(filter->transform(frame, frame), Orbelin::S_OK);
  // 250 + 10 stops at 255, the saturated 255 ignores its -10, and 5 - 10 stops at 0. The fourth
  // byte of each pixel is corrected like the others: 100 becomes 90 and 50 becomes 40.
  EXPECT_EQ(frame.bytes(), (std::vector<std::uint8_t>{255, 255, 0, 90, 10, 20, 30, 40}));
}

TEST(DummyUpdateFilterTest, OneInstanceTakesEveryTypeAndChangesNothing) {
  CDummyUpdateFilter* f = dummyUpdateFilter();
  EXPECT_EQ(f, dummyUpdateFilter());
  EXPECT_EQ(f->getFilterInfo().filterClass, Orbelin::eFC_INTERNAL);
  std::vector<Orbelin::FrameTypeInfo> types;
  f->getSupportedInputTypes(types);
  // An empty type list here means no restriction, not that nothing is accepted, as the loop below
  // confirms.
  EXPECT_TRUE(types.empty());
  for (auto cf : {Orbelin::eRGB32, Orbelin::eY800, Orbelin::eUYVY, Orbelin::eBY8})
    EXPECT_EQ(f->checkInputType(Orbelin::FrameTypeInfo::make(cf, 4, 2)), Orbelin::S_OK);
  EXPECT_FALSE(f->modifiesData());
  test::TestFrame frame(Orbelin::eY800, 4, 2);
  frame.bytes().assign(8, 9);
  EXPECT_EQ(f->transform(frame, frame), Orbelin::S_OK);
  EXPECT_EQ(frame.bytes(), std::vector<std::uint8_t>(8, 9));
  // References taken and given back by chains never free it.
  f->addRef();
  f->release();
  EXPECT_GE(f->refCount(), 1u);
}

}  // namespace
}  // namespace zorvi::server
