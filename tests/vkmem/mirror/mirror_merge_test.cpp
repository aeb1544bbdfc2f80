// The GPU's writes into a mirror reach guest memory by a merge at completion: the CPU's writes
// made meanwhile stay, a byte both wrote follows the CPU-wins setting, and a later upload into the
// mirror waits for the merge of the bytes it copies.
#include <unistd.h>

#include <thread>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "gfx/vk/rec/vk_rec.h"
#include "platform/plat_vm.h"
#include "tests/vkmem/mirror/mirror_rig.h"

namespace {

constexpr u64 P = 4096;
constexpr u64 MiB = 1ull << 20;
constexpr u64 kPool = 64 * 1024;

// Fills [off, off+size) of the mirror without telling the mirror code (the GPU's actual bytes);
// the range it may write is noted separately, as a shader's bound range is.
void fill(VkCommandBuffer cb, const VkMemSpan &sp, u64 off, u64 size, u32 value) {
  rc_vkCmdFillBuffer(cb, sp.buffer, sp.offset + off, size, value);
}
void may_write(const VkMemSpan &sp, u64 off, u64 size) {
  VkMemSpan at = sp;
  at.offset += off;
  vk_mem_gpu_wrote(&at, size);
}
void copy_out(VkCommandBuffer cb, const VkMemSpan &sp, const Readback &rb) {
  const VkBufferCopy c{sp.offset, 0, kPool};
  rc_vkCmdCopyBuffer(cb, sp.buffer, rb.buf, 1, &c);
}

// The pool's bytes before the GPU's and the CPU's writes: none equals a byte either writes.
u8 old(u64 off) { return (u8)(0x40 + off % 64); }

struct MergeCase {
  int cpu_wins;
  u8 both;      // the byte both sides wrote, afterwards
  i64 written;  // bytes the merge wrote into guest memory
};

class MirrorMerge : public ::testing::TestWithParam<std::tuple<int, MergeCase>> {
 protected:
  void SetUp() override {
    if (const char *why = mirror_watch_missing(std::get<0>(GetParam())))
      GTEST_SKIP() << "the write watch is unavailable: " << why;
  }
};

}  // namespace

// The GPU writes some bytes of a two-page range it was allowed to write; the CPU writes other
// bytes of it (and one byte the GPU wrote too) after the pool's sync, while the submission runs.
// Guest memory ends with both sides' bytes, and the next submission's mirror agrees with it.
TEST_P(MirrorMerge, CpuWritesBesideTheGpusStay) {
  const MergeCase k = std::get<1>(GetParam());
  mirror_child(std::get<0>(GetParam()), 8 * MiB, [&] {
    merge_set_cpu_wins(k.cpu_wins);
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    const u64 lo = t.rec()->import_lo;
    for (u64 i = 0; i < kPool; ++i) guest(lo + i) = old(i);
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    mirror_counters_clear();
    mirror_submit([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      fill(cb, sp, 2 * P, 256, 0xABABABABu);
      fill(cb, sp, 2 * P + 1024, 256, 0xCDCDCDCDu);
      may_write(sp, 2 * P, 2 * P);
      guest(lo + 2 * P + 10) = 0x22;   // the GPU writes it too
      guest(lo + 2 * P + 600) = 0x11;  // only the CPU
      guest(lo + 3 * P + 7) = 0x33;    // only the CPU, the range's second page
    });
    EXPECT_EQ(guest(lo + 2 * P + 10), k.both);
    EXPECT_EQ(guest(lo + 2 * P + 600), 0x11);
    EXPECT_EQ(guest(lo + 3 * P + 7), 0x33);
    for (u64 i = 0; i < 256; ++i) {
      if (i != 10) ASSERT_EQ(guest(lo + 2 * P + i), 0xAB) << i;
      ASSERT_EQ(guest(lo + 2 * P + 1024 + i), 0xCD) << i;
    }
    for (u64 i = 256; i < 2 * P; ++i) {  // neither wrote these: the old bytes
      if ((i >= 1024 && i < 1280) || i == 600 || i == P + 7) continue;
      ASSERT_EQ(guest(lo + 2 * P + i), old(2 * P + i)) << i;
    }
    EXPECT_EQ(m_merge_bytes.load(), k.written);
    EXPECT_EQ(m_merge_ranges.load(), 1);

    Readback rb;
    readback_make(&rb, kPool);
    mirror_submit([&](VkCommandBuffer cb) { copy_out(cb, mirror_bind(&t), rb); });
    for (u64 i = 0; i < kPool; ++i) ASSERT_EQ(rb.map[i], guest(lo + i)) << i;
  });
}

INSTANTIATE_TEST_SUITE_P(Both, MirrorMerge,
                         ::testing::Combine(::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                                            ::testing::Values(MergeCase{0, 0xAB, 512}, MergeCase{1, 0x22, 511})),
                         [](const auto &i) {
                           return std::string(watch_name(std::get<0>(i.param))) + "_cpu_wins" +
                                  std::to_string(std::get<1>(i.param).cpu_wins);
                         });

