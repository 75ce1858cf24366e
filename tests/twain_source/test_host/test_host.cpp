// zorvi-test-host: a TWAIN host for the process tests. It loads a data source
// by path and calls its DS_Entry as a host does, driven line by line from
// stdin; each command answers with one line of key=value pairs on stdout.
// The source manager is the test stand-in (libzorvi-test-dsm), loaded from
// beside this program and named to the data source through ZORVI_DSM_LIBRARY;
// with --dsm PATH it is loaded by that full path and not named at all, as a
// host that opens the source manager by its path does.
//
//   load [PATH]                      dlopen the data source (default: the one beside this program)
//   unload                           dlclose it
//   open [MANUFACTURER [MAJOR MINOR]] MSG_OPENDS
//   close                            MSG_CLOSEDS
//   enable WINDOW [SHOWUI]           MSG_ENABLEDS with hParent = WINDOW (hex)
//   disable                          MSG_DISABLEDS
//   closeincallback                  answer the next MSG_CLOSEDSREQ inside the notification,
//                                    on the source's thread: MSG_DISABLEDS, then MSG_CLOSEDS
//                                    (the results show in `count` as incallback=)
//   wait MS                          next notification from the source, or none
//   count                            notifications so far: xferready= closedsreq=
//   info                             DAT_IMAGEINFO
//   native FILE                      DAT_IMAGENATIVEXFER; the bitmap goes to FILE
//   memory SIZE FILE [handle]        DAT_IMAGEMEMXFER strips of SIZE bytes until done; rows to FILE
//   endxfer | reset                  DAT_PENDINGXFERS MSG_ENDXFER | MSG_RESET
//   pixeltype gray|rgb               ICAP_PIXELTYPE MSG_SET (one value)
//   quit
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "twain/twain_defs.h"

namespace {

// The source manager stand-in's functions.
int (*dsmNext)(TW_UINT16*, unsigned) = nullptr;
unsigned (*dsmCount)(TW_UINT16) = nullptr;
void (*dsmSetCallback)(void (*)(TW_UINT16)) = nullptr;
TW_HANDLE (*dsmAlloc)(TW_UINT32) = nullptr;
void (*dsmFree)(TW_HANDLE) = nullptr;

void* library = nullptr;
DSENTRYPROC dsEntry = nullptr;
TW_IDENTITY app{};

std::atomic<int> inCallbackResult{-1};

void closeInCallback(TW_UINT16 msg) {
  if (msg != MSG_CLOSEDSREQ)
    return;
  dsmSetCallback(nullptr);
  TW_USERINTERFACE ui{};
  const TW_UINT16 disabled = dsEntry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  const TW_UINT16 closed = dsEntry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr);
  inCallbackResult.store(disabled * 100 + closed);
}

std::string msgName(TW_UINT16 msg) {
  if (msg == MSG_XFERREADY)
    return "XFERREADY";
  if (msg == MSG_CLOSEDSREQ)
    return "CLOSEDSREQ";
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", msg);
  return text;
}

TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dsEntry == nullptr)
    return 0xffff;
  return dsEntry(&app, dg, dat, msg, data);
}

