// What the movie decoder needs of the SDK beyond its system events: putting a system event into
// a multi-wait through a holder. Guest code: guest/sdk_codec.cpp.
#include "tests/title/gen/title_desc.h"

void desc_sdk_codec(Title &t) {
  t.sdk.fn("os_init_multi_wait_holder", "sdk_os_InitializeMultiWaitHolder",
           "_ZN2vz2os25InitializeMultiWaitHolderEPNS0_19MultiWaitHolderTypeEPNS0_15SystemEventTypeE");
}
