// The network-clock correction task as the SDK lays it out: a state word, then the finish event
// (a SystemEventType), which the constructor creates cleared and manual.
#include "sdk_os.h"

namespace {

constexpr u64 kTaskEvent = 0x10;  // the finish event's place in the task

}  // namespace

void sdk_time_ClockTaskCtor(Cpu *c) {
  GuestSaved saved(c);
  u64 self = c->x[0];
  guest_ref<u64>(self) = 0;
  c->x[0] = self + kTaskEvent;
  c->x[1] = 0;  // manual clear
  c->x[2] = 0;  // not inter-process
  sdk_os_CreateSystemEvent(c);
  c->x[0] = self;
}

void sdk_time_ClockTaskFinishEvent(Cpu *c) { c->x[0] += kTaskEvent; }
