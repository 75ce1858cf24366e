// zorvi-acquire, a real TWAIN application, against the data source and the
// fake server.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server_link/protocol.h"
#include "tests/twain_source/process/harness.h"

namespace zorvi::twain::testing {
namespace {

// Runs zorvi-acquire as a child process and judges it by its exit code, the BMP file it leaves and
// the fake server's log. A test that needs a server calls serve() first, which returns once the
// handshake is logged, and then run() with the arguments from withSource(). The pixel test works
// out each expected byte from patternByte, so the picture is checked without a stored reference
// file. The tests of refused arguments call run() alone, with no server started.
class AcquireTool : public ::testing::Test {
 protected:
  int run(std::vector<std::string> arguments, int timeoutMs = 60000) {
    arguments.insert(arguments.begin(), (binDir() / "zorvi-acquire").string());
    Child tool(arguments);
    return tool.finish(timeoutMs);
  }
  // Puts the source ahead of the test's own arguments. The usage cases bypass this helper, so that
  // one of them can name a source that does not exist.
  std::vector<std::string> withSource(std::vector<std::string> more) {
    more.insert(more.begin(), {"--source", (binDir() / "ZorviTwain2.ds").string()});
    return more;
  }
  // The script has to be on disk before the server process begins. The function returns void
  // because ASSERT_TRUE can only be used in such functions.
  void serve(const std::map<std::string, std::string>& script) {
    ns.writeServerScript(script);
    server = startFakeServer();
    ASSERT_TRUE(waitForText(ns.file("server.log"), "handshake", 10000));
  }

  PrivateNamespace ns;
  pid_t server = -1;
};

struct ToolCase {
  const char* name;
  const char* xfer;
  const char* pixelType;
  // Depth of the camera's image, which may differ from the pixelType asked for; the tool's file
  // must follow pixelType.
  std::uint32_t serverBits;
};
// GoogleTest finds this overload through the type's namespace and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const ToolCase& c, std::ostream* os) {
  *os << c.name;
}

class AcquireToolWrites : public AcquireTool, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(AcquireToolWrites, TheImageAsABmpFile) {
  const ToolCase c = GetParam();
  // An odd width makes row padding matter: 37 * 3 = 111 bytes are stored as 112, and 37 grey bytes
  // as 40.
  const std::uint32_t width = 37, height = 11;
  serve({{"bits", std::to_string(c.serverBits)},
         {"width", std::to_string(width)},
         {"height", std::to_string(height)}});
  const auto output = ns.file("out.bmp");
  ASSERT_EQ(
      run(withSource({"--xfer", c.xfer, "--pixel-type", c.pixelType, "--output", output.string()})),
      0);
  const std::vector<std::uint8_t> bmp = readBytes(output);
  // A BMP file begins with a 14-byte file header and a 40-byte info header. The size is asserted
  // first because the reads below use fixed offsets into them.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  std::uint32_t offset = 0, fileSize = 0;
  std::uint16_t bits = 0;
  std::memcpy(&fileSize, bmp.data() + 2, 4);
  std::memcpy(&offset, bmp.data() + 10, 4);
  // The bit count lies 14 bytes into the info header, which itself follows the 14-byte file
  // header, so it is read at offset 28.
  std::memcpy(&bits, bmp.data() + 14 + 14, 2);
  EXPECT_EQ(fileSize, bmp.size());
  // What was asked for is delivered, converted when the camera gives the other.
  const bool grey = std::string(c.pixelType) == "gray";
  const std::uint32_t hostBits = grey ? 8 : 24;
  ASSERT_EQ(bits, hostBits);
  const std::size_t row = link::bitmapRowLength(width, hostBits);
  // The pixel offset is taken from the file, since a grey image has a palette between headers and
  // pixels and a colour image has none.
  ASSERT_EQ(bmp.size(), offset + row * height);
  const std::uint32_t bytes = hostBits / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are stored bottom-up: with height 11, image row 0 is the last stored row, number 10.
    const std::uint8_t* line = bmp.data() + offset + (height - 1 - y) * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t ch = 0; ch < bytes; ++ch) {
        // A grey camera has one channel, so its value is expected in blue, green and red alike.
        std::uint32_t want = patternByte(x, y, c.serverBits == 8 ? 0 : ch);
        if (grey && c.serverBits != 8) {
          // The weights add up to 128 and the shift divides by 128, dropping the fraction.
          // Channels 10, 20, 30 give 150 + 1500 + 1140 = 2790, and 2790 >> 7 is 21.
          want = (15u * patternByte(x, y, 0) + 75u * patternByte(x, y, 1) +
                  38u * patternByte(x, y, 2)) >>
                 7;
        }
        // ASSERT ends the test at the first wrong pixel; an EXPECT could print a failure for each
        // of the 407 pixels.
        ASSERT_EQ(line[x * bytes + ch], want) << x << "," << y;
      }
    }
  }
}

