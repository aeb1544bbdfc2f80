// Camera blocks, views and seams for the motion-vector tests: blocks live in the test's own
// memory (the host's addresses stand for the game's), the uniform snapshot is a table of copies,
// and nothing records into a real command buffer unless a test asks for it.
#pragma once

#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"

// A 2432-byte camera block.
struct CamBlock {
  alignas(16) float f[2432 / 4];
  CamBlock() { memset(f, 0, sizeof f); }
  float &at(u32 byte) { return f[byte / 4]; }
  // A camera at pos facing along face (unit), with vertical scale s, render size w x h; the
  // view-projection is an arbitrary invertible matrix the tests can read back.
  static CamBlock make(const float pos[3], const float face[3], float s, float w, float h) {
    CamBlock b;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) {
        b.at(48 + 16 * r + 4 * c) = r == c ? 1.0f + 0.1f * r : 0.05f * (r + 2 * c);
        b.at(384 + 16 * r + 4 * c) = b.at(48 + 16 * r + 4 * c);
        b.at(112 + 16 * r + 4 * c) = r == c ? 1.0f : 0.0f;
      }
    b.at(112 + 16 * 3 + 8) = -1.0f;  // the projection's row 3 takes -z into w
    b.at(112 + 16 * 3 + 12) = 0.0f;
    b.at(132) = s;
    for (int r = 0; r < 3; r++) {
      b.at(184 + 16 * r) = face[r];
      b.at(188 + 16 * r) = pos[r];
    }
    b.at(224) = 0.1f;
    b.at(228) = 1000.0f;
    b.at(288) = w;
    b.at(292) = h;
    return b;
  }
  static CamBlock basic(float w = 64, float h = 36) {
    const float p[3] = {0, 0, 0}, f[3] = {0, 0, 1};
    return make(p, f, 1.5f, w, h);
  }
};

// Fake handles.
inline VkImage img(u64 n) { return (VkImage)(uintptr_t)(0x1000 + n); }

// A view of a draw in a pass with a depth target of w x h.
inline VkMvView draw_view(const CamBlock *b, u64 frame, u32 w, u32 h, VkImage depth = img(1)) {
  VkMvView v{};
  v.frame = frame;
  v.ub1 = {(u64)(uintptr_t)b, 2432};
  v.depth = {depth, VK_FORMAT_D32_SFLOAT, w, h, 0, 0, 0};
  v.depth_write = 1;
  return v;
}

// The seams of a test: every block resolves; the snapshot copies are the test's own.
struct MvFakes {
  inline static MvFakes *cur = nullptr;
  std::mutex mu;  // the fakes are called from several recording threads
  std::map<u64, std::vector<float>> copies;  // by block address: the snapshot's copy
  int with_copies = 1;
  std::atomic<int> patched{0};
  int xfb = 1;  // object motion available
  std::atomic<int> xfb_records{0};
  struct Copy {
    u64 frame;
    VkImage src;
    VkImageLayout layout;
    int after_pass;
  };
  std::vector<Copy> hud;
  MvFakes() {
    cur = this;
    mv_test_reset();
    mv_seams.resolves = [](u64 a, u64) { return a ? 1 : 0; };
    mv_seams.snap_bytes = [](u64 a, u64 n) -> void * {
      if (!cur->with_copies) return nullptr;
      std::lock_guard<std::mutex> g(cur->mu);
      auto &c = cur->copies[a];
      if (c.empty()) c.assign((const float *)(uintptr_t)a, (const float *)(uintptr_t)a + n / 4);
      return c.data();
    };
    mv_seams.snap_patched = [](void *, u64) { cur->patched++; };
    mv_seams.xfb_ready = [] { return cur->xfb; };
    mv_seams.xfb_record = [](const VkMvView *, const VkMvDraw *, u32, u32) {
      cur->xfb_records++;
      return 6;
    };
    mv_seams.hud_copy = [](const VkMvView *v, const VkMvTarget *src, VkImageLayout l, u64 f, int after) {
      std::lock_guard<std::mutex> g(cur->mu);
      cur->hud.push_back({f, src->image, l, after});
      return after ? 3 : 2;
    };
    mv_seams.present_idle = [] {};
    vk_mv_armed.store(1);
  }
  ~MvFakes() {
    mv_test_reset();
    cur = nullptr;
  }
};
