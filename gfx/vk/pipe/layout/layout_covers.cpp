// Whether a layout holds every binding that a pipeline's modules declare, as the modules declare
// it: the layout is made from the reflection, and a module that disagrees with its reflection (a
// storage image where the reflection says texture, a sampled image where it says separate, a
// longer array, a binding of another stage) would give the driver a pipeline it cannot make.
#include <cstdio>
#include <vector>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/layout/vk_layout_int.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"

namespace {

enum : u32 {
  OP_TYPE_IMAGE = 25,
  OP_TYPE_SAMPLER = 26,
  OP_TYPE_SAMPLED_IMAGE = 27,
  OP_TYPE_ARRAY = 28,
  OP_TYPE_RUNTIME_ARRAY = 29,
  OP_TYPE_STRUCT = 30,
  OP_TYPE_POINTER = 32,
  OP_CONSTANT = 43,
  OP_VARIABLE = 59,
  OP_DECORATE = 71,
  OP_FUNCTION = 54,
  DEC_BLOCK = 2,
  DEC_BUFFER_BLOCK = 3,
  DEC_BINDING = 33,
  SC_UNIFORM = 2,
  SC_STORAGE_BUFFER = 12,
  DIM_BUFFER = 5,
  DIM_SUBPASS = 6,
  ID_CAP = 0x100000,  // ids at or above are not tabled: their bindings are checked by number only
};

// What a binding's variable is, as a descriptor.
enum Res : u8 {
  R_UNKNOWN = 0,
  R_UNIFORM_BUFFER,
  R_STORAGE_BUFFER,
  R_COMBINED,
  R_SAMPLED_IMAGE,
  R_STORAGE_IMAGE,
  R_UNIFORM_TEXEL,
  R_STORAGE_TEXEL,
  R_SAMPLER,
  R_INPUT_ATTACHMENT,
};

const char *res_name(Res r) {
  static const char *const names[] = {"?",
                                      "a uniform buffer",
                                      "a storage buffer",
                                      "a combined image sampler",
                                      "a sampled image",
                                      "a storage image",
                                      "a uniform texel buffer",
                                      "a storage texel buffer",
                                      "a sampler",
                                      "an input attachment"};
  return names[r];
}

const char *type_name(VkDescriptorType t) {
  switch (t) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC: return "a uniform buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: return "a storage buffer";
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: return "a combined image sampler";
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: return "a sampled image";
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: return "a storage image";
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: return "a uniform texel buffer";
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return "a storage texel buffer";
    case VK_DESCRIPTOR_TYPE_SAMPLER: return "a sampler";
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return "an input attachment";
    default: return "another descriptor type";
  }
}

// The descriptor types that may feed a resource of the module (a separate image or sampler may
// also be fed by a combined image sampler).
bool fits(Res r, VkDescriptorType t) {
  switch (r) {
    case R_UNIFORM_BUFFER:
      return t == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || t == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    case R_STORAGE_BUFFER:
      return t == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || t == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
    case R_COMBINED: return t == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case R_SAMPLED_IMAGE:
      return t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || t == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case R_STORAGE_IMAGE: return t == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case R_UNIFORM_TEXEL: return t == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case R_STORAGE_TEXEL: return t == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case R_SAMPLER: return t == VK_DESCRIPTOR_TYPE_SAMPLER || t == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    case R_INPUT_ATTACHMENT: return t == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    default: return true;
  }
}

// Per id: what the walk learnt of it.
struct IdInfo {
  u32 op;    // the declaring opcode of a type, a constant or a variable
  u32 a, b;  // image: dim, sampled; array: element, length; runtime array and sampled image:
             // element or image; pointer: class, pointee; variable: type, class; constant: value
  u8 block;  // a struct decorated Block (1) or BufferBlock (2)
};

// A decorated binding of the module: the decorated id and its number.
struct Decorated {
  u32 id, number;
};

// The resource and descriptor count of a variable (count 0: a runtime array, not checked).
Res classify(const std::vector<IdInfo> &t, u32 var, u32 *count) {
  *count = 1;
  const u32 n = (u32)t.size();
  if (var >= n || t[var].op != OP_VARIABLE) return R_UNKNOWN;
  const u32 ptr = t[var].a, sc = t[var].b;
  if (ptr >= n || t[ptr].op != OP_TYPE_POINTER) return R_UNKNOWN;
  u32 ty = t[ptr].b;
  if (ty < n && t[ty].op == OP_TYPE_ARRAY) {
    const u32 len = t[ty].b;
    *count = len < n && t[len].op == OP_CONSTANT ? t[len].a : 1;
    ty = t[ty].a;
  } else if (ty < n && t[ty].op == OP_TYPE_RUNTIME_ARRAY) {
    *count = 0;
    ty = t[ty].a;
  }
  if (ty >= n) return R_UNKNOWN;
  const IdInfo &d = t[ty];
  switch (d.op) {
    case OP_TYPE_STRUCT:
      if (sc == SC_STORAGE_BUFFER) return R_STORAGE_BUFFER;
      if (sc == SC_UNIFORM) return d.block == 1 ? R_UNIFORM_BUFFER : d.block == 2 ? R_STORAGE_BUFFER : R_UNKNOWN;
      return R_UNKNOWN;
    case OP_TYPE_SAMPLED_IMAGE:
      // A sampled buffer image (a GLSL samplerBuffer before SPIR-V 1.6) is a uniform texel buffer.
      return d.a < n && t[d.a].op == OP_TYPE_IMAGE && t[d.a].a == DIM_BUFFER ? R_UNIFORM_TEXEL : R_COMBINED;
    case OP_TYPE_SAMPLER: return R_SAMPLER;
    case OP_TYPE_IMAGE:
      if (d.a == DIM_SUBPASS) return R_INPUT_ATTACHMENT;
      if (d.a == DIM_BUFFER) return d.b == 1 ? R_UNIFORM_TEXEL : d.b == 2 ? R_STORAGE_TEXEL : R_UNKNOWN;
      return d.b == 1 ? R_SAMPLED_IMAGE : d.b == 2 ? R_STORAGE_IMAGE : R_UNKNOWN;
    default: return R_UNKNOWN;
  }
}

