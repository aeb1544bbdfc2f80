// The pipeline-key file: opened once per process, new records noted under the registry lock,
// written by flushes that hold only the file lock while writing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"

KeyFile g_keys;

namespace {

// Appends to the pending list; 0 when it could not grow (the record is dropped).
int pend_push(const KeyRec *r) REQUIRES(g_pipe.lock) {
  if (g_keys.pend_n == g_keys.pend_cap) {
    size_t cap = g_keys.pend_cap ? g_keys.pend_cap * 2 : KEYS_PEND_MIN;
    KeyRec *p = static_cast<KeyRec *>(realloc(g_keys.pend, cap * sizeof(KeyRec)));
    if (!p) return 0;
    g_keys.pend = p;
    g_keys.pend_cap = cap;
  }
  g_keys.pend[g_keys.pend_n++] = *r;
  return 1;
}

// Appends n records after the whole records of the file. A torn record at the end (a write cut
// short) is cut off first, and a failure cuts the file back, so that records stay aligned.
int append_records(const KeyRec *recs, size_t n) {
  int err = 0;
  PlatFile *f = plat_fs_open(g_keys.path, 1, &err);
  if (!f) return 0;
  PlatFileId id;
  if (!plat_file_id(f, &id) || id.size < KEYS_HEADER) {
    plat_file_close(f);
    return 0;
  }
  u64 at = KEYS_HEADER + (id.size - KEYS_HEADER) / KEYS_REC * KEYS_REC;
  int ok = at == id.size || plat_file_set_size(f, at) == PLAT_FS_OK;
  const u8 *p = reinterpret_cast<const u8 *>(recs);
  size_t left = n * KEYS_REC, done = 0;
  while (ok && done < left) {
    u32 chunk = left - done > (1u << 24) ? (1u << 24) : (u32)(left - done);
    ok = plat_file_pwrite(f, p + done, chunk, at + done) == (int)chunk;
    done += chunk;
  }
  ok = ok && plat_file_fsync(f);
  if (!ok) (void)plat_file_set_size(f, at);
  plat_file_close(f);
  return ok;
}

// Header and records through a temporary file renamed over the old one.
int rewrite_records(const KeyRec *recs, size_t n) {
  size_t len = KEYS_HEADER + n * KEYS_REC;
  u8 *buf = static_cast<u8 *>(malloc(len));
  if (!buf) return 0;
  memcpy(buf, &keys_header, KEYS_HEADER);
  if (n) memcpy(buf + KEYS_HEADER, recs, n * KEYS_REC);
  int ok = plat_file_write_atomic(g_keys.path, buf, len);
  free(buf);
  return ok;
}

void forget_records(void) REQUIRES(g_pipe.lock) {
  free(g_keys.file);
  g_keys.file = nullptr;
  g_keys.file_n = 0;
  free(g_keys.pend);
  g_keys.pend = nullptr;
  g_keys.pend_n = g_keys.pend_cap = 0;
}

}  // namespace

void rec_fill(const VkPipeState *s, KeyRec *r) {
  memset(r, 0, sizeof *r);
  memcpy(r->vs, gfx_shader_input_id(s->vs), 32);
  if (s->fs) {
    memcpy(r->fs, gfx_shader_input_id(s->fs), 32);
    r->has_fs = 1;
  }
  // Field by field, so that the state's padding bytes stay zero in the record.
  VkPipeState &d = r->s;
  memcpy(d.color_fmt, s->color_fmt, sizeof d.color_fmt);
  d.depth_fmt = s->depth_fmt;
  d.samples = s->samples;
  d.prim = s->prim;
  d.depth_minus_w = s->depth_minus_w;
  d.depth_clamp = s->depth_clamp;
  d.raster_discard = s->raster_discard;
  d.y_flip = s->y_flip;
  d.feedback = s->feedback;
  d.alpha_ref = s->alpha_ref;
  memcpy(d.blend, s->blend, sizeof d.blend);
  d.color = s->color;
  d.chmask = s->chmask;
  d.ms = s->ms;
  d.poly = s->poly;
  d.ds = s->ds;
  memcpy(d.vattr, s->vattr, sizeof d.vattr);
  memcpy(d.vstream, s->vstream, sizeof d.vstream);
}

