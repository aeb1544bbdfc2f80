// The game's frame loop: it asks the bootstrap for its API functions and makes a device, a
// CPU-visible pool, a queue, the window's two render targets and a source texture, a sampler with
// its texture and sampler pools, a program, state objects, a command buffer and a window. Then,
// frame after frame: acquire a window texture, record (render target, clear, binds, an upload of
// the source texture, its copy into the target, a draw and a stamp the GPU writes), submit,
// fence and present. Frame k records with the command and control memory of slot k % 2, after
// waiting for the fence of frame k - 2 that last used it. kzt_gfx_loop(n) runs n frames, waits
// for the last fence and checks the stamps; n = 0 never ends (the game's own loop). The result
// (0, or the step that went wrong, title_gfx.h) is returned and left in kzt_gfx_loop_result.
#include <cstring>

#include "guest.h"
#include "main_slow.h"
#include "tests/title/gen/title_gfx.h"

namespace {

using namespace title::main;

constexpr u32 POOL_FLAGS = 0x4 | 0x20;  // CPU_CACHED | GPU_CACHED
constexpr u32 FORMAT_RGBA8 = 37;
constexpr u64 TEX_OBJ = 128, SYNC_OBJ = 64, CONTROL = 4096;
constexpr u64 WAIT_NS = 1000000000;
constexpr u32 STAGE_VERTEX_FRAGMENT = 0x1 | 0x2;  // vertex and fragment stage bits
constexpr u32 PRIM_TRIANGLES = 4;

struct Loop {
  Cpu *c;
  u64 *procs;
  int calls;
  u64 qgx(int k, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0, u64 a6 = 0,
          u64 a7 = 0) {
    const u64 args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int i = 0; i < 8; ++i) c->x[i] = args[i];
    // Each call site of the translated function has its own return address.
    guest_call(c, procs[k], gfx_loop + 8 + 4 * (u64)(calls++ % 56));
    return c->x[0];
  }
  bool ok(int k, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0) { return (qgx(k, a0, a1, a2, a3) & 0xFF) != 0; }
};

u64 tex_obj(int i) { return gfx_loop_tex + TEX_OBJ * (u64)i; }
u64 sync_obj(int slot) { return gfx_loop_sync + SYNC_OBJ * (u64)slot; }
u64 pool_addr(u64 off) { return gfx_loop_pool_mem + off; }
u32 &stamp_at(u64 k) { return guest_ref<u32>(pool_addr(TITLE_LOOP_STAMP_OFF) + 4 * (k % TITLE_LOOP_TRACK)); }
u32 &acquired_at(u64 k) { return guest_ref<u32>(gfx_loop_acquired + 4 * (k % TITLE_LOOP_TRACK)); }

bool find_procs(Loop &f) {
  const char *name = &guest_ref<const char>(gfx_loop_proc_names);
  for (int k = 0; k < TITLE_LOOP_NPROCS; ++k) {
    f.c->x[0] = (u64)(uintptr_t)name;
    guest_call(f.c, plt_qgx_bootstrap_loader, gfx_loop + 4);
    f.procs[k] = f.c->x[0];
    if (!f.procs[k]) return false;
    name += strlen(name) + 1;
  }
  return true;
}

// A size x size RGBA8 texture placed at *off in the pool, which moves past it.
bool make_texture(Loop &f, int i, u32 size, u64 *off) {
  const u64 b = gfx_loop_tex_builder;
  f.qgx(TITLE_LOOP_TextureBuilderSetDefaults, b);
  f.qgx(TITLE_LOOP_TextureBuilderSetDevice, b, gfx_loop_device);
  f.qgx(TITLE_LOOP_TextureBuilderSetSize2D, b, size, size);
  f.qgx(TITLE_LOOP_TextureBuilderSetFormat, b, FORMAT_RGBA8);
  u64 align = f.qgx(TITLE_LOOP_TextureBuilderGetStorageAlignment, b);
  u64 bytes = f.qgx(TITLE_LOOP_TextureBuilderGetStorageSize, b);
  if (align == 0 || bytes == 0) return false;
  u64 at = (*off + align - 1) / align * align;
  if (at + bytes > TITLE_LOOP_POOL_SIZE) return false;
  f.qgx(TITLE_LOOP_TextureBuilderSetStorage, b, gfx_loop_pool, at);
  if (!f.ok(TITLE_LOOP_TextureInitialize, tex_obj(i), b)) return false;
  *off = at + bytes;
  return true;
}

