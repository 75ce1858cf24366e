// zorvi-acquire: acquires one image from a TWAIN data source and writes it as
// a BMP file. It opens "Zorvi TWAIN" through the installed source manager
// (libtwaindsm.so), or loads a data source directly with --source PATH and
// then plays the source manager itself.
#include <dlfcn.h>
#include <getopt.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zorvi-acquire/acquire_dsm.h"
#include "tools/zorvi-acquire/bmp.h"
#include "twain/twain_defs.h"

namespace {

// These values become the process exit status: the helpers return them through acquire to main.
// The usage text lists the same numbers, so the two must change together.
enum Exit {
  kOk = 0,
  kUsage = 1,
  kNoSource = 2,      // the source manager or the data source cannot be loaded
  kOpenFailed = 3,    // the data source cannot be opened or set up
  kEnableFailed = 4,  // the data source cannot be enabled
  kCancelled = 5,     // the source asked to close: cancelled by the user, or an error there
  kTimeout = 6,       // no image within the time limit
  kTransferFailed = 7,
  kWriteFailed = 8,
};

struct Options {
  std::string source;  // empty: through the source manager
  std::string sourceName = "Zorvi TWAIN";
  bool memory = false;
  TW_UINT16 pixelType = TWPT_RGB;
  std::string output;
  unsigned timeoutSeconds = 600;
};

void usage(FILE* out) {
  std::fprintf(out,
               "usage: zorvi-acquire --output FILE.bmp [options]\n"
               "\n"
               "Acquires one image from a TWAIN data source and writes it as a BMP file.\n"
               "\n"
               "  -o, --output FILE        the BMP file to write (required)\n"
               "  -x, --xfer native|memory transfer mechanism (default native)\n"
               "  -p, --pixel-type gray|rgb  image type asked for (default rgb)\n"
               "  -s, --source PATH        load this data source (.ds) directly, without\n"
               "                           the TWAIN source manager\n"
               "  -n, --name PRODUCT       the source to open through the source manager\n"
               "                           (default \"Zorvi TWAIN\")\n"
               "  -t, --timeout SECONDS    how long to wait for the image (default 600)\n"
               "  -h, --help               this text\n"
               "\n"
               "Exit codes: 0 image written, 1 usage, 2 source manager or source not\n"
               "found, 3 source cannot be opened, 4 source cannot be enabled, 5 cancelled\n"
               "at the source, 6 time-out, 7 transfer failed, 8 file not written.\n");
}

// Returns the code it was given, so a caller can report and leave in one statement.
int fail(int code, const std::string& message) {
  std::fprintf(stderr, "zorvi-acquire: %s\n", message.c_str());
  return code;
}

// ---- The two ways to reach a source --------------------------------------------------

class Source {
 public:
  virtual ~Source() = default;
  virtual TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) = 0;
  virtual void freeHandle(TW_HANDLE handle) { std::free(handle); }
  // Describes the most recent operation, so it has to be asked right after the call that failed.
  // When even the status request fails, the general TWCC_BUMMER stands in.
  TW_UINT16 conditionCode() {
    TW_STATUS status{};
    return call(DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS ? status.ConditionCode
                                                                          : TWCC_BUMMER;
  }
  // Filled in by each subclass's load and passed as the caller's identity with every operation, so
  // load must succeed before call is used.
  TW_IDENTITY app{};
};

TW_IDENTITY applicationIdentity() {
  TW_IDENTITY app{};
  app.Version.MajorNum = 1;
  app.Version.Language = TWLG_USA;
  app.Version.Country = TWCY_USA;
  // The struct starts zeroed and at most size - 1 characters are copied, so the string stays
  // terminated; the same holds for the names below.
  std::strncpy(app.Version.Info, "zorvi-acquire", sizeof app.Version.Info - 1);
  app.ProtocolMajor = 2;
  app.ProtocolMinor = 0;
  app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strncpy(app.Manufacturer, "Kelvaro", sizeof app.Manufacturer - 1);
  std::strncpy(app.ProductFamily, "Tools", sizeof app.ProductFamily - 1);
  std::strncpy(app.ProductName, "zorvi-acquire", sizeof app.ProductName - 1);
  return app;
}

/// A data source loaded by path; its notifications reach us through our own
/// source manager stand-in (libzorvi-acquire-dsm).
class DirectSource final : public Source {
 public:
  // Finds the file that zorvi_acquire_next was loaded from and publishes its path in the
  // environment. This comes before dlopen so that the data source can see the variable from its
  // first instruction on. An inherited value is overwritten.
  bool load(const std::string& path, std::string& error) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&zorvi_acquire_next), &info) != 0 && info.dli_fname) {
      setenv("ZORVI_DSM_LIBRARY", info.dli_fname, 1);
    }
    // RTLD_NOW makes unresolved symbols fail here, with a message, rather than in the middle of an
    // acquisition.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      error = dlerror();
      return false;
    }
    entry_ = reinterpret_cast<DSENTRYPROC>(dlsym(library_, "DS_Entry"));
    if (entry_ == nullptr) {
      error = path + " has no DS_Entry";
      return false;
    }
    app = applicationIdentity();
    // With no source manager to hand out ids, the tool numbers both sides itself: 1 for the
    // application, 2 for the source in open.
    app.Id = 1;
    return true;
  }
  // Asks the source for its own identity, adds the id a manager would assign, and hands the result
  // back with MSG_OPENDS. Only the answer to the second call decides success.
  TW_UINT16 open() {
    TW_IDENTITY identity{};
    call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity);
    identity.Id = 2;
    return call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
  }
  // DS_Entry takes no destination identity, since the library called is itself the destination.
  TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) override {
    return entry_(&app, dg, dat, msg, data);
  }
  // Runs after a failed load as well; library_ is already set when DS_Entry is not found.
  ~DirectSource() override {
    if (library_ != nullptr)
      dlclose(library_);
  }

 private:
  void* library_ = nullptr;
  DSENTRYPROC entry_ = nullptr;
};