// Covers both transfer ways with matching depths, with 32-bit images that lose their fourth
// channel, and with grey and colour exchanged.
INSTANTIATE_TEST_SUITE_P(Modes, AcquireToolWrites,
                         ::testing::Values(ToolCase{"NativeRgb", "native", "rgb", 24},
                                           ToolCase{"MemoryRgb", "memory", "rgb", 24},
                                           ToolCase{"NativeRgbFrom32", "native", "rgb", 32},
                                           ToolCase{"MemoryRgbFrom32", "memory", "rgb", 32},
                                           ToolCase{"NativeGray", "native", "gray", 8},
                                           ToolCase{"MemoryGray", "memory", "gray", 8},
                                           ToolCase{"NativeGrayFromColour", "native", "gray", 24},
                                           ToolCase{"MemoryGrayFromColour", "memory", "gray", 32},
                                           ToolCase{"MemoryRgbFromGray", "memory", "rgb", 8}),
                         [](const ::testing::TestParamInfo<ToolCase>& test) {
                           return test.param.name;
                         });

// A cancelled grab must not leave even an empty output file behind.
TEST_F(AcquireTool, CancelAtTheServerIsExitCodeFive) {
  serve({{"user", "cancel"}});
  EXPECT_EQ(run(withSource({"--output", ns.file("out.bmp").string()})), 5);
  EXPECT_FALSE(std::filesystem::exists(ns.file("out.bmp")));
}

// The parent folder is never created, so the output cannot be opened whatever rights the test runs
// with.
TEST_F(AcquireTool, UnwritableOutputIsExitCodeEightBeforeAnyGrab) {
  serve({});
  EXPECT_EQ(run(withSource({"--output", (ns.file("no-such-folder") / "out.bmp").string()})), 8);
  // Found before the image was asked for: the user never had to press "Acquire!".
  EXPECT_EQ(ns.serverLog().find("cmd=6 "), std::string::npos) << ns.serverLog();
}

TEST_F(AcquireTool, FullDiskKeepsTheOldFileAndSaysNoSpaceLeft) {
  // A 16 KiB file system of its own (a private mount namespace) for an image
  // of about 60 KB; a file of the output's name is there already.
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private mount namespace here";
  serve({{"width", "200"}, {"height", "100"}});
  const auto folder = ns.file("small");
  std::filesystem::create_directories(folder);
  const auto script = ns.file("full-disk.sh");
  {
    std::ofstream out(script);
    out << "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99\n"
        << "printf old > \"$1/out.bmp\"\n"
        << "\"$2/zorvi-acquire\" --source \"$2/ZorviTwain2.ds\" --output \"$1/out.bmp\" 2>&1\n"
        << "echo \"exit=$?\"\n"
        << "echo \"content=$(cat \"$1/out.bmp\")\"\n"
        << "echo \"files=$(ls \"$1\" | wc -l)\"\n";
  }
  // The script gets the small folder as $1 and the program folder as $2. The tmpfs is visible only
  // inside the new mount namespace, so the test cannot look into the folder itself and relies on
  // what the script echoes.
  const std::string command = "unshare -rm sh '" + script.string() + "' '" + folder.string() +
                              "' '" + binDir().string() + "'";
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
    text += chunk;
  pclose(pipe);
  if (text.find("exit=99") != std::string::npos)
    GTEST_SKIP() << "no tmpfs mount here";
  EXPECT_NE(text.find("exit=8"), std::string::npos) << text;
  EXPECT_NE(text.find("no space left"), std::string::npos) << text;
  EXPECT_NE(text.find("content=old"), std::string::npos) << text;
  // One file means that no partly written file was left beside the old one.
  EXPECT_NE(text.find("files=1"), std::string::npos) << text;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class AcquireToolRefuses : public AcquireTool, public ::testing::WithParamInterface<UsageCase> {};

// No server runs here, so each case has to end on its arguments or on loading the source.
TEST_P(AcquireToolRefuses, WithAClearExitCode) {
  EXPECT_EQ(run(GetParam().arguments), GetParam().exitCode);
}

// Help is a success with 0, a missing or bad argument gives 1, and a source that cannot be loaded
// gives 2.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AcquireToolRefuses,
    ::testing::Values(UsageCase{"Help", {"--help"}, 0},
                      UsageCase{"NoOutput", {"--xfer", "native"}, 1},
                      UsageCase{"BadXfer", {"--xfer", "file", "--output", "x.bmp"}, 1},
                      UsageCase{"BadPixelType", {"--pixel-type", "bw", "--output", "x.bmp"}, 1},
                      UsageCase{"BadTimeout", {"--timeout", "soon", "--output", "x.bmp"}, 1},
                      UsageCase{"MissingSource",
                                {"--source", "/nonexistent/Nothing.ds", "--output", "x.bmp"},
                                2}),
    [](const ::testing::TestParamInfo<UsageCase>& test) { return test.param.name; });

}  // namespace
}  // namespace zorvi::twain::testing