int setup(Loop &f) {
  f.qgx(TITLE_LOOP_DeviceBuilderSetDefaults, gfx_loop_device_builder);
  if (!f.ok(TITLE_LOOP_DeviceInitialize, gfx_loop_device, gfx_loop_device_builder)) return TITLE_LOOP_NO_DEVICE;

  const u64 pb = gfx_loop_pool_builder;
  f.qgx(TITLE_LOOP_MemoryPoolBuilderSetDefaults, pb);
  f.qgx(TITLE_LOOP_MemoryPoolBuilderSetDevice, pb, gfx_loop_device);
  f.qgx(TITLE_LOOP_MemoryPoolBuilderSetStorage, pb, gfx_loop_pool_mem, TITLE_LOOP_POOL_SIZE);
  f.qgx(TITLE_LOOP_MemoryPoolBuilderSetFlags, pb, POOL_FLAGS);
  if (!f.ok(TITLE_LOOP_MemoryPoolInitialize, gfx_loop_pool, pb)) return TITLE_LOOP_NO_POOL;

  f.qgx(TITLE_LOOP_QueueBuilderSetDevice, gfx_loop_queue_builder, gfx_loop_device);
  f.qgx(TITLE_LOOP_QueueBuilderSetDefaults, gfx_loop_queue_builder);
  if (!f.ok(TITLE_LOOP_QueueInitialize, gfx_loop_queue, gfx_loop_queue_builder)) return TITLE_LOOP_NO_QUEUE;

  u64 off = TITLE_LOOP_TEX_OFF;
  for (int i = 0; i < TITLE_LOOP_WINDOW_TEXTURES; ++i) {
    if (!make_texture(f, i, TITLE_LOOP_RT_SIZE, &off)) return TITLE_LOOP_NO_TEXTURE;
    guest_ref<u64>(gfx_loop_win_tex + 8 * (u64)i) = tex_obj(i);
  }
  if (!make_texture(f, TITLE_LOOP_WINDOW_TEXTURES, TITLE_LOOP_SRC_SIZE, &off)) return TITLE_LOOP_NO_TEXTURE;
  // The source's texels: a gradient the CPU writes once and every frame uploads again.
  u8 *texels = &guest_ref<u8>(pool_addr(TITLE_LOOP_TEXELS_OFF));
  for (u32 i = 0; i < TITLE_LOOP_SRC_SIZE * TITLE_LOOP_SRC_SIZE * 4; ++i) texels[i] = (u8)i;

  const u64 sb = gfx_loop_sampler_builder;
  f.qgx(TITLE_LOOP_SamplerBuilderSetDefaults, sb);
  f.qgx(TITLE_LOOP_SamplerBuilderSetDevice, sb, gfx_loop_device);
  if (!f.ok(TITLE_LOOP_SamplerInitialize, gfx_loop_sampler, sb)) return TITLE_LOOP_NO_SAMPLER;

  if (!f.ok(TITLE_LOOP_TexturePoolInitialize, gfx_loop_tex_pool, gfx_loop_pool, TITLE_LOOP_TEX_DESC_OFF,
            TITLE_LOOP_DESCS) ||
      !f.ok(TITLE_LOOP_SamplerPoolInitialize, gfx_loop_samp_pool, gfx_loop_pool, TITLE_LOOP_SAMP_DESC_OFF,
            TITLE_LOOP_DESCS))
    return TITLE_LOOP_NO_DESC_POOL;
  f.qgx(TITLE_LOOP_TexturePoolRegisterTexture, gfx_loop_tex_pool, 1, tex_obj(TITLE_LOOP_WINDOW_TEXTURES), 0);
  f.qgx(TITLE_LOOP_SamplerPoolRegisterSampler, gfx_loop_samp_pool, 1, gfx_loop_sampler);

  if (!f.ok(TITLE_LOOP_ProgramInitialize, gfx_loop_program, gfx_loop_device)) return TITLE_LOOP_NO_PROGRAM;
  f.qgx(TITLE_LOOP_ColorStateSetDefaults, gfx_loop_color_state);
  f.qgx(TITLE_LOOP_BlendStateSetDefaults, gfx_loop_blend_state);
  f.qgx(TITLE_LOOP_DepthStencilStateSetDefaults, gfx_loop_ds_state);

  const u64 wb = gfx_loop_window_builder;
  f.qgx(TITLE_LOOP_WindowBuilderSetDevice, wb, gfx_loop_device);
  f.qgx(TITLE_LOOP_WindowBuilderSetDefaults, wb);
  f.qgx(TITLE_LOOP_WindowBuilderSetTextures, wb, TITLE_LOOP_WINDOW_TEXTURES, gfx_loop_win_tex);
  f.qgx(TITLE_LOOP_WindowBuilderSetPresentInterval, wb, 0);
  if (!f.ok(TITLE_LOOP_WindowInitialize, gfx_loop_window, wb)) return TITLE_LOOP_NO_WINDOW;

  if (!f.ok(TITLE_LOOP_CommandBufferInitialize, gfx_loop_cmd, gfx_loop_device)) return TITLE_LOOP_NO_CMDBUF;
  for (int s = 0; s < 2; ++s)
    if (!f.ok(TITLE_LOOP_SyncInitialize, sync_obj(s), gfx_loop_device)) return TITLE_LOOP_NO_SYNC;
  return TITLE_LOOP_OK;
}

