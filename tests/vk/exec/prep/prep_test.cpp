// Draw preparation without a device: one-time warnings from many threads, a program's stages and
// their prepared shaders through the per-thread caches, and the skips decided before the pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/prep/prep_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/qgx2_program.h"
#include "tests/support/logged.h"

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

// Eight threads race through the whole key range 50 times. Whichever thread gets to a key first
// prints it, so the checks accept any thread number but exactly one line for each key.
TEST(PrepWarn, EachKeyOnceAcrossThreads) {
  prep_test_reset();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([t] {
      for (int round = 0; round < 50; round++)
        for (int k = 0; k < W_N_; k++) warn_once(k, "key %d from thread %d", k, t);
    });
  for (std::thread &t : threads) t.join();
  // Valid keys run from 0 to W_N_ - 1. One past the end and -1 must print nothing at all.
  warn_once(W_N_, "outside the keys");
  warn_once(-1, "outside the keys");
  std::string log = testing::internal::GetCapturedStderr();
  for (int k = 0; k < W_N_; k++)
    EXPECT_EQ(count_of(log, "vk: key " + std::to_string(k) + " from thread "), 1) << k << "\n" << log;
  EXPECT_EQ(count_of(log, " (logged once)"), W_N_) << log;
  EXPECT_EQ(count_of(log, "outside the keys"), 0) << log;
  prep_test_reset();
}

// A program stage: control section (stage at byte 86, code size at 68) and code.
struct Stage {
  std::vector<u8> control = std::vector<u8>(QGX2_CONTROL_BYTES);
  std::vector<u8> code;
  Stage(u16 stage, int seed) {
    memcpy(&control[86], &stage, 2);
    u32 size = 64;
    memcpy(&control[68], &size, 4);
    // The buffer is 16 bytes longer than the 64 announced in the control section, and that tail
    // stays zero. The filled bytes lie between 1 and 200, never zero. The seed shifts the pattern:
    // seed 1 starts at 8, seed 4 at 29, so two stages of the same kind still differ in their code.
    code.resize(80);
    for (size_t i = 0; i < 64; i++) code[i] = (u8)(1 + (i + seed * 7) % 200);
  }
  // Enters a prepared shader for this stage into the store.
  GfxShader *prepare(int gfx_stage) {
    auto *s = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
    qgx2_program_key(control.data(), code.data(), s->key);
    memcpy(s->iid, s->key, 32);
    s->stage = gfx_stage;
    // Tests compare against the pointer the store returns, not against s.
    return mem_insert(s);
  }
};

class PrepProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx_shader_test_reset();
    prep_test_reset();
    vk_exec_draw_new_cb();
    memset(&ex, 0, sizeof ex);
    vk_pipe_state_defaults(&ex.pipe);
    memset(&frame, 0, sizeof frame);
    saved = vk_exec_frame_cur;
    // Skips are counted in the fixture's own zeroed frame. TearDown puts the saved pointer back,
    // since this frame dies with the fixture.
    vk_exec_frame_cur = &frame;
  }
  void TearDown() override {
    vk_exec_frame_cur = saved;
    gfx_shader_test_reset();
    prep_test_reset();
  }
  // A program of the given stages (slot order as given).
  void program(std::vector<Stage *> stages, u64 serial) {
    // The same prog object is refilled each time, so its address says nothing about its content. A
    // test that changes the stages passes a serial it has not used yet, otherwise a cached answer
    // for the old stages could come back.
    memset(&prog, 0, sizeof prog);
    prog.magic = QGX_PROGRAM_MAGIC;
    prog.nstage = (u32)stages.size();
    for (size_t i = 0; i < stages.size(); i++) {
      prog.sd[i].control = (u64)(uintptr_t)stages[i]->control.data();
      prog.sd[i].data = (u64)(uintptr_t)stages[i]->code.data();
    }
    prog.serial = serial;
    ex.prog = &prog;
  }
  std::string logged(const std::function<void()> &fn) { return test_logged(fn); }

  VkExec ex;
  prog_t prog;
  VkExecFrame frame;
  VkExecFrame *saved = nullptr;
  // The arguments are stage number and seed. vert and vert2 are both stage 0 and differ only in
  // their code.
  Stage vert{0, 1}, frag{1, 2}, comp{5, 3}, vert2{0, 4};
};

TEST_F(PrepProgram, FindStageBySerialAndDirect) {
  for (u64 serial : {0ull, 77ull}) {
    // Slot order differs from stage order on purpose: stage 0 sits in slots 1 and 2, and slot 1
    // (vert) must be the one found.
    program({&frag, &vert, &vert2}, serial);
    const u8 *ctl = nullptr, *code = nullptr;
    u32 len = 0;
    ASSERT_EQ(find_stage(&prog, 0, &ctl, &code, &len), 1) << serial;
    EXPECT_EQ(ctl, vert.control.data()) << "the first slot of a stage wins";
    EXPECT_EQ(code, vert.code.data());
    EXPECT_EQ(len, 64u);
    ASSERT_EQ(find_stage(&prog, 1, &ctl, &code, &len), 1);
    EXPECT_EQ(ctl, frag.control.data());
    EXPECT_EQ(find_stage(&prog, 5, &ctl, &code, &len), 0);
    EXPECT_EQ(find_stage(&prog, 7, &ctl, &code, &len), 0);
  }
  // A slot without code does not count; a new serial is looked at again.
  program({&frag, &vert}, 78);
  // Slot 1 is vert here. Its code is taken away before the first lookup under serial 78, so no
  // earlier result can hide the change.
  prog.sd[1].data = 0;
  const u8 *ctl = nullptr, *code = nullptr;
  u32 len = 0;
  EXPECT_EQ(find_stage(&prog, 0, &ctl, &code, &len), 0);
}

