// The SDK's multi-wait holder of a system event: the holder remembers the event and its readable
// handle, which a multi-wait would wait on.
#include "sdk_os.h"

namespace {

struct SdkMultiWaitHolder {
  u64 event;
  u32 readable;
  u32 kind;  // 1: a system event
};

}  // namespace

void sdk_os_InitializeMultiWaitHolder(Cpu *c) {
  SdkMultiWaitHolder &h = guest_ref<SdkMultiWaitHolder>(c->x[0]);
  h.event = c->x[1];
  h.readable = guest_ref<SdkSystemEvent>(c->x[1]).readable;
  h.kind = 1;
}
