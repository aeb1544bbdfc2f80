// The transform-feedback patch of vertex shaders: every vertex shader of the test title comes out
// valid with its position captured; damaged modules give nothing and are never read past.
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/present/mv/mv_int.h"
#include "platform/plat_file.h"

namespace {

std::vector<u32> load(const std::string &path) {
  u64 n = 0;
  char *p = plat_file_read(path.c_str(), &n);
  std::vector<u32> w(n / 4);
  if (p) memcpy(w.data(), p, w.size() * 4);
  free(p);
  return w;
}

std::string validate(const u32 *w, size_t n) {
  spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_2);
  spv_diagnostic diag = nullptr;
  const spv_result_t r = spvValidateBinary(ctx, w, n, &diag);
  std::string msg = r == SPV_SUCCESS ? "" : diag && diag->error ? diag->error : "invalid";
  spvDiagnosticDestroy(diag);
  spvContextDestroy(ctx);
  return msg;
}

// Decorations of the patched module: XfbBuffer 0, XfbStride 16, an Offset 0 on the position
// and the Xfb execution mode.
int has_xfb(const std::vector<u32> &w) {
  int buf = 0, stride = 0, mode = 0, cap = 0;
  for (size_t i = 5; i < w.size();) {
    const u32 wc = w[i] >> 16, op = w[i] & 0xFFFF;
    if (op == 71 && w[i + 2] == 36 && w[i + 3] == 0) buf = 1;
    if (op == 71 && w[i + 2] == 37 && w[i + 3] == 16) stride = 1;
    if (op == 16 && w[i + 2] == 11) mode = 1;
    if (op == 17 && w[i + 1] == 53) cap = 1;
    i += wc;
  }
  return buf && stride && mode && cap;
}

std::vector<std::vector<u32>> title_vertex_shaders() {
  std::vector<std::vector<u32>> out;
  for (const auto &e : std::filesystem::directory_iterator(KZV_TITLE_SPIRV_DIR)) {
    const std::string p = e.path().string();
    if (p.size() < 4 || p.compare(p.size() - 4, 4, ".spv") != 0) continue;
    std::vector<u32> w = load(p);
    // Execution model 0 (Vertex) in the first OpEntryPoint.
    for (size_t i = 5; i < w.size() && (w[i] >> 16);) {
      if ((w[i] & 0xFFFF) == 15) {
        if (w[i + 1] == 0) out.push_back(w);
        break;
      }
      i += w[i] >> 16;
    }
  }
  return out;
}

TEST(MvXfbPatch, TitleVertexShadersComeOutValid) {
  const auto shaders = title_vertex_shaders();
  ASSERT_GE(shaders.size(), 2u);
  for (const auto &w : shaders) {
    ASSERT_EQ(validate(w.data(), w.size()), "");
    size_t n = 0;
    u32 *o = mv_xfb_patch(w.data(), w.size(), &n);
    ASSERT_NE(o, nullptr);
    std::vector<u32> out(o, o + n);
    free(o);
    EXPECT_EQ(validate(out.data(), out.size()), "");
    EXPECT_TRUE(has_xfb(out));
    // Capability, execution mode, XfbBuffer, XfbStride and the member's Offset (the position is
    // a member of the output block in every title shader): 18 words more.
    EXPECT_EQ(n, w.size() + 18);
  }
}

TEST(MvXfbPatch, DamagedModules) {
  const auto shaders = title_vertex_shaders();
  ASSERT_FALSE(shaders.empty());
  const std::vector<u32> good = shaders[0];
  // Index of the n-th instruction.
  auto nth = [&](int k) {
    size_t i = 5;
    for (int j = 0; j < k; j++) i += good[i] >> 16;
    return i;
  };
  struct Row {
    const char *what;
    std::vector<u32> words;
  };
  std::vector<Row> rows;
  rows.push_back({"header only", std::vector<u32>(good.begin(), good.begin() + 5)});
  rows.push_back({"wrong magic", good});
  rows.back().words[0] = 0x03022307;
  rows.push_back({"cut inside an instruction", std::vector<u32>(good.begin(), good.begin() + (long)nth(3) + 1)});
  rows.push_back({"a word count of 0", good});
  rows.back().words[nth(2)] &= 0xFFFF;
  rows.push_back({"a word count past the end", good});
  rows.back().words[nth(4)] = (0xFFFFu << 16) | (good[nth(4)] & 0xFFFF);
  rows.push_back({"the last instruction runs past the end", good});
  {
    size_t last = 5;
    for (size_t i = 5; i < good.size(); i += good[i] >> 16) last = i;
    rows.back().words[last] += 1u << 16;
  }
  // Without the built-in Position decoration there is no output to capture.
  rows.push_back({"no position", good});
  for (size_t i = 5; i < good.size(); i += good[i] >> 16) {
    const u32 op = good[i] & 0xFFFF;
    if (op == 71 && good[i + 2] == 11 && good[i + 3] == 0) rows.back().words[i + 3] = 1;
    if (op == 72 && good[i + 3] == 11 && good[i + 4] == 0) rows.back().words[i + 4] = 1;
  }
  for (const Row &r : rows) {
    // The module sits at the very end of its allocation, so a read past it is caught by the
    // address sanitizer builds.
    u32 *copy = (u32 *)malloc(r.words.size() * 4 + 1);
    memcpy(copy, r.words.data(), r.words.size() * 4);
    size_t n = 0;
    EXPECT_EQ(mv_xfb_patch(copy, r.words.size(), &n), nullptr) << r.what;
    free(copy);
  }
  EXPECT_EQ(mv_xfb_patch(nullptr, 0, nullptr), nullptr);
}

}  // namespace