class MirrorMergeWatch : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (const char *why = mirror_watch_missing(GetParam())) GTEST_SKIP() << "the write watch is unavailable: " << why;
  }
};

// A submission sent in two parts writes the same range in both: each part's write is merged
// against the mirror as that part found it, so the first part's bytes arrive too, and a CPU byte
// written between the parts stays.
TEST_P(MirrorMergeWatch, EachPartMergesAgainstItsOwnBase) {
  mirror_child(GetParam(), 8 * MiB, [&] {
    merge_set_cpu_wins(0);
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    const u64 lo = t.rec()->import_lo;
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    mirror_counters_clear();
    mirror_submit_parts({[&](VkCommandBuffer cb) {
                           const VkMemSpan sp = mirror_bind(&t);
                           fill(cb, sp, 4 * P, 256, 0xABABABABu);
                           may_write(sp, 4 * P, P);
                         },
                         [&](VkCommandBuffer cb) {
                           guest(lo + 4 * P + 900) = 0x11;
                           const VkMemSpan sp = mirror_bind(&t);
                           fill(cb, sp, 4 * P + 512, 256, 0xCDCDCDCDu);
                           may_write(sp, 4 * P, P);
                         }});
    for (u64 i = 0; i < 256; ++i) {
      ASSERT_EQ(guest(lo + 4 * P + i), 0xAB) << i;
      ASSERT_EQ(guest(lo + 4 * P + 512 + i), 0xCD) << i;
    }
    EXPECT_EQ(guest(lo + 4 * P + 300), 0);
    EXPECT_EQ(guest(lo + 4 * P + 900), 0x11);
    EXPECT_EQ(m_merge_ranges.load(), 2);
    EXPECT_EQ(m_merge_bytes.load(), 512 + 256);  // the first range's changes, then the second part's
  });
}

// A page the CPU wrote while an earlier submission's GPU write into it waits for its merge is
// copied into the mirror only after that merge: the mirror keeps the GPU's bytes and gets the
// CPU's.
TEST_P(MirrorMergeWatch, UploadWaitsForAnEarlierMerge) {
  mirror_child(GetParam(), 8 * MiB, [&] {
    merge_set_cpu_wins(0);
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    const u64 lo = t.rec()->import_lo;
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    mirror_counters_clear();
    const u64 first = mirror_submit_open([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      fill(cb, sp, 2 * P, 256, 0xABABABABu);
      may_write(sp, 2 * P, P);
    });
    guest(lo + 2 * P + 600) = 0x11;  // the GPU's bytes are not in guest memory yet

    Readback rb;
    readback_make(&rb, kPool);
    vk_mem_mirror_begin();
    mirror_record_part([&](VkCommandBuffer cb) { copy_out(cb, mirror_bind(&t), rb); }, first + 1);
    std::thread pro([] { mirror_prologue_part(); });
    for (int i = 0; i < 10000 && m_merge_waits.load() == 0; ++i) usleep(1000);
    EXPECT_EQ(m_merge_waits.load(), 1);
    // The timeline tick is a submission of its own: it must not wait for the prologue's lock.
    auto pending = vk_hooks.mem_mirror_pending;
    vk_hooks.mem_mirror_pending = [] { return 0; };
    mirror_complete(first);
    vk_hooks.mem_mirror_pending = pending;
    pro.join();
    mirror_send_part();
    mirror_complete(first + 1);
    for (u64 i = 0; i < 256; ++i) ASSERT_EQ(rb.map[2 * P + i], 0xAB) << i;
    EXPECT_EQ(rb.map[2 * P + 600], 0x11);
    EXPECT_EQ(guest(lo + 2 * P + 600), 0x11);
    EXPECT_EQ(guest(lo + 2 * P + 100), 0xAB);
  });
}

// A pool finalised before its submission completes gets nothing merged: its range may already
// hold another pool's bytes.
TEST_P(MirrorMergeWatch, FinalisedPoolGetsNoMerge) {
  mirror_child(GetParam(), 8 * MiB, [&] {
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    const u64 lo = t.rec()->import_lo;
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    mirror_counters_clear();
    const u64 first = mirror_submit_open([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      fill(cb, sp, 2 * P, 256, 0xABABABABu);
      may_write(sp, 2 * P, P);
    });
    vk_pool_fini(&t.p);
    for (u64 i = 0; i < P; ++i) guest(lo + 2 * P + i) = 0x55;
    mirror_complete(first);
    for (u64 i = 0; i < P; ++i) ASSERT_EQ(guest(lo + 2 * P + i), 0x55) << i;
    EXPECT_EQ(m_merge_ranges.load(), 0);
  });
}

