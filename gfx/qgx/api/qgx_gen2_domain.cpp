// Debug domain identifiers: unique per process, handed out from 1 in call order.
#include <atomic>

#include "gfx/qgx/procs/qgx_procs.h"

namespace {

std::atomic<u32> next{0};

void generate_domain_id(Cpu *c) { ret_x(c, (u64)(i64)(i32)(next.fetch_add(1, std::memory_order_relaxed) + 1)); }

}  // namespace

QGX_ENTRY(qgxDeviceGenerateDebugDomainId, generate_domain_id);
