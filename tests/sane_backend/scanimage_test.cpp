// SANE frontends through the real SANE loader: Debian's scanimage (and the
// loader's library, for what scanimage cannot do) finds the built backend
// through the test's own SANE configuration folder, and the backend starts the
// real image server with a simulated camera. The test presses the server's
// buttons through zorvi-twain-command, as the user would click them, and
// compares the image with the camera's own picture pixel for pixel.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sane/sane.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "orbelin/grabber.h"
#include "orbelin/orbelin.h"
#include "orbelin/sim.h"
#include "orbelin/sim/picture.h"
#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "sane_backend/frame.h"
#include "server_link/protocol.h"
#include "tests/server/server_support.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::sane {
namespace {

constexpr int kAcquire = 32828;
constexpr int kCancel = 32827;

// A still picture (no motion), RGB24 frames whose bitmap rows need padding.
constexpr const char* kCameraDisplayName = "SimCam SANE (30000001)";
// A row holds 642 * 3 = 1926 bytes, which a bitmap pads to 1928, so a backend that forgets the
// padding skews the picture.
constexpr const char* kCameraFormat = "RGB24 (642x480)";
constexpr std::uint32_t kWidth = 642, kHeight = 480;
// The display name and the size must match the constants above: reference() opens the camera by
// that name and compare() relies on the size.
constexpr const char* kCameras = R"XML(<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam SANE" unique="Zorvi SimCam SANE 30000001"
          display="SimCam SANE (30000001)" serial="30000001" fps="30 60" motion="0"
          properties="brightness contrast">
    <format colour="RGB24" sizes="642x480"/>
  </camera>
</cameras>
)XML";

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A binary PNM file (P5 grey or P6 colour, 8 bits).
struct Pnm {
  int channels = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

std::optional<Pnm> readPnm(const std::filesystem::path& path) {
  const std::string text = readText(path);
  std::istringstream in(text);
  // Header words, with "#" comments (scanimage writes one) skipped.
  auto word = [&in](auto& value) {
    // The blank skip comes first so that a comment is found wherever it stands between words; the
    // loop takes several in a row.
    while (in >> std::ws && in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
    }
    return static_cast<bool>(in >> value);
  };
  std::string magic;
  unsigned max = 0;
  Pnm pnm;
  // A maximum of 255 means one byte a sample, the only layout the size check below understands.
  if (!word(magic) || !word(pnm.width) || !word(pnm.height) || !word(max) || max != 255)
    return std::nullopt;
  pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  // Exactly one byte is skipped, not all white space: a first pixel byte of 10 or 32 looks like a
  // blank and belongs to the image.
  in.get();  // the one blank after the header
  const std::size_t size = std::size_t{pnm.width} * pnm.height * pnm.channels;
  const std::size_t at = static_cast<std::size_t>(in.tellg());
  // The file must end with the last pixel. A colour frame of 642 x 480 needs 924480 bytes after
  // the header; one more or less gives no image.
  if (pnm.channels == 0 || text.size() != at + size)
    return std::nullopt;
  pnm.pixels.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
  return pnm;
}

// The usual path: acquire() starts scanimage, press() works the server while that program waits,
// and readPnm() and compare() judge the file. The members at the end set the environment before
// SetUp() fills the folders.
class ScanImage : public test::NamespaceTest {
 protected:
  void SetUp() override {
    std::ofstream(ns.root() / "cameras.xml") << kCameras;
    setLoadPath((test::binDir() / "zorvi-twain").string());
    // The test's own SANE configuration: only this backend.
    std::filesystem::create_directories(saneConfig_);
    std::ofstream(saneConfig_ / "dll.conf") << "zorvi\n";
    std::ofstream(saneConfig_ / "zorvi.conf") << "# test\n";
  }

