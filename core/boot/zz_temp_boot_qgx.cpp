// TEMPORARY stand-in for the graphics bootstrap override of the display services, which are not
// in this tree yet: it answers no procedures and reports the first call as the boot event, so the
// --boot run can end at the game's first graphics request. Delete this file when the display and
// graphics bootstrap overrides arrive (they carry the real row of the same name).
#include <atomic>

#include "core/base/host.h"
#include "core/boot/boot.h"
#include "cpu/hostfn.h"

namespace {

std::atomic<int> first_call{1};

void bootstrap_loader(Cpu *c) {
  const char *name = c->x[0] ? reinterpret_cast<const char *>(c->x[0]) : "(null)";
  if (rt_config()->boot && first_call.exchange(0)) rt_boot_event("qgx", c, name);
  c->x[0] = 0;
}

}  // namespace

HOST_OVERRIDE("qgxBootstrapLoader", bootstrap_loader);
