/*
 * Creates the main window's tool bars from the language module's button lists and puts live
 * controls in place of placeholder buttons. For each bar, build adds the plain buttons first,
 * because the later steps find placeholders by command id; then it embeds the controls and last
 * hangs menus on the drop-down buttons. Whatever is made is entered in a map under its id, and the
 * lookups return null for an unknown id. bindGainContrast changes groups that build has made, so
 * it has no effect before build.
 */
#include "server/app/tool_bars.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <algorithm>

#include "server/app/transparent_static.h"
#include "server/app/zoom_combo.h"
#include "server/camera/event_manager.h"
#include "server/controls/device_selectors.h"
#include "server/controls/property_groups.h"
#include "server/controls/vcd_control_group.h"
#include "server/framework/language_module.h"
#include "server/recording/recorder_controls.h"
#include "server/recording/sequence_status.h"

namespace zorvi::server {

namespace {

// The lists' widths fit their texts in a small dialog font. With the larger fonts of
// desktop styles a list grows until a typical entry shows whole.
int fittedWidth(int id, QWidget* control, int width) {
  const char* sample = nullptr;
  switch (id) {
    case selector_ids::kVideoNorm:
      sample = "NTSC_M";
      break;
    case selector_ids::kVideoFormat:
      sample = "UYVY (640x480)";
      break;
    case selector_ids::kInputChannel:
      sample = "Composite";
      break;
    case selector_ids::kFrameRate:
      sample = " 30.00";
      break;
    default:
      return width;
  }
  auto* combo = qobject_cast<QComboBox*>(control);
  // A control that is not a combo box has no arrow to allow for and keeps the table's width.
  if (combo == nullptr) {
    return width;
  }
  QStyleOptionComboBox option;
  option.initFrom(combo);
  const QFontMetrics metrics = combo->fontMetrics();
  const QSize text(metrics.horizontalAdvance(QString::fromLatin1(sample)), metrics.height());
  const int needed =
      combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width();
  // The style has added its frame and arrow to the bare text size. For kVideoNorm the table gives
  // 40: if the sample needs 85, the list becomes 85; if it needs 35, it stays at 40.
  return std::max(width, needed);
}

// The order of creation and also of the lines from top to bottom, since build puts a break before
// each bar but the first.
constexpr int kOrder[] = {212, 206, 215, 205, 203, 209, 208, 210, 211, 213};

// Buttons and menus of the drop-downs.
constexpr int kZoomBox = 32885;
constexpr int kFirstHiddenMainButton = 32871;  // with the item before it, and all after
constexpr int kButtonHeight = 22;
// The width of a tool bar button, to which a property group adds its own pixels.
constexpr int kButtonWidth = 23;
constexpr int kSnapSwitch = 32808;
constexpr int kSnapText = 254;
// Counted from 0 in the bar's action list, where separators count too.
constexpr int kSnapIndex = 7;
constexpr int kNextFile = 32800;

// One menu resource to hang on one button of one bar. addDropDown passes over a row whose button
// the bar does not have.
struct DropDown {
  int toolBar;
  int button;
  int menu;
};
constexpr DropDown kDropDowns[] = {
    {212, 32875, 221}, {212, 32903, 450}, {212, 32929, 457}, {215, 32933, 460}, {215, 32837, 219},
};

}  // namespace

// Rows give bar, control id, width and tool tip id. A positive width is the minimum handed to
// fittedWidth; with 0, embed sets no width. Tool tip id 0 means none. For captions and icons only
// the tool tip id is used, and they share it with their list: 1112 and kDevice both have 63001.
const std::vector<EmbeddedControl>& CToolBars::embeddedControls() {
  static const std::vector<EmbeddedControl> table = {
      {212, kZoomBox, 50, 63022},
      {215, 1112, 0, 63001},
      {215, selector_ids::kDevice, 190, 63001},
      {215, 1114, 16, 63002},
      {215, selector_ids::kVideoNorm, 40, 63002},
      {215, 1116, 16, 63003},
      {215, selector_ids::kVideoFormat, 110, 63003},
      {215, 1118, 0, 63004},
      {215, selector_ids::kInputChannel, 90, 63004},
      {215, 1120, 0, 63012},
      {215, selector_ids::kFrameRate, 40, 63012},
      {205, 32878, 0, 32876},
      {205, 32835, 90, 32876},
      {205, 32931, 0, 63008},
      {205, 32792, 180, 63008},
      {205, 32932, 0, 63010},
      {205, 32794, 269, 63010},
      {203, kSnapSwitch, 0, 0},
      {203, kNextFile, 590, 63020},
  };
  return table;
}

CToolBars::CToolBars(QMainWindow& frame, const CLanguageModule& language,
                     CAdvancedToolTipCtrl& toolTips, Hooks hooks, CEventManager* events)
    : frame_(frame),
      language_(language),
      toolTips_(toolTips),
      hooks_(std::move(hooks)),
      events_(events != nullptr ? events : &CEventManager::instance()) {}

CZorviToolBar* CToolBars::bar(int id) const {
  // find, unlike operator[], does not add an empty entry for an unknown id. The three lookups
  // below work the same way.
  auto it = bars_.find(id);
  return it == bars_.end() ? nullptr : it->second;
}

QWidget* CToolBars::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

QMenu* CToolBars::dropDownMenu(int button) const {
  auto it = menus_.find(button);
  return it == menus_.end() ? nullptr : it->second;
}

CVCDControlGroup* CToolBars::group(int controlId) const {
  auto it = groups_.find(controlId);
  return it == groups_.end() ? nullptr : it->second;
}

// Call this once: a second call would add another set of bars to the frame and point the maps at
// the new ones.
void CToolBars::build() {
  for (int id : kOrder) {
    CZorviToolBar* bar = makeBar(id);
    fillButtons(*bar);
    switch (id) {
      case 212:
        buildMain(*bar);
        break;
      case 215:
        buildDevice(*bar);
        break;
      case 205:
        buildCapture(*bar);
        break;
      case 203:
        buildSequence(*bar);
        break;
      case 206:
        break;  // buttons only
      default:
        // The remaining bars hold property groups; buildGroups picks the entries that carry the
        // bar's id.
        buildGroups(*bar);
        break;
    }
    for (const DropDown& d : kDropDowns) {
      if (d.toolBar == id) {
        addDropDown(*bar, d.button, d.menu);
      }
    }
    // Every tool bar takes a line of its own (they are about as wide as the window).
    if (!order_.empty() && order_.front() != bar) {
      frame_.addToolBarBreak(Qt::TopToolBarArea);
    }
    frame_.addToolBar(Qt::TopToolBarArea, bar);
    if (id != 212) {
      bar->hide();
    }
  }
}

CZorviToolBar* CToolBars::makeBar(int id) {
  // The frame is the parent and deletes the bar; bars_ and order_ only point to it.
  auto* bar = new CZorviToolBar(id, language_.string(id), &frame_);
  bars_[id] = bar;
  order_.push_back(bar);
  return bar;
}

void CToolBars::fillButtons(CZorviToolBar& bar) {
  const std::vector<int>* buttons = language_.toolBar(bar.id());
  // A bar without a button list stays empty here but can still receive controls.
  if (buttons == nullptr) {
    return;
  }
  for (int command : *buttons) {
    // Command 0 stands for a separator.
    if (command == 0) {
      bar.addSeparator();
      continue;
    }
    // An action supplied by the hook must carry its command id in data(), as the fallback below
    // does, because buildMain recognises the first button to hide by that value.
    QAction* action = hooks_.makeAction ? hooks_.makeAction(command, &bar) : nullptr;
    if (action == nullptr) {
      action = new QAction(language_.commandName(command), &bar);
      action->setData(command);
    }
    // QAction offers its text as tool tip when none was set, so a tool tip equal to the text
    // counts as missing. One with wording of its own is kept.
    if (action->toolTip().isEmpty() || action->toolTip() == action->text()) {
      action->setToolTip(language_.commandName(command));
    }
    bar.addAction(action);
    if (QWidget* button = bar.widgetForAction(action)) {
      button->setFixedHeight(kButtonHeight);
    }
  }
}

void CToolBars::addDropDown(CZorviToolBar& bar, int button, int menuId) {
  QAction* action = bar.button(button);
  auto* tool =
      action != nullptr ? qobject_cast<QToolButton*>(bar.widgetForAction(action)) : nullptr;
  // A missing button, or one whose place a control other than a tool button has taken, gets no
  // menu.
  if (tool == nullptr) {
    return;
  }
  QMenu* menu = hooks_.makeMenu ? hooks_.makeMenu(menuId, &bar) : nullptr;
  // Without a menu from the hook an empty one is attached, which aboutToShowMenu can fill.
  if (menu == nullptr) {
    menu = new QMenu(&bar);
  }
  menu->setObjectName(QStringLiteral("Menu%1").arg(menuId));
  menus_[button] = menu;
  // The hook runs before each opening, so entries can be brought up to date. The handler uses this
  // object, which must exist for as long as the menu can open.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [this, button, menu] {
    if (hooks_.aboutToShowMenu) {
      hooks_.aboutToShowMenu(button, menu);
    }
  });
  tool->setMenu(menu);
  // With this mode a click on the button still triggers its command; only the arrow beside it
  // opens the menu.
  tool->setPopupMode(QToolButton::MenuButtonPopup);
}

