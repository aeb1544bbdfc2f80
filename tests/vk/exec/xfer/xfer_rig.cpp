/*
 * Replaces the device side of the transfer code with fakes. SetUp resets the scripted values and
 * points the hooks in xfer_seams at functions here, which answer from the arena, the fake textures
 * and those values, and log what they are told. The hooks are plain function pointers with no link
 * to the fixture, so their state lives in file-level variables and g_rig. A test sets the script,
 * runs an op, then reads the recorded calls, warnings and writes. Completions only run when
 * complete() is called, which TearDown does before it takes the hooks away.
 */
#include "tests/vk/exec/xfer/xfer_rig.h"

#include "gfx/vk/rec/vk_rec.h"

namespace xrig {

alignas(64) u8 arena[kArena];
u64 fence_done;
std::map<VkFormat, VkFormatFeatureFlags> features;
int host_reset = 1;
u64 samples_per_query;
int available = 1;
int at_submit;
u64 now = 1000;

namespace {

std::vector<Completion> g_held;
std::vector<std::pair<int, std::string>> g_warns;
std::vector<std::pair<u64, u64>> g_writes;
XferRig *g_rig;

int resolve(u64 addr, u64 size, VkMemSpan *out) {
  *out = {};
  const u64 lo = (u64)(uintptr_t)arena;
  // Compares by subtraction so that addr + size cannot wrap. At offset 65436 only 100 of the 65536
  // bytes are left, so a request for 300 fails and *out stays zeroed.
  if (addr < lo || addr - lo >= kArena || size > kArena - (addr - lo)) return 0;
  out->buffer = kGuest;
  out->offset = addr - lo;
  // Everything up to the end of the arena, not just the size asked for.
  out->avail = kArena - (addr - lo);
  out->cls = VK_MCLS_HOST_CACHED;
  return 1;
}

void barrier(VkExec *e) {
  e->in_pass = 0;
  rc_memory_barrier(e->cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT);
  // The barrier also goes to the logging recorder, which is why the tests expect PipelineBarrier2
  // ahead of the command.
  e->recorded++;
}

int make(VkQueryPool *pool, VkQueryControlFlags *flags, const char **why, int *) {
  if (!host_reset) {
    *why = "vk: no hostQueryReset: samples-passed counters report 0";
    return 0;
  }
  *pool = (VkQueryPool)(uintptr_t)0x0CC;
  *flags = 0;
  return 1;
}

VkResult results(VkQueryPool, u32, u32 n, u64 *data) {
  // Two words per query, the count and then its availability. The count is written even when the
  // result is VK_NOT_READY.
  for (u32 i = 0; i < n; i++) data[2 * i] = samples_per_query, data[2 * i + 1] = (u64)available;
  return available ? VK_SUCCESS : VK_NOT_READY;
}

}  // namespace
}  // namespace xrig

using namespace xrig;

void XferRig::SetUp() {
  RecTest::SetUp();
  memset(ex, 0, sizeof *ex);
  ex->cb = (VkCommandBuffer)(uintptr_t)0xCB0142;
  ex->fence = 10;
  // Must follow the memset, which would put these back to 0.
  ex->barrier_at = ex->last_dispatch = ex->clear_run_at = -1;
  memset(arena, 0, sizeof arena);
  g_held.clear(), g_warns.clear(), g_writes.clear();
  g_rig = this;
  fence_done = 0;
  features.clear();
  host_reset = 1, samples_per_query = 0, available = 1, at_submit = 0, now = 1000;
  // Drops any hook that an earlier test replaced with its own.
  xfer_seams = {};
  xfer_seams.resolve = resolve;
  xfer_seams.barrier = barrier;
  xfer_seams.tex_get = [](const tex_t *t) { return g_rig->img_of(t); };
  xfer_seams.tex_written = [](const tex_t *, const Sub *) {};
  xfer_seams.completion = [](u64 f, void (*fn)(void *), void *arg) { g_held.push_back({f, fn, arg}); };
  xfer_seams.fence_done = [] { return fence_done; };
  xfer_seams.gpu_write = [](VkExec *, u64 a, u64 n) { g_writes.push_back({a, n}); };
  xfer_seams.features = [](VkFormat f) {
    auto it = features.find(f);
    return it == features.end() ? (VkFormatFeatureFlags)0 : it->second;
  };
  xfer_seams.at_submit = [] { return at_submit; };
  xfer_seams.now = [] { return now; };
  xfer_seams.oq_make = make;
  xfer_seams.oq_results = results;
  xfer_seams.oq_reset = [](VkQueryPool, u32, u32) {};
  xfer_seams.warn = [](int key, const char *text) { g_warns.push_back({key, text}); };
  report_test_reset();
  vk_exec_xfer_shutdown();
}