TEST_F(PrepProgram, ShaderForStagesAndTheCache) {
  GfxShader *vs = vert.prepare(0);
  // frag is left out of the store on purpose; the last part of the test depends on it.
  GfxShader *cs = comp.prepare(5);
  program({&vert, &frag, &comp}, 91);
  int present = -1;
  EXPECT_EQ(shader_for(&ex, 0, &present), vs);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(shader_for(&ex, 5, &present), cs);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(shader_for(&ex, 7, &present), nullptr);
  EXPECT_EQ(present, 0);
  // The fragment stage has no prepared shader: present, null, warned once; the null is cached.
  std::string log = logged([&] {
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(shader_for(&ex, 1, &present), nullptr);
      EXPECT_EQ(present, 1);
    }
  });
  EXPECT_EQ(count_of(log, "vk: a stage 1 shader of program 91 has no prepared SPIR-V: draws with it are skipped "
                          "(logged once)"),
            1)
      << log;
  // The store writes its own line when a lookup fails. One such line for three calls shows that
  // the second and third never reached the store.
  EXPECT_EQ(count_of(log, "gfx_shader: no prepared SPIR-V"), 1) << "looked up once, then cached\n" << log;
}

TEST_F(PrepProgram, SkipsBeforeThePass) {
  // Only vert is in the store, so any case that needs frag or vert2 finds a stage without a
  // prepared shader. The first failing check decides the reason: frag and comp together give
  // VK_SKIP_NO_VS although frag is not prepared either.
  vert.prepare(0);
  struct Case {
    const char *name;
    std::vector<Stage *> stages;
    bool bound;
    int mesh;
    int why;
  };
  const Case cases[] = {
      {"NoProgram", {}, false, 0, VK_SKIP_PROGRAM},
      {"NoVertexStage", {&frag, &comp}, true, 0, VK_SKIP_NO_VS},
      {"FragmentShaderMissing", {&vert, &frag}, true, 0, VK_SKIP_SHADER_MISSING},
      {"VertexShaderMissing", {&vert2}, true, 0, VK_SKIP_SHADER_MISSING},
      {"MeshDrawWithoutMeshStage", {&vert}, true, 1, VK_SKIP_NO_VS},
      {"Ready", {&vert}, true, 0, 0},
  };
  u64 serial = 200;
  for (const Case &c : cases) {
    program(c.stages, serial++);
    if (!c.bound) ex.prog = nullptr;
    VkExecFrame before = frame;
    GfxShader *vs = nullptr, *fs = nullptr, *msh = nullptr;
    EXPECT_EQ(prep_shaders(&ex, c.mesh, &vs, &fs, &msh), c.why) << c.name;
    // Exactly one counter may move, and by one. The Ready case has reason 0, so the test on c.why
    // makes it expect every counter unchanged, the one at index 0 included.
    for (int k = 0; k < VK_SKIP_N_; k++)
      EXPECT_EQ(frame.skip[k] - before.skip[k], c.why && k == c.why ? 1u : 0u) << c.name << " reason " << k;
    if (!c.why) EXPECT_NE(vs, nullptr) << c.name;
  }
}

TEST_F(PrepProgram, SpecReadsTheEmbeddedBlock) {
  // The block: 16 bytes at offset 16 of the vertex code, usable data up to byte 64.
  u32 size = 16, off = 16;
  memcpy(&vert.control[60], &size, 4);
  memcpy(&vert.control[64], &off, 4);
  program({&vert}, 300);
  // Each word holds a bank in its upper 16 bits and a byte offset in the lower 16. In the 16-byte
  // block of bank 1, offset 12 is the last that fits (12 + 4 = 16); 13 and 16 run past the end.
  // The other entries name banks 0, 2, 21 and 3, whose values stay unknown, though bank 3 still
  // shows up in the returned mask.
  static u32 words[] = {1u << 16 | 0, 1u << 16 | 12, 1u << 16 | 13, 1u << 16 | 16, 0u << 16 | 4,
                        2u << 16 | 4,  0x150000u,     3u << 16 | 0};
  GfxShader s{};
  s.spec = words;
  s.nspec = 8;
  SpecCtx c{&ex, &s, 0};
  u32 val[8];
  u8 known[8];
  u32 banks = spec_read(&c, nullptr, 8, val, known);
  EXPECT_EQ(banks, (1u << 1) | (1u << 3));
  const u8 want_known[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  for (int j = 0; j < 8; j++) EXPECT_EQ(known[j], want_known[j]) << j;
  u32 w0, w12;
  // The block starts at byte 16 of the code, so its offsets 0 and 12 are code bytes 16 and 28.
  memcpy(&w0, &vert.code[16], 4);
  memcpy(&w12, &vert.code[28], 4);
  EXPECT_EQ(val[0], w0);
  EXPECT_EQ(val[1], w12);
  // Through an index list; a block that does not fit its end is not read.
  const u32 idx[2] = {1, 0};
  // Results follow the list, not the word table: entry 0 of the list is word 1, so val[0] holds
  // the value at offset 12.
  EXPECT_EQ(spec_read(&c, idx, 2, val, known), 1u << 1);
  EXPECT_EQ(val[0], w12);
  EXPECT_EQ(val[1], w0);
  // 16 + 60 = 76 passes the announced 64 bytes although the buffer itself has 80. Both values
  // become unknown, while bank 1 stays in the mask.
  size = 60;
  memcpy(&vert.control[60], &size, 4);
  EXPECT_EQ(spec_read(&c, idx, 2, val, known), 1u << 1);
  EXPECT_EQ(known[0] + known[1], 0);
}

}  // namespace