const VkDescriptorSetLayoutBinding *find_binding(const VkDescriptorSetLayoutBinding *b, u32 n, u32 want) {
  for (u32 i = 0; i < n; i++)
    if (b[i].binding == want) return &b[i];
  return nullptr;
}

// Checks one module against the bindings b of its set; 1 when covered, else 0 with why written.
int covers(const u32 *w, size_t words, const VkDescriptorSetLayoutBinding *b, u32 n, int off,
           VkShaderStageFlags stage, const char *who, char *why, size_t cap) {
  if (!w || words < 5) return 1;
  const u32 bound = w[3] < ID_CAP ? w[3] : ID_CAP;
  std::vector<IdInfo> t(bound);
  std::vector<Decorated> dec;
  for (size_t i = 5; i < words;) {
    const u32 count = w[i] >> 16, op = w[i] & 0xFFFF;
    if (count == 0 || count > words - i) break;  // a damaged module ends the walk
    const u32 *x = w + i;
    if (op == OP_FUNCTION) break;  // declarations end here
    if (op == OP_DECORATE && count >= 4 && x[2] == DEC_BINDING) dec.push_back({x[1], x[3]});
    if (op == OP_DECORATE && count >= 3 && (x[2] == DEC_BLOCK || x[2] == DEC_BUFFER_BLOCK) && x[1] < bound)
      t[x[1]].block = x[2] == DEC_BLOCK ? 1 : 2;
    auto type = [&](u32 id, u32 a, u32 bb) {
      if (id < bound) {
        t[id].op = op;
        t[id].a = a;
        t[id].b = bb;
      }
    };
    switch (op) {
      case OP_TYPE_IMAGE:
        if (count >= 9) type(x[1], x[3], x[7]);
        break;
      case OP_TYPE_SAMPLER:
      case OP_TYPE_STRUCT:
        if (count >= 2) type(x[1], 0, 0);
        break;
      case OP_TYPE_SAMPLED_IMAGE:
      case OP_TYPE_RUNTIME_ARRAY:
        if (count >= 3) type(x[1], x[2], 0);
        break;
      case OP_TYPE_ARRAY:    // element, length
      case OP_TYPE_POINTER:  // class, pointee
        if (count >= 4) type(x[1], x[2], x[3]);
        break;
      case OP_CONSTANT:
        if (count == 4) type(x[2], x[3], 0);
        break;
      case OP_VARIABLE:
        if (count >= 4) type(x[2], x[1], x[3]);
        break;
      default: break;
    }
    i += count;
  }
  for (const Decorated &d : dec) {
    const u32 want = d.number == 0 ? 0 : d.number + (u32)off;
    const VkDescriptorSetLayoutBinding *lb = find_binding(b, n, want);
    if (!lb) {
      if (why && cap) snprintf(why, cap, "the %s shader uses binding %d, which its reflection and layout lack", who, (int)d.number);
      return 0;
    }
    if (d.id >= bound || t[d.id].op != OP_VARIABLE) continue;
    if (!(lb->stageFlags & stage)) {
      if (why && cap) snprintf(why, cap, "the %s shader uses binding %d, which its layout gives to other stages", who, (int)d.number);
      return 0;
    }
    u32 count = 1;
    const Res r = classify(t, d.id, &count);
    if (r != R_UNKNOWN && !fits(r, lb->descriptorType)) {
      if (why && cap)
        snprintf(why, cap, "the %s shader uses binding %d as %s; its layout has %s", who, (int)d.number, res_name(r),
                 type_name(lb->descriptorType));
      return 0;
    }
    if (count > lb->descriptorCount) {
      if (why && cap)
        snprintf(why, cap, "the %s shader uses %u descriptors at binding %d; its layout has %u", who, count,
                 (int)d.number, lb->descriptorCount);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int layout_covers_modules(const u32 *vs, size_t vs_words, const u32 *fs, size_t fs_words,
                          const Layout *L, int fs_off, char *why, size_t cap) {
  int pair = L->set1 != VK_NULL_HANDLE;
  u32 n0 = pair ? L->n0 : L->n;
  if (!covers(vs, vs_words, L->b, n0, 0, VK_SHADER_STAGE_VERTEX_BIT, "vertex", why, cap)) return 0;
  const VkDescriptorSetLayoutBinding *fb = pair ? L->b + L->n0 : L->b;
  u32 fn = pair ? L->n - L->n0 : L->n;
  return covers(fs, fs_words, fb, fn, pair ? 0 : fs_off, VK_SHADER_STAGE_FRAGMENT_BIT, "fragment", why, cap);
}

int layout_covers(const VkPipeState *state, const Layout *L, int fs_off, char *why, size_t cap) {
  size_t vn = 0, fn = 0;
  const u32 *vs = state->vs ? gfx_shader_spirv(state->vs, &vn) : nullptr;
  const u32 *fs = state->fs ? gfx_shader_spirv(state->fs, &fn) : nullptr;
  return layout_covers_modules(vs, vn, fs, fn, L, fs_off, why, cap);
}
