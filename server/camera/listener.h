#pragma once
// Taking a listener off a grabber for good.
#include "orbelin/grabber.h"

namespace zorvi::server {

/// Removes the listener from every event of the grabber. When one of its callbacks is
/// running at that moment, returns only once that call has returned. The wait is short
/// and cannot deadlock: no callback of the program waits for another thread (they hand
/// their work over through gui_handoff.h), so a running call always finishes.
/// Afterwards the listener may be destroyed.
void detachListener(Orbelin::Grabber& grabber, Orbelin::GrabberListener* listener);

}  // namespace zorvi::server
