// The modeless property sheet: one page per property group of the device.
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "orbelin/velpane/controls_internal.h"

namespace Velpane {

using namespace Orbelin;

namespace {

// The pages, in this order; items not named here go to "Other".
struct Group {
  // Also the tab's text, and so the topic handed to the help provider.
  const char* page;
  std::vector<GUID> items;
};

// Built on the first call, so the table does not depend on the order in which global objects are
// initialized. "Other" must stay last and empty, because groupOf() falls back to the last index.
// Its size also sets the length of the two arrays in build(): a new group means changing all of
// them.
const std::array<Group, 6>& groups() {
  static const std::array<Group, 6> kGroups = {{
      {"Image",
       {VCDID_Brightness, VCDID_Contrast, VCDID_Hue, VCDID_Saturation, VCDID_Sharpness, VCDID_Gamma,
        VCDID_ColorEnable, VCDID_WhiteBalance, VCDID_BacklightCompensation}},
      {"Exposure", {VCDID_Gain, VCDID_Exposure, VCDID_Iris}},
      {"Lens", {VCDID_Zoom, VCDID_Focus, VCDID_Pan, VCDID_Tilt, VCDID_Roll}},
      {"Trigger", {VCDID_TriggerMode}},
      {"Partial Scan", {VCDID_PartialScanOffset}},
      {"Other", {}},
  }};
  return kGroups;
}

std::size_t groupOf(const GUID& item) {
  const auto& all = groups();
  // Stops before the last group, which is the fallback: VCDID_Iris gives 1, and an item listed
  // nowhere gives 5.
  for (std::size_t g = 0; g + 1 < all.size(); ++g) {
    for (const GUID& id : all[g].items) {
      if (id == item)
        return g;
    }
  }
  return all.size() - 1;
}

// Lets unique_ptr return each control through the function that pairs with the create functions.
struct ItemDeleter {
  void operator()(IVelpaneItem* item) const { deleteVelpaneItem(item); }
};
using ItemPtr = std::unique_ptr<IVelpaneItem, ItemDeleter>;

}  // namespace

// Holds the window and the controls in it. The window may be destroyed by its parent before the
// sheet is, so both widget pointers are QPointers and the methods check them. The grabber,
// manager, trigger controller and help provider are borrowed and must stay valid as long as the
// sheet uses them.
class ModelessVCDPropertySheet {
 public:
  ModelessVCDPropertySheet(Grabber& grabber, QWidget* parent, IVCDUpdateManager* manager,
                           const QFont* font, ITriggerController* trigger, IHelpProvider* help)
      : grabber_(grabber), manager_(manager), trigger_(trigger), help_(help) {
    // Copied, so the caller's font need not outlive the call; rebuild() uses it again.
    if (font != nullptr) {
      font_ = *font;
      hasFont_ = true;
    }
    window_ = new QDialog(parent, Qt::Tool);
    window_->setObjectName(QStringLiteral("VCDPropertySheet"));
    window_->setModal(false);
    auto* layout = new QVBoxLayout(window_);
    tabs_ = new QTabWidget(window_);
    tabs_->setObjectName(QStringLiteral("pages"));
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window_);
    if (help_ != nullptr) {
      QPushButton* helpButton = buttons->addButton(QDialogButtonBox::Help);
      helpButton->setObjectName(QStringLiteral("help"));
      QObject::connect(buttons, &QDialogButtonBox::helpRequested, window_,
                       [this] { askForHelp(); });
      // The platform's help key does the same as the button; both exist only when a help provider
      // was given.
      auto* f1 = new QShortcut(QKeySequence::HelpContents, window_);
      QObject::connect(f1, &QShortcut::activated, window_, [this] { askForHelp(); });
    }
    // Closing only hides the window. The controls stay bound, and showing it again needs no
    // rebuild.
    QObject::connect(buttons, &QDialogButtonBox::rejected, window_, &QDialog::hide);
    layout->addWidget(buttons);
    // Comes last because it fills tabs_ and already needs the font and the borrowed pointers.
    build();
  }

  // The controls go while their pages still exist, then the window. If the parent has already
  // deleted the window, the pointer is null and the delete does nothing.
  ~ModelessVCDPropertySheet() {
    clear();
    delete window_.data();
  }
  ModelessVCDPropertySheet(const ModelessVCDPropertySheet&) = delete;
  ModelessVCDPropertySheet& operator=(const ModelessVCDPropertySheet&) = delete;

  QWidget* window() const { return window_.data(); }

  // Use after the device has changed. The current page is remembered by position, not by title:
  // after position 3, a device with only two pages leaves the new sheet on its first one.
  void rebuild() {
    const int page = tabs_ ? tabs_->currentIndex() : 0;
    clear();
    build();
    if (tabs_ && page >= 0 && page < tabs_->count())
      tabs_->setCurrentIndex(page);
  }

