// Lookups, loads by input id, the miss line and dump, inserts and the prewarm.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/plat_file.h"
#include "platform/plat_thread.h"
#include "tests/pipe/store/store_world.h"

namespace {

using Store = StoreTest;

// The search resumes one character after each hit, so overlapping matches would count separately.
int count_of(const std::string &log, const std::string &what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Store, LookupLoadsOnceAndKeeps) {
  Program p = Program::make(1);
  std::vector<u8> spv = module_bytes("tex.frag");
  place(dir, p.hex(), reflection_text("tex.frag"), spv);
  testing::internal::CaptureStderr();
  GfxShader *s = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(log.find("gfx_shader: prepared SPIR-V from " + dir + "\n"), std::string::npos) << log;
  EXPECT_EQ(memcmp(gfx_shader_key(s), p.key().data(), 32), 0);
  // For a shader found through its program, the key and the input id are the same 32 bytes.
  EXPECT_EQ(memcmp(gfx_shader_input_id(s), p.key().data(), 32), 0);
  size_t words = 0;
  const u32 *w = gfx_shader_spirv(s, &words);
  // The size is reported in 32-bit words, hence the factor of 4 against the file's bytes. This
  // must hold before the comparison below, which reads that many bytes.
  ASSERT_EQ(words * 4, spv.size());
  EXPECT_EQ(memcmp(w, spv.data(), spv.size()), 0);
  EXPECT_EQ(gfx_shader_stage(s), 4);
  EXPECT_EQ(gfx_shader_count(), 1);
  EXPECT_EQ(gfx_shader_cs_table(s), nullptr);  // not a compute control section
  EXPECT_EQ(gfx_shader_variant_of(s), nullptr);
  // The files are read once: later lookups find the stored shader even when they are gone.
  remove((dir + "/" + p.hex() + ".spv").c_str());
  // With the module file removed, a second read would fail, so getting the same pointer back shows
  // that the answer came from memory. The load by input id finds the same entry.
  EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), nullptr), s);
  EXPECT_EQ(gfx_shader_load_input(p.key().data()), s);
  EXPECT_EQ(gfx_shader_count(), 1);
  EXPECT_EQ(gfx_shader_misses(), 0);
}

