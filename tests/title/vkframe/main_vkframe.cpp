// The vkframe variants' game: its main boots like the game's, then draws the frame picture for a
// fixed number of frames (kzt_vkframe_run) and ends the process through the kernel: ExitProcess
// when every frame ran, the SDK's Break with the failed step as its result word otherwise. With a
// frame count of 0 (vkframe-run) it draws until the process is ended from outside.
//
// The picture of frame k on a W x H window texture, s = max(1, min(W, H) / 64), rectangles x, y,
// width, height in pixels (the same picture tools/vkref draws, from the same GLSL):
//   1. the whole target cleared to (32, 64, 96, 255);
//   2. (2s, 36s, 60s, 26s) cleared to (200, 40, 40, 255) under a scissor;
//   3. the strips' colour ((50 + 20k) mod 256, 180, 30, 255) written into its uniform buffer by an
//      update in the command buffer; a dispatch writes the 16 x 16 storage image (frame k as a
//      pushed compute constant);
//   4. the 8 x 8 texture (written once through WriteTexels) drawn nearest over
//      (4s + k mod 16, 4s, 16s, 16s), the rectangle in pushed constants: the shape that moves;
//   5. the storage image drawn nearest over (40s, 4s, 16s, 16s);
//   6. a task and mesh draw of the two rectangles of its uniform buffer, (4s + 14s i, 24s, 10s, 8s)
//      in (40 + 100i, 200 - 100i, 60, 255);
//   7. two triangle strips of 8-bit indices {0, 1, 2, 3, 255, 4, 5, 6, 7} with primitive restart,
//      rectangles (34s + 14s r, 24s, 10s, 8s) in the updated colour, drawn twice with nothing bound
//      in between (a draw that reads the descriptors of the draw before, as repeated geometry does);
// and between the dispatch and the draws, transfers (8 x 8 texels at a spot, not scaled):
//   8. the 8 x 8 texture cleared whole to (90, 30, 150, 255) and copied to (4s, 40s);
//   9. the storage image downsampled (linear) onto the 8 x 8 texture, copied to (16s, 40s);
//  10. 128 bytes filled with the word of (180, 120, 60, 255), copied buffer to buffer, and the copy
//      written as 8 x 4 texels to (4s, 52s);
// and after the draws:
//  11. timestamp reports around a counted pass that draws (28s, 40s, 8s, 8s) in (230, 200, 20, 255),
//      its samples-passed report, then one with no draw since its reset;
//  12. under the condition "those two samples-passed reports differ" (known: the counted square
//      drew), (40s, 40s, 8s, 8s) in (20, 220, 220, 255); under a condition never met (reports of 1
//      and 2 the CPU wrote, render if equal), (52s, 40s, 8s, 8s) in magenta, which never shows;
//      the kinds that count nothing (nocount) leave out the samples-passed resets and reports and
//      show the first square under "the CPU's two reports differ" instead;
//  13. after them, the flat program's square (16s, 52s, 8s, 8s) in (250, 140, 0, 255) by an indirect
//      count draw whose arguments and count a dispatch (frame_args_cs) wrote after a buffer fill
//      zeroed them;
//  14. the finished picture copied into guest memory at TITLE_VKFRAME_READBACK_OFF (the game's own
//      read-back), and the frame slot's event signalled with k + 1, which the CPU waits on after
//      the frame's fence before it reuses the slot.
// The heavy kind (vkframe-heavy) repeats steps 4 to 7 `reps` times, spread over `passes` passes
// that barriers separate; before them it clears a depth target and a 6-layer depth array (layer by
// layer, texture clears), and after them it draws two passes that share the depth target: the
// never-drawn square's place in the scissored clear's colour in the first (depth written), the same
// place in magenta in the second, where the depth test (less) fails everywhere; so the picture stays
// the light kind's unless the second pass misses the first one's depth. Each frame acquires a window texture, records, submits, fences and
// presents it; frame k uses the command and control memory of slot k % 2 after the fence of
// frame k - 2.
//
// The race kind (the race variant) draws a race in place of the picture: a camera moving a little
// each frame, its 2432-byte block at vertex uniform slot 1; a depth pre-pass of two cars (indexed
// triangle lists, each with a 192-byte block at vertex uniform slot 3 holding its translation),
// nearer first, so that their order swaps when one overtakes the other; a scene pass into a
// B10G11R11 target with the depth target, a post pass into a second B10G11R11 target and a HUD
// pass into the window texture.
//
// The churn kind (vkframe-churn) is the endless one that also renders a 16 x 16 texture in frame 0 only and samples it every
// frame over (70s, 4s, 16s, 16s); and each frame makes a memory pool of its frame slot with an 8 x 8
// texture the CPU writes, registers it in a texture slot of its own and samples it over
// (90s, 4s, 16s, 16s), after releasing the texture and freeing the pool the slot had two frames
// before: a capture taken later finds a texture only the GPU wrote, and pools and slots coming and
// going in its frames.
//
// The shot kind (the shot variant) draws nothing: before the first frame it writes the shot
// pattern (title_shot_texel) into every window texture from the CPU, band by band, and each frame
// records an empty command buffer and presents its texture with the shot crop.
#include <cstdio>
#include <cstring>

#include "tests/title/gen/title_gfx.h"
#include "tests/title/gen/title_sheet.h"
#include "tests/title/guest/guest.h"
#include "tests/title/guest/main_seq.h"
#include "tests/title/guest/sdk_os.h"
#include "tests/title/vkframe/vkframe_burn.h"

