// Draws looked up, captured, stored and emitted again through the recorder.
#include <string>
#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/exec/reuse/reuse_rig.h"

namespace {

using Calls = std::vector<std::string>;

// draw() returns 0 when the draw path recorded the draw and 1 when stored packets were emitted
// instead. The first draw is captured and stored, and submission() starts the next generation, in
// which the equal draw can hit.
TEST_F(ReuseRig, AnEqualDrawOfTheNextSubmissionEmitsOnlyWhatChanged) {
  submission();
  EXPECT_EQ(draw(3), 0);
  EXPECT_EQ(ru_rs.armed, 1u);
  EXPECT_EQ(ru_rs.stored, 1u);
  EXPECT_EQ(made(), (Calls{"cull 2", "draw 3"}));
  submission();
  // Both counters are read before the hit, because the first draw has already raised them.
  const u64 draws = vk_exec_frame_cur->draws;
  const i32 recorded = ex.recorded;
  EXPECT_EQ(draw(3), 1);
  EXPECT_EQ(ru_rs.hits, 1u);
  // The cull mode is still set: only the draw packet goes out.
  EXPECT_EQ(made(), (Calls{"draw 3"}));
  EXPECT_EQ(vk_exec_frame_cur->draws, draws + 1);
  EXPECT_EQ(ex.recorded, recorded + 2);  // two packets, no sets
  // After a hit all fixed state counts as dirty, so the next draw that takes the draw path records
  // it again and relies on nothing from before.
  EXPECT_EQ(ex.dirty, (u32)VK_EXEC_DIRTY_ALL);
  // Another draw is a key of its own.
  EXPECT_EQ(draw(4), 0);
  // The two misses without an entry are the very first draw and this one.
  EXPECT_EQ(ru_rs.miss_none, 2u);
}

// set changes one condition after an equal draw has been stored, so a missing hit can only come
// from that condition.
struct Blocked {
  const char *name;
  void (*set)(VkExec *ex);
};

class NeverLookedUp : public ReuseRig, public ::testing::WithParamInterface<Blocked> {};

TEST_P(NeverLookedUp, NeitherFoundNorCaptured) {
  submission();
  ASSERT_EQ(draw(3), 0);
  ASSERT_EQ(ru_rs.stored, 1u);
  submission();
  GetParam().set(&ex);
  EXPECT_EQ(draw(3), 0);
  EXPECT_EQ(ru_rs.hits, 0u);
  EXPECT_EQ(ru_rs.armed, 1u) << "no second capture";
  // The sum is still the single miss of the first draw: a blocked draw is turned away before the
  // lookup and counts as no miss.
  EXPECT_EQ(ru_rs.miss_none + ru_rs.miss_inputs, 1u) << "not looked up";
  // The flag is a global and would keep blocking reuse in later tests if it stayed armed.
  vk_mv_armed.store(-1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeverLookedUp,
    ::testing::Values(Blocked{"outside_a_pass", [](VkExec *ex) { ex->in_pass = 0; }},
                      Blocked{"rendering_disabled", [](VkExec *ex) { ex->render_disabled = 1; }},
                      Blocked{"buffer_not_owned",
                              [](VkExec *ex) { ex->cb = reinterpret_cast<VkCommandBuffer>(0xD0D0); }},
                      // A reused draw would pass the motion-vector hooks by.
                      Blocked{"motion_vectors_armed", [](VkExec *) { vk_mv_armed.store(1); }}),
    [](const ::testing::TestParamInfo<Blocked> &i) { return std::string(i.param.name); });

// ru_note_fbl notes a mask of the attachments the draw samples, and a hit is refused if fb_dirty
// shares a bit with it. The noted 1 collides with fb_dirty 1 but not with 2.
TEST_F(ReuseRig, FeedbackLoopReadsOfWrittenAttachmentsBlockAHit) {
  submission();
  ASSERT_EQ(draw(3, [] { ru_note_fbl(1); }), 0);
  submission();
  ex.fb_dirty = 1;  // colour 0 written since the barrier, and the draw reads it
  EXPECT_EQ(draw(3, [] { ru_note_fbl(1); }), 0);
  EXPECT_EQ(ru_rs.hits, 0u);
  EXPECT_EQ(ru_rs.miss_inputs, 1u) << "the key was seen";
  submission();
  ex.fb_dirty = 2;  // another attachment
  EXPECT_EQ(draw(3), 1);
}

// A destroyed object, or an optimised pipeline swapped in for a fast-linked one (the stored
// packets would keep binding the fast one), makes every older entry miss.
TEST_F(ReuseRig, ADestroyedObjectOrASwappedPipelineMakesOlderEntriesMiss) {
  // gen points to the global generation counter that the case raises between storing and looking
  // up.
  struct Case {
    const char *name;
    std::atomic<u64> *gen;
  };
  for (const Case &c : {Case{"destroyed object", &vk_destroy_gen}, Case{"swapped pipeline", &vk_pipeline_swap_gen}}) {
    SCOPED_TRACE(c.name);
    // Both cases run in the same rig, so the misses are counted from here.
    const u64 misses = ru_rs.miss_destroy;
    submission();
    // The result is left unchecked: in the second case the entry stored at the end of the first
    // one is still there and this draw already hits.
    draw(3);
    submission();
    ASSERT_EQ(draw(3), 1) << "an entry to miss";
    (*c.gen)++;
    submission();
    EXPECT_EQ(draw(3), 0);
    EXPECT_EQ(ru_rs.miss_destroy - misses, 1u);
    // The miss has stored a new entry under the raised counter, which must be valid again.
    submission();
    EXPECT_EQ(draw(3), 1) << "the entry stored after the change";
  }
}

// The counters of the statistics lines: key and lookup, validity and set checks of looked-up
// draws; lookup to an armed capture and its end; a hit's phases, which add up to the hit.
TEST_F(ReuseRig, LookupsCapturesAndHitsAreTimed) {
  submission();
  ASSERT_EQ(draw(3), 0);
  EXPECT_GT(ru_rs.klap, 0u);
  EXPECT_GT(ru_rs.alap, 0u);
  EXPECT_GT(ru_rs.slap, 0u);
  EXPECT_EQ(ru_rs.tsc[1], 0u) << "no hit yet";
  submission();
  ASSERT_EQ(draw(3), 1);
  EXPECT_GT(ru_rs.vlap[0], 0u);
  EXPECT_GT(ru_rs.tsc[0], 0u);
  EXPECT_GT(ru_rs.tsc[1], 0u);
  // The sum has to match exactly, so a phase added to a hit needs its own place in lap or this
  // check fails.
  u64 laps = 0;
  for (u64 l : ru_rs.lap) laps += l;
  EXPECT_EQ(laps, ru_rs.tsc[1]);
  EXPECT_GT(ru_rs.lap[2], 0u) << "the window was emitted";
}

// An entry can be found up to 10 generations after its last use and is gone at 11. The second hit
// comes 20 generations after the capture, which works only because the first hit renewed the
// entry.
TEST_F(ReuseRig, AHitMovesTheEntryIntoTheCurrentGeneration) {
  submission();
  ASSERT_EQ(draw(3), 0);
  for (int i = 0; i < 10; i++) submission();
  EXPECT_EQ(draw(3), 1) << "10 generations on";
  for (int i = 0; i < 10; i++) submission();
  EXPECT_EQ(draw(3), 1) << "20 generations after the capture, 10 after the hit";
  for (int i = 0; i < 11; i++) submission();
  EXPECT_EQ(draw(3), 0) << "11 generations after the last hit";
  // Only the first draw and the last one found no entry.
  EXPECT_EQ(ru_rs.miss_none, 2u);
}

const VkPipeInfo kNoTemplate{};
VkPipeInfo with_template() {
  VkPipeInfo i{};
  i.bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  i.tpl[0] = reinterpret_cast<VkDescriptorUpdateTemplate>(0x7E1);
  return i;
}
const VkPipeInfo kTemplate = with_template();
// Large enough for the case that passes 97 descriptors.
VkDescSlot slots[100];

// notes runs while the draw is being captured and reports what it uses; why is the index into
// ru_rs.bad that must be counted.
struct Uncached {
  const char *name;
  void (*notes)();
  int why;
};

class LeftUncached : public ReuseRig, public ::testing::WithParamInterface<Uncached> {};

TEST_P(LeftUncached, CountedUnderItsReasonAndNeverHit) {
  submission();
  ASSERT_EQ(draw(3, GetParam().notes), 0);
  // Exactly one, even where notes reports several problems or goes over a limit: a draw is counted
  // once.
  EXPECT_EQ(ru_rs.bad[GetParam().why], 1u);
  EXPECT_EQ(ru_rs.stored, 0u);
  submission();
  EXPECT_EQ(draw(3), 0);
  EXPECT_EQ(ru_rs.hits, 0u);
  // Both draws missed for want of an entry, which shows that the refused capture left nothing
  // behind.
  EXPECT_EQ(ru_rs.miss_none, 2u);
}

// The 49 memory ranges and 65 bindings are one more than the 48 and 64 that the next test still
// stores.
INSTANTIATE_TEST_SUITE_P(
    Table, LeftUncached,
    ::testing::Values(
        Uncached{"storage_image", [] { ru_note_tex(5, reinterpret_cast<VkImage>(0x1A), 1); }, RU_BAD_STORAGE_IMAGE},
        Uncached{"set_without_template", [] { ru_note_set(&kNoTemplate, 0, slots, 1, 0, 0, 0); }, RU_BAD_NO_TEMPLATE},
        Uncached{"scratch_index", [] { ru_note_bad(RU_BAD_SCRATCH_INDEX); }, RU_BAD_SCRATCH_INDEX},
        Uncached{"uniform_copy_first_reason_wins",
                 [] {
                   // The second reason must not replace the first or be counted beside it.
                   ru_note_bad(RU_BAD_SCRATCH_COPY);
                   ru_note_bad(RU_BAD_WRITTEN);
                 },
                 RU_BAD_SCRATCH_COPY},
        Uncached{"unresolved_memory", [] { ru_note_mem(0x1000, 16, nullptr, 0); }, RU_BAD_TOO_MANY},
        Uncached{"memory_ranges_49",
                 [] {
                   // The addresses advance by the range size of 16, so the ranges adjoin without
                   // being equal, and each still counts towards the limit.
                   VkMemSpan sp{};
                   for (int i = 0; i < 49; i++) ru_note_mem(0x1000 + 16 * (u64)i, 16, &sp, 1);
                 },
                 RU_BAD_TOO_MANY},
        Uncached{"textures_65",
                 [] {
                   for (int i = 0; i < 65; i++) ru_note_tex(0, reinterpret_cast<VkImage>(0x100 + i), 0);
                 },
                 RU_BAD_TOO_MANY},
        Uncached{"bindings_65",
                 [] {
                   for (int i = 0; i < 65; i++) ru_note_slot(0, 1, i);
                 },
                 RU_BAD_TOO_MANY},
        Uncached{"sets_3",
                 [] {
                   for (int i = 0; i < 3; i++) ru_note_set(&kTemplate, 0, slots, 1, 0, 0, 0);
                 },
                 RU_BAD_TOO_MANY},
        Uncached{"descriptors_97", [] { ru_note_set(&kTemplate, 0, slots, 97, 0, 0, 0); }, RU_BAD_TOO_MANY},
        Uncached{"descriptor_position_1024", [] { ru_note_desc(1024, 1, 0, 0); }, RU_BAD_TOO_MANY}),
    [](const ::testing::TestParamInfo<Uncached> &i) { return std::string(i.param.name); });

// Both limits are reached exactly and in the same draw, so they are counted separately: 48 ranges
// and 64 bindings do not add up to too many.
TEST_F(ReuseRig, JustUnderTheLimitsTheDrawIsStored) {
  submission();
  ASSERT_EQ(draw(3, [] {
    VkMemSpan sp{};
    for (int i = 0; i < 48; i++) ru_note_mem(0x1000 + 16 * (u64)i, 16, &sp, 1);
    for (int i = 0; i < 64; i++) ru_note_slot(0, 1, i);
  }), 0);
  EXPECT_EQ(ru_rs.stored, 1u);
}

TEST_F(ReuseRig, StoreModeNeverReplays) {
  mode("store");
  for (int i = 0; i < 3; i++) {
    submission();
    EXPECT_EQ(draw(3), 0);
  }
  EXPECT_EQ(ru_rs.hits, 0u);
  // Every draw is captured anew although an equal one is already stored.
  EXPECT_EQ(ru_rs.stored, 3u);
  // The cull mode appears each time because the draw path ran, unlike the hit in the first test,
  // which left it out.
  EXPECT_EQ(made(), (Calls{"cull 2", "draw 3", "cull 2", "draw 3", "cull 2", "draw 3"}));
}

TEST_F(ReuseRig, CheckModeComparesTheRecordingWithTheStoredPackets) {
  mode("check");
  submission();
  ASSERT_EQ(draw(3), 0);
  submission();
  // The capture spans the matching and the differing draw; the line looked for below comes from
  // the second.
  testing::internal::CaptureStderr();
  EXPECT_EQ(draw(3), 0) << "check mode records the draw";
  EXPECT_EQ(ru_rs.check_ok, 1u);
  EXPECT_EQ(ru_rs.check_bad, 0u);
  submission();
  // The draw path records something else for the same key.
  EXPECT_EQ(draw(3, nullptr, VK_CULL_MODE_FRONT_BIT), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ru_rs.check_bad, 1u);
  EXPECT_EQ(ru_rs.hits, 0u);
  EXPECT_EQ(ru_rs.stored, 1u) << "a checked draw is not stored again";
  // Both recordings are 5 words long and first differ at word 1, the cull mode: 0x2 (back) was
  // stored and 0x1 (front) has just been recorded.
  const std::string want = std::string("vk_reuse check: a hit's packets differ from its replay: 5/5 words, first "
                                       "difference at word 1 (") +
                           rec_op_name(R_SetCullMode) + " word 1; cached 0x2, replayed 0x1)";
  EXPECT_NE(log.find(want), std::string::npos) << log;
  // What goes out is the fresh recording and not the stored one, so the last draw shows cull 1.
  EXPECT_EQ(made(), (Calls{"cull 2", "draw 3", "cull 2", "draw 3", "cull 1", "draw 3"}));
}

TEST_F(ReuseRig, CheckModeLogsTheFirstTwentyDifferences) {
  mode("check");
  submission();
  ASSERT_EQ(draw(3), 0);
  submission();
  testing::internal::CaptureStderr();
  // Checked draws do not replace the entry, so all 25 are compared with the stored cull mode and
  // each one differs.
  for (int i = 0; i < 25; i++) draw(3, nullptr, VK_CULL_MODE_FRONT_BIT);
  const std::string log = testing::internal::GetCapturedStderr();
  // The counter goes on past the 20 logged lines.
  EXPECT_EQ(ru_rs.check_bad, 25u);
  size_t n = 0;
  for (size_t at = log.find("vk_reuse check: "); at != std::string::npos; at = log.find("vk_reuse check: ", at + 1)) n++;
  EXPECT_EQ(n, 20u);
}

}  // namespace
