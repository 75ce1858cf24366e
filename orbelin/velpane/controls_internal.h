#pragma once
// The control classes behind IVelpaneItem and the update manager behind
// IVCDUpdateManager. User-interface thread only.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "orbelin/velpane/binding.h"
#include "orbelin/velpane/velpane.h"

namespace Velpane::detail {

/// Debug builds check that a Velpane object is used on the user-interface thread.
void assertGuiThread();

class Control;

class UpdateManager : public QObject, public IVCDUpdateManager {
  Q_OBJECT

 public:
  UpdateManager();
  ~UpdateManager() override;

  void refresh() override;
  void itemChanged(const Orbelin::GUID& itemId) override;
  void reset() override;
  void setPollInterval(int milliseconds) override;
  int getPollInterval() const override;

  void add(Control* control);
  void remove(Control* control);
  /// A control wrote its element (or found its device gone): every control of that item
  /// reads again.
  void controlWrote(const Orbelin::GUID& itemId);

 signals:
  /// After every poll of the timer (tests wait for it).
  void polled();

 private:
  template <class Pred>
  void updateWhere(Pred pred);

  QTimer timer_;
  std::vector<Control*> controls_;
};

class Control : public IVelpaneItem {
 public:
  explicit Control(QWidget* widget);
  ~Control() override;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  void show() override;
  void hide() override;
  QWidget* getWindow() const override { return widget_.data(); }
  void setFont(const QFont& font) override;
  bool bind(Orbelin::IVCDPropertyElement* element, IVCDUpdateManager* manager, int flags) override;
  bool isBound() const override { return binding_.isBound(); }
  Orbelin::smart_com<Orbelin::IVCDPropertyElement> getElement() const override {
    return binding_.element();
  }

  /// Reads the element again and shows it (always when `force`, else when it changed).
  void update(bool force = false);
  /// The manager unbinds its controls before a device change.
  void unbindByManager();
  /// The manager is being deleted.
  void managerGone() { manager_ = nullptr; }
  Orbelin::GUID itemId() const { return itemId_; }
  const ElementState& state() const { return binding_.state(); }

  /// The property sheet routes the trigger switch through the program's controller.
  void setTriggerController(ITriggerController* controller) { trigger_ = controller; }

 protected:
  /// Whether this kind of control can show something of the element.
  virtual bool canShow(const ElementState& s) const = 0;
  /// Shows the state in the widget (signals of the widget are blocked meanwhile).
  virtual void present(const ElementState& s) = 0;
  /// After a write: the manager (or the control itself) reads again.
  void afterWrite(WriteResult result);

  ElementBinding binding_;
  QPointer<QWidget> widget_;
  QPointer<UpdateManager> manager_;
  ITriggerController* trigger_ = nullptr;

 private:
  Orbelin::GUID itemId_;
};

}  // namespace Velpane::detail
