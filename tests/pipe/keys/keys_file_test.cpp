// The key file across starts: loading, appending, rewriting as a whole, and what is noted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/tex/tex.h"
#include "tests/pipe/keys/keys_world.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

size_t pending(void) {
  plat_mutex_lock(&g_pipe.lock);
  size_t n = g_keys.pend_n;
  plat_mutex_unlock(&g_pipe.lock);
  return n;
}

size_t loaded(void) {
  plat_mutex_lock(&g_pipe.lock);
  size_t n = g_keys.file_n;
  plat_mutex_unlock(&g_pipe.lock);
  return n;
}

TEST_F(KeysTest, ACutTailLoadsTheWholeRecordsAndTheNextFlushRewritesThem) {
  std::vector<u8> three = key_file({test_rec(1), test_rec(2), test_rec(3)});
  std::vector<u8> b = three;
  b.resize(16 + 432 * 3 + 100, 0xEE);
  write_bytes(keys, b);
  testing::internal::CaptureStderr();
  open_run(true);
  EXPECT_EQ(loaded(), 3u);
  keys_flush();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(has(log, "vk_pipeline: cannot write")) << log;
  EXPECT_EQ(read_bytes(keys), three);
}

TEST_F(KeysTest, VersionFourIsLoggedUnusedAndRewritten) {
  write_bytes(keys, key_file({test_rec(1), test_rec(2)}, 4));
  testing::internal::CaptureStderr();
  open_run(true);
  EXPECT_EQ(loaded(), 0u);
  note_states(1, 50);
  keys_flush();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: " + keys + " has another format or version; it is rewritten\n")) << log;
  std::vector<u8> b = read_bytes(keys);
  KeysParsed kp;
  ASSERT_EQ(keys_parse(b.data(), b.size(), 0, &kp), 1);
  EXPECT_EQ(kp.header_ok, 1);
  EXPECT_EQ(kp.whole, 1);
  ASSERT_EQ(kp.n, 1u);
  EXPECT_EQ(kp.recs[0].s.alpha_ref, 50.0f);
  free(kp.recs);
}

// A rewrite replaces the file as a whole: a second name of the old file keeps the old bytes.
// An append extends the same file.
TEST_F(KeysTest, RewritesReplaceTheFileAndAppendsExtendIt) {
  std::vector<u8> old = key_file({test_rec(1)}, 4);
  write_bytes(keys, old);
  std::string link = dir + "/second-name.bin";
  ASSERT_EQ(::link(keys.c_str(), link.c_str()), 0);
  open_run(true);
  note_states(2, 60);
  keys_flush();
  EXPECT_EQ(read_bytes(link), old);
  EXPECT_EQ(read_bytes(keys).size(), 16u + 2 * 432);

  // The next start appends: the file keeps its identity.
  std::string link2 = dir + "/third-name.bin";
  ASSERT_EQ(::link(keys.c_str(), link2.c_str()), 0);
  open_run(true);
  EXPECT_EQ(loaded(), 2u);
  note_states(3, 60);  // the first two are known
  EXPECT_EQ(pending(), 1u);
  keys_flush();
  EXPECT_EQ(read_bytes(link2).size(), 16u + 3 * 432);
  EXPECT_EQ(read_bytes(link2), read_bytes(keys));
}

TEST_F(KeysTest, DamagedRecordsAreDroppedOnceAndTheFileRewrittenWithoutThem) {
  KeyRec bad = test_rec(2);
  bad.s.prim_restart = 1;
  write_bytes(keys, key_file({test_rec(1), bad, test_rec(3), bad}));
  testing::internal::CaptureStderr();
  open_run(true);
  EXPECT_EQ(loaded(), 2u);
  keys_flush();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: " + keys + ": 2 of 4 records are damaged (primitive restart is set); they are "
                             "dropped and the file rewritten\n"))
      << log;
  EXPECT_EQ(read_bytes(keys), key_file({test_rec(1), test_rec(3)}));
  testing::internal::CaptureStderr();
  open_run(true);
  log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(has(log, "damaged")) << log;
  EXPECT_EQ(loaded(), 2u);
}

// Records another device wrote, or damaged ones whose fields are each in range, that this device
// cannot build: left out when the file is read (the driver never sees them) and never noted.
struct Unbuildable {
  const char *name;
  // Makes the record's state one the device cannot build; false when the device can build every
  // state of this kind (the case is then skipped).
  bool (*edit)(VkPipeState &s, const VkPhysicalDeviceLimits &l);
  const char *why;
};

