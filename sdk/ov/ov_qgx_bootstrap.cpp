// The override of the SDK's graphics bootstrap: every API entry point is looked up by name in the
// procedure table; in a boot run the first call is the boot's last event.
#include <atomic>

#include "core/base/host.h"
#include "core/boot/rt_boot.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

std::atomic<int> first_call{1};

void ov_qgx_bootstrap(Cpu *c) {
  const char *name = c->x[0] ? reinterpret_cast<const char *>(c->x[0]) : "(null)";
  if (rt_config()->boot && first_call.exchange(0)) rt_boot_event("qgx", c, name);
  c->x[0] = qgx_proc_address(name);
}

}  // namespace

HOST_OVERRIDE("qgxBootstrapLoader", ov_qgx_bootstrap);
