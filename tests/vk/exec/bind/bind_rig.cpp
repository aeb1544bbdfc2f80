/*
 * Sets up what descriptor binding needs to run outside a real replay, and takes it down again.
 * `BindRig::open` installs seam functions that answer from one buffer and one descriptor pool;
 * these are file-wide because the seams are not handed the rig, so only one rig can be open at a
 * time. After open, a caller picks a mode with `bind_rig_configure`, starts a command buffer with
 * `new_cb`, and turns a layout made under that mode into a `VkPipeInfo` for the binding code.
 * `close` must follow even a failed open.
 */
#include "tests/vk/exec/bind/bind_rig.h"

#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/vk/exec/desc/desc_rig.h"

namespace {

// The buffer every uniform, storage and support descriptor shows, and the pool sets come from.
VkBuffer g_buf;
VkDescriptorPool g_pool;

// Each slot gets its own 256 byte window, so a test can tell slots apart by offset: slot 3 gives
// 768, slot 4 gives 1024. The mask wraps slot 9 to 256 and keeps every window below 2048, clear of
// the storage range at 4096.
VkDescriptorBufferInfo fake_ubo(VkExec *, int, int slot, int) { return {g_buf, (VkDeviceSize)(slot & 7) * 256, 256}; }
VkDescriptorBufferInfo fake_support(VkExec *) { return {g_buf, 0, 256}; }
VkDescriptorBufferInfo fake_ssbo(VkExec *, int, const GfxShaderRes *, int) { return {g_buf, 4096, 1024}; }
VkDescriptorSet fake_alloc(VkExec *, VkDescriptorSetLayout layout) {
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The seam can only return a set, so a failure, such as an exhausted pool, ends the process.
  if (vkAllocateDescriptorSets(vk_ctx()->device, &ai, &set) != VK_SUCCESS) abort();
  return set;
}
const BindSeams k_fakes = {fake_ubo, fake_support, fake_ssbo, fake_alloc, nullptr};

}  // namespace

VkDescriptorSet bind_rig_alloc(VkExec *ex, VkDescriptorSetLayout layout) { return fake_alloc(ex, layout); }

BindShaders::BindShaders() {
  vs.add(GFX_RES_UBO, 1).add(GFX_RES_TEX, 2);
  fs.add(GFX_RES_UBO, 1, 2)
      .add(GFX_RES_SSBO, 3)
      .add(GFX_RES_TEX, 4, 2)
      .add(GFX_RES_IMG, 6)
      .add(GFX_RES_TEX, 7, 1, 2)
      .add(GFX_RES_IMG, 8, 1, 2)
      .add(GFX_RES_TEX, 9, 1, 0, 0, 1);
  cs.add(GFX_RES_UBO, 1).add(GFX_RES_SSBO, 2).add(GFX_RES_TEX, 3).add(GFX_RES_IMG, 4).add(GFX_RES_TEX, 5, 1, 2);
  // Every resource first gets slot 3; the lines after it then move single ones, so this loop has
  // to run before them. The second index follows the order of the add calls within a kind:
  // `fs.res[GFX_RES_TEX][1]` is binding 7.
  for (FakeShader *s : {&vs, &fs, &cs})
    for (auto &k : s->res)
      for (GfxShaderRes &r : k) r.slot = 3;
  fs.res[GFX_RES_TEX][0].slot = 0;  // bound
  fs.res[GFX_RES_TEX][0].type = 0x002;
  fs.res[GFX_RES_TEX][1].slot = 9;  // texel buffer: a texture is bound there, yet not shown
  fs.res[GFX_RES_TEX][2].slot = 0;
  fs.res[GFX_RES_IMG][0].slot = 0;
  vs.res[GFX_RES_TEX][0].slot = 0;
  cs.res[GFX_RES_TEX][0].slot = 0;
  cs.res[GFX_RES_TEX][1].slot = 0;
  cs.res[GFX_RES_IMG][0].slot = 0;
}

// No row joins a push set with dynamic uniform buffers, because Vulkan does not allow dynamic
// descriptors in a push descriptor layout.
const std::vector<BindMode> kBindModes = {
    {"push with templates", 32, 1, 0},
    {"push with writes", 32, 0, 0},
    {"sets with templates", 0, 1, 0},
    {"sets with writes", 0, 0, 0},
    {"dynamic sets with templates", 0, 1, 1},
    {"dynamic sets with writes", 0, 0, 1},
};

// Layouts fetched before this call are gone afterwards, so fetch them again for each mode. The
// fields are set after `layout_cfg_init` so that its values do not replace them.
void bind_rig_configure(const BindMode &m) {
  layouts_destroy();  // layouts are cached with the settings they were made under
  layout_cfg_init();
  layout_cfg.push_limit = m.push_limit;
  layout_cfg.templates = m.templates;
  layout_cfg.draw_cache = m.draw_cache;
  layout_cfg.dyn_limit = 64;
}

