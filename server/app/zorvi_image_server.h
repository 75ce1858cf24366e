#pragma once
// The image server object of the program: the server side of the link bound to
// the main window, its tray icon, the active camera window, its current image
// and its settings text.
#include <string>

#include "orbelin/smart_ptr.h"
#include "server/app/grab_server.h"
#include "server/camera/image.h"

namespace zorvi::server {

class CMarvaneApp;

class CZorviImageServer : public CGrabServer {
 public:
  explicit CZorviImageServer(CMarvaneApp& app);
  ~CZorviImageServer() override;

  void ShowState(int showCommand) override;
  platform::Hwnd GetMainWindow() override;
  void ShowMainWindow() override;
  bool WaitForImage() override;
  const std::uint8_t* GetImage(std::uint32_t& width, std::uint32_t& height, std::uint32_t& bits,
                               bool& bottomUp) override;
  bool GetSettings(std::string& text) override;
  void ShowCameraProperties() override;
  int ApplySettings(const std::string& text) override;
  void Quit() override;
  void BringToTop() override;

  /// Milliseconds between two tries of WaitForImage (1000; shorter in tests).
  void setImageWaitMs(unsigned ms) { imageWaitMs_ = ms; }

 protected:
  bool SetPollTimer(platform::Hwnd timerWindow, std::uint32_t timerId,
                    std::uint32_t periodMs) override;
  void ReleaseImage() override;

 private:
  /// The device selection a settings request left for after its answer.
  void ChooseDevice();

  CMarvaneApp& app_;
  CImagePtr takenBuffer_;
  unsigned imageWaitMs_ = link::kFrameWaitMs;
};

}  // namespace zorvi::server
