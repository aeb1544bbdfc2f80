// The prewarm across starts: records noted by one start are built by the next, and damaged key,
// cache and marker files give a clean start followed by one that prewarms.
#include <cstring>
#include <functional>

#include "gfx/vk/device/vk_device.h"
#include "tests/pipe/keys/keys_world.h"
#include "tests/pipe/store/store_world.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

int count_lines(const std::string &s, const std::string &line) {
  int n = 0;
  for (size_t at = s.find(line); at != std::string::npos; at = s.find(line, at + 1)) ++n;
  return n;
}

std::string own_marker(void) {
  char text[320];
  prewarm_mark_text(&vk_ctx()->props, text, sizeof text);
  return text;
}

// The counts of a finished prewarm's line.
struct Warm {
  size_t records = 0;
  unsigned built = 0, failed = 0, already = 0, dropped = 0;
};

bool parse_warm(const std::string &log, Warm *w) {
  std::string line = prewarm_line(log, &w->records);
  if (line.empty()) return false;
  size_t at = line.find(": ", line.find(" records in ") + 12);
  if (at == std::string::npos) return false;
  return sscanf(line.c_str() + at, ": %u pipelines built, %u failed, %u already built, %u dropped", &w->built,
                &w->failed, &w->already, &w->dropped) == 4;
}

TEST_F(KeysTest, OneStartNotesAndTheNextBuildsBeforeTheGame) {
  std::string log = run(3, 100);
  EXPECT_TRUE(has(log, "vk_pipeline: prewarm: no pipeline keys (" + keys + ")\n")) << log;
  log = run(0, 0);
  Warm w;
  ASSERT_TRUE(parse_warm(log, &w)) << log;
  EXPECT_EQ(w.records, 3u);
  EXPECT_EQ(w.built + w.failed + w.already, 3u) << log;
  EXPECT_EQ(w.dropped, 0u);
  EXPECT_TRUE(has(prewarm_line(log), " records in " + keys + ": ")) << log;
  EXPECT_FALSE(plat_file_exists(mark.c_str())) << "the marker goes when the prewarm ends";
  EXPECT_FALSE(has(log, "cannot write")) << log;
}

TEST_F(KeysTest, WithoutPrebuildTheRecordsAreDroppedUnbuilt) {
  run(2, 1);
  setenv("KZV_PIPE_PREBUILD", "0", 1);
  testing::internal::CaptureStderr();
  open_run(false);
  vk_pipeline_prewarm();
  prebuild_start();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "vk_pipeline: prebuild off (KZV_PIPE_PREBUILD=0); 2 records not built\n")) << log;
  EXPECT_TRUE(prewarm_line(log).empty()) << log;
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_keys.file_n, 0u);
  plat_mutex_unlock(&g_pipe.lock);
}

TEST_F(KeysTest, WithoutABootPrewarmTheRecordsAreDroppedUnbuilt) {
  run(3, 1);
  testing::internal::CaptureStderr();
  open_run(false);
  prebuild_start();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(log, "vk_pipeline: prebuild off (no boot prewarm); 3 records not built\n"), 1) << log;
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(g_keys.file_n, 0u);
  plat_mutex_unlock(&g_pipe.lock);
}

TEST_F(KeysTest, AMarkerOfThisDeviceSkipsOnePrewarmAndSetsTheKeysAside) {
  run(2, 1);
  fresh();
  std::vector<u8> poison = read_bytes(keys);
  std::string own = own_marker();
  write_bytes(mark, std::vector<u8>(own.begin(), own.end()));
  std::string log = run(1, 40);
  EXPECT_TRUE(has(log, "vk_pipeline: prewarm skipped: the last start died building pipelines on this GPU and driver (" +
                           mark + ")\n"))
      << log;
  EXPECT_TRUE(prewarm_line(log).empty()) << log;
  EXPECT_FALSE(plat_file_exists(mark.c_str()));
  EXPECT_EQ(read_bytes(keys + ".bad"), poison);
  // Only what this start built is in the new file; the next start builds it.
  EXPECT_EQ(read_bytes(keys).size(), 16u + 432);
  log = run(0, 0);
  Warm w;
  ASSERT_TRUE(parse_warm(log, &w)) << log;
  EXPECT_EQ(w.records, 1u);
}

TEST_F(KeysTest, AMarkerWithoutRecordsDoesNotSkipALaterPrewarm) {
  std::string own = own_marker();
  write_bytes(mark, std::vector<u8>(own.begin(), own.end()));
  run(2, 1);  // no key file yet
  fresh();
  EXPECT_FALSE(plat_file_exists(mark.c_str()));
  Warm w;
  std::string log = run(0, 0);
  ASSERT_TRUE(parse_warm(log, &w)) << log;
  EXPECT_EQ(w.records, 2u);
}