namespace {

using namespace title::main;

constexpr u32 POOL_FLAGS = 0x4 | 0x20;  // CPU_CACHED | GPU_CACHED
constexpr u32 FORMAT_RGBA8 = 37, FORMAT_RGBA16F = 41, FORMAT_DEPTH32F = 52, FORMAT_R11G11B10F = 63;
constexpr u32 TARGET_2D = 1, TARGET_3D = 2, TARGET_2D_ARRAY = 4;
constexpr u32 DEPTH_LESS = 2;
constexpr u32 DEPTH_LAYERS = 6;
constexpr u32 TEXTURE_FLAGS_IMAGE = 0x4;
constexpr u64 TEX_OBJ = 128, SYNC_OBJ = 64, PROG_OBJ = 192;
// A frame's fence may take seconds: the heavy kind's 8,000 draws at 1280x720 on a software driver
// take about 3 s (vkref's own frame time there), more under the validation layer.
constexpr u64 WAIT_NS = 60000000000ull;
// The console's shader stage bits of BindProgram, and its stage numbers for binds.
constexpr u32 BIT_VERTEX = 0x1, BIT_FRAGMENT = 0x2, BIT_COMPUTE = 0x20, BIT_TASK = 0x40, BIT_MESH = 0x80;
constexpr u32 STAGE_VERTEX = 0, STAGE_FRAGMENT = 1, STAGE_COMPUTE = 5, STAGE_MESH = 7;
constexpr u32 PRIM_TRIANGLES = 4, PRIM_TRIANGLE_STRIP = 5;
constexpr u32 INDEX_U8 = 0;
constexpr u32 FILTER_NEAREST = 0;
// Barrier bits: order the work before, and see what it wrote through textures.
constexpr u32 BARRIER_ORDER_PRIMITIVES = 0x1, BARRIER_ORDER_FRAGMENTS = 0x2, BARRIER_INVALIDATE_TEXTURE = 0x10;
constexpr u32 SVC_SET_HEAP_SIZE = 0x01;
constexpr u32 COUNTER_TIMESTAMP = 0, COUNTER_SAMPLES_PASSED = 1;
constexpr u32 EVENT_WRITE = 0;
constexpr u32 RENDER_IF_EQUAL = 0, RENDER_IF_NOT_EQUAL = 1;
// The fill word: the bytes (180, 120, 60, 255) of an RGBA8 texel.
constexpr u32 FILL_WORD = 0xFF3C78B4u;
constexpr u64 EVENT_OBJ = 64;
// How long the CPU polls a frame's event after the frame's fence: the word is written when the
// frame's completion is processed, which may trail the fence a little.
constexpr int EVENT_POLLS = 20000;
constexpr u64 EVENT_POLL_NS = 1000000;

// Texture objects: the window's, then the sampled texture and the storage image.
enum {
  TEX_SAMPLED = TITLE_VKFRAME_WINDOW_TEXTURES,
  TEX_STORAGE,
  TEX_SMALL,
  TEX_DEPTH,
  TEX_DEPTH_ARRAY,
  TEX_SCENE,
  TEX_POST,
  TEX_SHEET,
  TEX_NAN,
  TEX_FLAT,
  TEX_VOLUME,
  TEX_NAN_DEPTH,
  TEX_PRE,
  TEX_CHURN  // and TEX_CHURN + 1: one per frame slot
};
static_assert(TEX_SHEET == TITLE_SHEET_TEX_INDEX, "where the tests look for the sheet");
// Texture pool slots and the sampler's slot.
enum {
  SLOT_SAMPLED = 1,
  SLOT_STORAGE_SAMPLED = 2,
  SLOT_STORAGE_IMAGE = 3,
  SLOT_VOLUME_IMAGE = 4,
  SLOT_PRE = 5,
  SLOT_CHURN = 6,  // and 7: one per frame slot
  SLOT_SAMPLER = 1
};
// Programs.
enum { PROG_FILL, PROG_TEXTURED, PROG_FLAT, PROG_RECTS, PROG_ARGS, PROG_FILL3D, PROG_DEPTH, PROGS };

// Where the arguments passed by address live in vkframe_args.
constexpr u64 ARG_RT = 0, ARG_BG = 16, ARG_SC = 32, ARG_COLOUR = 48, ARG_PUSH = 64, ARG_REGION = 128,
              ARG_REGION2 = 160, ARG_CLEAR = 192, ARG_TEXELS = 256;  // 8 x 8 RGBA8: 256 bytes, to 512

struct Run {
  Cpu *c;
  u64 *procs;
  int calls;
  u64 tex_handle, storage_handle, image_handle, volume_handle, pre_handle, churn_handle;
  u64 qgx(int k, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0, u64 a6 = 0, u64 a7 = 0) {
    const u64 args[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int i = 0; i < 8; ++i) c->x[i] = args[i];
    // Each call site of the translated function has its own return address.
    guest_call(c, procs[k], vkframe_run + 8 + 4 * (u64)(calls++ % 56));
    return c->x[0];
  }
  bool ok(int k, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0) { return (qgx(k, a0, a1, a2, a3) & 0xFF) != 0; }
};

const TitleVkframeParams &params() { return guest_ref<const TitleVkframeParams>(vkframe_params); }
// The heavy kind: more than one pass of draws.
bool heavy() { return params().passes > 1; }
i32 scale() {
  const u32 m = params().width < params().height ? params().width : params().height;
  return m / 64 ? (i32)(m / 64) : 1;
}
u64 tex_obj(int i) { return vkframe_tex + TEX_OBJ * (u64)i; }
u64 prog_obj(int i) { return vkframe_programs + PROG_OBJ * (u64)i; }
u64 sync_obj(int slot) { return vkframe_sync + SYNC_OBJ * (u64)slot; }
u64 event_obj(int slot) { return vkframe_events + EVENT_OBJ * (u64)slot; }
u64 pool_addr(u64 off) { return guest_ref<u64>(vkframe_pool_base) + off; }
u64 churn_pool(int slot) { return vkframe_churn_pools + 256 * (u64)slot; }
u64 arg(u64 off) { return vkframe_args + off; }
const TitleVkframeStage &stage(int i) {
  return guest_ref<const TitleVkframeStage>(vkframe_stages + sizeof(TitleVkframeStage) * (u64)i);
}

// Colours as the floats that convert back to exactly these bytes.
void put_rgba(u64 at, u32 r, u32 g, u32 b, u32 a) {
  const float v[4] = {(float)r / 255.0f, (float)g / 255.0f, (float)b / 255.0f, (float)a / 255.0f};
  memcpy(&guest_ref<u8>(at), v, sizeof v);
}
void put_ints(u64 at, const i32 *v, int n) { memcpy(&guest_ref<u8>(at), v, 4 * (size_t)n); }

bool find_procs(Run &f) {
  const char *name = &guest_ref<const char>(vkframe_proc_names);
  for (int k = 0; k < TITLE_VKFRAME_NPROCS; ++k) {
    f.c->x[0] = (u64)(uintptr_t)name;
    guest_call(f.c, plt_qgx_bootstrap_loader, vkframe_run + 4);
    f.procs[k] = f.c->x[0];
    if (!f.procs[k]) return false;
    name += strlen(name) + 1;
  }
  return true;
}

// A w x h texture (RGBA8 unless told) with the flags at *off in the pool, which moves past it; an
// array of `layers` layers when more than 1, or a volume of that depth with `volume`.
// The storage comes from `pool`, of `pool_size` bytes.
bool make_texture(Run &f, int i, u32 w, u32 h, u32 flags, u64 *off, u32 format = FORMAT_RGBA8, u32 layers = 1,
                  bool volume = false, u64 pool = vkframe_pool, u64 pool_size = TITLE_VKFRAME_POOL_SIZE) {
  const u64 b = vkframe_tex_builder;
  f.qgx(TITLE_VKFRAME_TextureBuilderSetDefaults, b);
  f.qgx(TITLE_VKFRAME_TextureBuilderSetDevice, b, vkframe_device);
  f.qgx(TITLE_VKFRAME_TextureBuilderSetSize2D, b, w, h);
  f.qgx(TITLE_VKFRAME_TextureBuilderSetFormat, b, format);
  if (layers > 1) {
    f.qgx(TITLE_VKFRAME_TextureBuilderSetTarget, b, volume ? TARGET_3D : TARGET_2D_ARRAY);
    f.qgx(TITLE_VKFRAME_TextureBuilderSetDepth, b, layers);
  } else {
    f.qgx(TITLE_VKFRAME_TextureBuilderSetTarget, b, TARGET_2D);
  }
  f.qgx(TITLE_VKFRAME_TextureBuilderSetFlags, b, flags);
  const u64 align = f.qgx(TITLE_VKFRAME_TextureBuilderGetStorageAlignment, b);
  const u64 bytes = f.qgx(TITLE_VKFRAME_TextureBuilderGetStorageSize, b);
  if (align == 0 || bytes == 0) return false;
  const u64 at = (*off + align - 1) / align * align;
  if (at + bytes > pool_size) return false;
  f.qgx(TITLE_VKFRAME_TextureBuilderSetStorage, b, pool, at);
  if (!f.ok(TITLE_VKFRAME_TextureInitialize, tex_obj(i), b)) return false;
  *off = at + bytes;
  return true;
}

// The sampled texture's texels: (16 + 32x, 16 + 32y, 255 - 32((3x + y) mod 8), 255).
void write_texels(Run &f) {
  u8 *t = &guest_ref<u8>(arg(ARG_TEXELS));
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; ++x) {
      u8 *p = t + 4 * (8 * y + x);
      p[0] = (u8)(16 + 32 * x);
      p[1] = (u8)(16 + 32 * y);
      p[2] = (u8)(255 - 32 * ((3 * x + y) & 7));
      p[3] = 255;
    }
  const i32 region[6] = {0, 0, 0, 8, 8, 1};
  put_ints(arg(ARG_REGION), region, 6);
  f.qgx(TITLE_VKFRAME_TextureWriteTexels, tex_obj(TEX_SAMPLED), 0, arg(ARG_REGION), arg(ARG_TEXELS));
}

// The shot pattern into every window texture, TITLE_SHOT_BAND rows at a time.
void write_shot_pattern(Run &f) {
  const u32 w = params().width, h = params().height;
  u8 *stage = &guest_ref<u8>(pool_addr(TITLE_SHOT_STAGE_OFF));
  for (u32 y0 = 0; y0 < h; y0 += TITLE_SHOT_BAND) {
    const u32 rows = h - y0 < TITLE_SHOT_BAND ? h - y0 : TITLE_SHOT_BAND;
    for (u32 y = 0; y < rows; ++y)
      for (u32 x = 0; x < w; ++x) title_shot_texel(x, y0 + y, w, h, stage + 4 * ((size_t)y * w + x));
    const i32 region[6] = {0, (i32)y0, 0, (i32)w, (i32)rows, 1};
    put_ints(arg(ARG_REGION), region, 6);
    for (int i = 0; i < TITLE_VKFRAME_WINDOW_TEXTURES; ++i)
      f.qgx(TITLE_VKFRAME_TextureWriteTexels, tex_obj(i), 0, arg(ARG_REGION), pool_addr(TITLE_SHOT_STAGE_OFF));
  }
}

// The button sheet stand-in through WriteTexels, TITLE_SHOT_BAND rows at a time from the shot
// pattern's staging place.
void write_sheet(Run &f) {
  const u32 side = TITLE_SHEET_SIDE;
  u8 *stage = &guest_ref<u8>(pool_addr(TITLE_SHOT_STAGE_OFF));
  for (u32 y0 = 0; y0 < side; y0 += TITLE_SHOT_BAND) {
    const u32 rows = side - y0 < TITLE_SHOT_BAND ? side - y0 : TITLE_SHOT_BAND;
    for (u32 y = 0; y < rows; ++y)
      for (u32 x = 0; x < side; ++x) title_sheet_texel(x, y0 + y, stage + 4 * ((size_t)y * side + x));
    const i32 region[6] = {0, (i32)y0, 0, (i32)side, (i32)rows, 1};
    put_ints(arg(ARG_REGION), region, 6);
    f.qgx(TITLE_VKFRAME_TextureWriteTexels, tex_obj(TEX_SHEET), 0, arg(ARG_REGION), pool_addr(TITLE_SHOT_STAGE_OFF));
  }
}

