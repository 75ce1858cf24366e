#pragma once
// The program's event bus. Documents, views, the recorder, the sequencer and the
// main frame fire numbered events; tool-bar controls, status dialogs and the main
// frame listen and rebuild themselves from the document named in the event.
//
// Threads: user-interface thread only (asserted in debug builds). Code that learns of
// a change on a camera library thread posts the event through its CGuiHandOff
// (server/camera/gui_handoff.h) and fires it there:
//   handOff.post([doc] { CEventManager::instance().fire(DocumentChanged); });
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvi::server {

class CDocument;

/// The events of the bus.
enum EventId : int {
  DocumentChanged = 1,        ///< the active document changed its state
  ActiveDocumentChanged = 2,  ///< another document (or none) became active
  ZoomChanged = 4,
  SequenceProgress = 6,
  StatusTick = 7,  ///< the main frame's one-second status tick
  ROIChanged = 8,
  ROITracking = 9,  ///< the ROI rectangle is being dragged (ROITrackingParam)
  AllEvents = 99,   ///< never fired; removeListener(AllEvents, l) removes l from every id
};

/// The parameter record of an event. Every record begins with these two fields.
struct EventParam {
  /// 1 in the record that a document passes with event 1 after it switched to another
  /// device; 0 everywhere else.
  unsigned char flag = 0;
  /// The document concerned, or null.
  CDocument* document = nullptr;
};

/// The record of event 9: the rectangle under the mouse, in image pixels.
struct ROITrackingParam : EventParam {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

class IEventListener {
 public:
  /// `param` is never null: when the firing code passes no record, it points to a
  /// record of zeros (flag 0, document null, and a zero rectangle for event 9).
  virtual void onEvent(int id, const EventParam* param) = 0;

 protected:
  virtual ~IEventListener() = default;
};

class CEventManager {
 public:
  CEventManager() = default;
  virtual ~CEventManager();
  CEventManager(const CEventManager&) = delete;
  CEventManager& operator=(const CEventManager&) = delete;

  /// The program's one event manager (lives until the process ends).
  static CEventManager& instance();

  /// Appends the listener to the id's list unless it is there already.
  void addListener(int id, IEventListener* listener);
  /// Removes the listener from the id's list; with AllEvents from every list.
  void removeListener(int id, IEventListener* listener);
  /// Calls onEvent on every listener of the id, in registration order. A listener that
  /// is removed while the event is being delivered (by itself or by another listener)
  /// is not called any more; one added meanwhile is called from the next event on.
  void fire(int id, const EventParam* param = nullptr);
  /// Calls onEvent of that one listener, registered or not.
  void sendEvent(IEventListener* listener, int id, const EventParam* param = nullptr);

  /// Whether the listener is in the id's list (AllEvents: in any list).
  bool isRegistered(int id, IEventListener* listener) const;

 private:
  using List = std::vector<IEventListener*>;
  mutable std::mutex mutex_;
  std::map<int, std::unique_ptr<List>> lists_;
};

/// Base of the tool-bar controls that follow the active document: it listens to event 2
/// from its construction on and, while a document is active, to event 1 as well.
class CDefaultEventListener : public IEventListener {
 public:
  /// With `tick` the listener also hears event 7 (from the first event 2 on) and calls
  /// tick. `manager` null means the program's event manager.
  explicit CDefaultEventListener(bool tick = false, CEventManager* manager = nullptr);
  virtual ~CDefaultEventListener();
  CDefaultEventListener(const CDefaultEventListener&) = delete;
  CDefaultEventListener& operator=(const CDefaultEventListener&) = delete;

  /// Event 1: update. Event 2: follow the record's document (listening to event 1 only
  /// while it is not null), then update. Event 7: tick. Other ids are ignored.
  void onEvent(int id, const EventParam* param) override;
  /// Refreshes the control from activeDocument.
  virtual void update() = 0;
  virtual void tick() {}

  CDocument* activeDocument() const { return activeDocument_; }
  bool tickOption() const { return tick_; }

 protected:
  CEventManager& eventManager() const { return *manager_; }
  CDocument* activeDocument_ = nullptr;

 private:
  CEventManager* manager_;
  bool tick_;
};

}  // namespace zorvi::server
