// The device page: device, video format, frame rate, video norm and input channel.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "orbelin/velpane/controls_internal.h"

namespace Velpane {

using namespace Orbelin;

namespace {

// Frame rates as "30", "29.97", "7.5" (C form whatever the locale).
QString rateText(double fps) {
  // Works in whole hundredths so that floating-point error cannot reach the digits: 29.97 gives
  // 2997, split into 29 and 97, and 29.999 gives 3000, shown as "30".
  const long hundredths = std::lround(fps * 100.0);
  QString text = QString::number(hundredths / 100);
  const long frac = std::labs(hundredths % 100);
  if (frac != 0) {
    text += QLatin1Char('.');
    // A trailing zero is dropped and a leading one kept: 7.5 has the fraction 50 and becomes ".5",
    // while 12.05 has 5 and becomes ".05".
    text += frac % 10 == 0 ? QString::number(frac / 10) : QString::asprintf("%02ld", frac);
  }
  return text;
}

/// What the page restores on Cancel.
struct Settings {
  // An invalid item or a zero rate means there is nothing to restore for that setting.
  VideoCaptureDeviceItem device;
  VideoFormatItem format;
  VideoNormItem norm;
  AnalogChannelItem input;
  double fps = 0.0;
};

// Without a valid device the result stays empty, which apply() takes as "close the device".
Settings settingsOf(const Grabber& g) {
  Settings s;
  if (!g.isDevValid())
    return s;
  s.device = g.getDev();
  s.format = g.getVideoFormat();
  s.norm = g.getVideoNorm();
  s.input = g.getInputChannel();
  s.fps = g.getFPS();
  return s;
}

// Puts the grabber back to a snapshot. The order matters: the device must be open before anything
// can be set on it, and the norm goes before the format because a change of norm can leave the
// format invalid.
void apply(Grabber& g, const Settings& s) {
  if (!s.device.isValid()) {
    g.closeDev();
    return;
  }
  // Reopens only when another device is open or the same one is no longer valid. If opening fails,
  // the remaining settings are skipped.
  if (!(g.getDev() == s.device) || !g.isDevValid()) {
    if (!g.openDev(s.device))
      return;
  }
  if (s.norm.isValid())
    g.setVideoNorm(s.norm);
  if (s.format.isValid())
    g.setVideoFormat(s.format);
  if (s.input.isValid())
    g.setInputChannel(s.input.getIndex());
  // Asked for after the format is set, so the list belongs to the restored format. A device with
  // no choice of rates has a fixed one, which is not set.
  auto rates = g.getAvailableFPS();
  if (rates && !rates->empty() && s.fps > 0)
    g.setFPS(s.fps);
}

// Each choice is applied to the grabber at once, and fill() then reads back what the device
// accepted. OK therefore just closes the page, while Cancel restores the snapshot taken in the
// constructor.
class DevicePage : public QDialog {
 public:
  DevicePage(Grabber& grabber, QWidget* parent, const std::vector<std::wstring>& excluded)
      : QDialog(parent), grabber_(grabber), original_(settingsOf(grabber)) {
    setObjectName(QStringLiteral("DevicePage"));
    setWindowTitle(QStringLiteral("Device"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    device_ = combo("device");
    format_ = combo("videoFormat");
    rate_ = combo("frameRate");
    norm_ = combo("videoNorm");
    input_ = combo("inputChannel");
    form->addRow(QStringLiteral("Device:"), device_);
    form->addRow(QStringLiteral("Video norm:"), norm_);
    form->addRow(QStringLiteral("Video format:"), format_);
    form->addRow(QStringLiteral("Frame rate (FPS):"), rate_);
    form->addRow(QStringLiteral("Input channel:"), input_);
    layout->addLayout(form);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The window's own device is always offered, also when another device shares its
    // unique name.
    const VideoCaptureDeviceItem own =
        grabber_.isDevOpen() ? grabber_.getDev() : VideoCaptureDeviceItem();
    auto all = grabber_.getAvailableVideoCaptureDevices();
    for (const auto& d : *all) {
      const bool held =
          std::find(excluded.begin(), excluded.end(), d.getUniqueNameW()) != excluded.end();
      if (held && !(own.isValid() && d == own))
        continue;
      // Added together with the combo row, so row i is devices_[i]; held devices enter neither.
      // chooseDevice() and fill() rely on this match.
      devices_.push_back(d);
      device_->addItem(QString::fromStdWString(d.getDisplayNameW()));
    }
    fill();
    // activated is sent for the user's choices only, so fill() can clear and select rows without
    // starting these handlers.
    connect(device_, &QComboBox::activated, this, [this](int i) { chooseDevice(i); });
    connect(norm_, &QComboBox::activated, this, [this](int) {
      report(grabber_.setVideoNorm(norm_->currentText().toStdWString()));
      // A new norm may leave no valid format; the first one offered is then taken, as after
      // opening a device.
      if (!grabber_.getVideoFormat().isValid()) {
        auto formats = grabber_.getAvailableVideoFormats();
        if (formats && !formats->empty())
          grabber_.setVideoFormat(formats->front());
      }
      fill();
    });
    connect(format_, &QComboBox::activated, this, [this](int) {
      report(grabber_.setVideoFormat(format_->currentText().toStdWString()));
      fill();
    });
    connect(rate_, &QComboBox::activated, this, [this](int i) {
      // Chosen by row and not by text, because the text is rounded: 29.97003 is shown as "29.97"
      // but must be set exactly. The bounds check covers a list that has become shorter since it
      // was shown.
      auto rates = grabber_.getAvailableFPS();
      if (rates && i >= 0 && i < static_cast<int>(rates->size()))
        report(grabber_.setFPS((*rates)[static_cast<std::size_t>(i)]));
      fill();
    });
    connect(input_, &QComboBox::activated, this, [this](int i) {
      report(grabber_.setInputChannel(i));
      fill();
    });
  }

  // Escape and the window's close button arrive here as well as Cancel. If nothing was tried the
  // grabber is left alone, so a plain Cancel does not set the device up again.
  void reject() override {
    if (touched_)
      apply(grabber_, original_);
    QDialog::reject();
  }

 private:
  QComboBox* combo(const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
  }

  // A failed attempt counts as a change too, so Cancel then goes through apply(). The message
  // stays until a later choice succeeds.
  void report(bool ok) {
    touched_ = true;
    if (ok) {
      error_->hide();
      return;
    }
    error_->setText(QString::fromStdString(grabber_.getLastError().toString()));
    error_->show();
  }

  void chooseDevice(int index) {
    if (index < 0 || index >= static_cast<int>(devices_.size()))
      return;
    const VideoCaptureDeviceItem& chosen = devices_[static_cast<std::size_t>(index)];
    // Choosing the current device again does nothing, but one that is no longer valid gets another
    // attempt at opening.
    if (grabber_.isDevValid() && grabber_.getDev() == chosen)
      return;
    touched_ = true;
    if (!grabber_.openDev(chosen)) {
      // Copied before apply(), whose own calls on the grabber may replace the last error.
      const std::string why = grabber_.getLastError().toString();
      apply(grabber_, original_);  // keep the device the window had
      error_->setText(QStringLiteral("The device could not be opened: ") +
                      QString::fromStdString(why));
      error_->show();
    } else {
      error_->hide();
      if (!grabber_.getVideoFormat().isValid()) {
        auto formats = grabber_.getAvailableVideoFormats();
        if (formats && !formats->empty())
          grabber_.setVideoFormat(formats->front());
      }
    }
    // Runs after success and failure alike: after a failure it moves the device selection back to
    // whatever is open now.
    fill();
  }

  // Brings every list in line with the grabber.
  void fill() {
    // The device rows stay as the constructor built them and only their selection changes; the
    // other four lists are rebuilt, since a change in one setting can alter what the others offer.
    const bool valid = grabber_.isDevValid();
    int current = -1;
    for (std::size_t i = 0; valid && i < devices_.size(); ++i) {
      if (devices_[i] == grabber_.getDev())
        current = static_cast<int>(i);
    }
    // Stays -1, no selection, without a valid device or when the open one is not among the rows.
    device_->setCurrentIndex(current);

    format_->clear();
    if (valid) {
      auto formats = grabber_.getAvailableVideoFormats();
      const VideoFormatItem now = grabber_.getVideoFormat();
      for (std::size_t i = 0; formats && i < formats->size(); ++i) {
        format_->addItem(QString::fromStdWString((*formats)[i].toStringW()));
        if ((*formats)[i] == now)
          format_->setCurrentIndex(static_cast<int>(i));
      }
    }
    // A list without entries is disabled, here and for norm and input, so its handler cannot run.
    format_->setEnabled(format_->count() > 0);

    rate_->clear();
    if (valid) {
      auto rates = grabber_.getAvailableFPS();
      const double now = grabber_.getFPS();
      if (rates && !rates->empty()) {
        for (std::size_t i = 0; i < rates->size(); ++i) {
          rate_->addItem(rateText((*rates)[i]));
          // Rates are doubles and may differ slightly from the listed value: 29.97003 matches
          // 29.97, while 30 is 0.03 away and does not.
          if (std::fabs((*rates)[i] - now) < 0.001)
            rate_->setCurrentIndex(static_cast<int>(i));
        }
        rate_->setEnabled(true);
      } else {
        // A fixed rate (the norm's): shown, not chosen.
        if (now > 0)
          rate_->addItem(rateText(now));
        rate_->setEnabled(false);
      }
    } else {
      rate_->setEnabled(false);
    }

    norm_->clear();
    if (valid && grabber_.isVideoNormAvailableWithCurDev()) {
      auto norms = grabber_.getAvailableVideoNorms();
      const VideoNormItem now = grabber_.getVideoNorm();
      for (std::size_t i = 0; norms && i < norms->size(); ++i) {
        norm_->addItem(QString::fromStdWString((*norms)[i].toStringW()));
        if ((*norms)[i] == now)
          norm_->setCurrentIndex(static_cast<int>(i));
      }
    }
    norm_->setEnabled(norm_->count() > 0);

    input_->clear();
    if (valid && grabber_.isInputChannelAvailableWithCurDev()) {
      auto inputs = grabber_.getAvailableInputChannels();
      const AnalogChannelItem now = grabber_.getInputChannel();
      for (std::size_t i = 0; inputs && i < inputs->size(); ++i) {
        input_->addItem(QString::fromStdWString((*inputs)[i].toStringW()));
        if ((*inputs)[i] == now)
          input_->setCurrentIndex(static_cast<int>(i));
      }
    }
    input_->setEnabled(input_->count() > 0);
  }

  Grabber& grabber_;
  // Taken in the initializer list, before any choice can alter the grabber.
  const Settings original_;
  // Set by any attempt to change the grabber, successful or not; reject() restores only when it is
  // set.
  bool touched_ = false;
  std::vector<VideoCaptureDeviceItem> devices_;
  QComboBox* device_ = nullptr;
  QComboBox* format_ = nullptr;
  QComboBox* rate_ = nullptr;
  QComboBox* norm_ = nullptr;
  QComboBox* input_ = nullptr;
  QLabel* error_ = nullptr;
};

// Has the signature Grabber::setDevicePage() takes, and passes its arguments straight on.
bool runDevicePage(Grabber& grabber, QWidget* parent,
                   const std::vector<std::wstring>& excludedUniqueNames) {
  return showDevicePage(grabber, parent, excludedUniqueNames);
}

}  // namespace

// Blocks in a modal loop until the page closes. True means OK; on false, changes tried on the page
// have gone through the restore in reject(). The grabber must outlive the call.
bool showDevicePage(Grabber& grabber, QWidget* parent,
                    const std::vector<std::wstring>& excludedUniqueNames) {
  detail::assertGuiThread();
  DevicePage page(grabber, parent, excludedUniqueNames);
  return page.exec() == QDialog::Accepted;
}

// After this the grabber can open the page through the registered function. Creating a property
// sheet calls it as well.
void installDevicePage() {
  Grabber::setDevicePage(&runDevicePage);
}

}  // namespace Velpane
