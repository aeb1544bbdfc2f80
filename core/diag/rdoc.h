// Frame captures by an outside graphics debugger's in-application interface: KZV_RDOC lists the
// presents whose following frame is captured, when the tool's library can be loaded.
#pragma once

#include "platform/plat_types.h"

// Reads the keys and, when frames are listed, loads the tool and readies it. Called before the
// Vulkan instance is made, so that the tool's layer sees it.
void rdoc_init(void);
// 1 once the tool's interface was obtained.
int rdoc_active(void);
// After present frame has finished: ends a capture started at the previous present and logs
// where it went, and starts one when frame + 1 is listed.
void rdoc_after_present(u64 frame);
