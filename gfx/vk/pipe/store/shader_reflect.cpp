// The reflection text read into a shader's stage, resources, specialisation words and
// first_store; the module scan follows.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"

namespace {

// Reads the reflection text into a shader: its stage, resource arrays, specialisation words and,
// for compute, first_store. No tree is built; each step searches the text again by key. Texture
// and image handles become slots through fixed ranges or through a layout worked out from
// cs_table, which must be set beforehand. The scan of the module's inputs and outputs comes last.
// In this table a name's position is the format index stored in a resource, so the order matters.
const char *const kFormats[] = {
    nullptr,          "R8Unorm",           "R8Snorm",           "R8Uint",
    "R8Sint",         "R16Float",          "R16Unorm",          "R16Snorm",
    "R16Uint",        "R16Sint",           "R32Float",          "R32Uint",
    "R32Sint",        "R8G8Unorm",         "R8G8Snorm",         "R8G8Uint",
    "R8G8Sint",       "R16G16Float",       "R16G16Unorm",       "R16G16Snorm",
    "R16G16Uint",     "R16G16Sint",        "R32G32Float",       "R32G32Uint",
    "R32G32Sint",     "R8G8B8A8Unorm",     "R8G8B8A8Snorm",     "R8G8B8A8Uint",
    "R8G8B8A8Sint",   "R16G16B16A16Float", "R16G16B16A16Unorm", "R16G16B16A16Snorm",
    "R16G16B16A16Uint", "R16G16B16A16Sint", "R32G32B32A32Float", "R32G32B32A32Uint",
    "R32G32B32A32Sint", "R10G10B10A2Unorm", "R10G10B10A2Uint",  "R11G11B10Float",
};
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Indexed by resource kind, so the order must follow the GFX_RES_ values.
const char *const kArrays[GFX_RES_KINDS] = {"cbufs", "sbufs", "textures", "images"};

// A decimal integer (optional sign, digits) after "key": in [p, end); def when the key is
// missing or no digits follow. Wraps like the field it lands in.
i64 json_int(const char *p, const char *end, const char *key, i64 def) {
  const char *v = json_find(p, end, key);
  if (!v) return def;
  bool neg = false;
  if (v < end && (*v == '-' || *v == '+')) neg = *v++ == '-';
  if (v >= end || *v < '0' || *v > '9') return def;
  u64 x = 0;
  for (; v < end && *v >= '0' && *v <= '9'; ++v) x = x * 10 + (u64)(*v - '0');
  // The digits are gathered unsigned, so a huge number wraps instead of overflowing a signed type.
  // The negation is unsigned too: 0 - 1 converts to -1.
  return (i64)(neg ? 0 - x : x);
}

void fatal_oom() { rt_fatal("gfx_shader: out of memory"); }

void read_stage(GfxShader *s, const char *text, const char *end) {
  char st[8];
  json_str(json_find(text, end, "stage"), end, st, sizeof st);
  // Task, mesh and vs all get stage 0; mesh_kind tells them apart with 1, 2 and 0.
  s->stage = strcmp(st, "cs") == 0 ? 5 : strcmp(st, "ps") == 0 ? 4 : 0;
  s->mesh_kind = strcmp(st, "task") == 0 ? 1 : strcmp(st, "mesh") == 0 ? 2 : 0;
}

struct ResCtx {
  GfxShader *s;
  int kind;
};

void res_object(const char *open, const char *close, int index, void *ctx) {
  ResCtx *c = static_cast<ResCtx *>(ctx);
  add_res(&c->s->res[c->kind][index], c->kind, c->s, open, close);
}

void read_resources(GfxShader *s, const char *text, const char *end) {
  for (int k = 0; k < GFX_RES_KINDS; ++k) {
    // This pass only counts, and the second one fills. Both walk the same text, so the index
    // passed to res_object stays inside the allocation. A kind with no objects still gets one
    // zeroed entry, which keeps res[k] non-null.
    int n = json_objects(text, end, kArrays[k], nullptr, nullptr);
    s->res[k] = static_cast<GfxShaderRes *>(calloc(n > 0 ? n : 1, sizeof(GfxShaderRes)));
    if (!s->res[k]) fatal_oom();
    ResCtx c{s, k};
    s->nres[k] = json_objects(text, end, kArrays[k], res_object, &c);
  }
}

// "spec": [[bank, offset], ...]: inner arrays of exactly two numbers give one word each.
void read_spec(GfxShader *s, const char *text, const char *end) {
  const char *v = json_find(text, end, "spec");
  if (!v || v >= end || *v != '[') return;
  int cap = 0;
  int depth = 1, nums = 0;
  u32 first = 0, second = 0;
  for (const char *q = v + 1; q < end && depth > 0; ++q) {
    if (*q == '[') {
      if (++depth == 2) nums = 0;
    } else if (*q == ']') {
      // The depth is tested before it drops, so 2 means an inner array has just closed. For [[3,
      // 16]] the word is (3 << 16) | 16 = 0x30010; an inner array with one or three numbers adds
      // nothing.
      if (depth-- == 2 && nums == 2) {
        if (s->nspec == cap) {
          cap = cap ? cap * 2 : 8;
          u32 *grown = static_cast<u32 *>(realloc(s->spec, sizeof(u32) * (size_t)cap));
          if (!grown) fatal_oom();
          s->spec = grown;
        }
        s->spec[s->nspec++] = (first << 16) | (second & 0xFFFF);
      }
    } else if (depth == 2 && *q >= '0' && *q <= '9') {
      u32 x = 0;
      for (; q < end && *q >= '0' && *q <= '9'; ++q) x = x * 10 + (u32)(*q - '0');
      // The digit loop stops one past the number. Stepping back lets the outer loop see that
      // character, which may be the closing bracket.
      --q;
      if (nums == 0) first = x;
      if (nums == 1) second = x;
      ++nums;
    }
  }
}

// A storage buffer in constant bank 0 of a compute program moves into the support bank's
// graphics layout.
u16 cs_buffer_handle(const GfxShader *s, u16 handle) {
  const u8 *t = s->cs_table;
  // Handles count 4-byte words, while m, b and c are byte offsets. The table gives t[0] entries of
  // 16 bytes from b, then t[1] more from c.
  u32 m = handle * 4u, b = 16 + 4u * t[4], c = b + 16u * t[0];
  // With t[4] = 2 and t[0] = 3, b is 24 and c is 72. Handle 10 is byte 40, 16 past b, and becomes
  // (528 + 16) / 4 = 136. The mask drops the offset within an entry.
  if (b <= m && m < c) return (u16)((528 + ((m - b) & 0xFFF0)) / 4);
  if (c <= m && m < c + 16u * t[1]) return (u16)((784 + ((m - c) & 0xFFF0)) / 4);
  return handle;
}

int16_t texture_slot(const GfxShader *s, int kind, const GfxShaderRes *r) {
  // This layout is fixed, at 8 bytes a slot: textures from byte 32, images from 288, separate ones
  // from 360. Handle 12 is byte 48, so a texture there has slot (48 - 32) / 8 = 2.
  if (r->cbuf_slot < 0 || r->cbuf_slot == 2) {
    u32 h = (r->handle * 4u) & 0xFFFF;
    if (kind == GFX_RES_IMG) return 288 <= h && h < 360 ? (int16_t)((h - 288) / 8) : -1;
    if (r->separate) return 360 <= h && h < 1384 ? (int16_t)((h - 360) / 8) : -1;
    return 32 <= h && h < 288 ? (int16_t)((h - 32) / 8) : -1;
  }
  if (r->cbuf_slot != 0 || !s->cs_known) return -1;
  const u8 *t = s->cs_table;
  u32 h = r->handle * 4u;
  // The 16-byte buffer entries come first, then t[2] textures and t[3] images of 8 bytes each.
  // With t = {1, 1, 4, 2, 0}, tex is 48 and img is 80, so an image with handle 22, at byte 88, has
  // slot 1.
  u32 tex = 16 + 4u * t[4] + 16u * (t[0] + t[1]);
  u32 img = tex + 8u * t[2];
  if (kind == GFX_RES_TEX) return tex <= h && h < img ? (int16_t)((h - tex) / 8) : -1;
  return img <= h && h < img + 8u * t[3] ? (int16_t)((h - img) / 8) : -1;
}

}  // namespace