  bool tab(int direction) {
    if (!tabs_ || tabs_->count() < 2 || direction == 0)
      return false;
    const int n = tabs_->count();
    const int step = direction > 0 ? 1 : -1;
    // Only the sign of `direction` counts, and both ends wrap. Adding n before the second
    // remainder is needed because -1 % 4 is -1 in C++: from page 0 of 4, one step back gives -1,
    // then 3.
    tabs_->setCurrentIndex(((tabs_->currentIndex() + step) % n + n) % n);
    return true;
  }

 private:
  void askForHelp() {
    if (help_ == nullptr || !tabs_)
      return;
    help_->showHelp(tabs_->tabText(tabs_->currentIndex()).toStdWString());
  }

  void clear() {
    items_.clear();  // the controls first: their widgets live inside the pages
    if (!tabs_)
      return;
    // removeTab() takes a page out without deleting it, so each one is deleted here. The next page
    // then moves to index 0.
    while (tabs_->count() > 0) {
      QWidget* page = tabs_->widget(0);
      tabs_->removeTab(0);
      delete page;
    }
  }

  // Each control's widget is named "<item id>:<element id>/<kind>" (slider, edit, spin,
  // switch, button, combo) so that programs and tests can find it.
  IVelpaneItem* add(IVelpaneItem* item, const char* kind,
                    const smart_com<IVCDPropertyElement>& element, QGridLayout* grid, int row,
                    int column, int span = 1) {
    // items_ owns the control from here on. The widget itself belongs to its group box too, which
    // is why clear() empties items_ before it deletes the pages.
    items_.emplace_back(item);
    if (auto parentItem = element->getParent()) {
      item->getWindow()->setObjectName(
          QString::fromStdString(guidToString(parentItem->getItemID()) + ":" +
                                 guidToString(element->getElementID()) + "/" + kind));
    }
    if (hasFont_)
      item->setFont(font_);
    grid->addWidget(item->getWindow(), row, column, 1, span);
    // Done once the widget is named and placed. Binding reads the element and shows its first
    // state; without a manager each control rereads for itself after a write.
    item->bind(element.get(), manager_, 0);
    return item;
  }

  void build() {
    // The parent may have taken the window with it; the sheet is inert then.
    if (!window_ || !tabs_)
      return;
    QString title = QStringLiteral("Properties");
    const VideoCaptureDeviceItem dev = grabber_.getDev();
    if (dev.isValid())
      title = QString::fromStdWString(dev.getDisplayNameW()) + QStringLiteral(" Properties");
    window_->setWindowTitle(title);

    tVCDPropertyItemsPtr props = grabber_.getAvailableVCDProperties();
    // Null until the first item of a group turns up, so groups the device has nothing for get no
    // tab.
    std::array<QVBoxLayout*, 6> pages{};
    std::array<QWidget*, 6> pageWidgets{};
    if (props) {
      for (const auto& item : props->getItems()) {
        if (!item)
          continue;
        const std::size_t g = groupOf(item->getItemID());
        if (pages[g] == nullptr) {
          pageWidgets[g] = new QWidget;
          pages[g] = new QVBoxLayout(pageWidgets[g]);
        }
        addItem(item, pages[g]);
      }
    }
    // Tabs are added in a second pass so that they follow the order of groups(), whatever order
    // the device lists its items in.
    for (std::size_t g = 0; g < pages.size(); ++g) {
      if (pages[g] == nullptr)
        continue;
      // Takes up the spare height, keeping the boxes together at the top.
      pages[g]->addStretch(1);
      auto* scroll = new QScrollArea;
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      // Set after the page has its layout and content, as QScrollArea expects. The scroll area now
      // owns the page and the tab widget owns the scroll area, so deleting the tab's widget frees
      // it all.
      scroll->setWidget(pageWidgets[g]);
      tabs_->addTab(scroll, QString::fromLatin1(groups()[g].page));
    }
    // Also the case without a device. The label is an ordinary page, and the next clear() removes
    // it like the others.
    if (tabs_->count() == 0) {
      auto* none = new QLabel(dev.isValid() ? QStringLiteral("The device has no properties.")
                                            : QStringLiteral("No device is open."));
      none->setAlignment(Qt::AlignCenter);
      tabs_->addTab(none, QStringLiteral("Properties"));
    }
  }

