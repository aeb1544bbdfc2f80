// The programs drawn or dispatched last, and the report a device loss prints: the driver's fault
// information (once per process: a later loss reports the same fault), the breadcrumbs and the
// programs (every time).
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/diag/diag_int.h"

DrawRecent recent[RECENT_N];
std::atomic<u32> recent_at;

namespace {

constexpr u32 FAULT_RECORDS = 16;  // addresses and vendor records asked for at most

std::atomic<int> fault_done{0};
PFN_vkGetDeviceFaultInfoEXT test_fault_fn;

// The names are indexed by the Vulkan enum value, so their order must follow it. The unsigned cast
// sends negative values to "?" as well.
const char *address_type(VkDeviceFaultAddressTypeEXT t) {
  static const char *const names[] = {"none",
                                      "read invalid",
                                      "write invalid",
                                      "execute invalid",
                                      "instruction pointer unknown",
                                      "instruction pointer invalid",
                                      "instruction pointer fault"};
  return (u32)t < sizeof names / sizeof names[0] ? names[t] : "?";
}

// Each word is read whole, but a concurrent writer can leave the four words from two different
// keys.
void load_key(const u64 *k, u64 *out) {
  for (int i = 0; i < 4; i++) out[i] = __atomic_load_n(&k[i], __ATOMIC_RELAXED);
}

// 64 lower-case hexadecimal digits of a key, in its byte order.
void hex(const u64 *words, char *out) {
  static const char digits[] = "0123456789abcdef";
  u64 w[4];
  load_key(words, w);
  // Going through bytes prints the key as it lies in memory, whatever the byte order of the words.
  // The output needs 65 chars with the terminator.
  u8 k[32];
  memcpy(k, w, 32);
  for (int i = 0; i < 32; i++) {
    out[2 * i] = digits[k[i] >> 4];
    out[2 * i + 1] = digits[k[i] & 15];
  }
  out[64] = 0;
}

void fault_report(void) {
  const VkCtx *vk = vk_ctx();
  if (!test_fault_fn && !(vk && vk->has_device_fault)) return;
  // Taken after the support check, so a call without support does not use up the one report, and
  // before the query, so a failed query is not tried again.
  if (fault_done.exchange(1)) return;
  VkDevice dev = vk ? vk->device : VK_NULL_HANDLE;
  PFN_vkGetDeviceFaultInfoEXT fn = test_fault_fn;
  if (!fn) fn = (PFN_vkGetDeviceFaultInfoEXT)vkGetDeviceProcAddr(dev, "vkGetDeviceFaultInfoEXT");
  // The first call asks only for the counts; the second fills the arrays sized from them.
  VkDeviceFaultCountsEXT counts{VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT};
  if (!fn || fn(dev, &counts, nullptr) != VK_SUCCESS) {
    rt_log("vk: device fault: no information from the driver");
    return;
  }
  // More records than the arrays hold are cut to 16. The driver then answers VK_INCOMPLETE, which
  // is accepted below.
  if (counts.addressInfoCount > FAULT_RECORDS) counts.addressInfoCount = FAULT_RECORDS;
  if (counts.vendorInfoCount > FAULT_RECORDS) counts.vendorInfoCount = FAULT_RECORDS;
  // No vendor binary is asked for, so its pointer in info can stay null.
  counts.vendorBinarySize = 0;
  VkDeviceFaultAddressInfoEXT addr[FAULT_RECORDS] = {};
  VkDeviceFaultVendorInfoEXT vendor[FAULT_RECORDS] = {};
  VkDeviceFaultInfoEXT info{VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT};
  info.pAddressInfos = counts.addressInfoCount ? addr : nullptr;
  info.pVendorInfos = counts.vendorInfoCount ? vendor : nullptr;
  const VkResult r = fn(dev, &counts, &info);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
    rt_log("vk: device fault: no information from the driver (%d)", (int)r);
    return;
  }
  // One byte longer than the driver's field, so the text ends even if the driver filled it without
  // a terminator.
  char desc[VK_MAX_DESCRIPTION_SIZE + 1];
  memcpy(desc, info.description, VK_MAX_DESCRIPTION_SIZE);
  desc[VK_MAX_DESCRIPTION_SIZE] = 0;
  rt_log("vk: device fault: %s; %u addresses, %u vendor records", desc, counts.addressInfoCount,
         counts.vendorInfoCount);
  // The second call may rewrite the counts, so the array size is checked again.
  for (u32 i = 0; i < counts.addressInfoCount && i < FAULT_RECORDS; i++)
    rt_log("vk: device fault: %s at %#llx (precision %#llx)", address_type(addr[i].addressType),
           (unsigned long long)addr[i].reportedAddress, (unsigned long long)addr[i].addressPrecision);
  for (u32 i = 0; i < counts.vendorInfoCount && i < FAULT_RECORDS; i++) {
    char vd[VK_MAX_DESCRIPTION_SIZE + 1];
    memcpy(vd, vendor[i].description, VK_MAX_DESCRIPTION_SIZE);
    vd[VK_MAX_DESCRIPTION_SIZE] = 0;
    rt_log("vk: device fault: vendor %s, code %#llx, data %#llx", vd, (unsigned long long)vendor[i].vendorFaultCode,
           (unsigned long long)vendor[i].vendorFaultData);
  }
}

}  // namespace

