// Device entry points: initialisation, the property table, handle packing and the modes.
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

// Answers the device calls from a constant table, from the ids passed in and from a few fields of
// the device record. Property reads use one base table and a short list of rows that differ from
// version 180 on. Handles are packed from ids alone, without a look at the device. Modes are
// stored in the record, and the depth mode is also copied to a process-wide flag.
constexpr u32 kProps = 170;

// The answers of the first release, by property number.
constexpr i32 devinfo_100[kProps] = {
    231, 16, 14, 65536, 256, 8, 32, 4, 16, 32, 16, 4, 4, 4, 32, 32, 32, 256, 256, 4, 8, 512, 256, 2, 256, 4096,
    16384, 16, 1024, 1024, 64, 1024, 2147483647, 65535, 65535, 8, 1048576, 4096, 16, 4096, 1, 1, 1, 262144, 16,
    2048, 201, 201, 11, 0, 1, 8, 8, 4, 32, 128, 32, 128, 65536, 1, 4, 16384, 134217728, 2048, 16384, 16384, 1, 1,
    1, 1, 5, 1, 1, 1, 1, 1, 1, 16, 2048, 32, 4096, 65536, 65536, 256, 16384, 262144, 4096, 1, 4, 2, 0, 4096, 16384,
    4096, 128, 32, 65535, 1, 0, 256, 16, 65535, 65535, 256, 1, 16, 16, 16, 1, 1, 1, 256, 0, 16, 8, 16, 32, 31,
    536870912, 16777216, 16777216, 1073741824, 32, 1, 64, 0, 1, 65535, 32, 32, 65535, 512, 256, 32, 16383, 0, 8,
    0, 0, 4, 256, 16, 0, 1, 31, 0, 64, 1, 58368, 24576, 0, 256, 131072, 0, 0, 0, 201, 11, 201, 11, 163840, 8, 4,
    256, 256, 4, 65536, 201, 5, 1};
static_assert(sizeof devinfo_100 / sizeof devinfo_100[0] == kProps);

// The later release answers differently in these rows only.
struct Diff {
  u32 row;
  i32 value;
};
// Row 1, for example, answers 16 below version 180 and 39 from it on.
constexpr Diff devinfo_180_diff[] = {{1, 39},           {48, 20},      {127, 2147483647}, {130, 4194303},
                                     {152, 262144},     {157, 14},     {159, 20}};

dev_t_ *dev_of(Cpu *c) { return arg_p<dev_t_>(c, 0); }

// The format must take exactly one string, since what is the only argument passed on.
void trace(const char *fmt, const char *what) {
  if (rt_trace & RT_TRACE_GFX) rt_log(fmt, what);
}

}  // namespace

i32 qgx_device_integer(int version, u32 prop) {
  // Valid rows are 0 to 169. The type is unsigned, so a negative number from the game arrives as a
  // huge one and stops here too.
  if (prop >= kProps) rt_fatal("qgx: unsupported QGX device property %#x", prop);
  // A row missing from the list falls through to the base table.
  if (version >= 180)
    for (const Diff &d : devinfo_180_diff)
      if (d.row == prop) return d.value;
  return devinfo_100[prop];
}

static void qgx_impl_qgxDeviceBuilderSetDefaults(Cpu *c) { arg_p<dev_builder_t>(c, 0)->flags = 0; }
QGX_ENTRY(qgxDeviceBuilderSetDefaults, qgx_impl_qgxDeviceBuilderSetDefaults);

static void qgx_impl_qgxDeviceBuilderSetFlags(Cpu *c) { arg_p<dev_builder_t>(c, 0)->flags = (u32)arg_x(c, 1); }
QGX_ENTRY(qgxDeviceBuilderSetFlags, qgx_impl_qgxDeviceBuilderSetFlags);

static void qgx_impl_qgxDeviceInitialize(Cpu *c) {
  dev_t_ *d = dev_of(c);
  const dev_builder_t *b = arg_p<dev_builder_t>(c, 1);
  *d = dev_t_{};
  // Set after the whole record was cleared, so modes and debug callback of an earlier use are
  // gone. The process-wide depth flag is not touched here.
  d->magic = QGX_DEV_MAGIC;
  d->flags = b->flags;
  if (rt_trace & RT_TRACE_GFX)
    rt_log("qgx: DeviceInitialize %p flags %#x, back end %s", (void *)d, d->flags, gfx_backend()->name);
  ret_x(c, 1);
}
QGX_ENTRY(qgxDeviceInitialize, qgx_impl_qgxDeviceInitialize);

// Only the magic goes; the other fields keep their values until the next initialisation.
static void qgx_impl_qgxDeviceFinalize(Cpu *c) { dev_of(c)->magic = 0; }
QGX_ENTRY(qgxDeviceFinalize, qgx_impl_qgxDeviceFinalize);

void qgx_impl_qgxDeviceGetInteger(Cpu *c) {
  u32 prop = (u32)arg_x(c, 1);
  // An unknown property is fatal inside this call, before the game's result word is written.
  i32 v = qgx_device_integer(rt_version()->number, prop);
  *arg_p<i32>(c, 2) = v;
  if (rt_trace & RT_TRACE_GFX) rt_log("qgx: DeviceGetInteger %#x -> %d", prop, v);
}
QGX_ENTRY(qgxDeviceGetInteger, qgx_impl_qgxDeviceGetInteger);

