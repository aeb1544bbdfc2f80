// --probe-services: the Opus decoder's bookkeeping, the graphics driver's set-up, the display
// service (objects, the vsync event, HDR and VRR answers) and textures made from native images.
#include <cstdio>
#include <cstring>

#include "core/boot/ldr.h"
#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "probes/ov_probe_int.h"
#include "sdk/ov/ov_display.h"

namespace ovp {

namespace {

// The wait is looked up with ldr_symbol and run with rt_call, not through a row of the table, so
// cases_vi tests the vsync event with the wait function that the loader finds.
const char kTryWait[] = "_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE";

// Tests both sides of an answer where it can: 48000 Hz must give a size and 44100 Hz, which is not
// an Opus rate, must give 0.
void cases_opus() {
  u64 size = call("codec.GetWorkBufferSize", {48000, 2});
  u64 none = call("codec.GetWorkBufferSize", {44100, 2});
  check((u32)size != 0 && (u32)none == 0, "Opus work buffer size");
  u8 *dec = galloc(64), *work = galloc(0x9000);
  check((u32)call("codec.Initialize", {ga(dec), 48000, 2, ga(work), 0x9000}) == 0, "InitializeHardwareOpusDecoder");
  // The three-channel attempt gets its own blocks, so a refused Initialize cannot disturb the
  // stereo decoder whose rate and channel count are read next.
  u8 *dec3 = galloc(64), *work3 = galloc(0x9000);
  check((u32)call("codec.Initialize", {ga(dec3), 48000, 3, ga(work3), 0x9000}) != 0, "3 channels accepted");
  u64 rate = call("codec.GetSampleRate", {ga(dec)}), ch = call("codec.GetChannelCount", {ga(dec)});
  check((u32)rate == 48000 && (u32)ch == 2, "decoder rate/channels");
  check((u32)call("codec.Reset", {ga(dec)}) == 0, "ResetHardwareOpusDecoder");
  // Comes last because the rate, channel and Reset calls above need the decoder still initialized.
  call("codec.Finalize", {ga(dec)});
}

// The addresses are made up and nothing is placed at them, so the case relies on the calls just
// storing them. Each number is different, which makes a swap of two arguments show in the
// comparison below.
void cases_nv() {
  call("nv.SetGraphicsAllocator", {0x7000001000, 0x7000002000, 0x7000003000, 0x1234});
  call("nv.SetGraphicsDevtoolsAllocator", {0x7000004000, 0x7000005000, 0x7000006000, 0x5678});
  u8 *mem = galloc(4096);
  call("nv.InitializeGraphics", {ga(mem), 4096});
  OvNvState s = ov_nv_state();
  check(s.graphics.alloc == 0x7000001000 && s.graphics.realloc == 0x7000003000 && s.graphics.user == 0x1234 &&
            s.devtools.free == 0x7000005000 && s.devtools.user == 0x5678 && s.memory == ga(mem) &&
            s.memory_size == 4096 && s.initialized,
        "nv state not recorded");
}

// Each object is made from the one before: display, then layer, then window. The return value
// speaks for the vsync event alone; a failed object shows through check and as a null in objs.
bool cases_vi(u64 objs[3]) {
  u64 *out = galloc<u64>(8);
  // Must run before vi.Initialize, and needs a run in which nothing has called it yet.
  check((u32)call("vi.OpenDefaultDisplay", {ga(out)}) != 0, "OpenDefaultDisplay before vi::Initialize");
  call("vi.Initialize");
  u64 r = call("vi.OpenDefaultDisplay", {ga(out)});
  u64 display = *out;
  check((u32)r == 0 && display, "OpenDefaultDisplay");
  *out = 0;
  // out was set to 0 first, because a CreateLayer that returned 0 without writing would otherwise
  // leave the display's value there and pass.
  r = call("vi.CreateLayer", {ga(out), display});
  u64 layer = *out;
  check((u32)r == 0 && layer, "CreateLayer");
  // A readable guest block that OpenDefaultDisplay never handed out, so the refusal has to come
  // from checking the display, not from a bad address.
  u8 *fake = galloc(64);
  check((u32)call("vi.CreateLayer", {ga(out), ga(fake)}) != 0, "CreateLayer on an unknown display");
  *out = 0;
  r = call("vi.GetNativeWindow", {ga(out), layer});
  u64 window = *out;
  check((u32)r == 0 && window, "GetNativeWindow");
  objs[0] = display, objs[1] = layer, objs[2] = window;

  u8 *event = galloc(256);
  bool bound = check((u32)call("vi.GetDisplayVsyncEvent", {ga(event), display}) == 0, "GetDisplayVsyncEvent");
  u64 try_wait = ldr_symbol(kTryWait);
  if (!try_wait) rt_fatal("probe-services: no %s", kTryWait);
  // The vsync thread signals the event 60 times a second: a TryWait may meet a tick. A tick
  // between the signal and the first TryWait after it is fine; what must hold is that a signal
  // is seen and that it is taken by that one wait (auto-clear).
  bool ok = false;
  // A tick between the two TryWaits makes again true and spoils that attempt. Ticks are about 16.7
  // ms apart, so a later attempt gets through. An event that never clears gives after and again
  // true in all 20 attempts and fails.
  for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
    // Takes a pending tick; an event that never clears shows below, not as a hang here.
    for (int i = 0; i < 4 && (rt_call(cpu(), try_wait, 1, ga(event)) & 0xff); ++i) {
    }
    kern_signal_system_event(ga(event));
    // A bool comes back in the low byte of x0, and the bits above it are not part of the answer.
    bool after = rt_call(cpu(), try_wait, 1, ga(event)) & 0xff;
    bool again = rt_call(cpu(), try_wait, 1, ga(event)) & 0xff;
    ok = after && !again;
  }
  check(ok, "the vsync event does not work as an auto-clear system event");

