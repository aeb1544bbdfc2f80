// The fakes of a replay without a device (see replay_fakes.h).
#include "tests/vk/exec/replay_fakes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/clear/clear_int.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/draw/draw_int.h"
#include "gfx/vk/exec/xfer/xfer_int.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/rec/rec_fake.h"

namespace replay_fakes {

tex_t textures[kTextures];
dpool_t pools[kTextures];
prog_t programs[kPrograms];
u32 events[kTextures];
// Plays guest memory. Guest addresses are plain pointers into this array: guest() makes them and
// resolve() turns them back into offsets.
alignas(64) u8 arena[kArenaBytes];

namespace {

VkTexImage images[kTextures];
std::vector<u8> scratch_mem;
GfxShader compute_shader;
VkPipeInfo compute_info;

// Only addresses are compared, so a null or foreign pointer gives -1 without being read.
int index_of(const tex_t *t) {
  for (int i = 0; i < kTextures; i++)
    if (t == &textures[i]) return i;
  return -1;
}

bool known_program(const prog_t *p) {
  for (const prog_t &q : programs)
    if (p == &q) return true;
  return false;
}

// A fake texture as a target: the whole of its one level and layer.
void target_of(const tex_t *t, int depth, VkExecTarget *o) {
  *o = {};
  const int i = index_of(t);
  // A null or unknown texture leaves the target zeroed. Its null image is what fake_resolve_rt
  // takes as "nothing attached".
  if (i < 0) return;
  o->image = images[i].image;
  o->format = depth ? VK_FORMAT_D24_UNORM_S8_UINT : VK_FORMAT_R8G8B8A8_UNORM;
  o->view_type = VK_IMAGE_VIEW_TYPE_2D;
  o->aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  o->layers = 1;
  o->width = t->d.width;
  o->height = t->d.height;
  o->samples = 1;
  o->img = &images[i];
}

// The targets of the state's SET_RT, as the pass code resolves them for real textures.
void fake_resolve_rt(VkExec *ex) {
  if (ex->rt_resolved) return;
  ex->rt_resolved = 1;
  // The clamp keeps a wild count within the eight slots. The loop below still writes all eight, so
  // slots from n upwards are emptied rather than left over from earlier targets.
  const int n = std::clamp(ex->rt.n, 0, 8);
  u32 w = ~0u, h = ~0u;
  for (int i = 0; i < 8; i++) {
    target_of(i < n ? ex->rt.color[i] : nullptr, 0, &ex->color[i]);
    ex->pass_color[i] = ex->color[i].image ? ex->color[i].format : VK_FORMAT_UNDEFINED;
  }
  target_of(ex->rt.depth, 1, &ex->depth);
  ex->pass_depth = ex->pass_stencil = ex->depth.image ? ex->depth.format : VK_FORMAT_UNDEFINED;
  // The pass is as large as its smallest target: sides of 16 and 64 give 16x16. With no target at
  // all w keeps its starting ~0u, which marks a pass without attachments, and the size then comes
  // from vk_exec_noatt_dims.
  auto take = [&](const VkExecTarget &t) {
    if (t.image) w = std::min(w, t.width), h = std::min(h, t.height);
  };
  for (const VkExecTarget &t : ex->color) take(t);
  take(ex->depth);
  ex->pass_noatt = w == ~0u;
  if (ex->pass_noatt) vk_exec_noatt_dims(ex, &w, &h);
  ex->pass_w = w, ex->pass_h = h, ex->pass_layers = 1;
  ex->pass_ncolor = (u32)n;
  ex->pass_samples = 1;
}

// Nothing is recorded for the start of a pass; only the state changes.
void pass_begin(VkExec *ex) {
  fake_resolve_rt(ex);
  ex->in_pass = 1;
}

// The draw preparation's skips and bindings, for the fake programs' one graphics pipeline.
int prepare(VkExec *ex, int, int, int, int) {
  // The order of these checks decides which skip is counted when several apply: rendering off
  // comes before an unknown program, and both return before a pass is opened.
  if (ex->render_disabled) {
    vk_exec_frame_cur->skip[VK_SKIP_OFF]++;
    return 0;
  }
  if (!known_program(ex->prog)) {
    vk_exec_frame_cur->skip[VK_SKIP_PROGRAM]++;
    return 0;
  }
  if (!ex->in_pass) {
    ex->dirty |= VK_EXEC_DIRTY_VIEWPORT | VK_EXEC_DIRTY_SCISSOR;
    pass_begin(ex);
  }
  // The scissor is looked at after the pass has begun, so a draw dropped here still leaves the
  // pass open.
  const VkRect2D sc = vk_exec_scissor(ex);
  if (!sc.extent.width || !sc.extent.height) {
    vk_exec_frame_cur->skip[VK_SKIP_SCISSOR]++;
    return 0;
  }
  // dtl_b->pipe[0] remembers the bound pipeline, so a run of draws records one bind, and recorded
  // rises only when a command was really written.
  if (dtl_b->pipe[0] != kGraphics) {
    rc_vkCmdBindPipeline(ex->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, kGraphics);
    ex->recorded++;
    dtl_b->pipe[0] = kGraphics;
  }
  record_fixed(ex);
  vk_exec_oq_draw(ex);
  return 1;
}

GfxShader *compute(VkExec *ex, VkPipeline *pipeline, const VkPipeInfo **info) {
  if (!known_program(ex->prog)) return nullptr;
  *pipeline = kCompute;
  *info = &compute_info;
  return &compute_shader;
}

void *scratch(VkExec *, u64 size, VkBuffer *buf, u64 *off) {
  // Each call zeroes the buffer and may move it, so a pointer from an earlier call must not be
  // used after the next one.
  scratch_mem.assign(size, 0);
  *buf = kScratch;
  *off = 0;
  return scratch_mem.data();
}

// Guest memory is the arena: a range inside it is backed, host-cached.
int resolve(u64 addr, u64 size, VkMemSpan *out) {
  *out = {};
  const u64 lo = (u64)(uintptr_t)arena;
  // Written without addr + size, which could wrap. The size is checked first, so kArenaBytes -
  // size cannot go below zero; a 256-byte range may then start no later than 256 bytes before the
  // end.
  if (addr < lo || size > kArenaBytes || addr - lo > kArenaBytes - size) return 0;
  out->buffer = kGuest;
  out->offset = addr - lo;
  out->avail = kArenaBytes - (addr - lo);
  out->cls = VK_MCLS_HOST_CACHED;
  return 1;
}

VkDescriptorBufferInfo buffer_info(VkExec *, int, int, int) { return {kGuest, 0, 256}; }
VkDescriptorBufferInfo support_info_fake(VkExec *) { return {kScratch, 0, 256}; }
VkDescriptorBufferInfo ssbo_info_fake(VkExec *, int, const GfxShaderRes *, int) { return {kGuest, 0, 256}; }
VkDescriptorSet alloc_set_fake(VkExec *, VkDescriptorSetLayout) { return (VkDescriptorSet)(uintptr_t)0xD5; }
const BindSeams kBindFakes = {buffer_info, support_info_fake, ssbo_info_fake, alloc_set_fake};

int oq_make(VkQueryPool *pool, VkQueryControlFlags *flags, const char **, int *) {
  *pool = (VkQueryPool)(uintptr_t)0x0CC;
  *flags = 0;
  return 1;
}

VkResult oq_results(VkQueryPool, u32, u32 n, u64 *data) {
  // Each query takes two words, the result and then its availability. Every query reads as
  // finished with zero samples: n = 2 gives 0, 1, 0, 1.
  for (u32 i = 0; i < n; i++) data[2 * i] = 0, data[2 * i + 1] = 1;
  return VK_SUCCESS;
}

void xfer_fakes(void) {
  xfer_seams = {};
  xfer_seams.resolve = resolve;
  xfer_seams.tex_get = [](const tex_t *t) { return image_rec(t); };
  xfer_seams.tex_written = [](const tex_t *, const Sub *) {};
  // Completions run at once in the caller, whatever fence value they are given, since no GPU will
  // ever reach it.
  xfer_seams.completion = [](u64, void (*fn)(void *), void *arg) { fn(arg); };
  xfer_seams.fence_done = [] { return (u64)0; };
  xfer_seams.gpu_write = [](VkExec *, u64, u64) {};
  // Every feature bit is set, so no format is turned down for lack of support.
  xfer_seams.features = [](VkFormat) { return (VkFormatFeatureFlags)~0u; };
  xfer_seams.at_submit = [] { return 0; };
  xfer_seams.now = [] { return (u64)1; };
  xfer_seams.oq_make = oq_make;
  xfer_seams.oq_results = oq_results;
  xfer_seams.oq_reset = [](VkQueryPool, u32, u32) {};
}

}  // namespace

VkTexImage *image_rec(const tex_t *t) {
  const int i = index_of(t);
  return i < 0 ? nullptr : &images[i];
}

VkImage image_of(const tex_t *t) {
  const int i = index_of(t);
  return i < 0 ? VK_NULL_HANDLE : images[i].image;
}

void install(void) {
  for (int i = 0; i < kTextures; i++) {
    tex_t &t = textures[i];
    t = {};
    t.magic = QGX_TEX_MAGIC;
    // Sides double from one texture to the next (16, 32, 64 and so on), so a mix of targets has a
    // clear smallest one.
    t.d.width = t.d.height = 16u << i;
    t.d.depth = 1;
    t.d.format = QGX_FORMAT_RGBA8;
    t.d.target = QGX_TEXTURE_TARGET_2D;
    t.serial = (u64)i + 1;
    images[i] = {};
    // Made-up but distinct non-zero handles, so a recorded command can be traced to its texture
    // and none looks like "no image".
    images[i].image = (VkImage)(uintptr_t)(0x1A0 + i);
    images[i].format = VK_FORMAT_R8G8B8A8_UNORM;
    images[i].type = VK_IMAGE_TYPE_2D;
    images[i].aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    images[i].samples = 1;
    images[i].levels = images[i].layers = 1;
    images[i].width = images[i].height = t.d.width;
    pools[i] = {};
    pools[i].n = 16;
    events[i] = 0;
  }
  for (prog_t &p : programs) {
    p = {};
    p.magic = QGX_PROGRAM_MAGIC;
  }
  compute_shader = {};
  compute_info = {};
  compute_info.bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
  draw_seams = {};
  draw_seams.prepare = prepare;
  draw_seams.scratch = scratch;
  draw_seams.resolve = resolve;
  draw_seams.draw_mesh = fake_draw_mesh;
  draw_seams.compute = compute;
  bind_test_seams(&kBindFakes);
  clear_seams = {};
  clear_seams.resolve_rt = fake_resolve_rt;
  clear_seams.pass_begin = pass_begin;
  xfer_fakes();
  mesh_on_test_set(1);
  // A submission is never cut into parts: a new part needs the submission machinery.
  setenv("KZV_SPLIT_DRAWS", "0", 1);
  // Settings are forgotten after the environment has changed, so that the next read sees the new
  // value. remove() keeps the same order.
  split_settings_forget();
}

void remove(void) {
  draw_seams = {};
  bind_test_seams(nullptr);
  clear_seams = {};
  xfer_seams = {};
  vk_exec_xfer_shutdown();
  mesh_on_test_set(-1);
  unsetenv("KZV_SPLIT_DRAWS");
  split_settings_forget();
  scratch_mem = {};
}

void reset(VkExec *ex, VkCommandBuffer cb) {
  memset((void *)ex, 0, sizeof *ex);
  ex->cb = cb;
  // These three rest at -1, not 0, so they must be set after the memset.
  ex->barrier_at = ex->last_dispatch = ex->clear_run_at = -1;
}

template <class T>
static T *pick(T *table, int n, u64 v) {
  // Maps any number to an entry or to null, so callers need no range check. With n = 4, v = 0 and
  // v = 5 give null, v = 4 the last entry and v = 7 the second.
  const u64 i = v % (u64)(n + 1);
  return i ? &table[i - 1] : nullptr;
}

tex_t *texture(u64 v) { return pick(textures, kTextures, v); }
const dpool_t *pool(u64 v) { return pick(pools, kTextures, v); }
const prog_t *program(u64 v) { return pick(programs, kPrograms, v); }
u32 *event(u64 v) { return pick(events, kTextures, v); }
// Zero stays the null address. Any other value lands at least 4096 bytes before the end of the
// arena, so a range of up to that size always resolves.
u64 guest(u64 v) { return v ? (u64)(uintptr_t)(arena + v % (kArenaBytes - 4096)) : 0; }

}  // namespace replay_fakes
