// The game's system events as the movie decoder uses them: made and signalled from the host
// through the kernel, cleared, polled and put into multi-waits through the game's own SDK.
#include <atomic>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/plat_thread.h"
#include "sdk/ov/ov_vp9_state.h"

namespace vp9 {
namespace {

// Events are created, bound and signalled from host threads by direct kernel and memory calls,
// while the other operations run the game's own SDK functions through rt_call at addresses found
// by mangled name. Callers take the whole set as a table of function pointers from events(), which
// a test can replace. events_ready() has to come before the runtime table's SDK operations,
// because those addresses are zero until look_up has stored them.
const char kSignal[] = "_ZN2vz2os17SignalSystemEventEPNS0_15SystemEventTypeE";
const char kClear[] = "_ZN2vz2os16ClearSystemEventEPNS0_15SystemEventTypeE";
const char kTryWait[] = "_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE";
const char kHolder[] =
    "_ZN2vz2os25InitializeMultiWaitHolderEPNS0_19MultiWaitHolderTypeEPNS0_15SystemEventTypeE";

u64 sdk_signal, sdk_clear, sdk_try_wait, sdk_holder;
PlatOnce looked_up;

u64 need(const char *name) {
  const u64 a = ldr_symbol(name);
  if (!a) rt_fatal("codec: SDK function %s not found", name);
  return a;
}

void look_up(void *) {
  sdk_signal = need(kSignal);
  sdk_clear = need(kClear);
  sdk_try_wait = need(kTryWait);
  sdk_holder = need(kHolder);
}

u64 rt_alloc() { return reinterpret_cast<u64>(mem_kernel_alloc(256, 16)); }
void rt_bind(Cpu *c, u64 ev) { kern_bind_system_event(c, ev, 1); }
void rt_signal(Cpu *c, u64 ev) { rt_call(c, sdk_signal, 1, ev); }
void rt_clear(Cpu *c, u64 ev) { rt_call(c, sdk_clear, 1, ev); }
// Only bit 0 of the returned register counts, so 0x100 gives 0 and 0x101 gives 1.
int rt_try_wait(Cpu *c, u64 ev) { return (int)(rt_call(c, sdk_try_wait, 1, ev) & 1); }
void rt_holder(Cpu *c, u64 holder, u64 ev) { rt_call(c, sdk_holder, 2, holder, ev); }

const Vp9Events kRuntime = {rt_alloc, rt_bind, rt_signal, rt_clear, rt_try_wait, rt_holder,
                            kern_signal_system_event};
std::atomic<const Vp9Events *> test_set{nullptr};

}  // namespace

const Vp9Events &events(void) {
  // The acquire pairs with the release store in vp9_test_events, so a thread that sees the pointer
  // also sees the table filled in before it was installed.
  const Vp9Events *e = test_set.load(std::memory_order_acquire);
  return e ? *e : kRuntime;
}

void events_ready(void) {
  // An installed test set skips the lookup, which would be fatal without the game's symbols.
  if (!test_set.load(std::memory_order_acquire)) plat_once(&looked_up, look_up, nullptr);
}

}  // namespace vp9

void vp9_test_events(const Vp9Events *e) { vp9::test_set.store(e, std::memory_order_release); }
