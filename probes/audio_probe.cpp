// --probe-audio: the audio renderer end to end, the way the game uses it. The game's modules are
// loaded and the console SDK's own audio functions are called through main's PLT stubs on the
// guest main thread, so that every call reaches the service objects, the renderer with its render
// thread, the update protocol and the output. This file holds the frame: the SDK functions, the
// SDK's preparation, the summary; the cases are in audio_probe_cases.cpp.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern.h"
#include "cpu/hostfn.h"
#include "probes/audio_probe_int.h"
#include "probes/probe_fail.h"
#include "probes/probes.h"

namespace aprobe {

u64 g_stub[NFNS];

namespace {

int g_failures;

const char *const kNames[NFNS] = {
    "_ZN2vz5audio32InitializeAudioRendererParameterEPNS0_22AudioRendererParameterE",
    "_ZN2vz5audio30GetAudioRendererWorkBufferSizeERKNS0_22AudioRendererParameterE",
    ("_ZN2vz5audio17OpenAudioRendererEPNS0_19AudioRendererHandleEPNS_2os11SystemEventERKNS0_"
     "22AudioRendererParameterEPvm"),
    "_ZN2vz5audio36GetAudioRendererConfigWorkBufferSizeERKNS0_22AudioRendererParameterE",
    "_ZN2vz5audio29InitializeAudioRendererConfigEPNS0_19AudioRendererConfigERKNS0_22AudioRendererParameterEPvm",
    "_ZN2vz5audio18StartAudioRendererENS0_19AudioRendererHandleE",
    "_ZN2vz2os15WaitSystemEventEPNS0_15SystemEventTypeE",
    "_ZN2vz5audio26RequestUpdateAudioRendererENS0_19AudioRendererHandleEPKNS0_19AudioRendererConfigE",
    "_ZN2vz5audio33GetAudioRendererElapsedFrameCountEPKNS0_19AudioRendererConfigE",
    "_ZN2vz5audio30GetActiveAudioOutputDeviceNameEPNS0_15AudioDeviceNameE",
    "_ZN2vz5audio41GetActiveAudioDeviceChannelCountForOutputEv",
    "_ZN2vz5audio17StopAudioRendererENS0_19AudioRendererHandleE",
    "_ZN2vz5audio18CloseAudioRendererENS0_19AudioRendererHandleE",
};

// The SDK's audio constructor, at its place in the sdk module.
constexpr u64 SDK_AUDIO_CTOR = 0x1F7F00;
// The SDK's record of the current thread: its address at 0x1F8 of the thread-pointer region,
// the thread's handle at 0x1B0 of it.
constexpr u64 TLR_RECORD = 0x1F8, RECORD_HANDLE = 0x1B0;

const RtLoaded *sdk_module() {
  for (int i = 0; i < ldr_count(); ++i) {
    const RtLoaded *m = ldr_module(i);
    if (m && strcmp(m->name, "sdk") == 0) return m;
  }
  return nullptr;
}

bool in_init_array(const RtLoaded *m, u64 fn) {
  const u64 *entries = reinterpret_cast<const u64 *>(m->init_array);
  for (u64 i = 0; m->init_array && i < m->init_array_size / 8; ++i)
    if (entries[i] == fn) return true;
  return false;
}

// The SDK's preparation, then the cases.
void probe_main(Cpu *c) {
  Cpu *main_cpu = nullptr;
  u32 self = kern_main_thread(&main_cpu);
  u64 record = *reinterpret_cast<const u64 *>(c->tpidrro + TLR_RECORD);
  *reinterpret_cast<u32 *>(record + RECORD_HANDLE) = self;
  const RtLoaded *sdk = sdk_module();
  u64 ctor = sdk ? sdk->base + SDK_AUDIO_CTOR : 0;
  if (!sdk || !in_init_array(sdk, ctor))
    rt_fatal("probe-audio: sdk+%#llx is not an sdk constructor", (unsigned long long)SDK_AUDIO_CTOR);
  rt_call(c, ctor, 0);
  client(c);
}

}  // namespace

void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&g_failures, fmt, ap);
  va_end(ap);
}

int failures(void) { return g_failures; }

bool loop_ok(const Loop &l) {
  const int grew = l.last - l.first;
  return l.setup_failed == 0 && l.updates == LOOP_UPDATES && l.failed == 0 && l.period > 4.5 && l.period < 5.5 &&
         grew >= 196 && grew <= 202;
}

}  // namespace aprobe

using namespace aprobe;

int probe_audio(void) {
  ldr_load(rt_config()->exefs);
  for (int i = 0; i < NFNS; ++i) {
    g_stub[i] = ldr_plt_stub("main", kNames[i]);
    if (!g_stub[i]) rt_fatal("probe-audio: no PLT stub for %s in main", kNames[i]);
  }
  hostfn_seal();
  kern_run_on_guest_main(probe_main);
  RtStats s;
  rt_stats(&s);
  printf("stats: %llu SVCs, %llu threads, %llu host calls\n", (unsigned long long)s.svcs,
         (unsigned long long)s.threads, (unsigned long long)s.host_calls);
  if (failures()) {
    printf("probe-audio: FAILED (%d failures)\n", failures());
    return 1;
  }
  printf("probe-audio: passed\n");
  return 0;
}