// Program p from the stages listed: their code copied into the pool, their control sections where
// the title keeps them.
bool make_program(Run &f, int p, const int *stages, int n) {
  if (!f.ok(TITLE_VKFRAME_ProgramInitialize, prog_obj(p), vkframe_device)) return false;
  for (int j = 0; j < n; ++j) {
    const TitleVkframeStage &s = stage(stages[j]);
    const u64 code = pool_addr(TITLE_VKFRAME_CODE_OFF + TITLE_VKFRAME_CODE_MAX * (u64)stages[j]);
    memcpy(&guest_ref<u8>(code), s.code, s.code_size);
    guest_ref<u64>(vkframe_shader_data + 16 * (u64)j) = code;
    guest_ref<u64>(vkframe_shader_data + 16 * (u64)j + 8) = (u64)(uintptr_t)s.control;
  }
  return f.ok(TITLE_VKFRAME_ProgramSetShaders, prog_obj(p), (u64)n, vkframe_shader_data);
}

// The uniform buffer of the task and mesh rectangles and the strips' indices.
void write_buffers(void) {
  const i32 s = scale();
  i32 rects[20] = {};
  for (int i = 0; i < 2; ++i) {
    const i32 r[4] = {4 * s + 14 * s * i, 24 * s, 10 * s, 8 * s};
    memcpy(&rects[4 * i], r, sizeof r);
  }
  rects[16] = (i32)params().width;
  rects[17] = (i32)params().height;
  put_ints(pool_addr(TITLE_VKFRAME_RECTS_UB_OFF), rects, 20);
  for (int i = 0; i < 2; ++i) put_rgba(pool_addr(TITLE_VKFRAME_RECTS_UB_OFF + 32 + 16 * (u64)i), 40 + 100 * i, 200 - 100 * i, 60, 255);
  const u8 indices[9] = {0, 1, 2, 3, 0xFF, 4, 5, 6, 7};
  memcpy(&guest_ref<u8>(pool_addr(TITLE_VKFRAME_INDEX_OFF)), indices, sizeof indices);
  // The race's cars: one rectangle as a triangle list over the rectangle program's four corners.
  const u8 car[6] = {0, 1, 2, 2, 1, 3};
  memcpy(&guest_ref<u8>(pool_addr(TITLE_RACE_INDEX_OFF)), car, sizeof car);
  // The squares after the draws: counted, conditional, and the one whose condition is never met.
  put_rgba(pool_addr(TITLE_VKFRAME_FLAT_UB_OFF), 230, 200, 20, 255);
  put_rgba(pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x100), 20, 220, 220, 255);
  put_rgba(pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x200), 255, 0, 255, 255);
  put_rgba(pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x300), 250, 140, 0, 255);
  put_rgba(pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x400), 200, 40, 40, 255);
  put_rgba(pool_addr(TITLE_VKFRAME_GREY_UB_OFF), 128, 128, 128, 255);
  const u32 groups[3] = {1, 1, 1};
  memcpy(&guest_ref<u8>(pool_addr(TITLE_VKFRAME_GROUPS_OFF)), groups, sizeof groups);
  const u64 never[4] = {1, 0, 2, 0};
  memcpy(&guest_ref<u8>(pool_addr(TITLE_VKFRAME_NEVER_OFF)), never, sizeof never);
}

// The pools' storage: the game's heap, sized for them.
bool make_heap(Run &f) {
  f.c->x[1] = TITLE_VKFRAME_HEAP_SIZE;
  rt_svc(f.c, SVC_SET_HEAP_SIZE, vkframe_run + 0xF8);
  if ((u32)f.c->x[0] != 0 || !f.c->x[1]) return false;
  guest_ref<u64>(vkframe_pool_base) = f.c->x[1];
  return true;
}

