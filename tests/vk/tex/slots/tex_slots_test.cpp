// Texture slots: the table and its ids, resolution to entries on the software driver with the
// validation layer on, the adjusted views, tokens and checks that follow the address generations,
// the freshness check once per submit epoch, the submit epoch the mirror code shares, and the notes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/host/gfx_int.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mirror/mirror_int.h"
#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/slots/slots_int.h"
#include "tests/vk/tex/image/image_tex.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"
#include "tests/vk/tex/image/image_world.h"

namespace {

constexpr u64 kAddr = 0x20000000ull;

// A 4x4 RGBA8 record, for tests without a device.
tex_t small_record(void) {
  tex_t t{};
  t.d.target = QGX_TEXTURE_TARGET_2D;
  t.d.format = QGX_FORMAT_RGBA8;
  t.d.width = t.d.height = 4;
  t.d.depth = t.d.levels = 1;
  qgx_tex_layout(&t.d, &t.L);
  t.mem = kAddr;
  return t;
}

u32 table_size(void) {
  tex_lock_enter();
  const u32 n = ntslots;
  tex_lock_leave();
  return n;
}

// Registration needs no device.
class TexSlotTable : public ::testing::Test {
 protected:
  void SetUp() override { tex_slots_test_reset(); }
  void TearDown() override { tex_slots_test_reset(); }
};

// Entries made by lookups, on the software driver; every entry goes at the end of the test.
class TexSlots : public ImageWorld {
 protected:
  void SetUp() override {
    ImageWorld::SetUp();
    up();
    vk_tex_install();
    tex_slots_test_reset();
    fresh_calls = 0;
    tex_slot_fresh = [](Tex *) { fresh_calls++; };
  }
  void TearDown() override {
    tex_slot_fresh = make_fresh_snap;
    if (c) {
      image_tex_destroy_all();
      made.clear();
    }
    tex_slots_test_reset();
    ImageWorld::TearDown();
  }
  // The entry of a texture record, as a draw or a transfer would find it.
  static Tex *entry(const tex_t &t) {
    tex_lock_enter();
    Tex *e = entry_of(&t);
    tex_lock_leave();
    return e;
  }
  static tex_t rgba8(u64 mem, i32 format = QGX_FORMAT_RGBA8) {
    return texture(QGX_TEXTURE_TARGET_2D, format, 16, 16, 1, 1, mem);
  }
  static inline int fresh_calls;
};

}  // namespace

TEST_F(TexSlotTable, TheTableDoublesFrom1024UntilItCoversTheId) {
  struct Case {
    int id;
    u32 slots;
  } cases[] = {{0, 1024}, {1023, 1024}, {1024, 2048}, {1500, 2048}, {0xFFFFF, 0x100000}};
  const tex_t t = small_record();
  for (const Case &k : cases) {
    tex_slots_test_reset();
    vk_texture_register(k.id, &t, nullptr);
    EXPECT_EQ(table_size(), k.slots) << "id " << k.id;
    EXPECT_EQ(vk_texture_slot_format(k.id, nullptr), QGX_FORMAT_RGBA8);
  }
  // A table only grows.
  vk_texture_register(3, &t, nullptr);
  EXPECT_EQ(table_size(), 0x100000u);
}