// The same for a shadowed pool, whose uploads come from its shadow, filled by the part's sync
// before the merge could run: the page waits for a later prologue instead, so the mirror keeps the
// GPU's bytes and gets the CPU's one submission later.
TEST_P(MirrorMergeWatch, ShadowedUploadWaitsForALaterPrologue) {
  mirror_child(GetParam(), 8 * MiB, [&] {
    merge_set_cpu_wins(0);
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    PoolRec *r = t.rec();
    const u64 lo = r->import_lo;
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    // Marked shadowed, with its buffer standing for the shadow and holding every CPU write.
    u8 mark = 0;
    r->smap = &mark;
    r->sgen = ~0ull;
    mirror_counters_clear();
    const u64 first = mirror_submit_open([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      fill(cb, sp, 2 * P, 256, 0xABABABABu);
      may_write(sp, 2 * P, P);
    });
    guest(lo + 2 * P + 600) = 0x11;

    Readback rb;
    readback_make(&rb, kPool);
    vk_mem_mirror_begin();
    mirror_record_part([&](VkCommandBuffer cb) { copy_out(cb, mirror_bind(&t), rb); }, first + 1);
    std::atomic<int> done{0};
    std::thread pro([&] {
      mirror_prologue_part();
      done.store(1);
    });
    for (int i = 0; i < 10000 && !done.load(); ++i) usleep(1000);
    EXPECT_EQ(done.load(), 1) << "the prologue waited for the merge";
    if (!done.load()) {  // release it: the tick must not wait for the prologue's lock
      vk_hooks.mem_mirror_pending = [] { return 0; };
      mirror_complete(first);
    }
    pro.join();
    if (!done.load()) return;
    EXPECT_EQ(m_merge_waits.load(), 0);
    EXPECT_EQ(m_merge_deferred.load(), 1);
    MRange left[4];
    ASSERT_EQ(mirror_pend_peek(left, 4), 1);
    EXPECT_EQ(left[0].off, 2 * P);
    mirror_send_part();
    for (u64 i = 0; i < 256; ++i) ASSERT_EQ(rb.map[2 * P + i], 0xAB) << i;
    EXPECT_EQ(rb.map[2 * P + 600], 0);
    mirror_complete(first);
    mirror_complete(first + 1);

    mirror_submit([&](VkCommandBuffer cb) { copy_out(cb, mirror_bind(&t), rb); });
    for (u64 i = 0; i < 256; ++i) ASSERT_EQ(rb.map[2 * P + i], 0xAB) << i;
    EXPECT_EQ(rb.map[2 * P + 600], 0x11);
    r->smap = nullptr;
  });
}

// A pool finalised while a range of it waits for a later prologue: the range goes with it. The
// record is destroyed once the GPU has passed the submission being recorded, before that later
// prologue, which would otherwise copy from it.
TEST_P(MirrorMergeWatch, FinalisedPoolDropsItsHeldBackUpload) {
  mirror_child(GetParam(), 8 * MiB, [&] {
    TPool t;
    tpool_init(&t, heap_base(), kPool);
    PoolRec *r = t.rec();
    const u64 lo = r->import_lo;
    mirror_submit([&](VkCommandBuffer) { mirror_bind(&t); });
    u8 mark = 0;  // shadowed, as in the test above
    r->smap = &mark;
    r->sgen = ~0ull;
    const u64 first = mirror_submit_open([&](VkCommandBuffer cb) {
      const VkMemSpan sp = mirror_bind(&t);
      fill(cb, sp, 2 * P, 256, 0xABABABABu);
      may_write(sp, 2 * P, P);
    });
    guest(lo + 2 * P + 600) = 0x11;
    vk_mem_mirror_begin();
    mirror_record_part([&](VkCommandBuffer) { mirror_bind(&t); }, first + 1);
    mirror_prologue_part();  // a shadowed pool's range does not wait for the merge: it is held back
    MRange left[4];
    ASSERT_EQ(mirror_pend_peek(left, 4), 1);
    EXPECT_EQ(left[0].r, r);
    mirror_send_part();

    r->smap = nullptr;  // no real shadow to forget
    vk_pool_fini(&t.p);
    EXPECT_EQ(mirror_pend_peek(left, 4), 0) << "a copy from the finalised pool still waits";
    mirror_complete(first);
    mirror_complete(first + 1);
    EXPECT_EQ(retiring_count(), 0) << "the record is not destroyed yet";

    // The next submission's prologue, with the record gone, copies only what is still there.
    TPool u;
    tpool_init(&u, heap_base() + MiB, kPool);
    Readback rb;
    readback_make(&rb, kPool);
    for (u64 i = 0; i < kPool; ++i) guest(heap_base() + MiB + i) = old(i);
    mirror_submit([&](VkCommandBuffer cb) { copy_out(cb, mirror_bind(&u), rb); });
    for (u64 i = 0; i < kPool; ++i) ASSERT_EQ(rb.map[i], old(i)) << i;
  });
}

INSTANTIATE_TEST_SUITE_P(Both, MirrorMergeWatch, ::testing::Values(PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL),
                         [](const auto &i) { return std::string(watch_name(i.param)); });
