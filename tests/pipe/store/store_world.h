// Prepared folders, programs and the store's test modules for the store's tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/qgx2_program.h"

// A program stage: its 216-byte control section and its code.
struct Program {
  std::vector<u8> control = std::vector<u8>(QGX2_CONTROL_BYTES);
  std::vector<u8> code;
  // seed varies the bytes (and so the key); the code ends with a zero group after code_len bytes.
  static Program make(int seed, int stage = 0, u32 code_len = 64);
  void set_size(u32 size);
  void set_stage(u16 stage);
  std::array<u8, 32> key() const;
  std::string hex() const;
};

std::vector<u8> module_bytes(const std::string &name);      // <build>/store-modules/<name>.spv
std::string reflection_text(const std::string &name);       // the module's .res.json
std::string key_hex(const u8 key[32]);
std::string file_text(const std::string &path);
void write_file(const std::string &path, const void *data, size_t n);
// Writes <dir>/<hex>.res.json and <dir>/<hex>.spv.
void place(const std::string &dir, const std::string &hex, const std::string &json, const std::vector<u8> &spv);
// The words of a module and their count.
std::vector<u32> words_of(const std::vector<u8> &bytes);
std::vector<u8> bytes_of(const std::vector<u32> &words);
// Index of the first instruction with opcode op (and, when given, operand 2 equal to arg2).
size_t find_op(const std::vector<u32> &w, u32 op, long arg2 = -1);

// A fresh prepared folder named by KZV_SPIRV and an empty store for each test.
class StoreTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override;
  void TearDown() override;
};

// A shader built from reflection text and words without the file checks.
GfxShader *raw_shader(const std::string &json, const std::vector<u32> &words = {}, const u8 *cs_table = nullptr);