int setup(Run &f) {
  if (!make_heap(f)) return TITLE_VKFRAME_NO_HEAP;
  f.qgx(TITLE_VKFRAME_DeviceBuilderSetDefaults, vkframe_device_builder);
  if (!f.ok(TITLE_VKFRAME_DeviceInitialize, vkframe_device, vkframe_device_builder)) return TITLE_VKFRAME_NO_DEVICE;

  const u64 pb = vkframe_pool_builder;
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetDefaults, pb);
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetDevice, pb, vkframe_device);
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetStorage, pb, pool_addr(0), TITLE_VKFRAME_POOL_SIZE);
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetFlags, pb, POOL_FLAGS);
  if (!f.ok(TITLE_VKFRAME_MemoryPoolInitialize, vkframe_pool, pb)) return TITLE_VKFRAME_NO_POOL;

  f.qgx(TITLE_VKFRAME_QueueBuilderSetDevice, vkframe_queue_builder, vkframe_device);
  f.qgx(TITLE_VKFRAME_QueueBuilderSetDefaults, vkframe_queue_builder);
  if (!f.ok(TITLE_VKFRAME_QueueInitialize, vkframe_queue, vkframe_queue_builder)) return TITLE_VKFRAME_NO_QUEUE;

  u64 off = TITLE_VKFRAME_TEX_OFF;
  for (int i = 0; i < TITLE_VKFRAME_WINDOW_TEXTURES; ++i) {
    if (!make_texture(f, i, params().width, params().height, 0, &off)) return TITLE_VKFRAME_NO_TEXTURE;
    guest_ref<u64>(vkframe_win_tex + 8 * (u64)i) = tex_obj(i);
  }
  if (!make_texture(f, TEX_SAMPLED, 8, 8, 0, &off) || !make_texture(f, TEX_STORAGE, 16, 16, TEXTURE_FLAGS_IMAGE, &off) ||
      !make_texture(f, TEX_SMALL, 8, 8, 0, &off))
    return TITLE_VKFRAME_NO_TEXTURE;
  if (params().race && (!make_texture(f, TEX_DEPTH, params().width, params().height, 0, &off, FORMAT_DEPTH32F) ||
                        !make_texture(f, TEX_SCENE, params().width, params().height, 0, &off, FORMAT_R11G11B10F) ||
                        !make_texture(f, TEX_POST, params().width, params().height, 0, &off, FORMAT_R11G11B10F)))
    return TITLE_VKFRAME_NO_TEXTURE;
  if (params().sheet && !make_texture(f, TEX_SHEET, TITLE_SHEET_SIDE, TITLE_SHEET_SIDE, 0, &off))
    return TITLE_VKFRAME_NO_TEXTURE;
  if (params().nan &&
      (!make_texture(f, TEX_NAN, TITLE_VKFRAME_NAN_SIZE, TITLE_VKFRAME_NAN_SIZE, 0, &off, FORMAT_RGBA16F) ||
       !make_texture(f, TEX_FLAT, TITLE_VKFRAME_NAN_SIZE, TITLE_VKFRAME_NAN_SIZE, 0, &off) ||
       !make_texture(f, TEX_VOLUME, TITLE_VKFRAME_VOLUME, TITLE_VKFRAME_VOLUME, TEXTURE_FLAGS_IMAGE, &off, FORMAT_RGBA8,
                     TITLE_VKFRAME_VOLUME, true) ||
       !make_texture(f, TEX_NAN_DEPTH, TITLE_VKFRAME_NAN_SIZE, TITLE_VKFRAME_NAN_SIZE, 0, &off, FORMAT_DEPTH32F)))
    return TITLE_VKFRAME_NO_TEXTURE;
  if (params().churn && !make_texture(f, TEX_PRE, TITLE_VKFRAME_PRE_SIZE, TITLE_VKFRAME_PRE_SIZE, 0, &off))
    return TITLE_VKFRAME_NO_TEXTURE;
  if (heavy() && (!make_texture(f, TEX_DEPTH, params().width, params().height, 0, &off, FORMAT_DEPTH32F) ||
                  !make_texture(f, TEX_DEPTH_ARRAY, 16, 16, 0, &off, FORMAT_DEPTH32F, DEPTH_LAYERS)))
    return TITLE_VKFRAME_NO_TEXTURE;
  if (off > TITLE_VKFRAME_READBACK_OFF) return TITLE_VKFRAME_NO_TEXTURE;
  guest_ref<u64>(vkframe_readback) = pool_addr(TITLE_VKFRAME_READBACK_OFF);
  write_texels(f);
  write_buffers();
  if (params().shot) write_shot_pattern(f);
  if (params().sheet) write_sheet(f);

  const u64 sb = vkframe_sampler_builder;
  f.qgx(TITLE_VKFRAME_SamplerBuilderSetDefaults, sb);
  f.qgx(TITLE_VKFRAME_SamplerBuilderSetDevice, sb, vkframe_device);
  f.qgx(TITLE_VKFRAME_SamplerBuilderSetMinMagFilter, sb, FILTER_NEAREST, FILTER_NEAREST);
  if (!f.ok(TITLE_VKFRAME_SamplerInitialize, vkframe_sampler, sb)) return TITLE_VKFRAME_NO_SAMPLER;

  if (!f.ok(TITLE_VKFRAME_TexturePoolInitialize, vkframe_tex_pool, vkframe_pool, TITLE_VKFRAME_TEX_DESC_OFF,
            TITLE_VKFRAME_DESCS) ||
      !f.ok(TITLE_VKFRAME_SamplerPoolInitialize, vkframe_samp_pool, vkframe_pool, TITLE_VKFRAME_SAMP_DESC_OFF,
            TITLE_VKFRAME_DESCS))
    return TITLE_VKFRAME_NO_DESC_POOL;
  f.qgx(TITLE_VKFRAME_TexturePoolRegisterTexture, vkframe_tex_pool, SLOT_SAMPLED, tex_obj(TEX_SAMPLED), 0);
  f.qgx(TITLE_VKFRAME_TexturePoolRegisterTexture, vkframe_tex_pool, SLOT_STORAGE_SAMPLED, tex_obj(TEX_STORAGE), 0);
  f.qgx(TITLE_VKFRAME_TexturePoolRegisterImage, vkframe_tex_pool, SLOT_STORAGE_IMAGE, tex_obj(TEX_STORAGE), 0);
  f.qgx(TITLE_VKFRAME_SamplerPoolRegisterSampler, vkframe_samp_pool, SLOT_SAMPLER, vkframe_sampler);
  f.tex_handle = f.qgx(TITLE_VKFRAME_DeviceGetTextureHandle, vkframe_device, SLOT_SAMPLED, SLOT_SAMPLER);
  f.storage_handle = f.qgx(TITLE_VKFRAME_DeviceGetTextureHandle, vkframe_device, SLOT_STORAGE_SAMPLED, SLOT_SAMPLER);
  f.image_handle = f.qgx(TITLE_VKFRAME_DeviceGetImageHandle, vkframe_device, SLOT_STORAGE_IMAGE);
  if (params().nan) {
    f.qgx(TITLE_VKFRAME_TexturePoolRegisterImage, vkframe_tex_pool, SLOT_VOLUME_IMAGE, tex_obj(TEX_VOLUME), 0);
    f.volume_handle = f.qgx(TITLE_VKFRAME_DeviceGetImageHandle, vkframe_device, SLOT_VOLUME_IMAGE);
  }
  if (params().churn) {
    f.qgx(TITLE_VKFRAME_TexturePoolRegisterTexture, vkframe_tex_pool, SLOT_PRE, tex_obj(TEX_PRE), 0);
    f.pre_handle = f.qgx(TITLE_VKFRAME_DeviceGetTextureHandle, vkframe_device, SLOT_PRE, SLOT_SAMPLER);
  }

  const int fill[1] = {TITLE_VKFRAME_STAGE_frame_fill_cs};
  const int textured[2] = {TITLE_VKFRAME_STAGE_frame_rect_vs, TITLE_VKFRAME_STAGE_frame_sample_ps};
  const int flat[2] = {TITLE_VKFRAME_STAGE_frame_rect_vs, TITLE_VKFRAME_STAGE_frame_flat_ps};
  const int rects[3] = {TITLE_VKFRAME_STAGE_frame_rects_task, TITLE_VKFRAME_STAGE_frame_rects_mesh,
                        TITLE_VKFRAME_STAGE_frame_rects_ps};
  const int args[1] = {TITLE_VKFRAME_STAGE_frame_args_cs};
  const int fill3d[1] = {TITLE_VKFRAME_STAGE_frame_fill3d_cs};
  const int depth[2] = {TITLE_VKFRAME_STAGE_frame_rect_vs, TITLE_VKFRAME_STAGE_frame_depth_ps};
  if (!make_program(f, PROG_FILL, fill, 1) || !make_program(f, PROG_TEXTURED, textured, 2) ||
      !make_program(f, PROG_FLAT, flat, 2) || !make_program(f, PROG_RECTS, rects, 3) ||
      !make_program(f, PROG_ARGS, args, 1) || !make_program(f, PROG_FILL3D, fill3d, 1) ||
      !make_program(f, PROG_DEPTH, depth, 2))
    return TITLE_VKFRAME_NO_PROGRAM;
  f.qgx(TITLE_VKFRAME_ColorStateSetDefaults, vkframe_color_state);
  f.qgx(TITLE_VKFRAME_BlendStateSetDefaults, vkframe_blend_state);
  f.qgx(TITLE_VKFRAME_DepthStencilStateSetDefaults, vkframe_ds_state);
  f.qgx(TITLE_VKFRAME_DepthStencilStateSetDefaults, vkframe_ds_depth);
  f.qgx(TITLE_VKFRAME_DepthStencilStateSetDepthTestEnable, vkframe_ds_depth, 1);
  f.qgx(TITLE_VKFRAME_DepthStencilStateSetDepthWriteEnable, vkframe_ds_depth, 1);
  f.qgx(TITLE_VKFRAME_DepthStencilStateSetDepthFunc, vkframe_ds_depth, DEPTH_LESS);

  const u64 wb = vkframe_window_builder;
  f.qgx(TITLE_VKFRAME_WindowBuilderSetDevice, wb, vkframe_device);
  f.qgx(TITLE_VKFRAME_WindowBuilderSetDefaults, wb);
  f.qgx(TITLE_VKFRAME_WindowBuilderSetTextures, wb, TITLE_VKFRAME_WINDOW_TEXTURES, vkframe_win_tex);
  f.qgx(TITLE_VKFRAME_WindowBuilderSetPresentInterval, wb, 0);
  if (!f.ok(TITLE_VKFRAME_WindowInitialize, vkframe_window, wb)) return TITLE_VKFRAME_NO_WINDOW;

  if (!f.ok(TITLE_VKFRAME_CommandBufferInitialize, vkframe_cmd, vkframe_device)) return TITLE_VKFRAME_NO_CMDBUF;
  for (int s = 0; s < 2; ++s)
    if (!f.ok(TITLE_VKFRAME_SyncInitialize, sync_obj(s), vkframe_device)) return TITLE_VKFRAME_NO_SYNC;
  for (int s = 0; s < 2; ++s) {
    guest_ref<u32>(pool_addr(TITLE_VKFRAME_EVENT_OFF + 4 * (u64)s)) = 0;
    f.qgx(TITLE_VKFRAME_EventBuilderSetDefaults, vkframe_event_builder);
    f.qgx(TITLE_VKFRAME_EventBuilderSetStorage, vkframe_event_builder, vkframe_pool,
          TITLE_VKFRAME_EVENT_OFF + 4 * (u64)s);
    if (!f.ok(TITLE_VKFRAME_EventInitialize, event_obj(s), vkframe_event_builder)) return TITLE_VKFRAME_NO_EVENT;
  }
  return TITLE_VKFRAME_OK;
}

// Pushed graphics constants: a rectangle, the next one's offset and the target's size (the
// window's unless told).
void push_rect(Run &f, i32 x, i32 y, i32 w, i32 h, i32 step_x, i32 tw = (i32)params().width,
               i32 th = (i32)params().height) {
  const i32 v[8] = {x, y, w, h, step_x, 0, tw, th};
  put_ints(arg(ARG_PUSH), v, 8);
  f.qgx(TITLE_VKFRAME_CommandBufferPushGraphicsConstants, vkframe_cmd, STAGE_VERTEX, 0, sizeof v, arg(ARG_PUSH));
}

void scissor(Run &f, i32 x, i32 y, i32 w, i32 h) {
  f.qgx(TITLE_VKFRAME_CommandBufferSetScissor, vkframe_cmd, (u64)(u32)x, (u64)(u32)y, (u64)(u32)w, (u64)(u32)h);
}

// Steps 4 to 7 of the picture.
void draw_shapes(Run &f, u64 k) {
  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_TEXTURED), BIT_VERTEX | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindTexture, cmd, STAGE_FRAGMENT, 0, f.tex_handle);
  push_rect(f, 4 * s + (i32)(k % 16), 4 * s, 16 * s, 16 * s, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferBindTexture, cmd, STAGE_FRAGMENT, 0, f.storage_handle);
  push_rect(f, 40 * s, 4 * s, 16 * s, 16 * s, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);

  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_RECTS), BIT_TASK | BIT_MESH | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_MESH, 0, pool_addr(TITLE_VKFRAME_RECTS_UB_OFF), 80);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawMeshTasks, cmd, 0, 1);

  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FLAT), BIT_VERTEX | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_COLOUR_UB_OFF), 16);
  push_rect(f, 34 * s, 24 * s, 10 * s, 8 * s, 14 * s);
  f.qgx(TITLE_VKFRAME_CommandBufferSetPrimitiveRestart, cmd, 1, 0xFF);
  for (int twice = 0; twice < 2; ++twice)
    f.qgx(TITLE_VKFRAME_CommandBufferDrawElements, cmd, PRIM_TRIANGLE_STRIP, INDEX_U8, 9, pool_addr(TITLE_VKFRAME_INDEX_OFF));
  f.qgx(TITLE_VKFRAME_CommandBufferSetPrimitiveRestart, cmd, 0, 0xFF);
}

void put_region(u64 at, i32 x, i32 y, i32 w, i32 h) {
  const i32 r[6] = {x, y, 0, w, h, 1};
  put_ints(at, r, 6);
}

