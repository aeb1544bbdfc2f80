// The guest-visible audio service objects: a manager, renderers and the device, each a small
// record whose first word is a table of host-function addresses that the game calls through.
#include <atomic>
#include <cstring>

#include "audio/audren_sf.h"
#include "audio/audren_out_int.h"
#include "audio/audren_int.h"
#include "audio/audren_sf_int.h"
#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"

namespace {

// The game calls the audio service through tables of host-function addresses. It gets the shared
// manager from audren_create_manager, and through that opens renderers or fetches the shared
// device. Handlers take their arguments from the guest registers in Cpu; a renderer's handlers
// find their AudioRenderer through the object in x0. The manager and the device ignore reference
// counting, while a renderer is closed with its last reference. build must have run before an
// object is handed out, which plat_once sees to.
struct SfObject {
  u64 vtable;
  AudioRenderer *host;
  i32 refs;
  i32 pad;
};
static_assert(sizeof(SfObject) == 24);

// Each count is four leading slots plus the command list: 4 + 5, 4 + 14 and 4 + 20. A longer list
// needs a larger count, or its tail never reaches the table.
enum { MANAGER_SLOTS = 9, RENDERER_SLOTS = 18, DEVICE_SLOTS = 24 };

const char kDeviceName[] = "AudioTvOutput";

u64 *manager_vt, *renderer_vt, *device_vt;
SfObject *g_manager, *g_device;
PlatOnce g_once;
// Zero means that no event has been made yet; after the first query it keeps one handle for the
// rest of the run.
std::atomic<u32> g_change_event;

// A bad range ends the process, so callers use the result without testing it. Pass size whenever
// more than one T is touched.
template <typename T>
T *guest(u64 addr, u64 size = sizeof(T)) {
  return static_cast<T *>(audren_guest(addr, size));
}

// Stores obj where the out object at addr says: the word at addr holds the address to write.
void put_object(u64 addr, const SfObject *obj) {
  // With addr 0x1000 holding 0x2000, the object's address is written at 0x2000; both addresses are
  // range-checked.
  u64 at = *guest<u64>(addr);
  *guest<u64>(at) = (u64)(uintptr_t)obj;
}

void put_handle(u64 addr, u32 handle) {
  // The record is five bytes, the handle in bytes 0 to 3 and a 1 in byte 4, so the check covers 5
  // rather than the size of one u8.
  u8 *rec = guest<u8>(addr, 5);
  memcpy(rec, &handle, 4);
  rec[4] = 1;
}

// Meant for renderer objects alone: the manager and the device have a null host.
AudioRenderer *renderer_of(Cpu *c) { return guest<SfObject>(c->x[0])->host; }

[[noreturn]] void unserved(Cpu *c, const char *iface) {
  char where[160];
  // x30 holds the return address and AArch64 instructions are four bytes long, so subtracting 4
  // points at the call itself.
  ldr_describe(c->x[30] - 4, where, sizeof where);
  rt_fatal("audio: %s method not served by the host, called from %s", iface, where);
}

// ---- shared by the manager and the device: they live for the whole run

void shared_ref(Cpu *) {}

// ---- IAudioRendererManager

void unserved_manager(Cpu *c) { unserved(c, "IAudioRendererManager"); }

void manager_open(Cpu *c) {
  // A copy, so that the parameters stay the same during the open even if the game writes to its
  // block meanwhile.
  const AudrenParameter p = *guest<AudrenParameter>(c->x[2]);
  const u32 handle = *guest<u32>(c->x[3]);
  const u64 size = c->x[5];
  const KernTransferMemory *t = static_cast<const KernTransferMemory *>(kern_handle_get(handle, KERN_TMEM));
  // The size the game states may be smaller than the transfer memory but not larger, so the range
  // given to audren_open stays inside it.
  if (!t || t->size < size)
    rt_fatal("audio: OpenAudioRenderer work buffer is not a transfer memory of %#llx bytes", (unsigned long long)size);
  // The out object is checked before the renderer exists, so that a bad one leaves no thread.
  guest<u64>(*guest<u64>(c->x[1]));
  AudioRenderer *r = audren_open(&p, t->addr, size);
  SfObject *o = static_cast<SfObject *>(mem_kernel_alloc(sizeof(SfObject), 16));
  o->vtable = (u64)(uintptr_t)renderer_vt;
  o->host = r;
  // This one reference belongs to the game; the matching Release closes the renderer.
  o->refs = 1;
  put_object(c->x[1], o);
  ret_x(c, 0);
}

void manager_work_size(Cpu *c) {
  u64 *out = guest<u64>(c->x[1]);
  *out = audren_work_buffer_size(guest<AudrenParameter>(c->x[2]));
  ret_x(c, 0);
}

void manager_device(Cpu *c) {
  // Every caller gets the same device, and no count is raised because its reference slots do
  // nothing.
  put_object(c->x[1], g_device);
  ret_x(c, 0);
}

// ---- IAudioRenderer

void unserved_renderer(Cpu *c) { unserved(c, "IAudioRenderer"); }

void renderer_add_ref(Cpu *c) { __atomic_add_fetch(&guest<SfObject>(c->x[0])->refs, 1, __ATOMIC_ACQ_REL); }

void renderer_release(Cpu *c) {
  SfObject *o = guest<SfObject>(c->x[0]);
  // The new count is returned, so of several threads releasing at once exactly one sees zero. From
  // 2, the first release leaves 1 and returns; the second goes on to close.
  if (__atomic_sub_fetch(&o->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  // The renderer goes first, since the pointer to it is in the record freed next.
  audren_close(o->host);
  mem_kernel_free(o, sizeof(SfObject));
}

// The common end of the renderer's 32-bit getters: the value goes to the address in x1 and the
// result is zero.
void put_u32(Cpu *c, u32 v) {
  *guest<u32>(c->x[1]) = v;
  ret_x(c, 0);
}

void renderer_sample_rate(Cpu *c) { put_u32(c, (u32)renderer_of(c)->param.sample_rate); }
void renderer_sample_count(Cpu *c) { put_u32(c, (u32)renderer_of(c)->param.sample_count); }
void renderer_mix_buffers(Cpu *c) { put_u32(c, (u32)renderer_of(c)->param.mix_buffer_count); }
void renderer_state(Cpu *c) { put_u32(c, renderer_of(c)->state.load()); }

void renderer_update(Cpu *c) {
  // The descriptor addresses are passed on as they came, because audren_update range-checks each
  // one before reading it.
  audren_update(renderer_of(c), reinterpret_cast<const AudrenBuffer *>(c->x[1]),
                reinterpret_cast<const AudrenBuffer *>(c->x[2]), reinterpret_cast<const AudrenBuffer *>(c->x[3]));
  ret_x(c, 0);
}

void renderer_start(Cpu *c) {
  audren_set_running(renderer_of(c), 1);
  ret_x(c, 0);
}

void renderer_stop(Cpu *c) {
  audren_set_running(renderer_of(c), 0);
  ret_x(c, 0);
}

void renderer_event(Cpu *c) {
  AudioRenderer *r = renderer_of(c);
  // The game waits on the readable side; the render thread signals r->event after each period,
  // even while the renderer is stopped.
  put_handle(c->x[1], kern_event_readable(r->event));
  ret_x(c, 0);
}

void renderer_set_limit(Cpu *c) {
  // Stored without the renderer lock. Relaxed order is enough because the value publishes no other
  // data.
  __atomic_store_n(&renderer_of(c)->time_limit, (u32)c->x[1], __ATOMIC_RELAXED);
  ret_x(c, 0);
}

void renderer_get_limit(Cpu *c) {
  u32 limit = __atomic_load_n(&renderer_of(c)->time_limit, __ATOMIC_RELAXED);
  // A stored 0 reads back as 100, whether it was never set or was set to 0 by the game.
  put_u32(c, limit ? limit : 100);
}

void renderer_set_drop(Cpu *c) {
  // The float is kept as the raw low 32 bits of v0, so the getter returns exactly the pattern that
  // was set, with no conversion.
  u32 bits = (u32)c->v[0][0];
  __atomic_store_n(&renderer_of(c)->voice_drop, bits, __ATOMIC_RELAXED);
  ret_x(c, 0);
}

void renderer_get_drop(Cpu *c) { put_u32(c, __atomic_load_n(&renderer_of(c)->voice_drop, __ATOMIC_RELAXED)); }

// ---- IAudioDevice

void unserved_device(Cpu *c) { unserved(c, "IAudioDevice"); }

// Writes the device name into the game's buffer: cleared, at most size - 1 characters.
void put_name(const AudrenBuffer &b) {
  char *p = guest<char>(b.addr, b.size);
  memset(p, 0, b.size);
  size_t n = sizeof kDeviceName - 1;
  // The size must be at least 1, or size - 1 would wrap; both callers see to that. With size 8 the
  // 13-character name is cut to 7, and the last byte stays zero from the memset.
  if (n > b.size - 1) n = b.size - 1;
  memcpy(p, kDeviceName, n);
}

void device_list(Cpu *c) {
  const AudrenBuffer b = *guest<AudrenBuffer>(c->x[1]);
  i32 *count = guest<i32>(c->x[2]);
  // A name entry takes 256 bytes. A smaller buffer is left untouched and gets a count of 0, still
  // with a zero result.
  if (b.size >= 256) {
    put_name(b);
    *count = 1;
  } else {
    *count = 0;
  }
  ret_x(c, 0);
}

void device_set_volume(Cpu *c) {
  audren_out.audio_out_device_set_volume(arg_s(c, 0));
  ret_x(c, 0);
}

void device_get_volume(Cpu *c) {
  float v = audren_out.audio_out_device_volume();
  memcpy(guest<float>(c->x[2]), &v, sizeof v);
  ret_x(c, 0);
}

void device_active_name(Cpu *c) {
  const AudrenBuffer b = *guest<AudrenBuffer>(c->x[1]);
  // An empty buffer is accepted and nothing is written.
  if (b.size) put_name(b);
  ret_x(c, 0);
}

void device_event(Cpu *c) {
  u32 ev = g_change_event.load();
  // Two first callers can both find zero here and each make an event; the exchange below lets just
  // one of them be installed.
  if (!ev) {
    u32 mine = kern_event_new();
    if (audren_sf_event_race) audren_sf_event_race(mine);
    u32 zero = 0;
    // On failure the exchange stores the handle it found in zero, which is why the losing branch
    // takes ev from there.
    if (g_change_event.compare_exchange_strong(zero, mine)) {
      ev = mine;
    } else {
      // Another caller installed its event first: this one would never be used or closed.
      kern_handle_close(mine);
      ev = zero;
    }
  }
  put_handle(c->x[1], kern_event_readable(ev));
  ret_x(c, 0);
}

void device_channels(Cpu *c) {
  *guest<i32>(c->x[1]) = audren_out.audio_out_channels();
  ret_x(c, 0);
}

// Accepted without effect: the getter below reports 0 whatever was set.
void device_set_autotune(Cpu *c) { ret_x(c, 0); }

void device_get_autotune(Cpu *c) {
  *guest<u8>(c->x[1]) = 0;
  ret_x(c, 0);
}

// Every function that build places in a table has an entry here, the unserved ones included. A
// handler used in several slots is listed once.
HOST_FUNCTION("audio shared AddReference/Release", shared_ref);
HOST_FUNCTION("audio IAudioRendererManager unserved", unserved_manager);
HOST_FUNCTION("audio IAudioRendererManager OpenAudioRenderer", manager_open);
HOST_FUNCTION("audio IAudioRendererManager GetWorkBufferSize", manager_work_size);
HOST_FUNCTION("audio IAudioRendererManager GetAudioDeviceService", manager_device);
HOST_FUNCTION("audio IAudioRenderer AddReference", renderer_add_ref);
HOST_FUNCTION("audio IAudioRenderer Release", renderer_release);
HOST_FUNCTION("audio IAudioRenderer unserved", unserved_renderer);
HOST_FUNCTION("audio IAudioRenderer GetSampleRate", renderer_sample_rate);
HOST_FUNCTION("audio IAudioRenderer GetSampleCount", renderer_sample_count);
HOST_FUNCTION("audio IAudioRenderer GetMixBufferCount", renderer_mix_buffers);
HOST_FUNCTION("audio IAudioRenderer GetState", renderer_state);
HOST_FUNCTION("audio IAudioRenderer RequestUpdate", renderer_update);
HOST_FUNCTION("audio IAudioRenderer Start", renderer_start);
HOST_FUNCTION("audio IAudioRenderer Stop", renderer_stop);
HOST_FUNCTION("audio IAudioRenderer QuerySystemEvent", renderer_event);
HOST_FUNCTION("audio IAudioRenderer SetRenderingTimeLimit", renderer_set_limit);
HOST_FUNCTION("audio IAudioRenderer GetRenderingTimeLimit", renderer_get_limit);
HOST_FUNCTION("audio IAudioRenderer SetVoiceDropParameter", renderer_set_drop);
HOST_FUNCTION("audio IAudioRenderer GetVoiceDropParameter", renderer_get_drop);
HOST_FUNCTION("audio IAudioDevice unserved", unserved_device);
HOST_FUNCTION("audio IAudioDevice ListAudioDeviceName", device_list);
HOST_FUNCTION("audio IAudioDevice SetAudioDeviceOutputVolume", device_set_volume);
HOST_FUNCTION("audio IAudioDevice GetAudioDeviceOutputVolume", device_get_volume);
HOST_FUNCTION("audio IAudioDevice GetActiveAudioDeviceName", device_active_name);
HOST_FUNCTION("audio IAudioDevice QueryAudioDeviceEvent", device_event);
HOST_FUNCTION("audio IAudioDevice GetActiveChannelCount", device_channels);
HOST_FUNCTION("audio IAudioDevice SetAudioDeviceOutputVolumeAutoTuneEnabled", device_set_autotune);
HOST_FUNCTION("audio IAudioDevice IsAudioDeviceOutputVolumeAutoTuneEnabled", device_get_autotune);

// A table of n slots: reference counting, two unserved slots, then the commands (null entries
// and every slot past the list unserved).
u64 *make_table(int n, GuestFn add, GuestFn release, GuestFn none, const GuestFn *list, int k) {
  u64 *t = static_cast<u64 *>(mem_kernel_alloc((u64)n * 8, 16));
  for (int i = 0; i < n; i++) {
    GuestFn f = none;
    if (i == 0) f = add;
    if (i == 1) f = release;
    // Command k lands in slot k + 4. The manager's entry 3 is null, for example, so slot 7 keeps
    // the unserved function, as do slots 2 and 3.
    if (i >= 4 && i - 4 < k && list[i - 4]) f = list[i - 4];
    t[i] = hostfn_address(f);
  }
  return t;
}

void build(void *) {
  // Position decides the slot, so a command that is not served needs a nullptr to keep the later
  // ones in place. Several handlers appear more than once because different slots share one
  // behaviour.
  const GuestFn manager[] = {manager_open, manager_work_size, manager_device, nullptr, manager_device};
  const GuestFn renderer[] = {renderer_sample_rate, renderer_sample_count, renderer_mix_buffers, renderer_state,
                              renderer_update,      renderer_start,        renderer_stop,        renderer_event,
                              renderer_set_limit,   renderer_get_limit,    renderer_update,      nullptr,
                              renderer_set_drop,    renderer_get_drop};
  const GuestFn device[] = {device_list,        device_set_volume,  device_get_volume,  device_active_name,
                            device_event,       device_channels,    device_list,        device_set_volume,
                            device_get_volume,  device_active_name, device_event,       device_event,
                            device_active_name, device_list,        nullptr,            nullptr,
                            nullptr,            nullptr,            device_set_autotune, device_get_autotune};
  // The last argument must match the length of the list above it, since make_table cannot see the
  // array's size. Tables come before the objects, whose first word is the table's address.
  manager_vt = make_table(MANAGER_SLOTS, shared_ref, shared_ref, unserved_manager, manager, 5);
  renderer_vt = make_table(RENDERER_SLOTS, renderer_add_ref, renderer_release, unserved_renderer, renderer, 14);
  device_vt = make_table(DEVICE_SLOTS, shared_ref, shared_ref, unserved_device, device, 20);
  g_manager = static_cast<SfObject *>(mem_kernel_alloc(sizeof(SfObject), 16));
  *g_manager = {(u64)(uintptr_t)manager_vt, nullptr, 1, 0};
  g_device = static_cast<SfObject *>(mem_kernel_alloc(sizeof(SfObject), 16));
  *g_device = {(u64)(uintptr_t)device_vt, nullptr, 1, 0};
}

}  // namespace

void (*audren_sf_event_race)(u32 mine);

// x8 is the AArch64 register for the address of an indirect result, so the object pointer is
// returned through memory. Repeated calls give the same manager.
void audren_create_manager(Cpu *c) {
  plat_once(&g_once, build, nullptr);
  *guest<u64>(c->x[8]) = (u64)(uintptr_t)g_manager;
}

HOST_OVERRIDE("_ZN2vz5audio26CreateAudioRendererManagerEb", audren_create_manager);
