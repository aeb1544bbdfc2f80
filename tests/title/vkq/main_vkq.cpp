// The vkq variants' game: its main boots like the game's, then runs a fixed number of frames
// (kzt_vkq_run) and ends the process through the kernel: ExitProcess when every frame ran, the
// SDK's Break with the failed step as its result word otherwise. Each frame acquires a window
// texture, records three empty command buffers (queue A's first, queue B's, queue A's later one),
// submits them in that order, fences queue B after its submission and queue A after its later
// one, waits on both fences and presents the texture. In the "vkq" variant queue B's recording
// waits for an event value that the game signals on the CPU only after queue A's later
// submission: a front end that orders queues by their event waits holds queue B's submission (and
// the ones after it) until then. Every fence must lie past the one fenced before it and every
// wait must end signalled. Before the first frame it makes pools of every kind the game makes,
// which live through all frames and are finalised at the end. The "vktex" variant's frames also
// write texels from the CPU and read them back (vkq_texels.cpp).
#include <cstdio>
#include <cstring>

#include "tests/title/gen/title_gfx.h"
#include "tests/title/guest/guest.h"
#include "tests/title/guest/sdk_os.h"
#include "tests/title/vkq/vkq_run.h"

namespace vkq {

using namespace title::main;

bool make_texture(Run &f, u64 obj, u64 pool, u64 pool_size, u32 size, u32 format, u64 *at, u64 *end) {
  const u64 b = vkq_tex_builder;
  f.qgx(TITLE_VKQ_TextureBuilderSetDefaults, b);
  f.qgx(TITLE_VKQ_TextureBuilderSetDevice, b, vkq_device);
  f.qgx(TITLE_VKQ_TextureBuilderSetSize2D, b, size, size);
  f.qgx(TITLE_VKQ_TextureBuilderSetFormat, b, format);
  const u64 align = f.qgx(TITLE_VKQ_TextureBuilderGetStorageAlignment, b);
  const u64 bytes = f.qgx(TITLE_VKQ_TextureBuilderGetStorageSize, b);
  if (align == 0 || bytes == 0) return false;
  const u64 off = (*at + align - 1) / align * align;
  if (off + bytes > pool_size) return false;
  f.qgx(TITLE_VKQ_TextureBuilderSetStorage, b, pool, off);
  if (!f.ok(TITLE_VKQ_TextureInitialize, obj, b)) return false;
  *at = off;
  *end = off + bytes;
  return true;
}

}  // namespace vkq