bool wait(Loop &f, int slot) {
  u64 w = f.qgx(TITLE_LOOP_SyncWait, sync_obj(slot), WAIT_NS);
  return w == 0 || w == 1;
}

// One frame, k from 0.
int frame(Loop &f, u64 k) {
  const int slot = (int)(k % 2);
  // The slot's memory was last used by frame k - 2: its work must be done before it is reused.
  if (k >= 2 && !wait(f, slot)) return TITLE_LOOP_WAIT;

  guest_ref<i32>(gfx_loop_index) = -1;
  u64 r = f.qgx(TITLE_LOOP_WindowAcquireTexture, gfx_loop_window, 0, gfx_loop_index);
  const i32 index = guest_ref<i32>(gfx_loop_index);
  if (r != 0 || index < 0 || index >= TITLE_LOOP_WINDOW_TEXTURES) return TITLE_LOOP_ACQUIRE;
  acquired_at(k) = (u32)index;
  const u64 target = tex_obj(index);
  guest_ref<u64>(gfx_loop_rt) = target;

  const u64 cmd = gfx_loop_cmd;
  const u64 half = TITLE_LOOP_CMDMEM_SIZE / 2;
  f.qgx(TITLE_LOOP_CommandBufferAddCommandMemory, cmd, gfx_loop_pool, TITLE_LOOP_CMDMEM_OFF + half * (u64)slot, half);
  f.qgx(TITLE_LOOP_CommandBufferAddControlMemory, cmd, gfx_loop_control + CONTROL * (u64)slot, CONTROL);
  f.qgx(TITLE_LOOP_CommandBufferBeginRecording, cmd);
  f.qgx(TITLE_LOOP_CommandBufferSetRenderTargets, cmd, 1, gfx_loop_rt, 0, 0, 0);
  f.qgx(TITLE_LOOP_CommandBufferClearColor, cmd, 0, gfx_loop_clear_rgba, 0xF);
  f.qgx(TITLE_LOOP_CommandBufferBindProgram, cmd, gfx_loop_program, STAGE_VERTEX_FRAGMENT);
  f.qgx(TITLE_LOOP_CommandBufferBindColorState, cmd, gfx_loop_color_state);
  f.qgx(TITLE_LOOP_CommandBufferBindBlendState, cmd, gfx_loop_blend_state);
  f.qgx(TITLE_LOOP_CommandBufferBindDepthStencilState, cmd, gfx_loop_ds_state);
  f.qgx(TITLE_LOOP_CommandBufferSetTexturePool, cmd, gfx_loop_tex_pool);
  f.qgx(TITLE_LOOP_CommandBufferSetSamplerPool, cmd, gfx_loop_samp_pool);
  const u64 source = tex_obj(TITLE_LOOP_WINDOW_TEXTURES);
  f.qgx(TITLE_LOOP_CommandBufferCopyBufferToTexture, cmd, pool_addr(TITLE_LOOP_TEXELS_OFF), source, 0,
        gfx_loop_src_region, 0);
  f.qgx(TITLE_LOOP_CommandBufferCopyTextureToTexture, cmd, source, 0, gfx_loop_src_region, target, 0,
        gfx_loop_dst_region, 0);
  f.qgx(TITLE_LOOP_CommandBufferDrawArrays, cmd, PRIM_TRIANGLES, 0, 3);
  f.qgx(TITLE_LOOP_CommandBufferReportValue, cmd, TITLE_LOOP_STAMP(k, index),
        pool_addr(TITLE_LOOP_STAMP_OFF) + 4 * (k % TITLE_LOOP_TRACK));
  u64 handle = f.qgx(TITLE_LOOP_CommandBufferEndRecording, cmd);
  if (!handle) return TITLE_LOOP_NO_HANDLE;
  guest_ref<u64>(gfx_loop_handle) = handle;

  f.qgx(TITLE_LOOP_QueueSubmitCommands, gfx_loop_queue, 1, gfx_loop_handle);
  f.qgx(TITLE_LOOP_QueueFenceSync, gfx_loop_queue, sync_obj(slot), 0, 0);
  f.qgx(TITLE_LOOP_QueuePresentTexture, gfx_loop_queue, gfx_loop_window, (u64)index);
  guest_ref<u64>(gfx_loop_frames) = k + 1;
  return TITLE_LOOP_OK;
}

