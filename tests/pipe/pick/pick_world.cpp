/*
 * Gives the pick tests a reader they control, clean environment settings and specialisation state
 * around each test, and a loop that draws a shader until it is decided. Each pick passes the
 * reader to vk_spec_pick as callback and context. The reader logs the shape of the call and then
 * raises its call count, which is also what makes a varying word change.
 */
#include "tests/pipe/pick/pick_world.h"

#include <cstdlib>
#include <cstring>

Reader Reader::stable(u32 n, u32 base) {
  Reader r;
  for (u32 i = 0; i < n; ++i) {
    r.value.push_back(base + i);
    r.known.push_back(1);
    r.vary.push_back(0);
  }
  return r;
}

void Reader::read(void *ctx, const u32 *idx, u32 count, u32 *values, u8 *known) {
  Reader &r = *static_cast<Reader *>(ctx);
  r.listed = idx != nullptr;
  r.indices.assign(idx ? idx : nullptr, idx ? idx + count : nullptr);
  r.count = count;
  r.words += count;
  for (u32 j = 0; j < count; ++j) {
    u32 i = idx ? idx[j] : j;
    EXPECT_LT(i, r.value.size()) << "read of a word the shader does not have";
    // EXPECT_LT reports but does not return, so this check keeps a bad index from reading past the
    // vectors.
    if (i >= r.value.size()) {
      known[j] = 0;
      continue;
    }
    // calls rises after the loop, so a varying word of value 5 reads 5, 6, 7 over three calls.
    values[j] = r.value[i] + (r.vary[i] ? r.calls : 0);
    known[j] = r.known[i];
  }
  r.calls++;
}

void PickTest::SetUp() {
  StoreTest::SetUp();
  setenv("KZV_SPEC", "1", 1);
  unsetenv("KZV_SPEC_MAX");
  unsetenv("KZV_CB_CENSUS");
  vk_spec_test_reset();
}

void PickTest::TearDown() {
  vk_spec_test_reset();
  unsetenv("KZV_SPEC");
  unsetenv("KZV_SPEC_MAX");
  unsetenv("KZV_CB_CENSUS");
  StoreTest::TearDown();
}

GfxShader *PickTest::prepared(const std::string &module, int seed, const std::string &json) {
  u8 key[32];
  for (int i = 0; i < 32; ++i) key[i] = (u8)(seed * 31 + i * 7 + 1);
  place(dir, key_hex(key), json.empty() ? reflection_text(module) : json, module_bytes(module));
  GfxShader *s = gfx_shader_load_input(key);
  EXPECT_NE(s, nullptr) << module;
  return s;
}

void PickTest::settle(GfxShader *s, u64 frame, Reader &r) {
  auto now = [s] {
    SpecView v{};
    vk_spec_view(s, &v);
    return v;
  };
  // Both loops are bounded, so a shader that stays undecided ends in the assertion below instead
  // of hanging.
  for (int d = 0; d < 1000 && now().watched < SPEC_WATCH_READS - 1; ++d) pick(s, frame, r);
  for (int d = 0; d < 8 && now().state == SPEC_WATCHING; ++d) pick(s, frame + SPEC_WATCH_FRAMES, r);
  ASSERT_NE(now().state, SPEC_WATCHING);
}

SpecView PickTest::view(const GfxShader *s) {
  SpecView v{};
  EXPECT_TRUE(vk_spec_view(s, &v)) << "no record";
  return v;
}

int text_count(const std::string &text, const std::string &what) {
  int n = 0;
  // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