void CToolBars::registerToolTip(QWidget* control, int toolTipId) {
  if (toolTipId != 0) {
    toolTips_.addTool(control, language_.string(toolTipId));
  }
}

QWidget* CToolBars::embed(CZorviToolBar& bar, int id, QWidget* control) {
  const auto& table = embeddedControls();
  const auto it = std::find_if(table.begin(), table.end(), [&bar, id](const EmbeddedControl& c) {
    return c.toolBar == bar.id() && c.id == id;
  });
  control->setObjectName(QStringLiteral("Control%1").arg(id));
  if (it != table.end()) {
    if (it->width > 0) {
      // The control takes the placeholder's place at the table's width, or wider where its sample
      // text needs it.
      bar.replaceButton(id, control, fittedWidth(id, control, it->width));
    } else {
      bar.insertBefore(bar.button(id), control, id);
      // Once the control is inserted, the id may already lead to the control's own action;
      // comparing the widgets keeps that one from being removed.
      if (QAction* placeholder = bar.button(id);
          placeholder != nullptr && bar.widgetForAction(placeholder) != control) {
        bar.removeAction(placeholder);
      }
    }
    registerToolTip(control, it->toolTipId);
  } else {
    const int hint = control->sizeHint().width();
    // Without a table row the control's size hint decides. A widget that gives no hint reports -1,
    // and then its current width is used.
    bar.replaceButton(id, control, hint > 0 ? hint : control->width());
  }
  control->setFixedHeight(kButtonHeight);
  controls_[id] = control;
  return control;
}

