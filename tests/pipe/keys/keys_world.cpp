/*
 * Builds key records and key files in memory, and drives the pipeline registry through simulated
 * program starts inside one process. Records and noted states come from the same seeded state and
 * the same two shader ids, which the fixture also places in its folder, so a record written by
 * hand finds its shaders. A start resets the registry, opens it, prewarms, notes states and saves;
 * the files in the folder are what carries over to the next one.
 */
#include "tests/pipe/keys/keys_world.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "tests/pipe/store/store_world.h"
#include "tests/support/child.h"

namespace {

std::array<u8, 32> id_of(u8 first) {
  std::array<u8, 32> id;
  for (int i = 0; i < 32; ++i) id[i] = (u8)(first + 3 * i);
  return id;
}

// The alpha reference keeps states of different seeds distinct, since the primitive repeats every
// 15: seeds 7 and 22 both give 7.
VkPipeState test_state(int seed) {
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.alpha_ref = (float)seed;
  s.prim = (u8)(seed % 15);
  return s;
}

}  // namespace

const std::array<u8, 32> kVsId = id_of(0x21);
const std::array<u8, 32> kFsId = id_of(0x62);

KeyRec test_rec(int seed, bool with_fs) {
  // These shaders live only during this call and carry nothing but their ids. The record must keep
  // the ids and no pointers, as the record check refuses pointer bytes.
  GfxShader vs{}, fs{};
  memcpy(vs.iid, kVsId.data(), 32);
  memcpy(fs.iid, kFsId.data(), 32);
  VkPipeState s = test_state(seed);
  s.vs = &vs;
  s.fs = with_fs ? &fs : nullptr;
  KeyRec r;
  rec_fill(&s, &r);
  return r;
}

std::vector<u8> key_file(const std::vector<KeyRec> &recs, u32 version) {
  KeysHeader h = keys_header;
  h.version = version;
  std::vector<u8> b(sizeof h + recs.size() * sizeof(KeyRec));
  memcpy(b.data(), &h, sizeof h);
  if (!recs.empty()) memcpy(b.data() + sizeof h, recs.data(), recs.size() * sizeof(KeyRec));
  return b;
}

std::vector<u8> read_bytes(const std::string &path) {
  std::string t = file_text(path);
  return std::vector<u8>(t.begin(), t.end());
}

void write_bytes(const std::string &path, const std::vector<u8> &b) { write_file(path, b.data(), b.size()); }

void KeysTest::SetUp() {
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("keys_") + t->test_suite_name() + "_" + t->name();
  // Parameterised tests have slashes in their names, which would otherwise turn into nested
  // folders.
  for (char &c : name)
    if (c == '/') c = '_';
  dir = test_dir(name);
  cache = dir + "/pipeline-cache.bin";
  keys = dir + "/pipeline-keys.bin";
  mark = dir + "/pipeline-keys.prewarm";
  std::string spirv = dir + "/spirv";
  std::string mk = "mkdir -p '" + spirv + "'";
  ASSERT_EQ(system(mk.c_str()), 0);
  place(spirv, key_hex(kVsId.data()), reflection_text("io.vert"), module_bytes("io.vert"));
  place(spirv, key_hex(kFsId.data()), reflection_text("tex.frag"), module_bytes("tex.frag"));
  setenv("KZV_SPIRV", spirv.c_str(), 1);
  setenv("KZV_PIPELINE_CACHE", cache.c_str(), 1);
  unsetenv("KZV_PIPE_SYNC");
  unsetenv("KZV_PIPE_PREBUILD");
  ASSERT_EQ(vk_init(), 1);
  errors_ = vk_validation_errors_total();
  fresh();
}

void KeysTest::TearDown() {
  // Shutting down before the comparison lets validation errors raised by the teardown itself count
  // against the test.
  fresh();
  EXPECT_EQ(vk_validation_errors_total(), errors_);
  unsetenv("KZV_SPIRV");
  unsetenv("KZV_PIPELINE_CACHE");
  unsetenv("KZV_PIPE_SYNC");
  unsetenv("KZV_PIPE_PREBUILD");
}

void KeysTest::fresh() {
  vk_pipeline_shutdown();
  keys_test_reset();
  plat_mutex_lock(&g_pipe.lock);
  g_async.on = 0;
  plat_mutex_unlock(&g_pipe.lock);
  gfx_shader_test_reset();
}

void KeysTest::open_run(bool warm) {
  fresh();
  open_test_run(warm);
}

void open_test_run(bool warm) {
  vk_pipeline_async_enable();
  const char *sync = getenv("KZV_PIPE_SYNC");
  plat_mutex_lock(&g_pipe.lock);
  // An unset, empty or "0" KZV_PIPE_SYNC turns the async path on; another value such as "1" leaves
  // it as it was.
  if (!(sync && sync[0] && strcmp(sync, "0") != 0)) g_async.on = 1;
  if (warm) g_keys.warm = 1;
  plat_mutex_unlock(&g_pipe.lock);
  ASSERT_EQ(ensure_init(), 1);
}

void KeysTest::note_states(int n, int seed) { note_test_states(n, seed); }

void note_test_states(int n, int seed) {
  GfxShader *vs = gfx_shader_load_input(kVsId.data());
  GfxShader *fs = gfx_shader_load_input(kFsId.data());
  // The shaders are checked before the lock is taken, because a failed ASSERT returns at once and
  // would leave it held.
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(fs, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  for (int i = 0; i < n; ++i) {
    VkPipeState s = test_state(seed + i);
    s.vs = vs;
    s.fs = fs;
    keys_note(&s);
  }
  plat_mutex_unlock(&g_pipe.lock);
}

std::string KeysTest::run(int n_new, int seed) {
  // A failed ASSERT in the helpers returns only from that helper, so the capture is still ended
  // below.
  testing::internal::CaptureStderr();
  open_run(true);
  vk_pipeline_prewarm();
  note_states(n_new, seed);
  vk_pipeline_save();
  return testing::internal::GetCapturedStderr();
}

std::string prewarm_line(const std::string &log, size_t *records) {
  const std::string head = "vk_pipeline: prewarm: ";
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Other prewarm messages share the prefix, such as the one about having no keys, so the search
    // moves on past them.
    if (line.find(" records in ") == std::string::npos) continue;
    if (records) *records = strtoull(line.c_str() + head.size(), nullptr, 10);
    return line;
  }
  return "";
}
