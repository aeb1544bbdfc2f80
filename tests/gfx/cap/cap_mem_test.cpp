// The capture's guest memory: the first scan writes every non-zero page, later scans only the
// pages that changed (data, zeros, or pages that went away); records join neighbouring pages of
// one kind up to 64 MiB; restoring the records rebuilds the memory they were taken from.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/cap/cap.h"
#include "gfx/cap/cap_mem_int.h"
#include "tests/platform/vm_test_util.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kChunk = 2ull << 20;

struct Rec {
  u32 type;
  u64 addr, len;
  std::vector<u8> bytes;
};

// One scan into a capture file of its own; its records (the meta-less stream holds only them).
std::vector<Rec> scan(const std::string &name, bool first, u64 *changed = nullptr) {
  const std::string path = test_dir(name) + "/capture.zst";
  CapOut *o = cap_out_open(path.c_str());
  if (first) {
    EXPECT_EQ(cap_mem_snapshot(o), 1);
  } else {
    const u64 n = cap_mem_delta(o);
    if (changed) *changed = n;
  }
  cap_out_close(o);
  std::vector<Rec> out;
  CapIn *in = cap_in_open(path.c_str());
  CapHdr h;
  while (cap_in_next(in, &h)) {
    Rec r = {h.type, 0, 0, {}};
    u64 head[2];
    cap_in_read(in, head, sizeof head);
    r.addr = head[0];
    r.len = head[1];
    if (h.type == CAP_MEM) {
      EXPECT_EQ(h.size, 16 + r.len);
      r.bytes.resize(r.len);
      cap_in_read(in, r.bytes.data(), r.len);
    } else {
      EXPECT_EQ(h.size, 16u);
    }
    out.push_back(std::move(r));
  }
  cap_in_close(in);
  return out;
}

class CapMem : public testing::Test {
 protected:
  void SetUp() override {
    base = vm_reserve(size, 0);
    ASSERT_NE(base, 0u);
    const u64 r[1][2] = {{base, size}};
    cap_mem_test_regions(r, 1);
  }
  // The reservation stays for the rest of the process (the platform layer keeps the state of
  // its pages); its memory goes back.
  void TearDown() override {
    cap_mem_test_regions(nullptr, 0);
    (void)plat_mem_decommit(base, size);
  }
  u8 *page(u64 i) { return reinterpret_cast<u8 *>(base + i * 4096); }
  void fill(u64 i, u8 v) { memset(page(i), v, 4096); }

  u64 size = 3 * kChunk;
  u64 base = 0;
};

TEST_F(CapMem, TheSnapshotHoldsOnlyNonZeroPagesAndADeltaOnlyWhatChanged) {
  ASSERT_EQ(plat_mem_commit(base, 2 * kChunk), 1);
  fill(1, 0x11);
  fill(2, 0x22);
  fill(4, 0);      // touched, still zero: no record
  fill(600, 0x33);  // in the second chunk
  std::vector<Rec> s = scan("cap_mem_snap", true);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].type, CAP_MEM);
  EXPECT_EQ(s[0].addr, base + 4096);
  ASSERT_EQ(s[0].len, 2 * 4096u);
  EXPECT_EQ(0, memcmp(s[0].bytes.data(), page(1), 2 * 4096));
  EXPECT_EQ(s[1].addr, base + 600 * 4096);
  EXPECT_EQ(s[1].len, 4096u);

  u64 changed = 99;
  EXPECT_TRUE(scan("cap_mem_same", false, &changed).empty()) << "nothing changed";
  EXPECT_EQ(changed, 0u);

  // Data to zeros; a zero page beside a new data page gives two records; one byte changed.
  fill(1, 0);
  fill(3, 0x44);
  page(600)[100] = 7;
  std::vector<Rec> d = scan("cap_mem_delta", false, &changed);
  EXPECT_EQ(changed, 3u);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].type, CAP_ZERO);
  EXPECT_EQ(d[0].addr, base + 4096);
  EXPECT_EQ(d[0].len, 4096u);
  EXPECT_EQ(d[1].type, CAP_MEM);
  EXPECT_EQ(d[1].addr, base + 3 * 4096);
  EXPECT_EQ(d[1].len, 4096u);
  EXPECT_EQ(d[2].type, CAP_MEM);
  EXPECT_EQ(d[2].addr, base + 600 * 4096);
  EXPECT_EQ(d[2].bytes[100], 7);
}

