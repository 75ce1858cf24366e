#include "server/app/zorvi_image_server.h"

#include <malloc.h>
#include <tinyxml2.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMdiSubWindow>
#include <QTimer>
#include <QWindow>
#include <cstdlib>

#include "platform/ticks.h"
#include "server/app/main_frame.h"
#include "server/app/marvane_app.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {

CZorviImageServer::CZorviImageServer(CMarvaneApp& app) : app_(app) {}

CZorviImageServer::~CZorviImageServer() {
  takenBuffer_.reset();
}

platform::Hwnd CZorviImageServer::GetMainWindow() {
  CMainFrame* frame = app_.mainFrame();
  return frame != nullptr ? frame->hwnd() : 0;
}

void CZorviImageServer::ShowMainWindow() {
  CMainFrame* frame = app_.mainFrame();
  if (frame == nullptr) {
    return;
  }
  frame->SetHostMode(hostMode());
  frame->show();
}

void CZorviImageServer::ShowState(int showCommand) {
  CMainFrame* frame = app_.mainFrame();
  if (frame == nullptr) {
    return;
  }
  if (showCommand == CGrabServer::ShowMinimize) {
    frame->showMinimized();
    frame->hide();
    frame->addTrayIcon();
    return;
  }
  if (showCommand == CGrabServer::ShowRestore) {
    frame->showNormal();
    frame->setEnabled(true);
    frame->removeTrayIcon();
    frame->moveAcquireCancelToFront();
    CGrabServer::ShowState(showCommand);
    return;
  }
  if (showCommand == CGrabServer::ShowHide) {
    frame->hide();
  } else {
    frame->show();
  }
  frame->setEnabled(true);
  CGrabServer::ShowState(showCommand);
}

void CZorviImageServer::BringToTop() {
  CMainFrame* frame = app_.mainFrame();
  if (frame == nullptr) {
    return;
  }
  // Topmost from now on, without moving, resizing or hiding the window (the
  // flags are handed to the shown window directly instead of re-creating it).
  if (!frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
    frame->overrideWindowFlags(frame->windowFlags() | Qt::WindowStaysOnTopHint);
    if (QWindow* window = frame->windowHandle()) {
      window->setFlags(window->flags() | Qt::WindowStaysOnTopHint);
    }
  }
  frame->raise();
  frame->activateWindow();
  CGrabServer::BringToTop();
}

bool CZorviImageServer::WaitForImage() {
  CMainFrame* frame = app_.mainFrame();
  CMarvaneDoc* doc = frame != nullptr ? frame->activeDocument() : nullptr;
  if (doc == nullptr) {
    return false;
  }
  CImagePtr image = doc->getCurrentImage();
  for (std::uint32_t tries = 0; !image && tries < link::kFrameWaitTries; ++tries) {
    platform::sleepMs(imageWaitMs_);
    image = doc->getCurrentImage();
  }
  if (!image) {
    // Nothing new: an image taken before (and not yet delivered) stays held.
    return false;
  }
  takenBuffer_ = image;
  return true;
}

const std::uint8_t* CZorviImageServer::GetImage(std::uint32_t& width, std::uint32_t& height,
                                                std::uint32_t& bits, bool& bottomUp) {
  if (!takenBuffer_ || takenBuffer_->data() == nullptr) {
    return nullptr;
  }
  width = static_cast<std::uint32_t>(takenBuffer_->width());
  height = static_cast<std::uint32_t>(std::abs(takenBuffer_->height()));
  bits = static_cast<std::uint32_t>(takenBuffer_->bitsPerPixel());
  bottomUp = takenBuffer_->height() > 0;
  return takenBuffer_->data();
}

void CZorviImageServer::ReleaseImage() {
  if (!takenBuffer_) {
    return;
  }
  takenBuffer_.reset();
  // Frames pass through the program in blocks of a frame's size, made and freed
  // at the camera's rate on the library's threads. The allocator keeps the room
  // that a burst of frames in flight leaves free (and, once such a block has been
  // freed, serves the next ones from its heaps instead of from the system), so
  // the resident size crept up a frame at a time over a long session. The
  // transfer is over: what is free goes back to the system.
  ::malloc_trim(0);
}