TEST_F(TexSlotTable, EveryRegistrationMovesTheSerialAndTheGeneration) {
  const tex_t t = small_record();
  EXPECT_EQ(vk_texture_slot_token(5), 0u) << "before the first registration";
  const u32 gen = vk_texture_slots_gen();
  vk_texture_register(5, &t, nullptr);
  vk_texture_register(6, &t, nullptr);
  EXPECT_EQ(vk_texture_reg_serial(), 2u);
  EXPECT_EQ(vk_texture_slots_gen() - gen, 2u);
  EXPECT_EQ(vk_texture_slot_token(7), 0u) << "never registered";
  const u64 token = vk_texture_slot_token(5);
  EXPECT_EQ(token >> 32, 1u) << "the registration serial";
  EXPECT_EQ((u32)token, tex_agen[agen_idx(kAddr)].load());
  vk_texture_register(5, &t, nullptr);
  EXPECT_NE(vk_texture_slot_token(5), token) << "registered again";
  EXPECT_EQ(vk_texture_slot_token(5) >> 32, 3u);

  u64 addr = 1;
  EXPECT_EQ(vk_texture_slot_format(7, &addr), 0);
  EXPECT_EQ(addr, 0u);
  EXPECT_EQ(vk_texture_slot_format(5, &addr), QGX_FORMAT_RGBA8);
  EXPECT_EQ(addr, kAddr);
  tex_t bgra = t;
  bgra.d.swizzle_r = 4, bgra.d.swizzle_g = 3, bgra.d.swizzle_b = 2, bgra.d.swizzle_a = 5;
  vk_texture_register(9, &bgra, nullptr);
  u8 swz[4] = {};
  ASSERT_EQ(vk_texture_slot_swz(9, swz), 1);
  EXPECT_EQ(std::vector<u8>(swz, swz + 4), (std::vector<u8>{4, 3, 2, 5}));
  ASSERT_EQ(vk_texture_slot_swz(5, swz), 1);
  EXPECT_EQ(std::vector<u8>(swz, swz + 4), (std::vector<u8>{0, 0, 0, 0})) << "the raw fields";
  EXPECT_EQ(vk_texture_slot_swz(7, swz), 0);
}

// Negative ids are out of range like ids past the table: never an index.
TEST_F(TexSlotTable, NegativeIdsAnswerNothing) {
  const tex_t t = small_record();
  vk_texture_register(0, &t, nullptr);
  const u32 epoch = vk_texture_epoch();
  for (int id : {-1, -2, -1024, INT_MIN, 0x100000, INT_MAX}) {
    EXPECT_EQ(vk_texture_slot_token(id), 0u) << id;
    EXPECT_EQ(vk_texture_checked(id, epoch), 0) << id;
    EXPECT_EQ(vk_texture_slot_format(id, nullptr), 0) << id;
    u8 swz[4];
    EXPECT_EQ(vk_texture_slot_swz(id, swz), 0) << id;
    view_t v{};
    int hv = 7;
    EXPECT_EQ(vk_texture_by_id(id, &v, &hv), nullptr) << id;
    EXPECT_EQ(hv, 7) << "untouched for " << id;
    vk_texture_compute_written(id);  // ignored
  }
}

using TexSlotTableDeath = TexSlotTable;

TEST_F(TexSlotTableDeath, AnIdOutsideTheTableEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const tex_t t = small_record();
  for (int id : {0x100000, INT_MAX, -1, INT_MIN})
    EXPECT_EXIT(vk_texture_register(id, &t, nullptr), ::testing::ExitedWithCode(70),
                "vk: texture slot " + std::to_string(id) + " out of range");
}

TEST_F(TexSlots, AnSrgbDescriptorOverAnUnormTargetViewsItsTwin) {
  Tex *target = entry(rgba8(kAddr));
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->pub.format, VK_FORMAT_R8G8B8A8_UNORM);
  const tex_t srgb = rgba8(kAddr, QGX_FORMAT_RGBA8_SRGB);
  view_t levels{};
  levels.flags = QGX_VIEW_LEVELS;
  levels.nlevels = 1;
  view_t own_format = levels;
  own_format.flags |= QGX_VIEW_FORMAT;
  own_format.format = QGX_FORMAT_RGBA8;
  struct Case {
    const view_t *registered;
    u8 flags;
    u16 format;
  } cases[] = {
      {nullptr, QGX_VIEW_FORMAT, QGX_FORMAT_RGBA8_SRGB},
      {&levels, QGX_VIEW_LEVELS | QGX_VIEW_FORMAT, QGX_FORMAT_RGBA8_SRGB},
      {&own_format, QGX_VIEW_LEVELS | QGX_VIEW_FORMAT, QGX_FORMAT_RGBA8},  // left alone
  };
  for (const Case &k : cases) {
    vk_texture_register(1, &srgb, k.registered);
    view_t v{};
    int hv = 0;
    EXPECT_EQ(vk_texture_by_id(1, &v, &hv), &target->pub);
    EXPECT_EQ(hv, 1);
    EXPECT_EQ(v.flags, k.flags);
    EXPECT_EQ(v.format, k.format);
    if (k.registered) EXPECT_EQ(v.nlevels, 1);
  }
  // The UNORM descriptor itself needs no view.
  const tex_t unorm = rgba8(kAddr);
  vk_texture_register(2, &unorm, nullptr);
  view_t v{};
  int hv = 7;
  EXPECT_EQ(vk_texture_by_id(2, &v, &hv), &target->pub);
  EXPECT_EQ(hv, 0);
}

