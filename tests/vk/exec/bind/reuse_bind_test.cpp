// Binding the stored sets of a draw replayed from the reuse cache, on the software driver with
// validation on: the capture receives each set and what made each descriptor; binding a stored
// set again binds the set and offsets the draw path binds; the set the last replay bound is bound
// again while nothing it shows changed and the cache was not emptied; a uniform binding whose
// snapshot is gone refuses the replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/vk/exec/bind/cache_world.h"
#include "tests/vk/exec/reuse_bind/note_standin.h"
#include "tests/vk/exec/reuse_bind/snap_seam.h"

namespace {

VkBuffer g_buf;

// Uniform slots come from the uniform snapshot, which holds every bound block at its address
// within the rig's buffer; the support buffer and storage buffers as in the cache tests.
VkDescriptorBufferInfo snap_ubo(VkExec *ex, int st, int slot, int) {
  if (slot >= 3 && slot <= 20) {
    ubo_kind = RUK_UBO;
    return {g_buf, ex->ubo[st][slot - 3].addr, 256};
  }
  ubo_kind = RUK_STABLE;
  return {g_buf, 0, 256};
}
VkDescriptorBufferInfo support(VkExec *) { return {g_buf, 0, 256}; }
VkDescriptorBufferInfo ssbo(VkExec *, int, const GfxShaderRes *, int) { return {g_buf, 32768, 1024}; }

// One stored set: its descriptors as the capture saw them and what made each.
struct Stored {
  NoteSet set;
  std::vector<u8> kind, kst, kslot;
  RuSetMemo memo{};
};

class ReuseBind : public CacheWorld {
 protected:
  void SetUp() override {
    settings({{"KZV_BIND_SKIP", "0"}});
    CacheWorld::SetUp();
    if (!c) return;
    configure(kBindModes[4]);  // sets through the draw cache, written by templates
    g_buf = rig_.buf;
    const BindSeams s{snap_ubo, support, ssbo, bind_rig_alloc};
    bind_test_seams(&s);
    snapshots(true);
    new_cb();
  }
  void TearDown() override {
    note_arm(0);
    snap_seam_off();
    CacheWorld::TearDown();
  }
  // The uniform snapshot covers the rig's buffer, or nothing.
  void snapshots(bool on) {
    std::vector<SnapRange> r;
    if (on) r.push_back({0, 1 << 16, g_buf, 0, 1});
    snap_seam_on(r);
  }
  // Records the draw's binding under an armed capture; the sets as a later replay stores them.
  std::vector<Stored> capture(const VkPipeInfo &info) {
    note_arm(1);
    bind_resources(ex, &info);
    const NoteLog L = note_log();
    note_arm(0);
    log_ = L;
    std::vector<Stored> out;
    for (const NoteSet &s : L.set) {
      Stored st{s, std::vector<u8>(s.n), std::vector<u8>(s.n), std::vector<u8>(s.n)};
      for (const NoteDesc &d : L.desc)
        if (d.at >= s.at && d.at < s.at + s.n) {
          st.kind[d.at - s.at] = (u8)d.kind;
          st.kst[d.at - s.at] = (u8)d.st;
          st.kslot[d.at - s.at] = (u8)d.slot;
        }
      out.push_back(st);
    }
    return out;
  }
  int again(const VkPipeInfo &info, Stored &s) {
    std::vector<VkDescSlot> ds = s.set.ds;
    return ru_bind_set(ex, &info, s.set.s, ds.data(), s.set.n, s.set.i0, s.set.i1, s.kind.data(), s.kst.data(),
                       s.kslot.data(), 0, &s.memo);
  }
  NoteLog log_;
};

TEST_F(ReuseBind, TheCaptureReceivesEachSetAndWhatMadeEachDescriptor) {
  const VkPipeInfo &info = pipeline();
  bind_ubo(0, 3, 0x100);
  bind_ubo(1, 3, 0x200);
  bind_ubo(1, 4, 0x300);
  const std::vector<Stored> sets = capture(info);
  ASSERT_FALSE(sets.empty());
  u32 total = 0;
  for (const Stored &s : sets) {
    EXPECT_EQ(s.set.info, &info);
    EXPECT_EQ(s.set.ds.size(), s.set.n);
    total += s.set.n;
  }
  EXPECT_EQ(sets[0].set.s, 0u);
  EXPECT_EQ(sets[0].set.at, 0u);

  std::vector<std::vector<int>> made;
  for (const NoteDesc &d : log_.desc) made.push_back({d.kind, d.st, d.slot});
  std::sort(made.begin(), made.end());
  const std::vector<std::vector<int>> want = {
      {RUK_UBO, 0, 0}, {RUK_UBO, 1, 0}, {RUK_UBO, 1, 1}, {RUK_SUP, 0, 0}};
  EXPECT_EQ(made, want);
  for (const NoteDesc &d : log_.desc) EXPECT_LT(d.at, total);

  // Sampled textures by slot; the storage image as storage (such a draw is not stored).
  std::vector<std::vector<int>> slots;
  for (const NoteSlot &s : log_.slot) slots.push_back({s.kind, s.st, s.slot});
  EXPECT_NE(std::find(slots.begin(), slots.end(), std::vector<int>{0, 0, 0}), slots.end());
  EXPECT_NE(std::find(slots.begin(), slots.end(), std::vector<int>{0, 1, 0}), slots.end());
  int sampled = 0, storage = 0;
  for (const NoteTex &t : log_.tex) {
    EXPECT_EQ(t.h, rig_.tex_a);
    EXPECT_NE(t.image, VK_NULL_HANDLE);
    (t.storage ? storage : sampled)++;
  }
  EXPECT_GE(sampled, 2);
  EXPECT_EQ(storage, 1);
}

TEST_F(ReuseBind, AStoredSetBoundAgainIsTheSetTheDrawPathBindsThenTheMemo) {
  const VkPipeInfo &info = pipeline();
  bind_ubo(0, 3, 0x100);
  bind_ubo(1, 3, 0x200);
  bind_ubo(1, 4, 0x300);
  std::vector<Stored> sets = capture(info);
  ASSERT_FALSE(sets.empty());
  const VkDescriptorSet drawn = rig_.db->ds_bound[0];
  ASSERT_NE(drawn, VK_NULL_HANDLE);
  const std::vector<u32> dyn(DCB.dyn[0], DCB.dyn[0] + DCB.n[0]);

  // A later command buffer replays the draw.
  new_cb();
  EXPECT_EQ(again(info, sets[0]), 1);
  EXPECT_EQ(rig_.db->ds_bound[0], drawn);
  EXPECT_EQ(sets[0].memo.set, drawn);
  EXPECT_EQ(std::vector<u32>(DCB.dyn[0], DCB.dyn[0] + DCB.n[0]), dyn);

  // The next replay binds the remembered set; new uniform offsets alone do not change it.
  EXPECT_EQ(again(info, sets[0]), 2);
  EXPECT_EQ(rig_.db->ds_bound[0], VK_NULL_HANDLE) << "the draw after it binds its own sets";
  bind_ubo(1, 4, 0x400);
  EXPECT_EQ(again(info, sets[0]), 2);
  EXPECT_EQ(sets[0].memo.set, drawn);

  // The draw path binds the same set with the same offsets as the replay.
  vk_exec_draw_forget();
  bind_resources(ex, &info);
  EXPECT_EQ(rig_.db->ds_bound[0], drawn);
  EXPECT_EQ(DCB.dyn[0][DCB.n[0] - 1], 0x400u);
}

TEST_F(ReuseBind, AnEmptiedCacheEndsTheMemo) {
  const VkPipeInfo &info = pipeline();
  bind_ubo(0, 3, 0x100);
  bind_ubo(1, 3, 0x200);
  bind_ubo(1, 4, 0x300);
  std::vector<Stored> sets = capture(info);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(again(info, sets[0]), 1);
  // A destroy report for a handle the cache holds: the next request empties it.
  vk_destroy_note((u64)g_buf);
  bind_resources(ex, &info);
  EXPECT_EQ(again(info, sets[0]), 1) << "a set of an emptied cache is not bound again";
  EXPECT_EQ(again(info, sets[0]), 2);
}

TEST_F(ReuseBind, AUniformBindingWhoseSnapshotIsGoneRefusesTheReplay) {
  const VkPipeInfo &info = pipeline();
  bind_ubo(0, 3, 0x100);
  bind_ubo(1, 3, 0x200);
  std::vector<Stored> sets = capture(info);
  ASSERT_FALSE(sets.empty());
  new_cb();
  snapshots(false);
  const u64 cmds = dtl_rs ? dtl_rs->cmds : 0;
  EXPECT_EQ(again(info, sets[0]), 0);
  EXPECT_EQ(rig_.db->ds_bound[0], VK_NULL_HANDLE) << "nothing was bound";
  if (dtl_rs) EXPECT_EQ(dtl_rs->cmds, cmds);
  // A binding without a size has nothing to cover.
  snapshots(true);
  ex->ubo[1][0].size = 0;
  EXPECT_EQ(again(info, sets[0]), 0);
}

}  // namespace
