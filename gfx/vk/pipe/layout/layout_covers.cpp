// Whether a layout holds every binding that a pipeline's modules declare.
#include <cstdio>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/layout/vk_layout_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"

enum { OP_DECORATE = 71, DEC_BINDING = 33 };

static int has_binding(const VkDescriptorSetLayoutBinding *b, u32 n, u32 want) {
  for (u32 i = 0; i < n; i++)
    if (b[i].binding == want) return 1;
  return 0;
}

// The first declared binding (after the offset) missing from b, or -1 when all are there.
static i64 first_missing(const u32 *w, size_t words, const VkDescriptorSetLayoutBinding *b, u32 n,
                         int off, u32 *declared) {
  for (size_t i = 5; i < words;) {
    u32 count = w[i] >> 16;
    if (count == 0 || count > words - i) break;  // a damaged module ends the walk
    if ((w[i] & 0xFFFF) == OP_DECORATE && count >= 4 && w[i + 2] == DEC_BINDING) {
      u32 num = w[i + 3];
      u32 want = num == 0 ? 0 : num + (u32)off;
      if (!has_binding(b, n, want)) {
        *declared = num;
        return want;
      }
    }
    i += count;
  }
  return -1;
}

int layout_covers_modules(const u32 *vs, size_t vs_words, const u32 *fs, size_t fs_words,
                          const Layout *L, int fs_off, char *why, size_t cap) {
  int pair = L->set1 != VK_NULL_HANDLE;
  u32 n0 = pair ? L->n0 : L->n;
  u32 num = 0;
  if (vs && first_missing(vs, vs_words, L->b, n0, 0, &num) >= 0) {
    if (why && cap) snprintf(why, cap, "the %s shader uses binding %d, which its reflection and layout lack", "vertex", (int)num);
    return 0;
  }
  const VkDescriptorSetLayoutBinding *fb = pair ? L->b + L->n0 : L->b;
  u32 fn = pair ? L->n - L->n0 : L->n;
  i64 miss = fs ? first_missing(fs, fs_words, fb, fn, pair ? 0 : fs_off, &num) : -1;
  if (miss >= 0) {
    if (why && cap) snprintf(why, cap, "the %s shader uses binding %d, which its reflection and layout lack", "fragment", (int)num);
    return 0;
  }
  return 1;
}

int layout_covers(const VkPipeState *state, const Layout *L, int fs_off, char *why, size_t cap) {
  size_t vn = 0, fn = 0;
  const u32 *vs = state->vs ? gfx_shader_spirv(state->vs, &vn) : nullptr;
  const u32 *fs = state->fs ? gfx_shader_spirv(state->fs, &fn) : nullptr;
  return layout_covers_modules(vs, vn, fs, fn, L, fs_off, why, cap);
}
