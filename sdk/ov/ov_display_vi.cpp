// The console's display service: one default display with one layer and one native window (small
// placeholder blocks the game only compares and passes back), the vsync event bound to the vsync
// thread, and HDR answers read live from the presenter.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "gfx/present/gfx_hdr.h"
#include "gfx/present/gfx_vsync.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_rows.h"

namespace {

constexpr u64 VI_BAD = 0xF601;  // the display service's answer to a call it cannot serve

PlatMutex lock;
enum { DISPLAY, LAYER, WINDOW };
u64 objs[3] GUARDED_BY(lock);  // made once by Initialize
int vi_ready GUARDED_BY(lock);

std::atomic<int> last_hdr{-1};  // the HDR flag last logged; -1 before the first query
PlatMutex lum_lock;
u32 last_lum[2][2] GUARDED_BY(lum_lock);  // standard, extended: the last pair logged

u64 placeholder() {
  void *p = mem_kernel_alloc(64, 16);
  if (!p) rt_fatal("vz::vi::Initialize: no kernel memory for the display objects");
  memset(p, 0, 64);
  return (u64)(uintptr_t)p;
}

// The object of that kind, 0 before Initialize.
u64 get(int kind) {
  plat_mutex_lock_shared(&lock);
  u64 r = vi_ready ? objs[kind] : 0;
  plat_mutex_unlock_shared(&lock);
  return r;
}

// Whether the caller names the object of that kind.
bool known(int kind, u64 addr) { return addr && addr == get(kind); }

void vi_initialize(Cpu *) {
  plat_mutex_lock(&lock);
  if (!vi_ready) {
    for (u64 &o : objs) o = placeholder();
    vi_ready = 1;
  }
  plat_mutex_unlock(&lock);
}

// OpenDefaultDisplay(out)
void open_default_display(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  u64 d = get(DISPLAY);
  if (!out || !d) return ret_x(c, VI_BAD);
  *out = d;
  ret_x(c, 0);
}

// CreateLayer(out, display)
void create_layer(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  if (!out || !known(DISPLAY, arg_x(c, 1))) return ret_x(c, VI_BAD);
  *out = get(LAYER);
  ret_x(c, 0);
}

// GetNativeWindow(out, layer)
void get_native_window(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  if (!out || !known(LAYER, arg_x(c, 1))) return ret_x(c, VI_BAD);
  *out = get(WINDOW);
  ret_x(c, 0);
}

// GetDisplayVsyncEvent(event, display): the game's event becomes a kernel system event that the
// vsync thread signals at every tick.
void get_display_vsync_event(Cpu *c) {
  u64 ev = arg_x(c, 0);
  if (!ev || !known(DISPLAY, arg_x(c, 1))) return ret_x(c, VI_BAD);
  kern_bind_system_event(c, ev, 1);
  gfx_vsync_bind(ev);
  ret_x(c, 0);
}

// QueryDisplayHdrStatus(on, format, peak, display)
void query_hdr_status(Cpu *c) {
  u8 *on = arg_p<u8>(c, 0);
  u32 *format = arg_p<u32>(c, 1);
  u16 *peak = arg_p<u16>(c, 2);
  u16 p = 0, white = 0;
  bool hdr = gfx_hdr_output(&p, &white);
  if (on) *on = hdr ? 1 : 0;
  if (format) *format = hdr ? 1 : 0;  // 1: HDR10
  if (peak) *peak = p;
  if (last_hdr.exchange(hdr ? 1 : 0) != (hdr ? 1 : 0))
    rt_log("vi: QueryDisplayHdrStatus -> %s (peak %u nits)", hdr ? "HDR10" : "SDR", (unsigned)p);
  ret_x(c, 0);
}

// QueryDisplayHdrPaperWhite(out, display)
void query_hdr_paper_white(Cpu *c) {
  u16 *out = arg_p<u16>(c, 0);
  u16 p = 0, white = 0;
  gfx_hdr_output(&p, &white);
  if (out) *out = white;
  ret_x(c, 0);
}

void luminance(Cpu *c, int which) {
  u32 a = (u32)arg_x(c, 1), b = (u32)arg_x(c, 2);
  plat_mutex_lock(&lum_lock);
  bool changed = last_lum[which][0] != a || last_lum[which][1] != b;
  last_lum[which][0] = a;
  last_lum[which][1] = b;
  plat_mutex_unlock(&lum_lock);
  if (changed) rt_log("vi: %s content luminance %u-%u nits", which ? "extended" : "standard", a, b);
  ret_x(c, 0);
}

// SetLayerNext...ContentLuminanceRangeMetadata(layer, a, b)
void standard_luminance(Cpu *c) { luminance(c, 0); }
void extended_luminance(Cpu *c) { luminance(c, 1); }

// QueryDisplayVrrSupported(out, display): the host presents at its own pace.
void query_vrr_supported(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  if (out) *out = 0;
  ret_x(c, 0);
}

// Capabilities and metadata the host display does not use.
void accepted(Cpu *c) { ret_x(c, 0); }

}  // namespace

HOST_OVERRIDE(ov_sym::vi_Initialize, vi_initialize);
HOST_OVERRIDE(ov_sym::vi_OpenDefaultDisplay, open_default_display);
HOST_OVERRIDE(ov_sym::vi_CreateLayer, create_layer);
HOST_OVERRIDE(ov_sym::vi_GetNativeWindow, get_native_window);
HOST_OVERRIDE(ov_sym::vi_GetDisplayVsyncEvent, get_display_vsync_event);
HOST_OVERRIDE(ov_sym::vi_QueryDisplayHdrStatus, query_hdr_status);
HOST_OVERRIDE(ov_sym::vi_QueryDisplayHdrPaperWhite, query_hdr_paper_white);
HOST_OVERRIDE(ov_sym::vi_SetLayerNextHdrStandard, standard_luminance);
HOST_OVERRIDE(ov_sym::vi_SetLayerNextHdrExtended, extended_luminance);
HOST_OVERRIDE(ov_sym::vi_QueryDisplayVrrSupported, query_vrr_supported);
HOST_OVERRIDE(ov_sym::vi_SetDisplayVrrCapability, accepted);
HOST_OVERRIDE(ov_sym::vi_SetLayerExtendedSwapInterval, accepted);
HOST_OVERRIDE(ov_sym::vi_ClearLayerExtendedSwapInterval, accepted);
// Not imported by this game version; answered the same way where another one does.
HOST_OVERRIDE("_ZN2vz2vi35SetLayerNextHdrContentGamutMetadataEPNS0_5LayerERKNS0_23HdrContentGamutMetadataE",
              accepted);
HOST_OVERRIDE("_ZN2vz2vi39SetLayerNextHdrAdjustableBezierMetadataEPNS0_5LayerERKNS0_27HdrAdjustableBezierMetadataE",
              accepted);
HOST_OVERRIDE("_ZN2vz2vi39SetLayerNextHdrToSdrToneMappingMetadataEPNS0_5LayerERKNS0_27HdrToSdrToneMappingMetadataE",
              accepted);