// Steps 8 to 10: copies, a downsample, a texture clear, a buffer fill and copy.
void transfers(Run &f, u64 rt) {
  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  const u64 small = tex_obj(TEX_SMALL);
  put_rgba(arg(ARG_CLEAR), 90, 30, 150, 255);
  put_region(arg(ARG_REGION), 0, 0, 8, 8);
  // A use of the button sheet that leaves the picture as it is: the clear below overwrites it.
  if (params().sheet)
    f.qgx(TITLE_VKFRAME_CommandBufferCopyTextureToTexture, cmd, tex_obj(TEX_SHEET), 0, arg(ARG_REGION), small, 0,
          arg(ARG_REGION), 0);
  f.qgx(TITLE_VKFRAME_CommandBufferClearTexture, cmd, small, 0, arg(ARG_REGION), arg(ARG_CLEAR), 0xF);
  put_region(arg(ARG_REGION2), 4 * s, 40 * s, 8, 8);
  f.qgx(TITLE_VKFRAME_CommandBufferCopyTextureToTexture, cmd, small, 0, arg(ARG_REGION), rt, 0, arg(ARG_REGION2), 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDownsample, cmd, tex_obj(TEX_STORAGE), small);
  put_region(arg(ARG_REGION2), 16 * s, 40 * s, 8, 8);
  f.qgx(TITLE_VKFRAME_CommandBufferCopyTextureToTexture, cmd, small, 0, arg(ARG_REGION), rt, 0, arg(ARG_REGION2), 0);

  f.qgx(TITLE_VKFRAME_CommandBufferClearBuffer, cmd, pool_addr(TITLE_VKFRAME_FILL_OFF), 128, FILL_WORD);
  f.qgx(TITLE_VKFRAME_CommandBufferCopyBufferToBuffer, cmd, pool_addr(TITLE_VKFRAME_FILL_OFF),
        pool_addr(TITLE_VKFRAME_BCOPY_OFF), 128, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferSetCopyRowStride, cmd, 32);
  put_region(arg(ARG_REGION2), 4 * s, 52 * s, 8, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferCopyBufferToTexture, cmd, pool_addr(TITLE_VKFRAME_BCOPY_OFF), rt, 0,
        arg(ARG_REGION2), 0);
}

// One square of one colour (uniform buffer i of the squares) at (x, y), 8s on a side.
void flat_square(Run &f, int i, i32 x, i32 y) {
  const i32 s = scale();
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, vkframe_cmd, STAGE_FRAGMENT, 0,
        pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x100 * (u64)i), 16);
  push_rect(f, x, y, 8 * s, 8 * s, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, vkframe_cmd, PRIM_TRIANGLE_STRIP, 0, 4);
}

// Steps 11 and 12: the counted pass between its reports, and the squares under conditions.
void counted_and_conditional(Run &f, int slot) {
  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  const u64 rep = pool_addr(TITLE_VKFRAME_REPORT_OFF + 64 * (u64)slot);
  // Without counting, the square is drawn between the timestamps alone, and the conditional one is
  // decided by the CPU's two reports (1 and 2 differ), so the picture stays the same.
  const bool count = !params().nocount;
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FLAT), BIT_VERTEX | BIT_FRAGMENT);
  if (count) f.qgx(TITLE_VKFRAME_CommandBufferResetCounter, cmd, COUNTER_SAMPLES_PASSED);
  f.qgx(TITLE_VKFRAME_CommandBufferReportCounter, cmd, COUNTER_TIMESTAMP, rep + TITLE_VKFRAME_REPORT_TS0);
  flat_square(f, 0, 28 * s, 40 * s);
  if (count) {
    f.qgx(TITLE_VKFRAME_CommandBufferReportCounter, cmd, COUNTER_SAMPLES_PASSED, rep + TITLE_VKFRAME_REPORT_SAMPLES);
    f.qgx(TITLE_VKFRAME_CommandBufferResetCounter, cmd, COUNTER_SAMPLES_PASSED);
    f.qgx(TITLE_VKFRAME_CommandBufferReportCounter, cmd, COUNTER_SAMPLES_PASSED, rep + TITLE_VKFRAME_REPORT_NONE);
  }
  f.qgx(TITLE_VKFRAME_CommandBufferReportCounter, cmd, COUNTER_TIMESTAMP, rep + TITLE_VKFRAME_REPORT_TS1);
  // The samples-passed reports SAMPLES and NONE (16 bytes apart) differ: the square shows.
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderEnableConditional, cmd, RENDER_IF_NOT_EQUAL,
        count ? rep + TITLE_VKFRAME_REPORT_SAMPLES : pool_addr(TITLE_VKFRAME_NEVER_OFF));
  flat_square(f, 1, 40 * s, 40 * s);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderEnableConditional, cmd, RENDER_IF_EQUAL, pool_addr(TITLE_VKFRAME_NEVER_OFF));
  flat_square(f, 2, 52 * s, 40 * s);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderEnable, cmd, 1);
}

// The heavy kind's depth clears: the depth target whole to 1, the array layer by layer.
void depth_clears(Run &f) {
  const u64 cmd = vkframe_cmd;
  const float one[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  memcpy(&guest_ref<u8>(arg(ARG_CLEAR)), one, sizeof one);
  put_region(arg(ARG_REGION), 0, 0, (i32)params().width, (i32)params().height);
  f.qgx(TITLE_VKFRAME_CommandBufferClearTexture, cmd, tex_obj(TEX_DEPTH), 0, arg(ARG_REGION), arg(ARG_CLEAR), 0xF);
  for (u32 l = 0; l < DEPTH_LAYERS; ++l) {
    const float d[4] = {(float)(l + 1) / 8.0f, 0.0f, 0.0f, 0.0f};
    memcpy(&guest_ref<u8>(arg(ARG_CLEAR)), d, sizeof d);
    const i32 r[6] = {0, 0, (i32)l, 16, 16, 1};
    put_ints(arg(ARG_REGION), r, 6);
    f.qgx(TITLE_VKFRAME_CommandBufferClearTexture, cmd, tex_obj(TEX_DEPTH_ARRAY), 0, arg(ARG_REGION), arg(ARG_CLEAR),
          0xF);
  }
}

// The heavy kind's two passes over the shared depth target, a barrier between them.
void depth_passes(Run &f, u64 rt) {
  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  guest_ref<u64>(arg(ARG_RT)) = rt;
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, tex_obj(TEX_DEPTH), 0);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_depth);
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FLAT), BIT_VERTEX | BIT_FRAGMENT);
  flat_square(f, 4, 52 * s, 40 * s);
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS);
  flat_square(f, 2, 52 * s, 40 * s);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_state);
}

// Step 13: the square whose draw arguments and count the dispatch wrote.
void indirect_square(Run &f) {
  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  const u64 ind = pool_addr(TITLE_VKFRAME_ARGS_OFF);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x300),
        16);
  push_rect(f, 16 * s, 52 * s, 8 * s, 8 * s, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferMultiDrawArraysIndirectCount, cmd, PRIM_TRIANGLE_STRIP, ind, ind + 16, 1, 16);
}

// ---- The race ----

constexpr float RACE_NEAR = 0.1f, RACE_FAR = 100.0f, RACE_FOCAL = 1.5f, RACE_CAM_Y = 1.5f;

float race_cam_x(u64 k) { return 0.1f * (float)k; }

// The view-projection of frame k as rows: the projection (looking down +z, depth 0 at near, 1 at
// far) times the view (the camera's translation undone).
void race_vp(u64 k, float *m) {
  const float a = RACE_FAR / (RACE_FAR - RACE_NEAR), b = -RACE_FAR * RACE_NEAR / (RACE_FAR - RACE_NEAR);
  const float cx = race_cam_x(k), cy = RACE_CAM_Y, cz = title_race_cam_z((unsigned)k);
  const float r[16] = {RACE_FOCAL, 0, 0, -RACE_FOCAL * cx, 0, RACE_FOCAL, 0, -RACE_FOCAL * cy,
                       0,          0, a, -a * cz + b,      0, 0,          1, -cz};
  memcpy(m, r, sizeof r);
}

// The camera block of frame k: view-projection at byte 48, projection at 112 (its vertical scale at
// 132), the camera's 3 x 4 world matrix at 176 (facing axis in the third column, position in the
// fourth), near and far at 224 and 228, the render size at 288 and 292, and the previous frame's
// view-projection at 384.
void race_camera(u64 at, u64 k) {
  float *b = &guest_ref<float>(at);
  memset(b, 0, TITLE_RACE_CAM_BYTES);
  race_vp(k, b + 48 / 4);
  const float a = RACE_FAR / (RACE_FAR - RACE_NEAR), c = -RACE_FAR * RACE_NEAR / (RACE_FAR - RACE_NEAR);
  const float p[16] = {RACE_FOCAL, 0, 0, 0, 0, RACE_FOCAL, 0, 0, 0, 0, a, c, 0, 0, 1, 0};
  memcpy(b + 112 / 4, p, sizeof p);
  const float w[12] = {1, 0, 0, race_cam_x(k), 0, 1, 0, RACE_CAM_Y, 0, 0, 1, title_race_cam_z((unsigned)k)};
  memcpy(b + 176 / 4, w, sizeof w);
  b[224 / 4] = RACE_NEAR;
  b[228 / 4] = RACE_FAR;
  b[288 / 4] = (float)params().width;
  b[292 / 4] = (float)params().height;
  race_vp(k ? k - 1 : 0, b + 384 / 4);
}

