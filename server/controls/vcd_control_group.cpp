/*
 * Shows one camera property as a caption with a slider, edit, spin, automatic switch, one-push
 * button and combo box. The constructor creates the controls that the computed layout has a place
 * for, so most control pointers may stay null. onEvent() follows the active document and calls
 * rebind(), which fetches the property items and passes them to bindTo(). There the elements of
 * item_ are looked up, their interfaces checked, and each control is bound to its element or to
 * nothing. usable_ and listMode_ keep the outcome for the caption and for the choice between combo
 * box and slider.
 */
#include "server/controls/vcd_control_group.h"

#include <QFontMetrics>
#include <QLabel>
#include <QRect>

#include "orbelin/velpane/velpane.h"
#include "server/document/marvane_doc.h"

namespace zorvi::server {

namespace {

// Label of the automatic-mode switch and the suffix of its tool tip.
const QString kSwitchLabel = QStringLiteral("Auto");
const QString kSwitchTipSuffix = QStringLiteral("(automatic)");

// QRect takes a width and a height here, while Box holds edges: left 10, top 0, right 40, bottom
// 20 gives a 30 x 20 rectangle at (10, 0).
QRect toRect(const Box& b) {
  return QRect(b.left, b.top, b.right - b.left, b.bottom - b.top);
}

// Passing null through lets updateToolTips() list controls that the layout left out.
QWidget* windowOf(Velpane::IVelpaneItem* item) {
  return item != nullptr ? item->getWindow() : nullptr;
}

}  // namespace

CVCDControlGroup::CVCDControlGroup(const std::wstring& caption, const Orbelin::GUID& item,
                                   const QRect& rect, QWidget* parent, int flags, int editWidth,
                                   int captionWidth, CEventManager* manager)
    : QWidget(parent),
      events_(manager != nullptr ? *manager : CEventManager::instance()),
      item_(item),
      valueElement_(Orbelin::VCDElement_Value),
      autoElement_(Orbelin::VCDElement_Auto),
      onePushElement_(Orbelin::VCDElement_OnePush),
      flags_(flags),
      caption_(caption) {
  using namespace group_flags;
  setGeometry(rect);
  setFocusPolicy(Qt::TabFocus);

  const QFontMetrics metrics(font());
  GroupLayoutInput in;
  // Child controls are placed in this widget's own coordinates, so the area starts at 0, 0
  // wherever rect lies in the parent.
  in.client = {0, 0, rect.width(), rect.height()};
  in.flags = flags;
  in.editWidth = editWidth;
  in.captionWidth = captionWidth;
  in.captionTextWidth = metrics.horizontalAdvance(QString::fromStdWString(caption));
  in.switchTextWidth = metrics.horizontalAdvance(kSwitchLabel);
  const GroupLayout layout = layoutControlGroup(in);

  captionText_ = new QLabel(QString::fromStdWString(caption), this);
  captionText_->setObjectName(QStringLiteral("captionText"));
  captionText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  captionText_->setGeometry(toRect(layout.captionText));
  captionIcon_ = new QLabel(this);
  captionIcon_->setObjectName(QStringLiteral("captionIcon"));
  captionIcon_->setGeometry(toRect(layout.captionIcon));

  if (layout.slider) {
    slider_ = Velpane::createVelpaneSlider(this, toRect(*layout.slider));
  }
  if (layout.edit) {
    edit_ = Velpane::createVelpaneEdit(this, toRect(*layout.edit));
    edit_->setFont(font());
    // Depends on the layout giving a spin box whenever it gives an edit field, since only the
    // latter is tested.
    spin_ = Velpane::createVelpaneSpin(this, toRect(*layout.spin));
  }
  if (layout.autoSwitch) {
    autoSwitch_ = Velpane::createVelpaneSwitch(this, toRect(*layout.autoSwitch));
    autoSwitch_->setFont(font());
  }
  if (layout.onePush) {
    onePush_ = Velpane::createVelpaneButton(this, toRect(*layout.onePush));
    onePush_->setFont(font());
  }
  // Created in every case, because only bindTo() finds out whether the property is a list; it
  // stays hidden until then.
  combo_ = Velpane::createVelpaneCombo(this, toRect(layout.combo));
  combo_->setFont(font());
  combo_->hide();

  showCaption();
  updateToolTips();
  // Nothing is bound until a document becomes active: the caption starts disabled.
  bindTo(nullptr, nullptr);
  // Comes last, when the controls that bindTo() works on have been created.
  events_.addListener(ActiveDocumentChanged, this);
}

CVCDControlGroup::~CVCDControlGroup() {
  // Listening ends before the controls are deleted, so that no event can bind a deleted one.
  events_.removeListener(AllEvents, this);
  for (auto* item : {slider_, edit_, spin_, autoSwitch_, onePush_, combo_}) {
    Velpane::deleteVelpaneItem(item);
  }
}

void CVCDControlGroup::showCaption() {
  // The normal icon alone decides: while it is null, as during construction, the caption is shown
  // as text.
  const bool icon = !normalIcon_.isNull();
  if (icon) {
    flags_ |= group_flags::kIconCaption;
  }
  captionText_->setVisible(!icon);
  captionIcon_->setVisible(icon);
}

void CVCDControlGroup::setIcons(const QIcon& normal, const QIcon& disabled) {
  normalIcon_ = normal;
  disabledIcon_ = disabled;
  showCaption();
  // usable_ still holds the result of the last bindTo(), so new icons need no new binding.
  const QIcon& shown = usable_ ? normalIcon_ : disabledIcon_;
  captionIcon_->setPixmap(shown.pixmap(32, 32));
}

void CVCDControlGroup::setCaption(const std::wstring& text) {
  caption_ = text;
  captionText_->setText(QString::fromStdWString(text));
  updateToolTips();
}

void CVCDControlGroup::updateToolTips() {
  const QString tip = QString::fromStdWString(caption_);
  for (QWidget* w : {static_cast<QWidget*>(captionText_), static_cast<QWidget*>(captionIcon_),
                     windowOf(slider_), windowOf(spin_), windowOf(combo_), windowOf(edit_)}) {
    if (w != nullptr) {
      w->setToolTip(tip);
    }
  }
  if (QWidget* w = windowOf(autoSwitch_)) {
    // With the caption "Gain" the switch gets "Gain (automatic)", while the other controls get
    // "Gain".
    w->setToolTip(tip + QLatin1Char(' ') + kSwitchTipSuffix);
  }
}

void CVCDControlGroup::setItem(const Orbelin::GUID& item) {
  item_ = item;
  rebind();
}

void CVCDControlGroup::setElements(const Orbelin::GUID& value, const Orbelin::GUID& autoMode,
                                   const Orbelin::GUID& onePush) {
  // All three are replaced before the single rebind, so no binding mixes old and new elements.
  valueElement_ = value;
  autoElement_ = autoMode;
  onePushElement_ = onePush;
  rebind();
}

void CVCDControlGroup::rebind() {
  auto* doc = dynamic_cast<CMarvaneDoc*>(activeDocument_);
  if (doc == nullptr) {
    bindTo(nullptr, nullptr);
    return;
  }
  // The local smart pointer keeps the items alive during bindTo(), which gets a raw pointer and
  // does not store it.
  const Orbelin::tVCDPropertyItemsPtr items = doc->grabber().getAvailableVCDProperties();
  bindTo(items.get(), doc->updateManager());
}

void CVCDControlGroup::bindTo(Orbelin::IVCDPropertyItems* items,
                              Velpane::IVCDUpdateManager* updates) {
  using Element = Orbelin::smart_com<Orbelin::IVCDPropertyElement>;
  // Null items give empty elements, so bindTo(nullptr, nullptr) takes the normal path and unbinds
  // whatever was bound before.
  const auto find = [items](const Orbelin::GUID& item, const Orbelin::GUID& element) {
    return items != nullptr ? items->findElement(item, element) : Element();
  };
  const Element value = find(item_, valueElement_);
  const Element autoMode = find(item_, autoElement_);
  const Element onePush = find(item_, onePushElement_);
  const auto has = [](const Element& e, const Orbelin::GUID& iid) {
    return e && static_cast<bool>(e->findInterface(iid));
  };
  OfferedInterfaces offered;
  // At most one value interface is reported, in the order absolute value, list, range. An element
  // with both map strings and a range therefore counts as a list, with offered.range false.
  offered.absoluteValue = has(value, Orbelin::IID_IVCDAbsoluteValueProperty);
  offered.list = !offered.absoluteValue && has(value, Orbelin::IID_IVCDMapStringsProperty);
  offered.range =
      !offered.absoluteValue && !offered.list && has(value, Orbelin::IID_IVCDRangeProperty);
  offered.autoSwitch = has(autoMode, Orbelin::IID_IVCDSwitchProperty);
  offered.onePush = has(onePush, Orbelin::IID_IVCDButtonProperty);
  const BindPlan plan = planBinding(offered);
  usable_ = plan.usable;
  listMode_ = plan.listMode;

  captionIcon_->setPixmap((usable_ ? normalIcon_ : disabledIcon_).pixmap(32, 32));
  for (QLabel* label : {captionText_, captionIcon_}) {
    // isHidden() tells which caption showCaption() has switched off. isVisible() would not do, as
    // it is also false while the parent window is not yet shown.
    if (!label->isHidden()) {
      label->setEnabled(usable_);
    }
    label->update();
  }

  // A control with no interface of its element stays bound to nothing.
  const auto bindItem = [updates](Velpane::IVelpaneItem* control, const Element& e) {
    if (control != nullptr) {
      control->bind(e.get(), e ? updates : nullptr, 0);
    }
  };
  // An element may exist and yet offer none of the three value interfaces; the value controls are
  // then bound to nothing.
  const Element noValue = plan.value != ValueInterface::None ? value : Element();
  bindItem(edit_, noValue);
  bindItem(spin_, noValue);
  bindItem(autoSwitch_, offered.autoSwitch ? autoMode : Element());
  bindItem(onePush_, offered.onePush ? onePush : Element());
  const auto setShown = [](Velpane::IVelpaneItem* control, bool shown) {
    if (control != nullptr) {
      shown ? control->show() : control->hide();
    }
  };
  // Either the combo box or the slider gets the value, and the other is unbound so that it does
  // not hold on to an element from an earlier binding.
  if (listMode_) {
    bindItem(slider_, Element());
    bindItem(combo_, value);
  } else {
    bindItem(slider_, noValue);
    bindItem(combo_, Element());
  }
  setShown(slider_, !listMode_);
  setShown(edit_, !listMode_);
  setShown(spin_, !listMode_);
  setShown(combo_, listMode_);
}

void CVCDControlGroup::onEvent(int id, const EventParam* param) {
  if (id == ActiveDocumentChanged) {
    // Document changes are listened to only while a document is active.
    events_.removeListener(DocumentChanged, this);
    activeDocument_ = param->document;
    if (activeDocument_ != nullptr) {
      events_.addListener(DocumentChanged, this);
    }
    rebind();
  } else if (id == DocumentChanged && param->flag != 0) {
    // A change with flag 0 leaves the bindings alone; any other value has the elements looked up
    // afresh.
    rebind();
  }
}

}  // namespace zorvi::server
