// What a pass end records for the read-back, on the logging recorder: the tag filter and the
// barriers of KZV_IND_BARRIER, resources shared by draws, and the 64-bit, capped, clamped sizes.
#include <cstring>

#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/exec/ind/ind_world.h"

namespace {

const VkBuffer kArgs = (VkBuffer)(uintptr_t)0xA265;
const VkBuffer kCount = (VkBuffer)(uintptr_t)0xC047;
const VkBuffer kGuestBuf = (VkBuffer)(uintptr_t)0x6E57;
constexpr u64 kGuestBase = 0x80000000ull;

std::vector<std::string> names_of(const std::vector<FakeCall> &calls) {
  std::vector<std::string> out;
  for (const FakeCall &c : calls) out.push_back(c.name);
  return out;
}

struct FilterCase {
  const char *read, *barrier;
  u32 tag;
  bool indirect;  // the pass had an indirect draw
  std::vector<std::string> after_end;
};
class IndFilter : public IndRec, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(IndFilter, AFilteredPassRecordsNoCopiesAndWithTheKnobTheTwoBarriersAlone) {
  const FilterCase &c = GetParam();
  cfg.set({{"KZV_IND_READ", c.read}, {"KZV_IND_BARRIER", c.barrier}, {"KZV_IND_HASH", nullptr},
           {"KZV_IND_CHECK", nullptr}});
  seams();
  target(0, 0xA0, VK_IMAGE_ASPECT_COLOR_BIT);
  ind_logged([&] {
    vk_exec_pass_begin(ex);
    made();
    const i32 before = ex->recorded;
    if (c.indirect) {
      vk_ind_note_pass();
      vk_ind_read_note(kArgs, 64, 1 << 20, 20, 1, VK_NULL_HANDLE, 0, c.tag, 0, 1, 0, ex);
    }
    vk_exec_pass_end(ex);
    const std::vector<FakeCall> calls = made();
    EXPECT_EQ(names_of(calls), c.after_end);
    EXPECT_EQ(ex->recorded, before + (c.after_end.size() > 1 ? 2 : 1)) << "the read-back counts as one command";
    for (const FakeCall &f : calls) {
      if (f.name != "PipelineBarrier2") continue;
      const LoggedBarrier b = barrier_of(f);
      ASSERT_EQ(b.mem.size(), 1u);
      const bool first = &f == &calls[1];
      EXPECT_EQ(b.mem[0].srcStageMask, first ? VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_2_COPY_BIT);
      EXPECT_EQ(b.mem[0].srcAccessMask, first ? VK_ACCESS_2_MEMORY_WRITE_BIT : VK_ACCESS_2_TRANSFER_WRITE_BIT);
      EXPECT_EQ(b.mem[0].dstStageMask, first ? VK_PIPELINE_STAGE_2_COPY_BIT : VK_PIPELINE_STAGE_2_HOST_BIT);
      EXPECT_EQ(b.mem[0].dstAccessMask, first ? VK_ACCESS_2_TRANSFER_READ_BIT : VK_ACCESS_2_HOST_READ_BIT);
    }
    // The flag belongs to one pass: the next pass without indirect draws records nothing more.
    vk_exec_pass_begin(ex);
    made();
    vk_exec_pass_end(ex);
    EXPECT_EQ(names_of(made()), std::vector<std::string>{"EndRendering"});
  });
}

const std::vector<std::string> kEnd{"EndRendering"};
const std::vector<std::string> kBarriers{"EndRendering", "PipelineBarrier2", "PipelineBarrier2"};
const std::vector<std::string> kCopy{"EndRendering", "PipelineBarrier2", "CopyBuffer", "PipelineBarrier2"};

INSTANTIATE_TEST_SUITE_P(Table, IndFilter,
                         ::testing::Values(FilterCase{"ff", "0", 0x12345678, true, kEnd},
                                           FilterCase{"ff", "1", 0x12345678, true, kBarriers},
                                           FilterCase{"ff", "1", 0x12345678, false, kEnd},
                                           FilterCase{nullptr, "1", 0x12345678, true, kBarriers},
                                           FilterCase{"1234", "0", 0x12345678, true, kCopy},
                                           FilterCase{"ff,1", "1", 0x12345678, true, kCopy},
                                           FilterCase{"12345679", "0", 0x12345678, true, kEnd},
                                           FilterCase{"1", "1", 0x12345678, true, kCopy}));

// Resources resolve into one guest buffer at their address's offset from kGuestBase.
int resolve_guest(u64 addr, u64 size, VkMemSpan *out) {
  *out = {};
  out->buffer = kGuestBuf;
  out->offset = addr - kGuestBase;
  out->avail = 1 << 20;
  out->cls = VK_MCLS_HOST_CACHED;
  (void)size;
  return 1;
}

TEST_F(IndRec, DrawsReadingTheSameRangeShareOneResourceCopy) {
  cfg.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", "1"}, {"KZV_IND_CHECK", nullptr}, {"KZV_IND_BARRIER", nullptr}});
  seams();
  ind_seams.resolve = resolve_guest;
  const std::string log = ind_logged([&] {
    ex->ssbo[0][0] = {0, 0, kGuestBase + 0x1000, 256};
    vk_ind_read_note(kArgs, 0, 1 << 20, 20, 1, VK_NULL_HANDLE, 0, 0xAAAA0000, 0, 1, 0, ex);
    vk_ind_read_note(kArgs, 20, 1 << 20, 20, 1, VK_NULL_HANDLE, 0, 0xAAAA0000, 0, 1, 0, ex);
    // The same range bound as a uniform buffer of the fragment stage is the same resource; a
    // shorter view of it is another.
    ex->ubo[1][2] = {1, 2, kGuestBase + 0x1000, 256};
    ex->ssbo[1][3] = {1, 3, kGuestBase + 0x1000, 64};
    vk_ind_read_note(kArgs, 40, 1 << 20, 20, 1, VK_NULL_HANDLE, 0, 0xBBBB0000, 0, 1, 0, ex);
    vk_ind_read_pass_end(ex);
    const std::vector<FakeCall> calls = made();
    ASSERT_EQ(names_of(calls), (std::vector<std::string>{"PipelineBarrier2", "CopyBuffer", "CopyBuffer", "CopyBuffer",
                                                         "CopyBuffer", "CopyBuffer", "PipelineBarrier2"}));
    // Each draw's records, then each distinct resource, where they were noted in the read-back.
    const u64 want[5][4] = {{(u64)(uintptr_t)kArgs, 0, 0, 20},
                            {(u64)(uintptr_t)kArgs, 20, 276, 20},
                            {(u64)(uintptr_t)kArgs, 40, 296, 20},
                            {(u64)(uintptr_t)kGuestBuf, 0x1000, 20, 256},
                            {(u64)(uintptr_t)kGuestBuf, 0x1000, 316, 64}};
    for (int i = 0; i < 5; i++) {
      const LoggedCopy l = copy_of(calls[1 + i]);
      EXPECT_EQ((u64)(uintptr_t)l.src, want[i][0]) << i;
      EXPECT_EQ(l.dst, kIndHost);
      ASSERT_EQ(l.regions.size(), 1u);
      EXPECT_EQ(l.regions[0].srcOffset, want[i][1]) << i;
      EXPECT_EQ(l.regions[0].dstOffset, want[i][2]) << i;
      EXPECT_EQ(l.regions[0].size, want[i][3]) << i;
    }
    EXPECT_EQ(host_bytes.size(), 380u);
    // What the GPU would have copied: the shared buffer's bytes are "foobar" and zeros.
    memcpy(host_bytes.data() + 20, "foobar", 6);
    memcpy(host_bytes.data() + 316, "foobar", 6);
    run_held();
  });
  const std::vector<std::string> h = ind_lines(log, "indh: ");
  ASSERT_EQ(h.size(), 3u) << log;
  // FNV-1a (64-bit) of "foobar" and 250 zero bytes, low 32 bits, is the same in every line that
  // names the shared range.
  const std::string shared = "vs0=80001000+100:";
  EXPECT_NE(h[0].find(" count 1 ic0 0 fi0 0 args "), std::string::npos) << h[0];
  EXPECT_NE(h[0].find(shared), std::string::npos) << h[0];
  const std::string hash = h[0].substr(h[0].find(shared) + shared.size(), 8);
  EXPECT_NE(h[1].find(shared + hash), std::string::npos) << h[1];
  EXPECT_NE(h[2].find(" vs0=80001000+100:" + hash + " fs3=80001000+40:"), std::string::npos) << h[2];
  EXPECT_NE(h[2].find(" fu2=80001000+100:" + hash), std::string::npos) << h[2];
  EXPECT_NE(h[2].find("indh: f0 vs bbbb0000 d2 "), std::string::npos) << h[2];
}

// Read-back sizes: records of a count draw can pass 4 GiB; a copy never passes the bytes valid in
// its buffer, and the staging buffer holds every copy (with a 32-bit sum it wrapped short).
struct SizeCase {
  u32 stride, max;
  u64 avail;
  int has_count;
  u64 len, staging;
};
class IndSizes : public IndRec, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(IndSizes, CopiesAreClampedToTheirSpanAndTheStagingHoldsThemAll) {
  const SizeCase &c = GetParam();
  cfg.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", nullptr}, {"KZV_IND_CHECK", nullptr}, {"KZV_IND_BARRIER", nullptr}});
  seams();
  ind_logged([&] {
    vk_ind_read_note(kArgs, 8, c.avail, c.stride, c.max, c.has_count ? kCount : VK_NULL_HANDLE, 12, 1, c.has_count, 1,
                     0, ex);
    vk_ind_read_pass_end(ex);
  });
  const std::vector<FakeCall> calls = made();
  ASSERT_EQ(calls.size(), c.has_count ? 4u : 3u);
  const LoggedCopy rec = copy_of(calls[1]);
  EXPECT_EQ(rec.regions[0].size, c.len);
  EXPECT_EQ(host_bytes.size(), c.staging);
  EXPECT_LE(rec.regions[0].dstOffset + rec.regions[0].size, host_bytes.size());
  if (c.has_count) {
    const LoggedCopy k = copy_of(calls[2]);
    EXPECT_EQ(k.src, kCount);
    EXPECT_EQ(k.regions[0].srcOffset, 12u);
    EXPECT_EQ(k.regions[0].dstOffset, c.len) << "the count word sits right behind the records";
    EXPECT_LE(k.regions[0].dstOffset + 4, host_bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, IndSizes,
                         ::testing::Values(SizeCase{20, 1, 1 << 20, 0, 20, 20},
                                           SizeCase{16, 1, 16, 0, 16, 16},  // a plain draw at its buffer's end
                                           SizeCase{32, 4, 1 << 20, 1, 116, 120},
                                           SizeCase{24, 3, 1 << 20, 1, 68, 72},
                                           // 16 x (2^28 + 1) + 20 passes 4 GiB: a 32-bit sum gave 40 bytes
                                           SizeCase{16, (1u << 28) + 2, 64, 1, 64, 68},
                                           SizeCase{0x7FFFFFFC, 0x7FFFFFFF, 1000, 1, 1000, 1004}));

TEST(IndRecordBytes, SixtyFourBitsThenClampedToTheSpan) {
  EXPECT_EQ(ind_record_bytes(20, 1, ~0ull), 20u);
  EXPECT_EQ(ind_record_bytes(20, 0, ~0ull), 20u);
  EXPECT_EQ(ind_record_bytes(32, 4, ~0ull), 116u);
  EXPECT_EQ(ind_record_bytes(0xFFFFFFFCu, 0xFFFFFFFFu, ~0ull), 0xFFFFFFFCull * 0xFFFFFFFEull + 20);
  EXPECT_EQ(ind_record_bytes(16, (1u << 28) + 2, 64), 64u);
}

TEST_F(IndRec, APassPastTheCapLeavesTheFurtherDrawsOutAndSaysSoOnce) {
  cfg.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", nullptr}, {"KZV_IND_CHECK", nullptr}, {"KZV_IND_BARRIER", nullptr}});
  seams();
  const u64 big = IND_PASS_CAP / 2 - 64;
  const std::string log = ind_logged([&] {
    for (int i = 0; i < 4; i++)
      vk_ind_read_note(kArgs, 0, big, 16, 1u << 30, kCount, 0, 1, 1, 1, 0, ex);
    EXPECT_EQ(ind_cur.n, 2);
    EXPECT_LE(ind_cur.bytes, IND_PASS_CAP);
    vk_ind_read_pass_end(ex);
    // A new pass starts with room again.
    vk_ind_read_note(kArgs, 0, big, 16, 1u << 30, kCount, 0, 1, 1, 1, 0, ex);
    EXPECT_EQ(ind_cur.n, 1);
  });
  EXPECT_EQ(host_bytes.size(), 2 * (big + 4));
  EXPECT_EQ(ind_lines(log, "further draws and buffers of the pass are left out").size(), 1u) << log;
}

}  // namespace
