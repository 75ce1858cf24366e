#include "server/camera/event_manager.h"

#include <algorithm>

#include "server/camera/threads.h"

namespace zorvi::server {
namespace {

// The record handed to listeners when the firing code passes none: zeros, as large as
// the largest record, so that a listener of event 9 reads its rectangle as zeros too.
const ROITrackingParam kZeroRecord{};

const EventParam* orZero(const EventParam* param) {
  return param != nullptr ? param : &kZeroRecord;
}

}  // namespace

CEventManager::~CEventManager() = default;

CEventManager& CEventManager::instance() {
  // Never destroyed: listeners that live in other static objects may still remove
  // themselves while the process ends.
  static CEventManager* manager = new CEventManager;
  return *manager;
}

void CEventManager::addListener(int id, IEventListener* listener) {
  ZORVI_ASSERT_GUI_THREAD();
  if (listener == nullptr) {
    return;
  }
  std::lock_guard lock(mutex_);
  std::unique_ptr<List>& list = lists_[id];
  if (!list) {
    list = std::make_unique<List>();
  }
  if (std::find(list->begin(), list->end(), listener) == list->end()) {
    list->push_back(listener);
  }
}

void CEventManager::removeListener(int id, IEventListener* listener) {
  ZORVI_ASSERT_GUI_THREAD();
  auto removeFrom = [listener](List& list) {
    auto it = std::find(list.begin(), list.end(), listener);
    if (it != list.end()) {
      list.erase(it);
    }
  };
  std::lock_guard lock(mutex_);
  if (id == AllEvents) {
    for (auto& [key, list] : lists_) {
      removeFrom(*list);
    }
  } else if (auto it = lists_.find(id); it != lists_.end()) {
    removeFrom(*it->second);
  }
}

bool CEventManager::isRegistered(int id, IEventListener* listener) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, list] : lists_) {
    if ((id == AllEvents || key == id) &&
        std::find(list->begin(), list->end(), listener) != list->end()) {
      return true;
    }
  }
  return false;
}

void CEventManager::fire(int id, const EventParam* param) {
  ZORVI_ASSERT_GUI_THREAD();
  List snapshot;
  {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(id);
    if (it == lists_.end()) {
      return;
    }
    snapshot = *it->second;
  }
  // Delivered from a copy, so that listeners may add and remove listeners (themselves
  // too) from onEvent; each one is called only while it is still registered.
  for (IEventListener* listener : snapshot) {
    if (isRegistered(id, listener)) {
      listener->onEvent(id, orZero(param));
    }
  }
}

void CEventManager::sendEvent(IEventListener* listener, int id, const EventParam* param) {
  ZORVI_ASSERT_GUI_THREAD();
  if (listener != nullptr) {
    listener->onEvent(id, orZero(param));
  }
}

// ---- CDefaultEventListener ---------------------------------------------------------

CDefaultEventListener::CDefaultEventListener(bool tick, CEventManager* manager)
    : manager_(manager != nullptr ? manager : &CEventManager::instance()), tick_(tick) {
  manager_->addListener(ActiveDocumentChanged, this);
}

CDefaultEventListener::~CDefaultEventListener() {
  manager_->removeListener(AllEvents, this);
}

void CDefaultEventListener::onEvent(int id, const EventParam* param) {
  switch (id) {
    case DocumentChanged:
      update();
      break;
    case ActiveDocumentChanged:
      activeDocument_ = param != nullptr ? param->document : nullptr;
      if (activeDocument_ != nullptr) {
        manager_->addListener(DocumentChanged, this);
      } else {
        manager_->removeListener(DocumentChanged, this);
      }
      if (tick_) {
        manager_->addListener(StatusTick, this);
      }
      update();
      break;
    case StatusTick:
      tick();
      break;
    default:
      break;
  }
}

}  // namespace zorvi::server
