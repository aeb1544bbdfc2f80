// What the local-network service tells the rest of the runtime.
#pragma once

#include "platform/plat_types.h"

// The LAN IPv4 address and mask (network byte order) the game is given: 0, or -1 when the host
// has no interface with a local network address.
int ov_lan_address(u32 *ip, u32 *mask);
// Whether LAN play is on (KZV_LAN), read anew on every call.
int ov_lan(void);
