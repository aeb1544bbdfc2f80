// Completion of GPU writes into shadowed pools: the bytes come back by copy, by read trap or by a
// merge with what the CPU wrote meanwhile; a busy shadow_lock does not hold the completion up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/memory/mem_trap.h"
#include "core/memory/mem_trap_int.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/wback_int.h"
#include "platform/plat_clock.h"
#include "tests/vkmem/wback/wback_rig.h"

namespace {

using wbt::kPage;

std::vector<u8> gpu_bytes(u64 n) {
  std::vector<u8> v(n);
  for (u64 i = 0; i < n; i++) v[i] = (u8)(i * 7 + 3);
  return v;
}

u64 wb_bytes() {
  plat_mutex_lock(&shadow_lock);
  const u64 v = shs.wb_bytes;
  plat_mutex_unlock(&shadow_lock);
  return v;
}

struct RoadCase {
  const char *name;
  const char *setting;  // KZV_READ_TRAPS; null: unset
  int traps;            // read traps on
  bool unavailable;     // the platform cannot trap (forced): the bytes are copied all the same
};
const RoadCase kRoads[] = {{"ReadTrapsOffCopies", "0", 0, false},
                           {"ReadTrapsOnTrapsUntilTouched", nullptr, 1, false},
                           {"TrapsUnavailableCopies", nullptr, 1, true}};

// The memory settings as the device's creation reads them.
void read_settings() {
  VkPhysicalDeviceProperties p{};
  VkPhysicalDeviceMemoryProperties m{};
  vk_mem_class_log(&p, &m);
}

class Road : public ::testing::TestWithParam<RoadCase> {};

// A write without a merge base: with read traps off its bytes are in guest memory at once; with
// them on the pages wait behind traps and the first touch brings the bytes.
TEST_P(Road, WithoutBase) {
  const int traps = GetParam().traps, trapped = traps && !GetParam().unavailable;
  const std::string out = wbt::in_child([&](u64 heap) {
    setenv("KZV_SHADOW_MERGE", "0", 1);
    setenv("KZV_SHADOW", "1", 1);
    if (GetParam().setting)
      setenv("KZV_READ_TRAPS", GetParam().setting, 1);
    else
      unsetenv("KZV_READ_TRAPS");
    read_settings();
    ASSERT_EQ(read_traps, traps);
    ASSERT_EQ(shadow_on, 1);
    if (GetParam().unavailable) T.ok.store(0);
    if (trapped && mem_trap_init() != 1) {
      printf("no read traps here\n");
      return;
    }
    const u64 a = heap + 4 * kPage, n = 2 * kPage;
    static std::vector<u8> shadow(16 * kPage, 0x11);
    wbt::fill(heap, 16 * kPage, 0x11);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(a, n, 4);
    wbt::part_boundary();
    const std::vector<u8> gpu = gpu_bytes(n);
    memcpy(shadow.data() + (a - heap), gpu.data(), n);
    vk_gpu_written(a, n);
    EXPECT_TRUE(wbt::pending_fences().empty());
    EXPECT_EQ(mem_trapped(a), trapped);
    EXPECT_EQ(mem_trapped(a + kPage), trapped);
    EXPECT_EQ(wb_bytes(), trapped ? 0 : n);
    EXPECT_EQ(wbt::guest(a, n), gpu);  // touches the pages
    EXPECT_EQ(mem_trapped(a), 0);
    EXPECT_EQ(wbt::guest(a - 1, 1)[0], 0x11);
    EXPECT_EQ(wbt::guest(a + n, 1)[0], 0x11);
  });
  if (out.find("no read traps here") != std::string::npos) GTEST_SKIP() << "read traps are unavailable";
}

INSTANTIATE_TEST_SUITE_P(Roads, Road, ::testing::ValuesIn(kRoads),
                         [](const auto &info) { return std::string(info.param.name); });

// With deferral on, a completion finds shadow_lock held by another thread: it writes the bytes
// back and returns without waiting; the next drain removes the entry.
TEST(Deferral, CompletionDoesNotWaitForShadowLock) {
  wbt::in_child([](u64 heap) {
    setenv("KZV_SHADOW_MERGE", "0", 1);
    read_traps = 0;
    wb_defer = 1;
    const u64 a = heap + kPage, n = kPage;
    static std::vector<u8> shadow(4 * kPage, 0x11);
    wbt::fill(heap, 4 * kPage, 0x11);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(a, n, 4);
    wbt::part_boundary();
    memset(shadow.data() + kPage, 0x5a, n);
    std::atomic<int> done{0};
    plat_mutex_lock(&shadow_lock);
    std::thread t([&] {
      vk_gpu_written(a, n);
      done.store(1);
    });
    for (int i = 0; i < 10000 && !done.load(); i++) plat_sleep_ms(1);  // a bound, not a measure
    EXPECT_EQ(done.load(), 1) << "the completion waited for shadow_lock";
    if (done.load()) {
      EXPECT_EQ(wbt::guest(a, n), std::vector<u8>(n, 0x5a));
      EXPECT_EQ(nspend, 1) << "removed without shadow_lock";
      EXPECT_EQ(sdone_n.load(), 1);
      sdone_drain();
      EXPECT_EQ(nspend, 0);
      EXPECT_EQ(shs.wb_bytes, n);
    }
    plat_mutex_unlock(&shadow_lock);
    t.join();
  });
}

// Two completions of the same range both deferred: the second belongs to the next entry, not to
// the one whose removal still waits in the deferred list. Here the earlier write's pool was
// forgotten and a new pool holds the later write.
TEST(Deferral, TheNextCompletionSkipsTheDeferredEntry) {
  wbt::in_child([](u64 heap) {
    setenv("KZV_SHADOW_MERGE", "0", 1);
    read_traps = 0;
    wb_defer = 1;
    const u64 a = heap + kPage, n = kPage;
    static std::vector<u8> old_shadow(4 * kPage, 0x11), new_shadow(4 * kPage, 0x11);
    wbt::fill(heap, 4 * kPage, 0x11);
    PoolRec *old_pool = wbt::shadowed(heap, 4 * kPage, old_shadow.data());
    wbt::note(a, n, 5);
    wbt::unindex(old_pool);
    wbt::shadowed(heap, 4 * kPage, new_shadow.data());
    wbt::note(a, n, 6);
    wbt::part_boundary();
    shadow_forget(old_pool);
    memset(new_shadow.data() + kPage, 0x6b, n);
    std::atomic<int> done{0};
    plat_mutex_lock(&shadow_lock);
    std::thread t([&] {
      vk_gpu_written(a, n);  // 5: its pool is gone, nothing comes back
      EXPECT_EQ(wbt::guest(a, n), std::vector<u8>(n, 0x11));
      vk_gpu_written(a, n);  // 6
      done.store(1);
    });
    for (int i = 0; i < 10000 && !done.load(); i++) plat_sleep_ms(1);  // a bound, not a measure
    EXPECT_EQ(done.load(), 1) << "a completion waited for shadow_lock";
    if (done.load()) {
      EXPECT_EQ(wbt::guest(a, n), std::vector<u8>(n, 0x6b));
      EXPECT_EQ(nspend, 2);
      sdone_drain();
      EXPECT_EQ(nspend, 0);
      EXPECT_EQ(shs.wb_bytes, n);
    }
    plat_mutex_unlock(&shadow_lock);
    t.join();
  });
}

// Lost-write diagnosis at level 2 sees a copy-back before it happens: a byte the CPU changed
// after the recording and the GPU left alone is counted as clobbered, one both changed as a
// conflict.
TEST(LostWrites, CopyBackIsAnalysedFirst) {
  const std::string out = wbt::in_child([](u64 heap) {
    setenv("KZV_SHADOW_MERGE", "0", 1);
    setenv("KZV_SHADOW_LOST", "2", 1);
    read_traps = 0;
    const u64 a = heap + kPage, n = 64;
    static std::vector<u8> shadow(4 * kPage, 0x3c);
    wbt::fill(heap, 4 * kPage, 0x3c);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(a, n, 4);
    wbt::part_boundary();
    wbt::fill(a + 5, 1, 0x99);                  // the CPU; the GPU leaves it
    wbt::fill(a + 6, 1, 0x98);                  // the CPU; the GPU writes it too
    memset(shadow.data() + kPage + 6, 0x42, 4);  // the GPU
    vk_gpu_written(a, n);
    EXPECT_EQ(wbt::guest(a + 5, 1)[0], 0x3c);
    EXPECT_EQ(wbt::guest(a + 6, 1)[0], 0x42);
    vk_mem_lost_log(1);
  });
  EXPECT_NE(out.find("clobber 1 conflict 1 B"), std::string::npos) << out;
}

// A merged write-back: the byte the CPU wrote after the recording stays, the GPU's bytes arrive,
// and bytes neither side changed are left alone.
TEST(Merge, CpuByteSurvivesGpuBytesArrive) {
  wbt::in_child([](u64 heap) {
    read_traps = 0;
    const u64 a = heap + kPage, n = 256;
    static std::vector<u8> shadow(4 * kPage, 0x11);
    wbt::fill(heap, 4 * kPage, 0x11);
    wbt::shadowed(heap, shadow.size(), shadow.data());
    wbt::note(a, n, 4);
    wbt::part_boundary();  // takes the base: the shadow as the GPU finds it
    EXPECT_EQ(n_mbase.load(), 1);
    wbt::fill(a + 10, 1, 0xc1);                     // the CPU, after the recording
    memset(shadow.data() + kPage + 100, 0x9e, 10);  // the GPU
    vk_gpu_written(a, n);
    const std::vector<u8> g = wbt::guest(a, n);
    for (u64 i = 0; i < n; i++) {
      const u8 want = i == 10 ? 0xc1 : (i >= 100 && i < 110 ? 0x9e : 0x11);
      if (g[i] != want) {
        ADD_FAILURE() << "byte " << i << " is " << (int)g[i] << ", not " << (int)want;
        break;
      }
    }
    EXPECT_TRUE(wbt::pending_fences().empty());
    EXPECT_EQ(n_mbase.load(), 0);
    plat_mutex_lock(&shadow_lock);
    EXPECT_EQ(shs.wb_based, 1u);
    EXPECT_EQ(shs.wb_bytes, 10u);
    plat_mutex_unlock(&shadow_lock);
  });
}

}  // namespace
