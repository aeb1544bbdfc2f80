// The boot prewarm: the pipelines of the key file's records are built before the game starts,
// guarded by a marker file against a driver that dies while compiling.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"

namespace {

constexpr u32 kStepMs = 2000;
constexpr u32 kStallMs = 20000;
constexpr int kMaxThreads = 64;

double now_ms(void) { return (double)plat_now_ns() / 1e6; }

typedef u8 Id[32];

int id_cmp(const void *a, const void *b) { return memcmp(a, b, 32); }

// The loaded shader of an id (null when it could not be loaded or is not among the ids).
GfxShader *shader_of(const u8 *id, const Id *ids, GfxShader *const *sh, size_t n) {
  const void *at = bsearch(id, ids, n, sizeof(Id), id_cmp);
  return at ? sh[static_cast<const Id *>(at) - ids] : nullptr;
}

// 1 when the marker holds exactly text.
bool marker_matches(const char *path, const char *text) {
  if (!plat_file_exists(path)) return false;
  u64 len = 0;
  char *d = plat_file_read(path, &len);
  bool same = d && len == strlen(text) && memcmp(d, text, len) == 0;
  free(d);
  return same;
}

u32 progress(void) {
  plat_mutex_lock_shared(&g_pipe.lock);
  u32 p = g_keys.built + g_keys.failed;
  plat_mutex_unlock_shared(&g_pipe.lock);
  return p;
}

// Step 5: the vertex stages learn the union of their recorded fragment partners.
void vs_unions(const std::vector<VkPipeState> &st) {
  std::vector<std::pair<const GfxShader *, u32>> vs;
  u64 pairs = 0, reads = 0;
  for (const VkPipeState &s : st) {
    if (!s.vs || !s.fs) continue;
    GfxShaderIo io[32];
    u32 m = vs_outs(s.vs, s.fs, io);
    ++pairs;
    reads += (u64)__builtin_popcount(gfx_shader_inputs(s.fs, nullptr));
    bool found = false;
    for (auto &e : vs)
      if (e.first == s.vs) {
        e.second = m;
        found = true;
      }
    if (!found) vs.emplace_back(s.vs, m);
  }
  u64 locs = 0;
  for (auto &e : vs) locs += (u64)__builtin_popcount(e.second);
  rt_log("vk_pipeline: vertex output unions: %u vertex shaders, %.2f locations each; %llu pairs read %.2f each",
         (u32)vs.size(), vs.empty() ? 0.0 : (double)locs / (double)vs.size(), (unsigned long long)pairs,
         pairs ? (double)reads / (double)pairs : 0.0);
}

}  // namespace

