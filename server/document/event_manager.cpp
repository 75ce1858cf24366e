/*
 * Keeps a list of listener pointers per event number and calls them when that number is fired.
 * Registration skips duplicates, so a single removal silences a listener for an id. Firing walks a
 * copy of the list but checks each entry against the live one, because callbacks may change the
 * registrations. The lists hold bare pointers and take no lock.
 */
#include "server/document/event_manager.h"

#include <algorithm>

namespace zorvi::server {

CEventManager& CEventManager::instance() {
  static CEventManager manager;
  return manager;
}

CEventManager::~CEventManager() = default;

void CEventManager::addListener(int id, IEventListener* listener) {
  auto& list = listeners_[id];
  if (std::find(list.begin(), list.end(), listener) == list.end()) {
    list.push_back(listener);
  }
}

void CEventManager::removeListener(int id, IEventListener* listener) {
  auto removeFrom = [listener](std::vector<IEventListener*>& list) {
    auto it = std::find(list.begin(), list.end(), listener);
    if (it != list.end()) {
      list.erase(it);
    }
  };
  if (id == AllEvents) {
    for (auto& [key, list] : listeners_) {
      removeFrom(list);
    }
  } else if (auto it = listeners_.find(id); it != listeners_.end()) {
    removeFrom(it->second);
  }
}

void CEventManager::fire(int id, const EventParam* param) {
  static const EventParam zero{};
  auto it = listeners_.find(id);
  if (it == listeners_.end()) {
    return;
  }
  // A listener may add or remove listeners while it is called.
  const std::vector<IEventListener*> list = it->second;
  for (IEventListener* listener : list) {
    // A listener removed by an earlier callback of this round is still in the copy and may already
    // be destroyed, so it is looked up again here before the call.
    const auto& now = listeners_[id];
    if (std::find(now.begin(), now.end(), listener) != now.end()) {
      listener->onEvent(id, param != nullptr ? param : &zero);
    }
  }
}

void CEventManager::sendEvent(IEventListener* listener, int id, const EventParam* param) {
  static const EventParam zero{};
  if (listener != nullptr) {
    listener->onEvent(id, param != nullptr ? param : &zero);
  }
}

}  // namespace zorvi::server