// Car c's block of frame k: a 3 x 4 world matrix whose translation is at bytes 12, 28 and 44.
void race_car_block(u64 at, u64 k, int c) {
  float *b = &guest_ref<float>(at);
  memset(b, 0, TITLE_RACE_CAR_BYTES);
  float t[3];
  title_race_car((unsigned)k, c, t);
  b[0] = b[5] = b[10] = 1.0f;
  b[3] = t[0], b[7] = t[1], b[11] = t[2];
}

// Car c's rectangle on the screen at frame k: its place seen through the camera, nearer larger.
void race_car_rect(u64 k, int c, i32 *r) {
  float t[3];
  title_race_car((unsigned)k, c, t);
  const float dz = t[2] - title_race_cam_z((unsigned)k);
  const float x = RACE_FOCAL * (t[0] - race_cam_x(k)) / dz, y = RACE_FOCAL * (t[1] - RACE_CAM_Y) / dz;
  const i32 w = (i32)params().width, h = (i32)params().height;
  const i32 size = (i32)(6.0f * (float)w / dz) > 2 ? (i32)(6.0f * (float)w / dz) : 2;
  r[0] = (i32)((x * 0.5f + 0.5f) * (float)w) - size / 2;
  r[1] = (i32)((0.5f - y * 0.5f) * (float)h) - size / 2;
  r[2] = size;
  r[3] = size / 2 > 1 ? size / 2 : 1;
}

// One frame of the race into window texture rt: the depth pre-pass of the two cars, nearer first
// (the order swaps when one overtakes the other), the scene, the post pass and the HUD.
void race_frame(Run &f, u64 k, int slot, u64 rt) {
  const u64 cmd = vkframe_cmd;
  const i32 w = (i32)params().width, h = (i32)params().height;
  const u64 cam = pool_addr(TITLE_RACE_CAM_OFF + 0x1000 * (u64)slot);
  race_camera(cam, k);
  u64 car[2];
  for (int c = 0; c < 2; ++c) {
    car[c] = pool_addr(TITLE_RACE_CAR_OFF + 0x200 * (u64)slot + 0x100 * (u64)c);
    race_car_block(car[c], k, c);
  }
  float t0[3], t1[3];
  title_race_car((unsigned)k, 0, t0);
  title_race_car((unsigned)k, 1, t1);
  const int order[2] = {t0[2] <= t1[2] ? 0 : 1, t0[2] <= t1[2] ? 1 : 0};
  scissor(f, 0, 0, w, h);
  // The depth target cleared to the far plane.
  const float one[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  memcpy(&guest_ref<u8>(arg(ARG_CLEAR)), one, sizeof one);
  put_region(arg(ARG_REGION), 0, 0, w, h);
  f.qgx(TITLE_VKFRAME_CommandBufferClearTexture, cmd, tex_obj(TEX_DEPTH), 0, arg(ARG_REGION), arg(ARG_CLEAR), 0xF);
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS);

  // The depth pre-pass, each car an indexed triangle list with its own block. Its colour goes into
  // the scene target, which the scene pass clears: a pass without colour targets would leave the
  // replay's colour blend state unset, which the validation layer of the software driver reports.
  guest_ref<u64>(arg(ARG_RT)) = tex_obj(TEX_SCENE);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, tex_obj(TEX_DEPTH), 0);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_depth);
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FLAT), BIT_VERTEX | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_VERTEX, 1, cam, TITLE_RACE_CAM_BYTES);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_FLAT_UB_OFF), 16);
  for (int i = 0; i < 2; ++i) {
    i32 r[4];
    race_car_rect(k, order[i], r);
    f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_VERTEX, 3, car[order[i]], TITLE_RACE_CAR_BYTES);
    push_rect(f, r[0], r[1], r[2], r[3], 0);
    f.qgx(TITLE_VKFRAME_CommandBufferDrawElements, cmd, PRIM_TRIANGLES, INDEX_U8, 6, pool_addr(TITLE_RACE_INDEX_OFF));
  }
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS);

  // The scene: the B10G11R11 target with the depth target, the cars in their colours.
  guest_ref<u64>(arg(ARG_RT)) = tex_obj(TEX_SCENE);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, tex_obj(TEX_DEPTH), 0);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_state);
  put_rgba(arg(ARG_BG), 32, 64, 96, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_BG), 0xF);
  for (int i = 0; i < 2; ++i) {
    i32 r[4];
    race_car_rect(k, order[i], r);
    f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_VERTEX, 3, car[order[i]], TITLE_RACE_CAR_BYTES);
    f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0,
          pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x100 * (u64)(order[i] ? 3 : 4)), 16);
    push_rect(f, r[0], r[1], r[2], r[3], 0);
    f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
  }
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS | BARRIER_INVALIDATE_TEXTURE);

  // The post pass: a second B10G11R11 target without depth.
  guest_ref<u64>(arg(ARG_RT)) = tex_obj(TEX_POST);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
  put_rgba(arg(ARG_BG), 16, 32, 48, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_BG), 0xF);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x100),
        16);
  push_rect(f, 0, h - h / 8, w, h / 8, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS | BARRIER_INVALIDATE_TEXTURE);

  // The HUD: the window texture, without depth; the lap bar grows frame by frame.
  guest_ref<u64>(arg(ARG_RT)) = rt;
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
  put_rgba(arg(ARG_BG), 0, 0, 0, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_BG), 0xF);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x300),
        16);
  push_rect(f, 2, 2, 2 + 4 * (i32)(k % 15), 4, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
}

// Step 14: the finished picture into guest memory, then the frame's event.
void read_back_and_signal(Run &f, u64 rt, u64 k, int slot) {
  const u64 cmd = vkframe_cmd;
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS);
  f.qgx(TITLE_VKFRAME_CommandBufferSetCopyRowStride, cmd, 4 * (u64)params().width);
  put_region(arg(ARG_REGION), 0, 0, (i32)params().width, (i32)params().height);
  f.qgx(TITLE_VKFRAME_CommandBufferCopyTextureToBuffer, cmd, rt, 0, arg(ARG_REGION),
        pool_addr(TITLE_VKFRAME_READBACK_OFF), 0);
  f.qgx(TITLE_VKFRAME_CommandBufferSignalEvent, cmd, event_obj(slot), EVENT_WRITE, 0, 0, (u64)(u32)(k + 1));
}

// The CPU's wait for frame k's event, polled with short sleeps.
bool wait_event(Run &f, int slot, u64 k) {
  for (int i = 0; i < EVENT_POLLS; ++i) {
    if ((u32)f.qgx(TITLE_VKFRAME_EventGetValue, event_obj(slot)) == (u32)(k + 1)) return true;
    f.c->x[0] = EVENT_POLL_NS;
    rt_svc(f.c, SVC_SLEEP, vkframe_run + 0xFC);
  }
  return false;
}

bool wait(Run &f, int slot) {
  const u64 w = f.qgx(TITLE_VKFRAME_SyncWait, sync_obj(slot), WAIT_NS);
  return w == 0 || w == 1;  // already signalled, or signalled during the wait
}

// Ends the recording, submits and fences it, and presents window texture index (with the shot crop
// in the shot kind).
int submit_and_present(Run &f, u64 k, int slot, i32 index) {
  const u64 handle = f.qgx(TITLE_VKFRAME_CommandBufferEndRecording, vkframe_cmd);
  if (!handle) return TITLE_VKFRAME_NO_HANDLE;
  guest_ref<u64>(vkframe_handle) = handle;
  f.qgx(TITLE_VKFRAME_QueueSubmitCommands, vkframe_queue, 1, vkframe_handle);
  f.qgx(TITLE_VKFRAME_QueueFenceSync, vkframe_queue, sync_obj(slot), 0, 0);
  if (params().shot)
    f.qgx(TITLE_VKFRAME_WindowSetCrop, vkframe_window, TITLE_SHOT_CROP_X, TITLE_SHOT_CROP_Y, TITLE_SHOT_CROP_W,
          TITLE_SHOT_CROP_H);
  f.qgx(TITLE_VKFRAME_QueuePresentTexture, vkframe_queue, vkframe_window, (u64)index);
  guest_ref<u64>(vkframe_frames) = k + 1;
  return TITLE_VKFRAME_OK;
}

