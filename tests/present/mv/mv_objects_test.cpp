// Object motion's bookkeeping: which pre-pass draws are captured, occurrence numbers in replay
// order whatever order the recording threads arrive in, and the pairing across frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/present/mv/mv_world.h"

namespace {

// A frame whose camera was taken from b (pend holds it) with depth image img(1) of 64 x 36.
void camera(const CamBlock *b, u64 frame) {
  // The captures below use a view built with the same arguments, so frame and depth target match
  // the camera's unless a test changes them.
  VkMvView v = draw_view(b, frame, 64, 36);
  vk_mv_draw(&v);
}

// A draw that passes every capture condition, so a test can break one at a time. The shader and
// layout values only need to be non-null.
VkMvDraw draw(u64 ibuf, int count) {
  VkMvDraw d{};
  d.vs = (const void *)0x10;
  d.lay = (VkPipelineLayout)(uintptr_t)0x20;
  d.ibuf = ibuf;
  d.count = count;
  d.instances = 1;
  d.triangles = 1;
  return d;
}

// Returns a copy, read without g_mv.ml; the annotation turns off the lock analysis for it. That
// holds only while no other thread records, as in these tests.
MvSlot slot_of(u64 frame) NO_THREAD_SAFETY_ANALYSIS { return g_mv.slot[frame % MV_SLOTS]; }

// Each row changes one property of an accepted draw, so a failure points to a single condition. An
// accepted capture returns its 6 commands, a refused one 0.
TEST(MvObjects, WhichDrawsAreCaptured) {
  CamBlock b = CamBlock::basic(64, 36);
  struct Row {
    const char *what;
    void (*change)(VkMvView &, VkMvDraw &);
    int captured;
  } rows[] = {
      {"a pre-pass draw", [](VkMvView &, VkMvDraw &) {}, 1},
      {"instanced", [](VkMvView &, VkMvDraw &d) { d.instances = 2; }, 0},
      {"not a triangle list", [](VkMvView &, VkMvDraw &d) { d.triangles = 0; }, 0},
      {"no depth writes", [](VkMvView &v, VkMvDraw &) { v.depth_write = 0; }, 0},
      {"another depth target", [](VkMvView &v, VkMvDraw &) { v.depth.image = img(2); }, 0},
      {"another depth width", [](VkMvView &v, VkMvDraw &) { v.depth.w = 32; }, 0},
      {"no depth target", [](VkMvView &v, VkMvDraw &) { v.depth = {}; }, 0},
      {"no vertex shader", [](VkMvView &, VkMvDraw &d) { d.vs = nullptr; }, 0},
      {"no layout", [](VkMvView &, VkMvDraw &d) { d.lay = VK_NULL_HANDLE; }, 0},
      {"no indices", [](VkMvView &, VkMvDraw &d) { d.count = 0; }, 0},
      {"another frame than the camera's", [](VkMvView &v, VkMvDraw &) { v.frame++; }, 0},
  };
  for (const Row &r : rows) {
    MvFakes fk;
    camera(&b, 5);
    VkMvView v = draw_view(&b, 5, 64, 36);
    VkMvDraw d = draw(0x1000, 36);
    r.change(v, d);
    EXPECT_EQ(vk_mv_capture(&v, &d), r.captured ? 6 : 0) << r.what;
    // A refused draw must leave neither a recorded capture nor a slot entry, so both are checked
    // along with the return value.
    EXPECT_EQ(fk.xfb_records, r.captured) << r.what;
    EXPECT_EQ(slot_of(5).n, r.captured) << r.what;
  }
  // Without object motion nothing is captured.
  MvFakes fk;
  fk.xfb = 0;
  camera(&b, 5);
  VkMvView v = draw_view(&b, 5, 64, 36);
  VkMvDraw d = draw(0x1000, 36);
  EXPECT_EQ(vk_mv_capture(&v, &d), 0);
}

// The two limits are tested apart: 2048 draws of 3 vertices use only 6144 of the 3145728 vertices,
// and the second block reaches the vertex limit with two captures.
TEST(MvObjects, SlotLimits) {
  CamBlock b = CamBlock::basic(64, 36);
  {
    MvFakes fk;
    camera(&b, 7);
    VkMvView v = draw_view(&b, 7, 64, 36);
    for (int i = 0; i < 2048; i++) {
      // Index addresses 16 bytes apart make these different draws; 2048 repeats of one would not
      // fit the 256 occurrence numbers in a key's low byte.
      VkMvDraw d = draw(0x1000 + 16 * (u64)i, 3);
      ASSERT_EQ(vk_mv_capture(&v, &d), 6) << i;
    }
    VkMvDraw d = draw(0x9000000, 3);
    EXPECT_EQ(vk_mv_capture(&v, &d), 0);  // the 2049th
    EXPECT_EQ(slot_of(7).n, 2048);
  }
  {
    MvFakes fk;
    camera(&b, 7);
    VkMvView v = draw_view(&b, 7, 64, 36);
    VkMvDraw big = draw(0x1000, 0x300000 - 3);
    EXPECT_EQ(vk_mv_capture(&v, &big), 6);
    VkMvDraw more = draw(0x2000, 6);
    EXPECT_EQ(vk_mv_capture(&v, &more), 0);  // would pass 3145728 vertices
    // The refused draw must not use up space: 3 vertices are still free, so this one fits exactly,
    // becomes capture 1 and starts at 0x300000 - 3.
    VkMvDraw fits = draw(0x3000, 3);
    EXPECT_EQ(vk_mv_capture(&v, &fits), 6);
    EXPECT_EQ(slot_of(7).used, 0x300000u);
    EXPECT_EQ(slot_of(7).caps[1].first, 0x300000u - 3);
  }
}

TEST(MvObjects, PositionsFromTheObjectBlock) {
  CamBlock b = CamBlock::basic(64, 36);
  MvFakes fk;
  camera(&b, 3);
  alignas(16) float obj[48] = {};
  // The position is the fourth value of each of the first three rows of four floats, hence indices
  // 3, 7 and 11.
  obj[3] = 11, obj[7] = -2, obj[11] = 40;
  VkMvView v = draw_view(&b, 3, 64, 36);
  // The address is an ordinary pointer to obj, whose 48 floats make the 192 bytes an object block
  // needs. One byte less and the draw is still captured, but without a position.
  v.ub3 = {(u64)(uintptr_t)obj, 192};
  VkMvDraw d = draw(0x1000, 36);
  ASSERT_EQ(vk_mv_capture(&v, &d), 6);
  v.ub3.size = 191;  // not an object block
  ASSERT_EQ(vk_mv_capture(&v, &d), 6);
  const MvSlot s = slot_of(3);
  ASSERT_EQ(s.n, 2);
  EXPECT_EQ(s.caps[0].has_t, 1);
  EXPECT_EQ(s.caps[0].t[0], 11);
  EXPECT_EQ(s.caps[0].t[1], -2);
  EXPECT_EQ(s.caps[0].t[2], 40);
  EXPECT_EQ(s.caps[1].has_t, 0);
  // Two identical draws: occurrences 0 and 1 of one geometry key.
  EXPECT_EQ(s.caps[0].key >> 8, s.caps[1].key >> 8);
  EXPECT_EQ(s.caps[0].key & 0xFF, 0u);
  EXPECT_EQ(s.caps[1].key & 0xFF, 1u);
}

// Captures of one frame: draws (geometry, count, optional position) at op positions.
struct Obj {
  u64 geom;
  u32 count;
  int has_t;
  float x;
};
// Builds a slot as recording threads would fill it: arrival lists indices into objs, and
// occurrence numbers and vertex offsets follow that order. If object 3 arrives before object 0 of
// the same mesh, it gets occurrence 0 until mv_slot_settle renumbers by op order.
MvSlot make_slot(const std::vector<Obj> &objs, const std::vector<int> &arrival) {
  MvSlot s{};
  u32 used = 0;
  for (int i : arrival) {
    const Obj &o = objs[(size_t)i];
    MvCap c{};
    // The last two arguments are fixed, so only mesh and vertex count tell keys apart.
    const u64 g = mv_geom_key(o.geom, o.count, 0, 0x7000);
    u64 occ = 0;
    for (int k = 0; k < s.n; k++)
      if ((s.caps[k].key & ~0xFFull) == g) occ++;
    // The geometry key has its low byte clear, which leaves room for up to 256 occurrences.
    c.key = g | occ;
    c.first = used;
    c.count = o.count;
    c.has_t = (u8)o.has_t;
    c.t[0] = o.x;
    // The op position comes from the index in objs, not from arrival, and so gives settling the
    // true order to restore.
    c.order = (9ull << 24) | (u64)(100 + i);
    used += o.count;
    s.caps[s.n++] = c;
  }
  s.used = used;
  return s;
}

TEST(MvObjects, OccurrencesFollowOpOrderNotArrival) {
  // Two cars of the same mesh and a track piece; recorded by workers in a scrambled order.
  const std::vector<Obj> objs = {{0xA0, 300, 0, 0}, {0xB0, 90, 0, 0}, {0xA0, 300, 0, 0}, {0xA0, 300, 0, 0}};
  MvSlot serial = make_slot(objs, {0, 1, 2, 3});
  mv_slot_settle(&serial);
  // The fixed seed makes a failing round t repeatable.
  std::mt19937 rng(7);
  for (int t = 0; t < 20; t++) {
    std::vector<int> order = {0, 1, 2, 3};
    std::shuffle(order.begin(), order.end(), rng);
    MvSlot chunked = make_slot(objs, order);
    mv_slot_settle(&chunked);
    ASSERT_EQ(chunked.n, serial.n);
    for (int i = 0; i < serial.n; i++) {
      EXPECT_EQ(chunked.caps[i].key, serial.caps[i].key) << t << " " << i;
      EXPECT_EQ(chunked.caps[i].order, serial.caps[i].order) << t << " " << i;
    }
    // And therefore the same pairing against the previous frame.
    MvSlot prev = make_slot(objs, {0, 1, 2, 3});
    mv_slot_settle(&prev);
    int a[4], b[4], ra, rb;
    mv_pair(&serial, &prev, a, &ra);
    mv_pair(&chunked, &prev, b, &rb);
    // Both slots hold the same objects as prev, so each capture must find a partner; a -1 here
    // would index outside caps.
    for (int i = 0; i < 4; i++) EXPECT_EQ(prev.caps[a[i]].order, prev.caps[b[i]].order) << t << " " << i;
  }
}

TEST(MvObjects, PairingTable) {
  // When one overtakes, the x values 20.5 and 10.5 lie nearest to the previous 20 and 10, so the
  // partners are 1 and 0. Both differ from the draw-order partner, which gives reordered 2. The
  // same values with has_t 0 are ignored and pair as 0 and 1.
  struct Row {
    const char *what;
    std::vector<Obj> prev, cur;
    std::vector<int> want;  // index into prev per cur capture, -1 none
    int reordered;
  } rows[] = {
      {"identical draws pair in order", {{1, 30, 0, 0}, {1, 30, 0, 0}}, {{1, 30, 0, 0}, {1, 30, 0, 0}}, {0, 1}, 0},
      {"one overtakes: positions win over draw order",
       {{1, 30, 1, 10}, {1, 30, 1, 20}},
       {{1, 30, 1, 20.5f}, {1, 30, 1, 10.5f}},
       {1, 0},
       2},
      {"without positions draw order counts",
       {{1, 30, 0, 10}, {1, 30, 0, 20}},
       {{1, 30, 0, 20.5f}, {1, 30, 0, 10.5f}},
       {0, 1},
       0},
      {"another vertex count is another object", {{1, 30, 0, 0}}, {{1, 33, 0, 0}}, {-1}, 0},
      {"another mesh", {{1, 30, 0, 0}}, {{2, 30, 0, 0}}, {-1}, 0},
      {"an object new this frame", {{1, 30, 0, 0}}, {{1, 30, 0, 0}, {1, 30, 0, 0}}, {0, -1}, 0},
      {"nothing before", {}, {{1, 30, 1, 0}}, {-1}, 0},
  };
  for (const Row &r : rows) {
    std::vector<int> pi(r.prev.size()), ci(r.cur.size());
    // Arrival in list order already numbers occurrences in op order, so these slots need no
    // settling before they are paired.
    for (size_t i = 0; i < pi.size(); i++) pi[i] = (int)i;
    for (size_t i = 0; i < ci.size(); i++) ci[i] = (int)i;
    MvSlot prev = make_slot(r.prev, pi), cur = make_slot(r.cur, ci);
    // No row expects -1 for re, so a count that mv_pair failed to write would show.
    int out[8], re = -1;
    mv_pair(&cur, &prev, out, &re);
    for (size_t i = 0; i < r.want.size(); i++) EXPECT_EQ(out[i], r.want[i]) << r.what << " " << i;
    EXPECT_EQ(re, r.reordered) << r.what;
  }
}

}  // namespace
