// CPU writes, syncs, GPU work and write-backs interleaved over shadowed pools, each row under
// every setting of the table below. Where a setting changes what survives, the row says so: with
// merging off a write-back copies the whole shadow (the CPU's bytes under a pending write are
// lost), and with CPU wins off a byte both sides wrote goes to the GPU.
#include <ostream>

#include "platform/plat_vm.h"
#include "tests/vkmem/interleave/ilv_rig.h"

using namespace ilv;

namespace {

constexpr u64 K = 1024, MiB = 1024 * K;

Step cpu(u64 off, u64 len, u32 v) { return {Op::Cpu, off, len, v}; }
Step pread(u64 off, u64 len, u32 v) { return {Op::Pread, off, len, v}; }
Step rec(u32 v) { return {Op::Rec, 0, 0, v}; }
Step pend(u64 off, u64 len) { return {Op::Pend, off, len}; }
Step touch(u64 off, u64 len) { return {Op::Touch, off, len}; }
Step sync(u32 v) { return {Op::Sync, 0, 0, v}; }
Step need(u32 v, Want w) { return {Op::Need, 0, 0, v, w}; }
Step fill(u64 off, u64 len, u32 v) { return {Op::Fill, off, len, v}; }
Step done(u64 off, u64 len) { return {Op::Done, off, len}; }
Step capture(u32 v) { return {Op::Capture, 0, 0, v}; }
Step replay(u32 v) { return {Op::Replay, 0, 0, v}; }
Step op(Op o) { return {o}; }
Step guest(u64 off, u64 len, Want w) { return {Op::Guest, off, len, 0, w}; }
Step gpu(u64 off, u64 len, Want w) { return {Op::Gpu, off, len, 0, w}; }
Step trapped(u64 off, Want w) { return {Op::Trapped, off, 0, 0, w}; }
Step base_pages(Want w) { return {Op::BasePages, 0, 0, 0, w}; }
Step sync_aside(u32 v) { return {Op::SyncAside, 0, 0, v}; }
Step synced(Want w) { return {Op::Synced, 0, 0, 0, w}; }
Step synced_early(Want w) { return {Op::Synced, 0, 1, 0, w}; }
Step early_synced(Want w) { return {Op::EarlySynced, 0, 0, 0, w}; }
Step early_base(u64 off, u64 len, Want w) { return {Op::EarlyBase, off, len, 0, w}; }

// Some pages base-trapped: only by a lazy base, which only a merge write gets.
const Want kLazyTrapped = NoMerge(NoLazy(W(1), 0), 0);

const Row kRows[] = {
    // The GPU's write of a page is recorded, then the CPU writes beside it before the part's sync:
    // the GPU reads the CPU's bytes and the write-back keeps them.
    {"CpuWriteAfterRecording", 1 * MiB, nullptr, 0,
     {rec(1), pend(0x10000, 0x1000), cpu(0x10040, 0x10, 0x77), touch(0x10000, 0x1000), rec(0), sync(1),
      gpu(0x10040, 0x10, NoMerge(W(0x77), 0)), fill(0x10000, 0x40, 0xAB), done(0x10000, 0x1000),
      guest(0x10040, 0x10, NoMerge(W(0x77), 0)), guest(0x10000, 0x40, W(0xAB)), guest(0x10050, 0x30, W(0))}},
    // The same with a file read into guest memory as the CPU's write.
    {"FileReadAfterRecording", 1 * MiB, nullptr, 0,
     {rec(1), pend(0x10000, 0x2000), pread(0x11000, 0x1000, 0x5A), touch(0x10000, 0x2000), rec(0), sync(1),
      gpu(0x11000, 0x1000, NoMerge(W(0x5A), 0)), fill(0x10000, 0x80, 0xAB), done(0x10000, 0x2000),
      guest(0x11000, 0x1000, NoMerge(W(0x5A), 0)), guest(0x10000, 0x80, W(0xAB))}},
    // The CPU writes while the GPU runs: its bytes stay where the GPU changed nothing; a byte both
    // wrote goes to the CPU with CPU wins, else to the GPU.
    {"CpuWriteWhileGpuRuns", 1 * MiB, nullptr, 0,
     {rec(1), pend(0x20000, 0x100), touch(0x20000, 0x100), rec(0), sync(1), fill(0x20000, 0x40, 0xAB),
      cpu(0x20080, 0x10, 0x55), cpu(0x20010, 0x10, 0x66), done(0x20000, 0x100), guest(0x20000, 0x10, W(0xAB)),
      guest(0x20010, 0x10, NoMerge(CW(0x66, 0xAB), 0xAB)), guest(0x20020, 0x20, W(0xAB)),
      guest(0x20080, 0x10, NoMerge(W(0x55), 0))}},
    // Submissions 1 and 2 write one range: part 2 waits for 1's write-back before its sync takes
    // its base, and the guest ends with 2's bytes over 1's.
    {"SecondWriterWaitsForTheFirstWriteBack", 1 * MiB, nullptr, 0,
     {rec(1), pend(0x30000, 0x100), touch(0x30000, 0x100), rec(0), sync(1), rec(2), pend(0x30000, 0x100),
      touch(0x30000, 0x100), rec(0), need(2, NoMerge(W(1), 0)), need(2, W(0)), fill(0x30000, 0x40, 0x11),
      done(0x30000, 0x100), sync(2), fill(0x30000, 0x20, 0x22), done(0x30000, 0x100),
      guest(0x30000, 0x20, W(0x22)), guest(0x30020, 0x20, W(0x11)), guest(0x30040, 0xC0, W(0))}},
    // Writes of parts 1 ([0x100, 0x200) of the page) and 2 ([0, 0x300)) overlap, both pending
    // when the CPU writes over them; the next sync merges the CPU's bytes against both bases.
    {"OverlappingPartsMergeOverTwoBases", 1 * MiB, "KZV_WB_ORDER=0", 0,
     {rec(1), pend(0x40100, 0x100), touch(0x40000, 0x1000), rec(0), sync(1), fill(0x40100, 0x40, 0xA1),
      rec(2), pend(0x40000, 0x300), touch(0x40000, 0x1000), rec(0), sync(2), fill(0x40280, 0x20, 0xB2),
      cpu(0x40120, 0x20, 0x5C), cpu(0x40180, 0x40, 0x5C), cpu(0x40290, 0x10, 0x5C), cpu(0x40040, 0x10, 0x5C),
      rec(3), touch(0x40000, 0x1000), rec(0), sync(3),
      gpu(0x40100, 0x20, W(0xA1)), gpu(0x40120, 0x20, NoMerge(CW(0x5C, 0xA1), 0xA1)),
      gpu(0x40180, 0x40, NoMerge(W(0x5C), 0)), gpu(0x40040, 0x10, NoMerge(W(0x5C), 0)),
      gpu(0x40280, 0x10, W(0xB2)), gpu(0x40290, 0x10, NoMerge(CW(0x5C, 0xB2), 0xB2)),
      done(0x40100, 0x100), done(0x40000, 0x300),
      guest(0x40100, 0x20, W(0xA1)), guest(0x40120, 0x20, NoMerge(CW(0x5C, 0xA1), 0xA1)),
      guest(0x40180, 0x40, NoMerge(W(0x5C), 0)), guest(0x40040, 0x10, NoMerge(W(0x5C), 0)),
      guest(0x40280, 0x10, W(0xB2)), guest(0x40290, 0x10, NoMerge(CW(0x5C, 0xB2), 0xB2))}},
    // A CPU write made before the capture of submit 101 reaches the replay of 101; the one made
    // after it reaches the replay of 102.
    {"CaptureSplitsAtTheSubmit", 1 * MiB, "KZV_SHADOW_SUBMIT=1", NEEDS_CAPTURE,
     {capture(100), replay(100), touch(0x50000, 0x1000), sync(1), cpu(0x50000, 0x10, 1), capture(101),
      cpu(0x50000, 0x10, 11), replay(101), touch(0x50000, 0x1000), sync(2), gpu(0x50000, 0x10, W(1)),
      capture(102), replay(102), touch(0x50000, 0x1000), sync(3), gpu(0x50000, 0x10, W(11))}},
    // A pool is finalised with writes pending: one of 5 MiB (too long for a base: trapped at its
    // write-back, or copied) and one of 256 KiB (with a base, lazy when on). Its trapped pages are
    // filled before the shadow goes and its base traps are released; a new pool over the same
    // memory keeps the game's bytes when the old write completes.
    {"FiniWithWritesPendingThenNewPool", 6 * MiB, nullptr, 0,
     {rec(1), pend(0, 5 * MiB), pend(5 * MiB, 256 * K), touch(0, 6 * MiB), rec(0), sync(1),
      fill(0x1000, 0x100, 0xAB), fill(5 * MiB + 0x100, 0x100, 0xCD), base_pages(kLazyTrapped),
      done(0, 5 * MiB), trapped(0x1000, NoTraps(W(1), 0)), op(Op::Fini), trapped(0x1000, W(0)),
      base_pages(W(0)), guest(0x1000, 0x100, W(0xAB)), op(Op::Init), cpu(5 * MiB + 0x100, 0x100, 0x3C),
      done(5 * MiB, 256 * K), guest(5 * MiB + 0x100, 0x100, W(0x3C)), guest(5 * MiB + 0x200, 0x100, W(0)),
      touch(5 * MiB, 0x1000), sync(2), gpu(5 * MiB + 0x100, 0x100, W(0x3C))}},
    // The CPU writes into pages of a 256 KiB write's base (base-trapped with lazy bases): the page
    // is saved first, and the write-back keeps the CPU's bytes as in any merge.
    {"CpuWriteIntoBaseTrappedPage", 1 * MiB, nullptr, 0,
     {rec(1), pend(0x40000, 256 * K), touch(0x40000, 256 * K), rec(0), sync(1), base_pages(kLazyTrapped),
      cpu(0x42010, 0x20, 0x77), cpu(0x70000, 0x10, 0x99), fill(0x42000, 0x20, 0xAB), done(0x40000, 256 * K),
      base_pages(W(0)), guest(0x42000, 0x10, W(0xAB)), guest(0x42010, 0x10, NoMerge(CW(0x77, 0xAB), 0xAB)),
      guest(0x42020, 0x10, NoMerge(W(0x77), 0)), guest(0x70000, 0x10, NoMerge(W(0x99), 0)),
      guest(0x42030, 0xFD0, W(0))}},
    // A pool touched by the recording is synced by the early thread while the part is recorded,
    // with the CPU's bytes written before the touch; the part's sync does not sync it again.
    {"TouchedPoolIsSyncedEarly", 1 * MiB, nullptr, NEEDS_EARLY,
     {cpu(0x60000, 0x10, 0x42), op(Op::Mark), rec(1), touch(0x60000, 0x1000), rec(0), early_synced(W(1)),
      gpu(0x60000, 0x10, W(0x42)), sync(1), synced(W(1))}},
    // A pool touched by the recording while a part's sync waits for shadow_lock is synced by that
    // sync, once, and not by the early thread.
    {"TouchedWhileASyncWaits", 1 * MiB, nullptr, NEEDS_EARLY,
     {cpu(0x60000, 0x10, 0x42), op(Op::Mark), op(Op::Hold), sync_aside(1), rec(1), touch(0x60000, 0x1000),
      rec(0), op(Op::Release), synced(W(1)), synced_early(W(0)), gpu(0x60000, 0x10, W(0x42))}},
    // The early thread gives a write its base while the part is recorded; a later copy of the
    // CPU's bytes into the shadow in the same part updates the base, so a CPU write made after
    // the sync is not taken for the GPU's.
    {"EarlyBaseFollowsALaterCopyIn", 1 * MiB, nullptr, NEEDS_EARLY,
     {rec(1), pend(0x80000, 256 * K), rec(0), early_base(0x80000, 256 * K, NoMerge(W(1), 0)),
      cpu(0x80100, 0x10, 0x77), touch(0x80000, 0x1000), sync(1), gpu(0x80100, 0x10, NoMerge(W(0x77), 0)),
      cpu(0x80100, 0x10, 0x88), fill(0x80000, 0x40, 0xAB), done(0x80000, 256 * K),
      guest(0x80100, 0x10, NoMerge(W(0x88), 0)), guest(0x80000, 0x40, W(0xAB))}},
};

const Setting kSettings[] = {
    // name, watch, merge, cpu wins, read traps, lazy bases, cached
    {"Default", 0, 1, 1, 1, 1, 0},     {"NoMerge", 0, 0, 1, 1, 1, 0},    {"NoCpuWins", 0, 1, 0, 1, 1, 0},
    {"NoReadTraps", 0, 1, 1, 0, 1, 0}, {"NoLazyBase", 0, 1, 1, 1, 0, 0}, {"Cached", 0, 1, 1, 1, 1, 1},
    {"NoMergeNoReadTraps", 0, 0, 1, 0, 1, 0}, {"NoCpuWinsNoLazyBase", 0, 1, 0, 1, 0, 0},
};

struct Case {
  int row;
  Setting s;
};
void PrintTo(const Case &c, std::ostream *os) { *os << kRows[c.row].name << "/" << c.s.name; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (int r = 0; r < (int)(sizeof kRows / sizeof kRows[0]); r++)
    for (const Setting &s : kSettings)
      for (int watch : {PLAT_WATCH_TRAP, PLAT_WATCH_KERNEL}) {
        Case c{r, s};
        c.s.watch = watch;
        out.push_back(c);
      }
  return out;
}

class Interleave : public ::testing::TestWithParam<Case> {};

TEST_P(Interleave, Row) {
  std::string why;
  run_row(kRows[GetParam().row], GetParam().s, &why);
  if (!why.empty()) GTEST_SKIP() << why;
}

INSTANTIATE_TEST_SUITE_P(Table, Interleave, ::testing::ValuesIn(cases()), [](const auto &info) {
  const Case &c = info.param;
  return std::string(kRows[c.row].name) + "_" + c.s.name + (c.s.watch == PLAT_WATCH_TRAP ? "_Trap" : "_Kernel");
});

}  // namespace
