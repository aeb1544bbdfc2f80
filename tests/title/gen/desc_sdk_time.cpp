// The SDK's network-clock correction task: its constructor makes the task's finish event with the
// SDK's own CreateSystemEvent, GetFinishEvent hands that event out. StartTask and GetResult are
// the runtime's; the guest code is guest/sdk_time.cpp.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_sdk_time(Title &t) {
  TitleModule &m = t.sdk;
  m.fn("time_clock_task_ctor", "sdk_time_ClockTaskCtor", "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTaskC1Ev", 8);
  m.fn("time_clock_task_finish_event", "sdk_time_ClockTaskFinishEvent",
       "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask14GetFinishEventEv", 4);
}
