// The checks every loaded record passes, the reading of a key file's bytes and the seen set.
#include <cmath>
#include <cstring>
#include <functional>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "tests/pipe/keys/keys_world.h"

namespace {

// Each damage function edits a copy of a record that passes, so a case breaks one rule at a time.
// The name also ends up in the gtest test name, so it has to be unique and made of letters, digits
// and underscores.
struct RecCase {
  const char *name;
  std::function<void(KeyRec &)> damage;
};

// Writes one byte by its offset in the record, which reaches bytes inside pointers and reserved
// space. Nothing checks the bound: a record is 432 bytes, so 424 starts its last eight and 431 is
// the highest valid offset.
void put(KeyRec &r, size_t at, u8 v) { reinterpret_cast<u8 *>(&r)[at] = v; }

// Several values sit just outside what the checks accept. Primitive 15 fails while 0 to 14 pass,
// feedback 4 fails while 3 passes, and samples fail both at 3 and at 128 while 64 passes. If an
// accepted range grows, the matching case here has to move with it.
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

// gtest finds this overload through the argument's namespace and prints the case name in failures.
// It must stay in the same namespace as the struct, or gtest falls back to dumping the parameter's
// bytes.
void PrintTo(const RecCase &c, std::ostream *os) { *os << c.name; }

class BadRecord : public ::testing::TestWithParam<RecCase> {};

TEST_P(BadRecord, IsRefusedAndDroppedFromTheFile) {
  KeyRec good = test_rec(1);
  // The undamaged record has to pass first; otherwise a refusal below could come from the record
  // itself and not from the damage.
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
  // The damaged record is counted but does not stop the reading: three whole records go in, bad
  // becomes 1 and n becomes 2. The survivors are packed in file order, so the third record of the
  // file lands at recs[1].
  EXPECT_EQ(kp.bad, 1u);
  ASSERT_EQ(kp.n, 2u);
  KeyRec r2 = test_rec(2), r3 = test_rec(3);
  // The whole struct is compared byte for byte, padding included, so the reader must hand back
  // exactly what was written and test_rec must give the same bytes for the same seed.
  EXPECT_EQ(memcmp(&kp.recs[0], &r2, sizeof r2), 0);
  EXPECT_EQ(memcmp(&kp.recs[1], &r3, sizeof r3), 0);
  // keys_parse hands the record array to its caller, who releases it with free, not delete.
  free(kp.recs);
}

INSTANTIATE_TEST_SUITE_P(Keys, BadRecord, ::testing::ValuesIn(kBadRecords),
                         [](const ::testing::TestParamInfo<RecCase> &i) { return std::string(i.param.name); });

TEST(KeysRecord, TheStatesARunNotesPassTheChecks) {
  // Forty seeds run through the primitives 0 to 14 at least twice. Odd seeds carry a fragment
  // shader and even ones do not, so both forms of the record are checked.
  for (int seed = 0; seed < 40; ++seed) {
    KeyRec r = test_rec(seed, seed % 2);
    EXPECT_EQ(keyrec_problem(&r), nullptr) << seed;
  }
  // Every listed vertex format at any offset and stream, and the largest sample counts.
  KeyRec r = test_rec(7);
  // The format fills the low 8 bits, the offset the 19 bits from 8 to 26 (0x7FFFF is its maximum)
  // and the stream the four bits from 27 to 30. Offset and stream are both at their largest here,
  // and the record check still accepts them, since device limits are a separate check.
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
  // A mode other than the layout one does not make the record bad: it is still loaded, with its
  // feedback changed from 3 to 0.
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
  // The extra 100 bytes are fewer than the 432 of a record, so the reader keeps three records and
  // reports the remainder through whole. The tail is not counted in bad, which covers whole
  // records only.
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
  // The size field starts at byte 12 with its low byte first: 432 is 0x1B0, so writing 0xB1 makes
  // it 0x1B1.
  bad.back()[12] = 0xB1;  // record size 433
  // One byte short of the 16-byte header, so there is no complete header to compare.
  bad.push_back(std::vector<u8>(good.begin(), good.begin() + 15));
  for (size_t i = 0; i < bad.size(); ++i) {
    KeysParsed kp;
    // The return value stays 1 for a foreign header; the refusal shows in header_ok. No record
    // array is handed out in that case, so there is nothing to free.
    ASSERT_EQ(keys_parse(bad[i].data(), bad[i].size(), 0, &kp), 1);
    EXPECT_EQ(kp.header_ok, 0) << i;
    EXPECT_EQ(kp.n, 0u) << i;
    EXPECT_EQ(kp.recs, nullptr) << i;
  }
}

// ---- records held to the device ---------------------------------------------------------------

enum : i32 { RGBA8 = 37, RGBA16F = 41, DEPTH16 = 50, DEPTH32F_S8 = 54 };
enum : u32 { VF_BGRA8 = 154 };

// A device that draws to every format but RGBA16F (no colour attachment) and D32S8 (no depth
// attachment).
int fake_optimal(VkFormat f, VkFormatFeatureFlags *have) {
  *have = 0xFFFFFFFFu;
  // All feature bits start set and just the attachment bit is cleared, so a refusal can come only
  // from that bit.
  if (f == VK_FORMAT_R16G16B16A16_SFLOAT) *have &= ~(VkFormatFeatureFlags)VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  if (f == VK_FORMAT_D32_SFLOAT_S8_UINT)
    *have &= ~(VkFormatFeatureFlags)VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  return 1;
}

// The initialisers go by position, so their order must follow the struct. A count must be in the
// mask of every kind of target the state has: 8 samples suit depth alone, but colour with depth
// fails because the colour mask stops at 4. Without targets the last mask decides, which takes 16
// and refuses 32.
const KeysDevice kDevice = {
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT,                                          // colour
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT,                  // depth
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT,                                          // stencil
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT | VK_SAMPLE_COUNT_16_BIT,  // none
    2047,  // attribute offset
    2048,  // stride
};

// Packs the word without masking, so an oversized field would spill into the next one. For
// example, format 154 with offset 2047 and stream 0 gives 0x7FF9A.
u32 vattr(u32 format, u32 offset, u32 stream) { return format | offset << 8 | stream << 27; }

struct DeviceCase {
  const char *name;
  std::function<void(VkPipeState &)> edit;
  const char *why;  // null: the device can build it
};

const DeviceCase kDeviceCases[] = {
    {"no_targets_16_samples", [](VkPipeState &s) { s.samples = 16; }, nullptr},
    {"no_targets_32_samples", [](VkPipeState &s) { s.samples = 32; }, "the sample count is not one the device offers"},
    {"colour_4_samples",
     [](VkPipeState &s) {
       s.color_fmt[0] = RGBA8;
       s.samples = 4;
     },
     nullptr},
    {"colour_8_samples",
     [](VkPipeState &s) {
       s.color_fmt[0] = RGBA8;
       s.samples = 8;
     },
     "the sample count is not one the device offers"},
    {"depth_8_samples",
     [](VkPipeState &s) {
       s.depth_fmt = DEPTH16;
       s.samples = 8;
     },
     nullptr},
    {"colour_and_depth_8_samples",
     [](VkPipeState &s) {
       s.color_fmt[1] = RGBA8;
       s.depth_fmt = DEPTH16;
       s.samples = 8;
     },
     "the sample count is not one the device offers"},
    {"depth_format_as_colour", [](VkPipeState &s) { s.color_fmt[0] = DEPTH16; },
     "a colour target has a depth or stencil format"},
    {"colour_the_device_cannot_draw", [](VkPipeState &s) { s.color_fmt[2] = RGBA16F; },
     "a colour target's format cannot be drawn to on this device"},
    {"depth_the_device_cannot_draw", [](VkPipeState &s) { s.depth_fmt = DEPTH32F_S8; },
     "the depth target's format cannot be drawn to on this device"},
    {"offset_at_the_limit", [](VkPipeState &s) { s.vattr[3] = vattr(VF_BGRA8, 2047, 0); }, nullptr},
    {"offset_past_the_limit", [](VkPipeState &s) { s.vattr[3] = vattr(VF_BGRA8, 2048, 0); },
     "a vertex attribute offset is beyond the device's limit"},
    {"offset_of_an_attribute_turned_off",
     [](VkPipeState &s) { s.vattr[3] = vattr(VF_BGRA8, 4096, 0) | VK_VATTR_OFF; }, nullptr},
    {"stride_at_the_limit",
     [](VkPipeState &s) {
       // Attribute 0 reads stream 2, and that is what brings this stride under the limit. Stream 5
       // in the last case has no attribute reading it, so even 0xFFFFFFFF passes there.
       s.vattr[0] = vattr(VF_BGRA8, 0, 2);
       s.vstream[2].stride = 2048;
     },
     nullptr},
    {"stride_past_the_limit",
     [](VkPipeState &s) {
       s.vattr[0] = vattr(VF_BGRA8, 0, 2);
       s.vstream[2].stride = 2049;
     },
     "a vertex stride is beyond the device's limit"},
    {"stride_of_an_unread_stream", [](VkPipeState &s) { s.vstream[5].stride = 0xFFFFFFFFu; }, nullptr},
};

void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }

