// --probe-audio's cases, on the guest main thread: the SDK's default parameters, the work buffer,
// opening a renderer, 200 audio frames of waits and updates, the device, and closing.
#include <cstdio>
#include <cstring>

#include "audio/audio_out.h"
#include "audio/audren.h"
#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "probes/audio_probe_int.h"

namespace aprobe {

namespace {

// Walks an audio renderer through its whole life by calling the SDK's guest functions via g_stub.
// One parameter block, filled by the SDK and then enlarged, is passed on to the size query, the
// open and the config, so the three agree on the counts. Each case prints what it saw and reports
// a mismatch through fail(). Later cases still run after a mismatch, except when opening fails.
constexpr u32 REVISION_WORD = 0x3F764552u;

// Covers calls without arguments; as a non-template it is preferred over the one below.
u64 call(Cpu *c, Fn f) { return rt_call(c, g_stub[f], 0); }
template <typename... A>
u64 call(Cpu *c, Fn f, A... a) {
  // The argument count comes from the pack, so it cannot drift from the list: call(c, UPDATE,
  // handle, config) passes 2.
  return rt_call(c, g_stub[f], (int)sizeof...(A), a...);
}

// The size is in bytes whatever T is: galloc<u64>(16) gives room for two values. The memory is
// zeroed, and failure is fatal, so callers need no null check.
template <typename T = u8>
T *galloc(u64 size, u64 align = 16) {
  void *p = mem_kernel_alloc(size, align);
  if (!p) rt_fatal("probe-audio: no kernel memory for %#llx bytes", (unsigned long long)size);
  memset(p, 0, (size_t)size);
  return static_cast<T *>(p);
}

// Case 5: the config, Start, then WaitSystemEvent + RequestUpdateAudioRenderer 200 times.
Loop render_loop(Cpu *c, u64 handle, u64 event, AudrenParameter *param) {
  u64 config_size = call(c, CONFIG_SIZE, param);
  u8 *config = galloc(512);
  // Asks for at least one byte even when the SDK reports 0; the config call still gets the
  // reported size.
  u8 *buffer = galloc(config_size ? config_size : 1, 64);
  Loop l{};
  if ((u32)call(c, CONFIG, config, param, buffer, config_size) != 0) ++l.setup_failed;
  if ((u32)call(c, START, handle) != 0) ++l.setup_failed;
  u64 first_ns = 0, last_ns = 0;
  for (int i = 0; i < LOOP_UPDATES; ++i) {
    call(c, WAIT, event);
    // Taken after the wait returns and before the update, so the period measures the wake-ups.
    last_ns = plat_now_ns();
    if (i == 0) first_ns = last_ns;
    if ((u32)call(c, UPDATE, handle, config) != 0) ++l.failed;
    ++l.updates;
    int elapsed = (int)call(c, ELAPSED, config);
    if (i == 0) l.first = elapsed;
    l.last = elapsed;
  }
  // 200 time stamps enclose 199 intervals: 995 ms between the first and the last gives 5 ms.
  l.period = (double)(last_ns - first_ns) / (LOOP_UPDATES - 1) / 1e6;
  printf("sdk: %d x WaitSystemEvent + RequestUpdateAudioRenderer: %d failed, mean period %.3f ms, elapsed frames %d -> "
         "%d\n",
         l.updates, l.failed, l.period, l.first, l.last);
  return l;
}

}  // namespace

void client(Cpu *c) {
  // 1: the SDK's defaults.
  AudrenParameter *param = galloc<AudrenParameter>(256);
  call(c, PARAMETER, param);
  // The revision's top byte is a character counted from '0': 0x3F is 63, and 63 - 48 = 15.
  const int rev = (int)(param->revision >> 24) - '0';
  printf("sdk: InitializeAudioRendererParameter -> %d Hz x%d, mix buffers %d, revision word %#x (REV%d)\n",
         param->sample_rate, param->sample_count, param->mix_buffer_count, param->revision, rev);
  // 240 samples at 48000 Hz last 5 ms, the period that loop_ok expects of the render loop.
  if (param->sample_rate != 48000 || param->sample_count != 240 || param->revision != REVISION_WORD || rev != 15)
    fail("SDK default parameter (KZV's SDK 19.3.3 builds REv15 requests)");

  // 2: the work buffer for the game's sizes.
  param->mix_buffer_count = 24;
  param->submix_count = 8;
  param->voice_count = 192;
  param->sink_count = 2;
  param->effect_count = 12;
  u64 work_size = call(c, WORK_SIZE, param);
  printf("sdk: GetAudioRendererWorkBufferSize -> %#llx (host %#x + client part)\n", (unsigned long long)work_size,
         0x10000);
  // The lower limit is the host part alone, as the client part can only add to it.
  if (work_size < 0x10000 || work_size > 0x3FFFFFF)
    fail("SDK GetAudioRendererWorkBufferSize %#llx", (unsigned long long)work_size);

  // 3 and 4: open.
  u64 *handle = galloc<u64>(16);
  u8 *event = galloc(64);
  // Rounded up to whole pages of 4096 bytes, so 0x10001 becomes 0x11000, and a size of 0 still
  // gets one page. Open receives the size the SDK gave, not the rounded one.
  u8 *work = galloc(work_size ? (work_size + 4095) & ~4095ull : 4096, 4096);
  u32 result = (u32)call(c, OPEN, handle, event, param, work, work_size);
  printf("sdk: OpenAudioRenderer -> %#x, renderers running %ld\n", result, audren_renderers_live());
  // The remaining cases all use the handle, so nothing after this can run without it.
  if (result != 0) {
    fail("SDK OpenAudioRenderer %#x", result);
    return;
  }
  // Open answered 0 here, so a failure line with 0 points to an empty handle or a wrong count of
  // running renderers.
  if (*handle == 0 || audren_renderers_live() != 1) fail("SDK OpenAudioRenderer %#x", 0u);

  // 5: the render loop.
  if (!loop_ok(render_loop(c, *handle, (u64)event, param))) fail("SDK render loop");

  // 6: the device.
  char *name = galloc<char>(256);
  call(c, DEVICE_NAME, name);
  int channels = (int)call(c, CHANNELS);
  printf("sdk: GetActiveAudioOutputDeviceName -> \"%s\", channels %d\n", name, channels);
  // The channel count is checked against the host's output, not against a fixed number.
  if (strcmp(name, "AudioTvOutput") != 0 || channels != audio_output_channels()) fail("SDK audio device");

  // 7: stop and close.
  call(c, STOP, *handle);
  call(c, CLOSE, *handle);
  printf("sdk: CloseAudioRenderer: renderers running %ld\n", audren_renderers_live());
  if (audren_renderers_live() != 0) fail("SDK CloseAudioRenderer");
}

}  // namespace aprobe
