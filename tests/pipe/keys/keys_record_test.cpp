// The checks every loaded record passes, the reading of a key file's bytes and the seen set.
#include <cmath>
#include <cstring>
#include <functional>

#include "gfx/vk/device/vk_device.h"
#include "tests/pipe/keys/keys_world.h"

namespace {

struct RecCase {
  const char *name;
  std::function<void(KeyRec &)> damage;
};

void put(KeyRec &r, size_t at, u8 v) { reinterpret_cast<u8 *>(&r)[at] = v; }

const RecCase kBadRecords[] = {
    {"has_fs_two", [](KeyRec &r) { r.has_fs = 2; }},
    {"pad_set", [](KeyRec &r) { r.pad = 1; }},
    {"vs_id_zero", [](KeyRec &r) { memset(r.vs, 0, 32); }},
    {"fs_id_without_has_fs", [](KeyRec &r) { r.has_fs = 0; }},
    {"has_fs_without_fs_id", [](KeyRec &r) { memset(r.fs, 0, 32); }},
    {"vs_pointer", [](KeyRec &r) { put(r, 72, 0x40); }},
    {"fs_pointer", [](KeyRec &r) { put(r, 87, 0x7f); }},
    {"mesh_pointer", [](KeyRec &r) { put(r, 424, 1); }},
    {"reserved_byte", [](KeyRec &r) { put(r, 219, 1); }},
    {"negative_colour_format", [](KeyRec &r) { r.s.color_fmt[3] = -1; }},
    {"negative_depth_format", [](KeyRec &r) { r.s.depth_fmt = -7; }},
    {"samples_three", [](KeyRec &r) { r.s.samples = 3; }},
    {"samples_128", [](KeyRec &r) { r.s.samples = 128; }},
    {"primitive_15", [](KeyRec &r) { r.s.prim = 15; }},
    {"depth_clamp_two", [](KeyRec &r) { r.s.depth_clamp = 2; }},
    {"y_flip_two", [](KeyRec &r) { r.s.y_flip = 2; }},
    {"primitive_restart", [](KeyRec &r) { r.s.prim_restart = 1; }},
    {"feedback_four", [](KeyRec &r) { r.s.feedback = 4; }},
    {"alpha_ref_nan", [](KeyRec &r) { r.s.alpha_ref = NAN; }},
    {"blend_high_bit", [](KeyRec &r) { r.s.blend[5].w |= 1ull << 37; }},
    {"colour_high_bit", [](KeyRec &r) { r.s.color.w |= 1u << 16; }},
    {"ms_enable_two", [](KeyRec &r) { r.s.ms.enable = 2; }},
    {"ms_raster_samples_17", [](KeyRec &r) { r.s.ms.raster_samples = 17; }},
    {"poly_high_bit", [](KeyRec &r) { r.s.poly.w |= 1u << 8; }},
    {"ds_high_bit", [](KeyRec &r) { r.s.ds.w |= 1ull << 39; }},
    {"vertex_format_unlisted", [](KeyRec &r) { r.s.vattr[2] = 49; }},
    {"vertex_format_beyond_table", [](KeyRec &r) { r.s.vattr[15] = 200 | (4u << 8); }},
};

void PrintTo(const RecCase &c, std::ostream *os) { *os << c.name; }

class BadRecord : public ::testing::TestWithParam<RecCase> {};

TEST_P(BadRecord, IsRefusedAndDroppedFromTheFile) {
  KeyRec good = test_rec(1);
  ASSERT_EQ(keyrec_problem(&good), nullptr);
  KeyRec bad = good;
  GetParam().damage(bad);
  EXPECT_NE(keyrec_problem(&bad), nullptr);
  // Between two good records it is the one left out.
  std::vector<u8> b = key_file({test_rec(2), bad, test_rec(3)});
  KeysParsed kp;
  ASSERT_EQ(keys_parse(b.data(), b.size(), VK_FEEDBACK_LAYOUT, &kp), 1);
  EXPECT_EQ(kp.header_ok, 1);
  EXPECT_EQ(kp.whole, 1);
  EXPECT_EQ(kp.bad, 1u);
  ASSERT_EQ(kp.n, 2u);
  KeyRec r2 = test_rec(2), r3 = test_rec(3);
  EXPECT_EQ(memcmp(&kp.recs[0], &r2, sizeof r2), 0);
  EXPECT_EQ(memcmp(&kp.recs[1], &r3, sizeof r3), 0);
  free(kp.recs);
}

INSTANTIATE_TEST_SUITE_P(Keys, BadRecord, ::testing::ValuesIn(kBadRecords),
                         [](const ::testing::TestParamInfo<RecCase> &i) { return std::string(i.param.name); });

TEST(KeysRecord, TheStatesARunNotesPassTheChecks) {
  for (int seed = 0; seed < 40; ++seed) {
    KeyRec r = test_rec(seed, seed % 2);
    EXPECT_EQ(keyrec_problem(&r), nullptr) << seed;
  }
  // Every listed vertex format at any offset and stream, and the largest sample counts.
  KeyRec r = test_rec(7);
  r.s.vattr[0] = 154 | (0x7FFFFu << 8) | (15u << 27) | VK_VATTR_OFF;
  r.s.vattr[1] = 108;
  r.s.samples = 64;
  r.s.feedback = 3;
  EXPECT_EQ(keyrec_problem(&r), nullptr);
}

TEST(KeysRecord, FeedbackBitsAreKeptOnlyWithTheFeedbackLayout) {
  KeyRec r = test_rec(4);
  r.s.feedback = 3;
  std::vector<u8> b = key_file({r});
  for (int mode : {(int)VK_FEEDBACK_OFF, 1, (int)VK_FEEDBACK_LAYOUT}) {
    KeysParsed kp;
    ASSERT_EQ(keys_parse(b.data(), b.size(), mode, &kp), 1);
    ASSERT_EQ(kp.n, 1u);
    EXPECT_EQ(kp.recs[0].s.feedback, mode == VK_FEEDBACK_LAYOUT ? 3 : 0) << mode;
    free(kp.recs);
  }
}

TEST(KeysRecord, ATailThatIsNotAWholeRecordIsCutOff) {
  std::vector<u8> b = key_file({test_rec(1), test_rec(2), test_rec(3)});
  b.resize(b.size() + 100, 0x5a);
  KeysParsed kp;
  ASSERT_EQ(keys_parse(b.data(), b.size(), 0, &kp), 1);
  EXPECT_EQ(kp.header_ok, 1);
  EXPECT_EQ(kp.whole, 0);
  EXPECT_EQ(kp.n, 3u);
  EXPECT_EQ(kp.bad, 0u);
  free(kp.recs);
}

TEST(KeysRecord, HeadersOfAnotherFormatLoadNothing) {
  std::vector<u8> good = key_file({test_rec(1)});
  std::vector<std::vector<u8>> bad;
  bad.push_back(key_file({test_rec(1)}, 4));
  bad.push_back(good);
  bad.back()[0] = 'X';
  bad.push_back(good);
  bad.back()[12] = 0xB1;  // record size 433
  bad.push_back(std::vector<u8>(good.begin(), good.begin() + 15));
  for (size_t i = 0; i < bad.size(); ++i) {
    KeysParsed kp;
    ASSERT_EQ(keys_parse(bad[i].data(), bad[i].size(), 0, &kp), 1);
    EXPECT_EQ(kp.header_ok, 0) << i;
    EXPECT_EQ(kp.n, 0u) << i;
    EXPECT_EQ(kp.recs, nullptr) << i;
  }
}

TEST(KeysSeen, GrowsPastItsFirstCapacityAndKeepsEveryHash) {
  SeenSet s{};
  const size_t n = 5000;  // past 4096 slots at a load of one half
  for (size_t i = 1; i <= n; ++i) ASSERT_EQ(seen_add(&s, i * 0x9E3779B97F4A7C15ull), 1) << i;
  EXPECT_GE(s.cap, 2 * n + 2);
  EXPECT_EQ(s.cap & (s.cap - 1), 0u);
  for (size_t i = 1; i <= n; ++i) {
    ASSERT_EQ(seen_has(&s, i * 0x9E3779B97F4A7C15ull), 1) << i;
    ASSERT_EQ(seen_add(&s, i * 0x9E3779B97F4A7C15ull), 0) << i;
  }
  EXPECT_EQ(seen_has(&s, 12345), 0);
  EXPECT_EQ(s.n, n);
  seen_free(&s);
}

TEST(KeysPaths, KeyFileAndMarkerSitBesideTheCache) {
  char out[256];
  keys_path_of("/games/t/pipeline-cache.bin", out, sizeof out);
  EXPECT_STREQ(out, "/games/t/pipeline-keys.bin");
  keys_path_of("cache.bin", out, sizeof out);
  EXPECT_STREQ(out, "pipeline-keys.bin");
  keys_path_of("C:\\g\\c.bin", out, sizeof out);
  EXPECT_STREQ(out, "C:\\g\\pipeline-keys.bin");
  prewarm_mark("/a.b/pipeline-keys.bin", out, sizeof out);
  EXPECT_STREQ(out, "/a.b/pipeline-keys.prewarm");
  VkPhysicalDeviceProperties p{};
  p.vendorID = 0x10005;
  p.deviceID = 0xab;
  p.driverVersion = 42;
  memset(p.deviceName, 'x', sizeof p.deviceName - 1);
  prewarm_mark_text(&p, out, sizeof out);
  EXPECT_EQ(strncmp(out, "10005:00ab xxx", 14), 0) << out;
  EXPECT_LE(strlen(out), 319u);
}

}  // namespace