  void TearDown() override {
    // The server ends by itself once the scanning program (its client) is gone.
    if (const auto window = server::testing::registryDword(link::kValueServerWindow);
        window && *window != 0) {
      // The signed difference keeps the 15 second limit right when the tick counter wraps: from
      // 0xFFFFF000 the end is 10904, and end minus now is still 15000.
      const std::uint32_t end = platform::tickCount() + 15000;
      while (platform::isWindow(*window) &&
             static_cast<std::int32_t>(end - platform::tickCount()) > 0)
        platform::sleepMs(50);
      EXPECT_FALSE(platform::isWindow(*window)) << "the server did not end after its client";
    }
  }

  static void setLoadPath(const std::optional<std::string>& path) {
    platform::RegistryKey machine =
        platform::RegistryKey::open(platform::Hive::LocalMachine, link::kRegistryKey,
                                    platform::RegistryKey::Write, /*createIfMissing=*/true);
    ASSERT_TRUE(machine.valid());
    if (path) {
      ASSERT_TRUE(machine.setString(link::kValueLoadPath, *path));
    } else {
      machine.deleteValue(link::kValueLoadPath);
    }
  }

  /// scanimage with the arguments; its standard error goes to `stderr.txt`.
  test::ChildProcess scanimage(const std::vector<std::string>& args) {
    // exec replaces the shell, so the exit code that wait() returns is scanimage's own. The
    // arguments are put in single quotes unescaped and therefore must not contain one.
    std::string command = "exec scanimage";
    for (const std::string& arg : args)
      command += " '" + arg + "'";
    // The redirection empties the file at each start: scanimageErrors() shows the latest run and
    // nothing older.
    command += " 2>'" + (ns.root() / "stderr.txt").string() + "'";
    test::ChildProcess::Options options;
    options.args = {"-c", command};
    // SANE_DEBUG_ZORVI makes the backend print its debug lines to standard error, where the cancel
    // and NoServer tests look for "[zorvi]".
    options.env = {{"SANE_CONFIG_DIR", saneConfig_.string()},
                   {"LD_LIBRARY_PATH", ZORVI_SANE_BACKEND_DIR},
                   {"SANE_DEBUG_ZORVI", "3"}};
    return test::ChildProcess::start("/bin/sh", options);
  }
  std::string scanimageErrors() const { return readText(ns.root() / "stderr.txt"); }

  /// Runs scanimage to its end; its output.
  std::string run(const std::vector<std::string>& args, int* exitCode = nullptr) {
    test::ChildProcess child = scanimage(args);
    std::string out;
    while (const auto line = child.readLine(60000))
      out += *line + "\n";
    const std::optional<int> code = child.wait(60000);
    // No exit code within the time is passed on as -1, so a caller that expects 0 fails on a hang
    // too.
    if (exitCode)
      *exitCode = code.value_or(-1);
    return out;
  }

  /// Presses a server command (answering the device selection with OK first).
  static bool press(int command) {
    // The tool gets a limit of 60 seconds of its own; the longer 70 second wait here lets it
    // report its failure first.
    test::ChildProcess tool = test::ChildProcess::start(
        "zorvi-twain-command", {"--ok", "--wait", "60000", std::to_string(command)});
    return tool.valid() && tool.wait(70000) == 0;
  }

  /// Scans with `args` (an output file is added) and presses "Acquire!".
  std::optional<Pnm> acquire(std::vector<std::string> args, bool pressAcquire = true) {
    const auto file = ns.root() / "image.pnm";
    // Left over from an earlier acquire() in the same test, the old image could pass for the
    // result of a scan that wrote nothing.
    std::filesystem::remove(file);
    args.insert(args.begin(), {"-d", "zorvi:server", "--format=pnm", "-o", file.string()});
    // scanimage is started without waiting for it: in an interactive scan it ends once the image
    // is there, and that takes the button pressed below.
    test::ChildProcess child = scanimage(args);
    if (pressAcquire) {
      EXPECT_TRUE(press(kAcquire));
    }
    const std::optional<int> code = child.wait(60000);
    EXPECT_EQ(code, 0) << scanimageErrors();
    if (code != 0)
      return std::nullopt;
    return readPnm(file);
  }