// Puts a caption ahead of the control beforeId. The build functions call it before they embed that
// control, while its placeholder still marks the spot.
QWidget* CToolBars::addLabel(CZorviToolBar& bar, int beforeId, int labelId) {
  auto* label = new CTransparentStatic(language_.string(labelId) + QLatin1Char(' '), &bar);
  label->setObjectName(QStringLiteral("Control%1").arg(labelId));
  QAction* before = bar.button(beforeId);
  bar.insertBefore(before, label, labelId);
  for (const EmbeddedControl& c : embeddedControls()) {
    if (c.toolBar == bar.id() && c.id == labelId) {
      registerToolTip(label, c.toolTipId);
    }
  }
  controls_[labelId] = label;
  return label;
}

// Works like addLabel with a picture. iconStatic is the id the widget is registered under and
// iconResource the picture: in buildDevice, control 1114 shows icon 402.
QWidget* CToolBars::addIcon(CZorviToolBar& bar, int beforeId, int iconStatic, int iconResource) {
  auto* icon = new CTransparentStatic(language_.icon(iconResource), /*centred=*/true, &bar);
  icon->setObjectName(QStringLiteral("Control%1").arg(iconStatic));
  bar.insertBefore(bar.button(beforeId), icon, iconStatic);
  for (const EmbeddedControl& c : embeddedControls()) {
    if (c.toolBar == bar.id() && c.id == iconStatic) {
      registerToolTip(icon, c.toolTipId);
    }
  }
  controls_[iconStatic] = icon;
  return icon;
}