void XferRig::TearDown() {
  // The callbacks run while the module state and the hooks still exist; after the next lines they
  // would have neither.
  complete();
  vk_exec_xfer_shutdown();
  report_test_reset();
  xfer_seams = {};
  g_rig = nullptr;
  RecTest::TearDown();
}

tex_t *XferRig::tex(i32 fmt, VkFormat vkf, u32 w, u32 h, u32 layers, u32 levels, u32 samples, bool is3d,
                    VkImageAspectFlags aspect) {
  // Each texture has its own allocation, so the tex_t pointers handed out stay valid when texs
  // grows.
  auto f = std::make_unique<FakeTex>();
  f->t.magic = QGX_TEX_MAGIC;
  f->t.d.format = fmt;
  f->t.d.width = w, f->t.d.height = h, f->t.d.depth = layers, f->t.d.levels = levels;
  f->t.d.samples = (i32)samples;
  f->t.d.target = is3d ? QGX_TEXTURE_TARGET_3D : QGX_TEXTURE_TARGET_2D;
  f->img.image = (VkImage)(uintptr_t)(0x1A0 + texs.size());
  f->img.format = vkf;
  f->img.type = is3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  f->img.aspect = aspect;
  f->img.width = w, f->img.height = h;
  // The layers argument means slices for a 3D image and array layers otherwise; the other count is
  // then 1.
  f->img.depth = is3d ? layers : 1;
  f->img.layers = is3d ? 1 : layers;
  f->img.levels = levels, f->img.samples = samples;
  texs.push_back(std::move(f));
  return &texs.back()->t;
}

VkTexImage *XferRig::img_of(const tex_t *t) {
  for (auto &f : texs)
    if (&f->t == t) return &f->img;
  return nullptr;
}

void XferRig::complete(u64 upto) {
  std::vector<Completion> run, keep;
  for (const Completion &c : g_held) (c.fence <= upto ? run : keep).push_back(c);
  // The list is split and stored before any callback runs, so a callback may register a new
  // completion without disturbing the loop. With fences 3, 5 and 7 held, complete(5) runs 3 and 5
  // and keeps 7.
  g_held = keep;
  for (const Completion &c : run) c.fn(c.arg);
}

std::vector<Completion> &XferRig::held() { return g_held; }
std::vector<std::pair<int, std::string>> &XferRig::warns() { return g_warns; }
std::vector<std::pair<u64, u64>> &XferRig::gpu_writes() { return g_writes; }

void XferRig::expect_warning(const char *want) {
  if (!want) {
    EXPECT_TRUE(g_warns.empty()) << g_warns[0].second;
    return;
  }
  // Has to be an ASSERT, because the next line indexes the first warning.
  ASSERT_EQ(g_warns.size(), 1u);
  EXPECT_NE(g_warns[0].second.find(want), std::string::npos) << g_warns[0].second;
}

std::vector<std::string> XferRig::names(const std::vector<FakeCall> &c) {
  std::vector<std::string> n;
  for (const FakeCall &f : c) n.push_back(f.name);
  return n;
}
