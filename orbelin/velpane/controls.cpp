// The six property controls.
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "orbelin/velpane/controls_internal.h"

namespace Velpane {

using Orbelin::smart_com;

namespace detail {

// ---- Control ------------------------------------------------------------------------------

Control::Control(QWidget* widget) : widget_(widget) {
  // Every public entry that touches widgets belongs on the user-interface thread; debug builds
  // check it here and in bind().
  assertGuiThread();
  // Disabled until update() finds a bound, writable element that this kind of control can show.
  widget->setEnabled(false);
  widget->show();
}

// Leaves the manager first, because its list holds plain pointers to controls. Both members are
// QPointers: a manager or widget that Qt has already destroyed reads as null, and deleting a null
// widget does nothing.
Control::~Control() {
  if (manager_)
    manager_->remove(this);
  delete widget_.data();
}

// The widget is also a child of the parent window and may be destroyed with it while this item
// lives on, hence the null check here and in the methods below.
void Control::show() {
  if (widget_)
    widget_->show();
}

void Control::hide() {
  if (widget_)
    widget_->hide();
}

void Control::setFont(const QFont& font) {
  if (widget_)
    widget_->setFont(font);
}

// Rebinding leaves the old manager before the element changes, so a control is never listed under
// two managers. A null element unbinds. The result is false also when the element is bound but has
// no interface this kind can show; the control then stays bound and listed, but disabled.
bool Control::bind(Orbelin::IVCDPropertyElement* element, IVCDUpdateManager* manager, int) {
  assertGuiThread();
  if (manager_)
    manager_->remove(this);
  // Null when no manager is given or when it is another implementation of the interface; the
  // control then has to reread by itself in afterWrite().
  manager_ = dynamic_cast<UpdateManager*>(manager);
  binding_.bind(smart_com<Orbelin::IVCDPropertyElement>(element));
  itemId_ = binding_.itemId();
  if (manager_ && binding_.isBound())
    manager_->add(this);
  // Forced, because binding_.bind() has already read the element and a second read would usually
  // report no change, leaving the widget with its old content.
  update(true);
  return binding_.isBound() && canShow(binding_.state());
}

// Called from the manager's side, so the control forgets the manager without calling its remove().
// The forced update then shows the unbound state, which disables the widget.
void Control::unbindByManager() {
  manager_ = nullptr;
  binding_.unbind();
  itemId_ = Orbelin::GUID_NULL;
  update(true);
}

// The one path from camera to widget: read, present, enable. Without `force` an unchanged element
// leaves the widget untouched, so repeated polls do not disturb it.
void Control::update(bool force) {
  const bool changed = binding_.read();
  if (!(changed || force) || !widget_)
    return;
  const ElementState& s = binding_.state();
  {
    // Setting a slider's value emits valueChanged, which its handler would take for a user's move
    // and write back to the camera.
    const QSignalBlocker block(widget_.data());
    present(s);
  }
  // A read-only element still shows its value but cannot be operated.
  widget_->setEnabled(canShow(s) && s.usable());
}

// Written and Refused take the same path: all controls of the item reread, so a slider, edit and
// spin on one element stay in step. Gone concerns the whole device and refreshes more than this
// item. Without a manager only this control rereads.
void Control::afterWrite(WriteResult result) {
  if (manager_) {
    if (result == WriteResult::Gone)
      manager_->refresh();  // the device is gone: every control learns it now
    else
      manager_->controlWrote(itemId_);
  }
  // Also when nothing changed: a refused write must not leave the widget showing the
  // user's value instead of the camera's.
  update(true);
}

namespace {

QString fromWide(const std::wstring& text) {
  return QString::fromStdWString(text);
}

// Empty when unbound, and also once the interfaces were dropped because the device is gone.
QString elementName(const ElementState& s, const smart_com<Orbelin::IVCDPropertyElement>& e) {
  if (!s.bound || !e)
    return {};
  return fromWide(e->getName());
}

// ---- Slider ---------------------------------------------------------------------------------

class Slider : public Control {
 public:
  explicit Slider(QWidget* parent) : Control(new QSlider(Qt::Horizontal, parent)) {
    auto* slider = static_cast<QSlider*>(widget_.data());
    // Because update() blocks the widget's signals, only moves by the user arrive here, and a drag
    // writes at each new position. The order range, absolute, switch must match the one
    // sliderModel() uses, or a position would be read on the wrong scale.
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int position) {
      const ElementState& s = binding_.state();
      if (s.hasRange)
        afterWrite(binding_.setValue(position));
      else if (s.hasAbsolute)
        afterWrite(binding_.setAbsolute(absoluteAtPosition(s, position)));
      else if (s.hasSwitch)
        afterWrite(binding_.setSwitch(position != 0));
    });
  }