void CToolBars::buildMain(CZorviToolBar& bar) {
  // The buttons from the one before 32871 on only lend their images to others.
  const QList<QAction*> actions = bar.actions();
  for (qsizetype i = 0; i < actions.size(); ++i) {
    if (!actions[i]->isSeparator() && actions[i]->data().toInt() == kFirstHiddenMainButton) {
      // With 32871 at index 12 of 20 items, items 11 to 19 are hidden. At index 0 the signed i - 1
      // is -1, and max brings the start back to 0.
      for (qsizetype j = std::max<qsizetype>(i - 1, 0); j < actions.size(); ++j) {
        actions[j]->setVisible(false);
      }
      break;
    }
  }
  zoom_ = new CZoomCombo(&bar, events_);
  embed(bar, kZoomBox, zoom_);
  // The box must show "1600 %" beside its arrow.
  const int needed = zoom_->fontMetrics().horizontalAdvance(QStringLiteral("1600 %")) + 32;
  // This follows embed, which has applied the table's width of 50. If the text measures 45 pixels,
  // needed is 77 and the box is widened.
  if (zoom_->width() < needed) {
    zoom_->setFixedWidth(needed);
  }
}

void CToolBars::buildDevice(CZorviToolBar& bar) {
  // Label, icons and lists in table order; each goes before its list's placeholder.
  addLabel(bar, selector_ids::kDevice, 1112);
  embed(bar, selector_ids::kDevice, new CDevComboBox(&bar, events_));
  addIcon(bar, selector_ids::kVideoNorm, 1114, 402);
  embed(bar, selector_ids::kVideoNorm, new CVNormComboBox(&bar, events_));
  addIcon(bar, selector_ids::kVideoFormat, 1116, 433);
  embed(bar, selector_ids::kVideoFormat, new CVFormatComboBox(&bar, events_));
  addLabel(bar, selector_ids::kInputChannel, 1118);
  embed(bar, selector_ids::kInputChannel, new CInputComboBox(&bar, events_));
  addLabel(bar, selector_ids::kFrameRate, 1120);
  embed(bar, selector_ids::kFrameRate, new CFrameRateCombo(&bar, events_));
  // The two rotation buttons are 23 pixels wide: an arrow stands for their text, which
  // stays their tool tip.
  for (const auto& [rotate, arrow] : {std::pair{32833, u'\u21BA'}, std::pair{32834, u'\u21BB'}}) {
    if (QAction* action = bar.button(rotate)) {
      action->setToolTip(language_.commandName(rotate));
      action->setText(QString(QChar(arrow)));
      if (QWidget* button = bar.widgetForAction(action)) {
        button->setFixedWidth(23);
      }
    }
  }
}

void CToolBars::buildCapture(CZorviToolBar& bar) {
  addLabel(bar, 32835, 32878);
  embed(bar, 32835, new CMediaFileTypeComboBox(&bar, events_));
  addLabel(bar, 32792, 32931);
  embed(bar, 32792, new CCodecComboBox(&bar, events_));
  addLabel(bar, 32794, 32932);
  auto* file = new CAviFileEdit(&bar, events_);
  file->setReadOnly(true);
  embed(bar, 32794, file);
  // This text has no placeholder and no entry in controls_, so control() does not find it; its
  // object name identifies it.
  auto* time = new CAviTimeStatic(&bar, events_);
  time->setObjectName(QStringLiteral("RecordingTime"));
  bar.addWidget(time);
}

void CToolBars::buildSequence(CZorviToolBar& bar) {
  // The button at index 7 becomes the "snap first" switch.
  const QList<QAction*> actions = bar.actions();
  // A bar with fewer than eight actions has no placeholder, and the switch is then added without a
  // command.
  QAction* placeholder = actions.size() > kSnapIndex ? actions[kSnapIndex] : nullptr;
  snap_ = new QCheckBox(language_.string(kSnapText), &bar);
  snap_->setObjectName(QStringLiteral("Control%1").arg(kSnapSwitch));
  snap_->setFixedWidth(snap_->fontMetrics().horizontalAdvance(snap_->text()) + 35);
  snap_->setFixedHeight(kButtonHeight);
  if (placeholder != nullptr && !placeholder->isSeparator()) {
    QAction* command = placeholder;
    // The switch goes in while the placeholder still marks the position; only then is the
    // placeholder taken out.
    bar.insertBefore(placeholder, snap_, kSnapSwitch);
    // The switch stands for the button's command: its clicks trigger it, and the
    // command's state shows in the switch.
    bar.removeAction(placeholder);
    // The action now belongs to the switch and is deleted with it, so the two connections below
    // end together.
    command->setParent(snap_);
    QObject::connect(snap_, &QCheckBox::clicked, command, [command, this] {
      // The click has already flipped the box. On an unchecked command it shows a mark, this line
      // takes it off again, and the mark returns only if the triggered command becomes checked and
      // reports the change. setChecked does not emit clicked, so the handler is not entered again.
      snap_->setChecked(command->isChecked());  // the command decides the mark
      command->trigger();
    });
    QObject::connect(command, &QAction::changed, snap_, [command, this] {
      snap_->setEnabled(command->isEnabled());
      snap_->setChecked(command->isChecked());
      snap_->setToolTip(command->toolTip());
    });
  } else {
    bar.insertBefore(nullptr, snap_, kSnapSwitch);
  }
  // Entered by hand because the switch does not go through embed.
  controls_[kSnapSwitch] = snap_;
  auto* next = new CNextSeqFileStatic(&bar, events_);
  embed(bar, kNextFile, next);
}