bool CZorviImageServer::GetSettings(std::string& text) {
  CMainFrame* frame = app_.mainFrame();
  CMarvaneDoc* doc = frame != nullptr ? frame->activeDocument() : nullptr;
  if (doc == nullptr || !doc->isDevValid()) {
    return false;
  }
  tinyxml2::XMLDocument xml;
  tinyxml2::XMLElement* device = xml.NewElement("device");
  xml.InsertEndChild(device);
  doc->saveDeviceState(device);
  tinyxml2::XMLPrinter printer(nullptr, /*compact=*/true);
  xml.Print(&printer);
  text.assign(printer.CStr(),
              static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
  return true;
}

void CZorviImageServer::ShowCameraProperties() {
  if (CMainFrame* frame = app_.mainFrame()) {
    frame->SetHostMode(hostMode());
    if (CMarvaneDoc* doc = frame->activeDocument()) {
      if (CMarvaneView* view = doc->view(); view != nullptr && !view->propertySheetVisible()) {
        view->showPropertySheet();
      }
    }
  }
}

int CZorviImageServer::ApplySettings(const std::string& text) {
  CMainFrame* frame = app_.mainFrame();
  if (frame == nullptr) {
    return 1;
  }
  frame->SetHostMode(hostMode());

  if (!text.empty()) {
    tinyxml2::XMLDocument xml;
    const bool parsed = xml.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS &&
                        xml.FirstChildElement() != nullptr;
    if (CMarvaneDoc* doc = frame->activeDocument()) {
      std::string current;
      const bool same = GetSettings(current) && current == text;
      if (parsed && !same) {
        doc->restoreDeviceState(xml.FirstChildElement(), /*silent=*/true);
      }
    } else if (parsed) {
      if (auto* created = dynamic_cast<CMarvaneDoc*>(app_.docTemplate()->OpenDocumentFile(true))) {
        created->restoreDeviceState(xml.FirstChildElement(), /*silent=*/true);
        created->prepareSink();
        if (CView* view = created->GetFirstView(); view != nullptr && view->GetParentFrame()) {
          view->GetParentFrame()->showMaximized();
        }
      }
    }
  }

  // Let the program settle (titles, lost devices, the poll) for a while.
  QElapsedTimer clock;
  clock.start();
  for (long count = 0; clock.elapsed() < link::kApplySettingsIdleMs; ++count) {
    if (!app_.OnIdle(count)) {
      break;
    }
  }

  CMarvaneDoc* doc = frame->activeDocument();
  if (doc != nullptr && !doc->isDevValid()) {
    doc->OnCloseDocument();
    doc = nullptr;
  }
  if (doc == nullptr || !doc->isDevValid()) {
    // The user chooses a camera, but not inside this request: its answer goes
    // out first, so no client waits for the user in a sent message.
    ShowState(CGrabServer::ShowRestore);
    BringToTop();
    setDeviceReady(false);
    if (!deviceChoicePending()) {
      setDeviceChoicePending(true);
      QTimer::singleShot(0, frame, [this] { ChooseDevice(); });
    }
    return kApplyChoosing;
  }
  if (!doc->isLive()) {
    doc->startLive(/*notify=*/true, /*silent=*/true);
  }
  if (!doc->isLive()) {
    return 2;
  }
  setDeviceReady(true);
  return 0;
}

void CZorviImageServer::ChooseDevice() {
  app_.OnFileNew();
  CMainFrame* frame = app_.mainFrame();
  CMarvaneDoc* doc = frame != nullptr ? frame->activeDocument() : nullptr;
  if (doc != nullptr && doc->isDevValid() && !doc->isLive()) {
    doc->startLive(/*notify=*/true, /*silent=*/true);
  }
  DeviceChoiceEnded(doc != nullptr && doc->isDevValid() && doc->isLive());
}

void CZorviImageServer::Quit() {
  CMainFrame* frame = app_.mainFrame();
  if (frame == nullptr) {
    QCoreApplication::quit();
    return;
  }
  // (With a camera window open, the configuration is saved here once the
  // configuration file joins the program.)
  frame->removeTrayIcon();
  frame->CloseApplication();
}

bool CZorviImageServer::SetPollTimer(platform::Hwnd, std::uint32_t timerId,
                                     std::uint32_t periodMs) {
  CMainFrame* frame = app_.mainFrame();
  return frame != nullptr && frame->SetTimer(timerId, periodMs);
}

}  // namespace zorvi::server