  // One box per item with one row per element: name in column 0, slider in 1, which takes the
  // spare width, edit in 2 and spin in 3. A single control spans columns 1 to 3.
  void addItem(const smart_com<IVCDPropertyItem>& item, QVBoxLayout* page) {
    auto* box = new QGroupBox(QString::fromStdWString(item->getName()));
    auto* grid = new QGridLayout(box);
    grid->setColumnStretch(1, 1);
    const bool isTrigger = item->getItemID() == VCDID_TriggerMode;
    int row = 0;
    for (long e = 0; e < item->getElementCount(); ++e) {
      smart_com<IVCDPropertyElement> element = item->getElement(e);
      if (!element)
        continue;
      const bool hasList = static_cast<bool>(element->findInterface(IID_IVCDMapStringsProperty));
      const bool hasRange = static_cast<bool>(element->findInterface(IID_IVCDRangeProperty));
      const bool hasAbs = static_cast<bool>(element->findInterface(IID_IVCDAbsoluteValueProperty));
      const bool hasSwitch = static_cast<bool>(element->findInterface(IID_IVCDSwitchProperty));
      const bool hasButton = static_cast<bool>(element->findInterface(IID_IVCDButtonProperty));
      const QString name = QString::fromStdWString(element->getName());
      QWidget* parent = box;
      // An element can have several interfaces, and the first matching branch decides. A list gets
      // a combo unless there is also an absolute value, which brings the slider, edit and spin.
      // Switch and button count only when none of these exist, and need no label because they show
      // the name themselves.
      if (hasList && !hasAbs) {
        grid->addWidget(new QLabel(name, box), row, 0);
        add(createVelpaneCombo(parent, QRect()), "combo", element, grid, row, 1, 3);
      } else if (hasRange || hasAbs) {
        QString label = name;
        if (auto abs =
                element->findInterfaceT<IVCDAbsoluteValueProperty>(IID_IVCDAbsoluteValueProperty)) {
          // An element named "Value" with the unit "s" is labelled "Value (s)"; without a unit the
          // name stands alone.
          if (!abs->getUnit().empty())
            label += QStringLiteral(" (") + QString::fromStdWString(abs->getUnit()) + ")";
        }
        grid->addWidget(new QLabel(label, box), row, 0);
        add(createVelpaneSlider(parent, QRect()), "slider", element, grid, row, 1);
        IVelpaneItem* edit = add(createVelpaneEdit(parent, QRect()), "edit", element, grid, row, 2);
        edit->getWindow()->setFixedWidth(70);
        IVelpaneItem* spin = add(createVelpaneSpin(parent, QRect()), "spin", element, grid, row, 3);
        spin->getWindow()->setFixedWidth(18);
      } else if (hasSwitch) {
        IVelpaneItem* sw = createVelpaneSwitch(parent, QRect());
        // Only the value switch of the trigger item goes through the controller; other switches
        // write directly. The cast holds because createVelpaneSwitch() returns a class derived
        // from detail::Control.
        if (isTrigger && element->getElementID() == VCDElement_Value && trigger_ != nullptr)
          static_cast<detail::Control*>(sw)->setTriggerController(trigger_);
        add(sw, "switch", element, grid, row, 1, 3);
      } else if (hasButton) {
        add(createVelpaneButton(parent, QRect()), "button", element, grid, row, 1, 3);
      } else {
        // Skips the increment below, so an element without a known interface leaves no empty row.
        continue;
      }
      ++row;
    }
    page->addWidget(box);
  }

  Grabber& grabber_;
  IVCDUpdateManager* manager_;
  ITriggerController* trigger_;
  IHelpProvider* help_;
  QFont font_;
  bool hasFont_ = false;
  QPointer<QDialog> window_;
  QPointer<QTabWidget> tabs_;
  // The controls of all pages; must be emptied before the pages are deleted.
  std::vector<ItemPtr> items_;
};

// The caller owns the sheet and frees it with deleteModelessVCDPropertySheet(), also when `parent`
// has already destroyed the window.
ModelessVCDPropertySheet* createModelessVCDPropertySheet(Grabber& grabber, QWidget* parent,
                                                         IVCDUpdateManager* manager,
                                                         const QFont* font, bool startHidden,
                                                         ITriggerController* trigger,
                                                         IHelpProvider* help) {
  detail::assertGuiThread();
  installDevicePage();
  auto* sheet = new ModelessVCDPropertySheet(grabber, parent, manager, font, trigger, help);
  if (!startHidden)
    sheet->window()->show();
  return sheet;
}

// Works in place and returns the same pointer, or null for null. With `show` false the window
// keeps its current visibility.
ModelessVCDPropertySheet* rebuildModelessVCDPropertySheet(ModelessVCDPropertySheet* sheet,
                                                          bool show) {
  detail::assertGuiThread();
  if (sheet == nullptr)
    return nullptr;
  sheet->rebuild();
  if (show && sheet->window() != nullptr)
    sheet->window()->show();
  return sheet;
}

// Null for a null sheet, and also once the parent has destroyed the window.
QWidget* getModelessVCDPropertySheetHWND(ModelessVCDPropertySheet* sheet) {
  return sheet != nullptr ? sheet->window() : nullptr;
}

bool tabModelessVCDPropertySheet(ModelessVCDPropertySheet* sheet, int direction) {
  detail::assertGuiThread();
  return sheet != nullptr && sheet->tab(direction);
}

// A null sheet is allowed; deleting it does nothing.
void deleteModelessVCDPropertySheet(ModelessVCDPropertySheet* sheet) {
  detail::assertGuiThread();
  delete sheet;
}

}  // namespace Velpane