class DeviceRecord : public ::testing::TestWithParam<DeviceCase> {
 protected:
  // The fake format answers are installed before each case and withdrawn with null afterwards, so
  // they do not outlast the fixture that holds them.
  void SetUp() override { vk_pipe_state_answers_set(&answers_); }
  void TearDown() override { vk_pipe_state_answers_set(nullptr); }
  VkPipeStateAnswers answers_{nullptr, fake_optimal};
};

// The check of the device, and the reader that applies it: a record the device cannot build is
// left out like a damaged one.
TEST_P(DeviceRecord, IsHeldToTheDevicesLimitsAndFormats) {
  const DeviceCase &c = GetParam();
  KeyRec r = test_rec(1);
  c.edit(r.s);
  // The edit must leave a record that is valid in itself, so that any refusal below comes from the
  // device check.
  ASSERT_EQ(keyrec_problem(&r), nullptr) << "the encodings are sound";
  const char *why = keyrec_device_problem(&r, &kDevice);
  if (c.why)
    EXPECT_STREQ(why, c.why);
  else
    EXPECT_EQ(why, nullptr) << why;
  std::vector<u8> b = key_file({test_rec(2), r});
  KeysParsed kp;
  ASSERT_EQ(keys_parse(b.data(), b.size(), 0, &kp, &kDevice), 1);
  EXPECT_EQ(kp.n, c.why ? 1u : 2u);
  EXPECT_EQ(kp.bad, c.why ? 1u : 0u);
  if (c.why) EXPECT_STREQ(kp.why, c.why);
  free(kp.recs);
}