TW_UINT16 notificationCallback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 msg,
                               TW_MEMREF) {
  zorvi_acquire_post(msg);
  return TWRC_SUCCESS;
}

/// A data source opened through the installed TWAIN source manager.
class ManagedSource final : public Source {
 public:
  // Works up in steps: library, entry point, manager. Each step records what the destructor has to
  // undo, so a failure part-way needs no clean-up here.
  bool load(std::string& error) {
    library_ = dlopen("libtwaindsm.so", RTLD_NOW | RTLD_GLOBAL);
    if (library_ == nullptr)
      library_ = dlopen("libtwaindsm.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (library_ == nullptr) {
      error = std::string("the TWAIN source manager is not installed (") + dlerror() +
              "); use --source PATH to load a data source directly";
      return false;
    }
    dsm_ = reinterpret_cast<DSMENTRYPROC>(dlsym(library_, "DSM_Entry"));
    if (dsm_ == nullptr) {
      error = "libtwaindsm.so has no DSM_Entry";
      return false;
    }
    app = applicationIdentity();
    // The destination is null because the request is meant for the manager itself, not for a
    // source.
    if (dsm_(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_) != TWRC_SUCCESS) {
      error = "the source manager cannot be opened";
      return false;
    }
    managerOpen_ = true;
    // The entry point is optional. If the manager does not supply it, the struct is cleared again,
    // and freeHandle then sees a null DSM_MemFree and uses free().
    entryPoint_.Size = sizeof entryPoint_;
    if (dsm_(&app, nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entryPoint_) != TWRC_SUCCESS) {
      entryPoint_ = {};
    }
    return true;
  }
  // Walks the manager's list until the product name matches exactly, case included; the first
  // match wins. Any return code other than success ends the walk, the end of the list among them.
  TW_UINT16 open(const std::string& name, std::string& error) {
    TW_IDENTITY found{};
    bool ok = false;
    for (TW_UINT16 rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &found);
         rc == TWRC_SUCCESS;
         rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &found)) {
      if (name == found.ProductName) {
        ok = true;
        break;
      }
    }
    if (!ok) {
      error = "the source manager lists no source \"" + name + "\"";
      return TWRC_FAILURE;
    }
    source_ = found;
    // The member is passed, not the local copy, because later calls and the close identify the
    // source by this same struct as the manager leaves it.
    const TW_UINT16 rc = dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_);
    if (rc != TWRC_SUCCESS) {
      error = "the source manager cannot open \"" + name + "\"";
      return rc;
    }
    sourceOpen_ = true;
    // Registration needs an open source as its destination, and has to precede MSG_ENABLEDS in
    // acquire, after which notifications are expected.
    TW_CALLBACK callback{};
    callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&notificationCallback);
    dsm_(&app, &source_, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
    return rc;
  }
  // Closing is a request to the manager: the destination is null and the source's identity travels
  // as the data, whatever the caller passed. Clearing sourceOpen_ keeps the destructor from
  // closing a second time.
  TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) override {
    if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
      sourceOpen_ = false;
      return dsm_(&app, nullptr, dg, dat, msg, &source_);
    }
    return dsm_(&app, &source_, dg, dat, msg, data);
  }
  void freeHandle(TW_HANDLE handle) override {
    if (entryPoint_.DSM_MemFree != nullptr) {
      reinterpret_cast<DSMMEMFREEPROC>(entryPoint_.DSM_MemFree)(handle);
    } else {
      std::free(handle);
    }
  }
  // Undoes load and open in reverse: source, manager, library. This also covers the early returns
  // in acquire that leave the source open.
  ~ManagedSource() override {
    if (sourceOpen_)
      dsm_(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    if (managerOpen_)
      dsm_(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
    if (library_ != nullptr)
      dlclose(library_);
  }

 private:
  void* library_ = nullptr;
  DSMENTRYPROC dsm_ = nullptr;
  TW_IDENTITY source_{};
  TW_ENTRYPOINT entryPoint_{};
  int parent_ = 0;  // the parent "window": any non-null value on this platform
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
};

// ---- Acquisition -----------------------------------------------------------------------

bool setOneValue(Source& source, TW_UINT16 cap, TW_UINT16 value) {
  auto* container = static_cast<TW_ONEVALUE*>(std::calloc(1, sizeof(TW_ONEVALUE)));
  if (container == nullptr)
    return false;
  container->ItemType = TWTY_UINT16;
  container->Item = value;
  TW_CAPABILITY capability{cap, TWON_ONEVALUE, container};
  const TW_UINT16 rc = source.call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  std::free(container);
  return rc == TWRC_SUCCESS;
}

int transferNative(Source& source, std::vector<std::uint8_t>& dib) {
  TW_HANDLE bitmap = nullptr;
  const TW_UINT16 rc = source.call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap);
  // A finished transfer is reported as TWRC_XFERDONE; plain TWRC_SUCCESS is not accepted here.
  // From this point on the tool owns the bitmap and must free it on every path.
  if (rc != TWRC_XFERDONE || bitmap == nullptr) {
    return fail(kTransferFailed, "native transfer failed (return code " + std::to_string(rc) +
                                     ", condition code " + std::to_string(source.conditionCode()) +
                                     ")");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
  // The heap's own block size is the limit for what the header may claim, so the handle has to be
  // the start of a malloc block. That size can exceed the one requested, so only the size computed
  // from the header is copied.
  const auto size = zorvi::acquire::packedDibSize(bytes, malloc_usable_size(bitmap));
  if (!size) {
    source.freeHandle(bitmap);
    return fail(kTransferFailed, "the source handed over a bitmap this tool cannot write");
  }
  dib.assign(bytes, bytes + *size);
  source.freeHandle(bitmap);
  return kOk;
}

// Collects strips into one run of rows, then lets dibFromStrips pad, flip and reorder them. The
// image description is read first because the strips themselves carry no pixel depth.
int transferMemory(Source& source, std::vector<std::uint8_t>& dib) {
  TW_IMAGEINFO info{};
  if (source.call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
    return fail(kTransferFailed, "the source gives no image information (condition code " +
                                     std::to_string(source.conditionCode()) + ")");
  }
  // A length of -1, TWAIN's way of saying that the height is not known yet, is refused here as
  // well.
  if (info.ImageWidth <= 0 || info.ImageLength <= 0 ||
      (info.BitsPerPixel != 8 && info.BitsPerPixel != 24)) {
    return fail(kTransferFailed, "the source describes an image this tool cannot write");
  }
  TW_SETUPMEMXFER setup{};
  if (source.call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS ||
      setup.Preferred == 0) {
    // Used when the source states no preference, so that the buffer is never empty.
    setup.Preferred = 65536;
  }
  std::vector<std::uint8_t> buffer(setup.Preferred);
  std::vector<std::uint8_t> rows;
  std::uint32_t bytesPerRow = 0;
  // TWRC_SUCCESS means more strips follow and TWRC_XFERDONE marks the last one, whose bytes are
  // still appended before the loop ends.
  for (;;) {
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    xfer.Memory.Length = static_cast<TW_UINT32>(buffer.size());
    xfer.Memory.TheMem = buffer.data();
    const TW_UINT16 rc = source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      return fail(kTransferFailed, "memory transfer failed (condition code " +
                                       std::to_string(source.conditionCode()) + ")");
    }
    bytesPerRow = xfer.BytesPerRow;
    // Limits the copy to the buffer, even if the source reports more bytes than it was offered.
    const std::size_t written = std::min<std::size_t>(xfer.BytesWritten, buffer.size());
    rows.insert(rows.end(), buffer.begin(), buffer.begin() + static_cast<long>(written));
    if (rc == TWRC_XFERDONE)
      break;
    // With a 65536-byte buffer and rows of 90000 bytes, the first empty strip enlarges the buffer
    // to 90000 and the request is repeated. A second empty strip then fails, because 90000 <=
    // 90000. Rows above 64 MiB are refused.
    if (xfer.BytesWritten == 0) {
      // A row does not fit the buffer: grow it once to the row length.
      if (bytesPerRow <= buffer.size() || bytesPerRow > (64u << 20)) {
        return fail(kTransferFailed, "the source delivers no rows");
      }
      buffer.resize(bytesPerRow);
    }
  }
  dib = zorvi::acquire::dibFromStrips(
      static_cast<std::uint32_t>(info.ImageWidth), static_cast<std::uint32_t>(info.ImageLength),
      static_cast<std::uint32_t>(info.BitsPerPixel), bytesPerRow, rows);
  return kOk;
}