TEST_F(KeysTest, AMarkerOfAnotherDriverDoesNotSkip) {
  run(2, 1);
  fresh();
  std::string other = own_marker();
  other.insert(other.size() - 1, "1");  // another driver version
  write_bytes(mark, std::vector<u8>(other.begin(), other.end()));
  std::string log = run(0, 0);
  EXPECT_FALSE(has(log, "prewarm skipped")) << log;
  Warm w;
  ASSERT_TRUE(parse_warm(log, &w)) << log;
  EXPECT_EQ(w.records, 2u);
  EXPECT_FALSE(plat_file_exists(mark.c_str()));
}

// ---- the answers each record's shaders get ------------------------------------------------------

// Leaves a frame's worth of the stack below the caller holding ones, as a deeper call chain
// before the prewarm would leave its bytes there.
__attribute__((noinline)) void dirty_stack(void) {
  volatile u8 junk[16384];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xFF;
}

// Records of one pair of shaders with two colour targets and then one, and a compute shader named
// as a vertex shader: each record's fragment shader is the variant its own targets ask for, and
// nothing asks a compute shader for integer images.
TEST_F(KeysTest, EachRecordGetsTheVariantsOfItsOwnTargets) {
  const std::array<u8, 32> ints_fs = {0x91, 0x12, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                      0xcc, 0xdd, 0xee, 0xf0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11};
  const std::array<u8, 32> compute = {0x92, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                      0xcc, 0xdd, 0xee, 0xf0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                      0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x12};
  // Outputs 0 to 2 are float, 3 unsigned; the compute shader has float images at bindings 1, 2, 4.
  place(dir + "/spirv", key_hex(ints_fs.data()), reflection_text("ints.frag"), module_bytes("ints.frag"));
  place(dir + "/spirv", key_hex(compute.data()), reflection_text("images.comp"), module_bytes("images.comp"));
  KeyRec two = test_rec(1), one = test_rec(2), cs = test_rec(3, false);
  memcpy(two.fs, ints_fs.data(), 32);
  memcpy(one.fs, ints_fs.data(), 32);
  two.s.color_fmt[0] = 37;  // RGBA8
  two.s.color_fmt[1] = 39;  // RGBA8UI: output 1 becomes unsigned
  one.s.color_fmt[0] = 37;  // one target: output 1 stays float
  memcpy(cs.vs, compute.data(), 32);
  write_bytes(keys, key_file({two, one, cs}));

  testing::internal::CaptureStderr();
  open_run(true);
  dirty_stack();
  vk_pipeline_prewarm();
  std::string log = testing::internal::GetCapturedStderr();
  Warm w;
  ASSERT_TRUE(parse_warm(log, &w)) << log;
  EXPECT_EQ(w.records, 3u);
  EXPECT_EQ(w.dropped, 0u);
  EXPECT_FALSE(has(log, "integer images")) << log;
  EXPECT_EQ(gfx_shader_count(), 4) << "the three prepared shaders and one output variant";

  GfxShader *vs = gfx_shader_load_input(kVsId.data());
  GfxShader *fs = gfx_shader_load_input(ints_fs.data());
  ASSERT_TRUE(vs && fs);
  GfxShaderAnswers a{};
  a.out_type[1] = 2;
  GfxShader *fs_uint1 = gfx_shader_int_variant(fs, &a);
  ASSERT_NE(fs_uint1, fs);
  auto entry = [&](const KeyRec &r, GfxShader *f) {
    VkPipeState s = r.s;
    s.vs = vs;
    s.fs = f;
    GKey k;
    gkey_fill(&s, &k);
    plat_mutex_lock(&g_pipe.lock);
    Pipe *p = pipe_find(&k, sizeof k, key_hash(&k, sizeof k));
    plat_mutex_unlock(&g_pipe.lock);
    return p;
  };
  EXPECT_NE(entry(two, fs_uint1), nullptr);
  EXPECT_NE(entry(one, fs), nullptr) << "the one-target record keeps the float shader";
  EXPECT_EQ(entry(one, fs_uint1), nullptr);
}

// ---- damaged files: a clean start, then one that prewarms ---------------------------------

struct Damage {
  const char *name;
  std::function<void(KeysTest &)> make;  // writes the damaged files (after one good start)
  const char *line;                      // a line of the first start ("%s" the folder)
  size_t warm_records;                   // records the second start prewarms
  unsigned warm_dropped;
};

void put(const std::string &path, const std::vector<u8> &b) { write_bytes(path, b); }