// The result keeps a pointer to the binding list and copies of the layout's handles, so B and L
// must both outlive it.
VkPipeInfo bind_rig_info(const Layout *L, const Bindings &B, VkPipelineBindPoint bp) {
  VkPipeInfo i{};
  i.layout = L->layout;
  i.set_layout = L->set;
  i.push = L->push;
  i.bind_point = bp;
  i.n_bindings = B.n;
  i.bindings = B.pb;
  i.set_layout1 = L->set1;
  i.push1 = L->push1;
  i.n_sets = L->set1 ? 2 : 1;
  i.tpl[0] = L->tpl[0];
  i.tpl[1] = L->tpl[1];
  return i;
}

// Returns at the first failure without undoing earlier steps; close destroys whatever handles were
// set by then.
std::string BindRig::open(VkExec *ex) {
  ex_ = ex;
  if (ensure_init() != 1) return "the pipeline registry did not start";
  bind_test_reread();
  bind_test_seams(&k_fakes);
  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 65536;
  bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  if (vmaCreateBuffer(c->vma, &bi, &ai, &buf, &alloc, nullptr) != VK_SUCCESS) return "the buffer was not made";
  g_buf = buf;
  const VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 256},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 256},        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 256},         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 256},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 256},  {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 256},
  };
  // The pool has no flag for freeing single sets, so every set lives until close and one rig can
  // hand out at most 256. The size count must match the eight rows above.
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 256;
  pi.poolSizeCount = 8;
  pi.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(c->device, &pi, nullptr, &pool) != VK_SUCCESS) return "the set pool was not made";
  g_pool = pool;
  VkCommandPoolCreateInfo ci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  ci.queueFamilyIndex = c->gfx_family;
  if (vkCreateCommandPool(c->device, &ci, nullptr, &cmd_pool) != VK_SUCCESS) return "the command pool was not made";
  db = (DrawB *)calloc(1, sizeof(DrawB));
  // `dtl_b` belongs to the thread, so close has to run on the thread that called open.
  saved_b = dtl_b;
  dtl_b = db;
  // Textures: a 2D texture at slot 0 of every stage, another one at the texel buffers' slot.
  tex_a = desc_rig_reg(1, desc_rig_gpu(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 16, 16, 1));
  tex_b = desc_rig_reg(2, desc_rig_gpu(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, 32, 32, 1, 1, 0x100000));
  // Slots 3 and 9 hold the second texture: a texel buffer binding there must not show it, and a
  // test can copy slot 3 over slot 0 to change a bound texture.
  for (int st = 0; st < 8; st++) {
    ex->tex[st][0] = tex_a;
    ex->img[st][0] = tex_a;
    ex->tex[st][9] = tex_b;
    ex->tex[st][3] = tex_b;
    ex->img[st][3] = tex_b;
  }
  return "";
}

void BindRig::close(void) {
  if (VkCtx *c = vk_ctx()) {
    // The command buffer is freed before the pool it came from.
    end_cb();
    if (cmd_pool) vkDestroyCommandPool(c->device, cmd_pool, nullptr);
    if (pool) vkDestroyDescriptorPool(c->device, pool, nullptr);
    if (buf) vmaDestroyBuffer(c->vma, buf, alloc);
    vk_pipeline_shutdown();
  }
  cmd_pool = VK_NULL_HANDLE;
  pool = VK_NULL_HANDLE;
  buf = VK_NULL_HANDLE;
  g_buf = VK_NULL_HANDLE;
  g_pool = VK_NULL_HANDLE;
  bind_test_seams(nullptr);
  // Without a db, open failed before it replaced `dtl_b`, and `saved_b` would be null, not the
  // thread's pointer.
  if (db) dtl_b = saved_b;
  saved_b = nullptr;
  free(db);
  db = nullptr;
}

std::string BindRig::new_cb(void) {
  end_cb();
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(vk_ctx()->device, &ai, &ex_->cb) != VK_SUCCESS) return "no command buffer";
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(ex_->cb, &bi);
  // Bound sets and pushes do not carry over to a new command buffer. With the old record kept, the
  // next bind could be skipped as a repeat and leave this buffer without descriptors.
  memset(db, 0, sizeof(DrawB));
  return "";
}

// The rig never submits the buffer, so it can be freed without waiting for the device. Clearing
// the handle makes a second call do nothing, which lets both `new_cb` and close call this freely.
void BindRig::end_cb(void) {
  if (!ex_ || !ex_->cb) return;
  vkEndCommandBuffer(ex_->cb);
  vkFreeCommandBuffers(vk_ctx()->device, cmd_pool, 1, &ex_->cb);
  ex_->cb = VK_NULL_HANDLE;
}
