// zorvi-fake-server: a scriptable image server for the data source's process
// tests. It speaks the server link as the real server does (start handshake,
// tickets, request numbers, request blocks, grab and settings events), with a
// scripted user in place of the person at the camera.
//
// The script is a file of key=value lines named by $ZORVI_FAKE_SERVER_SCRIPT
// (or --script FILE), so that a copy started by the data source through
// "LoadPath" reads the same script as one the test starts itself:
//
//   width, height, bits   image delivered (default 64 x 48 x 24; bits 8, 24 or 32)
//   user                  acquire | cancel | never: what the user does after a grab
//   grab_delay_ms         time the user takes (default 300)
//   busy                  1: every command but the ping is refused as busy
//   bad_version           1: every request is answered "protocol not supported"
//   settings              the settings text the user leaves (default <device name="fake"/>)
//   settings_result       Result of GRBSRV_CMD_SET_SETTINGS (default 0)
//   write_zero            1 (default): "HMWND" = 0 at start
//   handshake_delay_ms    time from start to the start handshake (default 0)
//   new_ticket_after      the server "restarts" (new ticket) after this many images
//   die_on                the server dies while it handles this command
//   hang_on               the server never answers this command (and nothing after it)
//   lie                   size | format | settings: announce more than the block holds
//   log                   file that gets one line per request
//   pidfile               file that gets the server's pid
//   exit_after_ms         the server ends by itself after this long (default 120000)
//
// The image: channel c of pixel (x, y), counted from the top, is
// (x * 7 + y * 13 + c * 31) & 0xff; the fourth byte of a 32-bit pixel is 0xAA.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shared_mapping.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "server_link/protocol.h"

namespace {

namespace pf = zorvi::platform;
namespace link = zorvi::link;

std::map<std::string, std::string> script;

std::string value(const std::string& key, const std::string& fallback = "") {
  auto it = script.find(key);
  return it == script.end() ? fallback : it->second;
}
long number(const std::string& key, long fallback) {
  const std::string text = value(key);
  return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 10);
}

void loadScript(const char* path) {
  if (path == nullptr)
    return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#')
      continue;
    script[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

void log(const std::string& line) {
  const std::string path = value("log");
  if (path.empty())
    return;
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

pf::RegistryKey linkKey() {
  return pf::RegistryKey::open(pf::Hive::CurrentUser, link::kRegistryKey,
                               pf::RegistryKey::Write | pf::RegistryKey::Query, true);
}

// ---- Server state --------------------------------------------------------------------

struct Server {
  pf::Window window;
  std::uint32_t ticket = 0;
  std::uint16_t counter = 0;
  int state = 0;  // 0 idle, 1 waiting for the user
  bool imageTaken = false;
  bool cancelFlag = false;
  std::uint32_t userDue = 0;  // tick at which the scripted user acts
  bool userPending = false;
  std::uint32_t lastBits = 0, lastWidth = 0, lastHeight = 0;
  int delivered = 0;
  std::set<std::uint32_t> clients;
  std::uint32_t lastSignal = 0;
};

Server server;

std::uint32_t imageBits() {
  return static_cast<std::uint32_t>(number("bits", 24));
}
std::uint32_t imageWidth() {
  return static_cast<std::uint32_t>(number("width", 64));
}
std::uint32_t imageHeight() {
  return static_cast<std::uint32_t>(number("height", 48));
}
std::string settingsText() {
  return value("settings", "<device name=\"fake\"/>");
}

/// The packed bitmap of the scripted image.
std::vector<std::uint8_t> bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  const std::size_t row = link::bitmapRowLength(width, bits);
  const std::size_t palette = bits == 8 ? 1024 : 0;
  std::vector<std::uint8_t> out(40 + palette + row * height, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&out[at], &v, 2); };
  put32(0, 40);
  put32(4, width);
  put32(8, height);
  put16(12, 1);
  put16(14, static_cast<std::uint16_t>(bits));
  put32(16, 0);
  put32(20, static_cast<std::uint32_t>(row * height));
  put32(32, bits == 8 ? 256 : 0);
  put32(36, bits == 8 ? 256 : 0);
  for (std::uint32_t i = 0; palette && i < 256; ++i) {
    out[40 + 4 * i] = out[41 + 4 * i] = out[42 + 4 * i] = static_cast<std::uint8_t>(i);
  }
  const std::size_t bytes = bits / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* line = out.data() + 40 + palette + (height - 1 - y) * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < bytes; ++c) {
        line[x * bytes + c] = c == 3 ? 0xAA : static_cast<std::uint8_t>(x * 7 + y * 13 + c * 31);
      }
    }
  }
  return out;
}

void signal(const char* name) {
  pf::NamedEvent event = pf::NamedEvent::create(name, pf::EventReset::Auto);
  if (event.valid())
    event.set();
}

