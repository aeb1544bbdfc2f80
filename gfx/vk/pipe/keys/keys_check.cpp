// Reading a key file's bytes: the header, and each record checked against the state encodings
// before anything of it is used.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/pipe/state/vtx_formats.h"
#include "gfx/vk/tex/tex.h"

// Turns a key file's bytes into records that can be used, and supplies the hash, the seen set and
// the path names that go with them. Parsing checks the header, then copies out one record at a
// time, tests its encodings and, when device limits are given, what the device can do, and keeps
// the ones that pass. The same two checks and the same hash serve records noted at run time, so a
// state is judged and recognised alike when written and when read back. The seen set takes no lock
// itself; its callers must hold the one that guards it.
const KeysHeader keys_header = {{'K', 'Z', 'V', '_', 'P', 'K', 'E', 'Y'}, KEYS_VERSION, KEYS_REC};

namespace {

bool all_zero(const void *p, size_t n) {
  const u8 *b = static_cast<const u8 *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Bits above the fields the console state defines.
constexpr u64 kBlendUsed = (1ull << 37) - 1;   // target 3, four factors 7, two equations 3
constexpr u32 kColorUsed = 0xFFFF;             // blend_en 8, logic_op 4, alpha_func 4
constexpr u32 kPolyUsed = 0xFF;                // cull 2, front 1, mode 2, offset_en 3
constexpr u64 kDsUsed = (1ull << 39) - 1;      // dt, dw, df, st, two functions, six operations
constexpr u32 kVattrFormat = 0xFF;

// Zero passes, since 0 & (0 - 1) is 0; the device check later counts it as one sample. 4 & 3 is 0
// and passes, 6 & 5 is 4 and fails.
bool samples_ok(u32 n) { return n <= 64 && (n & (n - 1)) == 0; }

const char *state_problem(const VkPipeState &s) {
  // A pointer means nothing in another process; records name their shaders by id, and rec_fill
  // leaves these fields null.
  if (s.vs || s.fs || s.mesh) return "a shader pointer is set";
  for (i32 f : s.color_fmt)
    if (f < 0) return "a colour format is negative";
  if (s.depth_fmt < 0) return "the depth format is negative";
  if (!samples_ok(s.samples)) return "the sample count is not a power of two up to 64";
  if (s.prim > 14) return "the primitive type is above 14";
  if (s.depth_minus_w > 1 || s.depth_clamp > 1 || s.raster_discard > 1 || s.y_flip > 1)
    return "a flag byte is above 1";
  if (s.prim_restart) return "primitive restart is set";
  if (s.feedback > 3) return "the feedback bits are above 3";
  if (std::isnan(s.alpha_ref)) return "the alpha reference is not a number";
  for (const blend_st &b : s.blend)
    if (b.w & ~kBlendUsed) return "a blend word has bits above its fields";
  if (s.color.w & ~kColorUsed) return "the colour word has bits above its fields";
  if (s.ms.enable > 1 || s.ms.a2c > 1 || s.ms.a2c_dither > 1 || s.ms.cov2color_en > 1 || s.ms.sl_en > 1)
    return "a multisample flag is above 1";
  if (!samples_ok(s.ms.samples) || s.ms.raster_samples > 16) return "a multisample count is out of range";
  if (s.poly.w & ~kPolyUsed) return "the polygon word has bits above its fields";
  if (s.ds.w & ~kDsUsed) return "the depth-stencil word has bits above its fields";
  for (u32 a : s.vattr) {
    u32 f = a & kVattrFormat;
    // Format 0 is accepted without a lookup. The bound is tested before the table is indexed,
    // because the byte comes straight from the file.
    if (f && (f >= VTX_FORMATS || !vtx_formats[f].vk)) return "a vertex format is unknown";
  }
  return nullptr;
}

}  // namespace

const char *keyrec_problem(const KeyRec *r) {
  if (r->has_fs > 1) return "has_fs is neither 0 nor 1";
  if (r->pad) return "the padding is not zero";
  if (all_zero(r->vs, sizeof r->vs)) return "the vertex shader id is zero";
  // Rejects both mismatches: has_fs 1 with an all-zero id, and has_fs 0 with an id present. It
  // relies on has_fs already being known to be 0 or 1.
  if (r->has_fs == all_zero(r->fs, sizeof r->fs)) return "the fragment shader id does not match has_fs";
  // The two bytes between ms and poly are padding of the state record.
  const u8 *raw = reinterpret_cast<const u8 *>(r);
  // rec_hash covers these bytes too, so stray values would make two equal states look different.
  if (raw[218] || raw[219]) return "the reserved bytes are not zero";
  return state_problem(r->s);
}

void keys_device_of(const VkPhysicalDeviceLimits *l, KeysDevice *d) {
  d->color_samples = l->framebufferColorSampleCounts;
  d->depth_samples = l->framebufferDepthSampleCounts;
  d->stencil_samples = l->framebufferStencilSampleCounts;
  d->none_samples = l->framebufferNoAttachmentsSampleCounts;
  d->max_attr_offset = l->maxVertexInputAttributeOffset;
  d->max_stride = l->maxVertexInputBindingStride;
}

namespace {

// 0 when the device answers that f lacks every feature of need; 1 otherwise (also without a
// device to ask).
bool can(VkFormat f, VkFormatFeatureFlags need) {
  VkFormatFeatureFlags have = 0;
  return !vk_pipe_optimal_features(f, &have) || (have & need);
}

}  // namespace

const char *keyrec_device_problem(const KeyRec *r, const KeysDevice *d) {
  const VkPipeState &s = r->s;
  // The targets go into the pipeline as the key makes them: colour formats below the target
  // count, the depth target only with a depth or stencil aspect.
  VkSampleCountFlags offered = ~0u;
  bool targets = false;
  const int n = vk_pipe_target_count(&s);
  for (int i = 0; i < n; ++i) {
    TexVkFormat f;
    // A slot without a format, or with one that has no Vulkan equivalent, does not count as a
    // target and is not a reason to refuse the record.
    if (!s.color_fmt[i] || !tex_vk_format(s.color_fmt[i], &f) || !f.vk) continue;
    if (f.depth || f.stencil) return "a colour target has a depth or stencil format";
    if (!can(f.vk, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
      return "a colour target's format cannot be drawn to on this device";
    // Each target narrows the set: counts 1, 2, 4, 8 for colour and 1, 4 for depth leave 1 and 4.
    offered &= d->color_samples;
    targets = true;
  }
  TexVkFormat f;
  if (s.depth_fmt && tex_vk_format(s.depth_fmt, &f) && f.vk && (f.depth || f.stencil)) {
    if (!can(f.vk, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
      return "the depth target's format cannot be drawn to on this device";
    if (f.depth) offered &= d->depth_samples;
    if (f.stencil) offered &= d->stencil_samples;
    targets = true;
  }
  if (!targets) offered = d->none_samples;
  // A Vulkan sample count flag has the value of the count itself, so 4 samples tests bit 0x4
  // directly.
  if (!((s.samples ? s.samples : 1u) & offered)) return "the sample count is not one the device offers";
  for (u32 a : s.vattr) {
    if (!(a & kVattrFormat) || (a & VK_VATTR_OFF)) continue;
    // The attribute word holds the format in bits 0 to 7, the offset in bits 8 to 26 and the
    // stream index in bits 27 to 30. For example, 0x10000C05 is format 5, offset 12, stream 2.
    if (((a >> 8) & 0x7FFFF) > d->max_attr_offset) return "a vertex attribute offset is beyond the device's limit";
    if (s.vstream[(a >> 27) & 15].stride > d->max_stride) return "a vertex stride is beyond the device's limit";
  }
  return nullptr;
}

int keys_parse(const u8 *d, size_t len, int feedback_mode, KeysParsed *out, const KeysDevice *dev) {
  memset(out, 0, sizeof *out);
  KeysHeader h;
  if (!d || len < KEYS_HEADER) return 1;
  memcpy(&h, d, sizeof h);
  if (memcmp(h.magic, keys_header.magic, 8) != 0 || h.version != KEYS_VERSION || h.rec_size != KEYS_REC) return 1;
  out->header_ok = 1;
  size_t total = (len - KEYS_HEADER) / KEYS_REC;
  // A file of 1300 bytes has 1284 after the header, which makes 2 records and 420 bytes over; 16 +
  // 864 is not 1300, so whole is 0 and the tail is ignored.
  out->whole = len == KEYS_HEADER + total * KEYS_REC;
  if (!total) return 1;
  KeyRec *recs = static_cast<KeyRec *>(malloc(total * sizeof(KeyRec)));
  if (!recs) return 0;
  size_t n = 0;
  for (size_t i = 0; i < total; ++i) {
    KeyRec r;
    // Copied out because the bytes in the file buffer need not be aligned for a KeyRec, and
    // because the feedback field may be changed below.
    memcpy(&r, d + KEYS_HEADER + i * KEYS_REC, sizeof r);
    const char *why = keyrec_problem(&r);
    if (!why && dev) why = keyrec_device_problem(&r, dev);
    if (why) {
      if (!out->bad) out->why = why;
      ++out->bad;
      continue;
    }
    // keys_note clears the bits in the same way before hashing, so a record read back matches the
    // one noted for the same state.
    if (feedback_mode != VK_FEEDBACK_LAYOUT) r.s.feedback = 0;
    recs[n++] = r;
  }
  if (!n) {
    free(recs);
    recs = nullptr;
  }
  out->recs = recs;
  out->n = n;
  return 1;
}

u64 rec_hash(const KeyRec *r) {
  const u8 *p = reinterpret_cast<const u8 *>(r);
  u64 h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < sizeof *r; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h ? h : 1;
}

// Linear probing from the hash's low bits. The mask needs a power-of-two capacity, and the loop
// ends only because seen_add always leaves empty slots.
int seen_has(const SeenSet *s, u64 h) {
  if (!s->cap) return 0;
  for (size_t i = h & (s->cap - 1);; i = (i + 1) & (s->cap - 1)) {
    if (s->slot[i] == h) return 1;
    if (!s->slot[i]) return 0;
  }
}

namespace {

// The caller must have made room and made sure h is not there yet, as duplicates are not looked
// for.
void seen_put(u64 *slot, size_t cap, u64 h) {
  size_t i = h & (cap - 1);
  while (slot[i]) i = (i + 1) & (cap - 1);
  slot[i] = h;
}

}  // namespace

int seen_add(SeenSet *s, u64 h) {
  if (seen_has(s, h)) return 0;
  // Keeps the table under half full. At 4096 slots the 2047th entry still fits (2 * 2047 + 2 =
  // 4096); the 2048th needs 4098 and doubles the table to 8192.
  if (s->cap < 2 * (s->n + 1) + 2) {
    size_t cap = s->cap ? s->cap : KEYS_SEEN_MIN;
    while (cap < 2 * (s->n + 1) + 2) cap *= 2;
    u64 *slot = static_cast<u64 *>(calloc(cap, sizeof(u64)));
    // The old table is untouched at this point, so after a failure the set still holds all its
    // earlier entries.
    if (!slot) return -1;
    for (size_t i = 0; i < s->cap; ++i)
      if (s->slot[i]) seen_put(slot, cap, s->slot[i]);
    free(s->slot);
    s->slot = slot;
    s->cap = cap;
  }
  seen_put(s->slot, s->cap, h);
  ++s->n;
  return 1;
}

// The set can be used again afterwards: with capacity 0 lookups find nothing, and the next add
// allocates a new table.
void seen_free(SeenSet *s) {
  free(s->slot);
  *s = SeenSet{};
}

void keys_path_of(const char *cache_path, char *out, size_t cap) {
  const char *slash = strrchr(cache_path, '/');
  const char *back = strrchr(cache_path, '\\');
  // Whichever separator comes last ends the folder part, so paths that mix both kinds work. The
  // separator is kept: "a/b.bin" gives "a/pipeline-keys.bin".
  if (back && (!slash || back > slash)) slash = back;
  size_t dir = slash ? (size_t)(slash - cache_path) + 1 : 0;
  snprintf(out, cap, "%.*spipeline-keys.bin", (int)dir, cache_path);
}

void prewarm_mark(const char *keys_path, char *out, size_t cap) {
  const char *dot = strrchr(keys_path, '.');
  size_t keep = dot ? (size_t)(dot - keys_path) : strlen(keys_path);
  snprintf(out, cap, "%.*s.prewarm", (int)keep, keys_path);
}

// Vendor, device, name and driver version all enter the text, so a change of GPU or of driver
// version gives a different marker.
void prewarm_mark_text(const VkPhysicalDeviceProperties *p, char *out, size_t cap) {
  snprintf(out, cap < 320 ? cap : 320, "%04x:%04x %s driver %u\n", p->vendorID, p->deviceID, p->deviceName,
           p->driverVersion);
}
