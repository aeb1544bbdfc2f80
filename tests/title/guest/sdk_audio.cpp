// The SDK's audio renderer: parameters, work buffer, open, start, stop and close, each a command
// of the service objects that vz::audio::CreateAudioRendererManager hands out.
#include <cstring>

#include "sdk_audio.h"

namespace {

// Where each guest function issues its calls: its own address plus an offset inside it.
constexpr u64 AT_MANAGER = 0x10, AT_CMD = 0x20, AT_SVC = 0x30, AT_EVENT = 0x40, AT_RELEASE = 0x50;

// The service objects' commands (slot = command + 4) and the two reference slots.
enum : int {
  MGR_OPEN = 0,
  MGR_WORK_SIZE = 1,
  REN_START = 5,
  REN_STOP = 6,
  REN_EVENT = 7,
};
constexpr int SLOT_RELEASE = 1;
constexpr u32 SVC_CREATE_TRANSFER_MEMORY = 0x15;

SdkAudioState &state() { return guest_ref<SdkAudioState>(title::sdk::audio_state); }

void lock(Cpu *c, u64 fn) {
  u32 me = sdk_audio_thread(c);
  for (;;) {
    u32 free_word = 0;
    if (__atomic_compare_exchange_n(&state().lock, &free_word, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    sdk_svc(c, SVC_SLEEP, fn, 0);
  }
}

void unlock() { __atomic_store_n(&state().lock, 0, __ATOMIC_RELEASE); }

// Runs body(renderer) on an open renderer's object, or answers SDK_AUDIO_BAD_ARGUMENT.
template <typename F>
void with_renderer(Cpu *c, F body) {
  SdkAudioRenderer *r = sdk_audio_renderer(c->x[0]);
  if (!r || !sdk_audio_ready()) {
    c->x[0] = r ? SDK_AUDIO_NOT_INITIALIZED : SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  body(*r);
}

}  // namespace

// 0 on a CPU without a thread-local region (a constructor run outside a guest thread).
u32 sdk_audio_thread(Cpu *c) {
  u64 area = c->tpidrro ? guest_ref<u64>(c->tpidrro + TLR_AREA_PTR) : 0;
  return area ? guest_ref<u32>(area + AREA_HANDLE) : 0;
}

SdkAudioState *sdk_audio_ready(void) {
  SdkAudioState &s = state();
  return s.ready == SDK_AUDIO_READY ? &s : nullptr;
}

SdkAudioRenderer *sdk_audio_renderer(u64 handle) {
  if (!handle || handle % 8) return nullptr;
  SdkAudioRenderer &r = guest_ref<SdkAudioRenderer>(handle);
  return r.magic == SDK_AUDIO_RENDERER && r.object ? &r : nullptr;
}

// The shared manager, asked for once through the SDK's own call of the manager function.
u64 sdk_audio_manager(Cpu *c, u64 fn) {
  SdkAudioState &s = state();
  if (!s.manager) {
    c->x[0] = 0;
    c->x[8] = title::sdk::audio_state + offsetof(SdkAudioState, manager);
    guest_call(c, title::sdk::plt_audio_create_manager, fn + AT_MANAGER);
  }
  return s.manager;
}

u64 sdk_audio_command(Cpu *c, u64 object, int cmd, u64 at, u64 x1, u64 x2, u64 x3, u64 x4, u64 x5) {
  u64 table = guest_ref<u64>(object);
  c->x[0] = object;
  c->x[1] = x1;
  c->x[2] = x2;
  c->x[3] = x3;
  c->x[4] = x4;
  c->x[5] = x5;
  guest_call(c, guest_ref<u64>(table + 8 * (u64)(cmd + 4)), at);
  return c->x[0];
}

// The SDK's audio constructor: the state starts over, owned by the thread it runs on. Without a
// handle for that thread the SDK cannot lock its state, and its audio functions refuse to work.
void sdk_audio_ctor(Cpu *c) {
  ++guest_ref<u32>(title::sdk::ctor_runs);
  SdkAudioState &s = state();
  u32 me = sdk_audio_thread(c);
  if (s.open) return;  // a renderer is open: the state is in use
  s = SdkAudioState{};
  s.creator = me;
  s.ready = me ? SDK_AUDIO_READY : 0;
}

// InitializeAudioRendererParameter(parameter): 48 kHz, 240 samples a frame, one voice into one
// stereo sink, revision 15.
void sdk_audio_InitializeAudioRendererParameter(Cpu *c) {
  SdkAudioParameter &p = guest_ref<SdkAudioParameter>(c->x[0]);
  p = SdkAudioParameter{};
  p.sample_rate = 48000;
  p.sample_count = 240;
  p.mix_buffer_count = 2;
  p.submix_count = 0;
  p.voice_count = 1;
  p.sink_count = 1;
  p.effect_count = 0;
  p.revision = SDK_AUDIO_REVISION;
}

// GetAudioRendererWorkBufferSize(parameter): the service's part and the SDK's own.
void sdk_audio_GetAudioRendererWorkBufferSize(Cpu *c) {
  GuestSaved saved(c);
  u64 fn = title::sdk::audio_work_size, param = c->x[0];
  u64 m = sdk_audio_ready() ? sdk_audio_manager(c, fn) : 0;
  if (!m) {
    c->x[0] = 0;
    return;
  }
  u64 *size = &guest_ref<u64>(title::sdk::audio_state + offsetof(SdkAudioState, out));
  *size = 0;
  sdk_audio_command(c, m, MGR_WORK_SIZE, fn + AT_CMD, (u64)size, param);
  c->x[0] = *size ? *size + SDK_AUDIO_CLIENT_PART : 0;
}

// OpenAudioRenderer(handle, system event, parameter, work buffer, size): the service's part of the
// work buffer goes to the service as transfer memory, the SDK's record lives in the rest.
void sdk_audio_OpenAudioRenderer(Cpu *c) {
  GuestSaved saved(c);
  u64 fn = title::sdk::audio_open;
  u64 out = c->x[0], event = c->x[1], param = c->x[2], work = c->x[3], size = c->x[4];
  if (!sdk_audio_ready() || !sdk_audio_thread(c)) {
    c->x[0] = SDK_AUDIO_NOT_INITIALIZED;
    return;
  }
  if (!out || !event || !param || !work || work % 0x1000) {
    c->x[0] = SDK_AUDIO_BAD_ARGUMENT;
    return;
  }
  lock(c, fn);
  u64 m = sdk_audio_manager(c, fn);
  u64 host = 0;
  if (m) {
    guest_ref<u64>(title::sdk::audio_state + offsetof(SdkAudioState, out)) = 0;
    sdk_audio_command(c, m, MGR_WORK_SIZE, fn + AT_CMD, title::sdk::audio_state + offsetof(SdkAudioState, out), param);
    host = state().out;
  }
  u32 result = 0;
  if (!m || !host) result = SDK_AUDIO_NO_SERVICE;
  else if (size < host + SDK_AUDIO_CLIENT_PART || host % 0x1000) result = SDK_AUDIO_BAD_ARGUMENT;
  u32 tmem = 0;
  if (!result) {
    // Transfer memory over the service's part, read and write for the service.
    u64 r = sdk_svc(c, SVC_CREATE_TRANSFER_MEMORY, fn, 0, work, host, 3);
    if (r) result = SDK_AUDIO_NO_TRANSFER;
    else tmem = (u32)c->x[1];
  }
  if (!result) {
    u64 rec = work + host;
    SdkAudioRenderer &r = guest_ref<SdkAudioRenderer>(rec);
    r = SdkAudioRenderer{};
    r.tmem = tmem;
    r.event = event;
    r.param = guest_ref<SdkAudioParameter>(param);
    r.object_ref = rec + offsetof(SdkAudioRenderer, object);
    sdk_audio_command(c, m, MGR_OPEN, fn + AT_CMD, rec + offsetof(SdkAudioRenderer, object_ref), param,
                      rec + offsetof(SdkAudioRenderer, tmem), 0, host);
    if (!r.object) {
      sdk_svc(c, SVC_CLOSE_HANDLE, fn + AT_SVC, tmem);
      result = SDK_AUDIO_NO_SERVICE;
    } else {
      // The renderer's event, taken by one wait each time it is signalled.
      r.event_record[0] = r.event_record[1] = 0;
      sdk_audio_command(c, r.object, REN_EVENT, fn + AT_EVENT, rec + offsetof(SdkAudioRenderer, event_record));
      guest_ref<SdkSystemEvent>(event) = {r.event_record[0], 0, 1, 1};
      r.magic = SDK_AUDIO_RENDERER;
      guest_ref<u64>(out) = rec;
      ++state().open;
    }
  }
  unlock();
  c->x[0] = result;
}

void sdk_audio_StartAudioRenderer(Cpu *c) {
  GuestSaved saved(c);
  with_renderer(c, [c](SdkAudioRenderer &r) {
    sdk_audio_command(c, r.object, REN_START, title::sdk::audio_start + AT_CMD);
    c->x[0] = 0;
  });
}

void sdk_audio_StopAudioRenderer(Cpu *c) {
  GuestSaved saved(c);
  with_renderer(c, [c](SdkAudioRenderer &r) {
    sdk_audio_command(c, r.object, REN_STOP, title::sdk::audio_stop + AT_CMD);
    c->x[0] = 0;
  });
}

// CloseAudioRenderer(handle): the last reference goes, which closes the service's renderer, then
// the event's handle and the transfer memory.
void sdk_audio_CloseAudioRenderer(Cpu *c) {
  GuestSaved saved(c);
  u64 fn = title::sdk::audio_close;
  with_renderer(c, [c, fn](SdkAudioRenderer &r) {
    lock(c, fn);
    u64 object = r.object;
    r.magic = 0;
    r.object = 0;
    c->x[0] = object;
    guest_call(c, guest_ref<u64>(guest_ref<u64>(object) + 8 * SLOT_RELEASE), fn + AT_RELEASE);
    SdkSystemEvent &e = guest_ref<SdkSystemEvent>(r.event);
    if (e.readable) sdk_svc(c, SVC_CLOSE_HANDLE, fn + AT_SVC, e.readable);
    e = SdkSystemEvent{};
    sdk_svc(c, SVC_CLOSE_HANDLE, fn + AT_SVC + 4, r.tmem);
    --state().open;
    unlock();
    c->x[0] = 0;
  });
}