namespace {

using namespace title::main;
using namespace vkq;

constexpr u32 POOL_FLAGS = 0x4 | 0x20;  // CPU_CACHED | GPU_CACHED
constexpr u32 FORMAT_RGBA8 = 37;
constexpr u64 SYNC_OBJ = 64;
constexpr u64 WAIT_NS = 1000000000;
constexpr u32 EVENT_EQUAL = 0;  // wait mode: the word equals the value; signal mode: store it
// The front end keeps the fence a sync was fenced with in the sync object's second 8 bytes.
constexpr u64 SYNC_FENCE_OFF = 8;
enum { QUEUE_A = 0, QUEUE_B = 1 };

u64 queue(int q) { return vkq_queues + 8192 * (u64)q; }
u64 sync_obj(int q) { return vkq_sync + SYNC_OBJ * (u64)q; }
u64 fenced(int q) { return guest_ref<u64>(sync_obj(q) + SYNC_FENCE_OFF); }

bool find_procs(Run &f) {
  const char *name = &guest_ref<const char>(vkq_proc_names);
  for (int k = 0; k < TITLE_VKQ_NPROCS; ++k) {
    f.c->x[0] = (u64)(uintptr_t)name;
    guest_call(f.c, plt_qgx_bootstrap_loader, vkq_run + 4);
    f.procs[k] = f.c->x[0];
    if (!f.procs[k]) return false;
    name += strlen(name) + 1;
  }
  return true;
}

// A window texture: size x size RGBA8 at *off in the run's pool, which moves past it.
bool make_window_texture(Run &f, int i, u32 size, u64 *off) {
  u64 at = *off;
  return make_texture(f, tex_obj(i), vkq_pool, TITLE_VKQ_POOL_SIZE, size, FORMAT_RGBA8, &at, off);
}

// The pools of every kind, in vkq_mem_pools: storage offsets into vkq_mem_store (kNone: none).
constexpr u32 CPU_NO_ACCESS = 0x1, CPU_UNCACHED = 0x2, CPU_CACHED = 0x4, GPU_NO_ACCESS = 0x8, GPU_CACHED = 0x20,
              COMPRESSIBLE = 0x80, PHYSICAL = 0x100, VIRTUAL = 0x200;
constexpr u64 kNone = ~0ull;
struct MemPool {
  u32 flags;
  u64 off, size;
};
constexpr MemPool kMemPools[TITLE_VKQ_MEM_POOLS] = {
    {CPU_CACHED | GPU_CACHED, 0, K64},
    {CPU_UNCACHED | GPU_CACHED, K64, K64},
    {CPU_NO_ACCESS | GPU_CACHED, 2 * K64, K64},
    {CPU_CACHED | GPU_NO_ACCESS, 3 * K64, K64},
    {CPU_NO_ACCESS | GPU_NO_ACCESS | COMPRESSIBLE | PHYSICAL, 4 * K64, 4 * K64},
    {CPU_NO_ACCESS | GPU_CACHED | COMPRESSIBLE | VIRTUAL, kNone, 8 * K64},
    {CPU_CACHED | GPU_CACHED, 8 * K64, 2 * K64},
    {CPU_CACHED | GPU_CACHED, 9 * K64, 2 * K64},  // its first 64 KiB are the last of the one before
    {CPU_CACHED | GPU_CACHED, 11 * K64, K64},
    {CPU_CACHED | GPU_CACHED, 12 * K64, K64},
};
static_assert(12 * K64 + K64 == TITLE_VKQ_MEM_STORE, "the pools' storage");

bool init_mem_pool(Run &f, int i) {
  const MemPool &p = kMemPools[i];
  const u64 b = vkq_mem_builder;
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetDefaults, b);
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetDevice, b, vkq_device);
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetStorage, b, p.off == kNone ? 0 : vkq_mem_store + p.off, p.size);
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetFlags, b, p.flags);
  return f.ok(TITLE_VKQ_MemoryPoolInitialize, mem_pool(i), b);
}

// One MapVirtual request at slot r of vkq_map_rq: 64 KiB pages of the physical pool (or none).
void map_rq(int r, u64 phys_pool, u64 phys_off, u64 virt_off, u64 size) {
  const u64 at = vkq_map_rq + 40 * (u64)r;
  guest_ref<u64>(at) = phys_pool;
  guest_ref<u64>(at + 8) = phys_off;
  guest_ref<u64>(at + 16) = virt_off;
  guest_ref<u64>(at + 24) = size;
  guest_ref<u64>(at + 32) = 0;  // storage class and padding
}