TEST_F(Store, ComputeControlSectionGivesTheLayout) {
  Program p = Program::make(2, 5);
  const u8 layout[5] = {2, 1, 3, 2, 4};
  // Positions of the five layout bytes in the control section; the fifth comes before the others.
  // They are written before the first hex() call because the key hashes the control section, and a
  // later change would put the files under another name.
  const int at[5] = {177, 178, 179, 182, 169};
  for (int i = 0; i < 5; ++i) p.control[at[i]] = layout[i];
  Program other = Program::make(3, 5);
  for (Program *q : {&p, &other}) place(dir, q->hex(), reflection_text("store.comp"), module_bytes("store.comp"));

  GfxShader *s = gfx_shader_get(p.control.data(), p.code.data(), nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(gfx_shader_cs_table(s), nullptr);
  EXPECT_EQ(memcmp(gfx_shader_cs_table(s), layout, 5), 0);
  EXPECT_EQ(gfx_shader_first_store(s), 2);
  const GfxShaderRes *r = nullptr;
  ASSERT_EQ(gfx_shader_resources(s, GFX_RES_SSBO, &r), 1);
  EXPECT_EQ(r[0].handle, 528 / 4);  // byte 32 of bank 0: the first uniform record
  ASSERT_EQ(gfx_shader_resources(s, GFX_RES_IMG, &r), 1);
  EXPECT_EQ(r[0].slot, 0);  // byte 104 of bank 0: the first image handle
  EXPECT_EQ(r[0].format, 11);

  // Loaded by input id there is no control section and so no layout.
  GfxShader *t = gfx_shader_load_input(other.key().data());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(gfx_shader_cs_table(t), nullptr);
  ASSERT_EQ(gfx_shader_resources(t, GFX_RES_SSBO, &r), 1);
  // Without a layout the storage buffer's word offset stays 8, which is byte 32. The first shader,
  // made from the same files, has 132 there.
  EXPECT_EQ(r[0].handle, 8);
  EXPECT_EQ(gfx_shader_count(), 2);
}

TEST_F(Store, NullShaderAccessors) {
  EXPECT_EQ(gfx_shader_mesh_kind(nullptr), 0);
  EXPECT_EQ(gfx_shader_cs_of_mesh(nullptr), 0);
  EXPECT_EQ(gfx_shader_cs_table(nullptr), nullptr);
}

TEST_F(Store, MissLineFirstTwentyThenPowersOfTwo) {
  testing::internal::CaptureStderr();
  // Each seed gives another program, so all 33 lookups miss. Lines appear for misses 1 to 20 and
  // then for 32, which makes 21.
  for (int i = 0; i < 33; ++i) {
    Program p = Program::make(100 + i);
    EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), nullptr), nullptr);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "gfx_shader: no prepared SPIR-V "), 21) << log;
  // Seeds start at 100, so 119 is the 20th program and 131 the 32nd.
  EXPECT_NE(log.find(Program::make(119).hex() + " (20 lookups so far)"), std::string::npos);
  EXPECT_EQ(log.find("(21 lookups so far)"), std::string::npos);
  EXPECT_NE(log.find(Program::make(131).hex() + " (32 lookups so far)"), std::string::npos);
  EXPECT_EQ(log.find("(33 lookups so far)"), std::string::npos);
  // The counter goes on through the misses that print no line.
  EXPECT_EQ(gfx_shader_misses(), 33);
  // A load by input id is silent.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_load_input(Program::make(1).key().data()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("no prepared"), std::string::npos);
}

TEST_F(Store, MissDumpsControlAndCodeOnce) {
  // Neither directory level is made here, so the dump has to create the whole path.
  std::string dump = dir + "/dumps/nested";
  setenv("KZV_SPIRV_DUMP", dump.c_str(), 1);
  Program p = Program::make(4, 0, 80);
  Program big = Program::make(5, 0, 48);
  big.code.resize(64, 0);
  // The dump goes by the size field, not by the shortened length. The field claims 16 MiB over a
  // buffer of 64 bytes, so reading that much would run far outside it; the key needs just the 48
  // bytes before the zero group.
  big.set_size(0x1000000);  // the code is cut at its zero group; the dump is left empty
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), nullptr), nullptr);
  EXPECT_EQ(gfx_shader_get(big.control.data(), big.code.data(), nullptr), nullptr);
  testing::internal::GetCapturedStderr();
  std::string ctl = file_text(dump + "/" + p.hex() + ".ctl");
  EXPECT_EQ(std::vector<u8>(ctl.begin(), ctl.end()), p.control);
  std::string code = file_text(dump + "/" + p.hex() + ".code");
  EXPECT_EQ(std::vector<u8>(code.begin(), code.end()), p.code);  // the code-size field's bytes
  // The existence check matters because the text of a file that was not written might also come
  // back empty.
  EXPECT_TRUE(plat_file_exists((dump + "/" + big.hex() + ".code").c_str()));
  EXPECT_EQ(file_text(dump + "/" + big.hex() + ".code"), "");
  // A second miss of the same program writes nothing.
  write_file(dump + "/" + p.hex() + ".code", "x", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gfx_shader_get(p.control.data(), p.code.data(), nullptr), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_text(dump + "/" + p.hex() + ".code"), "x");
}

