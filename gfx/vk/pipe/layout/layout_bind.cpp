// Bindings of a pipeline's shaders: numbering, descriptor types, sort and hash.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/pipe/layout/vk_layout.h"

// Turns shader reflection into the binding list from which a descriptor set layout is made.
// add_stage appends one stage's resources behind the uniform buffer at binding 0, which the stages
// share, and bindings_sort then orders the list and folds it into the caller's running hash. The
// arrays b and pb are parallel: entry i of both describes the same binding, so a change to one
// must be made to the other. binding_span yields one past the highest number in use, so binding 5
// with count 3 gives 8, and a shader without resources gives 1.
int binding_span(const GfxShader *s) {
  int span = 1;
  for (int k = 0; k < GFX_RES_KINDS; k++) {
    const GfxShaderRes *r = nullptr;
    int n = gfx_shader_resources(s, k, &r);
    for (int i = 0; i < n; i++) {
      int end = r[i].binding + (r[i].count > 1 ? r[i].count : 1);
      if (end > span) span = end;
    }
  }
  return span;
}

static VkDescriptorType res_type(int kind, const GfxShaderRes *r) {
  static std::atomic<int> separate_logged{0};
  switch (kind) {
    case GFX_RES_UBO:
      return (r->flags & 2) ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case GFX_RES_SSBO:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case GFX_RES_TEX:
      if (r->type == 2) return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
      if (r->separate) {
        if (!separate_logged.exchange(1))
          rt_log("vk_pipeline: a separate texture handle: bound as SAMPLED_IMAGE");
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      }
      return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    default:
      return r->type == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
}

// Returns 0 when the list is full or a resource claims binding 0. Entries appended before that
// stay in B, so the caller must not use the list after a failure.
int add_stage(Bindings *B, const GfxShader *s, int off) {
  int mesh = gfx_shader_mesh_kind(s);
  int stage = gfx_shader_stage(s);
  VkShaderStageFlags flag;
  u8 code = (u8)stage;
  // A mesh-kind shader that runs as compute gets the compute flag, yet its code still says task or
  // mesh. Only this path fills pc_stages, which decides whether layout_get declares push
  // constants.
  if (mesh && gfx_shader_cs_of_mesh(s)) {
    flag = VK_SHADER_STAGE_COMPUTE_BIT;
    B->pc_stages |= VK_SHADER_STAGE_COMPUTE_BIT;
  } else if (mesh == 1) {
    flag = VK_SHADER_STAGE_TASK_BIT_EXT;
  } else if (mesh == 2) {
    flag = VK_SHADER_STAGE_MESH_BIT_EXT;
  } else if (stage == 0) {
    flag = VK_SHADER_STAGE_VERTEX_BIT;
  } else if (stage == 4) {
    flag = VK_SHADER_STAGE_FRAGMENT_BIT;
  } else {
    flag = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  if (mesh == 1) code = LAYOUT_STAGE_TASK;
  if (mesh == 2) code = LAYOUT_STAGE_MESH;
  // The first stage creates the shared entry at binding 0; later stages only add their flag, so
  // its code remains that of the first.
  if (B->n == 0) {
    B->b[0] = {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, flag, nullptr};
    B->pb[0] = {0, code, LAYOUT_KIND_BANK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, flag, nullptr, 0};
    B->n = 1;
  } else {
    B->b[0].stageFlags |= flag;
    B->pb[0].stages |= flag;
  }
  for (int k = 0; k < GFX_RES_KINDS; k++) {
    const GfxShaderRes *r = nullptr;
    int n = gfx_shader_resources(s, k, &r);
    for (int i = 0; i < n; i++) {
      if (B->n >= LAYOUT_MAX_BINDINGS || r[i].binding == 0) return 0;
      VkDescriptorType t = res_type(k, &r[i]);
      u16 count = r[i].count > 1 ? r[i].count : 1;
      // The offset moves only the stage's own resources: binding 3 with off 8 lands at 11.
      u32 bind = (u32)r[i].binding + (u32)off;
      B->b[B->n] = {bind, t, count, flag, nullptr};
      B->pb[B->n] = {(u16)bind, code, (u8)k, t, count, flag, &r[i], 0};
      B->n++;
    }
  }
  return 1;
}

static void fnv_u32(u64 *h, u32 v) {
  for (int i = 0; i < 4; i++) {
    *h ^= (u8)(v >> (8 * i));
    *h *= 0x100000001B3ull;
  }
}

// Sorting before hashing makes the hash independent of the order in which distinct bindings were
// added. The result is the sum of descriptor counts, or -1 for a repeated number; h has advanced
// in both cases.
int bindings_sort(Bindings *B, u64 *h) {
  for (u32 i = 1; i < B->n; i++) {
    VkDescriptorSetLayoutBinding b = B->b[i];
    VkPipeBinding pb = B->pb[i];
    u32 j = i;
    while (j > 0 && B->b[j - 1].binding > b.binding) {
      B->b[j] = B->b[j - 1];
      B->pb[j] = B->pb[j - 1];
      j--;
    }
    B->b[j] = b;
    B->pb[j] = pb;
  }
  int total = 0;
  int dup = 0;
  for (u32 i = 0; i < B->n; i++) {
    const VkDescriptorSetLayoutBinding &b = B->b[i];
    fnv_u32(h, b.binding);
    fnv_u32(h, (u32)b.descriptorType);
    fnv_u32(h, b.descriptorCount);
    fnv_u32(h, b.stageFlags);
    total += (int)b.descriptorCount;
    if (i > 0 && B->b[i - 1].binding == b.binding) dup = 1;
  }
  return dup ? -1 : total;
}
