// The camera service's system event: where the game version would find no camera service, it
// gets a stand-in whose requests all fail, so that it carries on without a camera.
#include <atomic>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/memory/memory.h"
#include "core/patch/patch_int.h"
#include "cpu/hostfn.h"

namespace {

constexpr char kCreateSystemEvent[] = "_ZN2vz2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb";
// The stand-in: its first word points to its own virtual table 16 bytes in.
constexpr int kEntries = 64;
constexpr int kAbsentEntry = 27;
constexpr u64 kServiceBytes = 16 + 8 * kEntries;

std::atomic<u64> create_fn{0};

u64 create_system_event(void) {
  u64 fn = create_fn.load(std::memory_order_acquire);
  if (fn) return fn;
  fn = ldr_symbol(kCreateSystemEvent);
  if (!fn) rt_fatal("patches: vz::os::CreateSystemEvent not found");
  create_fn.store(fn, std::memory_order_release);
  return fn;
}

void install_stand_in(u64 pointer_at) {
  if (__atomic_load_n(reinterpret_cast<u64 *>(pointer_at), __ATOMIC_ACQUIRE) != 0) return;
  if (!camera_absent_fn || !camera_unavailable_fn) return;
  u64 *svc = static_cast<u64 *>(mem_kernel_alloc(kServiceBytes, 16));
  const u64 self = reinterpret_cast<u64>(svc);
  svc[0] = self + 16;
  for (int k = 0; k < kEntries; ++k) svc[2 + k] = k == kAbsentEntry ? camera_absent_fn : camera_unavailable_fn;
  u64 expected = 0;
  // Two threads creating the event at once install one stand-in.
  if (!__atomic_compare_exchange_n(reinterpret_cast<u64 *>(pointer_at), &expected, self, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
    mem_kernel_free(svc, kServiceBytes);
    return;
  }
  rt_log("patches: no camera: the camera service is a stand-in whose requests fail (KZV_CAMERA_SKIP)");
}

}  // namespace

void host_camera_event(Cpu *c) {
  const u64 fn = create_system_event();
  const u64 event = c->x[0];
  if (const u64 at = rt_main_addr(rt_version()->camera_service)) install_stand_in(at);
  c->x[0] = rt_call(c, fn, 3, event, 0, 0);
}
