// The pipeline table: 4096 buckets of singly linked chains, newest first; entries live until
// shutdown.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/pipe/reg/pipe_int.h"

// Finds and enters pipelines by key. The low bits of the hash choose a chain, and hash, size and
// bytes must all match. pipe_add does not look for an equal key, and a second entry would hide the
// first, so callers look up first.
Pipe *pipe_find(const void *key, u32 size, u64 h) {
  for (Pipe *p = pipe_table[h & (PIPE_BUCKETS - 1)]; p; p = p->next)
    if (p->hash == h && p->key_size == size && memcmp(p->key, key, size) == 0) return p;
  return nullptr;
}

Pipe *pipe_add(const void *key, u32 size, u64 h, VkPipeline pipeline, Layout *l, const Bindings *B,
               VkPipelineBindPoint bp, u32 vs_inputs) {
  // The key's bytes are stored in the same allocation, behind the record.
  Pipe *p = static_cast<Pipe *>(calloc(1, sizeof(Pipe) + size));
  if (!p) return nullptr;
  if (l && B && B->n) {
    p->bindings = static_cast<VkPipeBinding *>(malloc(B->n * sizeof(VkPipeBinding)));
    if (!p->bindings) {
      free(p);
      return nullptr;
    }
    // The entry owns this copy, and shutdown frees it.
    memcpy(p->bindings, B->pb, B->n * sizeof(VkPipeBinding));
    p->info.n_bindings = B->n;
    p->info.bindings = p->bindings;
  }
  p->hash = h;
  p->key_size = size;
  memcpy(p->key, key, size);
  p->lay = l;
  VkPipeInfo &in = p->info;
  in.pipeline = pipeline;  // a failed build is entered too, so it is not tried again
  in.bind_point = bp;
  in.vs_inputs = vs_inputs;
  in.n_sets = 1;
  if (l) {
    in.layout = l->layout;
    in.set_layout = l->set;
    in.push = l->push;
    in.set_layout1 = l->set1;
    in.push1 = l->push1;
    in.tpl[0] = l->tpl[0];
    in.tpl[1] = l->tpl[1];
    if (l->set1) in.n_sets = 2;
  }
  // With 4096 buckets, hash 0x12345 lands in bucket 0x345.
  const u32 b = (u32)(h & (PIPE_BUCKETS - 1));
  p->next = pipe_table[b];
  pipe_table[b] = p;
  return p;
}