const Damage kDamage[] = {
    {"key_file_cut_short",
     [](KeysTest &t) {
       std::vector<u8> b = read_bytes(t.keys);
       b.resize(b.size() - 200);
       put(t.keys, b);
     },
     nullptr, 1 + 1, 0},
    {"key_file_version_4", [](KeysTest &t) { put(t.keys, key_file({test_rec(1), test_rec(2)}, 4)); },
     "/pipeline-keys.bin has another format or version; it is rewritten", 1, 0},
    {"key_file_bad_record",
     [](KeysTest &t) {
       KeyRec bad = test_rec(3);
       bad.s.ds.w |= 1ull << 50;
       put(t.keys, key_file({test_rec(1), bad, test_rec(2)}));
     },
     "/pipeline-keys.bin: 1 of 3 records are damaged (the depth-stencil word has bits above its fields)", 2 + 1, 0},
    {"key_file_stale_shader_id",
     [](KeysTest &t) {
       KeyRec stale = test_rec(3);
       stale.vs[0] ^= 0xFF;
       put(t.keys, key_file({test_rec(1), stale, test_rec(2)}));
     },
     "1 dropped (shader not loaded)", 3 + 1, 1},
    {"cache_of_another_device",
     [](KeysTest &t) {
       // The saved header with driver bytes after it, from another vendor.
       std::vector<u8> b = read_bytes(t.cache);
       b.resize(32);
       b.resize(96, 0x3C);
       b[8] ^= 0xFF;
       size_t n = 0;
       u8 *w = cache_wrap(b.data(), b.size(), &n);
       put(t.cache, std::vector<u8>(w, w + n));
       free(w);
     },
     "/pipeline-cache.bin: it was written by another device or driver; starting empty", 2 + 1, 0},
    {"cache_damaged",
     [](KeysTest &t) {
       std::vector<u8> b = read_bytes(t.cache);
       b[3] ^= 0x40;
       put(t.cache, b);
     },
     "/pipeline-cache.bin: its checksum does not match its data; starting empty", 2 + 1, 0},
    {"cache_without_trailer",
     [](KeysTest &t) {
       std::vector<u8> b = read_bytes(t.cache);
       b.resize(b.size() - sizeof(CacheTrailer));
       b.resize(b.size() + 40, 0);
       put(t.cache, b);
     },
     "/pipeline-cache.bin: it has no checksum trailer; starting empty", 2 + 1, 0},
    {"marker_left_behind",
     [](KeysTest &t) {
       std::string m = own_marker();
       put(t.mark, std::vector<u8>(m.begin(), m.end()));
     },
     "prewarm skipped: the last start died building pipelines", 1, 0},
};

void PrintTo(const Damage &c, std::ostream *os) { *os << c.name; }

class DamagedStart : public KeysTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStart, IsCleanAndTheNextStartPrewarms) {
  const Damage &d = GetParam();
  run(2, 1);  // two records and a saved cache
  ASSERT_EQ(read_bytes(keys).size(), 16u + 2 * 432);
  ASSERT_TRUE(plat_file_exists(cache.c_str()));
  fresh();  // that start's process ends before the files are damaged
  d.make(*this);
  std::string log = run(1, 70);
  if (d.line) EXPECT_TRUE(has(log, d.line)) << log;
  EXPECT_FALSE(has(log, "cannot write")) << log;
  EXPECT_FALSE(has(log, "FATAL")) << log;
  EXPECT_FALSE(plat_file_exists(mark.c_str()));
  // What the first start left behind is whole.
  std::vector<u8> b = read_bytes(keys);
  KeysParsed kp;
  ASSERT_EQ(keys_parse(b.data(), b.size(), 0, &kp), 1);
  EXPECT_EQ(kp.header_ok, 1);
  EXPECT_EQ(kp.whole, 1);
  EXPECT_EQ(kp.bad, 0u);
  free(kp.recs);
  std::vector<u8> c = read_bytes(cache);
  const u8 *data = nullptr;
  size_t n = 0;
  const char *why = cache_check(c.data(), c.size(), &vk_ctx()->props, &data, &n);
  EXPECT_TRUE(!why || !why[0]) << why;

  log = run(0, 0);
  Warm w;
  ASSERT_TRUE(parse_warm(log, &w)) << log;
  EXPECT_EQ(w.records, d.warm_records) << log;
  EXPECT_EQ(w.dropped, d.warm_dropped) << log;
  EXPECT_EQ(w.built + w.failed + w.already + w.dropped, d.warm_records) << log;
  EXPECT_FALSE(has(log, "starting empty")) << log;
  EXPECT_FALSE(has(log, "records are damaged")) << log;
}

INSTANTIATE_TEST_SUITE_P(Keys, DamagedStart, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

}  // namespace