void handshake() {
  server.ticket = pf::tickCount();
  if (server.ticket == 0)
    server.ticket = 1;
  pf::RegistryKey key = linkKey();
  key.setDword(link::kValueServerWindow, server.window.handle());
  key.setString(link::kValueStartTime,
                std::to_string(static_cast<std::uint32_t>(pf::calendarSeconds())));
  key.setString(link::kValueStartTicks, std::to_string(server.ticket));
  signal(link::kStartEventName);
  log("handshake window=" + std::to_string(server.window.handle()) +
      " ticket=" + std::to_string(server.ticket));
}

// ---- Requests -------------------------------------------------------------------------

std::intptr_t request(std::uint32_t ticket, std::uint32_t requestNumber) {
  if (ticket != server.ticket) {
    log("refused wrong-ticket");
    return link::kReturnWrongTicket;
  }
  pf::SharedMapping block = pf::SharedMapping::open(link::requestBlockName(requestNumber));
  if (!block.valid() || block.size() < link::kHeaderSize)
    return link::kReturnNoBlock;
  auto* view = static_cast<std::uint8_t*>(block.data());
  const std::size_t room = block.size() - link::kHeaderSize;
  link::GrabRequest r{};
  std::memcpy(&r, view, sizeof r);
  if (number("bad_version", 0) != 0 || r.ProtocolVersion != link::kProtocolVersion) {
    log("refused version");
    return link::kReturnBadVersion;
  }
  if (number("busy", 0) != 0 && r.Command != link::GRBSRV_CMD_PING) {
    log("busy cmd=" + std::to_string(r.Command));
    r.Result = 0;
    std::memcpy(view, &r, sizeof r);
    return link::kReturnBusy;
  }
  if (number("die_on", 0) == r.Command) {
    log("dying cmd=" + std::to_string(r.Command));
    _exit(3);
  }
  if (number("hang_on", 0) == r.Command) {
    log("hanging cmd=" + std::to_string(r.Command));
    for (;;)
      ::pause();
  }
  server.clients.insert(r.ClientId);
  log("cmd=" + std::to_string(r.Command) + " client=" + std::to_string(r.ClientId) +
      " hostmode=" + std::to_string(r.HostMode) + " paramA=" + std::to_string(r.ParamA) +
      " paramB=" + std::to_string(r.ParamB) + " paramC=" + std::to_string(r.ParamC) +
      " datalength=" + std::to_string(r.DataLength) + " room=" + std::to_string(room));

  const std::string lie = value("lie");
  r.Result = link::kResultOk;
  switch (r.Command) {
    case link::GRBSRV_CMD_PING:
      break;
    case link::GRBSRV_CMD_SET_SETTINGS: {
      const std::size_t length = std::min<std::size_t>(r.DataLength, room);
      log("settings=" + std::string(reinterpret_cast<const char*>(view + 72), length));
      r.Result = static_cast<std::uint32_t>(number("settings_result", 0));
      if (r.Result != 0)
        r.DataLength = 0;
      break;
    }
    case link::GRBSRV_CMD_GRAB:
      server.cancelFlag = false;
      server.imageTaken = false;
      if (r.ParamA != 0) {
        server.state = 1;
        server.userPending = true;
        server.userDue = pf::tickCount() + static_cast<std::uint32_t>(number("grab_delay_ms", 300));
      } else {
        server.imageTaken = true;
      }
      break;
    case link::GRBSRV_CMD_GET_FORMAT:
      if (server.imageTaken) {
        server.lastBits = lie == "format" ? 8 : imageBits();
        server.lastWidth = imageWidth();
        server.lastHeight = imageHeight();
      }
      r.ParamA = server.lastBits;
      r.ParamB = server.lastWidth;
      r.ParamC = server.lastHeight;
      break;
    case link::GRBSRV_CMD_GET_IMAGE: {
      if (server.cancelFlag) {
        server.cancelFlag = false;
        server.state = 0;
        r.Result = link::kResultCancelled;
        break;
      }
      if (!server.imageTaken) {
        r.Result = link::kResultNoImage;
        break;
      }
      const std::vector<std::uint8_t> image = bitmap(imageWidth(), imageHeight(), imageBits());
      const std::size_t copied = std::min(image.size(), room);
      std::memcpy(view + 72, image.data(), copied);
      r.ImageWidth = imageWidth();
      r.ImageHeight = imageHeight();
      r.ImageBits = static_cast<std::uint8_t>(imageBits());
      r.ImageSize = static_cast<std::uint32_t>(copied);
      if (lie == "size")
        r.ImageSize = static_cast<std::uint32_t>(room + 4096);
      server.imageTaken = false;
      server.state = 0;
      ++server.delivered;
      if (number("new_ticket_after", 0) == server.delivered) {
        // As if the server had been restarted: a new start ticket.
        server.ticket += 7919;
        linkKey().setString(link::kValueStartTicks, std::to_string(server.ticket));
        log("new ticket=" + std::to_string(server.ticket));
      }
      break;
    }
    case link::GRBSRV_CMD_SETTINGS_LENGTH:
      r.ParamA = static_cast<std::uint32_t>(settingsText().size());
      break;
    case link::GRBSRV_CMD_GET_SETTINGS: {
      const std::string text = settingsText();
      const std::size_t copied = std::min(text.size(), room);
      std::memcpy(view + 72, text.data(), copied);
      r.DataLength = static_cast<std::uint32_t>(copied);
      if (lie == "settings")
        r.DataLength = static_cast<std::uint32_t>(room + 100);
      break;
    }
    case link::GRBSRV_CMD_BEGIN_SETTINGS:
      r.ParamA = static_cast<std::uint32_t>(settingsText().size());
      break;
    case link::GRBSRV_CMD_CLOSE:
      server.state = 0;
      server.userPending = false;
      break;
    default:
      return 0;
  }
  std::memcpy(view, &r, sizeof r);
  return link::kReturnHandled;
}

