// The read-back on the software driver with validation on: the arguments of indirect draws (with
// and without a count, counts above the maximum, arguments the GPU wrote in the same command
// buffer) are copied at the pass end and their "indr:" sums equal what was written.
#include <vk_mem_alloc.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/vk/exec/ind/ind_world.h"
#include "tests/vk/exec/pass/pass_world.h"

namespace {

struct HostBuf {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  u8 *map = nullptr;
};

class IndDevice : public PassWorld {
 protected:
  std::vector<HostBuf> bufs;
  IndSettings cfg;

  void SetUp() override {
    PassWorld::SetUp();
    if (HasFatalFailure()) return;
    cfg.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", nullptr}, {"KZV_IND_CHECK", nullptr},
             {"KZV_IND_BARRIER", nullptr}, {"KZV_IND_DUMP", nullptr}});
    ind_seams.frame = [] { return (u64)4; };
  }
  void TearDown() override {
    if (c) {
      vk_sync_finish();
      for (HostBuf &b : bufs) vmaDestroyBuffer(c->vma, b.buf, b.alloc);
    }
    bufs.clear();
    ind_test_reset();
    PassWorld::TearDown();
  }
  // A host-visible buffer (transfer source and destination) holding bytes, zero-padded to size.
  HostBuf buffer(const void *bytes, u64 n, u64 size) {
    HostBuf b;
    b.map = (u8 *)vk_staging(size, &b.buf, &b.alloc);
    memset(b.map, 0, size);
    memcpy(b.map, bytes, n);
    vmaFlushAllocation(c->vma, b.alloc, 0, VK_WHOLE_SIZE);
    bufs.push_back(b);
    return b;
  }
  // Runs fn in one recording and waits until the read-back of its passes was examined.
  std::string run(const std::function<void(VkExec *)> &fn, u64 passes) {
    return ind_logged([&] {
      const u64 before = ind_examined.load();
      replay(fn);
      for (int i = 0; i < 20000 && ind_examined.load() < before + passes; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(ind_examined.load(), before + passes);
    });
  }
};

struct SumCase {
  const char *name;
  int indexed, has_count;
  u32 stride, max, count;
  std::vector<u32> words;  // the records as the game wrote them
  int gpu;                 // the GPU writes records and count in the recording, the memory holds zeros
  const char *want;        // the "indr:" line (tag d0000000)
};
class IndSums : public IndDevice, public ::testing::WithParamInterface<SumCase> {};

TEST_P(IndSums, TheSumsOfTheReadBackEqualTheArgumentsWritten) {
  const SumCase &t = GetParam();
  const u64 n = t.words.size() * 4;
  const std::vector<u32> zeros(t.words.size() + 1, 0);
  const HostBuf args = buffer(t.gpu ? zeros.data() : t.words.data(), n, n);
  const HostBuf count = buffer(t.gpu ? &zeros[0] : &t.count, 4, 16);
  const std::string log = run(
      [&](VkExec *ex) {
        if (t.gpu) {
          rec_fallback();  // the recorder makes its packets before a command it has none for
          vkCmdUpdateBuffer(ex->cb, args.buf, 0, n, t.words.data());
          vkCmdUpdateBuffer(ex->cb, count.buf, 0, 4, &t.count);
          ex->recorded += 2;
        }
        vk_ind_note_pass();
        vk_ind_read_note(args.buf, 0, n, t.stride, t.max, t.has_count ? count.buf : VK_NULL_HANDLE, 0, 0xD0000000,
                         t.has_count, t.indexed, 0, ex);
        vk_ind_read_pass_end(ex);
      },
      1);
  EXPECT_EQ(ind_lines(log, "indr: "), std::vector<std::string>{t.want}) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndSums,
    ::testing::Values(
        // A plain draw whose 16 bytes end its buffer: the copy stops there.
        SumCase{"plain", 0, 0, 16, 1, 0, {3, 4, 0, 2}, 0, "indr: f4 vs d0000000 draws 1 drew 1 inst 4 first 2"},
        SumCase{"indexed", 1, 0, 20, 1, 0, {6, 0, 0, 0, 8}, 0, "indr: f4 vs d0000000 draws 1 drew 0 inst 0 first 0"},
        // Three of four records by the count; the record without instances adds no first instance.
        SumCase{"count",
                1,
                1,
                32,
                4,
                3,
                {6, 2, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0, 6, 5, 0, 0, 3, 0, 0, 0, 6, 7, 0, 0, 100, 0, 0, 0},
                0,
                "indr: f4 vs d0000000 draws 1 drew 1 inst 7 first 4"},
        // A count above the maximum is limited to it.
        SumCase{"count_above_max", 1, 1, 20, 2, 9, {6, 1, 0, 0, 10, 6, 2, 0, 0, 20, 6, 50, 0, 0, 30}, 0,
                "indr: f4 vs d0000000 draws 1 drew 1 inst 3 first 30"},
        SumCase{"count_zero", 0, 1, 16, 3, 0, {3, 4, 0, 2, 3, 4, 0, 2, 3, 4, 0, 2}, 0,
                "indr: f4 vs d0000000 draws 1 drew 0 inst 0 first 0"},
        // The GPU's arguments, not what the memory held when the draw was recorded.
        SumCase{"gpu_written", 0, 1, 16, 3, 2, {3, 4, 0, 2, 3, 5, 0, 7, 3, 6, 0, 1}, 1,
                "indr: f4 vs d0000000 draws 1 drew 1 inst 9 first 9"}),
    [](const ::testing::TestParamInfo<SumCase> &i) { return std::string(i.param.name); });