// Draws in a row with the same first key share one entry: A, A, B, A is kept as A, B, A. Without a
// first key nothing is noted.
void recent_note(const GfxShader *vs, const GfxShader *fs) {
  const u8 *vk = vs ? gfx_shader_key(vs) : nullptr;
  if (!vk) return;
  u64 v[4], f[4] = {};
  memcpy(v, vk, 32);
  const u32 at = recent_at.load(std::memory_order_relaxed);
  // With nothing written there is no entry before, and at - 1 would wrap round to the last slot of
  // an empty ring.
  if (at) {
    u64 last[4];
    load_key(recent[(at - 1) % RECENT_N].key[0], last);
    if (memcmp(last, v, 32) == 0) return;
  }
  // Without a fragment key the second key is stored as zeros and has_fs as 0, which replaces
  // whatever the slot held before.
  const u8 *fk = fs ? gfx_shader_key(fs) : nullptr;
  if (fk) memcpy(f, fk, 32);
  DrawRecent &e = recent[at % RECENT_N];
  for (int i = 0; i < 4; i++) {
    __atomic_store_n(&e.key[0][i], v[i], __ATOMIC_RELAXED);
    __atomic_store_n(&e.key[1][i], f[i], __ATOMIC_RELAXED);
  }
  __atomic_store_n(&e.has_fs, (u64)(fk != nullptr), __ATOMIC_RELAXED);
  recent_at.store(at + 1, std::memory_order_relaxed);
}

// The fault details come at most once until a reset, while the breadcrumbs and the programs are
// printed on every call.
void vk_exec_recent_log(void) {
  fault_report();
  vk_hooks.crumbs_report();
  const u32 at = recent_at.load(std::memory_order_relaxed), n = at < RECENT_N ? at : RECENT_N;
  rt_log("vk_exec: the last %u programs drawn or dispatched with (oldest first; prepared SPIR-V keys):", n);
  // After 70 entries this runs from 6 to 69, that is slots 6 to 63 and then 0 to 5. Testing for
  // inequality keeps the loop right when the 32-bit counter wraps.
  for (u32 i = at - n; i != at; i++) {
    const DrawRecent &e = recent[i % RECENT_N];
    char a[65], b[65];
    hex(e.key[0], a);
    if (__atomic_load_n(&e.has_fs, __ATOMIC_RELAXED))
      hex(e.key[1], b);
    else
      b[0] = 0;
    rt_log("  %s %s", a, b);
  }
}

void diag_test_fault_fn(PFN_vkGetDeviceFaultInfoEXT fn) { test_fault_fn = fn; }

// The ring is cleared with a plain memset, so no recording thread may be running. A fault function
// set by a test stays in place.
void diag_test_reset(void) {
  memset(recent, 0, sizeof recent);
  recent_at.store(0);
  fault_done.store(0);
  diag_ind_test_reset();
  diag_repeat_test_reset();
}
