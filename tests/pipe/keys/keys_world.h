// A folder per test with the pipeline cache, the key file and two prepared shaders, and "runs"
// of the program's pipeline start: open, prewarm, builds noted, save.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gfx/vk/pipe/keys/keys_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_file.h"

// The prepared vertex and fragment shaders every test folder holds (by their input ids).
extern const std::array<u8, 32> kVsId;
extern const std::array<u8, 32> kFsId;

// A record of the default state with the two shaders; seed varies the state.
KeyRec test_rec(int seed, bool with_fs = true);
// The bytes of a key file: header (version given) and records.
std::vector<u8> key_file(const std::vector<KeyRec> &recs, u32 version = KEYS_VERSION);
std::vector<u8> read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::vector<u8> &b);

class KeysTest : public ::testing::Test {
 public:
  std::string dir, cache, keys, mark;

 protected:
  void SetUp() override;
  void TearDown() override;

  // The state of a fresh process: nothing open, no records, no pipelines, the store empty.
  void fresh();
  // A start up to the registry being ready; warm marks a prewarm as begun first, as the boot's
  // prewarm does.
  void open_run(bool warm);
  // A whole start: open, prewarm, n new states built and noted, save. Returns the log.
  std::string run(int n_new, int seed);
  // Notes n states of the two shaders (seed varies them), as built pipelines are.
  void note_states(int n, int seed);
  i64 errors_ = 0;
};

// open_run and note_states without a fixture (for child processes).
void open_test_run(bool warm);
void note_test_states(int n, int seed);

// The line of a prewarm that ran to its end, or "" (with the records it names in *records).
std::string prewarm_line(const std::string &log, size_t *records = nullptr);
