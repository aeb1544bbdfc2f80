// Test hooks of the socket layer: the host error table and the routing-table reader.
#pragma once

#include <cstddef>

#include "platform/plat_net.h"

// The portable reason of a host error number.
PlatNetErr posix_net_err_of(int host_errno);
// Records the calling thread's last failure from errno; always -1.
int posix_net_fail(void);
// Whether the routing table text (the kernel's /proc/net/route format) has an up route through
// a gateway leaving by the interface named name. Lines that do not parse are skipped.
int posix_route_has_gateway(const char *table, size_t len, const char *name);
