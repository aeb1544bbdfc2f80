// Retyping float images as integer images for a compute shader that meets integer formats: each
// read produces the integer vector and reinterprets it, each write reinterprets the texel first.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "gfx/vk/pipe/store/spirv_words.h"

namespace {

enum : u32 {
  OP_FUNCTION_CALL = 57,
  OP_TYPE_IMAGE = 25,
  OP_TYPE_SAMPLED_IMAGE = 27,
  OP_FUNCTION = 54,
  OP_LOAD = 61,
  OP_SAMPLED_IMAGE = 86,
  OP_SAMPLE_IMPLICIT = 87,
  OP_SAMPLE_EXPLICIT = 88,
  OP_FETCH = 95,
  OP_GATHER = 96,
  OP_READ = 98,
  OP_WRITE = 99,
  OP_IMAGE = 100,
  OP_BITCAST = 124,
  DEC_BINDING = 33,
  SC_UNIFORM_CONSTANT = 0,
};

struct Id {
  u32 binding;        // binding + 1
  u32 ptr_to;         // a UniformConstant pointer: its pointee
  u32 sampled_of;     // a sampled-image type: its image
  size_t image_at;    // an image type: where it stands
  u32 rec;            // a recorded variable or value: record index + 1
  u8 value_sampled;   // that value is a sampled image
};

struct Rec {
  u32 var, kind, old_image, image, sampled, ptr;
  bool held_sampled, made_image, made_sampled;
};

void put(std::vector<u32> &out, std::initializer_list<u32> w) {
  out.push_back(static_cast<u32>(w.size()) << 16 | *w.begin());
  out.insert(out.end(), w.begin() + 1, w.end());
}

// The Image Format operand of an integer image made from a float one: a float format on an
// integer image is invalid, so each gets the integer format of the same channels and widths,
// and Unknown where there is none (R11fG11fB10f, signed Rgb10A2, 64-bit). Kind 1 unsigned, 2
// signed; formats by their SPIR-V numbers.
u32 int_format(u32 format, u32 kind) {
  enum : u32 {
    RGBA32 = 0, RGBA16, RGBA8, R32, RG32, RG16, RG8, R16, R8, RGB10A2, NONE
  };
  // The shape of each format 0 to 41 (Unknown first).
  static const u8 shape[42] = {
      NONE,                                                // Unknown
      RGBA32, RGBA16, R32, RGBA8, RGBA8, RG32, RG16, NONE, R16, RGBA16,  // Rgba32f .. Rgba16
      RGB10A2, RG16, RG8, R16, R8, RGBA16, RG16, RG8, R16, R8,           // Rgb10A2 .. R8Snorm
      RGBA32, RGBA16, RGBA8, R32, RG32, RG16, RG8, R16, R8,              // Rgba32i .. R8i
      RGBA32, RGBA16, RGBA8, R32, RGB10A2, RG32, RG16, RG8, R16, R8,     // Rgba32ui .. R8ui
      NONE, NONE,                                                        // R64ui, R64i
  };
  static const u32 as_uint[NONE] = {30, 31, 32, 33, 35, 36, 37, 38, 39, 34};
  static const u32 as_sint[NONE] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 0};
  if (format >= sizeof shape || shape[format] == NONE) return 0;
  return kind == 1 ? as_uint[shape[format]] : as_sint[shape[format]];
}

// An existing image type whose words equal want's (the new image: the old one with the integer
// sampled type and format) in all but the result id, else one made earlier in this rewrite from
// old for that kind, else 0.
u32 same_image(const u32 *words, u32 bound, const std::vector<size_t> &image_at, const std::vector<u32> &want,
               u32 old, u32 kind, const std::vector<Rec> &made) {
  for (u32 i = 1; i < bound; ++i) {
    if (!image_at[i]) continue;
    const u32 *w = words + image_at[i];
    if (w[0] != want[0] || w[2] != want[2]) continue;
    if (memcmp(w + 3, want.data() + 3, (want.size() - 3) * 4) == 0) return i;
  }
  for (const Rec &r : made)
    if (r.old_image == old && r.kind == kind) return r.image;
  return 0;
}

