// The registry's globals, the inert hooks of its neighbours and the key hash.
#include <cstring>

#include "gfx/vk/pipe/reg/pipe_int.h"

// Holds the registry's shared state and bucket heads, provides hooks that do nothing, and hashes
// key bytes eight at a time.
PipeGlobals g_pipe;
Pipe *pipe_table[PIPE_BUCKETS];

namespace {
void perf_count_none(int) {}
int mesh_cs_none(void) { return 0; }
}  // namespace

VkPipeHooks vk_pipe_hooks = {perf_count_none, mesh_cs_none};
void vk_pipe_hooks_reset(void) { vk_pipe_hooks = {perf_count_none, mesh_cs_none}; }

u64 key_hash(const void *k, size_t n) {
  const u8 *p = static_cast<const u8 *>(k);
  u64 h = 0x9e3779b97f4a7c15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w;
    memcpy(&w, p + i, 8);
    h ^= w;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  if (i < n) {
    // The last one to seven bytes are padded with zeros: a 20-byte key mixes two whole words, then
    // four bytes.
    u64 v = 0;
    memcpy(&v, p + i, n - i);
    h ^= v;
    h *= 0xff51afd7ed558ccdull;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}
