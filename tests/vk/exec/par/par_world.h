// Streams for the chunked replay's walk: passes of plain draws over fake textures whose images and
// layer counts the test chooses, and a view of the plan the walk made (draws in each chunk).
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gfx/vk/exec/par/par_int.h"
#include "tests/vk/exec/core/exec_stream.h"

namespace par_world {

// An op stream with room for many records.
struct BigStream : ExecStream {
  explicit BigStream(size_t words = 1 << 17) { w.resize(words); }
};

// Fake textures: colour targets and depth images (by number) with layer counts.
struct Textures {
  tex_t t[16]{};
  std::map<const tex_t *, std::pair<VkImage, u32>> image;
  // Texture i shows image `img` with `layers` layers.
  tex_t *set(int i, u64 img, u32 layers = 1) {
    image[&t[i]] = {(VkImage)(uintptr_t)img, layers};
    return &t[i];
  }
};
extern Textures *tex;

// SET_RT to colour texture `color` with depth texture `depth` (-1: none) at layer `layer`.
inline void target(ExecStream &s, int color, int depth = -1, int layer = 0) {
  p_set_rt *r = s.put<p_set_rt>(OP_SET_RT);
  r->n = 1;
  r->color[0] = &tex->t[color];
  if (depth >= 0) {
    r->depth = &tex->t[depth];
    r->has_dview = 1;
    r->dview.flags = 2;
    r->dview.min_layer = (u16)layer;
    r->dview.nlayers = 1;
  }
}
inline void draws(ExecStream &s, int n) {
  for (int i = 0; i < n; i++) *s.put<p_draw>(OP_DRAW) = {4, 0, 3, 0, 1};
}
// n passes of `per` draws each, alternating between colour textures a and b.
inline void passes(ExecStream &s, int n, int per, int a = 1, int b = 2) {
  for (int i = 0; i < n; i++) {
    target(s, i % 2 ? b : a);
    draws(s, per);
  }
}

// Drawing ops in each chunk of the last plan over the single stream s.
std::vector<int> chunk_draws(const ExecStream &s);

// Settings through the environment for one test; restored at the end.
struct Env {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset;
  void set(const char *k, const char *v) {
    const char *old = getenv(k);
    if (old)
      saved.emplace_back(k, old);
    else
      unset.emplace_back(k);
    setenv(k, v, 1);
  }
  ~Env() {
    for (auto &kv : saved) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    for (auto &k : unset) unsetenv(k.c_str());
    par_settings_forget();
  }
};

// Default plan settings: first chunk 64 growing to C 384, cuts inside passes on, depth rule on,
// no diagnostic cuts.
void plan_defaults(void);

}  // namespace par_world