TEST_F(Store, SecondInsertOfAKeyReturnsTheFirst) {
  Program p = Program::make(6);
  place(dir, p.hex(), reflection_text("io.vert"), module_bytes("io.vert"));
  char cause[SHADER_CAUSE_MAX];
  std::string json = reflection_text("io.vert");
  std::vector<u8> spv = module_bytes("io.vert");
  // Both shaders are built from the same bytes and key without entering the store, which is how
  // two loads that overlap would stand just before they insert.
  GfxShader *a = prepared_from_bytes(p.key().data(), nullptr, json.data(), json.size(), spv.data(), spv.size(),
                                     cause, sizeof cause);
  GfxShader *b = prepared_from_bytes(p.key().data(), nullptr, json.data(), json.size(), spv.data(), spv.size(),
                                     cause, sizeof cause);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(mem_insert(a), a);
  // The caller must go on with the returned pointer, as the one it passed in may be gone.
  EXPECT_EQ(mem_insert(b), a);  // b is freed
  EXPECT_EQ(gfx_shader_count(), 1);
}

TEST_F(Store, ThreadsLoadingOneKeyEndWithOneShader) {
  Program p = Program::make(8);
  place(dir, p.hex(), reflection_text("io.vert"), module_bytes("io.vert"));
  // Runs before the workers start, so they contend in the load itself.
  prepared_init();
  std::array<u8, 32> key = p.key();
  constexpr int kThreads = 6;
  GfxShader *got[kThreads] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The threads count themselves in and spin until all six have arrived, so that their loads
      // overlap. Without this an early thread could finish before the last one starts, and the
      // later ones would just find the stored shader.
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      // Each thread writes its own slot and the slots are read after the joins, so the array needs
      // no lock.
      got[i] = prepared_load(key.data(), nullptr);
    });
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], got[0]);
  // Equality alone would also hold if all the loads had failed.
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(gfx_shader_count(), 1);
}

TEST_F(Store, PrewarmLoadsWhatExists) {
  const struct {
    size_t n, present;
    // The thread count expected in the log line. For 40 ids it is the processor count, capped at
    // 64, plus one, so 9 on a machine with 8; for 3 ids it is 1.
    int threads;
  } cases[] = {
      {40, 30, (plat_cpu_count() < 64 ? plat_cpu_count() : 64) + 1},
      {3, 2, 1},
  };
  int round = 0;
  for (const auto &c : cases) {
    // Empties the store so that the count at the end covers this round alone. The seeds start at
    // 1000 and 2000, so the rounds share no key either.
    gfx_shader_test_reset();
    ++round;
    std::vector<std::array<u8, 32>> ids(c.n);
    for (size_t i = 0; i < c.n; ++i) {
      Program p = Program::make(1000 * round + (int)i);
      ids[i] = p.key();
      if (i < c.present) place(dir, p.hex(), reflection_text("io.vert"), module_bytes("io.vert"));
    }
    // Filled with a non-null value so that a null for a missing id must have been written by the
    // prewarm, not left over from the start.
    std::vector<GfxShader *> out(c.n, reinterpret_cast<GfxShader *>(1));
    testing::internal::CaptureStderr();
    // The vector keeps its 32-byte arrays back to back, so it can be passed as rows of 32 bytes.
    gfx_shader_prewarm(reinterpret_cast<const u8(*)[32]>(ids.data()), c.n, out.data());
    std::string log = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < c.n; ++i) {
      if (i < c.present) {
        ASSERT_NE(out[i], nullptr) << i;
        EXPECT_EQ(memcmp(gfx_shader_key(out[i]), ids[i].data(), 32), 0);
      } else {
        EXPECT_EQ(out[i], nullptr) << i;
      }
    }
    EXPECT_EQ(gfx_shader_count(), (int)c.present);
    char want[160];
    // In the first round this expects 40 named and 40 - 30 = 10 not found.
    snprintf(want, sizeof want, "gfx_shader: prewarm: %zu shaders named by pipeline keys, %zu not found, on %d threads\n",
             c.n, c.n - c.present, c.threads);
    EXPECT_NE(log.find(want), std::string::npos) << log;
  }
}

}  // namespace