const Unbuildable kUnbuildable[] = {
    {"samples_not_offered",
     [](VkPipeState &s, const VkPhysicalDeviceLimits &l) {
       s.color_fmt[0] = 37;  // RGBA8
       for (u32 n = 32; n >= 2; n /= 2)
         if (!(l.framebufferColorSampleCounts & n)) {
           s.samples = (u8)n;
           return true;
         }
       return false;
     },
     "the sample count is not one the device offers"},
    {"depth_format_as_colour",
     [](VkPipeState &s, const VkPhysicalDeviceLimits &) {
       s.color_fmt[0] = 53;  // DEPTH24_STENCIL8
       return true;
     },
     "a colour target has a depth or stencil format"},
    {"compressed_colour",
     [](VkPipeState &s, const VkPhysicalDeviceLimits &) {
       s.color_fmt[0] = 66;  // RGBA_DXT1
       TexVkFormat f;
       VkFormatFeatureFlags have = 0;
       return tex_vk_format(66, &f) && f.vk && vk_pipe_optimal_features(f.vk, &have) &&
              !(have & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
     },
     "a colour target's format cannot be drawn to on this device"},
    {"stride_past_the_limit",
     [](VkPipeState &s, const VkPhysicalDeviceLimits &l) {
       s.vattr[0] = 154 | 1u << 27;  // BGRA8 from stream 1
       s.vstream[1].stride = l.maxVertexInputBindingStride + 1;
       return l.maxVertexInputBindingStride < 0xFFFFFFFFu;
     },
     "a vertex stride is beyond the device's limit"},
    {"offset_past_the_limit",
     [](VkPipeState &s, const VkPhysicalDeviceLimits &l) {
       if (l.maxVertexInputAttributeOffset >= 0x7FFFF) return false;  // the record cannot hold more
       s.vattr[0] = 154 | (l.maxVertexInputAttributeOffset + 1) << 8;
       return true;
     },
     "a vertex attribute offset is beyond the device's limit"},
};

void PrintTo(const Unbuildable &c, std::ostream *os) { *os << c.name; }

class UnbuildableRecord : public KeysTest, public ::testing::WithParamInterface<Unbuildable> {};

TEST_P(UnbuildableRecord, IsDroppedWhenReadAndNeverNoted) {
  const Unbuildable &c = GetParam();
  KeyRec bad = test_rec(2);
  if (!c.edit(bad.s, vk_ctx()->props.limits)) GTEST_SKIP() << "this device builds every such state";
  ASSERT_EQ(keyrec_problem(&bad), nullptr);
  write_bytes(keys, key_file({test_rec(1), bad, test_rec(3)}));
  testing::internal::CaptureStderr();
  open_run(true);
  EXPECT_EQ(loaded(), 2u);
  // The same state built in this run is not noted either.
  GfxShader *vs = gfx_shader_load_input(kVsId.data());
  GfxShader *fs = gfx_shader_load_input(kFsId.data());
  ASSERT_TRUE(vs && fs);
  VkPipeState s = bad.s;
  s.vs = vs;
  s.fs = fs;
  size_t before = pending();
  plat_mutex_lock(&g_pipe.lock);
  keys_note(&s);
  plat_mutex_unlock(&g_pipe.lock);
  EXPECT_EQ(pending(), before);
  keys_flush();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: " + keys + ": 1 of 3 records are damaged (" + c.why +
                           "); they are dropped and the file rewritten\n"))
      << log;
  EXPECT_EQ(read_bytes(keys), key_file({test_rec(1), test_rec(3)}));
}

INSTANTIATE_TEST_SUITE_P(Keys, UnbuildableRecord, ::testing::ValuesIn(kUnbuildable),
                         [](const ::testing::TestParamInfo<Unbuildable> &i) { return std::string(i.param.name); });

TEST_F(KeysTest, TwoBuildsOfOneStateNoteOneRecord) {
  open_run(true);
  note_states(1, 5);
  note_states(1, 5);
  EXPECT_EQ(pending(), 1u);
  keys_flush();
  EXPECT_EQ(read_bytes(keys).size(), 16u + 432);
  // A rebuild after a shutdown of the registry within the same process.
  vk_pipeline_shutdown();
  ASSERT_EQ(ensure_init(), 1);
  note_states(1, 5);
  EXPECT_EQ(pending(), 0u);
  // And in the next process, from the loaded records.
  open_run(true);
  note_states(1, 5);
  EXPECT_EQ(pending(), 0u);
  keys_flush();
  EXPECT_EQ(read_bytes(keys).size(), 16u + 432);
}

