/*
 * Gives the store's tests their programs, files and folders. A Program made from a seed yields a
 * key, and place writes a reflection text and a module under that key's hex name in the folder
 * that StoreTest puts in KZV_SPIRV, where gfx_shader_get can find them. The environment and the
 * store are shared by the whole process, so the fixture resets both before and after each test.
 */
#include "tests/pipe/store/store_world.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/sha256.h"
#include "tests/support/child.h"

// The same arguments give the same bytes and so the same key; tests that need separate programs
// pass different seeds.
Program Program::make(int seed, int stage, u32 code_len) {
  Program p;
  for (size_t i = 0; i < p.control.size(); ++i) p.control[i] = (u8)(i * 7 + seed * 13 + 1);
  p.code.assign(code_len + 16, 0);
  for (u32 i = 0; i < code_len; ++i) p.code[i] = (u8)(0x40 + ((i + seed) % 61));
  // The first word must not read as a program header.
  p.code[0] = 0x11;
  // The size includes the 16 zero bytes: the default code_len of 64 stores 80. Both setters run
  // after the fill loop, which would overwrite their fields.
  p.set_size((u32)p.code.size());
  p.set_stage((u16)stage);
  return p;
}

void Program::set_size(u32 size) { memcpy(control.data() + 68, &size, 4); }
void Program::set_stage(u16 stage) { memcpy(control.data() + 86, &stage, 2); }

std::array<u8, 32> Program::key() const {
  std::array<u8, 32> k;
  qgx2_program_key(control.data(), code.data(), k.data());
  return k;
}

std::string Program::hex() const { return key_hex(key().data()); }

std::string key_hex(const u8 key[32]) {
  char h[65];
  shader_key_hex(key, h);
  return h;
}

std::string file_text(const std::string &path) {
  // A file that cannot be opened gives an empty string, not an error, so callers check for empty.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<u8> module_bytes(const std::string &name) {
  std::string t = file_text(std::string(KZV_STORE_MODULES) + "/" + name + ".spv");
  return std::vector<u8>(t.begin(), t.end());
}

std::string reflection_text(const std::string &name) {
  return file_text(std::string(KZV_STORE_MODULE_SRC) + "/" + name + ".res.json");
}

void write_file(const std::string &path, const void *data, size_t n) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (n) ASSERT_EQ(fwrite(data, 1, n, f), n);
  fclose(f);
}

void place(const std::string &dir, const std::string &hex, const std::string &json, const std::vector<u8> &spv) {
  write_file(dir + "/" + hex + ".res.json", json.data(), json.size());
  write_file(dir + "/" + hex + ".spv", spv.data(), spv.size());
}

std::vector<u32> words_of(const std::vector<u8> &bytes) {
  std::vector<u32> w(bytes.size() / 4);
  memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

std::vector<u8> bytes_of(const std::vector<u32> &words) {
  std::vector<u8> b(words.size() * 4);
  memcpy(b.data(), words.data(), b.size());
  return b;
}

size_t find_op(const std::vector<u32> &w, u32 op, long arg2) {
  // The first 5 words are the SPIR-V header. The high half of an instruction's first word is its
  // length, so a length of 0 ends the walk instead of looping for ever.
  for (size_t i = 5; i < w.size() && (w[i] >> 16);) {
    if ((w[i] & 0xFFFF) == op && (arg2 < 0 || (i + 2 < w.size() && w[i + 2] == (u32)arg2))) return i;
    i += w[i] >> 16;
  }
  ADD_FAILURE() << "no opcode " << op;
  return 0;
}

void StoreTest::SetUp() {
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("store_") + t->test_suite_name() + "_" + t->name();
  for (char &c : name)
    if (c == '/') c = '_';
  dir = test_dir(name);
  setenv("KZV_SPIRV", dir.c_str(), 1);
  unsetenv("KZV_SPIRV_DUMP");
  unsetenv("KZV_SPIRV_INT_DUMP");
  gfx_shader_test_reset();
}

void StoreTest::TearDown() {
  gfx_shader_test_reset();
  unsetenv("KZV_SPIRV");
  unsetenv("KZV_SPIRV_DUMP");
  unsetenv("KZV_SPIRV_INT_DUMP");
}

GfxShader *raw_shader(const std::string &json, const std::vector<u32> &words, const u8 *cs_table) {
  // calloc zeroes the fields not set here, so empty words mean a null spirv and a count of 0.
  GfxShader *s = static_cast<GfxShader *>(calloc(1, sizeof(GfxShader)));
  s->reflection = strdup(json.c_str());
  s->reflection_size = json.size();
  if (!words.empty()) {
    s->spirv = static_cast<u32 *>(malloc(words.size() * 4));
    memcpy(s->spirv, words.data(), words.size() * 4);
    s->words = words.size();
  }
  if (cs_table) {
    memcpy(s->cs_table, cs_table, 5);
    s->cs_known = 1;
  }
  reflect(s);
  return s;
}
