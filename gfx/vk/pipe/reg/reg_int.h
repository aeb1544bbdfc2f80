// Inner decisions of the registry's initialisation, for its tests.
#pragma once

#include "platform/plat_types.h"

// Whether vertex input is dynamic: setting is KZV_VK_DYN_VERTEX (null when unset), device_has
// whether the device offers it and the entry point resolved, vendor and api the device's vendor id
// and API version. *why (may be null) receives the reason for the log line when a device that has
// it is kept from using it, else null.
int reg_dyn_vertex(const char *setting, int device_has, u32 vendor, u32 api, const char **why);

struct VkPipeState;
struct VtxInput;
// The vertex input of a state from its vertex shader's input locations (key and dynamic state).
void reg_vertex_input(const VkPipeState *s, VtxInput *v);
