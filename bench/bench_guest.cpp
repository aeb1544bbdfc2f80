// One seal of the dispatcher for all the benchmarks' modules, in ascending address order.
#include "bench/bench_guest.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "cpu/hostfn_int.h"

namespace {

std::vector<const RtModule *> &modules() {
  static std::vector<const RtModule *> m;
  return m;
}

}  // namespace

int bench_add_module(const RtModule *m) {
  modules().push_back(m);
  return 0;
}

void bench_seal(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<const RtModule *> &m = modules();
    std::sort(m.begin(), m.end(), [](const RtModule *a, const RtModule *b) { return a->base < b->base; });
    std::vector<RtModule> rows;
    for (const RtModule *p : m) rows.push_back(*p);
    hostfn_seal_modules(rows.data(), (int)rows.size());
  });
}