// Takes an opened source through one acquisition: settings, enable, wait, transfer, disable,
// close, and only then the file. Returns an Exit value. On every failing return the destructor of
// output removes the temporary file.
int acquire(Source& source, const Options& options) {
  // The file is made first: a folder that cannot be written is found before
  // the user acquires the image, not after.
  zorvi::acquire::BmpOutput output;
  std::string error;
  if (!output.open(options.output, error))
    return fail(kWriteFailed, "cannot write " + options.output + ": " + error);
  // Capabilities have to be settled before the source is enabled. The pixel type is a condition
  // for going on.
  if (!setOneValue(source, ICAP_PIXELTYPE, options.pixelType)) {
    return fail(kOpenFailed, std::string("the source does not offer pixel type ") +
                                 (options.pixelType == TWPT_GRAY ? "gray" : "rgb"));
  }
  setOneValue(source, ICAP_XFERMECH, options.memory ? TWSX_MEMORY : TWSX_NATIVE);

  static int hostWindow = 0;  // the parent window: its address stands for it
  // Asks for the source's own user interface, not modal.
  TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, &hostWindow};
  const TW_UINT16 enabled = source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  // TWRC_CHECKSTATUS also leaves the source enabled, so it is no failure.
  if (enabled != TWRC_SUCCESS && enabled != TWRC_CHECKSTATUS) {
    return fail(kEnableFailed, "the source cannot be enabled (condition code " +
                                   std::to_string(source.conditionCode()) + ")");
  }
  std::fprintf(stderr, "zorvi-acquire: waiting for the image (acquire it at the image server)\n");

  int code = kOk;
  std::vector<std::uint8_t> dib;
  TW_UINT16 msg = 0;
  // The product fits 32 bits because main caps the seconds at 86400, which gives 86400000 ms. A
  // single notification decides the outcome; later ones are not read.
  if (!zorvi_acquire_next(&msg, options.timeoutSeconds * 1000u)) {
    code = fail(kTimeout, "no image within " + std::to_string(options.timeoutSeconds) + " s");
  } else if (msg == MSG_CLOSEDSREQ) {
    code = fail(kCancelled, "the source asked to close: the acquisition was cancelled or failed");
  } else if (msg == MSG_XFERREADY) {
    code = options.memory ? transferMemory(source, dib) : transferNative(source, dib);
    // Sent after a failed transfer too: the source has to be told that this image is finished
    // before it can be disabled.
    TW_PENDINGXFERS pending{};
    source.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  } else {
    code = fail(kTransferFailed, "unexpected notification " + std::to_string(msg));
  }
  // Every outcome after enabling passes through here, time-out and cancellation included.
  // Disabling comes before closing, as TWAIN's order of states requires.
  TW_USERINTERFACE off{};
  source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off);
  source.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);

  // dib is the tool's own copy, so the file can be written after the source is closed.
  if (code == kOk) {
    if (!output.commit(dib.data(), dib.size(), error)) {
      return fail(kWriteFailed, "cannot write " + options.output + ": " + error);
    }
    std::fprintf(stderr, "zorvi-acquire: wrote %s\n", options.output.c_str());
  }
  return code;
}

}  // namespace

