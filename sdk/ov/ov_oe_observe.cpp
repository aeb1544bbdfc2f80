// Log lines around the game's own start-up functions and its address-space requests. The game's
// function runs unchanged; these only watch it.
#include "core/base/host.h"
#include "cpu/hostfn.h"

namespace {

void watch_allocate_address_region(Cpu *c) {
  u64 out = arg_x(c, 0), size = arg_x(c, 1);
  u32 result = (u32)rt_original(c);
  if (!(rt_trace & RT_TRACE_HOSTCALL)) return;
  u64 address = result == 0 && out ? *reinterpret_cast<const u64 *>(out) : 0;
  rt_log("AllocateAddressRegion size %#llx result %#x address %#llx", (unsigned long long)size, result,
         (unsigned long long)address);
}

void watch_allocate_memory_pages(Cpu *c) {
  u64 address = arg_x(c, 0), size = arg_x(c, 1);
  u32 result = (u32)rt_original(c);
  if (!(rt_trace & RT_TRACE_HOSTCALL)) return;
  rt_log("AllocateMemoryPages address %#llx size %#llx result %#x", (unsigned long long)address,
         (unsigned long long)size, result);
}

template <const char *Name>
void enter_return(Cpu *c) {
  rt_log("ENTER %s", Name);
  rt_original(c);
  rt_log("RETURN %s", Name);
}

constexpr char kOsInitialize[] = "vzosInitialize";
constexpr char kInitSdkModule[] = "vzinitInitializeSdkModule";
constexpr char kInitStartup[] = "vzinitStartup";
constexpr char kMain[] = "vzMain";

}  // namespace

HOST_OBSERVER("_ZN2vz2os21AllocateAddressRegionEPmm", watch_allocate_address_region);
HOST_OBSERVER("_ZN2vz2os19AllocateMemoryPagesEmm", watch_allocate_memory_pages);
HOST_OBSERVER(kOsInitialize, enter_return<kOsInitialize>);
HOST_OBSERVER(kInitSdkModule, enter_return<kInitSdkModule>);
HOST_OBSERVER(kInitStartup, enter_return<kInitStartup>);
HOST_OBSERVER(kMain, enter_return<kMain>);