TEST_F(TexSlots, ASwizzledDescriptorViewsTheEntryMadeWithTheIdentity) {
  Tex *plain = entry(rgba8(kAddr));
  ASSERT_NE(plain, nullptr);
  tex_t bgra = rgba8(kAddr);
  bgra.d.swizzle_r = 4, bgra.d.swizzle_g = 3, bgra.d.swizzle_b = 2, bgra.d.swizzle_a = 5;
  view_t own{};
  own.flags = QGX_VIEW_SWIZZLE;
  own.swz[0] = 5, own.swz[1] = 5, own.swz[2] = 5, own.swz[3] = 1;
  struct Case {
    const view_t *registered;
    u8 swz[4];
  } cases[] = {{nullptr, {4, 3, 2, 5}}, {&own, {5, 5, 5, 1}}};
  for (const Case &k : cases) {
    vk_texture_register(4, &bgra, k.registered);
    view_t v{};
    int hv = 0;
    EXPECT_EQ(vk_texture_by_id(4, &v, &hv), &plain->pub) << "no entry of its own";
    EXPECT_EQ(hv, 1);
    EXPECT_EQ(v.flags, QGX_VIEW_SWIZZLE);
    EXPECT_EQ(std::vector<u8>(v.swz, v.swz + 4), std::vector<u8>(k.swz, k.swz + 4));
    // Asked for one output only, the caller gets what was registered.
    view_t only{};
    EXPECT_EQ(vk_texture_by_id(4, &only, nullptr), &plain->pub);
    EXPECT_EQ(memcmp(&only, k.registered ? k.registered : &v, sizeof only) == 0, k.registered != nullptr);
    int only_hv = 7;
    EXPECT_EQ(vk_texture_by_id(4, nullptr, &only_hv), &plain->pub);
    EXPECT_EQ(only_hv, k.registered != nullptr);
  }
}