// The old image type's instruction with the integer sampled type and format of kind.
std::vector<u32> int_image_words(const u32 *old, u32 sampled_type, u32 kind) {
  std::vector<u32> w(old, old + (old[0] >> 16));
  w[2] = sampled_type;
  w[8] = int_format(w[8], kind);
  return w;
}

}  // namespace

u32 *spirv_int_images(const u32 *words, size_t n, u64 umask, u64 smask, size_t *out_n, const char **why) {
  *out_n = 0;
  *why = nullptr;
  if (!words || n <= 4 || words[0] != SPV_MAGIC || words[3] == 0 || words[3] > SHADER_ID_CAP) {
    *why = "invalid SPIR-V header";
    return nullptr;
  }
  const u32 bound = words[3];
  std::vector<Id> id(bound);
  std::vector<size_t> image_at(bound);
  u32 f32 = 0, int_id[3] = {0, 0, 0};
  size_t first_fn = 0;
  for (size_t at = SPV_HEADER_WORDS; at < n;) {
    const u32 *w = words + at;
    u32 cnt = w[0] >> 16, op = w[0] & 0xFFFF;
    if (cnt == 0 || cnt > n - at) {
      *why = "malformed SPIR-V instruction";
      return nullptr;
    }
    if (op == OP_FUNCTION && !first_fn) first_fn = at;
    if (!first_fn && cnt >= 2 && w[1] < bound) {
      if (op == SPV_OP_TYPE_FLOAT && cnt >= 3 && w[2] == 32) f32 = w[1];
      if (op == SPV_OP_TYPE_INT && cnt >= 4 && w[2] == 32) int_id[w[3] ? 2 : 1] = w[1];
      if (op == SPV_OP_DECORATE && cnt >= 4 && w[2] == DEC_BINDING) id[w[1]].binding = w[3] + 1;
      if (op == SPV_OP_TYPE_POINTER && cnt == 4 && w[2] == SC_UNIFORM_CONSTANT) id[w[1]].ptr_to = w[3];
      if (op == OP_TYPE_SAMPLED_IMAGE && cnt == 3) id[w[1]].sampled_of = w[2];
      if (op == OP_TYPE_IMAGE && cnt >= 9) image_at[w[1]] = at;
    }
    at += cnt;
  }
  if (!first_fn || n < 6) {
    *why = "no float32 vec4 type";
    return nullptr;
  }
  // The variables asked for, and whether any still has a float sampled type.
  auto image_of_var = [&](const u32 *w, bool *held_sampled) -> u32 {
    u32 pointee = w[1] < bound ? id[w[1]].ptr_to : 0;
    if (!pointee || pointee >= bound) return 0;
    *held_sampled = false;
    if (image_at[pointee]) return pointee;
    u32 img = id[pointee].sampled_of;
    if (img && img < bound && image_at[img]) {
      *held_sampled = true;
      return img;
    }
    return 0;
  };
  auto kind_of = [&](u32 var) -> u32 {
    u32 b = id[var].binding;
    if (!b || b > 64) return 0;
    u64 bit = 1ull << (b - 1);
    return umask & bit ? 1 : smask & bit ? 2 : 0;
  };
  bool any = false, all_done = true;
  for (size_t at = SPV_HEADER_WORDS; at < first_fn; at += words[at] >> 16) {
    const u32 *w = words + at;
    if ((w[0] & 0xFFFF) != SPV_OP_VARIABLE || (w[0] >> 16) != 4 || w[3] != SC_UNIFORM_CONSTANT || w[2] >= bound)
      continue;
    u32 k = kind_of(w[2]);
    bool hs;
    u32 img = k ? image_of_var(w, &hs) : 0;
    if (!img) continue;
    any = true;
    u32 want = int_id[k];
    if (!want || words[image_at[img] + 2] != want) all_done = false;
  }
  if (any && all_done) {
    u32 *copy = static_cast<u32 *>(malloc(n * 4));
    if (!copy) rt_fatal("gfx_shader: out of memory (int images)");
    memcpy(copy, words, n * 4);
    *out_n = n;
    return copy;
  }
  u32 vec4[3] = {0, 0, 0};
  for (size_t at = SPV_HEADER_WORDS; at < first_fn; at += words[at] >> 16) {
    const u32 *w = words + at;
    if ((w[0] & 0xFFFF) != SPV_OP_TYPE_VECTOR || (w[0] >> 16) < 4 || w[3] != 4 || w[1] >= bound) continue;
    for (int k = 0; k < 3; ++k)
      if (!vec4[k] && w[2] == (k ? int_id[k] : f32) && w[2]) vec4[k] = w[1];
  }
  if (!f32 || !vec4[0]) {
    *why = "no float32 vec4 type";
    return nullptr;
  }
  u32 next = bound;
  std::vector<u32> types;
  for (int k = 1; k <= 2; ++k)
    if (!int_id[k]) {
      int_id[k] = next++;
      put(types, {SPV_OP_TYPE_INT, int_id[k], 32, k == 2 ? 1u : 0u});
    }
  for (int k = 1; k <= 2; ++k)
    if (!vec4[k]) {
      vec4[k] = next++;
      put(types, {SPV_OP_TYPE_VECTOR, vec4[k], int_id[k], 4});
    }

  std::vector<u32> out;
  out.reserve(2 * n + 1088);
  out.insert(out.end(), words, words + SPV_HEADER_WORDS);
  std::vector<Rec> recs;
  for (size_t at = SPV_HEADER_WORDS; at < first_fn; at += words[at] >> 16) {
    const u32 *w = words + at;
    u32 cnt = w[0] >> 16;
    bool take = (w[0] & 0xFFFF) == SPV_OP_VARIABLE && cnt == 4 && w[3] == SC_UNIFORM_CONSTANT && w[2] < bound &&
                recs.size() < 64;
    u32 k = take ? kind_of(w[2]) : 0;
    bool hs = false;
    u32 img = k ? image_of_var(w, &hs) : 0;
    if (!img || words[image_at[img] + 2] != f32) {
      out.insert(out.end(), w, w + cnt);
      continue;
    }
    Rec r{};
    r.var = w[2];
    r.kind = k;
    r.old_image = img;
    r.held_sampled = hs;
    r.image = same_image(words, bound, image_at, int_image_words(words + image_at[img], int_id[k], k), img, k, recs);
    if (!r.image) {
      r.image = next++;
      r.made_image = true;
    }
    if (hs || words[image_at[img] + 7] == 1) {
      for (u32 i = 1; i < bound && !r.sampled; ++i)
        if (id[i].sampled_of == r.image) r.sampled = i;
      for (const Rec &o : recs)
        if (!r.sampled && o.image == r.image && o.sampled) r.sampled = o.sampled;
      if (!r.sampled) {
        r.sampled = next++;
        r.made_sampled = true;
      }
    }
    r.ptr = next++;
    recs.push_back(r);
    id[r.var].rec = static_cast<u32>(recs.size());
    id[r.var].value_sampled = hs;
  }
  if (recs.empty()) {
    *why = "no matching float image binding";
    return nullptr;
  }
  out.insert(out.end(), types.begin(), types.end());
  std::vector<u32> emitted;  // new type ids already written
  auto once = [&](u32 t) {
    for (u32 e : emitted)
      if (e == t) return false;
    emitted.push_back(t);
    return true;
  };
  for (const Rec &r : recs) {
    if (r.made_image && once(r.image)) {
      std::vector<u32> img = int_image_words(words + image_at[r.old_image], int_id[r.kind], r.kind);
      img[1] = r.image;
      out.insert(out.end(), img.begin(), img.end());
    }
    if (r.made_sampled && once(r.sampled)) put(out, {OP_TYPE_SAMPLED_IMAGE, r.sampled, r.image});
    put(out, {SPV_OP_TYPE_POINTER, r.ptr, SC_UNIFORM_CONSTANT, r.held_sampled ? r.sampled : r.image});
    put(out, {SPV_OP_VARIABLE, r.ptr, r.var, SC_UNIFORM_CONSTANT});
  }

  auto fail = [&](const char *reason) -> u32 * {
    *why = reason;
    return nullptr;
  };
  for (size_t at = first_fn; at < n;) {
    const u32 *w = words + at;
    u32 cnt = w[0] >> 16, op = w[0] & 0xFFFF;
    at += cnt;
    // A callee would still take the float image: its parameter types are not rewritten.
    if (op == OP_FUNCTION_CALL)
      for (u32 a = 4; a < cnt; ++a)
        if (w[a] < bound && id[w[a]].rec) return fail("image passed to a function");
    u32 src = cnt >= 4 ? w[3] : 0;
    const Rec *r = src && src < bound && id[src].rec ? &recs[id[src].rec - 1] : nullptr;
    if (r && (op == OP_LOAD || op == OP_IMAGE) && w[2] < bound) {
      bool sampled = op == OP_LOAD && id[src].value_sampled;
      if (op == OP_IMAGE && !id[src].value_sampled) return fail("sampled image type not tracked");
      size_t start = out.size();
      out.insert(out.end(), w, w + cnt);
      out[start + 1] = sampled ? r->sampled : r->image;
      id[w[2]].rec = id[src].rec;
      id[w[2]].value_sampled = sampled;
      continue;
    }
    if (r && op == OP_SAMPLED_IMAGE && cnt == 5 && w[2] < bound) {
      if (!r->sampled) return fail("separate sampled image type not tracked");
      put(out, {op, r->sampled, w[2], w[3], w[4]});
      id[w[2]].rec = id[src].rec;
      id[w[2]].value_sampled = 1;
      continue;
    }
    if (r && cnt >= 5 &&
        (op == OP_SAMPLE_IMPLICIT || op == OP_SAMPLE_EXPLICIT || op == OP_FETCH || op == OP_GATHER || op == OP_READ)) {
      if (w[1] != vec4[0]) return fail("image read is not float32 vec4");
      u32 tmp = next++;
      size_t start = out.size();
      out.insert(out.end(), w, w + cnt);
      out[start + 1] = vec4[r->kind];
      out[start + 2] = tmp;
      put(out, {OP_BITCAST, w[1], w[2], tmp});
      continue;
    }
    const Rec *wr = cnt >= 4 && w[1] < bound && id[w[1]].rec ? &recs[id[w[1]].rec - 1] : nullptr;
    if (wr && op == OP_WRITE) {
      u32 tmp = next++;
      put(out, {OP_BITCAST, vec4[wr->kind], tmp, w[3]});
      size_t start = out.size();
      out.insert(out.end(), w, w + cnt);
      out[start + 3] = tmp;
      continue;
    }
    out.insert(out.end(), w, w + cnt);
  }
  out[3] = next;
  // Uses the rewrite does not follow (a copy, a selection, a sparse or depth read of the image)
  // would leave the module inconsistent: such a module is never handed on.
  if (!shader_validate_module(out.data(), out.size(), nullptr, 0)) return fail(variant_invalid);
  u32 *res = static_cast<u32 *>(malloc(out.size() * 4));
  if (!res) rt_fatal("gfx_shader: out of memory (int images)");
  memcpy(res, out.data(), out.size() * 4);
  *out_n = out.size();
  return res;
}
