/*
 * Takes a listener off a grabber and, unless removeListener reports success, yields until it is no
 * longer registered.
 */
#include "server/camera/listener.h"

#include <thread>

namespace zorvi::server {

void detachListener(Orbelin::Grabber& grabber, Orbelin::GrabberListener* listener) {
  if (grabber.removeListener(listener, Orbelin::GrabberListener::eALL)) {
    return;
  }
  while (grabber.isListenerRegistered(listener, Orbelin::GrabberListener::eALL)) {
    std::this_thread::yield();
  }
}

}  // namespace zorvi::server
