// An artificial stall of chosen builds, to see how draws behave while their pipeline builds.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_clock.h"

namespace {

// KZV_PIPE_STALL as parsed: 0 not yet, 1 parsed. Written once by the first parse that wins.
struct Stall {
  // Set last, with release order, so a thread that reads 1 with acquire order can use prefix and
  // ms without the lock.
  std::atomic<int> state{0};
  PlatMutex lock;
  char prefix[65];
  u32 ms;
};
Stall g_stall;

void stall_parse(void) {
  plat_mutex_lock(&g_stall.lock);
  if (!g_stall.state.load(std::memory_order_relaxed)) {
    g_stall.prefix[0] = 0;
    g_stall.ms = 60000;
    const char *v = cfg_get("KZV_PIPE_STALL");
    if (v && *v) {
      // The form is a key prefix, then optionally a colon and milliseconds: "3fa:250" stalls
      // matching shaders for 250 ms, "3fa" for the default 60000.
      const char *colon = strchr(v, ':');
      size_t len = colon ? (size_t)(colon - v) : strlen(v);
      // prefix holds 64 characters and a terminator, the same as a key written in hex.
      if (len > 64) len = 64;
      memcpy(g_stall.prefix, v, len);
      g_stall.prefix[len] = 0;
      if (colon) g_stall.ms = (u32)strtoul(colon + 1, nullptr, 10);
    }
    g_stall.state.store(1, std::memory_order_release);
  }
  plat_mutex_unlock(&g_stall.lock);
}

// An empty prefix would match every shader, so the caller returns before asking. A null shader
// does not match.
int begins_with(const GfxShader *s, const char *prefix) {
  if (!s) return 0;
  char hex[65];
  shader_key_hex(gfx_shader_key(s), hex);
  return strncmp(hex, prefix, strlen(prefix)) == 0;
}

}  // namespace

void stall_forget(void) {
  plat_mutex_lock(&g_stall.lock);
  g_stall.state.store(0, std::memory_order_relaxed);
  plat_mutex_unlock(&g_stall.lock);
}

void pipe_test_stall(const GfxShader *vs, const GfxShader *fs) {
  if (!g_stall.state.load(std::memory_order_acquire)) stall_parse();
  const char *prefix = g_stall.prefix;
  if (!prefix[0]) return;
  // The vertex shader is tried first, and a build sleeps once even when both shaders match.
  const GfxShader *hit = begins_with(vs, prefix) ? vs : begins_with(fs, prefix) ? fs : nullptr;
  if (!hit) return;
  char hex[65];
  shader_key_hex(gfx_shader_key(hit), hex);
  rt_log("vk_pipeline: KZV_PIPE_STALL: a build with shader %.16s sleeps %u ms", hex, g_stall.ms);
  if (vk_pipe_build_hooks.sleep_ms)
    vk_pipe_build_hooks.sleep_ms(g_stall.ms);
  else
    plat_sleep_ms(g_stall.ms);
}