int make_mem_pools(Run &f) {
  for (int i = 0; i < TITLE_VKQ_MEM_POOLS; ++i)
    if (!init_mem_pool(f, i)) return TITLE_VKQ_NO_MEM_POOL;
  // Initialised again over the same storage, without a Finalize between.
  if (!init_mem_pool(f, MP_TWICE)) return TITLE_VKQ_NO_MEM_POOL;
  // The CPU writes part of a pool and flushes what it wrote.
  const u64 flushed = vkq_mem_store + kMemPools[MP_FLUSHED].off;
  for (u64 i = 0; i < 8192; i += 8) guest_ref<u64>(flushed + 4096 + i) = 0x5A5A0000ull + i;
  f.qgx(TITLE_VKQ_MemoryPoolFlushMappedRange, mem_pool(MP_FLUSHED), 4096, 8192);
  // Virtual pages 0 and 1 show physical bytes 128 KiB to 256 KiB, page 5 physical page 0; then
  // page 0 is unmapped again.
  map_rq(0, mem_pool(MP_PHYS), 2 * K64, 0, 2 * K64);
  map_rq(1, mem_pool(MP_PHYS), 0, 5 * K64, K64);
  map_rq(2, 0, 0, 0, K64);
  if (!f.ok(TITLE_VKQ_MemoryPoolMapVirtual, mem_pool(MP_VIRT), 2, vkq_map_rq) ||
      !f.ok(TITLE_VKQ_MemoryPoolMapVirtual, mem_pool(MP_VIRT), 1, vkq_map_rq + 80))
    return TITLE_VKQ_MAP_VIRTUAL;
  return TITLE_VKQ_OK;
}

int setup(Run &f) {
  f.qgx(TITLE_VKQ_DeviceBuilderSetDefaults, vkq_device_builder);
  if (!f.ok(TITLE_VKQ_DeviceInitialize, vkq_device, vkq_device_builder)) return TITLE_VKQ_NO_DEVICE;

  const u64 pb = vkq_pool_builder;
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetDefaults, pb);
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetDevice, pb, vkq_device);
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetStorage, pb, vkq_pool_mem, TITLE_VKQ_POOL_SIZE);
  f.qgx(TITLE_VKQ_MemoryPoolBuilderSetFlags, pb, POOL_FLAGS);
  if (!f.ok(TITLE_VKQ_MemoryPoolInitialize, vkq_pool, pb)) return TITLE_VKQ_NO_POOL;

  for (int q = QUEUE_A; q <= QUEUE_B; ++q) {
    f.qgx(TITLE_VKQ_QueueBuilderSetDevice, vkq_queue_builder, vkq_device);
    f.qgx(TITLE_VKQ_QueueBuilderSetDefaults, vkq_queue_builder);
    if (!f.ok(TITLE_VKQ_QueueInitialize, queue(q), vkq_queue_builder)) return TITLE_VKQ_NO_QUEUE;
  }

  const int pools = make_mem_pools(f);
  if (pools != TITLE_VKQ_OK) return pools;

  f.qgx(TITLE_VKQ_EventBuilderSetDefaults, vkq_event_builder);
  f.qgx(TITLE_VKQ_EventBuilderSetStorage, vkq_event_builder, vkq_pool, TITLE_VKQ_EVENT_OFF);
  if (!f.ok(TITLE_VKQ_EventInitialize, vkq_event, vkq_event_builder)) return TITLE_VKQ_NO_EVENT;
  // Frame k waits for k + 1, so the word starts below the first frame's value.
  f.qgx(TITLE_VKQ_EventSignal, vkq_event, EVENT_EQUAL, 0);

  u64 off = TITLE_VKQ_TEX_OFF;
  for (int i = 0; i < TITLE_VKQ_WINDOW_TEXTURES; ++i) {
    if (!make_window_texture(f, i, TITLE_VKQ_RT_SIZE, &off)) return TITLE_VKQ_NO_TEXTURE;
    guest_ref<u64>(vkq_win_tex + 8 * (u64)i) = tex_obj(i);
  }
  const u64 wb = vkq_window_builder;
  f.qgx(TITLE_VKQ_WindowBuilderSetDevice, wb, vkq_device);
  f.qgx(TITLE_VKQ_WindowBuilderSetDefaults, wb);
  f.qgx(TITLE_VKQ_WindowBuilderSetTextures, wb, TITLE_VKQ_WINDOW_TEXTURES, vkq_win_tex);
  f.qgx(TITLE_VKQ_WindowBuilderSetPresentInterval, wb, 0);
  if (!f.ok(TITLE_VKQ_WindowInitialize, vkq_window, wb)) return TITLE_VKQ_NO_WINDOW;

  if (!f.ok(TITLE_VKQ_CommandBufferInitialize, vkq_cmd, vkq_device)) return TITLE_VKQ_NO_CMDBUF;
  for (int q = QUEUE_A; q <= QUEUE_B; ++q)
    if (!f.ok(TITLE_VKQ_SyncInitialize, sync_obj(q), vkq_device)) return TITLE_VKQ_NO_SYNC;
  return texels_setup(f);
}

