// The breadcrumbs' reports: each mark described from its ring slot, the marker words after a hang
// or a device loss, and the checkpoints the driver kept after a loss.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/diag/vk_crumbs.h"
#include "gfx/vk/diag/vk_crumbs_int.h"

namespace {

using ull = unsigned long long;

// Appends to a 256-byte text while it is shorter than 256 bytes.
void add(char *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Measures the text on each call, so out must already be terminated. Text that does not fit is cut
// at 255 characters plus the terminator.
void add(char *out, const char *fmt, ...) {
  const size_t len = strlen(out);
  if (len >= 255) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(out + len, 256 - len, fmt, ap);
  va_end(ap);
}

// Writes two digits per byte and a terminator, so out needs 2 * n + 1 bytes: 65 for a full 32-byte
// key.
void hex(const u8 *k, int n, char *out) {
  for (int i = 0; i < n; i++) snprintf(out + 2 * i, 3, "%02x", k[i]);
}

// Lists what lies strictly between the two marks: finished 10 and started 13 give 11 and 12. Both
// streams draw ids from one counter, so marks of the other stream can appear in the list. With
// nothing finished there is no lower bound and the list is left out; otherwise it stops at 200
// lines.
void stream(const char *name, u32 started, u32 finished) {
  char a[256], b[256];
  crumb_describe(started, a);
  crumb_describe(finished, b);
  rt_log("vk:   %s: last started %s", name, a);
  rt_log("vk:   %s: last finished %s", name, b);
  if (!finished) return;
  int lines = 0;
  for (u32 id = finished + 1; id < started && lines < 200; id++, lines++) {
    crumb_describe(id, a);
    rt_log("vk:     between: %s", a);
  }
}

}  // namespace

// The reader's half of the slot protocol. The first load pairs with the writer's publishing store,
// and the fence keeps the copy ahead of the second load; if the id changed in between, the copy
// may be mixed and 0 is returned.
int crumb_copy(u32 id, CrumbBody *out) {
  const CrumbMark &m = crumbs.ring[id & (kCrumbRing - 1)];
  if (m.id.load(std::memory_order_acquire) != id) return 0;
  *out = m.b;
  std::atomic_thread_fence(std::memory_order_acquire);
  return m.id.load(std::memory_order_relaxed) == id;
}

void crumb_describe(u32 id, char out[256]) {
  out[0] = 0;
  if (!id) {
    add(out, "nothing yet");
    return;
  }
  CrumbBody m;
  if (!crumb_copy(id, &m)) {
    add(out, "%u (no record: a later mark took its slot)", id);
    return;
  }
  char k0[65] = "?", k1[65] = "none";
  switch (m.kind) {
    case 1:
      if (m.has_fs) hex(m.key[0], 32, k0);
      add(out, "%u, dispatch in frame %llu: %ux%ux%u groups%s, cs %s", id, (ull)m.frame, m.w, m.h, m.d,
          m.w == 0 ? " (indirect)" : "", k0);
      return;
    case 2: add(out, "%u, upload batch %u in frame %llu", id, m.w, (ull)m.frame); return;
    case 3: add(out, "%u, %s in frame %llu: %ux%u", id, m.what ? m.what : "?", (ull)m.frame, m.w, m.h); return;
    case 4:
      // Eight of the 32 key bytes give the 16 digits printed, which keeps the line short enough
      // for two programs.
      hex(m.key[0], 8, k0);
      if (m.has_fs) hex(m.key[1], 8, k1);
      add(out, "%u, draw in frame %llu: vs %.16s fs %.16s, ", id, (ull)m.frame, k0, k1);
      // A nonzero argument address shows that vk_crumb_draw_ind reached this mark; without it,
      // only the count 0x7FFFFFFF tells that the draw was indirect.
      if (m.ind)
        add(out, "indirect, arguments at %#llx, count at %#llx, at most %u", (ull)m.ind, (ull)m.ind_count, m.h);
      else
        add(out, "%u vertices%s", m.w, m.w == 0x7FFFFFFF ? " (indirect, no note)" : "");
      return;
    default:
      add(out, "%u, render pass in frame %llu: %ux%u, %u layers, colour formats", id, (ull)m.frame, m.w, m.h, m.d);
      if (!m.ncolor) add(out, " none");
      for (u32 i = 0; i < m.ncolor; i++) add(out, i ? ",%d" : " %d", (int)m.color[i]);
      add(out, ", depth format %d", (int)m.depth);
      return;
  }
}

void crumb_marker_report(void) {
  volatile u32 *w = crumbs.words;
  if (!w) return;
  rt_log("vk: GPU breadcrumbs (%u marks made): the hang lies after the last finished mark and up to the last started",
         crumbs.seq.load());
  stream("upload batches", w[0], w[1]);
  stream("replay passes and dispatches", w[2], w[3]);
}

void vk_crumbs_report(void) {
  VkCtx *ctx = vk_ctx();
  // The exchange comes last, so a call made with no device or with marks inactive does not use up
  // the one report.
  if (!ctx || !crumbs.active || crumbs.done.exchange(1)) return;
  if (!crumbs.set_checkpoint) return crumb_marker_report();
  auto get = (PFN_vkGetQueueCheckpointDataNV)vkGetDeviceProcAddr(ctx->device, "vkGetQueueCheckpointDataNV");
  if (!get) return;
  u32 n = 0;
  get(ctx->gfx_queue, &n, nullptr);
  // The first call only asked for the count; the second fills at most n entries, so n must not
  // exceed the array.
  if (n > 32) n = 32;
  VkCheckpointDataNV data[32];
  // Vulkan requires sType to be set in each element before the call that fills it.
  for (u32 i = 0; i < n; i++) data[i] = {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV};
  get(ctx->gfx_queue, &n, data);
  rt_log("vk: GPU breadcrumbs (%u marks made, NVIDIA checkpoints): %u stages reported", crumbs.seq.load(), n);
  for (u32 i = 0; i < n; i++) {
    const u64 v = (u64)(uintptr_t)data[i].pCheckpointMarker;
    char d[256];
    // Undoes the packing in gpu_write: 11 is halved to mark 5, and its low bit says "end".
    crumb_describe((u32)(v / 2), d);
    rt_log("vk:   stage %#x last ran the %s of mark %s", (unsigned)data[i].stage, (v & 1) ? "end" : "start", d);
  }
}

// Leaves done untouched, so a device loss after the hang can still be reported.
void vk_crumbs_report_hang(void) {
  if (!crumbs.active) return;
  if (crumbs.set_checkpoint) {
    rt_log("vk: GPU breadcrumbs are NVIDIA checkpoints here: readable only after a device loss");
    return;
  }
  crumb_marker_report();
}
