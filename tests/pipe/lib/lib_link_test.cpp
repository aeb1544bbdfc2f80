// Fast links of graphics pipeline libraries on the software driver.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/pipe/lib/lib_world.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/support/child.h"

namespace {

// Both results of a link attempt. A null pipeline with final 1 means that waiting for libraries
// will not help; with final 0 a later attempt may still succeed.
struct LinkOut {
  VkPipeline p;
  int final;
};

// Linked pipelines are destroyed with the scene.
LinkOut link_of(LibScene &w, const GKey &k, Layout *l, int build) {
  // Starting final at -1 lets the tests tell a value written by gpl_link from one left alone.
  LinkOut o{VK_NULL_HANDLE, -1};
  plat_mutex_lock(&g_pipe.lock);
  // The link runs with the registry lock held, so callers of this helper must not hold it already.
  o.p = gpl_link(&w.s, &k, l, build, &o.final);
  plat_mutex_unlock(&g_pipe.lock);
  if (o.p) w.linked.push_back(o.p);
  return o;
}

// A building entry, as another thread makes it.
Lib *building_lib(const void *key, u32 size) {
  plat_mutex_lock(&g_pipe.lock);
  Lib *b = lib_new(key_hash(key, size), key, size);
  plat_mutex_unlock(&g_pipe.lock);
  return b;
}

// Counts in the order of lib_counts: libraries by kind, links, failed links, deferred, failed
// libraries.
using Counts = std::vector<u64>;

// Tries each obstacle with and without leave to build, then links the unchanged state to show that
// the obstacle was the cause.
TEST_F(LibFixture, StatesThatCannotLinkNeverGetLibraries) {
  struct Case {
    const char *what;
    u8 fbl;
    u8 meshp;
    bool single;
  } cases[] = {
      {"colour feedback loop", 1, 0, false},
      {"depth feedback loop", 2, 0, false},
      {"both feedback loops", 3, 0, false},
      {"one set for both stages", 0, 0, true},
      {"mesh pipeline", 0, 1, false},
  };
  for (const Case &c : cases) {
    // A fresh copy of the working key for each case, so obstacles do not add up.
    GKey k = w.k;
    k.fbl = c.fbl;
    k.meshp = c.meshp;
    for (int build : {0, 1}) {
      LinkOut o = link_of(w, k, c.single ? w.single : w.pair, build);
      EXPECT_EQ(o.p, VK_NULL_HANDLE) << c.what;
      EXPECT_EQ(o.final, 1) << c.what;
    }
    // Such a state is turned away before any counting: it is neither a failed link nor a deferred
    // one.
    EXPECT_EQ(lib_counts(), (Counts{0, 0, 0, 0, 0, 0, 0, 0})) << c.what;
  }
  // The same state without the obstacle links.
  LinkOut o = link_of(w, w.k, w.pair, 1);
  EXPECT_NE(o.p, VK_NULL_HANDLE);
  // One library of each of the four kinds and one link.
  EXPECT_EQ(lib_counts(), (Counts{1, 1, 1, 1, 1, 0, 0, 0}));
}

// Follows one state through four attempts: two that may not build, one that may, and one that
// finds everything in place.
TEST_F(LibFixture, LookupThatMustNotBuildLeavesABuildingLibraryAlone) {
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  w.keys(&v, &pk, &fk, &ok);
  // Another thread is building the pre-rasterization library.
  Lib *b = building_lib(&pk, sizeof pk);
  ASSERT_NE(b, nullptr);
  LinkOut o = link_of(w, w.k, w.pair, 0);
  EXPECT_EQ(o.p, VK_NULL_HANDLE);
  // Not final, since the library under construction may become available. The attempt is counted
  // as deferred instead of failed.
  EXPECT_EQ(o.final, 0);
  EXPECT_EQ(lib_counts(), (Counts{0, 0, 0, 0, 0, 0, 1, 0}));
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_STREQ(lib_state(&w.s, &w.k, LIB_PRE_RASTER), "building");
  // The lookup leaves no trace of the fragment library: it neither builds it nor makes an entry
  // for it.
  EXPECT_STREQ(lib_state(&w.s, &w.k, LIB_FRAGMENT), "absent");
  // That build ends; a later draw that may not build still lacks the fragment library.
  EXPECT_NE(lib_build(b, LIB_PRE_RASTER, &w.s, &w.k, w.pair), VK_NULL_HANDLE);
  plat_mutex_unlock(&g_pipe.lock);
  o = link_of(w, w.k, w.pair, 0);
  EXPECT_EQ(o.p, VK_NULL_HANDLE);
  EXPECT_EQ(o.final, 0);
  // The pre-rasterization library now counts as built, and the second attempt raises the deferred
  // count to 2.
  EXPECT_EQ(lib_counts(), (Counts{0, 1, 0, 0, 0, 0, 2, 0}));
  // A draw that may build links with the library the other thread made.
  o = link_of(w, w.k, w.pair, 1);
  EXPECT_NE(o.p, VK_NULL_HANDLE);
  EXPECT_EQ(o.final, 1);
  // The second count stays at 1 because the existing library was reused; the other three kinds
  // were built by this call.
  EXPECT_EQ(lib_counts(), (Counts{1, 1, 1, 1, 1, 0, 2, 0}));
  // Now all four exist: a draw that may not build links too.
  o = link_of(w, w.k, w.pair, 0);
  EXPECT_NE(o.p, VK_NULL_HANDLE);
  EXPECT_EQ(lib_counts(), (Counts{1, 1, 1, 1, 2, 0, 2, 0}));
}

// Each change must alter the fragment output key alone, so that two states share three libraries
// and need only a second output library.
TEST_F(LibFixture, BlendAndWriteMaskChangesShareAllButTheOutputLibrary) {
  struct Case {
    const char *what;
    void (*change)(GKey *k);
  } cases[] = {
      {"blend factors",
       [](GKey *k) {
         k->blend_en = 1;
         // Six bytes for one attachment: source factor, destination factor and operation for
         // colour, then the same for alpha.
         const u8 e[6] = {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                          VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD};
         memcpy(k->blend[0], e, 6);
       }},
      {"blend equation",
       [](GKey *k) {
         k->blend_en = 1;
         const u8 e[6] = {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MAX,
                          VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MIN};
         memcpy(k->blend[0], e, 6);
       }},
      {"write mask", [](GKey *k) { k->wmask = 0x7; }},
  };
  for (const Case &c : cases) {
    GKey k2 = w.k;
    c.change(&k2);
    ViKey v1, v2;
    PrKey p1, p2;
    FsKey f1, f2;
    FoKey o1, o2;
    // The key structs start uninitialised and are compared as raw bytes. Equality holds only if
    // lib_keys sets every byte of them, padding included.
    lib_keys(&w.s, &w.k, &v1, &p1, &f1, &o1);
    lib_keys(&w.s, &k2, &v2, &p2, &f2, &o2);
    EXPECT_EQ(memcmp(&v1, &v2, sizeof v1), 0) << c.what;
    EXPECT_EQ(memcmp(&p1, &p2, sizeof p1), 0) << c.what;
    EXPECT_EQ(memcmp(&f1, &f2, sizeof f1), 0) << c.what;
    EXPECT_NE(memcmp(&o1, &o2, sizeof o1), 0) << c.what;
    LinkOut a = link_of(w, w.k, w.pair, 1);
    LinkOut b = link_of(w, k2, w.pair, 1);
    ASSERT_NE(a.p, VK_NULL_HANDLE) << c.what;
    ASSERT_NE(b.p, VK_NULL_HANDLE) << c.what;
    // One library of each shared kind, two fragment-output libraries, two links.
    EXPECT_EQ(lib_counts(), (Counts{1, 1, 1, 2, 2, 0, 0, 0})) << c.what;
    plat_mutex_lock(&g_pipe.lock);
    EXPECT_EQ(lib_find(key_hash(&o1, sizeof o1), &o1, sizeof o1) != lib_find(key_hash(&o2, sizeof o2), &o2, sizeof o2),
              true)
        << c.what;
    // Each case starts without libraries, or the second would find those of the first and the
    // counts would differ. The linked pipelines stay in w.linked until the scene ends.
    libs_destroy();
    // Reset by hand, because lib_counts_zero takes the lock that is held here.
    g_pipe.g = LibStats{};
    plat_mutex_unlock(&g_pipe.lock);
  }
}

// Renders the same triangle with both pipelines and compares all pixels. The checks after that
// make sure the picture is not blank, full or of one colour, since two blank images would be equal
// too.
TEST_F(LibFixture, FastLinkedPipelineDrawsWhatTheWholePipelineDraws) {
  LinkOut o = link_of(w, w.k, w.pair, 1);
  ASSERT_NE(o.p, VK_NULL_HANDLE);
  VkPipeline whole = w.whole();
  ASSERT_NE(whole, VK_NULL_HANDLE);
  const std::vector<u32> linked = w.draw(o.p);
  const std::vector<u32> reference = w.draw(whole);
  // 16 by 16 pixels; draw returns an empty vector when it cannot make its image.
  ASSERT_EQ(linked.size(), 256u);
  EXPECT_EQ(linked, reference);
  // The triangle covers part of the target in more than one colour.
  int covered = 0;
  // The target is cleared to zero, so a non-zero pixel was written by the triangle.
  for (u32 px : linked) covered += px != 0;
  EXPECT_GT(covered, 40);
  EXPECT_LT(covered, 256);
  // Columns 3 and 12 of row 3, that is indices 51 and 60.
  EXPECT_NE(linked[3 * 16 + 3], linked[3 * 16 + 12]);
  // Made by w.whole and not listed in w.linked, so the scene will not destroy it.
  vkDestroyPipeline(g_pipe.device, whole, nullptr);
}

// Puts a job into the queue by hand and shows that only a lookup with leave to build takes it out,
// builds the library on the spot and clears the link from the entry to its job.
TEST_F(LibFixture, QueuedLibraryIsTakenOverByADrawThatNeedsIt) {
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  w.keys(&v, &pk, &fk, &ok);
  Lib *b = building_lib(&fk, sizeof fk);
  ASSERT_NE(b, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  // On the heap because the job leaves the queue inside lib_get; the test itself does not free it.
  LibJob *j = static_cast<LibJob *>(calloc(1, sizeof(LibJob)));
  *j = LibJob{nullptr, b, LIB_FRAGMENT, w.pair, w.s, w.k};
  b->job = j;
  // The only job is both head and tail, so taking it out has to clear both ends.
  g_libq.head = g_libq.tail = j;
  EXPECT_STREQ(lib_state(&w.s, &w.k, LIB_FRAGMENT), "queued");
  int miss = 0;
  // Without leave to build the lookup reports a miss and leaves the job queued.
  EXPECT_EQ(lib_get(LIB_FRAGMENT, &w.s, &w.k, w.pair, &fk, sizeof fk, 0, &miss), VK_NULL_HANDLE);
  EXPECT_EQ(miss, 1);
  // Cleared so that the zero expected below comes from the second call.
  miss = 0;
  VkPipeline p = lib_get(LIB_FRAGMENT, &w.s, &w.k, w.pair, &fk, sizeof fk, 1, &miss);
  EXPECT_NE(p, VK_NULL_HANDLE);
  EXPECT_EQ(miss, 0);
  EXPECT_EQ(b->pipe, p);
  EXPECT_EQ(b->job, nullptr);
  EXPECT_EQ(g_libq.head, nullptr);
  EXPECT_EQ(g_libq.tail, nullptr);
  EXPECT_EQ(g_libq.stolen, 1u);
  EXPECT_STREQ(lib_state(&w.s, &w.k, LIB_FRAGMENT), "built");
  // An empty queue means that no worker can build the same library a second time.
  EXPECT_EQ(lib_queue_take(), nullptr);
  plat_mutex_unlock(&g_pipe.lock);
  EXPECT_EQ(lib_counts(), (Counts{0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(LibFixture, LibraryWithoutItsHalfLayoutFailsForGood) {
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  w.keys(&v, &pk, &fk, &ok);
  Lib *b = building_lib(&pk, sizeof pk);
  ASSERT_NE(b, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  // The layout with one set has no separate half for a stage, which makes it a simple way to force
  // a build failure.
  EXPECT_EQ(half_layout(w.single, 0), VK_NULL_HANDLE);
  EXPECT_NE(half_layout(w.pair, 1), VK_NULL_HANDLE);
  // A second request gives back the handle kept in the layout.
  EXPECT_EQ(half_layout(w.pair, 1), w.pair->half[1]);
  EXPECT_EQ(lib_build(b, LIB_PRE_RASTER, &w.s, &w.k, w.single), VK_NULL_HANDLE);
  EXPECT_EQ(b->building, 0);
  EXPECT_STREQ(lib_state(&w.s, &w.k, LIB_PRE_RASTER), "failed");
  plat_mutex_unlock(&g_pipe.lock);
  // Links that need it fail and are counted; nothing builds it again.
  LinkOut o = link_of(w, w.k, w.pair, 1);
  EXPECT_EQ(o.p, VK_NULL_HANDLE);
  EXPECT_EQ(o.final, 1);
  // The link builds the other three libraries but not the failed one: its failure count stays at
  // 1, from the direct build above, and one failed link is added.
  EXPECT_EQ(lib_counts(), (Counts{1, 0, 1, 1, 0, 1, 0, 1}));
  const std::string log = logged();
  EXPECT_NE(log.find("vk_pipeline: gpl: stage library 1 not built"), std::string::npos) << log;
  EXPECT_NE(log.find("vk_pipeline: gpl: fast link failed; such draws wait or skip as without GPL"), std::string::npos)
      << log;
}

TEST_F(LibFixture, StatisticsLinesCountLinksAndLibraries) {
  LinkOut o = link_of(w, w.k, w.pair, 1);
  ASSERT_NE(o.p, VK_NULL_HANDLE);
  GKey k2 = w.k;
  // Another write mask needs another output library, hence 2 output libraries below and 1 of each
  // other kind.
  k2.wmask = 0x3;
  ASSERT_NE(link_of(w, k2, w.pair, 1).p, VK_NULL_HANDLE);
  lib_stats_log();
  std::string log = logged();
  // The searched text stops at the average, because the times differ from run to run.
  EXPECT_NE(log.find("vk_pipeline: gpl: 2 fast links (0 by workers; avg "), std::string::npos) << log;
  EXPECT_NE(log.find(" 0 failed), 0 draws lookups found shader libraries missing (left to a worker), 0 optimised "
                     "pipelines swapped in (0 queued low after their fast link), 0 drawing-thread links over 5 ms; 0 "
                     "waiting draws built their libraries (avg 0.00 ms, max 0.00 ms)"),
            std::string::npos)
      << log;
  // Must be checked before the counters are set below, since logged() returns all text since the
  // start of the test.
  EXPECT_EQ(log.find("library jobs for waiting draws"), std::string::npos) << log;
  EXPECT_NE(log.find("vk_pipeline: gpl: vertex input libraries 1 (avg "), std::string::npos) << log;
  EXPECT_NE(log.find("vk_pipeline: gpl: pre-rasterization libraries 1 (avg "), std::string::npos) << log;
  EXPECT_NE(log.find("vk_pipeline: gpl: fragment shader libraries 1 (avg "), std::string::npos) << log;
  EXPECT_NE(log.find("vk_pipeline: gpl: fragment output libraries 2 (avg "), std::string::npos) << log;
  plat_mutex_lock(&g_pipe.lock);
  // Set by hand to get the queue line printed without running worker threads.
  g_libq.queued = 3;
  g_libq.by_worker = 2;
  g_libq.stolen = 1;
  plat_mutex_unlock(&g_pipe.lock);
  lib_stats_log();
  log = logged();
  EXPECT_NE(log.find("vk_pipeline: gpl: library jobs for waiting draws: 3 queued, 2 built by a worker, 1 by a helper "
                     "thread (no worker free), 0 waits ended at their limit"),
            std::string::npos)
      << log;
}

// The trace names each shader library's shader; a fragment library of a state without a
// fragment shader is built with no stage and links.
TEST(LibTrace, ShaderLibrariesNameTheirShaders) {
  // Runs in a child process, so the trace variable and the device do not affect other tests. The
  // exit code tells the cause: 3 no scene, 5 no final link, 4 validation errors.
  ChildResult r = run_in_child([] {
    setenv("KZV_PIPE_TRACE", "1", 1);
    LibScene w;
    if (!w.init(false)) _exit(3);
    int final = -1;
    plat_mutex_lock(&g_pipe.lock);
    VkPipeline p = gpl_link(&w.s, &w.k, w.pair, 1, &final);
    plat_mutex_unlock(&g_pipe.lock);
    const int ok = p != VK_NULL_HANDLE && final == 1;
    // This pipeline never entered w.linked, so it has to go before fini shuts the device down.
    if (p) vkDestroyPipeline(g_pipe.device, p, nullptr);
    const i64 errors = vk_validation_errors_total() - w.errors;
    w.fini();
    // _exit does not flush stdio buffers, and the parent looks for the trace in this output.
    fflush(stderr);
    _exit(ok ? (errors ? 4 : 0) : 5);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The key is the scene's test pattern: 32 bytes counting up from 0x10 to 0x2f.
  EXPECT_NE(r.output.find("vk_pipeline: compiling vs 101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f "
                          "thread "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("vk_pipeline: compiling fs (none) thread "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// A library made without an entry (its allocation failed) is entered afterwards, unless the key
// was entered meanwhile: then the entered one answers and the new one is destroyed.
TEST_F(LibFixture, LibraryMadeWithoutEntryYieldsToOneEnteredMeanwhile) {
  ViKey v;
  PrKey pk;
  FsKey fk;
  FoKey ok;
  w.keys(&v, &pk, &fk, &ok);
  const u64 h = key_hash(&v, sizeof v);
  // One pipeline for each outcome: the key is still building, already built, or not entered at
  // all.
  VkPipeline made[3];
  for (VkPipeline &p : made) {
    // A vertex input library uses no descriptors, so it is created without a pipeline layout.
    p = lib_create(LIB_VERTEX_INPUT, &w.s, &w.k, VK_NULL_HANDLE, &v);
    ASSERT_NE(p, VK_NULL_HANDLE);
  }
  Lib *b = building_lib(&v, sizeof v);
  ASSERT_NE(b, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  // Still building elsewhere: nothing to hand out yet.
  EXPECT_EQ(lib_put(h, &v, sizeof v, made[0]), VK_NULL_HANDLE);
  VkPipeline built = lib_build(b, LIB_VERTEX_INPUT, &w.s, &w.k, w.pair);
  EXPECT_NE(built, VK_NULL_HANDLE);
  // The answer is the entered pipeline, not the one passed in; callers must go on with the
  // returned handle.
  EXPECT_EQ(lib_put(h, &v, sizeof v, made[1]), built);
  // A key nobody entered is entered as built.
  FoKey other = ok;
  // The output key merely serves as one not yet entered. lib_put is not told the library's kind,
  // so a vertex input pipeline can be stored under it.
  const u64 ho = key_hash(&other, sizeof other);
  EXPECT_EQ(lib_put(ho, &other, sizeof other, made[2]), made[2]);
  const Lib *e = lib_find(ho, &other, sizeof other);
  EXPECT_TRUE(e && e->pipe == made[2] && !e->building);
  plat_mutex_unlock(&g_pipe.lock);
  // made[0] and made[1] were destroyed; the validation layer reports any left at shutdown.
}

}  // namespace
