#pragma once
// The histogram's one way from another thread to the user-interface thread: `call` runs
// there later, unless `context` is gone by then. Never blocks.
#include <QMetaObject>
#include <QObject>
#include <utility>

namespace zorvi::server {

template <class F>
void postToGui(QObject* context, F&& call) {
  QMetaObject::invokeMethod(context, std::forward<F>(call), Qt::QueuedConnection);
}

}  // namespace zorvi::server