int shader_format_index(const char *name, size_t n) {
  // Entry 0 is null and must be skipped; its index stands for a name not in the table.
  for (int i = 1; i < kFormatCount; ++i)
    if (strlen(kFormats[i]) == n && memcmp(kFormats[i], name, n) == 0) return i;
  return 0;
}

void add_res(GfxShaderRes *r, int kind, const GfxShader *s, const char *open, const char *close) {
  *r = GfxShaderRes{};
  r->binding = (u16)json_int(open, close, "binding", 0);
  r->flags = (u8)json_int(open, close, "flags", 0);
  if (kind == GFX_RES_UBO || kind == GFX_RES_SSBO) {
    r->slot = (int16_t)json_int(open, close, "slot", -1);
    r->count = 1;
    if (kind == GFX_RES_SSBO) {
      r->cbuf_slot = (int8_t)json_int(open, close, "cb_slot", -1);
      r->handle = (u16)json_int(open, close, "cb_offset", 0);
      if (s->cs_known && r->cbuf_slot == 0) r->handle = cs_buffer_handle(s, r->handle);
    }
    return;
  }
  char fmt[32];
  if (json_str(json_find(open, close, "format"), close, fmt, sizeof fmt))
    r->format = (u8)shader_format_index(fmt, strlen(fmt));
  const char *sep = json_find(open, close, "separate");
  // One letter decides: true starts with t, while false or a missing key leaves the flag unset.
  r->separate = sep && sep < close && *sep == 't';
  r->type = (u16)json_int(open, close, "type", 0);
  r->cbuf_slot = (int8_t)json_int(open, close, "cbuf_slot", -1);
  r->handle = (u16)json_int(open, close, "handle", 0);
  r->count = (u16)json_int(open, close, "array", 1);
  // Must come last, as it reads separate, cbuf_slot and handle.
  r->slot = texture_slot(s, kind, r);
}

void reflect(GfxShader *s) {
  // A shader without reflection is read as empty text, giving stage 0, no resources and no
  // specialisation words.
  const char *text = s->reflection ? s->reflection : "";
  const char *end = text + (s->reflection ? s->reflection_size : 0);
  read_stage(s, text, end);
  read_resources(s, text, end);
  read_spec(s, text, end);
  if (s->stage == 5) s->first_store = (int)json_int(text, end, "first_store", 0);
  shader_scan_io(s);
}
