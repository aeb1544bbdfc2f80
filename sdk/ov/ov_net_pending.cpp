// The local-network service is not built yet: no LAN.
#include "sdk/ov/ov_net.h"

int ov_lan_address(u32 *, u32 *) { return -1; }
int ov_lan(void) { return 0; }
