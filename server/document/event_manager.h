#pragma once
// The program's event bus: documents, views and the main frame fire numbered
// events; controls and tool windows that show a document's state listen.
#include <map>
#include <vector>

namespace zorvi::server {

class CDocument;

enum EventId : int {
  DocumentChanged = 1,
  ActiveDocumentChanged = 2,
  ZoomChanged = 4,
  SequenceProgress = 6,
  StatusTick = 7,
  ROIChanged = 8,
  ROITracking = 9,
  AllEvents = 99,
};

/// The parameter record of an event. Event 9 appends a rectangle.
struct EventParam {
  unsigned char flag = 0;  // 1 after a device switch (event 1)
  CDocument* document = nullptr;
};

struct ROITrackingParam : EventParam {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class IEventListener {
 public:
  virtual void onEvent(int id, const EventParam* param) = 0;

 protected:
  virtual ~IEventListener() = default;
};

class CEventManager {
 public:
  static CEventManager& instance();
  virtual ~CEventManager();

  void addListener(int id, IEventListener* listener);
  /// Removes the listener from the id's list; with AllEvents from every list.
  void removeListener(int id, IEventListener* listener);
  /// Calls every listener of the id in registration order (a zero record when
  /// `param` is null).
  void fire(int id, const EventParam* param = nullptr);
  void sendEvent(IEventListener* listener, int id, const EventParam* param = nullptr);

 private:
  std::map<int, std::vector<IEventListener*>> listeners_;
};

}  // namespace zorvi::server