// A pass of its own on two 16 x 16 targets and a depth target: the RGBA16F one grey with one
// texel's red NaN under a scissor, the RGBA8 one all of one colour, and a grey square drawn under
// the depth test at depth 0.25 (into the grey target only: the program writes one colour); then
// the window texture is the target again, without depth.
void nan_pass(Run &f) {
  const u64 cmd = vkframe_cmd;
  const i32 w = (i32)params().width, h = (i32)params().height, n = (i32)TITLE_VKFRAME_NAN_SIZE;
  const u64 rt = guest_ref<u64>(arg(ARG_RT));
  const float one[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  memcpy(&guest_ref<u8>(arg(ARG_CLEAR)), one, sizeof one);
  put_region(arg(ARG_REGION), 0, 0, n, n);
  f.qgx(TITLE_VKFRAME_CommandBufferClearTexture, cmd, tex_obj(TEX_NAN_DEPTH), 0, arg(ARG_REGION), arg(ARG_CLEAR), 0xF);
  guest_ref<u64>(arg(ARG_RT)) = tex_obj(TEX_NAN);
  guest_ref<u64>(arg(ARG_RT) + 8) = tex_obj(TEX_FLAT);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 2, arg(ARG_RT), 0, tex_obj(TEX_NAN_DEPTH), 0);
  scissor(f, 0, 0, n, n);
  put_rgba(arg(ARG_CLEAR), 128, 128, 128, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_CLEAR), 0xF);
  put_rgba(arg(ARG_CLEAR), TITLE_VKFRAME_FLAT_R, TITLE_VKFRAME_FLAT_G, TITLE_VKFRAME_FLAT_B, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 1, arg(ARG_CLEAR), 0xF);
  // NaN in red only: one NaN value in the whole target.
  put_rgba(arg(ARG_CLEAR), 128, 128, 128, 255);
  const u32 qnan = 0x7FC00000u;
  memcpy(&guest_ref<u8>(arg(ARG_CLEAR)), &qnan, sizeof qnan);
  scissor(f, TITLE_VKFRAME_NAN_X, TITLE_VKFRAME_NAN_Y, 1, 1);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_CLEAR), 0xF);
  scissor(f, 0, 0, n, n);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_depth);
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_DEPTH), BIT_VERTEX | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_GREY_UB_OFF), 16);
  push_rect(f, TITLE_VKFRAME_DEPTH_SQ_X, TITLE_VKFRAME_DEPTH_SQ_Y, TITLE_VKFRAME_DEPTH_SQ, TITLE_VKFRAME_DEPTH_SQ, 0, n, n);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_state);
  scissor(f, 0, 0, w, h);
  guest_ref<u64>(arg(ARG_RT)) = rt;
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
}

// The compute program that writes the whole volume, by an indirect dispatch of one group; the
// alpha of frame k comes from the uniform buffer the CPU writes for it. The buffer of frame slot
// k % 2 is written: its last reader, frame k - 2, is behind the fence waited for at the frame's
// start, while frame k - 1 may still be read.
void volume_fill(Run &f, u64 k) {
  const u64 cmd = vkframe_cmd;
  const i32 tint[4] = {(i32)((16 * k) & 255), 0, 0, 0};
  const u64 ub = pool_addr(TITLE_VKFRAME_WATCH_UB_OFF + TITLE_VKFRAME_WATCH_UB_STEP * (k % 2));
  put_ints(ub, tint, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FILL3D), BIT_COMPUTE);
  f.qgx(TITLE_VKFRAME_CommandBufferBindImage, cmd, STAGE_COMPUTE, 0, f.volume_handle);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_COMPUTE, 0, ub, 16);
  f.qgx(TITLE_VKFRAME_CommandBufferDispatchComputeIndirect, cmd, pool_addr(TITLE_VKFRAME_GROUPS_OFF));
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_PRIMITIVES | BARRIER_INVALIDATE_TEXTURE);
}

// The churn kind's memory pool of frame slot `slot`: storage in the heap past the main pool, an
// 8 x 8 texture whose texels the CPU writes for frame k, (k + 16x, 32y, 255 - 8k, 255), registered in
// the slot's texture slot. What frame k - 2 made there goes first: its fence was waited for.
int churn_make(Run &f, u64 k, int slot) {
  const u64 pool = churn_pool(slot);
  if (k >= 2) {
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_CHURN + slot));
    f.qgx(TITLE_VKFRAME_MemoryPoolFinalize, pool);
  }
  const u64 pb = vkframe_pool_builder;
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetDefaults, pb);
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetDevice, pb, vkframe_device);
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetStorage, pb,
        pool_addr(TITLE_VKFRAME_POOL_SIZE + TITLE_VKFRAME_CHURN_POOL * (u64)slot), TITLE_VKFRAME_CHURN_POOL);
  f.qgx(TITLE_VKFRAME_MemoryPoolBuilderSetFlags, pb, POOL_FLAGS);
  if (!f.ok(TITLE_VKFRAME_MemoryPoolInitialize, pool, pb)) return TITLE_VKFRAME_NO_POOL;
  u64 off = 0;
  if (!make_texture(f, TEX_CHURN + slot, 8, 8, 0, &off, FORMAT_RGBA8, 1, false, pool, TITLE_VKFRAME_CHURN_POOL))
    return TITLE_VKFRAME_NO_TEXTURE;
  u8 *t = &guest_ref<u8>(arg(ARG_TEXELS));
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; ++x) {
      u8 *p = t + 4 * (8 * y + x);
      p[0] = (u8)(k + 16 * x);
      p[1] = (u8)(32 * y);
      p[2] = (u8)(255 - 8 * k);
      p[3] = 255;
    }
  put_region(arg(ARG_REGION), 0, 0, 8, 8);
  f.qgx(TITLE_VKFRAME_TextureWriteTexels, tex_obj(TEX_CHURN + slot), 0, arg(ARG_REGION), arg(ARG_TEXELS));
  f.qgx(TITLE_VKFRAME_TexturePoolRegisterTexture, vkframe_tex_pool, SLOT_CHURN + slot, tex_obj(TEX_CHURN + slot), 0);
  f.churn_handle = f.qgx(TITLE_VKFRAME_DeviceGetTextureHandle, vkframe_device, SLOT_CHURN + slot, SLOT_SAMPLER);
  return TITLE_VKFRAME_OK;
}

// Frame 0 renders the churn kind's texture: cleared to (60, 200, 120, 255), the square (4, 4, 8, 8) in
// (20, 220, 220, 255); later frames only sample it. The window texture is the target again after.
void pre_render(Run &f) {
  const u64 cmd = vkframe_cmd;
  const i32 n = (i32)TITLE_VKFRAME_PRE_SIZE;
  const u64 rt = guest_ref<u64>(arg(ARG_RT));
  guest_ref<u64>(arg(ARG_RT)) = tex_obj(TEX_PRE);
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
  scissor(f, 0, 0, n, n);
  put_rgba(arg(ARG_CLEAR), 60, 200, 120, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_CLEAR), 0xF);
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FLAT), BIT_VERTEX | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindUniformBuffer, cmd, STAGE_FRAGMENT, 0, pool_addr(TITLE_VKFRAME_FLAT_UB_OFF + 0x100),
        16);
  push_rect(f, 4, 4, 8, 8, 0, n, n);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS | BARRIER_INVALIDATE_TEXTURE);
  guest_ref<u64>(arg(ARG_RT)) = rt;
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
  scissor(f, 0, 0, (i32)params().width, (i32)params().height);
}

// The churn kind's two textures sampled: the one rendered in frame 0 over (70s, 4s, 16s, 16s), the
// frame slot's over (90s, 4s, 16s, 16s).
void churn_draws(Run &f) {
  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_TEXTURED), BIT_VERTEX | BIT_FRAGMENT);
  f.qgx(TITLE_VKFRAME_CommandBufferBindTexture, cmd, STAGE_FRAGMENT, 0, f.pre_handle);
  push_rect(f, 70 * s, 4 * s, 16 * s, 16 * s, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferBindTexture, cmd, STAGE_FRAGMENT, 0, f.churn_handle);
  push_rect(f, 90 * s, 4 * s, 16 * s, 16 * s, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferDrawArrays, cmd, PRIM_TRIANGLE_STRIP, 0, 4);
}

