// Descriptor bindings of a pipeline's shaders, and the descriptor set layouts, pipeline layouts
// and update templates made from them. Binding 0 of every set is the support bank; each shader's
// resources keep their binding numbers plus the shader's offset.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/pipe/store/gfx_shader.h"
#include "platform/plat_types.h"

struct VkPipeState;

enum {
  LAYOUT_MAX_BINDINGS = 128,
  LAYOUT_BUCKETS = 256,
  LAYOUT_TPL_STRIDE = 24,  // bytes the caller fills per descriptor of a template
  LAYOUT_PC_BYTES = 48,    // push-constant range of a single set
  LAYOUT_STAGE_TASK = 134,
  LAYOUT_STAGE_MESH = 135,
  LAYOUT_KIND_BANK = 4,
};

// One descriptor binding of a pipeline.
struct VkPipeBinding {
  u16 binding;   // number in its set
  u8 stage;      // 0, 4, 5 as the shader's stage; 134 task, 135 mesh
  u8 kind;       // resource kind 0 to 3, 4 the support bank
  VkDescriptorType type;
  u16 count;     // at least 1
  VkShaderStageFlags stages;
  const GfxShaderRes *res;  // null for the support bank
  u8 set;        // 1 for the fragment bindings of a stage-independent pair
};

// Builder filled on the caller's stack; zero it before use.
struct Bindings {
  u32 n;
  VkShaderStageFlags pc_stages;
  VkDescriptorSetLayoutBinding b[LAYOUT_MAX_BINDINGS];
  VkPipeBinding pb[LAYOUT_MAX_BINDINGS];
};

// A cached layout, shared by every pipeline of equal bindings; never freed.
struct Layout {
  Layout *next;
  u64 hash;
  VkDescriptorSetLayout set;
  VkPipelineLayout layout;
  int push;
  VkShaderStageFlags pc_stages;
  u32 n;                 // bindings of both sets
  VkDescriptorSetLayout set1;  // null unless a stage-independent pair
  int push1;
  u32 n0;                // bindings of set 0 (pairs only)
  VkPipelineLayout half[2];
  VkDescriptorUpdateTemplate tpl[2];
  VkDescriptorSetLayoutBinding b[];  // n, set 0's first, each set in binding order
};

// Settings and device limits that shape layouts (filled by layout_cfg_init).
struct LayoutCfg {
  int draw_cache;      // uniform buffers dynamic, nothing pushed
  int push_fs;         // a pair pushes its fragment set rather than its vertex set
  int templates;       // update templates are made
  int push_templates;  // templates for pushed sets
  int pairs;           // stage-independent pairs are used
  u32 push_limit;      // largest descriptor total of a pushed set
  u32 dyn_limit;       // largest uniform-buffer total that becomes dynamic
};
extern LayoutCfg layout_cfg;

struct LayoutStats {
  std::atomic<u64> layouts;
  std::atomic<u64> push_layouts;
  std::atomic<u64> dyn_over;
};
extern LayoutStats layout_stats;

// Reads the settings and, with a device up, its limits into layout_cfg.
void layout_cfg_init(void);

// One past the highest binding s uses, at least 1.
int binding_span(const GfxShader *s);
// Appends the resources of s at binding + off; 0 on a resource at binding 0 or past 128 bindings.
int add_stage(Bindings *B, const GfxShader *s, int off);
// Sorts B by binding and continues the FNV-1a hash h over it; -1 on two equal numbers, else the
// total descriptor count.
int bindings_sort(Bindings *B, u64 *h);
// The single-set layout of B (sorted in place; uniform buffers may become dynamic); null on a
// duplicate binding or a Vulkan failure. Callers hold the pipeline registry's lock.
Layout *layout_get(Bindings *B);
// The stage-independent pair; on success Bv holds both sets. Null on a duplicate, more than 128
// bindings together, or a Vulkan failure. Callers hold the pipeline registry's lock.
Layout *layout_pair(Bindings *Bv, Bindings *Bf);
// 1 when every Binding decoration of the state's vertex and fragment modules is in the layout;
// else 0 with the reason in why (at most cap bytes).
int layout_covers(const VkPipeState *state, const Layout *L, int fs_off, char *why, size_t cap);
// The union of fragment inputs seen with vs after adding those of fs; the mask, and the 32
// entries in io.
u32 vs_outs(const GfxShader *vs, const GfxShader *fs, GfxShaderIo io[32]);
// Destroys every cached layout (the self tests' shutdown).
void layouts_destroy(void);