// Whatever happens at the slot's address, even to another description of the storage, the slot
// resolves again and its token moves.
TEST_F(TexSlots, ASlotResolvesAgainAfterAnyChangeAtItsAddress) {
  const tex_t mine = rgba8(kAddr);
  vk_texture_register(7, &mine, nullptr);
  VkTexImage *first = vk_texture_by_id(7, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  Tex *e1 = (Tex *)first;
  u64 token = vk_texture_slot_token(7);
  auto moved = [&](const char *what) {
    const u64 now = vk_texture_slot_token(7);
    EXPECT_NE(now, token) << what;
    token = now;
  };

  // Another description created at the address: the slot keeps its own entry.
  tex_t other = rgba8(kAddr, QGX_FORMAT_RGB10A2);
  Tex *e2 = entry(other);
  ASSERT_NE(e2, nullptr);
  moved("created");
  EXPECT_EQ(vk_texture_by_id(7, nullptr, nullptr), first);

  // Its own entry released: the live one at the address serves.
  release(e1);
  tex_gen_bump(kAddr);  // what a release does to the address
  moved("released");
  EXPECT_EQ(vk_texture_by_id(7, nullptr, nullptr), &e2->pub);

  // The live one destroyed: the released entry serves as it is, still released.
  drop(e2);
  moved("destroyed");
  EXPECT_EQ(vk_texture_by_id(7, nullptr, nullptr), first);
  EXPECT_EQ(e1->released, 1);

  // Nothing left at the address: a new entry.
  drop(e1);
  moved("destroyed again");
  VkTexImage *fresh = vk_texture_by_id(7, nullptr, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(((Tex *)fresh)->released, 0);
  tex_lock_enter();
  EXPECT_EQ(entries_at(kAddr), (Tex *)fresh);
  tex_lock_leave();
}

TEST_F(TexSlots, FreshnessIsCheckedOncePerSubmitEpoch) {
  const tex_t a = rgba8(kAddr), b = rgba8(kAddr + 0x10000);
  vk_texture_register(1, &a, nullptr);
  vk_texture_register(2, &b, nullptr);
  const u32 e0 = vk_texture_epoch();
  EXPECT_EQ(vk_texture_checked(1, e0), 0) << "not looked up yet";
  Tex *ea = (Tex *)vk_texture_by_id(1, nullptr, nullptr);
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(fresh_calls, 1);
  EXPECT_EQ(ea->checked, e0);
  EXPECT_EQ(ea->seen, e0);
  EXPECT_EQ(vk_texture_checked(1, e0), 1);
  for (int i = 0; i < 3; i++) vk_texture_by_id(1, nullptr, nullptr);
  EXPECT_EQ(fresh_calls, 1) << "the same epoch";
  EXPECT_EQ(vk_texture_checked(2, e0), 0) << "another slot";

  vk_texture_new_submit();
  const u32 e1 = vk_texture_epoch();
  EXPECT_NE(e1, e0);
  EXPECT_EQ(vk_texture_checked(1, e1), 0) << "not yet in this epoch";
  vk_texture_by_id(1, nullptr, nullptr);
  vk_texture_by_id(1, nullptr, nullptr);
  EXPECT_EQ(fresh_calls, 2);
  EXPECT_EQ(ea->checked, e1);
  EXPECT_EQ(vk_texture_checked(1, e1), 1);
  EXPECT_EQ(vk_texture_checked(1, e0), 0) << "an older epoch";

  // A change at the address voids the check until the next lookup.
  tex_lock_enter();
  tex_gen_bump(kAddr);
  tex_lock_leave();
  EXPECT_EQ(vk_texture_checked(1, e1), 0);
  vk_texture_by_id(1, nullptr, nullptr);
  EXPECT_EQ(fresh_calls, 3) << "a new resolution checks again";
  EXPECT_EQ(vk_texture_checked(1, e1), 1);

  // A second slot of an uploaded entry already checked in this epoch does not check it again.
  tex_lock_enter();
  ea->uploaded = 1;
  tex_lock_leave();
  vk_texture_register(3, &a, nullptr);
  EXPECT_EQ(vk_texture_by_id(3, nullptr, nullptr), &ea->pub);
  EXPECT_EQ(fresh_calls, 3);
  EXPECT_EQ(vk_texture_checked(3, e1), 1);
}

// The mirror code names a submission's snapshots with the texture epoch whenever it moved, so
// that storage checks of the textures reuse them. It keeps its own numbers in the upper half; the
// texture epoch never goes there, and a texture epoch wrapping round is still taken.
TEST_F(TexSlots, TheMirrorTakesTheSubmitEpochOfEverySubmission) {
  ASSERT_EQ(vk_hooks.texture_epoch, vk_texture_epoch);
  mirror_counters_clear();
  vk_mirror_on = 1;
  tex_submit_epoch.store(0x7FFFFFFDu);
  std::vector<u32> epochs;
  for (int i = 0; i < 5; i++) {
    vk_hooks.texture_new_submit();
    vk_mem_mirror_begin();
    plat_mutex_lock(&use_lock);
    const u32 m = mepoch;
    plat_mutex_unlock(&use_lock);
    EXPECT_EQ(m, vk_texture_epoch()) << "submission " << i;
    EXPECT_EQ(vk_mem_mirror_end(VK_NULL_HANDLE, 0), 0);
    epochs.push_back(vk_texture_epoch());
  }
  EXPECT_EQ(epochs, (std::vector<u32>{0x7FFFFFFEu, 0x7FFFFFFFu, 1, 2, 3}));
  vk_mirror_on = 0;
  mirror_counters_clear();
}

TEST_F(TexSlots, AComputeWriteMarksTheSlotsEntryWrittenOnTheGpu) {
  const tex_t a = rgba8(kAddr);
  vk_texture_register(11, &a, nullptr);
  vk_texture_compute_written(11);
  Tex *e = (Tex *)vk_texture_by_id(11, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pub.gpu_owned, 1);
  vk_texture_compute_written(12);  // never registered: nothing to mark
}

namespace {

std::string logged(void (*fn)(void)) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST_F(TexSlots, SlotsWithoutAnImageAreReportedOncePerId) {
  tex_t none = rgba8(0);  // no storage
  vk_texture_register(20, &none, nullptr);
  const std::string first = logged([] {
    EXPECT_EQ(vk_texture_by_id(20, nullptr, nullptr), nullptr);
    EXPECT_EQ(vk_texture_by_id(21, nullptr, nullptr), nullptr);
    EXPECT_EQ(vk_texture_by_id(20, nullptr, nullptr), nullptr);
    EXPECT_EQ(vk_texture_by_id(21, nullptr, nullptr), nullptr);
  });
  EXPECT_EQ(count_of(first, "vk: texture slot 20 (addr 0 fmt 0x25 target 1 16x16x1 levels 1 flags 0) has no image: "
                            "zero stand-in"),
            1)
      << first;
  EXPECT_EQ(count_of(first, "vk: texture slot 21 sampled but never registered: zero stand-in"), 1) << first;
  // 32 ids are remembered; later ones are not reported.
  const std::string many = logged([] {
    for (int id = 100; id < 140; id++) vk_texture_by_id(id, nullptr, nullptr);
  });
  EXPECT_EQ(count_of(many, "sampled but never registered"), 30) << many;
}

TEST_F(TexSlots, LookupsOfSlotsRegisteredAfterTheSubmissionAreLoggedPerFrame) {
  const tex_t a = rgba8(kAddr);
  vk_texture_register(1, &a, nullptr);
  const u32 limit = vk_texture_reg_serial();
  for (int id = 2; id < 9; id++) vk_texture_register(id, &a, nullptr);
  const u64 frames = gfx_counters.frames;
  __atomic_store_n(&vk_tex_reg_limit, limit, __ATOMIC_RELEASE);
  gfx_counters.frames = 40;
  const std::string during = logged([] {
    for (int id = 1; id < 9; id++) vk_texture_by_id(id, nullptr, nullptr);  // 7 of them late
  });
  gfx_counters.frames = 41;
  const std::string next = logged([] {
    vk_texture_by_id(1, nullptr, nullptr);  // in time: the record of frame 40 waits
    vk_texture_by_id(2, nullptr, nullptr);
  });
  __atomic_store_n(&vk_tex_reg_limit, 0u, __ATOMIC_RELEASE);
  gfx_counters.frames = frames;
  EXPECT_EQ(count_of(during, "tex: f"), 0) << during;
  EXPECT_EQ(count_of(next, "tex: f40 7 slot lookups saw a registration made after their submission: 2=16x16x1/0x25 "
                           "3=16x16x1/0x25 4=16x16x1/0x25 5=16x16x1/0x25\n"),
            1)
      << next;
}

TEST_F(TexSlots, PerformanceTracingLogsTheCountersOncePer60Frames) {
  const u32 trace = rt_trace;
  const u64 frames = gfx_counters.frames;
  rt_trace |= RT_TRACE_PERF;
  tex_lock_enter();
  tex_reg.tex_alias = 1;
  tex_reg.n_alias_copied = 3, tex_reg.n_alias_upload = 2, tex_reg.n_alias_uninit = 1;
  tex_lock_leave();
  gfx_counters.frames = 130;
  const std::string first = logged([] { vk_texture_new_submit(); });
  gfx_counters.frames = 179;
  const std::string same_block = logged([] { vk_texture_new_submit(); });
  gfx_counters.frames = 180;
  const std::string next_block = logged([] { vk_texture_new_submit(); });
  rt_trace = trace;
  gfx_counters.frames = frames;
  EXPECT_EQ(count_of(first, "perf: frame 120: texture aliases: content copied 3, filled from storage 2, left "
                            "uninitialised 1\n"),
            1)
      << first;
  EXPECT_EQ(count_of(first, "perf: frame 120: texture re-uploads 0 (0.0 MiB, 0.00 ms), after WriteTexels 0 (0.0 MiB, "
                            "0.00 ms)\n"),
            1)
      << first;
  EXPECT_EQ(count_of(first, "perf: frame 120: binding storage checks "), 1) << first;
  EXPECT_EQ(same_block, "");
  EXPECT_EQ(count_of(next_block, "perf: frame 180: texture aliases: content copied 0, filled from storage 0, left "
                                 "uninitialised 0\n"),
            1)
      << next_block;
}

TEST_F(TexSlots, TheBackEndRegistersThroughItsTable) {
  vk_backend_install();
  gfx_backend_forget();
  const GfxBackend *be = gfx_backend();
  ASSERT_STREQ(be->name, "vulkan");
  tex_t a = rgba8(kAddr);
  be->texture_register(30, &a, nullptr);
  EXPECT_EQ(vk_texture_slot_format(30, nullptr), QGX_FORMAT_RGBA8);
  EXPECT_EQ(vk_hooks.texture_reg_serial(), vk_texture_reg_serial());
  EXPECT_EQ(vk_texture_reg_serial(), 1u);
  vk_sync_shutdown();
  gfx_set_vulkan_backend(nullptr);
  gfx_backend_forget();
}

// Every submission the replay records advances the submit epoch once, so a slot's freshness is
// checked again in the next one.
TEST_F(TexSlots, EachSubmissionOfTheBackEndAdvancesTheEpoch) {
  setenv("KZV_REPLAY_ASYNC", "1", 1);
  vk_backend_install();
  gfx_backend_forget();
  const GfxBackend *be = gfx_backend();
  ASSERT_STREQ(be->name, "vulkan");
  const u32 e0 = vk_texture_epoch();
  for (int i = 0; i < 3; i++) (void)be->submit(nullptr, 0);
  be->finish();
  EXPECT_EQ(vk_texture_epoch(), e0 + 3);
  vk_sync_shutdown();
  gfx_set_vulkan_backend(nullptr);
  gfx_backend_forget();
  unsetenv("KZV_REPLAY_ASYNC");
}

// Two binding threads resolve slots, read tokens and checks without the lock, while a third
// registers the same ids again and new ones that grow the table, and advances the epoch.
TEST_F(TexSlots, LookupsRaceRegistrations) {
  constexpr int kIds = 4;
  tex_t recs[kIds];
  VkTexImage *imgs[kIds];
  for (int i = 0; i < kIds; i++) {
    recs[i] = rgba8(kAddr + 0x10000ull * (u64)i);
    Tex *e = entry(recs[i]);
    ASSERT_NE(e, nullptr);
    imgs[i] = &e->pub;
    vk_texture_register(i, &recs[i], nullptr);
  }
  struct Seen {
    int wrong = 0, zero_tokens = 0, found = 0;
  };
  Seen seen[2];
  auto lookups = [&](Seen *s) {
    for (int round = 0; round < 300; round++)
      for (int id = 0; id < kIds; id++) {
        if (!vk_texture_slot_token(id)) s->zero_tokens++;
        (void)vk_texture_checked(id, vk_texture_epoch());
        vk_texture_lock();
        view_t v{};
        int hv = 0;
        VkTexImage *img = vk_texture_by_id_locked(id, &v, &hv);
        vk_texture_unlock();
        if (img == imgs[id]) s->found++;
        else s->wrong++;
      }
  };
  std::thread a(lookups, &seen[0]), b(lookups, &seen[1]);
  std::thread reg([&] {
    for (int round = 0; round < 200; round++) {
      vk_texture_register(round % kIds, &recs[round % kIds], nullptr);
      vk_texture_register(1000 + round * 97, &recs[0], nullptr);  // grows the table to 32768
      if (round % 10 == 0) vk_texture_new_submit();
    }
  });
  a.join();
  b.join();
  reg.join();
  for (const Seen &s : seen) {
    EXPECT_EQ(s.wrong, 0);
    EXPECT_EQ(s.zero_tokens, 0);
    EXPECT_EQ(s.found, 300 * kIds);
  }
  EXPECT_EQ(table_size(), 32768u);
}