void teardown(Loop &f) {
  for (int s = 0; s < 2; ++s) f.qgx(TITLE_LOOP_SyncFinalize, sync_obj(s));
  f.qgx(TITLE_LOOP_CommandBufferFinalize, gfx_loop_cmd);
  f.qgx(TITLE_LOOP_ProgramFinalize, gfx_loop_program);
  f.qgx(TITLE_LOOP_SamplerPoolFinalize, gfx_loop_samp_pool);
  f.qgx(TITLE_LOOP_TexturePoolFinalize, gfx_loop_tex_pool);
  f.qgx(TITLE_LOOP_SamplerFinalize, gfx_loop_sampler);
  for (int i = 0; i <= TITLE_LOOP_WINDOW_TEXTURES; ++i) f.qgx(TITLE_LOOP_TextureFinalize, tex_obj(i));
  f.qgx(TITLE_LOOP_QueueFinalize, gfx_loop_queue);
  f.qgx(TITLE_LOOP_MemoryPoolFinalize, gfx_loop_pool);
  f.qgx(TITLE_LOOP_DeviceFinalize, gfx_loop_device);
}

int run(Loop &f, u64 n) {
  if (!find_procs(f)) return TITLE_LOOP_NO_PROC;
  // A run starts with no stamps and no acquires, so that a run after another proves its own.
  guest_ref<u64>(gfx_loop_frames) = 0;
  memset(&guest_ref<u8>(gfx_loop_acquired), 0, 4 * TITLE_LOOP_TRACK);
  memset(&stamp_at(0), 0, 4 * TITLE_LOOP_TRACK);
  int r = setup(f);
  if (r != TITLE_LOOP_OK) return r;
  for (u64 k = 0; n == 0 || k < n; ++k) {
    if (n == 0) main_slow_frame(k);
    r = frame(f, k);
    if (r != TITLE_LOOP_OK) return r;
  }
  // The last fence covers every frame's work.
  if (!wait(f, (int)((n - 1) % 2))) return TITLE_LOOP_WAIT;
  const u64 tracked = n < TITLE_LOOP_TRACK ? n : TITLE_LOOP_TRACK;
  for (u64 k = n - tracked; k < n; ++k)
    if (stamp_at(k) != TITLE_LOOP_STAMP(k, acquired_at(k))) return TITLE_LOOP_NO_STAMP;
  teardown(f);
  return TITLE_LOOP_OK;
}

}  // namespace

void main_gfx_loop(Cpu *c) {
  GuestSaved saved(c);
  const u64 n = c->x[0];
  Loop f{c, &guest_ref<u64>(gfx_loop_procs), 0};
  u64 r = (u64)run(f, n);
  guest_ref<u64>(gfx_loop_result) = r;
  c->x[0] = r;
}