TEST_F(KeysTest, SpecialisedVariantsAndMeshStatesAreNotNoted) {
  open_run(true);
  GfxShader *vs = gfx_shader_load_input(kVsId.data());
  ASSERT_NE(vs, nullptr);
  GfxShader specialised = *vs;
  specialised.variant_of = vs;
  GfxShader mesh = *vs;
  mesh.mesh_kind = 2;
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  plat_mutex_lock(&g_pipe.lock);
  s.vs = &specialised;
  keys_note(&s);
  s.vs = &mesh;
  keys_note(&s);
  s.vs = vs;
  s.mesh = vs;
  keys_note(&s);
  s.mesh = nullptr;
  keys_note(&s);  // the one that counts
  plat_mutex_unlock(&g_pipe.lock);
  EXPECT_EQ(pending(), 1u);
}

TEST_F(KeysTest, WithSynchronousBuildsNoKeyFileIsReadOrWrittenAndNothingPrewarms) {
  setenv("KZV_PIPE_SYNC", "1", 1);
  std::vector<u8> b = key_file({test_rec(1), test_rec(2)});
  write_bytes(keys, b);
  std::string log = run(2, 10);
  EXPECT_EQ(loaded(), 0u);
  EXPECT_EQ(pending(), 0u);
  EXPECT_FALSE(has(log, "prewarm")) << log;
  EXPECT_EQ(read_bytes(keys), b);
  EXPECT_FALSE(plat_file_exists(mark.c_str()));
}

TEST_F(KeysTest, AnUnwritableKeyFileIsLoggedAndTheRunGoesOn) {
  // A folder where the key file should be: neither append nor replace can write it.
  ASSERT_EQ(mkdir(keys.c_str(), 0755), 0);
  testing::internal::CaptureStderr();
  open_run(true);
  note_states(2, 1);
  keys_flush();
  note_states(1, 9);
  keys_flush();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: cannot write " + keys + "\n")) << log;
  EXPECT_EQ(pending(), 0u);
}

}  // namespace

namespace {

// Notes one state of the test shaders after change has edited it.
void note_edited(void (*change)(VkPipeState &)) {
  GfxShader *vs = gfx_shader_load_input(kVsId.data());
  GfxShader *fs = gfx_shader_load_input(kFsId.data());
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(fs, nullptr);
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.vs = vs;
  s.fs = fs;
  change(s);
  plat_mutex_lock(&g_pipe.lock);
  keys_note(&s);
  plat_mutex_unlock(&g_pipe.lock);
}

TEST_F(KeysTest, AnAppendCutsATornRecordAndKeepsRecordsAligned) {
  open_run(true);
  note_states(1, 3);
  keys_flush();
  // Another writer died in the middle of a record.
  std::vector<u8> b = read_bytes(keys);
  b.resize(b.size() + 100, 0xA5);
  write_bytes(keys, b);
  note_states(1, 4);
  keys_flush();
  b = read_bytes(keys);
  EXPECT_EQ(b.size(), 16u + 2 * 432);
  KeysParsed kp;
  ASSERT_EQ(keys_parse(b.data(), b.size(), 0, &kp), 1);
  EXPECT_EQ(kp.n, 2u);
  EXPECT_EQ(kp.bad, 0u);
  free(kp.recs);
}

TEST_F(KeysTest, StatesTheReaderWouldRefuseAreNotWritten) {
  open_run(true);
  note_edited([](VkPipeState &s) { s.vattr[0] = 49; });  // no such vertex format
  note_edited([](VkPipeState &s) { s.samples = 3; });
  EXPECT_EQ(pending(), 0u);
  note_edited([](VkPipeState &s) { s.vattr[0] = 37; });
  EXPECT_EQ(pending(), 1u);
}

// Without the feedback-loop layout the feedback bits mean nothing to a pipeline: they are not
// written, and a state that differs only in them is not noted again at the next start.
TEST_F(KeysTest, FeedbackBitsAreNotKeptWithoutTheFeedbackLayout) {
  struct Restore {
    int mode = vk_ctx()->feedback;
    ~Restore() { vk_ctx()->feedback = mode; }
  } restore;
  vk_ctx()->feedback = VK_FEEDBACK_OFF;
  open_run(true);
  note_edited([](VkPipeState &s) { s.feedback = 3; });
  keys_flush();
  std::vector<u8> b = read_bytes(keys);
  ASSERT_EQ(b.size(), 16u + 432);
  EXPECT_EQ(b[16 + 131], 0);
  open_run(true);
  note_edited([](VkPipeState &s) { s.feedback = 1; });
  EXPECT_EQ(pending(), 0u);
  // With the layout they are part of the state.
  vk_ctx()->feedback = VK_FEEDBACK_LAYOUT;
  open_run(true);
  note_edited([](VkPipeState &s) { s.feedback = 1; });
  EXPECT_EQ(pending(), 1u);
}

}  // namespace
