// A scene for the library tests: two shaders of the test modules, their stage-independent
// layout, a state and its graphics key filled by hand (so that the libraries see fixed static
// state whatever the device makes dynamic), and a small target to draw into.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/vk/pipe/lib/lib_int.h"

struct LibScene {
  GfxShader *vs = nullptr;
  GfxShader *fs = nullptr;  // null for a scene without a fragment shader
  Layout *pair = nullptr;   // vertex set 0, fragment set 1
  Layout *single = nullptr; // both stages in one set
  VkPipeState s{};
  GKey k{};
  i64 errors = 0;
  std::vector<VkPipeline> linked;  // destroyed by fini

  // Loads the shaders and makes the state (an RGBA8 target, triangles).
  bool load(bool with_fs = true);
  // Frees the shaders.
  void unload();
  // Brings the device up and settles the registry fields the libraries read; false on failure.
  bool init(bool with_fs = true);
  // Frees the libraries, layouts and shaders; the statistics start from zero again.
  void fini();
  // The four library keys of k.
  void keys(ViKey *v, PrKey *pk, FsKey *fk, FoKey *ok) const;
  // Draws the triangle with p into a cleared 16 x 16 RGBA8 target; its pixels.
  std::vector<u32> draw(VkPipeline p);
  // The same state as one pipeline made without libraries.
  VkPipeline whole();
};

// The scene in a fixture; checks that the validation layer stayed silent.
class LibFixture : public ::testing::Test {
 protected:
  LibScene w;
  void SetUp() override;
  void TearDown() override;
  // What was logged since the last call (the log goes on being captured).
  std::string logged();
  std::string log_;
};

// Library and library-queue statistics start from zero (they outlive the registry's shutdown).
void lib_counts_zero(void);
// Library statistics as one comparable row.
std::vector<u64> lib_counts(void);