// Recording r of frame k into handle slot r: its own command and control memory, and with
// wait_value set a wait for that event value; nothing else.
bool record(Run &f, u64 k, int r, u64 wait_value) {
  const u64 block = TITLE_VKQ_RECORDINGS * (k % 2) + (u64)r;
  f.qgx(TITLE_VKQ_CommandBufferAddCommandMemory, vkq_cmd, vkq_pool, TITLE_VKQ_CMDMEM_OFF + TITLE_VKQ_CMDMEM_BLOCK * block,
        TITLE_VKQ_CMDMEM_BLOCK);
  f.qgx(TITLE_VKQ_CommandBufferAddControlMemory, vkq_cmd, vkq_control + TITLE_VKQ_CONTROL * block, TITLE_VKQ_CONTROL);
  f.qgx(TITLE_VKQ_CommandBufferBeginRecording, vkq_cmd);
  if (wait_value) f.qgx(TITLE_VKQ_CommandBufferWaitEvent, vkq_cmd, vkq_event, EVENT_EQUAL, wait_value);
  const u64 handle = f.qgx(TITLE_VKQ_CommandBufferEndRecording, vkq_cmd);
  guest_ref<u64>(vkq_handles + 8 * (u64)r) = handle;
  return handle != 0;
}

void submit(Run &f, int q, int r) { f.qgx(TITLE_VKQ_QueueSubmitCommands, queue(q), 1, vkq_handles + 8 * (u64)r); }

bool wait(Run &f, int q) {
  const u64 w = f.qgx(TITLE_VKQ_SyncWait, sync_obj(q), WAIT_NS);
  return w == 0 || w == 1;  // already signalled, or signalled during the wait
}

// One frame, k from 0; *last is the fence fenced last before it.
int frame(Run &f, u64 k, u64 *last) {
  guest_ref<i32>(vkq_index) = -1;
  const u64 r = f.qgx(TITLE_VKQ_WindowAcquireTexture, vkq_window, 0, vkq_index);
  const i32 index = guest_ref<i32>(vkq_index);
  if (r != 0 || index < 0 || index >= TITLE_VKQ_WINDOW_TEXTURES) return TITLE_VKQ_ACQUIRE;
  const int texels = texels_frame(f, index);
  if (texels != TITLE_VKQ_OK) return texels;

  const u64 value = k + 1;
  const bool waits = params().wait != 0;
  if (!record(f, k, 0, 0) || !record(f, k, 1, waits ? value : 0) || !record(f, k, 2, 0)) return TITLE_VKQ_NO_HANDLE;
  submit(f, QUEUE_A, 0);
  submit(f, QUEUE_B, 1);
  f.qgx(TITLE_VKQ_QueueFenceSync, queue(QUEUE_B), sync_obj(QUEUE_B), 0, 0);
  submit(f, QUEUE_A, 2);
  f.qgx(TITLE_VKQ_QueueFenceSync, queue(QUEUE_A), sync_obj(QUEUE_A), 0, 0);
  if (waits) f.qgx(TITLE_VKQ_EventSignal, vkq_event, EVENT_EQUAL, value);

  const u64 fb = fenced(QUEUE_B), fa = fenced(QUEUE_A);
  guest_ref<u64>(vkq_fences) = fa;
  guest_ref<u64>(vkq_fences + 8) = fb;
  if (fb <= *last || fa <= fb) return TITLE_VKQ_FENCE_ORDER;
  *last = fa;
  if (!wait(f, QUEUE_B) || !wait(f, QUEUE_A)) return TITLE_VKQ_WAIT;
  if (waits && (u32)f.qgx(TITLE_VKQ_EventGetValue, vkq_event) != (u32)value) return TITLE_VKQ_NO_SIGNAL;

  f.qgx(TITLE_VKQ_QueuePresentTexture, queue(QUEUE_A), vkq_window, (u64)index);
  f.tx.presented[index] = true;
  guest_ref<u64>(vkq_frames) = k + 1;
  return TITLE_VKQ_OK;
}

