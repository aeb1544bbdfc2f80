// The ends and questions of an entry: release and revival, pool teardown by range and by
// allocation, capture's question that never creates, and the GPU-write notice of a mirrored entry.
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "tests/vk/tex/reg/reg_world.h"

using TexEntry = RegWorld;

namespace {

constexpr float kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f};
// The bytes 00 ff 00 ff in memory, read as a little-endian word.
constexpr u32 kGreenTexel = 0xFF00FF00u;

int count_not(const std::vector<u32> &v, u32 want) {
  int n = 0;
  for (u32 x : v) n += x != want;
  return n;
}

// Asks the key map directly, under the lock. Going through lookup() instead would create or revive
// the very entry whose absence is being tested.
bool known(const TexKey &k) {
  tex_lock_enter();
  const bool in = qgx_hm_get(&tex_reg.by_key, &k) != nullptr;
  tex_lock_leave();
  return in;
}

// Static because a texture record holds the pool's address as a plain number, which must stay
// valid as long as the record is used.
pool_t g_cpu_pool{0, QGX_MEMORY_POOL_FLAGS_CPU_CACHED, 0, 0, 0, 0, 0};

}  // namespace

TEST_F(TexEntry, AReleasedTextureLookedUpAgainComesBackWithItsContent) {
  vk_tex_install();  // the release goes through the hook the back end calls
  tex_t t = gpu_tex(QGX_FORMAT_RGBA8, 16, 16);
  Tex *e = lookup(t);
  ASSERT_NE(e, nullptr);
  paint(e, t, kGreen);
  // Read after the painting, so that only the release can account for the change checked below.
  const u32 gen = tex_agen[agen_idx(t.mem)].load();
  vk_hooks.texture_release(&t);
  tex_lock_enter();
  EXPECT_EQ(e->released, 1);
  EXPECT_EQ(nreleased, 1);
  EXPECT_EQ(rel_head, e);
  tex_lock_leave();
  EXPECT_NE(tex_agen[agen_idx(t.mem)].load(), gen);
  vk_hooks.texture_release(&t);  // twice is once
  tex_lock_enter();
  EXPECT_EQ(nreleased, 1);
  tex_lock_leave();

  // The same entry must come back, not a new one: the pointer is compared, the entry has to be off
  // the released list, and the green texels have to be there still.
  EXPECT_EQ(vk_hooks.texture_get(&t), &e->pub);
  tex_lock_enter();
  EXPECT_EQ(e->released, 0);
  EXPECT_EQ(nreleased, 0);
  EXPECT_EQ(rel_head, nullptr);
  tex_lock_leave();
  EXPECT_EQ(count_not(texels(e), kGreenTexel), 0);
}

// The front end's release reaches the registry through the back end, on the replay thread when
// the replay runs on its own (the release waits in its queue, behind what the game submitted).
TEST_F(TexEntry, TheBackEndsReleaseReachesTheRegistry) {
  // Set before the back end is installed, so that the replay runs on its own thread from the
  // start.
  setenv("KZV_REPLAY_ASYNC", "1", 1);
  vk_backend_install();
  gfx_backend_forget();
  const GfxBackend *be = gfx_backend();
  ASSERT_STREQ(be->name, "vulkan");
  vk_tex_install();
  tex_t t = gpu_tex(QGX_FORMAT_RGBA8, 16, 16);
  Tex *e = lookup(t);
  ASSERT_NE(e, nullptr);
  be->texture_release(&t);
  // Waits for the queued release to be replayed; without it the checks below would race with the
  // replay thread.
  be->finish();
  tex_lock_enter();
  EXPECT_EQ(e->released, 1);
  EXPECT_EQ(rel_head, e);
  tex_lock_leave();
  EXPECT_EQ(vk_hooks.texture_get(&t), &e->pub);  // revived
  // The back end and the environment are shared by the whole process, so they are undone here for
  // the tests that follow.
  vk_sync_shutdown();
  gfx_set_vulkan_backend(nullptr);
  gfx_backend_forget();
  unsetenv("KZV_REPLAY_ASYNC");
}

TEST_F(TexEntry, AReleasedEntryGoesWhenANewOneIsMadeAtItsAddress) {
  const tex_t t = gpu_tex(QGX_FORMAT_RGBA8, 16, 16);
  Tex *old = lookup(t);
  ASSERT_NE(old, nullptr);
  tex_t copy = t;
  vk_texture_release(&copy);
  // The swizzle gives another key at the same address, so a new entry is made rather than the old
  // one revived. From here on old may dangle; the test goes by the key instead.
  Tex *e = lookup(swizzled(t));
  ASSERT_NE(e, nullptr);
  TexKey k;
  make_key(&t, &k);
  EXPECT_FALSE(known(k)) << "the released entry is destroyed";
  tex_lock_enter();
  EXPECT_EQ(entries_at(t.mem), e);
  EXPECT_EQ(e->next_at, nullptr);
  EXPECT_EQ(nreleased, 0);
  tex_lock_leave();
}

