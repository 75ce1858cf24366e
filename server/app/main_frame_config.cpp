// The main window's configuration files: the window placement, the tool bars and
// the camera windows written to and restored from a ".iscf" file.
#include "server/app/main_frame.h"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <algorithm>
#include "server/app/configuration.h"
#include "server/app/marvane_app.h"
#include "server/camera/event_manager.h"
#include "server/controls/select_device_dialog.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "server/framework/language_module.h"
#include "server/framework/profile.h"
#include "server/framework/resource_ids.h"
#include "server/framework/server_message_box.h"
#include "server/histogram/histogram_dlg.h"
#include "server/histogram/histogram_feed.h"
#include "server/recording/sequence_status.h"
#include "server_link/protocol.h"
#include "tinyxml2.h"

namespace zorvi::server {

// ---- Configuration files ------------------------------------------------------

/// The file dialogs' filter: string 252 with the product name, or a plain one.
QString CMainFrame::configurationFilter() {
  const QString filter = formatString(252, {QStringLiteral("Zorvi TWAIN 2.2")});
  if (filter.isEmpty()) {
    return QStringLiteral("Configuration (*.marvanef);;All files (*)");
  }
  // Resource filters separate description and pattern with '|'.
  const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    entries << parts[i] + QStringLiteral(" (") +
                   QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return entries.isEmpty() ? filter : entries.join(QStringLiteral(";;"));
}

namespace {

/// The progress dialog of a configuration load.
constexpr int kProgressDialog = 105;

config::PlacementRect toRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QRect toQRect(const config::PlacementRect& r) {
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

/// The record of a window: its normal rectangle and whether it is maximised.
/// Minimised windows are stored as normal ones.
config::WindowPlacement placementOf(const QWidget& window, const QRect& normal) {
  config::WindowPlacement placement;
  placement.showCmd = window.isMaximized() ? config::kShowMaximized : config::kShowNormal;
  placement.minPosition = {-1, -1};
  placement.maxPosition = {-1, -1};
  placement.normalPosition = toRect(normal);
  return placement;
}

/// Applies a record to a window whose allowed area is `area`.
void applyPlacement(QWidget& window, const config::WindowPlacement& placement, const QRect& area,
                    bool sizeOnly) {
  const config::PlacementRect rect =
      config::clampOntoScreen(placement.normalPosition, toRect(area));
  const QRect normal = toQRect(rect);
  if (normal.width() > 0 && normal.height() > 0) {
    if (sizeOnly) {
      window.resize(normal.size());
    } else {
      window.setGeometry(normal);
    }
  }
  switch (placement.showCmd) {
    case config::kShowMaximized:
      window.showMaximized();
      break;
    case config::kShowMinimized:
      window.showMinimized();
      break;
    default:
      window.showNormal();
      break;
  }
}

}  // namespace

QString CMainFrame::defaultConfigurationPath() const {
  return configurationFolder_ + QString::fromLatin1(config::kDefaultConfigurationName);
}

bool CMainFrame::LoadConfiguration(const QString& path, bool silent) {
  const std::optional<std::string> text = config::readConfigurationFile(path.toStdString());
  if (!text) {
    return false;
  }
  const config::ConfigurationFile::ParseResult parsed = config::ConfigurationFile::parse(*text);
  if (parsed.status != config::ConfigurationFile::ParseStatus::ok) {
    // A file that is not ours, or of another version, is reported even when silent.
    if (const int message = config::messageFor(parsed.status); message != 0) {
      showMessageBox(loadString(message).toStdString(), frameTitle_.toStdString(), platform::MbOk);
    }
    return false;
  }
  const config::ConfigurationFile& file = parsed.file;
  CDocTemplate* tpl = app_.docTemplate();
  if (tpl == nullptr) {
    return false;
  }

  if (file.mainPlacement) {
    const QScreen* screen =
        this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Wayland places top-level windows itself: only size and state apply.
    const bool sizeOnly = QGuiApplication::platformName() == QLatin1String("wayland");
    applyPlacement(*this, *file.mainPlacement, area, sizeOnly);
  }
  // No external device plug-in exists here: their elements are kept for the next save.
  externalDevices_ = file.externalDevices;
  for (const auto& [id, visible] : file.toolBars) {
    if (toolBar(id) != nullptr) {
      ShowToolBand(id, visible);
    }
  }

  // Dialog 105: one step for closing the windows, three per device, one at the end.
  std::unique_ptr<QProgressDialog> progress;
  if (!silent) {
    const int steps = 3 * static_cast<int>(file.devices.size()) + 2;
    const CLanguageModule* module = CLanguageModule::current();
    const DialogResource* texts = module != nullptr ? module->dialog(kProgressDialog) : nullptr;
    progress = std::make_unique<QProgressDialog>(this);
    progress->setObjectName(QString::number(kProgressDialog));
    progress->setWindowTitle(texts != nullptr && !texts->title.isEmpty()
                                 ? texts->title
                                 : QStringLiteral("Loading Configuration"));
    progress->setCancelButton(nullptr);
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    progress->setMinimumDuration(0);
    progress->setRange(0, steps);
    progress->setValue(0);
    progress->show();
  }
  auto step = [&progress] {
    if (progress) {
      progress->setValue(progress->value() + 1);
    }
  };

  tpl->CloseAllDocuments();
  repaint();
  step();

  // One document and one (possibly unset) placement per saved device, in file order;
  // the child frame of each opened device (null for one that did not open).
  std::vector<QPointer<QMdiSubWindow>> frames;
  std::vector<std::optional<config::WindowPlacement>> placements;
  for (const config::DeviceEntry& entry : file.devices) {
    auto* doc = static_cast<CMarvaneDoc*>(tpl->OpenDocumentFile(true));
    step();
    bool opened = false;
    if (doc != nullptr) {
      config::withElement(entry.state, [&](const tinyxml2::XMLElement& element) {
        opened = doc->restoreDeviceState(&element, silent);
      });
    }
    step();
    placements.push_back(entry.placement);
    step();
    CView* view = doc != nullptr ? doc->GetFirstView() : nullptr;
    QMdiSubWindow* frame = view != nullptr ? view->GetParentFrame() : nullptr;
    if (doc != nullptr && (!opened || frame == nullptr)) {
      doc->OnCloseDocument();
      frame = nullptr;
    }
    frames.emplace_back(frame);
  }
  step();
  progress.reset();

  // The i-th device takes the i-th placement; the last placed window is activated.
  QMdiSubWindow* lastPlaced = nullptr;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    QMdiSubWindow* frame = frames[i].data();
    if (frame == nullptr) {
      continue;
    }
    if (placements[i]) {
      applyPlacement(*frame, *placements[i], mdi_->viewport()->rect(), false);
    } else {
      frame->show();
    }
    lastPlaced = frame;
  }
  if (lastPlaced != nullptr) {
    mdi_->setActiveSubWindow(lastPlaced);
    lastActive_ = lastPlaced;
  }
  CEventManager::instance().fire(ActiveDocumentChanged);
  return true;
}

bool CMainFrame::SaveConfiguration(const QString& path) {
  config::ConfigurationFile file;
  file.mainPlacement =
      placementOf(*this, isMaximized() || isMinimized() ? normalGeometry() : geometry());
  for (int id : config::kWrittenToolBars) {
    if (QToolBar* bar = toolBar(id)) {
      file.toolBars[id] = bar->isVisible();
    }
  }
  std::vector<CChildFrame*> frames = childFrames();
  std::reverse(frames.begin(), frames.end());  // bottom to top
  for (CChildFrame* frame : frames) {
    auto* doc = dynamic_cast<CMarvaneDoc*>(frame->GetActiveDocument());
    if (doc == nullptr) {
      continue;
    }
    config::DeviceEntry entry;
    entry.state = config::captureElement(
        "device", [doc](tinyxml2::XMLElement& element) { doc->saveDeviceState(&element); });
    const QRect normal =
        frame->isMaximized() || frame->isMinimized() ? frame->normalGeometry() : frame->geometry();
    entry.placement = placementOf(*frame, normal.isValid() ? normal : frame->geometry());
    file.devices.push_back(std::move(entry));
  }
  file.externalDevices = externalDevices_;
  return config::writeFileAtomically(path.toStdString(), file.print());
}

}  // namespace zorvi::server
