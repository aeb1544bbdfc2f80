// The checks a replay makes of each record before it allocates for it or applies it: a damaged or
// hostile capture must end with its cause, never reach the back end with sizes, ranges or
// pointers that no recorder wrote.
#include "gfx/cap/cap_check.h"

#include <cstdio>
#include <cstring>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"

namespace {

// Holds the text of the last refusal for each thread. A returned message points in here, so it is
// good only until the same thread's next refusal, and nobody frees it. A null result from the
// checks means the record passed.
thread_local char why[160];

// Every format must take its values as unsigned long long (%llu or %llx), because both arguments
// are passed that way; a format that names fewer leaves the rest unused. Text beyond 159
// characters is cut off.
const char *say(const char *fmt, unsigned long long a = 0, unsigned long long b = 0) {
  snprintf(why, sizeof why, fmt, a, b);
  return why;
}

// Copies the value out instead of casting the pointer, since a stream of any length can leave what
// follows it unaligned. The caller must already know that sizeof(T) bytes are there.
template <class T>
T get(const u8 *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A texture record as the front end makes them: its layout is the one its description gives.
bool tex_ok(const u8 *p) {
  const tex_t t = get<tex_t>(p);
  qgx_texlayout L;
  // The layout is worked out afresh from the description and compared byte for byte with the
  // stored one, so a record cannot bring sizes of its own. A layout of size 0 is refused even if
  // the record agrees with it.
  qgx_tex_layout(&t.d, &L);
  return L.size != 0 && memcmp(&L, &t.L, sizeof L) == 0;
}

// Whether off is the place of a texture pointer in the op that starts at op_at.
bool on_tex_field(u32 op, u64 rel) {
  switch (op) {
    case OP_SET_RT: return (rel >= 16 && rel <= 72 && rel % 8 == 0) || rel == 216;
    case OP_COPY_B2T:
    case OP_COPY_T2B: return rel == 16;
    case OP_COPY_T2T: return rel == 8 || rel == 16;
    case OP_CLEAR_TEX: return rel == 8;
    default: return false;
  }
}

// One recording: L bytes of stream at s, then c offsets and c texture records at rest.
const char *check_recording(const u8 *s, u64 L, const u8 *offs, u64 c) {
  QgxOpsFault f;
  // Has to come first: the walk below steps by the sizes in the op headers and relies on this
  // check of them.
  if (qgx_ops_check(s, L, 0, &f) != QGX_OPS_OK) {
    snprintf(why, sizeof why, "its op stream is damaged at +%llu: %s", (unsigned long long)f.off, qgx_ops_err_text(f.err));
    return why;
  }
  for (u64 k = 0; k < c; k++) {
    const u32 off = get<u32>(offs + 4 * k);
    // The sum is made in 64 bits, so an offset near the top of u32 cannot wrap. It also keeps off
    // below L, which ends the walk before the stream does.
    if ((u64)off + 8 > L) return say("texture pointer %llu lies past its stream (offset %llu)", k, off);
    // Find the op the offset falls in; the stream is framed, so the walk stays inside L.
    u64 at = 0;
    op_hdr h = get<op_hdr>(s);
    // Starts from the first op for each offset, so the offsets may come in any order. With ops of
    // 32 and 48 bytes, offset 40 passes the first (32 <= 40) and stops in the second (80 > 40), 8
    // bytes into it.
    while (at + h.size <= off) {
      at += h.size;
      h = get<op_hdr>(s + at);
    }
    if (!on_tex_field(h.op, off - at)) return say("texture pointer %llu (offset %llu) lies on no texture field", k, off);
    if (!tex_ok(offs + 4 * c + 128 * k)) return say("texture record %llu has a layout its description does not give", k);
  }
  return nullptr;
}

// Walks a payload made of an i64 count, then for each recording a u64 stream length L, an i64
// pointer count c, L stream bytes, c offsets of 4 bytes and c texture records of 128. The position
// never passes size, so size - at cannot wrap. One recording with L = 32 and c = 1 ends at 8 + 16
// + 32 + 132 = 188.
const char *check_submit(const u8 *p, u64 size) {
  const i64 n = get<i64>(p);
  if (n < 0 || (u64)n > (size - 8) / 16) return say("a count of %llu recordings does not fit its %llu bytes", (u64)n, size);
  u64 at = 8;
  for (i64 i = 0; i < n; i++) {
    if (size - at < 16) return say("recording %llu is cut off", (u64)i);
    const u64 L = get<u64>(p + at);
    const i64 c = get<i64>(p + at + 8);
    at += 16;
    if (L > size - at || L < 16) return say("recording %llu: a stream of %llu bytes does not fit", (u64)i, L);
    // Divides what is left instead of multiplying c, which could overflow; 132 is one offset plus
    // one texture record.
    if (c < 0 || (u64)c > (size - at - L) / 132) return say("recording %llu: %llu texture pointers do not fit", (u64)i, (u64)c);
    if (const char *w = check_recording(p + at, L, p + at + L, (u64)c)) {
      // The inner message lies in the buffer about to be written, and snprintf must not read from
      // its own destination.
      char inner[160];
      snprintf(inner, sizeof inner, "%s", w);
      snprintf(why, sizeof why, "recording %llu: %s", (unsigned long long)i, inner);
      return why;
    }
    at += L + 132 * (u64)c;
  }
  if (at != size) return say("%llu bytes follow the last recording", size - at);
  return nullptr;
}

}  // namespace

// The names stand in the order of the CAP_ values, which begin at 1; a new type needs its name
// here and a higher bound below.
const char *cap_type_name(u32 type) {
  static const char *const names[] = {"meta",    "mem",     "zero",   "pool init", "pool fini", "mapv",     "texreg",
                                      "sampreg", "texrel",  "progrel", "submit",   "present",   "wtex",     "gwritten",
                                      "finish",  "frame",   "end",    "gpumem",    "sparse"};
  return type >= 1 && type <= 19 ? names[type - 1] : "unknown";
}

// Needs only the header, so it can run before the payload is read.
const char *cap_check_size(u32 type, u64 size) {
  // All ones stands for no fixed size, because 0 is a real one: CAP_FINISH and CAP_END carry no
  // payload.
  u64 fixed = ~0ull, least = 0;
  switch (type) {
    case CAP_META: least = sizeof(CapMeta); break;
    case CAP_ZERO:
    case CAP_GWRITTEN: fixed = 16; break;
    case CAP_POOL_INIT:
    case CAP_POOL_FINI:
    case CAP_PROGREL:
    case CAP_FRAME: fixed = 8; break;
    case CAP_TEXREG: fixed = sizeof(CapTexReg); break;
    case CAP_SAMPREG: fixed = 4 + sizeof(samp_par); break;
    case CAP_TEXREL: fixed = sizeof(tex_t); break;
    case CAP_PRESENT: fixed = sizeof(CapPresent); break;
    case CAP_FINISH:
    case CAP_END: fixed = 0; break;
    case CAP_MEM:
    case CAP_MAPV:
    case CAP_GPUMEM:
    case CAP_SPARSE: least = 16; break;
    case CAP_SUBMIT: least = 8; break;
    case CAP_WTEX: least = sizeof(CapWtex); break;
    default: return say("its type %llu is unknown", type);
  }
  if (fixed != ~0ull && size != fixed) return say("%llu bytes where it has %llu", size, fixed);
  if (size < least) return say("%llu bytes where it has at least %llu", size, least);
  if (size > kCapRecordMax) return say("%llu bytes, more than a capture holds in one record (%llu)", size, kCapRecordMax);
  return nullptr;
}

const char *cap_check(u32 type, const u8 *p, u64 size, int (*in_guest)(u64, u64)) {
  // The size check goes first, so that the reads at fixed places below stay inside the payload.
  if (const char *w = cap_check_size(type, size)) return w;
  switch (type) {
    case CAP_MEM:
    case CAP_GPUMEM: {
      const u64 a = get<u64>(p), n = get<u64>(p + 8);
      if (n != size - 16) return say("a length of %llu where %llu bytes follow", n, size - 16);
      // Only CAP_MEM has its address held against the guest regions.
      if (type == CAP_MEM && !in_guest(a, n)) return say("range %#llx+%#llx lies outside the guest regions", a, n);
      return nullptr;
    }
    case CAP_ZERO:
    case CAP_GWRITTEN: {
      const u64 a = get<u64>(p), n = get<u64>(p + 8);
      // The length here describes memory and not payload, so the record's 16 bytes put no limit on
      // it; the range check does.
      return in_guest(a, n) ? nullptr : say("range %#llx+%#llx lies outside the guest regions", a, n);
    }
    case CAP_POOL_INIT: {
      const u64 a = get<u64>(p);
      return in_guest(a, sizeof(pool_t)) ? nullptr : say("pool record %#llx lies outside the guest regions", a);
    }
    case CAP_MAPV: {
      const i64 n = get<i64>(p + 8);
      // The bound on n comes before the multiplication, which then cannot wrap. The last test
      // catches a remainder: 100 bytes leave room for 2 mappings of 40, but 16 + 80 is not 100.
      if (n < 0 || n > (i64)((size - 16) / sizeof(qgx_mapping_t)) || 16 + (u64)n * sizeof(qgx_mapping_t) != size)
        return say("a count of %llu requests in %llu bytes", (u64)n, size);
      return in_guest(get<u64>(p), sizeof(pool_t)) ? nullptr : say("pool record %#llx lies outside the guest regions", get<u64>(p));
    }
    case CAP_TEXREG: {
      const CapTexReg r = get<CapTexReg>(p);
      if (r.id < 0 || (u32)r.id > kCapSlotMax) return say("slot id %llu above %llu", (u32)r.id, kCapSlotMax);
      return tex_ok(p + offsetof(CapTexReg, t)) ? nullptr : say("its texture has a layout its description does not give");
    }
    case CAP_SAMPREG:
      return get<u32>(p) <= kCapSlotMax ? nullptr : say("slot id %llu above %llu", get<u32>(p), kCapSlotMax);
    case CAP_TEXREL:
      return tex_ok(p) ? nullptr : say("its texture has a layout its description does not give");
    case CAP_PRESENT: {
      if (!tex_ok(p)) return say("its texture has a layout its description does not give");
      const CapPresent c = get<CapPresent>(p);
      if (c.has_crop && (c.crop[0] < 0 || c.crop[1] < 0 || c.crop[2] < 0 || c.crop[3] < 0))
        return say("its crop has a negative place or size");
      return nullptr;
    }
    case CAP_WTEX: {
      const CapWtex w = get<CapWtex>(p);
      if (w.bytes != size - sizeof w) return say("%llu texel bytes where %llu follow", w.bytes, size - sizeof w);
      if (!tex_ok(p)) return say("its texture has a layout its description does not give");
      tex_t t = w.t;
      const u64 span = vk_texture_texel_span(&t, w.has_view ? &w.v : nullptr, &w.r, (i64)w.row, (i64)w.img);
      // A span of 0 counts as a failure; one shorter than the texel bytes passes.
      if (!span || span > w.bytes) return say("its region does not fit its texture (%llu bytes of %llu)", span, w.bytes);
      return nullptr;
    }
    case CAP_SPARSE: {
      const u64 k = get<u64>(p), n = get<u64>(p + 8);
      if (k > 64) return say("a slot key of %llu bytes", k);
      if (n != size - 16 - k) return say("%llu tile bytes where %llu follow", n, size - 16 - k);
      return nullptr;
    }
    case CAP_SUBMIT:
      return check_submit(p, size);
    default:
      // The types without a case above are judged by their size alone.
      return nullptr;
  }
}