  /// The camera's picture (RGB32 top line first), from the same simulated camera
  /// opened in this process.
  const std::vector<std::uint8_t>& reference() {
    // The picture is made once per test, on first use, so tests that compare nothing do not open
    // the camera in this process.
    if (reference_.empty()) {
      EXPECT_TRUE(Orbelin::InitLibrary());
      const std::wstring display(kCameraDisplayName,
                                 kCameraDisplayName + std::strlen(kCameraDisplayName));
      grabber_ = std::make_unique<Orbelin::Grabber>();
      EXPECT_TRUE(grabber_->openDevByDisplayName(display));
      EXPECT_TRUE(grabber_->setVideoFormat(std::string(kCameraFormat)));
      Orbelin::SIZE size{};
      EXPECT_TRUE(Orbelin::Sim::renderReferencePicture(display, 1, reference_, size));
      EXPECT_EQ(size.cx, static_cast<long>(kWidth));
      EXPECT_EQ(size.cy, static_cast<long>(kHeight));
    }
    return reference_;
  }

  /// Compares a scan of the area starting at (left, top) with the picture,
  /// outside the frame number stamps; the first difference, or "".
  std::string compare(const Pnm& scan, std::uint32_t left, std::uint32_t top) {
    // The area must lie inside the frame, because fx and fy index the picture without a check. A
    // scan of no pixels also gives "", so callers check the dimensions as well.
    const std::vector<std::uint8_t>& picture = reference();
    // reference() reports its failures without stopping the test, so the size (642 * 480 * 4 =
    // 1232640 bytes) is checked before anything is indexed.
    if (picture.size() != std::size_t{kWidth} * kHeight * 4)
      return "no reference picture";
    const Orbelin::RECT digits = Orbelin::Sim::digitsBox(Orbelin::SIZE{kWidth, kHeight});
    for (std::uint32_t y = 0; y < scan.height; ++y) {
      const std::uint32_t fy = top + y;
      for (std::uint32_t x = 0; x < scan.width; ++x) {
        const std::uint32_t fx = left + x;
        // The code rows at the top and the digits box hold the frame number, which can differ
        // between the scanned frame and the reference picture. The box is placed in frame
        // coordinates, hence fx and fy.
        const bool stamp =
            fy < static_cast<std::uint32_t>(Orbelin::Sim::kCodeRows) ||
            (static_cast<long>(fx) >= digits.left && static_cast<long>(fx) < digits.right &&
             static_cast<long>(fy) >= digits.top && static_cast<long>(fy) < digits.bottom);
        if (stamp)
          continue;
        // Four bytes a pixel, blue first; the scan holds red first or a single grey byte. In
        // GrayCut scan pixel (0, 0) is compared with (5, 400), at byte (400 * 642 + 5) * 4 =
        // 1027220.
        const std::uint8_t* bgr = picture.data() + (std::size_t{fy} * kWidth + fx) * 4;
        const std::uint8_t* got =
            scan.pixels.data() + (std::size_t{y} * scan.width + x) * scan.channels;
        const bool same = scan.channels == 3
                              ? got[0] == bgr[2] && got[1] == bgr[1] && got[2] == bgr[0]
                              : got[0] == luminance(bgr[0], bgr[1], bgr[2]);
        if (!same)
          return "pixel (" + std::to_string(fx) + ", " + std::to_string(fy) + ") differs";
      }
    }
    return "";
  }

