// Misses that cannot become a pipeline: each is counted, logged with its reason and entered
// without a pipeline, so that no later draw tries again.
#include <functional>

#include "gfx/vk/device/vk_device.h"
#include "tests/pipe/async/async_world.h"

namespace {

using AsyncMiss = AsyncTest;

// SPIR-V that decorates binding `binding` of variable 1 and declares nothing else.
std::vector<u32> decorating(u32 binding) {
  return {0x07230203u, 0x00010000u, 0u, 2u, 0u, (4u << 16) | 71u, 1u, 33u, binding};
}

GfxShader *with_resource(int stage, u16 binding, int copies = 1) {
  GfxShader *s = async_shader(stage);
  auto *res = new GfxShaderRes[copies]();  // lives as long as the shader
  for (int i = 0; i < copies; i++) {
    res[i].binding = binding;
    res[i].count = 1;
    res[i].slot = -1;
    res[i].cbuf_slot = -1;
  }
  s->res[GFX_RES_UBO] = res;
  s->nres[GFX_RES_UBO] = copies;
  return s;
}

struct MissCase {
  const char *name;
  std::function<void(VkPipeState *, GKey *)> make;
  const char *reason;
  int builds;  // calls of the pipeline creation
  int mode = PIPE_MISS_ASYNC;
};

void PrintTo(const MissCase &c, std::ostream *os) { *os << c.name; }

int mesh_as_compute(void) { return 1; }

const MissCase kMisses[] = {
    {"VertexSlotHoldsAFragmentShader", [](VkPipeState *s, GKey *) { s->vs = async_shader(4); }, "stage mismatch", 0},
    {"FragmentSlotHoldsAVertexShader", [](VkPipeState *s, GKey *) { s->fs = async_shader(0); }, "stage mismatch", 0},
    {"Patches", [](VkPipeState *, GKey *k) { k->topo_class = 3; },
     "patches need tessellation stages, which are not translated", 0},
    {"MeshDrawnAsCompute",
     [](VkPipeState *s, GKey *k) {
       s->vs = async_shader(0, 2);
       k->meshp = 1;
       k->topo_class = 2;
       vk_pipe_hooks.mesh_cs_on = mesh_as_compute;
     },
     nullptr, 0},
    {"ResourceAtTheSupportBankBinding", [](VkPipeState *s, GKey *) { s->vs = with_resource(0, 0); },
     "too many bindings", 0},
    {"TwoResourcesOnOneBinding", [](VkPipeState *s, GKey *) { s->vs = with_resource(0, 1, 2); },
     "descriptor layout creation failed", 0},
    {"ModuleUsesABindingItsReflectionLacks",
     [](VkPipeState *s, GKey *) {
       GfxShader *vs = async_shader(0);
       std::vector<u32> w = decorating(7);
       vs->spirv = new u32[w.size()];
       std::copy(w.begin(), w.end(), vs->spirv);
       vs->words = w.size();
       s->vs = vs;
     },
     "the vertex shader uses binding 7, which its reflection and layout lack", 0},
    {"CreationFails", [](VkPipeState *s, GKey *) { fake_builds.fail.insert(s->vs); }, "pipeline creation failed", 1,
     PIPE_MISS_SYNC},
};

class AsyncMissReason : public AsyncTest, public ::testing::WithParamInterface<MissCase> {};

TEST_P(AsyncMissReason, IsEnteredWithoutAPipeline) {
  const MissCase &c = GetParam();
  VkPipeState s = state(async_shader(0), async_shader(4));
  GKey k;
  gkey_fill(&s, &k);
  c.make(&s, &k);
  k.vs = s.vs;
  k.fs = s.fs;
  const char *reason = c.reason;
  if (!reason)  // a device without mesh shaders refuses first
    reason = vk_ctx()->has_mesh ? "task/mesh drawn as compute (KZV_MESH_COMPUTE)" : "no VK_EXT_mesh_shader";
  u64 h = key_hash(&k, sizeof k);
  VkPipeStats before;
  vk_pipeline_stats(&before);
  testing::internal::CaptureStderr();
  int queued = -1;
  plat_mutex_lock(&g_pipe.lock);
  Pipe *p = pipe_miss(&s, &k, h, c.mode, &queued);
  Pipe *found = pipe_find(&k, sizeof k, h);
  plat_mutex_unlock(&g_pipe.lock);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(found, p);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(p->building, 0);
  EXPECT_EQ(p->info.pipeline, VK_NULL_HANDLE);
  EXPECT_EQ(fake_builds.count(s.vs), c.builds);
  VkPipeStats after;
  vk_pipeline_stats(&after);
  EXPECT_EQ(after.failures - before.failures, 1u);
  EXPECT_NE(log.find(std::string("vk_pipeline: graphics pipeline not built: ") + reason + "\n"), std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncMissReason, ::testing::ValuesIn(kMisses),
                         [](const testing::TestParamInfo<MissCase> &i) { return std::string(i.param.name); });

struct LayoutCase {
  const char *name;
  bool indep;
  bool fs;
  int fs_off;
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class AsyncMissLayout : public AsyncTest, public ::testing::WithParamInterface<LayoutCase> {};

// One set holds the fragment bindings after the vertex ones; a stage-independent pair starts
// both stages at binding 0 in sets of their own.
TEST_P(AsyncMissLayout, FollowsTheKey) {
  const LayoutCase &c = GetParam();
  GfxShader *vs = with_resource(0, 1, 3);
  for (int i = 0; i < 3; i++) vs->res[GFX_RES_UBO][i].binding = (u16)(i + 1);
  VkPipeState s = state(vs, c.fs ? with_resource(4, 1) : nullptr);
  GKey k;
  gkey_fill(&s, &k);
  k.indep = c.indep;
  int queued = -1;
  plat_mutex_lock(&g_pipe.lock);
  Pipe *p = pipe_miss(&s, &k, key_hash(&k, sizeof k), PIPE_MISS_SYNC, &queued);
  plat_mutex_unlock(&g_pipe.lock);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(is_fake(p->info.pipeline));
  ASSERT_EQ(fake_builds.count(vs), 1);
  auto [l, fs_off] = fake_builds.given[vs];
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(fs_off, c.fs_off);
  EXPECT_EQ(l->set1 != VK_NULL_HANDLE, c.indep);
  // The support bank and three vertex buffers, and the fragment stage's bank and buffer.
  EXPECT_EQ(l->n, c.fs ? (c.indep ? 6u : 5u) : 4u);
  if (c.indep) EXPECT_EQ(l->n0, 4u);
}

INSTANTIATE_TEST_SUITE_P(Keys, AsyncMissLayout,
                         ::testing::Values(LayoutCase{"OneSet", false, true, 3},
                                           LayoutCase{"OneSetNoFragment", false, false, 0},
                                           LayoutCase{"Pair", true, true, 0},
                                           LayoutCase{"PairNoFragment", true, false, 0}),
                         [](const testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

// A job still in the normal queue gives way to the low queue's front; a job already low or
// taken by a worker stays where it is.
TEST_F(AsyncMiss, LoweringMovesOnlyNormalQueuedJobs) {
  set_env("KZV_PIPE_WORKERS", "1");
  GfxShader *busy = async_shader(0), *a = async_shader(0), *b = async_shader(0), *c = async_shader(0);
  fake_builds.hold.insert(busy);
  VkPipeState sbusy = state(busy), sa = state(a), sb = state(b), sc = state(c);
  int pending = 0;
  vk_pipeline_graphics_async(&sbusy, nullptr, &pending, 0);
  ASSERT_TRUE(fake_builds.wait_started(busy));
  vk_pipeline_graphics_async(&sa, nullptr, &pending, 0);
  vk_pipeline_graphics_async(&sb, nullptr, &pending, 0);
  vk_pipeline_graphics_async_low(&sc, nullptr, &pending);
  Pipe *pbusy = entry(sbusy), *pa = entry(sa), *pb = entry(sb), *pc = entry(sc);
  ASSERT_TRUE(pbusy && pa && pb && pc);
  plat_mutex_lock(&g_pipe.lock);
  u64 requeued = g_pipe.g.requeued;
  job_lower(pb->job);
  job_lower(pc->job);     // already low
  job_lower(pbusy->job);  // taken
  job_lower(nullptr);
  EXPECT_EQ(g_pipe.g.requeued - requeued, 1u);
  EXPECT_EQ(g_async.head, pa->job);
  EXPECT_EQ(g_async.tail, pa->job);
  EXPECT_EQ(g_async.low, pb->job);
  EXPECT_EQ(g_async.low_tail, pc->job);
  EXPECT_EQ(pb->job->low, 1);
  EXPECT_EQ(pbusy->job->worker, 0);
  plat_mutex_unlock(&g_pipe.lock);
  fake_builds.release(busy);
  ASSERT_TRUE(fake_builds.wait_started(c));
  std::vector<const GfxShader *> want = {busy, a, b, c};
  std::lock_guard<std::mutex> g(fake_builds.m);
  EXPECT_EQ(fake_builds.order, want);
}

// A miss that can be built is queued on the normal queue for the workers, or, for the prewarm,
// at the tail of the low queue.
TEST_F(AsyncMiss, QueuesNormalOrPrebuildJobs) {
  GfxShader *busy = async_shader(0);
  fake_builds.hold.insert(busy);
  set_env("KZV_PIPE_WORKERS", "1");
  VkPipeState sb = state(busy);
  int pending = 0;
  vk_pipeline_graphics_async(&sb, nullptr, &pending, 0);
  ASSERT_TRUE(fake_builds.wait_started(busy));

  VkPipeState s[3] = {state(async_shader(0)), state(async_shader(0)), state(async_shader(0), async_shader(4))};
  int modes[3] = {PIPE_MISS_PREBUILD, PIPE_MISS_PREBUILD, PIPE_MISS_ASYNC};
  Pipe *p[3];
  int queued[3] = {0, 0, 0};
  plat_mutex_lock(&g_pipe.lock);
  for (int i = 0; i < 3; i++) {
    GKey k;
    gkey_fill(&s[i], &k);
    p[i] = pipe_miss(&s[i], &k, key_hash(&k, sizeof k), modes[i], &queued[i]);
  }
  Job *low = g_async.low, *low_tail = g_async.low_tail, *head = g_async.head;
  u32 inflight = g_async.inflight;
  plat_mutex_unlock(&g_pipe.lock);
  // The only worker is busy: nothing changes the jobs while they are looked at.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(queued[i], 1);
    ASSERT_NE(p[i], nullptr);
    EXPECT_EQ(p[i]->building, 1);
    ASSERT_NE(p[i]->job, nullptr);
    EXPECT_EQ(p[i]->job->p, p[i]);
    EXPECT_EQ(p[i]->job->worker, -1);
    EXPECT_EQ(p[i]->job->prebuild, modes[i] == PIPE_MISS_PREBUILD);
    EXPECT_EQ(p[i]->job->low, modes[i] == PIPE_MISS_PREBUILD);
    EXPECT_EQ(p[i]->job->demanded, 0);
  }
  EXPECT_EQ(low, p[0]->job);
  EXPECT_EQ(low_tail, p[1]->job);
  EXPECT_EQ(head, p[2]->job);
  EXPECT_EQ(inflight, 4u);
}

// Shutdown drops queued low jobs (their entries end without a pipeline) and waits for the
// rest.
TEST_F(AsyncMiss, DrainDropsLowJobsAndFinishesTheRest) {
  set_env("KZV_PIPE_WORKERS", "1");
  GfxShader *busy = async_shader(0), *normal = async_shader(0), *low = async_shader(0);
  fake_builds.hold.insert(busy);
  VkPipeState sb = state(busy), sn = state(normal), sl = state(low);
  int pending = 0;
  vk_pipeline_graphics_async(&sb, nullptr, &pending, 0);
  ASSERT_TRUE(fake_builds.wait_started(busy));
  vk_pipeline_graphics_async(&sn, nullptr, &pending, 0);
  vk_pipeline_graphics_async_low(&sl, nullptr, &pending);
  std::thread drain([] { workers_drain(); });
  // The drain drops the low job before it waits for the worker.
  for (int i = 0; i < 2000; i++) {
    plat_mutex_lock(&g_pipe.lock);
    bool dropped = !g_async.low;
    plat_mutex_unlock(&g_pipe.lock);
    if (dropped) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fake_builds.release(busy);
  drain.join();
  int inflight = 0, building = 0;
  vk_pipeline_async_busy(&inflight, &building);
  EXPECT_EQ(inflight, 0);
  EXPECT_EQ(fake_builds.count(low), 0);
  EXPECT_EQ(fake_builds.count(normal), 1);
  EXPECT_TRUE(is_fake(vk_pipeline_graphics_async(&sn, nullptr, &pending, 0)));
  EXPECT_EQ(vk_pipeline_graphics_async(&sl, nullptr, &pending, 0), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 0);
  Pipe *p = entry(sl);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->building, 0);
  EXPECT_EQ(p->job, nullptr);
}

}  // namespace