void teardown(Run &f) {
  for (int q = QUEUE_A; q <= QUEUE_B; ++q) f.qgx(TITLE_VKQ_SyncFinalize, sync_obj(q));
  f.qgx(TITLE_VKQ_CommandBufferFinalize, vkq_cmd);
  for (int i = 0; i < TITLE_VKQ_WINDOW_TEXTURES; ++i) f.qgx(TITLE_VKQ_TextureFinalize, tex_obj(i));
  texels_teardown(f);
  f.qgx(TITLE_VKQ_EventFinalize, vkq_event);
  for (int q = QUEUE_A; q <= QUEUE_B; ++q) f.qgx(TITLE_VKQ_QueueFinalize, queue(q));
  // The virtual pool before the physical pool its pages name.
  for (int i = TITLE_VKQ_MEM_POOLS - 1; i >= 0; --i) f.qgx(TITLE_VKQ_MemoryPoolFinalize, mem_pool(i));
  f.qgx(TITLE_VKQ_MemoryPoolFinalize, vkq_pool);
  f.qgx(TITLE_VKQ_DeviceFinalize, vkq_device);
}

int run(Run &f) {
  guest_ref<u64>(vkq_frames) = 0;
  const u64 n = params().frames;
  if (n == 0) return TITLE_VKQ_NO_FRAMES;
  if (!find_procs(f)) return TITLE_VKQ_NO_PROC;
  int r = setup(f);
  if (r != TITLE_VKQ_OK) return r;
  u64 last = 0;
  for (f.frame = 0; f.frame < n; ++f.frame) {
    r = frame(f, f.frame, &last);
    if (r != TITLE_VKQ_OK) return r;
  }
  r = texels_end(f);
  if (r != TITLE_VKQ_OK) return r;
  teardown(f);
  return TITLE_VKQ_OK;
}


}  // namespace

void main_vkq_run(Cpu *c) {
  GuestSaved saved(c);
  Run f{c, &guest_ref<u64>(vkq_procs), 0, 0, {}};
  const u64 r = (u64)run(f);
  guest_ref<u64>(vkq_result) = r;
  c->x[0] = r;
}

void main_vzMain_vkq(Cpu *c) {
  GuestSaved saved(c);
  main_variant_boot(c);
  main_vkq_run(c);
  const u64 r = c->x[0];
  const u64 frames = guest_ref<u64>(vkq_frames);
  char line[320];
  if (r == TITLE_VKQ_OK) {
    snprintf(line, sizeof line, "kzt vkq: %llu frames presented on two queues%s%s; last fences %llu (A) and %llu (B)\n",
             (unsigned long long)frames, params().wait ? ", queue B waiting for an event" : "",
             params().texels ? ", texels written and read back: window textures, a CPU_NO_ACCESS texture, "
                               "a CPU-visible texture and a texture of another format over its storage"
                             : "",
             (unsigned long long)guest_ref<u64>(vkq_fences), (unsigned long long)guest_ref<u64>(vkq_fences + 8));
    main_variant_end(c, vkq_text, true, 0, line);
    return;
  }
  snprintf(line, sizeof line, "kzt vkq: step %llu failed after %llu frames\n", (unsigned long long)r,
           (unsigned long long)frames);
  main_variant_end(c, vkq_text, false, r, line);
}