std::intptr_t handle(const pf::Message& m) {
  if (m.message == link::WM_GRBSRV_NEWID) {
    if (static_cast<std::uint32_t>(m.wParam) != server.ticket) {
      log("refused wrong-ticket");
      return link::kReturnWrongTicket;
    }
    ++server.counter;
    return link::kRequestNumberBase + server.counter;
  }
  if (m.message == link::WM_GRBSRV_REQUEST) {
    return request(static_cast<std::uint32_t>(m.wParam), static_cast<std::uint32_t>(m.lParam));
  }
  return 0;
}

/// The scripted user, the grab signal and the end when every client is gone.
bool tick() {
  const std::uint32_t now = pf::tickCount();
  if (server.userPending && static_cast<std::int32_t>(now - server.userDue) >= 0) {
    server.userPending = false;
    const std::string user = value("user", "acquire");
    if (user == "acquire")
      server.imageTaken = true;
    if (user == "cancel")
      server.cancelFlag = true;
    log("user " + user);
  }
  // Signalled again on every poll until the image is fetched, so that a signal
  // is never lost before the client waits for it.
  if (server.state == 1 && (server.imageTaken || server.cancelFlag) &&
      now - server.lastSignal >= 200) {
    server.lastSignal = now;
    signal(link::kGrabEventName);
  }
  if (!server.clients.empty()) {
    bool anyAlive = false;
    for (std::uint32_t id : server.clients)
      anyAlive = anyAlive || pf::isWindow(id);
    if (!anyAlive) {
      log("clients gone");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* scriptPath = std::getenv("ZORVI_FAKE_SERVER_SCRIPT");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0)
      scriptPath = argv[i + 1];
  }
  loadScript(scriptPath);
  // As the real server: "HMWND" = 0 and the start event held until the handshake,
  // both in place before the start is logged (tests wait for that line).
  pf::NamedEvent starting = pf::NamedEvent::create(link::kStartEventName, pf::EventReset::Auto);
  if (number("write_zero", 1) != 0)
    linkKey().setDword(link::kValueServerWindow, 0);
  char exe[4096] = {};
  const ssize_t exeLength = readlink("/proc/self/exe", exe, sizeof exe - 1);
  log(std::string("start args=") + (argc > 1 ? argv[1] : "") +
      " minimised=" + (pf::startedMinimised() ? "1" : "0") +
      " exe=" + std::string(exe, exeLength > 0 ? static_cast<std::size_t>(exeLength) : 0));
  if (const std::string pidfile = value("pidfile"); !pidfile.empty()) {
    std::ofstream(pidfile) << getpid() << "\n";
  }

  server.window = pf::Window::create(handle);
  if (!server.window.valid()) {
    std::fprintf(stderr, "zorvi-fake-server: cannot create the window\n");
    return 1;
  }
  const std::uint32_t started = pf::tickCount();
  const auto handshakeDelay = static_cast<std::uint32_t>(number("handshake_delay_ms", 0));
  const auto exitAfter = static_cast<std::uint32_t>(number("exit_after_ms", 120000));
  bool shaken = false;
  bool idle = false;

  pf::MessageDispatcher& dispatcher = pf::MessageDispatcher::instance();
  for (;;) {
    const std::uint32_t now = pf::tickCount();
    if (!shaken && now - started >= handshakeDelay) {
      handshake();
      starting.close();
      shaken = true;
    }
    if (now - started >= exitAfter) {
      log("exit after time limit");
      break;
    }
    pollfd fd{dispatcher.fd(), POLLIN, 0};
    ::poll(&fd, 1, 50);
    dispatcher.dispatch();
    if (!idle) {
      pf::signalInputIdle();
      idle = true;
    }
    if (!tick())
      break;
  }
  return 0;
}