int frame(Run &f, u64 k) {
  const int slot = (int)(k % 2);
  if (k >= 2 && !wait(f, slot)) return TITLE_VKFRAME_WAIT;
  if (k >= 2 && !params().shot && !wait_event(f, slot, k - 2)) return TITLE_VKFRAME_NO_SIGNAL;
  if (params().churn) {
    const int c = churn_make(f, k, slot);
    if (c != TITLE_VKFRAME_OK) return c;
  }
  guest_ref<i32>(vkframe_index) = -1;
  const u64 r = f.qgx(TITLE_VKFRAME_WindowAcquireTexture, vkframe_window, 0, vkframe_index);
  const i32 index = guest_ref<i32>(vkframe_index);
  if (r != 0 || index < 0 || index >= TITLE_VKFRAME_WINDOW_TEXTURES) return TITLE_VKFRAME_ACQUIRE;
  guest_ref<u64>(arg(ARG_RT)) = tex_obj(index);

  const u64 cmd = vkframe_cmd;
  const i32 s = scale();
  const i32 w = (i32)params().width, h = (i32)params().height;
  f.qgx(TITLE_VKFRAME_CommandBufferAddCommandMemory, cmd, vkframe_pool,
        TITLE_VKFRAME_CMDMEM_OFF + TITLE_VKFRAME_CMDMEM_BLOCK * (u64)slot, TITLE_VKFRAME_CMDMEM_BLOCK);
  f.qgx(TITLE_VKFRAME_CommandBufferAddControlMemory, cmd, vkframe_control + TITLE_VKFRAME_CONTROL_MEM * (u64)slot,
        TITLE_VKFRAME_CONTROL_MEM);
  f.qgx(TITLE_VKFRAME_CommandBufferBeginRecording, cmd);
  if (params().shot) return submit_and_present(f, k, slot, index);
  if (params().race) {
    race_frame(f, k, slot, tex_obj(index));
    read_back_and_signal(f, tex_obj(index), k, slot);
    return submit_and_present(f, k, slot, index);
  }
  f.qgx(TITLE_VKFRAME_CommandBufferSetRenderTargets, cmd, 1, arg(ARG_RT), 0, 0, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferBindColorState, cmd, vkframe_color_state);
  f.qgx(TITLE_VKFRAME_CommandBufferBindBlendState, cmd, vkframe_blend_state);
  f.qgx(TITLE_VKFRAME_CommandBufferBindDepthStencilState, cmd, vkframe_ds_state);
  f.qgx(TITLE_VKFRAME_CommandBufferSetTexturePool, cmd, vkframe_tex_pool);
  f.qgx(TITLE_VKFRAME_CommandBufferSetSamplerPool, cmd, vkframe_samp_pool);
  if (params().churn && k == 0) pre_render(f);

  // The image clear, then the scissored one.
  put_rgba(arg(ARG_BG), 32, 64, 96, 255);
  put_rgba(arg(ARG_SC), 200, 40, 40, 255);
  scissor(f, 0, 0, w, h);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_BG), 0xF);
  scissor(f, 2 * s, 36 * s, 60 * s, 26 * s);
  f.qgx(TITLE_VKFRAME_CommandBufferClearColor, cmd, 0, arg(ARG_SC), 0xF);
  scissor(f, 0, 0, w, h);

  // The strips' colour for this frame, and the storage image.
  put_rgba(arg(ARG_COLOUR), (u32)((50 + 20 * k) & 255), 180, 30, 255);
  f.qgx(TITLE_VKFRAME_CommandBufferUpdateUniformBuffer, cmd, pool_addr(TITLE_VKFRAME_COLOUR_UB_OFF), 256, 0, 16,
        arg(ARG_COLOUR));
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_FILL), BIT_COMPUTE);
  f.qgx(TITLE_VKFRAME_CommandBufferBindImage, cmd, STAGE_COMPUTE, 0, f.image_handle);
  const i32 fill[4] = {(i32)k, 0, 0, 0};
  put_ints(arg(ARG_PUSH), fill, 4);
  f.qgx(TITLE_VKFRAME_CommandBufferPushComputeConstants, cmd, 0, 0, sizeof fill, arg(ARG_PUSH));
  f.qgx(TITLE_VKFRAME_CommandBufferDispatchCompute, cmd, 2, 2, 1);
  // The indirect draw's arguments: zeroed, then written by a dispatch.
  const u64 ind = pool_addr(TITLE_VKFRAME_ARGS_OFF);
  f.qgx(TITLE_VKFRAME_CommandBufferClearBuffer, cmd, ind, 32, 0);
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_PRIMITIVES);
  f.qgx(TITLE_VKFRAME_CommandBufferBindProgram, cmd, prog_obj(PROG_ARGS), BIT_COMPUTE);
  f.qgx(TITLE_VKFRAME_CommandBufferBindStorageBuffer, cmd, STAGE_COMPUTE, 0, ind, 32);
  f.qgx(TITLE_VKFRAME_CommandBufferDispatchCompute, cmd, 1, 1, 1);
  f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_PRIMITIVES | BARRIER_INVALIDATE_TEXTURE);
  transfers(f, tex_obj(index));
  if (heavy()) depth_clears(f);
  if (params().nan) {
    nan_pass(f);
    volume_fill(f, k);
  }

  const u32 passes = params().passes ? params().passes : 1, reps = params().reps ? params().reps : 1;
  for (u32 p = 0; p < passes; ++p) {
    if (p) f.qgx(TITLE_VKFRAME_CommandBufferBarrier, cmd, BARRIER_ORDER_FRAGMENTS);
    // The repetitions spread evenly over the passes, the first passes taking the remainder.
    const u32 n = reps / passes + (p < reps % passes ? 1 : 0);
    for (u32 i = 0; i < n; ++i) draw_shapes(f, k);
  }
  if (params().churn) churn_draws(f);
  if (heavy()) depth_passes(f, tex_obj(index));
  counted_and_conditional(f, slot);
  indirect_square(f);
  read_back_and_signal(f, tex_obj(index), k, slot);
  return submit_and_present(f, k, slot, index);
}

// The window textures stay: a test may read the last picture from them at the game's exit.
void teardown(Run &f) {
  for (int s = 0; s < 2; ++s) f.qgx(TITLE_VKFRAME_SyncFinalize, sync_obj(s));
  f.qgx(TITLE_VKFRAME_CommandBufferFinalize, vkframe_cmd);
  for (int p = 0; p < PROGS; ++p) f.qgx(TITLE_VKFRAME_ProgramFinalize, prog_obj(p));
  f.qgx(TITLE_VKFRAME_SamplerPoolFinalize, vkframe_samp_pool);
  f.qgx(TITLE_VKFRAME_TexturePoolFinalize, vkframe_tex_pool);
  f.qgx(TITLE_VKFRAME_SamplerFinalize, vkframe_sampler);
  f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_SAMPLED));
  f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_STORAGE));
  f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_SMALL));
  if (params().nan) {
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_NAN));
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_FLAT));
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_VOLUME));
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_NAN_DEPTH));
  }
  if (params().churn) {
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_PRE));
    for (int s = 0; s < 2 && guest_ref<u64>(vkframe_frames) > (u64)s; ++s) {
      f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_CHURN + s));
      f.qgx(TITLE_VKFRAME_MemoryPoolFinalize, churn_pool(s));
    }
  }
  if (params().race) {
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_DEPTH));
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_SCENE));
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_POST));
  }
  if (heavy()) {
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_DEPTH));
    f.qgx(TITLE_VKFRAME_TextureFinalize, tex_obj(TEX_DEPTH_ARRAY));
  }
  for (int s = 0; s < 2; ++s) f.qgx(TITLE_VKFRAME_EventFinalize, event_obj(s));
}

int run(Run &f) {
  guest_ref<u64>(vkframe_frames) = 0;
  // A frame count of 0 draws until the process ends (a timed run ends it after its seconds).
  const u64 n = params().frames ? params().frames : ~0ull;
  if (!find_procs(f)) return TITLE_VKFRAME_NO_PROC;
  int r = setup(f);
  if (r != TITLE_VKFRAME_OK) return r;
  for (u64 k = 0; k < n; ++k) {
    title_seq_frame(f.c, k);
    if (params().burn) vkframe_burn_frame(k);
    r = frame(f, k);
    if (r != TITLE_VKFRAME_OK) return r;
  }
  if (!wait(f, (int)((n - 1) % 2)) || (n >= 2 && !wait(f, (int)(n % 2)))) return TITLE_VKFRAME_WAIT;
  if (!params().shot && (!wait_event(f, (int)((n - 1) % 2), n - 1) || (n >= 2 && !wait_event(f, (int)(n % 2), n - 2))))
    return TITLE_VKFRAME_NO_SIGNAL;
  teardown(f);
  return TITLE_VKFRAME_OK;
}


}  // namespace

void main_vkframe_run(Cpu *c) {
  GuestSaved saved(c);
  Run f{c, &guest_ref<u64>(vkframe_procs), 0, 0, 0, 0, 0, 0, 0};
  const u64 r = (u64)run(f);
  guest_ref<u64>(vkframe_result) = r;
  c->x[0] = r;
}

void main_vzMain_vkframe(Cpu *c) {
  GuestSaved saved(c);
  main_variant_boot(c);
  main_vkframe_run(c);
  const u64 r = c->x[0];
  const u64 frames = guest_ref<u64>(vkframe_frames);
  const TitleVkframeParams &p = params();
  char line[256];
  if (r == TITLE_VKFRAME_OK) {
    snprintf(line, sizeof line, "kzt vkframe: %llu frames drawn, %ux%u, the draws %u times over %u passes\n",
             (unsigned long long)frames, p.width, p.height, p.reps, p.passes);
    main_variant_end(c, vkframe_text, true, 0, line);
    return;
  }
  snprintf(line, sizeof line, "kzt vkframe: step %llu failed after %llu frames\n", (unsigned long long)r,
           (unsigned long long)frames);
  main_variant_end(c, vkframe_text, false, r, line);
}
