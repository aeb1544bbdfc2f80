// Compute input hashing and the uniform-buffer watch without a device: the settings, the report
// lines of hashed copies (and their dump files), the numbering within a frame, and the watch's
// lines once a frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gfx/vk/diag/vk_cs_hash.h"
#include "gfx/vk/diag/vk_cs_hash_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "platform/plat_file.h"
#include "tests/support/logged.h"
#include "tests/support/child.h"

namespace {

// Tests two diagnostics that log what shaders read: hashes of a dispatch's inputs, and a watch on
// chosen uniform buffers. Call sites come from a setting, dispatches are numbered within a frame,
// and a finished copy is turned into one log line plus a dump file for each input taken. The watch
// compares an executor's bindings with the addresses in its setting and logs the live words of a
// match. Settings are kept after the first read, so the fixture resets that state before and after
// each test.
class CsHash : public testing::Test {
 protected:
  void SetUp() override { vk_cs_hash_test_reset(); }
  void TearDown() override {
    for (const char *k : {"KZV_CS_HASH", "KZV_CS_HASH_MAX", "KZV_UBO_WATCH"}) unsetenv(k);
    vk_cs_hash_test_reset();
  }
};

TEST_F(CsHash, TheCallSitesAreReadOnce) {
  struct Case {
    const char *value;
    std::vector<u64> in, out;
    const char *line;
  } cases[] = {
      {nullptr, {}, {0x100}, ""},
      {"0", {}, {0, 0x100}, ""},
      {"0x100,200,,300", {0x100, 0x200}, {0x300}, "vk: inputs of 2 dispatch call sites hashed (KZV_CS_HASH)\n"},
      {"1,2,3,4,5", {1, 2, 3, 4}, {5}, "vk: inputs of 4 dispatch call sites hashed (KZV_CS_HASH)\n"},
      {"a0,0,b0", {0xa0}, {0xb0}, "vk: inputs of 1 dispatch call sites hashed (KZV_CS_HASH)\n"},
  };
  for (const Case &c : cases) {
    if (c.value)
      setenv("KZV_CS_HASH", c.value, 1);
    else
      unsetenv("KZV_CS_HASH");
    vk_cs_hash_test_reset();
    // The first question after a reset reads the setting and logs the line; the later ones must
    // answer from what was kept.
    EXPECT_EQ(test_logged_lines([&] { vk_cs_hash_wanted(1); }), c.line) << (c.value ? c.value : "(unset)");
    for (u64 a : c.in) EXPECT_EQ(vk_cs_hash_wanted(a), 1) << a;
    for (u64 a : c.out) EXPECT_EQ(vk_cs_hash_wanted(a), 0) << a;
  }
}

TEST_F(CsHash, DispatchesAreNumberedWithinTheirFrame) {
  // The second argument is 0 before the dispatch, which takes a new number, and 1 after it, which
  // repeats the current one.
  EXPECT_EQ(csh_next_seq(7, 0), 1u);
  EXPECT_EQ(csh_next_seq(7, 1), 1u) << "the copy after a dispatch carries its number";
  EXPECT_EQ(csh_next_seq(7, 0), 2u);
  EXPECT_EQ(csh_next_seq(7, 1), 2u);
  EXPECT_EQ(csh_next_seq(8, 0), 1u) << "the next frame starts again";
}

TEST_F(CsHash, TheReportLines) {
  const std::string dir = test_dir("cs_hash_dump");
  u8 staging[64];
  for (int i = 0; i < 64; i++) staging[i] = (u8)i;
  CsCopy c{};
  c.frame = 12, c.caller = 0x80001234, c.seq = 2;
  c.map = staging;
  // addr and sz describe the guest range, and at is where its copy starts in staging. The three
  // copies lie end to end: 0 + 16 = 16, 16 + 20 = 36, 36 + 12 = 48.
  c.addr[3] = 0x10000, c.sz[3] = 16, c.at[3] = 0;
  // With the low bit set, a guest hash that was taken cannot be 0. Equal hashes add nothing to the
  // line; a different one adds ":g" and its value, as slot 5 shows. Slot 16 leaves gh at 0 and
  // gets no such part either.
  c.gh[3] = csh_hash(staging, 16) | 1;  // the guest held what the GPU read
  c.addr[5] = 0x20000, c.sz[5] = 20, c.at[5] = 16;
  c.gh[5] = 0x11111111;  // the guest held something else at record time
  c.addr[16] = 0x30000, c.sz[16] = 12, c.at[16] = 36;
  // Uniform buffers bring a finished hash and have no place in staging.
  c.ua[1] = 0x40000, c.us[1] = 256, c.uh[1] = 0xabcdef01;
  char want[512];
  // Sizes are printed in hexadecimal, so 20 bytes read as 14 and 256 as 100. Slot 16 is named
  // args0.
  snprintf(want, sizeof want,
           "csh: f12 caller 0x80001234 n2 pre s3=10000+10:%08x s5=20000+14:%08x:g11111111 args0=30000+c:%08x "
           "u1=40000+100:abcdef01\n",
           csh_hash(staging, 16), csh_hash(staging + 16, 20), csh_hash(staging + 36, 12));
  EXPECT_EQ(test_logged_lines([&] { csh_report(&c, dir.c_str()); }), want);
  // File names use the plain slot number, so the input called args0 in the line is found under
  // s16.
  for (const auto &[name, off, n] : {std::tuple<const char *, int, u64>{"/f12-80001234-s5.bin", 16, 20},
                                     {"/f12-80001234-s16.bin", 36, 12}}) {
    u64 size = 0;
    char *got = plat_file_read((dir + name).c_str(), &size);
    // Must stop the test here, since memcmp below would read through a null pointer.
    ASSERT_NE(got, nullptr) << name;
    EXPECT_EQ(size, n);
    EXPECT_EQ(memcmp(got, staging + off, n), 0) << name;
    free(got);
  }
  EXPECT_TRUE(plat_file_exists((dir + "/f12-80001234-s3.bin").c_str())) << "every taken input is dumped";
  // After the dispatch: no uniform buffers; a folder that cannot be written is skipped.
  c.post = 1;
  // A slot with no address and size is left out of the line. u1 is still filled in, but a line
  // after the dispatch does not print it.
  c.addr[16] = c.sz[16] = 0;
  snprintf(want, sizeof want, "csh: f12 caller 0x80001234 n2 post s3=10000+10:%08x s5=20000+14:%08x:g11111111\n",
           csh_hash(staging, 16), csh_hash(staging + 16, 20));
  EXPECT_EQ(test_logged_lines([&] { csh_report(&c, (dir + "/missing/deeper").c_str()); }), want);
}

TEST_F(CsHash, TheWatchLogsAWatchedBufferOnceAFrame) {
  // The buffer's own address serves as the guest address, and the watch reads the words straight
  // from there.
  alignas(16) static u32 ubo[64];
  for (int i = 0; i < 64; i++) ubo[i] = 0x100 + (u32)i;
  char env[64];
  // The second address is not bound anywhere, so it must not produce a line.
  snprintf(env, sizeof env, "%llx,%llx", (unsigned long long)(uintptr_t)ubo, 0x1234ull);
  setenv("KZV_UBO_WATCH", env, 1);
  static VkExec ex;
  ex = VkExec{};
  // The fields are stage, slot, address and size in bytes, and the first two repeat the array
  // indices.
  ex.ubo[5][3] = {5, 3, (u64)(uintptr_t)ubo, 256};
  ex.ubo[5][4] = {5, 4, (u64)(uintptr_t)ubo, 8};  // bound twice: one line a frame all the same
  // Takes the first address up to the comma and puts 0x in front, as the log prints it.
  std::string want = "uw: f0 " + std::string(env, strchr(env, ',')).insert(0, "0x") + " live";
  for (int i = 0; i < 32; i++) {
    char w[10];
    snprintf(w, sizeof w, " %08x", 0x100 + i);
    want += w;
  }
  EXPECT_EQ(test_logged_lines([&] { vk_ubo_watch(&ex, 5); }), want + "\n");
  EXPECT_EQ(test_logged_lines([&] { vk_ubo_watch(&ex, 5); }), "") << "once a frame";
  EXPECT_EQ(test_logged_lines([&] { vk_ubo_watch(&ex, 0); }), "") << "another stage binds nothing";
}

// A watched buffer smaller than the 32 words is read no further than it reaches.
TEST_F(CsHash, TheWatchReadsNoFurtherThanTheBinding) {
  alignas(16) static u32 small[2] = {0xAAAA0001, 0xAAAA0002};
  char env[32];
  snprintf(env, sizeof env, "%llx", (unsigned long long)(uintptr_t)small);
  setenv("KZV_UBO_WATCH", env, 1);
  static VkExec ex;
  ex = VkExec{};
  ex.ubo[5][0] = {5, 0, (u64)(uintptr_t)small, 8};
  std::string want = std::string("uw: f0 0x") + env + " live aaaa0001 aaaa0002";
  // The line has 32 words whatever the binding's size: 8 bytes give two real words and 30 zeros.
  for (int i = 2; i < 32; i++) want += " 00000000";
  EXPECT_EQ(test_logged_lines([&] { vk_ubo_watch(&ex, 5); }), want + "\n");
}

}  // namespace