// Fast clears need no registration here: every clear is recorded with its value.
static void qgx_impl_register_fast_clear(Cpu *c) { ret_x(c, 0); }
QGX_ENTRY(qgxDeviceRegisterFastClearColor, qgx_impl_register_fast_clear);
QGX_ENTRY(qgxDeviceRegisterFastClearColori, qgx_impl_register_fast_clear);
QGX_ENTRY(qgxDeviceRegisterFastClearColorui, qgx_impl_register_fast_clear);
QGX_ENTRY(qgxDeviceRegisterFastClearDepth, qgx_impl_register_fast_clear);

// A texture handle: the sampler id in bits 20 and up, the texture id below.
void qgx_impl_qgxDeviceGetTextureHandle(Cpu *c) {
  i32 tex = (i32)arg_x(c, 1), samp = (i32)arg_x(c, 2);
  // The unsigned casts refuse negative ids as well: -1 becomes 0xFFFFFFFF. The limits are 20 bits
  // for the texture and 12 for the sampler, so the two fields cannot overlap and the handle fits
  // in 32 bits.
  if ((u32)tex > 0xFFFFFu || (u32)samp > 4095u) rt_fatal("qgx: texture handle ids out of range %d/%d", tex, samp);
  // Texture 5 with sampler 3 gives 0x300005.
  ret_x(c, (u64)(u32)samp << 20 | (u32)tex);
}
QGX_ENTRY(qgxDeviceGetTextureHandle, qgx_impl_qgxDeviceGetTextureHandle);

void qgx_impl_qgxDeviceGetTexelFetchHandle(Cpu *c) {
  i32 tex = (i32)arg_x(c, 1);
  // The same 20-bit limit as above, so the result equals a texture handle with sampler 0.
  if ((u32)tex > 0xFFFFFu) rt_fatal("qgx: texel fetch id out of range %d", tex);
  ret_x(c, (u32)tex);
}
QGX_ENTRY(qgxDeviceGetTexelFetchHandle, qgx_impl_qgxDeviceGetTexelFetchHandle);

// The low 32 bits are sign-extended and not range checked: an id of -1 comes back as 64 one bits.
void qgx_impl_qgxDeviceGetImageHandle(Cpu *c) { ret_x(c, (u64)(i64)(i32)arg_x(c, 1)); }
QGX_ENTRY(qgxDeviceGetImageHandle, qgx_impl_qgxDeviceGetImageHandle);

void qgx_impl_qgxDeviceGetSeparateTextureHandle(Cpu *c) { ret_x(c, (u64)(i64)(i32)arg_x(c, 1)); }
QGX_ENTRY(qgxDeviceGetSeparateTextureHandle, qgx_impl_qgxDeviceGetSeparateTextureHandle);

// The casts bind before the shift, so the id is widened to 64 bits first. Sampler 3 gives
// 0x300000, which combined by OR with a separate texture handle of 5 matches the packed handle
// 0x300005.
void qgx_impl_qgxDeviceGetSeparateSamplerHandle(Cpu *c) { ret_x(c, (u64)(i64)(i32)arg_x(c, 1) << 20); }
QGX_ENTRY(qgxDeviceGetSeparateSamplerHandle, qgx_impl_qgxDeviceGetSeparateSamplerHandle);

static void qgx_impl_qgxDeviceInstallDebugCallback(Cpu *c) {
  dev_t_ *d = dev_of(c);
  // Only the low byte of the enable argument counts. Disabling clears the callback, but the data
  // pointer is stored either way.
  d->dbg_cb = (arg_x(c, 3) & 0xFF) ? arg_x(c, 1) : 0;
  d->dbg_data = arg_x(c, 2);
}
QGX_ENTRY(qgxDeviceInstallDebugCallback, qgx_impl_qgxDeviceInstallDebugCallback);

static void qgx_impl_qgxDeviceSetWindowOriginMode(Cpu *c) {
  u32 mode = (u32)arg_x(c, 1);
  dev_of(c)->origin = mode;
  trace("qgx: window origin %s", mode ? "upper left (as D3D and Vulkan)" : "lower left (GL)");
}
QGX_ENTRY(qgxDeviceSetWindowOriginMode, qgx_impl_qgxDeviceSetWindowOriginMode);

void qgx_impl_qgxDeviceSetDepthMode(Cpu *c) {
  u32 mode = (u32)arg_x(c, 1);
  dev_of(c)->depth_mode = mode;
  // Any mode other than this constant stores 0 in the shared flag.
  qgx_depth_minus_w_set(mode == QGX_DEPTH_MODE_NEAR_IS_MINUS_W);
  trace("qgx: depth mode %s",
        mode ? "near is 0 (as D3D and Vulkan)" : "near is -w (GL): vertex shaders map z to (z+w)/2");
}
QGX_ENTRY(qgxDeviceSetDepthMode, qgx_impl_qgxDeviceSetDepthMode);

static void qgx_impl_qgxDeviceFinalizeCommandHandle(Cpu *) {}
QGX_ENTRY(qgxDeviceFinalizeCommandHandle, qgx_impl_qgxDeviceFinalizeCommandHandle);