TEST_F(IndDevice, DrawsOfOneTagAddUpAndTagsGetALineEach) {
  const u32 a[5] = {6, 2, 0, 0, 3}, b[5] = {6, 0, 0, 0, 8}, d[5] = {6, 4, 0, 0, 1};
  const HostBuf A = buffer(a, 20, 20), B = buffer(b, 20, 20), D = buffer(d, 20, 20);
  const std::string log = run(
      [&](VkExec *ex) {
        vk_ind_read_note(A.buf, 0, 20, 20, 1, VK_NULL_HANDLE, 0, 0xE1000000, 0, 1, 0, ex);
        vk_ind_read_note(B.buf, 0, 20, 20, 1, VK_NULL_HANDLE, 0, 0xE1000000, 0, 1, 0, ex);
        vk_ind_read_note(D.buf, 0, 20, 20, 1, VK_NULL_HANDLE, 0, 0xE2000000, 0, 1, 0, ex);
        vk_ind_read_pass_end(ex);
        // A second pass of the same recording is examined on its own.
        vk_ind_read_note(D.buf, 0, 20, 20, 1, VK_NULL_HANDLE, 0, 0xE2000000, 0, 1, 0, ex);
        vk_ind_read_pass_end(ex);
      },
      2);
  EXPECT_EQ(ind_lines(log, "indr: "), (std::vector<std::string>{"indr: f4 vs e1000000 draws 2 drew 1 inst 2 first 3",
                                                                "indr: f4 vs e2000000 draws 1 drew 1 inst 4 first 1",
                                                                "indr: f4 vs e2000000 draws 1 drew 1 inst 4 first 1"}));
}

// A count draw whose records would span more than 4 GiB over a buffer of 64 bytes: the copy stops
// at the buffer's end, the staging buffer holds it and the count word behind it (a 32-bit size
// wrapped to 40 bytes), and only records wholly copied are summed.
TEST_F(IndDevice, ACountDrawSpanningPast4GiBIsReadBackWithinItsBuffer) {
  const u32 w[16] = {6, 1, 0, 0, 10, 2, 0, 0, 20, 3, 0, 0, 30, 100, 0, 0};
  const u32 big = 0x80000000u;
  const HostBuf args = buffer(w, sizeof w, sizeof w);
  const HostBuf count = buffer(&big, 4, 4);
  const std::string log = run(
      [&](VkExec *ex) {
        vk_ind_read_note(args.buf, 0, sizeof w, 16, (1u << 28) + 2, count.buf, 0, 0xF0000000, 1, 1, 0, ex);
        EXPECT_EQ(ind_cur.bytes, 68u);
        vk_ind_read_pass_end(ex);
      },
      1);
  EXPECT_EQ(ind_lines(log, "indr: "), std::vector<std::string>{"indr: f4 vs f0000000 draws 1 drew 1 inst 6 first 60"});
}

TEST_F(IndDevice, TheHashLineShowsTheBytesOfTheBuffersTheShadersRead) {
  cfg.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", "1"}});
  ind_seams.frame = [] { return (u64)4; };
  static HostBuf res;
  res = buffer("..foobar", 8, 64);
  ind_seams.resolve = [](u64 addr, u64, VkMemSpan *out) {
    *out = {};
    out->buffer = res.buf;
    out->offset = addr - 0x70000000ull;
    out->avail = 64 - out->offset;
    return 1;
  };
  const u32 rec[5] = {6, 1, 0, 0, 0};
  const HostBuf args = buffer(rec, 20, 20);
  const std::string log = run(
      [&](VkExec *ex) {
        ex->ssbo[0][5] = {0, 5, 0x70000002ull, 6};
        ex->ubo[1][0] = {1, 0, 0x70000000ull, 1000};  // more than the buffer holds: clamped to 64
        vk_ind_read_note(args.buf, 0, 20, 20, 1, VK_NULL_HANDLE, 0, 0xF1000000, 0, 1, 0, ex);
        vk_ind_read_pass_end(ex);
      },
      1);
  const std::vector<std::string> h = ind_lines(log, "indh: ");
  ASSERT_EQ(h.size(), 1u) << log;
  EXPECT_NE(h[0].find("indh: f4 vs f1000000 d0 count 1 ic0 1 fi0 0 args "), std::string::npos) << h[0];
  EXPECT_NE(h[0].find(" vs5=70000002+6:f73967e8 fu0=70000000+40:"), std::string::npos) << h[0];
}

}  // namespace
