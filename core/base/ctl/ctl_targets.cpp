// The record of what the commands act on, replaced whole so that a command on the socket's
// thread never sees half of a new record.
#include <atomic>
#include <new>

#include "core/base/ctl/ctl.h"
#include "core/base/ctl/ctl_targets_int.h"

namespace {

constexpr CtlTargets empty = {};
std::atomic<const CtlTargets *> current{&empty};

// Every record ever set stays reachable: a command on another thread may still use an old one.
struct Kept {
  CtlTargets t;
  Kept *prev;
};
std::atomic<Kept *> kept{nullptr};

}  // namespace

void ctl_targets_set(const CtlTargets *t) {
  if (!t) {
    current.store(&empty, std::memory_order_release);
    return;
  }
  Kept *k = new (std::nothrow) Kept{*t, nullptr};
  if (!k) return;
  k->prev = kept.exchange(k, std::memory_order_acq_rel);
  current.store(&k->t, std::memory_order_release);
}

const CtlTargets *ctl_targets(void) { return current.load(std::memory_order_acquire); }