INSTANTIATE_TEST_SUITE_P(Keys, DeviceRecord, ::testing::ValuesIn(kDeviceCases),
                         [](const ::testing::TestParamInfo<DeviceCase> &i) { return std::string(i.param.name); });

TEST(KeysSeen, GrowsPastItsFirstCapacityAndKeepsEveryHash) {
  // A zeroed set is a valid empty one; the first seen_add has to cope with having no slots yet.
  SeenSet s{};
  const size_t n = 5000;  // past 4096 slots at a load of one half
  // The multiplier is odd, so multiplying by it modulo 2^64 maps different i to different hashes,
  // and none of them is zero.
  for (size_t i = 1; i <= n; ++i) ASSERT_EQ(seen_add(&s, i * 0x9E3779B97F4A7C15ull), 1) << i;
  // With n at 5000 the bound is 10002, and as the capacity must also be a power of two, it has to
  // reach at least 16384.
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
  // The dot in the folder name must survive: only the extension of the last path component is
  // replaced.
  prewarm_mark("/a.b/pipeline-keys.bin", out, sizeof out);
  EXPECT_STREQ(out, "/a.b/pipeline-keys.prewarm");
  VkPhysicalDeviceProperties p{};
  // A vendor id wider than four hex digits is printed whole, while the device id 0xab is padded to
  // 00ab.
  p.vendorID = 0x10005;
  p.deviceID = 0xab;
  p.driverVersion = 42;
  // The last byte is left at zero from the initialiser, so the longest possible name still ends in
  // a terminator.
  memset(p.deviceName, 'x', sizeof p.deviceName - 1);
  prewarm_mark_text(&p, out, sizeof out);
  EXPECT_EQ(strncmp(out, "10005:00ab xxx", 14), 0) << out;
  EXPECT_LE(strlen(out), 319u);
}

}  // namespace