 protected:
  bool canShow(const ElementState& s) const override {
    return s.hasRange || s.hasAbsolute || s.hasSwitch;
  }
  void present(const ElementState& s) override {
    auto* slider = static_cast<QSlider*>(widget_.data());
    const SliderModel m = sliderModel(s);
    // The range goes first because QSlider clamps a value to its current range. Going from 0..1 to
    // 10..200 with position 120, setting the value first would cut it to 1, and the new range
    // would then raise that to 10.
    slider->setRange(m.min, m.max);
    slider->setSingleStep(m.step);
    // A tenth of the range, but at least one step: 0..255 with step 1 pages by 25, while a
    // switch's 0..1 gives 0 and falls back to 1.
    slider->setPageStep(std::max(m.step, (m.max - m.min) / 10));
    slider->setValue(m.position);
  }
};

// ---- Edit -------------------------------------------------------------------------------------

class Edit : public Control {
 public:
  explicit Edit(QWidget* parent) : Control(new QLineEdit(parent)) {
    auto* edit = static_cast<QLineEdit*>(widget_.data());
    // editingFinished comes on Enter and on loss of focus, even when nothing was typed. The
    // modified flag is set by typing and cleared by setText(), so merely tabbing through the field
    // writes nothing.
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, edit] {
      if (!edit->isModified())
        return;
      // Cleared before the write: after Enter the field still has the focus, and present() would
      // otherwise take the text for unfinished typing and keep it instead of the camera's value.
      edit->setModified(false);
      const ElementState& s = binding_.state();
      const auto typed = parseEditText(edit->text().toStdWString());
      if (!typed || s.hasList) {
        update(true);  // not a number: show the camera's value again
        return;
      }
      // The absolute value wins when both interfaces exist. For a plain range the number is
      // rounded, halves away from zero: 12.6 becomes 13 and 2.5 becomes 3. Clamping is left to the
      // binding.
      if (s.hasAbsolute)
        afterWrite(binding_.setAbsolute(*typed));
      else if (s.hasRange)
        afterWrite(binding_.setValue(std::lround(*typed)));
    });
  }

 protected:
  bool canShow(const ElementState& s) const override {
    return s.hasRange || s.hasAbsolute || s.hasList;
  }
  void present(const ElementState& s) override {
    auto* edit = static_cast<QLineEdit*>(widget_.data());
    edit->setReadOnly(s.hasList && !s.hasAbsolute);
    // Do not overwrite what the user is typing.
    if (edit->hasFocus() && edit->isModified())
      return;
    const QString text = fromWide(editText(s));
    // Setting the text moves the cursor and drops the selection, so equal text is left alone.
    if (edit->text() != text)
      edit->setText(text);
    edit->setModified(false);
  }
};

// ---- Spin -----------------------------------------------------------------------------------

class Spin : public Control {
 public:
  explicit Spin(QWidget* parent) : Control(new QWidget(parent)) {
    QWidget* box = widget_.data();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(box);
    up_->setObjectName(QStringLiteral("up"));
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(box);
    down_->setObjectName(QStringLiteral("down"));
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
      // Holding a button down sends repeated clicks, each of them one step with its own write and
      // reread.
      b->setAutoRepeat(true);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      layout->addWidget(b);
    }
    QObject::connect(up_, &QToolButton::clicked, box, [this] { step(1); });
    QObject::connect(down_, &QToolButton::clicked, box, [this] { step(-1); });
  }

 protected:
  bool canShow(const ElementState& s) const override { return s.hasRange || s.hasAbsolute; }
  void present(const ElementState& s) override {
    // The child buttons send the clicks; block them too while showing.
    const QSignalBlocker blockUp(up_);
    const QSignalBlocker blockDown(down_);
    // The button pointing past a limit is disabled, so at value == max only down works. In an
    // unbound state all values are zero and both comparisons fail, which disables both.
    if (s.hasRange) {
      up_->setEnabled(s.value < s.max);
      down_->setEnabled(s.value > s.min);
    } else {
      up_->setEnabled(s.absValue < s.absMax);
      down_->setEnabled(s.absValue > s.absMin);
    }
  }

 private:
  void step(int steps) {
    const ElementState& s = binding_.state();
    // spinTarget() returns a double for both kinds. With a range value of 10 and delta 5, one step
    // up gives 15; rounding turns it back into a long. An absolute range of 0..50 moves by 0.5.
    const double target = spinTarget(s, steps);
    if (s.hasRange)
      afterWrite(binding_.setValue(std::lround(target)));
    else if (s.hasAbsolute)
      afterWrite(binding_.setAbsolute(target));
  }
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

// ---- Switch -----------------------------------------------------------------------------------

