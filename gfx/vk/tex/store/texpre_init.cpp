// The start of the store, once per process: where it is, whether it records, and the keys of the
// BC7 files it held at that moment.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/tex/store/texpre_int.h"
#include "platform/plat_file.h"

TexpreStore tp_store;

namespace {

PlatOnce t_once;

// Names carry keys as "%016llx" writes them: lower-case digits only.
int is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int index_one(const char *name, void *ctx) {
  u64 key;
  if (texpre_name_key(name, ".bc7.zst", &key)) {
    qgx_hm_put(&tp_store.have, &key, (void *)1);
    ++*(u32 *)ctx;
  }
  return 1;
}

void start(void *) {
  TexpreStore &T = tp_store;
  qgx_hm_init(&T.have, 8);
  plat_mutex_lock(&T.lock);
  qgx_hm_init(&T.seen, 8);
  T.budget = TEXPRE_MAX_BYTES;
  plat_mutex_unlock(&T.lock);
  const char *v = cfg_value("KZV_TEXPRE");
  if (!*v || strcmp(v, "0") == 0) return;
  // A folder name too long to hold falls back to the game folder's store.
  if (strcmp(v, "1") == 0 || strlen(v) >= sizeof T.dir) snprintf(T.dir, sizeof T.dir, "%s/texpre", cfg_game_dir());
  else snprintf(T.dir, sizeof T.dir, "%s", v);
  T.record = cfg_bool("KZV_TEXPRE_RECORD");  // only "0" turns it off
  u32 n = 0;
  (void)plat_file_list(T.dir, ".zst", index_one, &n);
  T.on = 1;
  rt_log("vk: precomputed BC7 textures in %s: %u (recording new ones: %s)", T.dir, n, T.record ? "on" : "off");
}

}  // namespace

void t_init(void) { plat_once(&t_once, start, nullptr); }

int vk_texpre_on(void) {
  t_init();
  return tp_store.on;
}

int texpre_name_key(const char *name, const char *ext, u64 *key) {
  u64 k = 0;
  for (int i = 0; i < 16; i++) {
    const char c = name[i];
    if (!is_hex(c)) return 0;
    k = k << 4 | (u64)(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (strcmp(name + 16, ext) != 0) return 0;
  *key = k;
  return 1;
}

int vk_texpre_has(u64 key) {
  t_init();
  return tp_store.on && qgx_hm_get(&tp_store.have, &key) != nullptr;
}

void texpre_test_reset(void) {
  texpre_test_wait_writes();
  TexpreStore &T = tp_store;
  free(T.have.keys);
  free(T.have.vals);
  plat_mutex_lock(&T.lock);
  free(T.seen.keys);
  free(T.seen.vals);
  T.seen = qgx_hmap{};
  T.pending = T.n_hit = T.hit_bytes = T.n_rec = T.n_over = 0;
  plat_mutex_unlock(&T.lock);
  T.have = qgx_hmap{};
  T.dir[0] = 0;
  T.on = T.record = 0;
  T.n_logged.store(0);
  t_once.state.store(0);
}