  u8 *on = galloc(8);
  u32 *format = galloc<u32>(8);
  u16 *peak = galloc<u16>(8);
  // galloc hands out zeroed memory and the expected answers are zeros, so the blocks are filled
  // with 0xff to prove that the call wrote them.
  memset(on, 0xff, 8);
  memset(format, 0xff, 8);
  memset(peak, 0xff, 8);
  r = call("vi.QueryDisplayHdrStatus", {ga(on), ga(format), ga(peak), display});
  check((u32)r == 0 && on[0] == 0 && *format == 0 && *peak == 0, "QueryDisplayHdrStatus without a window is not SDR");
  u16 *white = galloc<u16>(8);
  check((u32)call("vi.QueryDisplayHdrPaperWhite", {ga(white), display}) == 0, "QueryDisplayHdrPaperWhite");
  u64 a = call("vi.SetLayerNextHdrStandard", {layer, 0, 203});
  u64 b = call("vi.SetLayerNextHdrExtended", {layer, 0, 1000});
  check((u32)a == 0 && (u32)b == 0, "SetLayerNextHdr*ContentLuminanceRangeMetadata");
  u8 *vrr = galloc(8);
  vrr[0] = 255;
  r = call("vi.QueryDisplayVrrSupported", {ga(vrr), display});
  check((u32)r == 0 && vrr[0] == 0, "QueryDisplayVrrSupported");
  u64 c1 = call("vi.SetDisplayVrrCapability", {display, 1});
  u64 c2 = call("vi.SetLayerExtendedSwapInterval", {layer, 1, 2});
  u64 c3 = call("vi.ClearLayerExtendedSwapInterval", {layer});
  check((u32)c1 == 0 && (u32)c2 == 0 && (u32)c3 == 0, "VRR capability and extended swap interval");
  return bound && ok;
}

// Stops the probe on a missing name, so callers can pass the result straight to rt_call without
// testing for 0.
u64 qgx(const char *name) {
  u64 a = qgx_proc_address(name);
  if (!a) rt_fatal("probe-services: no QGX proc %s", name);
  return a;
}

void cases_native_images() {
  u8 *builder = galloc(128), *device = galloc(16), *image = galloc(256), *tex = galloc(512);
  // The builder starts as rubbish so that SetDefaults has to initialize it. The setters come after
  // SetDefaults, which could otherwise overwrite their values.
  memset(builder, 0xA5, 128);
  call("nimg.SetDefaults", {ga(builder)});
  call("nimg.SetDevice", {ga(builder), ga(device)});
  call("nimg.SetFormat", {ga(builder), 37});
  call("nimg.SetMemoryPermission", {ga(builder), 1});
  call("nimg.SetNativeImageHandle", {ga(builder), 0x18000d8});
  check((call("nimg.Initialize", {ga(image), ga(builder)}) & 0xff) == 1, "NativeImageInitialize");
  check((call("nimg.TextureInitialize", {ga(tex), ga(image)}) & 0xff) == 1, "TextureInitializeFromNativeImage");
  u64 w = rt_call(cpu(), qgx("qgxTextureGetWidth"), 1, ga(tex));
  u64 h = rt_call(cpu(), qgx("qgxTextureGetHeight"), 1, ga(tex));
  u64 f = rt_call(cpu(), qgx("qgxTextureGetFormat"), 1, ga(tex));
  // The getters return 32-bit values, so the upper half of x0 is dropped before comparing.
  w &= 0xffffffff, h &= 0xffffffff, f &= 0xffffffff;
  // Format 0x25 is the 37 given to SetFormat. No setter was given 384 or 216, so the size must
  // have come from the native image handle.
  check(w == 384 && h == 216 && f == 0x25, "texture from a native image: %llux%llu format %#llx", (unsigned long long)w,
        (unsigned long long)h, (unsigned long long)f);
  // Torn down in reverse order of creation: the texture was made from the image.
  rt_call(cpu(), qgx("qgxTextureFinalize"), 1, ga(tex));
  call("nimg.Finalize", {ga(image)});
  printf("native images: a %llux%llu texture of format %#llx from the builder's handle\n", (unsigned long long)w,
         (unsigned long long)h, (unsigned long long)f);
}

}  // namespace

// Apart from the pointers and the vsync part, the summary text is fixed and is printed even after
// a failure; the verdict is in the check counter.
void cases_display(void) {
  cases_opus();
  cases_nv();
  u64 objs[3] = {0, 0, 0};
  bool vsync = cases_vi(objs);
  printf("codec/nv/vi: Opus decoder state kept, allocators and work memory recorded, display %p layer %p window %p, "
         "vsync event %s\n",
         reinterpret_cast<void *>(objs[0]), reinterpret_cast<void *>(objs[1]), reinterpret_cast<void *>(objs[2]),
         vsync ? "bound (auto-clear)" : "FAILED");
  cases_native_images();
}

}  // namespace ovp
