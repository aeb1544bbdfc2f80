// Library lookups and creation inside the library folder, and for its tests. Everything else
// the folder offers is declared in gfx/vk/pipe/reg/pipe_int.h.
#pragma once

#include "gfx/vk/pipe/reg/pipe_int.h"

enum : u32 {
  LIB_BUCKETS = 1024,
  LIB_VERTEX_INPUT = 0,
  LIB_PRE_RASTER = 1,
  LIB_FRAGMENT = 2,
  LIB_FRAGMENT_OUTPUT = 3,
};

// The library of one key: built here when absent and `build` is set; with `build` 0 it never
// builds or waits and sets *miss when the library is absent or building. Null after a failure.
VkPipeline lib_get(int kind, const VkPipeState *s, const GKey *k, Layout *l, const void *key, u32 size, int build,
                   int *miss) REQUIRES(g_pipe.lock);
// Enters an already made library as built. When the key was entered meanwhile, the new library
// is destroyed and the entered one's library returned (null while it is building); when no entry
// can be allocated the library is returned without one.
VkPipeline lib_put(u64 h, const void *key, u32 size, VkPipeline pipe) REQUIRES(g_pipe.lock);
// Takes the entry's queued job and builds it on this thread (counted as stolen). Null when the
// entry had no queued job or the build failed.
VkPipeline lib_steal(Lib *b) REQUIRES(g_pipe.lock);
// The Vulkan creation of one library from its key bytes; lay is the half layout of kinds 1 and
// 2. Needs no lock.
VkPipeline lib_create(int kind, const VkPipeState *s, const GKey *k, VkPipelineLayout lay, const void *key);
// Creates, times and counts one library with the lock released around the creation; failures
// are counted and logged.
VkPipeline lib_make(int kind, const VkPipeState *s, const GKey *k, VkPipelineLayout lay, const void *key)
    REQUIRES(g_pipe.lock);
// Milliseconds between two plat_now_ns readings.
double lib_ms_since(u64 t0);
// The parts of lib_test_forget kept in each file.
void lib_create_forget(void);
void lib_build_forget(void);
// Tests: KZV_PIPE_TRACE is read again and the once-only and first-few lines are logged again.
void lib_test_forget(void);