void vk_pipeline_prewarm(void) {
  plat_mutex_lock_shared(&g_pipe.lock);
  int on = g_async.on;
  plat_mutex_unlock_shared(&g_pipe.lock);
  const char *gpu = rt_config()->gpu;
  if (!on || (gpu && strcmp(gpu, "null") == 0)) return;
  if (!cfg_bool("KZV_PIPE_PREBUILD")) {
    (void)ensure_init();
    return;
  }
  double start = now_ms();
  plat_mutex_lock(&g_pipe.lock);
  g_keys.warm = 1;
  plat_mutex_unlock(&g_pipe.lock);
  int up = ensure_init();
  plat_mutex_lock(&g_pipe.lock);
  const KeyRec *recs = g_keys.file;
  size_t n = up ? g_keys.file_n : 0;
  plat_mutex_unlock(&g_pipe.lock);
  char mark[2100], text[320];
  prewarm_mark(g_keys.path, mark, sizeof mark);
  if (!n) {
    rt_log("vk_pipeline: prewarm: no pipeline keys (%s)", g_keys.path[0] ? g_keys.path : "<none>");
    // A marker without records to guard would only skip a later prewarm.
    if (g_keys.path[0]) plat_file_delete(mark);
    return;
  }

  // Step 3: the marker. A start that died here last time on this GPU and driver skips once and
  // sets the key file aside, so the poison is not built again and later starts prewarm anew.
  prewarm_mark_text(&vk_ctx()->props, text, sizeof text);
  if (marker_matches(mark, text)) {
    rt_log("vk_pipeline: prewarm skipped: the last start died building pipelines on this GPU and driver (%s)", mark);
    keys_set_aside();
    plat_file_delete(mark);
    return;
  }
  if (!plat_file_write_atomic(mark, text, strlen(text))) rt_log("vk_pipeline: cannot write %s", mark);

  // Step 4: every shader the records name, loaded in parallel.
  std::vector<Id> ids(2 * n);
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    memcpy(ids[m++], recs[i].vs, 32);
    if (recs[i].has_fs) memcpy(ids[m++], recs[i].fs, 32);
  }
  qsort(ids.data(), m, sizeof(Id), id_cmp);
  size_t u = 0;
  for (size_t i = 0; i < m; ++i)
    if (!u || memcmp(ids[u - 1], ids[i], 32) != 0) memcpy(ids[u++], ids[i], 32);
  std::vector<GfxShader *> sh(u ? u : 1, nullptr);
  if (u) gfx_shader_prewarm(ids.data(), u, sh.data());
  double t0 = now_ms();
  plat_mutex_lock(&g_pipe.lock);
  g_keys.t0 = t0;
  plat_mutex_unlock(&g_pipe.lock);

  // The states with their integer variants; a record whose shaders are missing is dropped.
  std::vector<VkPipeState> st(n);
  u32 dropped = 0;
  for (size_t i = 0; i < n; ++i) {
    VkPipeState &s = st[i];
    s = recs[i].s;
    GfxShader *vs = shader_of(recs[i].vs, ids.data(), sh.data(), u);
    GfxShader *fs = recs[i].has_fs ? shader_of(recs[i].fs, ids.data(), sh.data(), u) : nullptr;
    if (!vs || (recs[i].has_fs && !fs)) {
      ++dropped;
      s.vs = nullptr;
      continue;
    }
    s.vs = vs;
    s.fs = fs;
    // Each stage's answers start empty: the translation fills only what the state has (targets
    // without a format are left alone, image types are never answered), and what is not filled
    // must not come from another record or the stack.
    GfxShaderAnswers a{};
    vk_pipeline_answers(&s, 0, &a);
    GfxShader *ivs = gfx_shader_int_variant(vs, &a);
    GfxShader *ifs = nullptr;
    if (fs) {
      a = GfxShaderAnswers{};
      vk_pipeline_answers(&s, 4, &a);
      ifs = gfx_shader_int_variant(fs, &a);
    }
    s.vs = ivs;
    s.fs = ifs;
  }
  if (g_pipe.indep) vs_unions(st);

  // Step 6: the jobs, on the low queue.
  u32 queued = 0, already = 0;
  plat_mutex_lock(&g_pipe.lock);
  g_keys.loading = 1;
  for (VkPipeState &s : st) {
    if (!s.vs) continue;
    GKey k;
    gkey_fill(&s, &k);
    u64 h = key_hash(&k, sizeof k);
    if (pipe_find(&k, sizeof k, h)) {
      ++already;
      continue;
    }
    int q = 0;
    Pipe *p = pipe_miss(&s, &k, h, PIPE_MISS_PREBUILD, &q);
    if (q) {
      ++queued;
      ++g_keys.left;
    } else if (p && p->info.pipeline) {
      ++g_keys.built;
    } else {
      ++g_keys.failed;
    }
  }
  g_keys.loading = 0;
  plat_mutex_unlock(&g_pipe.lock);

  // Steps 7 and 8: builder threads, joined while they make progress.
  int cpus = plat_cpu_count();
  int want = cpus < kMaxThreads ? cpus : kMaxThreads;
  if ((u32)want > queued) want = (int)queued;
  std::vector<PlatThread *> th;
  for (int i = 0; i < want; ++i) {
    PlatThread *t = plat_thread_new(warm_builder, reinterpret_cast<void *>((intptr_t)i), "pipe prewarm");
    if (t) th.push_back(t);
  }
  int threads = (int)th.size();
  if (queued && !threads) warm_builder(nullptr);
  double clock = now_ms();
  u32 last = progress();
  bool detached = false;
  for (size_t i = 0; i < th.size(); ++i) {
    while (!plat_thread_join_ns(th[i], (u64)kStepMs * 1000000)) {
      u32 p = progress();
      if (p != last) {
        last = p;
        clock = now_ms();
      }
      rt_log("vk_pipeline: prewarm: %u of %u pipelines, %.0f ms", p, queued, now_ms() - t0);
      if (now_ms() - clock >= kStallMs) {
        for (size_t j = i; j < th.size(); ++j) plat_thread_detach(th[j]);
        detached = true;
        break;
      }
    }
    if (detached) break;
  }

  // Step 9: jobs that pipe workers or draws took.
  plat_mutex_lock(&g_pipe.lock);
  while (g_keys.left && !detached) {
    (void)plat_cond_wait_ns(&done_cv, &g_pipe.lock, (u64)kStepMs * 1000000);
    u32 p = g_keys.built + g_keys.failed;
    if (p != last) {
      last = p;
      clock = now_ms();
    }
    if (now_ms() - clock >= kStallMs) break;
  }
  if (g_keys.left)
    rt_log("vk_pipeline: prewarm: no pipeline finished in %u ms; the game starts, %u pipelines still building in the "
           "background",
           kStallMs, g_keys.left);

  // Step 10.
  double end = now_ms();
  rt_log("vk_pipeline: prewarm: %zu records in %s: %u pipelines built, %u failed, %u already built, %u dropped (shader "
         "not loaded); shaders %.0f ms, pipelines %.0f ms on %d threads, total %.0f ms",
         n, g_keys.path, g_keys.built, g_keys.failed, already, dropped, t0 - start, end - t0, threads, end - start);
  free(g_keys.file);
  g_keys.file = nullptr;
  g_keys.file_n = 0;
  plat_mutex_unlock(&g_pipe.lock);
  plat_file_delete(mark);
}