void CToolBars::buildGroups(CZorviToolBar& bar) {
  // Text captions share one column, at least 55 pixels and as wide as the widest caption
  // (so that no caption is cut and the sliders of all bars line up); an edit field is
  // at least as wide as a value of as many digits as it was meant for.
  const QFontMetrics metrics = bar.fontMetrics();
  // Captions of all bars are measured, not just this one's; entries with an icon are left out. A
  // widest caption of 70 pixels gives 78, while one of 40 gives 48 and the column stays at 55.
  int captionWidth = 55;
  for (const PropertyGroupEntry& entry : property_groups::kAll) {
    if (entry.normalIcon == 0) {
      captionWidth =
          std::max(captionWidth, metrics.horizontalAdvance(language_.string(entry.controlId)) + 8);
    }
  }
  for (const PropertyGroupEntry& entry : property_groups::kAll) {
    if (entry.toolBar != bar.id()) {
      continue;
    }
    const QRect rect(0, 0, kButtonWidth + entry.extraWidth, kButtonHeight);
    // Eight pixels of table width stand for one digit: 40 means five. At 7 pixels a digit these
    // need 35 + 12 = 47, which wins over 40; at 5 pixels they need 37, and 40 stays. Width 0 is
    // passed on as 0.
    const int editWidth =
        entry.editWidth > 0
            ? std::max(
                  entry.editWidth,
                  metrics.horizontalAdvance(QString(entry.editWidth / 8, QLatin1Char('0'))) + 12)
            : 0;
    auto* group = new CVCDControlGroup(language_.string(entry.controlId).toStdWString(), entry.item,
                                       rect, &bar, entry.flags, editWidth, captionWidth, events_);
    group->setElements(entry.valueElement, entry.autoElement, entry.onePushElement);
    if (entry.normalIcon != 0) {
      group->setIcons(language_.icon(entry.normalIcon),
                      entry.disabledIcon != 0 ? language_.icon(entry.disabledIcon) : QIcon());
    }
    embed(bar, entry.controlId, group);
    // embed may have chosen another width, so the final size is set after it: an extraWidth of 200
    // gives 223 by 22 pixels.
    group->setFixedSize(rect.size());
    groups_[entry.controlId] = group;
  }
}

// Unswapped, group A controls contrast and group B gain; swapped, they trade places. Caption, item
// and icons change together so that a group does not show one property and set the other. Either
// group may be missing.
void CToolBars::bindGainContrast(bool swapped) {
  CVCDControlGroup* a = group(property_groups::kGroupA);
  CVCDControlGroup* b = group(property_groups::kGroupB);
  const auto bindContrast = [this](CVCDControlGroup& g) {
    g.setCaption(language_.string(property_groups::kGroupA).toStdWString());
    g.setItem(Orbelin::VCDID_Contrast);
    g.setIcons(language_.icon(401), language_.icon(421));
  };
  const auto bindGain = [this](CVCDControlGroup& g) {
    g.setCaption(language_.string(property_groups::kGroupB).toStdWString());
    g.setItem(Orbelin::VCDID_Gain);
    // Empty icons remove the contrast pictures an earlier binding may have left on this group.
    g.setIcons(QIcon(), QIcon());
  };
  if (a != nullptr) {
    swapped ? bindGain(*a) : bindContrast(*a);
    // rebind comes last, when the group already holds its new item.
    a->rebind();
  }
  if (b != nullptr) {
    swapped ? bindContrast(*b) : bindGain(*b);
    b->rebind();
  }
}

}  // namespace zorvi::server
