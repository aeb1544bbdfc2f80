// Shadow maps and the second render-buffer pool: the pool's size, and the hooks on the game's
// allocator set-up and render-buffer creation reached through the title's call sites.
#include <gtest/gtest.h>

#include <cstring>

#include "core/patch/patch_int.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_calls.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

struct PoolCase {
  int version;
  u32 shadow, extra_mib, lines;
  u64 bytes;
};

TEST(SecondPool, SizeFollowsShadowMapsSceneLinesAndExtraMemory) {
  static const PoolCase cases[] = {
      {100, 0, 0, 0, 0},
      {100, 2048, 0, 0, 0},
      {100, 3072, 0, 0, 0},
      {100, 4096, 0, 0, 6ull * (4096 * 4096 - 3072 * 3072)},
      {100, 0, 16, 0, 16ull << 20},
      {100, 4096, 16, 0, (16ull << 20) + 44040192},
      // 1.8.0 always carries its scene's buffers: 1440 lines and 3072-texel shadow maps at least.
      {180, 0, 0, 0, 134217728 + 6ull * 3072 * 3072},
      {180, 4096, 0, 0, 44040192 + 134217728 + 6ull * 4096 * 4096},
      {180, 0, 0, 1080, 75497472 + 6ull * 3072 * 3072},
      // Above 1440 lines: the scene's larger buffers, multiplied out before the division.
      {100, 0, 0, 1441, 285544},
      {100, 0, 0, 2160, 256901120},
      {180, 0, 0, 2160, 301989888 + 6ull * 3072 * 3072 + 256901120},
      // Settings far beyond any memory stay far from wrapping around.
      {180, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1ull << 48},
  };
  for (const PoolCase &k : cases) {
    EXPECT_EQ(second_pool_size(k.version, k.shadow, k.extra_mib, k.lines), k.bytes)
        << "version " << k.version << " shadow " << k.shadow << " extra " << k.extra_mib << " lines " << k.lines;
  }
}

// The arguments a game function was last called with, and how often it was.
struct Calls {
  u64 *w;
  explicit Calls(const char *sym) : w(&at<u64>(title_symbol(sym))) {}
  u64 arg(int i) const { return w[i]; }
  u64 count() const { return w[8]; }
};

// The game sets up its render-buffer allocator (through the pool hook while "shadow" is on).
u64 setup_allocator(Cpu *c) {
  const u64 alloc = title_symbol("kzt_rb_allocator");
  EXPECT_EQ(rt_call(c, title_symbol("kzt_rb_setup"), 2, alloc, 0x5E7), 0xA11Cu);
  return alloc;
}

u64 slot1() { return at<u64>(title_symbol("kzt_rb_slots") + 8); }

// Creates a render buffer of w by h; the size rb_create got.
struct Made {
  u32 w, h;
};
Made make(Cpu *c, u32 w, u32 h) {
  u8 *desc = patch_alloc<u8>(0x90);
  at<u32>(reinterpret_cast<u64>(desc) + 0x68) = w;
  at<u32>(reinterpret_cast<u64>(desc) + 0x88) = h;
  rt_call(c, title_symbol("kzt_rb_make"), 4, desc, 0x111, 0x222, 0x333);
  Calls create("kzt_rb_create_calls");
  EXPECT_EQ(create.arg(0), reinterpret_cast<u64>(desc));
  return {(u32)create.arg(4), (u32)create.arg(5)};
}

void shadows_on(u32 size, u32 extra_mib, u32 lines) {
  shadow_size = size;
  rb_extra_mib = extra_mib;
  scene_lines = lines;
  title_set(TITLE_SET_SHADOW, true);
}

