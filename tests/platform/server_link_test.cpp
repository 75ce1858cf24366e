/*
 * Pins down what client and server must agree on: the name of a request block, the byte layout of
 * its header, the message numbers and the size of a bitmap. These checks are plain calculations
 * and need no setup. The later tests create real blocks in a private namespace, where one
 * CMclSharedMemory creates a block by size and name and another opens it by name alone. They also
 * check that offsets and lengths are held to the size actually mapped.
 */
#include <cstring>

#include "server_link/protocol.h"
#include "server_link/shared_memory.h"
#include "tests/support/private_namespace.h"

namespace zorvi::link {
namespace {

using test::NamespaceTest;

TEST(RequestBlockName, IsPrefixAndNumberInEightColumns) {
  // 0xF0001 is 983041, six digits, so two spaces fill the eight columns. Both sides build the name
  // on their own and must get the same spaces.
  EXPECT_EQ(requestBlockName(0xF0001), "GRBSRVMEM  983041");
  EXPECT_EQ(requestBlockName(kRequestNumberBase), "GRBSRVMEM  983040");
  EXPECT_EQ(requestBlockName(0xFFFFF), "GRBSRVMEM 1048575");
  EXPECT_EQ(requestBlockName(7), "GRBSRVMEM       7");
  EXPECT_EQ(requestBlockName(123456789), "GRBSRVMEM123456789");  // wider than the field
}

TEST(GrabRequest, HeaderLayout) {
  // The static_asserts of the header pin every offset; this checks the
  // little-endian bytes of a filled header as the other side reads them.
  GrabRequest request{};
  // Four different bytes make the order visible: little-endian puts 0x44 at offset 0 and 0x11 at
  // offset 3.
  request.ClientId = 0x11223344;
  request.Command = GRBSRV_CMD_GET_IMAGE;
  request.ImageBits = 24;
  request.Result = kResultNoImage;
  unsigned char bytes[sizeof request];
  std::memcpy(bytes, &request, sizeof request);
  EXPECT_EQ(sizeof request, 72u);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
  // The command sits at offset 8, and the get-image command has the number 7.
  EXPECT_EQ(bytes[8], 7);
  EXPECT_EQ(bytes[44], 24);
  EXPECT_EQ(bytes[64], 3);
  EXPECT_EQ(offsetof(GrabRequest, Result), 64u);
  EXPECT_EQ(offsetof(GrabRequest, ClientError), 68u);
}

TEST(Messages, HaveTheirNumbers) {
  // Compares with literal numbers on purpose: a changed constant would still agree with itself,
  // but not with a program built with the old value.
  EXPECT_EQ(WM_GRBSRV_REQUEST, 0x0401u);
  EXPECT_EQ(WM_GRBSRV_NEWID, 0x0402u);
  EXPECT_EQ(kWmStartHandshake, 0x04CDu);
  EXPECT_STREQ(kRegistryKey, "Software\\Kelvaro\\Zorvi Image Server 2.2");
}

// One image format with its expected results: row is the padded length of a line in bytes, size
// the whole bitmap with header and palette.
struct BitmapCase {
  std::uint32_t width, height, bits;
  std::uint64_t row, size;
};

class BitmapTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapTest, RowLengthAndSize) {
  const BitmapCase& c = GetParam();
  EXPECT_EQ(bitmapRowLength(c.width, c.bits), c.row);
  EXPECT_EQ(bitmapSize(c.width, c.height, c.bits), c.size);
}

// Rows are padded to a multiple of 4 bytes: 641 pixels of 24 bits take 1923 bytes and become 1924,
// and 642 take 1926 and become 1928. Formats with 8 bits add a palette of 1024 bytes. The last
// case needs more than 32 bits for a single row.
INSTANTIATE_TEST_SUITE_P(
    Formats, BitmapTest,
    ::testing::Values(BitmapCase{641, 1, 24, 1924, 1924 + 40},
                      BitmapCase{642, 1, 24, 1928, 1928 + 40},
                      BitmapCase{640, 480, 24, 1920, 1920ull * 480 + 40},
                      BitmapCase{641, 480, 8, 644, 644ull * 480 + 40 + 1024},
                      BitmapCase{640, 480, 32, 2560, 2560ull * 480 + 40},
                      BitmapCase{1, 1, 8, 4, 4 + 40 + 1024},
                      BitmapCase{0, 0, 8, 0, 40 + 1024},  // no image yet: header and palette
                      BitmapCase{0, 0, 0, 0, 40},
                      BitmapCase{0xFFFFFFFFu, 1, 32, 0x3FFFFFFFCull, 0x3FFFFFFFCull + 40}));

TEST(BitmapSizeFits, RejectsFormatsNoBlockCanHold) {
  EXPECT_TRUE(bitmapSizeFits(640, 480, 24));
  EXPECT_TRUE(bitmapSizeFits(0, 0, 8));
  // 32768 * 4 * 32767 is 4294836224 bytes, which stays just below 2^32 even with the header of 40
  // added.
  EXPECT_TRUE(bitmapSizeFits(32768, 32767, 32));
  EXPECT_FALSE(bitmapSizeFits(65536, 65536, 32));
  // The true size is near 2^66 and does not fit in 64 bits, so a product that has wrapped round
  // must not be mistaken for a small bitmap.
  EXPECT_FALSE(bitmapSizeFits(0xFFFFFFFFu, 0xFFFFFFFFu, 32));
  EXPECT_FALSE(bitmapSizeFits(0xFFFFFFFFu, 2, 0xFFFFFFFFu));
}

class SharedMemoryTest : public NamespaceTest {};

TEST_F(SharedMemoryTest, ClientCreatesServerOpens) {
  CMclSharedMemory client(kHeaderSize + 10, requestBlockName(0xF0001));
  ASSERT_TRUE(client.usable()) << client.status();
  EXPECT_TRUE(client.created());
  ASSERT_NE(client.request(), nullptr);
  client.request()->Command = GRBSRV_CMD_PING;
  client.request()->ProtocolVersion = kProtocolVersion;

  // The server passes no size. It learns the size from the existing block, which must be the
  // client's header plus 10 bytes.
  CMclSharedMemory server(requestBlockName(0xF0001));
  ASSERT_TRUE(server.usable()) << server.status();
  EXPECT_FALSE(server.created());
  EXPECT_EQ(server.size(), kHeaderSize + 10);
  EXPECT_EQ(server.request()->Command, GRBSRV_CMD_PING);
  // Written through one mapping and read through the other, so both must show the same memory.
  server.request()->Result = kResultOk;
  EXPECT_EQ(client.request()->Result, kResultOk);
}

TEST_F(SharedMemoryTest, CreateOnAnExistingNameIsNotUsable) {
  CMclSharedMemory first(kHeaderSize, requestBlockName(0xF0002));
  ASSERT_TRUE(first.usable());
  // The second object still reports the existing block's size, but usable() must be false, or two
  // clients would share one request block.
  CMclSharedMemory second(kHeaderSize + 100, requestBlockName(0xF0002));
  EXPECT_NE(second.status(), 0);
  EXPECT_EQ(second.status(), EEXIST);
  EXPECT_FALSE(second.created());
  EXPECT_FALSE(second.usable());
  EXPECT_EQ(second.size(), kHeaderSize);  // the existing block, with its own size
}

TEST_F(SharedMemoryTest, OpenWithoutBlockIsNotUsable) {
  CMclSharedMemory server(requestBlockName(0xF0003));
  EXPECT_FALSE(server.usable());
  EXPECT_EQ(server.status(), ENOENT);
  EXPECT_EQ(server.view(), nullptr);
  EXPECT_EQ(server.request(), nullptr);
  EXPECT_FALSE(server.span(0, 1));
}

TEST_F(SharedMemoryTest, AccessIsBoundedByTheMappedSize) {
  CMclSharedMemory block(kHeaderSize + 100, requestBlockName(0xF0004));
  ASSERT_TRUE(block.usable());
  EXPECT_EQ(block.dataCapacity(), 100u);
  auto whole = block.dataArea(0, 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 100u);
  // Offsets of dataArea count from the end of the 72-byte header, not from the start of the block.
  EXPECT_EQ(whole->data(), static_cast<std::uint8_t*>(block.view()) + 72);
  // An empty range exactly at the end is allowed, while offset 101 is refused even with length 0.
  EXPECT_TRUE(block.dataArea(100, 0));
  EXPECT_FALSE(block.dataArea(0, 101));
  EXPECT_FALSE(block.dataArea(1, 100));
  EXPECT_FALSE(block.dataArea(101, 0));
  // A plain sum would wrap to 0 here and to 3 in the next line, and both would pass a simple
  // comparison with 100. The check has to hold without adding offset and length first.
  EXPECT_FALSE(block.dataArea(UINT64_MAX, 1));
  EXPECT_FALSE(block.dataArea(8, UINT64_MAX - 4));
  EXPECT_FALSE(block.span(UINT64_MAX - 10, 20));
  EXPECT_TRUE(block.span(0, kHeaderSize + 100));
  // A block smaller than a header has no header.
  CMclSharedMemory tiny(10, requestBlockName(0xF0005));
  // Ten bytes are a valid mapping but too few for a header. request() must then be null, and the
  // capacity 0 rather than 10 - 72 wrapped to a huge number.
  ASSERT_TRUE(tiny.usable());
  EXPECT_EQ(tiny.request(), nullptr);
  EXPECT_EQ(tiny.dataCapacity(), 0u);
  EXPECT_FALSE(tiny.dataArea(0, 1));
}

}  // namespace
}  // namespace zorvi::link