class Switch : public Control {
 public:
  explicit Switch(QWidget* parent) : Control(new QCheckBox(parent)) {
    auto* box = static_cast<QCheckBox*>(widget_.data());
    // clicked is not sent by setChecked(), and the box has already flipped its mark when it
    // arrives.
    QObject::connect(box, &QCheckBox::clicked, box, [this](bool checked) {
      if (trigger_ != nullptr && binding_.isBound()) {
        // The program switches its trigger itself (it stops live video around it); ask it
        // for the state it knows and switch to the opposite.
        ITriggerController* controller = trigger_;
        const bool on = !controller->getTrigger(binding_.switchInterface());
        controller->switchTrigger(binding_.switchInterface(), on);
        // Passed only to make the controls reread; the box then shows the switch state the element
        // reports, whatever mark the click left.
        afterWrite(WriteResult::Written);
        return;
      }
      afterWrite(binding_.setSwitch(checked));
    });
  }

 protected:
  bool canShow(const ElementState& s) const override { return s.hasSwitch; }
  void present(const ElementState& s) override {
    auto* box = static_cast<QCheckBox*>(widget_.data());
    box->setText(elementName(s, binding_.element()));
    box->setChecked(s.switchOn);
  }
};

// ---- Button -----------------------------------------------------------------------------------

class Button : public Control {
 public:
  explicit Button(QWidget* parent) : Control(new QPushButton(parent)) {
    auto* button = static_cast<QPushButton*>(widget_.data());
    // In a dialog an auto-default button can be pressed by Enter, so confirming a typed value in
    // an edit field could otherwise set off the camera's action.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this] { afterWrite(binding_.push()); });
  }

 protected:
  bool canShow(const ElementState& s) const override { return s.hasButton; }
  void present(const ElementState& s) override {
    auto* button = static_cast<QPushButton*>(widget_.data());
    const QString name = elementName(s, binding_.element());
    // When the device is gone the name can no longer be read, so the last caption stays. Unbinding
    // clears it.
    if (!name.isEmpty() || !s.bound)
      button->setText(name);
  }
};

// ---- Combo ------------------------------------------------------------------------------------

class Combo : public Control {
 public:
  explicit Combo(QWidget* parent) : Control(new QComboBox(parent)) {
    auto* combo = static_cast<QComboBox*>(widget_.data());
    // activated: only the user's choices, not the items set while showing.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [this](int index) { afterWrite(binding_.setValue(index)); });
  }

 protected:
  bool canShow(const ElementState& s) const override { return s.hasList; }
  // Row numbers equal the list indices of the element's value, which is why the activated index
  // can be written unchanged.
  void present(const ElementState& s) override {
    auto* combo = static_cast<QComboBox*>(widget_.data());
    QStringList items;
    if (s.hasList) {
      for (const auto& text : s.strings)
        items.push_back(fromWide(text));
    }
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
      shown.push_back(combo->itemText(i));
    // Refilled only when the texts differ, so a change of value alone just moves the selection.
    if (shown != items) {
      combo->clear();
      combo->addItems(items);
    }
    // An index outside the rows selects nothing: with three rows, value 3 gives -1.
    combo->setCurrentIndex(
        s.hasList && s.value >= 0 && s.value < combo->count() ? static_cast<int>(s.value) : -1);
  }
};

// A null rectangle leaves the geometry to a layout, as the property sheet does. The caller owns
// the returned item; the widget is also the parent's child.
template <class T>
IVelpaneItem* make(QWidget* parent, const QRect& rect) {
  auto* control = new T(parent);
  if (!rect.isNull())
    control->getWindow()->setGeometry(rect);
  return control;
}

}  // namespace
}  // namespace detail

IVelpaneItem* createVelpaneSlider(QWidget* parent, const QRect& rect) {
  return detail::make<detail::Slider>(parent, rect);
}
IVelpaneItem* createVelpaneEdit(QWidget* parent, const QRect& rect) {
  return detail::make<detail::Edit>(parent, rect);
}
IVelpaneItem* createVelpaneSpin(QWidget* parent, const QRect& rect) {
  return detail::make<detail::Spin>(parent, rect);
}
IVelpaneItem* createVelpaneSwitch(QWidget* parent, const QRect& rect) {
  return detail::make<detail::Switch>(parent, rect);
}
IVelpaneItem* createVelpaneButton(QWidget* parent, const QRect& rect) {
  return detail::make<detail::Button>(parent, rect);
}
IVelpaneItem* createVelpaneCombo(QWidget* parent, const QRect& rect) {
  return detail::make<detail::Combo>(parent, rect);
}

// Deletes the widget too if it still exists. Destroying the parent window does not free the item,
// so this call is needed in either case.
void deleteVelpaneItem(IVelpaneItem* item) {
  delete item;
}

}  // namespace Velpane