TEST(ShadowMaps, SquaresFromFiveHundredTwelveTakeTheChosenSize) {
  ChildResult r = patched_title_run({}, [](Cpu *c) {
    shadows_on(2048, 0, 0);
    setup_allocator(c);
    EXPECT_EQ(Calls("kzt_rb_alloc_init_calls").arg(1), 0x5E7u);
    struct Case {
      u32 w, h, want_w, want_h;
    } cases[] = {
        {512, 512, 2048, 2048},   {1024, 1024, 2048, 2048}, {3072, 3072, 2048, 2048}, {2048, 2048, 2048, 2048},
        {600, 600, 2048, 2048},   {511, 511, 511, 511},     {1024, 512, 1024, 512},   {700, 700, 2048, 2048},
        {1920, 1080, 1920, 1080},
    };
    for (const Case &k : cases) {
      const Made m = make(c, k.w, k.h);
      EXPECT_EQ(m.w, k.want_w) << k.w << "x" << k.h;
      EXPECT_EQ(m.h, k.want_h) << k.w << "x" << k.h;
    }
    Calls create("kzt_rb_create_calls");
    EXPECT_EQ(create.count(), 9u);
    EXPECT_EQ(create.arg(1), 0x111u);
    EXPECT_EQ(create.arg(3), 0x333u);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Only the first four changed sizes are told.
  EXPECT_EQ(count_of(r.output, "patches: shadow map 2048x2048 instead of "), 4) << r.output;
  EXPECT_EQ(count_of(r.output, "patches: shadow map 2048x2048 instead of 600x600 (KZV_SHADOW_SIZE)"), 1);
  EXPECT_EQ(count_of(r.output, "instead of 700x700"), 0);
  EXPECT_EQ(count_of(r.output, "instead of 2048x2048"), 0);
}

TEST(ShadowMaps, WithoutAFreeSecondSlotLargeShadowMapsStayAtTheGamesSize) {
  struct Case {
    const char *what;
    bool hooked_setup;  // the allocator set up through the pool hook
    u32 slots;
    u64 slot1;
  } cases[] = {
      {"slot 1 taken", true, 4, 0xDEAD},
      {"one slot", true, 1, 0},
      {"allocator never seen", false, 4, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ChildResult r = patched_title_run({}, [&](Cpu *c) {
      shadows_on(4096, 0, 0);
      title_set(TITLE_SET_SHADOW, k.hooked_setup);
      const u64 alloc = setup_allocator(c);
      title_set(TITLE_SET_SHADOW, true);
      at<u32>(alloc + 0x2A88) = k.slots;
      at<u64>(title_symbol("kzt_rb_slots") + 8) = k.slot1;
      for (int i = 0; i < 2; ++i) {
        const Made m = make(c, 3072, 3072);
        EXPECT_EQ(m.w, 3072u);
        EXPECT_EQ(m.h, 3072u);
      }
      EXPECT_EQ(Calls("kzt_expheap_create_calls").count(), 0u);
      EXPECT_EQ(slot1(), k.slot1);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "patches: render-buffer allocator has no free second slot; no second pool (shadow "
                                 "map 4096, 0 lines)"),
              1)
        << r.output;
    EXPECT_EQ(count_of(r.output, "patches: shadow map"), 0) << r.output;
  }
}

TEST(ShadowMaps, TheSecondPoolIsMadeOnceWithTheGamesHeapAndPoolFunctions) {
  ChildResult r = patched_title_run({}, [](Cpu *c) {
    shadows_on(4096, 3, 1441);
    const u64 alloc = setup_allocator(c);
    // 4096-texel maps, 1441 lines and 3 MiB more: 0x10D733D6 bytes, which the pool rounds up to
    // 64 KiB.
    ASSERT_EQ(second_pool_bytes(), 0x10D733D6u);
    const u64 n = 0x10D80000;
    const Made first = make(c, 3072, 3072);
    EXPECT_EQ(first.w, 4096u);
    EXPECT_EQ(first.h, 4096u);
    // The registers the game passed reach rb_create past the pool's set-up.
    Calls create("kzt_rb_create_calls");
    EXPECT_EQ(create.arg(1), 0x111u);
    EXPECT_EQ(create.arg(2), 0x222u);
    EXPECT_EQ(create.arg(3), 0x333u);

    Calls heap("kzt_expheap_create_calls");
    ASSERT_EQ(heap.count(), 1u);
    EXPECT_NE(heap.arg(0), 0u);
    EXPECT_EQ(heap.arg(0) % (2 << 20), 0u);
    EXPECT_EQ(heap.arg(1), n + (2 << 20));
    const u64 name = heap.arg(2);
    EXPECT_EQ(name >> 28, 0x701u) << "in the kernel region";
    EXPECT_EQ(at<u64>(name), name + 8);
    EXPECT_STREQ(reinterpret_cast<const char *>(name + 8), "kzv-doduzo render-buffer pool");
    EXPECT_EQ(heap.arg(3), 1u);
    EXPECT_EQ(heap.arg(4), 0u);

    const u64 heap_obj = title_symbol("kzt_rb_heap"), pool = title_symbol("kzt_rb_pool");
    Calls pool_new("kzt_rb_pool_new_calls");
    ASSERT_EQ(pool_new.count(), 1u);
    EXPECT_EQ(pool_new.arg(0), 0x58u);
    EXPECT_EQ(pool_new.arg(1), heap_obj);
    EXPECT_EQ(pool_new.arg(2), 8u);

    Calls pool_init("kzt_rb_pool_init_calls");
    ASSERT_EQ(pool_init.count(), 1u);
    const u64 want[8] = {pool, 0, 1, 7, at<u32>(alloc + 0x11C0), n, 1 * 256 + 4, heap_obj};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pool_init.arg(i), want[i]) << "argument " << i;
    EXPECT_EQ(slot1(), pool);

    // Later shadow maps use the pool that exists.
    const Made second = make(c, 3072, 3072);
    EXPECT_EQ(second.w, 4096u);
    EXPECT_EQ(heap.count(), 1u);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "patches: render-buffer allocator: a second pool of 0x10d80000 bytes on the "
                               "runtime's own heap 0x"),
            1)
      << r.output;
  EXPECT_EQ(count_of(r.output, "(shadow map 4096, scene 1441 lines, KZV_RB_EXTRA_MIB 3)"), 1) << r.output;
  EXPECT_EQ(count_of(r.output, "patches: shadow map 4096x4096 instead of 3072x3072 (KZV_SHADOW_SIZE)"), 2);
}

}  // namespace