void keys_open(void) {
  if (g_keys.opened || !g_async.on || !g_pipe.cache_path[0]) return;
  g_keys.opened = 1;
  keys_path_of(g_pipe.cache_path, g_keys.path, sizeof g_keys.path);
  g_keys.header_ok = 0;
  if (!plat_file_exists(g_keys.path)) return;
  u64 len = 0;
  char *d = plat_file_read(g_keys.path, &len);
  KeysParsed kp;
  VkCtx *ctx = vk_ctx();
  // Records are held to this device too: another GPU's sample counts or strides, or a format
  // that is no colour attachment here, would give the driver a pipeline it cannot make.
  KeysDevice dev;
  if (ctx) keys_device_of(&ctx->props.limits, &dev);
  if (!keys_parse(reinterpret_cast<const u8 *>(d), d ? len : 0, ctx ? ctx->feedback : 0, &kp, ctx ? &dev : nullptr)) {
    rt_log("vk_pipeline: %s: no memory for its records; they are not built", g_keys.path);
  } else if (!kp.header_ok) {
    rt_log("vk_pipeline: %s has another format or version; it is rewritten", g_keys.path);
  }
  free(d);
  if (kp.bad)
    rt_log("vk_pipeline: %s: %zu of %zu records are damaged (%s); they are dropped and the file rewritten",
           g_keys.path, kp.bad, kp.bad + kp.n, kp.why);
  if (!kp.header_ok) return;
  g_keys.file = kp.recs;
  g_keys.file_n = kp.n;
  for (size_t i = 0; i < kp.n; ++i) {
    if (seen_add(&g_keys.seen, rec_hash(&kp.recs[i])) < 0) rt_fatal("vk_pipeline: out of memory for the seen set");
  }
  // A tail that is not a whole record, or dropped records, make the next flush rewrite the file
  // with the good records; otherwise new records are appended.
  if (kp.whole && !kp.bad) g_keys.header_ok = 1;
  if (!g_keys.header_ok) {
    for (size_t i = 0; i < kp.n; ++i)
      if (!pend_push(&kp.recs[i])) break;
  }
}

void keys_note(const VkPipeState *s) {
  if (!g_async.on || !g_keys.path[0] || !s->vs) return;
  if (mesh_pipe(s) || s->mesh) return;
  if (gfx_shader_variant_of(s->vs) || (s->fs && gfx_shader_variant_of(s->fs))) return;
  KeyRec r;
  rec_fill(s, &r);
  // As a start reads it back: feedback bits count only with the feedback-loop layout, and a
  // state the reader would refuse is not written.
  VkCtx *ctx = vk_ctx();
  if (ctx && ctx->feedback != VK_FEEDBACK_LAYOUT) r.s.feedback = 0;
  if (keyrec_problem(&r)) return;
  if (ctx) {
    KeysDevice dev;
    keys_device_of(&ctx->props.limits, &dev);
    if (keyrec_device_problem(&r, &dev)) return;
  }
  u64 h = rec_hash(&r);
  if (seen_has(&g_keys.seen, h)) return;
  if (!pend_push(&r)) return;
  if (seen_add(&g_keys.seen, h) < 0) --g_keys.pend_n;
}

void keys_flush(void) {
  if (!g_pipe.ready.load(std::memory_order_acquire)) return;
  plat_mutex_lock(&g_keys.io);
  if (!g_keys.path[0]) {
    plat_mutex_unlock(&g_keys.io);
    return;
  }
  plat_mutex_lock(&g_pipe.lock);
  KeyRec *recs = g_keys.pend;
  size_t n = g_keys.pend_n;
  g_keys.pend = nullptr;
  g_keys.pend_n = g_keys.pend_cap = 0;
  plat_mutex_unlock(&g_pipe.lock);
  if (n) {
    int ok = g_keys.header_ok ? append_records(recs, n) : rewrite_records(recs, n);
    if (!ok) {
      rt_log("vk_pipeline: cannot write %s", g_keys.path);
    } else {
      g_keys.header_ok = 1;
    }
  }
  free(recs);
  plat_mutex_unlock(&g_keys.io);
}

void keys_set_aside(void) {
  plat_mutex_lock(&g_keys.io);
  char bad[2100];
  snprintf(bad, sizeof bad, "%s.bad", g_keys.path);
  if (plat_file_exists(g_keys.path) && !plat_file_replace(g_keys.path, bad)) {
    // The file cannot be moved: it is emptied instead, so that its records are not built again.
    plat_file_delete(g_keys.path);
  }
  g_keys.header_ok = 0;
  plat_mutex_lock(&g_pipe.lock);
  forget_records();
  seen_free(&g_keys.seen);
  plat_mutex_unlock(&g_pipe.lock);
  plat_mutex_unlock(&g_keys.io);
}

void keys_test_reset(void) {
  plat_mutex_lock(&g_keys.io);
  plat_mutex_lock(&g_pipe.lock);
  forget_records();
  seen_free(&g_keys.seen);
  g_keys.loading = g_keys.warm = 0;
  g_keys.left = g_keys.built = g_keys.failed = g_keys.promoted = 0;
  g_keys.t0 = 0;
  g_keys.path[0] = 0;
  g_keys.opened = 0;
  g_keys.header_ok = 0;
  plat_mutex_unlock(&g_pipe.lock);
  plat_mutex_unlock(&g_keys.io);
}