// Checks all options before loading anything, then picks the kind of source. The source object
// lives until acquire has returned, since its destructor unloads the library whose code acquire
// calls.
int main(int argc, char** argv) {
  Options options;
  static const option longOptions[] = {{"output", required_argument, nullptr, 'o'},
                                       {"xfer", required_argument, nullptr, 'x'},
                                       {"pixel-type", required_argument, nullptr, 'p'},
                                       {"source", required_argument, nullptr, 's'},
                                       {"name", required_argument, nullptr, 'n'},
                                       {"timeout", required_argument, nullptr, 't'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {nullptr, 0, nullptr, 0}};
  int c = 0;
  // An option given twice keeps its last value. optarg is null for --help, hence the empty string.
  while ((c = getopt_long(argc, argv, "o:x:p:s:n:t:h", longOptions, nullptr)) != -1) {
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'o':
        options.output = arg;
        break;
      case 'x':
        if (arg != "native" && arg != "memory") {
          return fail(kUsage, "--xfer must be native or memory, not \"" + arg + "\"");
        }
        options.memory = arg == "memory";
        break;
      case 'p':
        if (arg != "gray" && arg != "rgb") {
          return fail(kUsage, "--pixel-type must be gray or rgb, not \"" + arg + "\"");
        }
        options.pixelType = arg == "gray" ? TWPT_GRAY : TWPT_RGB;
        break;
      case 's':
        options.source = arg;
        break;
      case 'n':
        options.sourceName = arg;
        break;
      case 't': {
        char* end = nullptr;
        const unsigned long seconds = std::strtoul(arg.c_str(), &end, 10);
        // "10s" is refused because end stops at the s. "-5" wraps to a huge unsigned value, and an
        // overflowing number becomes ULONG_MAX, so both exceed 86400.
        if (arg.empty() || *end != '\0' || seconds == 0 || seconds > 86400) {
          return fail(kUsage, "--timeout must be a number of seconds from 1 to 86400");
        }
        options.timeoutSeconds = static_cast<unsigned>(seconds);
        break;
      }
      case 'h':
        usage(stdout);
        return kOk;
      // getopt_long has already printed what was wrong, so only the usage text follows.
      default:
        usage(stderr);
        return kUsage;
    }
  }
  // getopt_long moves plain arguments behind the options, so anything left from optind on was not
  // expected.
  if (optind < argc)
    return fail(kUsage, std::string("unexpected argument \"") + argv[optind] + "\"");
  if (options.output.empty()) {
    usage(stderr);
    return fail(kUsage, "--output FILE.bmp is required");
  }

  std::string error;
  // --source takes precedence; a --name given with it has no effect.
  if (!options.source.empty()) {
    DirectSource source;
    if (!source.load(options.source, error)) {
      return fail(kNoSource, "cannot load the data source: " + error);
    }
    const TW_UINT16 rc = source.open();
    if (rc != TWRC_SUCCESS) {
      return fail(kOpenFailed, "the data source cannot be opened (condition code " +
                                   std::to_string(source.conditionCode()) + ")");
    }
    return acquire(source, options);
  }
  ManagedSource source;
  if (!source.load(error))
    return fail(kNoSource, error);
  if (source.open(options.sourceName, error) != TWRC_SUCCESS)
    return fail(kOpenFailed, error);
  return acquire(source, options);
}
