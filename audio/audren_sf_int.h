// Test seams of the audio service objects.
#pragma once

#include "platform/plat_types.h"

// Called by QueryAudioDeviceEvent after it made its own event and before it tries to install
// it (mine is that event's writable handle), or null. Tests run a second caller here to lose
// the race on purpose.
extern void (*audren_sf_event_race)(u32 mine);