TW_UINT16 conditionCode() {
  TW_STATUS status{};
  call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

std::string result(TW_UINT16 rc) {
  std::ostringstream out;
  out << "rc=" << rc << " cc=" << (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE ? 0 : conditionCode());
  return out.str();
}

std::string defaultSource() {
  const char* bin = std::getenv("ZORVI_BIN_DIR");
  if (bin != nullptr && *bin != '\0')
    return std::string(bin) + "/ZorviTwain2.ds";
  // Otherwise the data source built beside this program.
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("./x");
  return dir.substr(0, dir.rfind('/')) + "/ZorviTwain2.ds";
}

bool writeFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string handle(std::istringstream& in, const std::string& command) {
  if (command == "load") {
    std::string path;
    if (!(in >> path))
      path = defaultSource();
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      return std::string("loaded=0 error=") + dlerror();
    dsEntry = reinterpret_cast<DSENTRYPROC>(dlsym(library, "DS_Entry"));
    return dsEntry ? "loaded=1" : "loaded=0 error=no-DS_Entry";
  }
  if (command == "unload") {
    if (library != nullptr)
      dlclose(library);
    library = nullptr;
    dsEntry = nullptr;
    return "unloaded=1";
  }
  if (command == "open") {
    std::string manufacturer = "Test Maker";
    int major = 1, minor = 9;
    std::string word;
    if (in >> word)
      manufacturer = word;
    in >> major >> minor;
    for (char& c : manufacturer)
      c = c == '_' ? ' ' : c;
    std::memset(&app, 0, sizeof app);
    app.Id = 5;
    app.Version.MajorNum = 1;
    app.ProtocolMajor = static_cast<TW_UINT16>(major);
    app.ProtocolMinor = static_cast<TW_UINT16>(minor);
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strncpy(app.Manufacturer, manufacturer.c_str(), sizeof app.Manufacturer - 1);
    std::strncpy(app.ProductName, "zorvi-test-host", sizeof app.ProductName - 1);
    TW_IDENTITY source{};
    call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &source);
    source.Id = 9;
    return result(call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source));
  }
  if (command == "close")
    return result(call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr));
  if (command == "enable") {
    std::string window = "0";
    int showUi = 1;
    in >> window >> showUi;
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUi), TW_FALSE,
                        reinterpret_cast<TW_HANDLE>(std::strtoull(window.c_str(), nullptr, 16))};
    return result(call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui));
  }
  if (command == "closeincallback") {
    dsmSetCallback(&closeInCallback);
    return "armed=1";
  }
  if (command == "disable") {
    TW_USERINTERFACE ui{};
    return result(call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui));
  }
  if (command == "wait") {
    unsigned ms = 10000;
    in >> ms;
    TW_UINT16 msg = 0;
    if (!dsmNext(&msg, ms))
      return "msg=none";
    return "msg=" + msgName(msg);
  }
  if (command == "count") {
    std::ostringstream out;
    out << "xferready=" << dsmCount(MSG_XFERREADY) << " closedsreq=" << dsmCount(MSG_CLOSEDSREQ)
        << " incallback=" << inCallbackResult.load();
    return out.str();
  }
  if (command == "info") {
    TW_IMAGEINFO info{};
    const TW_UINT16 rc = call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
    std::ostringstream out;
    out << result(rc) << " width=" << info.ImageWidth << " height=" << info.ImageLength
        << " bpp=" << info.BitsPerPixel << " spp=" << info.SamplesPerPixel
        << " type=" << info.PixelType << " xres=" << info.XResolution.Whole;
    return out.str();
  }
  if (command == "native") {
    std::string file;
    in >> file;
    TW_HANDLE bitmap = nullptr;
    const TW_UINT16 rc = call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap);
    std::ostringstream out;
    out << result(rc);
    if (rc == TWRC_XFERDONE && bitmap != nullptr) {
      // The packed DIB: header, palette, rows. Its size follows from the header.
      const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
      std::int32_t width = 0, height = 0;
      std::uint16_t bits = 0;
      std::uint32_t colours = 0;
      std::memcpy(&width, bytes + 4, 4);
      std::memcpy(&height, bytes + 8, 4);
      std::memcpy(&bits, bytes + 14, 2);
      std::memcpy(&colours, bytes + 32, 4);
      const std::size_t row = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
      const std::size_t size = 40 + 4 * colours + row * height;
      writeFile(file, bytes, size);
      dsmFree(bitmap);  // the host frees it with the manager's DSM_MemFree
      out << " size=" << size;
    }
    return out.str();
  }
  if (command == "memory") {
    std::size_t size = 65535;
    std::string file, mode;
    in >> size >> file >> mode;
    const bool byHandle = mode == "handle";
    std::vector<std::uint8_t> rows;
    TW_HANDLE buffer = dsmAlloc(static_cast<TW_UINT32>(size));
    TW_UINT16 rc = TWRC_SUCCESS;
    unsigned strips = 0;
    TW_IMAGEMEMXFER xfer{};
    while (rc == TWRC_SUCCESS && strips < 1000000) {
      xfer = {};
      xfer.Memory.Flags = TWMF_APPOWNS | (byHandle ? TWMF_HANDLE : TWMF_POINTER);
      xfer.Memory.Length = static_cast<TW_UINT32>(size);
      xfer.Memory.TheMem = buffer;
      rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE)
        break;
      ++strips;
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      rows.insert(rows.end(), bytes, bytes + xfer.BytesWritten);
      if (xfer.BytesWritten == 0 && rc == TWRC_SUCCESS)
        break;  // buffer shorter than a row
    }
    dsmFree(buffer);
    writeFile(file, rows.data(), rows.size());
    std::ostringstream out;
    out << result(rc) << " strips=" << strips << " bytesPerRow=" << xfer.BytesPerRow
        << " columns=" << xfer.Columns << " bytes=" << rows.size() << " lastRows=" << xfer.Rows
        << " lastY=" << xfer.YOffset;
    return out.str();
  }
  if (command == "endxfer" || command == "reset") {
    TW_PENDINGXFERS pending{0xffff, 0};
    const TW_UINT16 rc = call(DG_CONTROL, DAT_PENDINGXFERS,
                              command == "endxfer" ? MSG_ENDXFER : MSG_RESET, &pending);
    std::ostringstream out;
    out << result(rc) << " count=" << pending.Count;
    return out.str();
  }
  if (command == "pixeltype") {
    std::string type;
    in >> type;
    TW_HANDLE container = dsmAlloc(sizeof(TW_ONEVALUE));
    TW_ONEVALUE value{TWTY_UINT16, type == "gray" ? TWPT_GRAY : TWPT_RGB};
    std::memcpy(container, &value, sizeof value);
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, container};
    const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    dsmFree(container);
    return result(rc);
  }
  return "error=unknown-command";
}

template <typename F>
bool resolve(void* dsm, const char* name, F*& function) {
  function = reinterpret_cast<F*>(dlsym(dsm, name));
  return function != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dsmPath;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--dsm") == 0)
      dsmPath = argv[i + 1];
  }
  const bool byPath = !dsmPath.empty();
  if (!byPath) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "./x";
    dsmPath = exe.substr(0, exe.rfind('/')) + "/libzorvi-test-dsm.so";
  }
  void* dsm = dlopen(dsmPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dsm == nullptr || !resolve(dsm, "zorvi_test_dsm_next", dsmNext) ||
      !resolve(dsm, "zorvi_test_dsm_count", dsmCount) ||
      !resolve(dsm, "zorvi_test_dsm_set_callback", dsmSetCallback) ||
      !resolve(dsm, "zorvi_test_dsm_alloc", dsmAlloc) ||
      !resolve(dsm, "zorvi_test_dsm_free", dsmFree)) {
    std::fprintf(stderr, "zorvi-test-host: cannot load the source manager %s\n", dsmPath.c_str());
    return 2;
  }
  // The data source finds the source manager through this library, unless the
  // host loaded it by path: then it has to find it by itself.
  if (byPath) {
    unsetenv("ZORVI_DSM_LIBRARY");
  } else if (std::getenv("ZORVI_DSM_LIBRARY") == nullptr) {
    setenv("ZORVI_DSM_LIBRARY", dsmPath.c_str(), 1);
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    if (!(in >> command))
      continue;
    if (command == "quit")
      break;
    std::cout << handle(in, command) << std::endl;
  }
  return 0;
}