// Pages that go away (decommitted) are written as zeros, also when their chunk lists nothing.
TEST_F(CapMem, PagesThatGoAwayAreWrittenAsZeros) {
  ASSERT_EQ(plat_mem_commit(base, 2 * kChunk), 1);
  fill(5, 1);
  fill(6, 2);
  fill(520, 3);
  ASSERT_EQ(scan("cap_mem_gone0", true).size(), 2u);
  ASSERT_EQ(plat_mem_decommit(base + kChunk, kChunk), 1);  // the second chunk lists nothing now
  ASSERT_EQ(plat_mem_decommit(base + 6 * 4096, 4096), 1);
  std::vector<Rec> d = scan("cap_mem_gone1", false);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].type, CAP_ZERO);
  EXPECT_EQ(d[0].addr, base + 6 * 4096);
  EXPECT_EQ(d[1].type, CAP_ZERO);
  EXPECT_EQ(d[1].addr, base + 520 * 4096);
  EXPECT_EQ(d[1].len, 4096u);
}

// A stretch of changed pages longer than 64 MiB is cut into records of 64 MiB and the rest.
TEST(CapMemLong, RecordsHoldAtMost64MiB) {
  const u64 size = 34 * kChunk;  // 68 MiB
  const u64 base = vm_reserve(size, 0);
  ASSERT_NE(base, 0u);
  const u64 r[1][2] = {{base, size}};
  cap_mem_test_regions(r, 1);
  ASSERT_EQ(plat_mem_commit(base, size), 1);
  for (u64 p = 0; p < size; p += 4096) reinterpret_cast<u8 *>(base)[p + 9] = 1;
  std::vector<Rec> s = scan("cap_mem_long", true);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].addr, base);
  EXPECT_EQ(s[0].len, 64ull << 20);
  EXPECT_EQ(s[1].addr, base + (64ull << 20));
  EXPECT_EQ(s[1].len, 4ull << 20);
  cap_mem_test_regions(nullptr, 0);
  (void)plat_mem_decommit(base, size);
}

// The records put back with the restore operations rebuild the memory as it was scanned, over
// whatever it holds now, uncommitted pages included.
TEST_F(CapMem, RestoringTheRecordsRebuildsTheMemory) {
  ASSERT_EQ(plat_mem_commit(base, kChunk), 1);
  for (u64 i = 0; i < 40; i += 3) fill(i, (u8)(i + 1));
  std::vector<Rec> recs = scan("cap_mem_restore0", true);
  fill(3, 0);
  fill(7, 0x70);
  fill(30, 0);
  for (Rec &r : scan("cap_mem_restore1", false)) recs.push_back(std::move(r));
  std::vector<u8> want(40 * 4096);
  memcpy(want.data(), page(0), want.size());
  // Scribbled over, and partly given back to the system.
  for (u64 i = 0; i < 40; i++) fill(i, 0xEE);
  ASSERT_EQ(plat_mem_decommit(base, 8 * 4096), 1);
  // Zero pages that were never written are not in the records: start from zeros, as a replay's
  // fresh memory does.
  cap_mem_zero(base, 40 * 4096);
  for (const Rec &r : recs) {
    if (r.type == CAP_MEM)
      cap_mem_restore(r.bytes.data(), r.addr, r.len);
    else
      cap_mem_zero(r.addr, r.len);
  }
  EXPECT_EQ(0, memcmp(want.data(), page(0), want.size()));
}

TEST_F(CapMem, CommitTakesReservedAndReadOnlyPagesToReadWrite) {
  ASSERT_EQ(plat_mem_commit(base + 4096, 4096), 1);
  ASSERT_EQ(plat_mem_protect(base + 4096, 4096, PLAT_PROT_READ), 1);
  cap_mem_commit(base + 100, 3 * 4096);  // pages 0 to 3
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(base, base + size, &end), PLAT_PROT_RW);
  EXPECT_EQ(end, base + 4 * 4096);
  cap_mem_zero(base + 9 * 4096, 4096);
  EXPECT_EQ(plat_mem_state(base + 9 * 4096, base + size, &end), PLAT_PROT_RW);
  EXPECT_EQ(page(9)[4095], 0);
}

// Ranges a capture names outside the guest regions, or pages not reserved, end the run.
TEST_F(CapMem, RangesOutsideTheRegionsOrUnreservedAreFatal) {
  const u8 bytes[16] = {};
  const u64 host = reinterpret_cast<u64>(&bytes);
  struct Case {
    const char *name;
    std::function<void()> fn;
    std::string message;
  } cases[] = {
      {"host memory", [&] { cap_mem_restore(bytes, host, 16); }, "cap: mem range"},
      {"past the region", [&] { cap_mem_zero(base + size - 4096, 8192); }, "cap: zero range"},
      {"wrapping", [&] { cap_mem_zero(base, ~0ull - base + 10); }, "lies outside the guest regions"},
      {"unreserved", [&] { cap_mem_commit(base + size, 4096); }, "is not reserved here"},
  };
  for (const Case &c : cases) {
    const ChildResult r = run_in_child(c.fn);
    EXPECT_EQ(r.exit_code, 70) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
  }
  EXPECT_EQ(cap_mem_inside(base, size), 1);
  EXPECT_EQ(cap_mem_inside(base + size - 1, 2), 0);
}

}  // namespace
