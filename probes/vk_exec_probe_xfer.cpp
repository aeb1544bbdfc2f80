// --probe-vkexec, transfers: buffer and texture copies both ways, a texture clear, event words,
// counter reports; then a pitch-linear texture whose storage must hold what a copy wrote.
#include <cstdio>
#include <vector>

#include "core/base/cfg.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "probes/vk_exec_probe_int.h"

namespace vkexec_probe {

namespace {

// Where the xfer part keeps things in its pool.
constexpr u64 X_PATTERN = 0, X_B2B = 4 * KiB, X_SRC = 8 * KiB, X_T2B_A = 0x10000, X_T2B_B = 0x20000,
              X_REPORTS = 0x30000, X_EVENT = 0x31000;
// 64x64 texels of 4 bytes take 0x4000 bytes, so the source image at X_SRC ends at 0x6000 and the
// first read-back at 0x14000, each short of the next area above.
constexpr u32 TEXELS = 64 * 64;

struct Report {
  u64 value, time;
};

// Serves both directions: for OP_COPY_T2B the address in src is where the texels land, as the
// checks on X_T2B_A and X_T2B_B rely on. Fields not set here stay zero, and the callers lay their
// rows out tightly packed.
p_copy_b2t b2t(u64 buf, tex_t *t, u32 w, u32 h) {
  p_copy_b2t p{};
  p.src = buf;
  p.tex = t;
  p.r = region(w, h);
  return p;
}

// Returns 0 when the images match and the result of fail at the first difference, so nonzero means
// failure in spite of the name. msg must take an int and two u32 values, in that order.
int texels_equal(const u8 *got, const u8 *want, const char *msg) {
  for (u32 k = 0; k < TEXELS; k++) {
    u32 g, w;
    memcpy(&g, got + 4 * k, 4);
    memcpy(&w, want + 4 * k, 4);
    if (g != w) return fail(msg, (int)k, g, w);
  }
  return 0;
}

// Call only after the submission's wait has succeeded, since it reads the GPU's results straight
// from pool memory. The first mismatch ends it.
int xfer_checks(u64 base, tex_t *a, tex_t *c) {
  const u8 *p = at(base);
  for (int i = 0; i < 4096; i++)
    if (p[X_B2B + i] != p[X_PATTERN + i])
      return fail("B2B byte %d is %02x, expected %02x", i, p[X_B2B + i], p[X_PATTERN + i]);
  // The first comparison covers the upload and read-back of a, the second adds the copy from a to
  // b. A failure of the second alone therefore points at the T2T step or at b.
  if (texels_equal(p + X_T2B_A, p + X_SRC, "B2T then T2B texel %d is %08x, expected %08x") ||
      texels_equal(p + X_T2B_B, p + X_SRC, "T2T then T2B texel %d is %08x, expected %08x"))
    return 1;
  std::vector<u8> buf(TEXELS * 4);
  const QGXcopyRegion r = region(64, 64);
  // The pitch of 256 is 64 texels of 4 bytes, so buf is filled without gaps and texel k sits at
  // byte 4 * k.
  be->read_texels(a, nullptr, &r, buf.data(), 256, 0);
  for (u32 k = 0; k < TEXELS; k++)
    if (memcmp(&buf[4 * k], p + X_SRC + 4 * k, 4)) {
      u32 g;
      memcpy(&g, &buf[4 * k], 4);
      return fail("read_texels of the copied texture, texel %d is %08x", (int)k, g);
    }
  be->read_texels(c, nullptr, &r, buf.data(), 256, 0);
  for (u32 k = 0; k < TEXELS; k++) {
    u32 g;
    memcpy(&g, &buf[4 * k], 4);
    // The clear colour 0.2, 0.4, 0.6, 1.0 times 255 gives 51, 102, 153, 255, or 0x33, 0x66, 0x99,
    // 0xFF. Red is the lowest byte of the little-endian word.
    if (g != 0xFF996633u) return fail("CLEAR_TEX texel %d is %08x, expected %08x", (int)k, g, 0xFF996633u);
  }
  // WRITE 7 then ADD 5 gives 12. In the reverse order the write would win and leave 7, so this
  // checks the order of the two events as well.
  const u32 ev = *(volatile u32 *)(p + X_EVENT);
  if (ev != 12) return fail("event word is %u after WRITE 7 and ADD 5", ev);
  Report ts, sp;
  memcpy(&ts, p + X_REPORTS, sizeof ts);
  memcpy(&sp, p + X_REPORTS + 16, sizeof sp);
  // With reports written at the submit the replay never writes the value word; it only moves the
  // time to the GPU end when KZV_REPORT_GPU_END asks for it (on by default; "ab" in B blocks only,
  // so then the time is not checked).
  const int gpu_end = rt_knob("REPORT_GPU_END", "1");
  // Both fields must still hold the {99, 0} that part_xfer put there before the submission.
  if (qgx_report_at_submit() && gpu_end == 0) {
    if (ts.value != 99 || ts.time != 0)
      return fail("a timestamp report the replay left alone is {%llu, %llu}", (unsigned long long)ts.value,
                  (unsigned long long)ts.time);
  } else if (qgx_report_at_submit()) {
    if (ts.value != 99 || (gpu_end == 1 && ts.time == 0))
      return fail("a timestamp report moved to its GPU end is {%llu, %llu}", (unsigned long long)ts.value,
                  (unsigned long long)ts.time);
  } else if (ts.value != 0 || ts.time == 0) {
    // Here the report is written during the replay, so value 0 must have replaced the seeded 99
    // and the time must be nonzero.
    return fail("counter report is {%llu, %llu}", (unsigned long long)ts.value, (unsigned long long)ts.time);
  }
  if (sp.value != 0 || sp.time == 0)
    return fail("samples-passed report after a reset and no draw is {%llu, %llu}", (unsigned long long)sp.value,
                (unsigned long long)sp.time);
  return 0;
}

}  // namespace

// Fills the inputs from the CPU, records all transfers in one stream, waits for it and only then
// compares. Buffer areas use the first 0x40000 bytes of the pool and the three textures follow.
int part_xfer(void) {
  const u64 base = g_heap + 8 * MiB;
  u8 *p = at(base);
  // Clears every buffer area up to the first texture, so a copy that did nothing leaves zeros and
  // cannot pass on bytes from an earlier run.
  memset(p, 0, 0x40000);
  for (int i = 0; i < 4096; i++) p[X_PATTERN + i] = (u8)(i * 7 + 3);
  // i >> 8 is the row, as a row has 256 bytes. The factor 13 makes rows differ: row 0 starts with
  // 1, row 1 with 14, so a copy with swapped or shifted rows is noticed.
  for (u32 i = 0; i < TEXELS * 4; i++) p[X_SRC + i] = (u8)((i >> 8) * 13 + i * 5 + 1);
  Report *rep = (Report *)(p + X_REPORTS);
  rep[0] = rep[1] = Report{99, 0};
  pool_t *pool = pool_make(0, POOL_CPU, base, 1 * MiB, base, 0, "pool_init of a CPU-visible pool for the xfer part");
  if (!pool) return 1;
  tex_t *a = tex_make(0, pool, 0x40000, QGX_FORMAT_RGBA8, 64, 64, 1, 1, 0, 4);
  tex_t *b = tex_make(1, pool, 0x60000, QGX_FORMAT_RGBA8, 64, 64, 1, 1, 0, 5);
  tex_t *c = tex_make(2, pool, 0x80000, QGX_FORMAT_RGBA8, 64, 64, 1, 1, 0, 6);
  int bad = 0;
  // The textures start 0x20000 apart, so a larger one would run into its neighbour's storage.
  if (a->L.size > 0x20000 || b->L.size > 0x20000 || c->L.size > 0x20000) {
    bad = fail("xfer textures exceed their pool slots");
  } else {
    Stream s;
    // The order matters: a must be uploaded before it is read back or copied to b, and b filled
    // before its own read-back.
    s.op(OP_COPY_B2B, p_copy_b2b{base + X_PATTERN, base + X_B2B, 4096});
    s.op(OP_COPY_B2T, b2t(base + X_SRC, a, 64, 64));
    s.op(OP_COPY_T2B, b2t(base + X_T2B_A, a, 64, 64));
    p_copy_t2t tt{};
    tt.src = a;
    tt.dst = b;
    tt.sr = tt.dr = region(64, 64);
    s.op(OP_COPY_T2T, tt);
    s.op(OP_COPY_T2B, b2t(base + X_T2B_B, b, 64, 64));
    p_clear_tex ct{};
    ct.tex = c;
    ct.r = region(64, 64);
    ct.mask = 0xF;
    const float rgba[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    memcpy(ct.c, rgba, 16);
    s.op(OP_CLEAR_TEX, ct);
    u32 *ev = (u32 *)(p + X_EVENT);
    s.op(OP_SIGNAL_EVENT, p_signal_event{ev, 0, 7});
    s.op(OP_SIGNAL_EVENT, p_signal_event{ev, 1, 5});
    s.op(OP_REPORT_COUNTER, p_report_counter{0, base + X_REPORTS});
    // The reset comes before the report and nothing is drawn between them, so the second report
    // must carry the value 0.
    s.op(OP_RESET_COUNTER, p_reset_counter{1});
    s.op(OP_REPORT_COUNTER, p_report_counter{1, base + X_REPORTS + 16});
    if (!submit_wait(s)) bad = fail("fence_wait of the xfer submission timed out");
    else bad = xfer_checks(base, a, c);
  }
  // Textures go before the pool that holds their storage, on the failure paths too.
  be->texture_release(a);
  be->texture_release(b);
  be->texture_release(c);
  be->pool_fini(pool);
  return bad;
}

int part_pitch(void) {
  // The packed source takes 1218 * 64 = 0x13080 bytes from the pool's start, well short of the
  // texture at 0x40000.
  constexpr u32 ROWS = 1218;
  const u64 base = g_heap + 8 * MiB;
  u8 *p = at(base);
  for (u32 i = 0; i < ROWS * 64; i++) p[i] = (u8)(i * 29 + (i >> 6) * 3 + 11);
  pool_t *pool = pool_make(0, POOL_CPU, base, 1 * MiB, base, 0, "pool_init of a CPU-visible pool for the pitch part");
  if (!pool) return 1;
  tex_t *t = tex_make(0, pool, 0x40000, FMT_RGBA16F, 8, ROWS, 1, 1, QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET, 7);
  int bad = 0;
  const u64 stride = qgx_tex_linear_stride(&t->d);
  // A row holds 8 texels of 8 bytes, 64 bytes, in a stride of 128. 1218 rows of 128 bytes are
  // 0x26100, so the size has no room beyond the rows.
  if (stride != 128 || t->L.size != 0x26100) {
    bad = fail("pitch texture layout: %#x bytes a row, %#llx bytes", (unsigned)stride, (unsigned long long)t->L.size);
  } else {
    // Zeroed before the copy, so earlier contents of the storage cannot be taken for its result.
    memset(p + 0x40000, 0, t->L.size);
    Stream s;
    s.op(OP_COPY_B2T, b2t(base, t, 8, ROWS));
    if (!submit_wait(s)) {
      bad = fail("fence_wait of the pitch submission timed out");
    } else {
      // Compares the storage itself, without a read-back copy. Row 1 is at 0x40080 in the pool and
      // at 0x40 in the source; the 64 bytes of padding behind each row are not looked at.
      for (u32 r = 0; r < ROWS && !bad; r++) {
        const u8 *got = p + 0x40000 + (u64)r * 128, *want = p + (u64)r * 64;
        if (memcmp(got, want, 64)) {
          u32 g, w;
          memcpy(&g, got, 4);
          memcpy(&w, want, 4);
          bad = fail("row %d of the pitch texture's storage does not hold what the GPU copied into it (first word "
                     "%#x, expected %#x)",
                     (int)r, g, w);
        }
      }
    }
  }
  be->texture_release(t);
  be->pool_fini(pool);
  return bad;
}

}  // namespace vkexec_probe