  std::filesystem::path saneConfig_ = ns.root() / "sane.d";
  server::testing::ServerProfile profile_{ns.root(), 100};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", (ns.root() / "cameras.xml").string()};
  test::ScopedEnv realCameras_{"ZORVI_REAL_CAMERAS", "0"};
  std::vector<std::uint8_t> reference_;
  std::unique_ptr<Orbelin::Grabber> grabber_;
};

TEST_F(ScanImage, ListsTheDevice) {
  int code = -1;
  const std::string out = run({"-L"}, &code);
  EXPECT_EQ(code, 0);
  // Comparing the whole output also proves that no second device is listed.
  EXPECT_EQ(out, "device `zorvi:server' is a Kelvaro Zorvi TWAIN video camera\n");
}

TEST_F(ScanImage, ListsTheOptions) {
  int code = -1;
  const std::string out = run({"-d", "zorvi:server", "-A"}, &code);
  EXPECT_EQ(code, 0);
  for (const char* line :
       {"--mode Color|Gray [Color]", "--resolution 72dpi [72] [read-only]",
        "--preview[=(yes|no)] [no]", "--interactive[=(yes|no)] [yes]",
        "-l 0..16384pel (in steps of 1) [0]", "-x 0..16384pel (in steps of 1) [16384]"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " missing in\n" << out;
  // Nothing of that needs the server.
  EXPECT_FALSE(server::testing::registryDword(link::kValueServerWindow).has_value());
}

struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  int channels;
  std::uint32_t left, top, width, height;
};

class Acquire : public ScanImage, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Acquire, DeliversTheCamerasPicture) {
  const ScanCase& c = GetParam();
  const std::optional<Pnm> scan = acquire(c.args);
  ASSERT_TRUE(scan.has_value()) << "no readable image";
  EXPECT_EQ(scan->channels, c.channels);
  ASSERT_EQ(scan->width, c.width);
  ASSERT_EQ(scan->height, c.height);
  EXPECT_EQ(compare(*scan, c.left, c.top), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Acquire,
    ::testing::Values(ScanCase{"Color", {"--mode", "Color"}, 3, 0, 0, kWidth, kHeight},
                      ScanCase{"Gray", {"--mode", "Gray"}, 1, 0, 0, kWidth, kHeight},
                      // Cut from the frame; the area reaching past the frame is clamped.
                      ScanCase{
                          "ColorCut",
                          {"--mode", "Color", "-l", "100", "-t", "20", "-x", "300", "-y", "1000"},
                          3,
                          100,
                          20,
                          300,
                          kHeight - 20},
                      ScanCase{"GrayCut",
                               {"--mode", "Gray", "-l", "5", "-t", "400", "-x", "637", "-y", "80"},
                               1,
                               5,
                               400,
                               637,
                               80}),
    [](const ::testing::TestParamInfo<ScanCase>& test) { return test.param.name; });

// The two scans are separate scanimage processes, so the camera chosen in the first reaches the
// second through what was kept on disk. acquire() removes the first image, so the second one read
// is new.
TEST_F(ScanImage, NotInteractiveTakesTheFrameAtOnceWithTheSettingsLeftLastTime) {
  // The first scan: the user chooses the camera and acquires; the settings the
  // user left are kept for this program.
  ASSERT_TRUE(acquire({"--mode", "Color"}).has_value());
  const auto state = ns.root() / "config" / "zorvi" / "sane" / "scanimage.state";
  ASSERT_TRUE(std::filesystem::exists(state));
  EXPECT_NE(readText(state).find("<device"), std::string::npos) << readText(state);
  // The next one takes the frame without anybody pressing "Acquire!".
  const std::optional<Pnm> scan = acquire({"--mode", "Gray", "--interactive=no"}, false);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->width, kWidth);
  EXPECT_EQ(compare(*scan, 0, 0), "");
}

TEST_F(ScanImage, CancelAtTheServerCancelsTheScan) {
  // Started directly, because acquire() expects an exit code of 0 and this scan has to fail.
  test::ChildProcess child =
      scanimage({"-d", "zorvi:server", "-o", (ns.root() / "image.pnm").string()});
  ASSERT_TRUE(press(kCancel));
  const std::optional<int> code = child.wait(60000);
  // A timeout gives no exit code; value_or(0) turns it into a failure instead of an accepted
  // cancel.
  EXPECT_NE(code.value_or(0), 0);
  EXPECT_NE(scanimageErrors().find("[zorvi] the user cancelled at the image server"),
            std::string::npos)
      << scanimageErrors();
  EXPECT_EQ(std::filesystem::file_size(ns.root() / "image.pnm"), 0u) << "an image was written";
}

struct NoServerCase {
  const char* name;
  std::optional<std::string> loadPath;
};

class NoServer : public ScanImage, public ::testing::WithParamInterface<NoServerCase> {};

TEST_P(NoServer, IsAnInputOutputErrorWithADebugLine) {
  setLoadPath(GetParam().loadPath);
  int code = -1;
  run({"-d", "zorvi:server", "-o", (ns.root() / "image.pnm").string()}, &code);
  EXPECT_NE(code, 0);
  const std::string errors = scanimageErrors();
  // The exit code is nonzero for other failures too. The first text is scanimage's wording of
  // SANE_STATUS_IO_ERROR, the second the backend's own reason.
  EXPECT_NE(errors.find("Error during device I/O"), std::string::npos) << errors;
  EXPECT_NE(errors.find("[zorvi] cannot load the image server"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    LoadPath, NoServer,
    ::testing::Values(NoServerCase{"Missing", std::nullopt},
                      NoServerCase{"NoSuchProgram", "/nonexistent/zorvi-twain"}),
    [](const ::testing::TestParamInfo<NoServerCase>& test) { return test.param.name; });

// ---- The SANE loader's library in this process -----------------------------------------

/// libsane.so.1 (the dll loader) opened in the test, with the test's SANE folder.
class Loader : public ScanImage {
 protected:
  // The base SetUp() comes first, because sane_init reads the configuration folder it fills.
  void SetUp() override {
    ScanImage::SetUp();
    library_ = ::dlopen("libsane.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    // Casts the symbol to the type of the member passed in, so the declarations below must match
    // the SANE signatures; the compiler cannot check them against the library.
    auto load = [this](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(library_, name));
      ASSERT_NE(f, nullptr) << name;
    };
    load(init_, "sane_init");
    load(exit_, "sane_exit");
    load(open_, "sane_open");
    load(close_, "sane_close");
    load(control_, "sane_control_option");
    load(parameters_, "sane_get_parameters");
    load(start_, "sane_start");
    load(read_, "sane_read");
    load(cancel_, "sane_cancel");
    load(ioMode_, "sane_set_io_mode");
    load(selectFd_, "sane_get_select_fd");
    SANE_Int version = 0;
    ASSERT_EQ(init_(&version, nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(SANE_VERSION_MAJOR(version), 1);
    ASSERT_EQ(open_("zorvi:server", &handle_), SANE_STATUS_GOOD);
  }
  void TearDown() override {
    // The checks cover a SetUp() that stopped halfway. The handle is closed before sane_exit and
    // the library unloaded after it; the base TearDown() comes last because it waits for the
    // server, which stays while its client is there.
    if (handle_)
      close_(handle_);
    if (exit_)
      exit_();
    if (library_)
      ::dlclose(library_);
    ScanImage::TearDown();
  }

  SANE_Status setInt(int option, SANE_Int value, SANE_Int* info = nullptr,
                     SANE_Int* back = nullptr) {
    // The backend writes the value it really took into this copy, and `back` hands it to the
    // caller.
    SANE_Int v = value;
    const SANE_Status status = control_(handle_, option, SANE_ACTION_SET_VALUE, &v, info);
    if (back)
      *back = v;
    return status;
  }
  SANE_Status setString(int option, const char* value, SANE_Int* info = nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", value);
    return control_(handle_, option, SANE_ACTION_SET_VALUE, text, info);
  }

  /// sane_start on a thread of its own, as a frontend that keeps its window alive.
  std::thread startAsync(std::atomic<int>& status) {
    // `status` is written by the new thread, so the caller keeps it alive and joins before reading
    // the final value.
    return std::thread([this, &status] { status = start_(handle_); });
  }

  test::ScopedEnv config_{"SANE_CONFIG_DIR", saneConfig_.string()};
  test::ScopedEnv libraryPath_{"LD_LIBRARY_PATH", std::string(ZORVI_SANE_BACKEND_DIR)};
  void* library_ = nullptr;
  SANE_Handle handle_ = nullptr;
  SANE_Status (*init_)(SANE_Int*, SANE_Auth_Callback) = nullptr;
  void (*exit_)() = nullptr;
  SANE_Status (*open_)(SANE_String_Const, SANE_Handle*) = nullptr;
  void (*close_)(SANE_Handle) = nullptr;
  SANE_Status (*control_)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
  SANE_Status (*parameters_)(SANE_Handle, SANE_Parameters*) = nullptr;
  SANE_Status (*start_)(SANE_Handle) = nullptr;
  SANE_Status (*read_)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
  void (*cancel_)(SANE_Handle) = nullptr;
  SANE_Status (*ioMode_)(SANE_Handle, SANE_Bool) = nullptr;
  SANE_Status (*selectFd_)(SANE_Handle, SANE_Int*) = nullptr;
};

// Option numbers as the backend lists them.
constexpr int kOptMode = 2, kOptResolution = 3, kOptTlX = 7, kOptBrX = 9;

TEST_F(Loader, OptionsAnswerWithTheirInfoFlagsAndRefuseBadValues) {
  SANE_Int info = 0;
  EXPECT_EQ(setString(kOptMode, "Gray", &info), SANE_STATUS_GOOD);
  EXPECT_EQ(info, SANE_INFO_RELOAD_PARAMS);
  // A refused value leaves the option alone: the parameters read below still say grey.
  EXPECT_EQ(setString(kOptMode, "Lineart"), SANE_STATUS_INVAL);
  EXPECT_EQ(setInt(kOptResolution, 300), SANE_STATUS_INVAL);  // read-only
  SANE_Int back = 0;
  // 99999 is cut to the limit of 16384; SANE_INFO_INEXACT reports this and the value handed back
  // shows the one in force.
  EXPECT_EQ(setInt(kOptBrX, 99999, &info, &back), SANE_STATUS_GOOD);
  EXPECT_EQ(info, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS);
  EXPECT_EQ(back, 16384);
  EXPECT_EQ(setInt(99, 1), SANE_STATUS_INVAL);
  // Before any scan nothing is started: no io mode, no select fd.
  SANE_Int fd = -1;
  EXPECT_EQ(ioMode_(handle_, SANE_TRUE), SANE_STATUS_INVAL);
  EXPECT_EQ(selectFd_(handle_, &fd), SANE_STATUS_INVAL);
  SANE_Parameters before{};
  ASSERT_EQ(parameters_(handle_, &before), SANE_STATUS_GOOD);
  EXPECT_EQ(before.format, SANE_FRAME_GRAY);
  EXPECT_EQ(before.lines, -1);  // no image taken yet: the height is unknown
  SANE_Handle other = nullptr;
  EXPECT_EQ(open_("zorvi:nothing", &other), SANE_STATUS_INVAL);
}

TEST_F(Loader, ParametersAfterStartMatchTheImageReadInAnyBufferSize) {
  ASSERT_EQ(setString(kOptMode, "Gray"), SANE_STATUS_GOOD);
  ASSERT_EQ(setInt(kOptTlX, 2), SANE_STATUS_GOOD);
  std::atomic<int> status{-1};
  std::thread scan = startAsync(status);
  // Pressed while sane_start blocks on the other thread. EXPECT and not ASSERT, because leaving
  // the test with the thread still joinable would terminate the program.
  EXPECT_TRUE(press(kAcquire));
  scan.join();
  ASSERT_EQ(status, SANE_STATUS_GOOD);

  SANE_Parameters p{};
  ASSERT_EQ(parameters_(handle_, &p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.format, SANE_FRAME_GRAY);
  EXPECT_EQ(p.depth, 8);
  EXPECT_TRUE(p.last_frame);
  // Moving the left edge to 2 leaves 642 - 2 = 640 pixels, one byte each, without padding.
  EXPECT_EQ(p.pixels_per_line, static_cast<SANE_Int>(kWidth - 2));
  EXPECT_EQ(p.bytes_per_line, p.pixels_per_line);
  EXPECT_EQ(p.lines, static_cast<SANE_Int>(kHeight));

  // Non-blocking: the select fd is readable while data waits.
  ASSERT_EQ(ioMode_(handle_, SANE_TRUE), SANE_STATUS_GOOD);
  SANE_Int fd = -1;
  ASSERT_EQ(selectFd_(handle_, &fd), SANE_STATUS_GOOD);
  // With a timeout of 0 poll() returns at once: 1 while image data waits, 0 after the end as
  // checked further down.
  pollfd readable{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 0), 1);

  Pnm image;
  image.channels = 1;
  image.width = static_cast<std::uint32_t>(p.pixels_per_line);
  image.height = static_cast<std::uint32_t>(p.lines);
  // Sizes that do not fit the 640-byte line make reads start and stop in the middle of lines; the
  // loop goes round the list until the 640 * 480 = 307200 bytes are read.
  const SANE_Int sizes[] = {1, 7, 4096, 100000, 3};
  std::vector<SANE_Byte> buffer(100000);
  SANE_Status r = SANE_STATUS_GOOD;
  for (std::size_t i = 0; r == SANE_STATUS_GOOD; ++i) {
    SANE_Int length = -1;
    const SANE_Int size = sizes[i % std::size(sizes)];
    r = read_(handle_, buffer.data(), size, &length);
    if (r == SANE_STATUS_GOOD) {
      // A good status has to bring at least one byte; otherwise this loop could run for ever.
      ASSERT_GT(length, 0);
      ASSERT_LE(length, size);
      image.pixels.insert(image.pixels.end(), buffer.begin(), buffer.begin() + length);
    } else {
      EXPECT_EQ(length, 0);
    }
  }
  EXPECT_EQ(r, SANE_STATUS_EOF);
  SANE_Int length = -1;
  // Reading on after the end must repeat the EOF, not start over.
  EXPECT_EQ(read_(handle_, buffer.data(), 10, &length), SANE_STATUS_EOF);
  ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height);
  EXPECT_EQ(compare(image, 2, 0), "");
  EXPECT_EQ(::poll(&readable, 1, 0), 0) << "the select fd stays readable after the end";
  cancel_(handle_);

  // The next parameters are estimated from the size of the image just taken.
  SANE_Parameters next{};
  ASSERT_EQ(parameters_(handle_, &next), SANE_STATUS_GOOD);
  EXPECT_EQ(next.lines, static_cast<SANE_Int>(kHeight));
}

TEST_F(Loader, CancelFromAnotherThreadEndsTheWaitingStartAndTheNextScanWorks) {
  std::atomic<int> status{-1};
  std::thread scan = startAsync(status);
  // Once the backend waits for the user (it holds the grab event), the frontend
  // cancels.
  const auto grabEvent = ns.runtimeDir() / "event.GrabSyncObj";
  // Polled with the same wrap-proof tick comparison as in TearDown().
  const std::uint32_t end = platform::tickCount() + 60000;
  while (!std::filesystem::exists(grabEvent) &&
         static_cast<std::int32_t>(end - platform::tickCount()) > 0)
    platform::sleepMs(20);
  ASSERT_TRUE(std::filesystem::exists(grabEvent)) << "sane_start never waited for the user";
  cancel_(handle_);
  scan.join();
  EXPECT_EQ(status, SANE_STATUS_CANCELLED);

  // The same handle is used again, which shows that a cancelled start does not block the next.
  // `status` still holds the old value until sane_start returns, so it is read after the join.
  std::thread again = startAsync(status);
  EXPECT_TRUE(press(kAcquire));
  again.join();
  EXPECT_EQ(status, SANE_STATUS_GOOD);
  SANE_Parameters p{};
  ASSERT_EQ(parameters_(handle_, &p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.pixels_per_line, static_cast<SANE_Int>(kWidth));
  cancel_(handle_);
  SANE_Byte byte = 0;
  SANE_Int length = -1;
  // After a cancel the rest of the image cannot be read: the answer is CANCELLED, not EOF or data.
  EXPECT_EQ(read_(handle_, &byte, 1, &length), SANE_STATUS_CANCELLED);
}

}  // namespace
}  // namespace zorvi::sane