// The answers seen here: 0 for no entry or a released one, 1 for an entry checked too long ago, 2
// for one checked recently enough, 3 for the same with GPU content. The second argument is the
// greatest age allowed, in submit epochs.
TEST_F(TexEntry, CaptureStateNeverCreatesAnEntry) {
  const tex_t t = gpu_tex(QGX_FORMAT_RGBA8, 16, 16);
  EXPECT_EQ(vk_texture_capture_state(&t, 100), 0);
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(vk_texture_capture_state(nullptr, 100), 0);
  Tex *e = lookup(t);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(vk_texture_capture_state(&t, 0), 2) << "checked in this submit epoch";
  paint(e, t, kGreen);
  EXPECT_EQ(vk_texture_capture_state(&t, 0), 3);
  tex_lock_enter();
  // Ages the entry by 5 epochs without submitting anything: a limit of 4 is then exceeded, a limit
  // of 5 is just met.
  e->checked -= 5;
  tex_lock_leave();
  EXPECT_EQ(vk_texture_capture_state(&t, 4), 1) << "checked longer ago than asked";
  EXPECT_EQ(vk_texture_capture_state(&t, 5), 3);
  tex_t copy = t;
  vk_texture_release(&copy);
  EXPECT_EQ(vk_texture_capture_state(&t, 5), 0) << "released";
  // Released but still registered: the question neither destroyed nor revived it.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TexEntry, APoolGoingAwayDestroysEntriesByRangeAndByAllocation) {
  vk_tex_install();
  const tex_t a = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0x10000);
  const tex_t a2 = swizzled(a);
  const tex_t b = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0x1F000);
  const tex_t past = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0x20000);
  const tex_t below = gpu_tex(QGX_FORMAT_RGBA8, 16, 16, 1, 0, 0xF000);
  for (const tex_t *t : {&a, &a2, &b, &past, &below}) ASSERT_NE(lookup(*t), nullptr);
  ASSERT_EQ(entries(), 5u);
  // The range runs from 0x10000 up to but not including 0x20000. Both entries at its first byte
  // and the one at 0x1F000 go; the one at 0x20000 stays, as does the one at 0xF000, whose 1 KiB
  // ends at 0xF400.
  vk_hooks.texture_range_gone(TEX_GPU_ONLY_LO + 0x10000, 0x10000, nullptr);
  EXPECT_EQ(entries(), 2u);
  TexKey k;
  for (const tex_t *t : {&past, &below}) {
    make_key(t, &k);
    EXPECT_TRUE(known(k));
  }
  tex_lock_enter();
  EXPECT_EQ(entries_at(a.mem), nullptr);
  tex_lock_leave();

  // By allocation: only the entry bound into it.
  auto *chunk = reinterpret_cast<VmaAllocation>(uintptr_t{0x5000});
  tex_lock_enter();
  make_key(&past, &k);
  // Bound by hand to a made-up address, which can only be matched as a pointer value.
  static_cast<Tex *>(qgx_hm_get(&tex_reg.by_key, &k))->bound_to = chunk;
  tex_lock_leave();
  // An empty range, so the allocation alone decides.
  vk_hooks.texture_range_gone(0, 0, chunk);
  EXPECT_FALSE(known(k));
  make_key(&below, &k);
  EXPECT_TRUE(known(k));
}

TEST_F(TexEntry, AGpuWriteOfAMirroredEntryOwesGuestMemoryItsTexels) {
  tex_t t = tex_at(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1, 1, 0x40000);
  t.pool = (u64)(uintptr_t)&g_cpu_pool;
  Tex *e = lookup(t);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->pub.mirrored, 1);
  EXPECT_EQ(vk_texture_cpu_stale(t.mem, 16), 0);
  tex_small_pending.store(0);
  // A made-up fence number, so that the fences stored by the write can be recognised. The hook
  // goes back to 0 right after it.
  vk_hooks.exec_recording_fence = []() -> u64 { return 77; };
  vk_texture_gpu_written(&t);
  vk_hooks.exec_recording_fence = []() -> u64 { return 0; };
  tex_lock_enter();
  EXPECT_EQ(e->pub.gpu_owned, 1);
  EXPECT_EQ(e->gpu_dirty.load(), 1);
  EXPECT_EQ(e->gpu_fence.load(), 77u);
  EXPECT_EQ(e->wr_fence.load(), 77u);
  EXPECT_EQ(e->gpu_seq, tex_reg.gpu_writes);
  EXPECT_EQ(e->listed, 1);
  tex_lock_leave();
  EXPECT_EQ(tex_small_pending.load(), 1) << "1 KiB of storage is a small texture";
  EXPECT_EQ(vk_texture_cpu_stale(t.mem, 16), 1);
  // The fence a reader of this guest memory has to wait for before the texels can be written back.
  EXPECT_EQ(vk_texture_dirty_fence(t.mem, 16), 77u);
}

TEST_F(TexEntry, ThePoolCodesTeardownDestroysTheTexturesInThePool) {
  vk_tex_install();
  pool_t p{};
  p.magic = QGX_POOL_MAGIC;
  p.flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED;
  p.mem = 0x7000000000ull;
  p.size = 0x100000;
  ASSERT_EQ(vk_pool_init(&p), 1);
  const tex_t in = tex_at(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1, 1, p.mem + 0x1000);
  // Starts at the first byte after the pool, so a range check that included the end would wrongly
  // destroy it.
  const tex_t out = tex_at(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1, 1, p.mem + p.size);
  ASSERT_NE(vk_hooks.texture_get(&in), nullptr);
  ASSERT_NE(vk_hooks.texture_get(&out), nullptr);
  vk_pool_fini(&p);
  TexKey k;
  make_key(&in, &k);
  EXPECT_FALSE(known(k));
  make_key(&out, &k);
  EXPECT_TRUE(known(k));
}
