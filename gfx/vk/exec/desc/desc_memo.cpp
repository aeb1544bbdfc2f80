// The texture descriptor memo of a recording thread: a sampled texture binding answered from the
// last resolution of its handle while the slot table, the slot's token and the samplers are
// unchanged, without the texture lock.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/exec/desc/desc_int.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"

thread_local TexMemo *TD;
thread_local u64 td_stat[7];

namespace {

int td_mode_v = -1;  // 0 off, 1 on, 2 check
int checked_v = -1;

int td_mode(void) {
  int m = __atomic_load_n(&td_mode_v, __ATOMIC_RELAXED);
  if (m < 0) {
    const char *v = cfg_get("KZV_TEX_MEMO");
    m = v && strcmp(v, "check") == 0 ? 2 : v && strcmp(v, "0") == 0 ? 0 : 1;
    __atomic_store_n(&td_mode_v, m, __ATOMIC_RELAXED);
  }
  return m;
}

int checked_on(void) {
  int m = __atomic_load_n(&checked_v, __ATOMIC_RELAXED);
  if (m < 0) {
    const char *v = cfg_get("KZV_TEX_CHECKED");
    m = !(v && strcmp(v, "0") == 0);
    __atomic_store_n(&checked_v, m, __ATOMIC_RELAXED);
  }
  return m;
}

// Takes the texture lock the first time a binding needs it; the caller releases it.
void tex_lock_once(int *locked) NO_THREAD_SAFETY_ANALYSIS {
  if (*locked) return;
  vk_texture_lock();
  *locked = 1;
}

VkImageLayout layout_for(const VkExec *ex, VkImage image) {
  if (ex && image)
    for (int i = 0; i < ex->nfbl && i < 9; i++)
      if (ex->fbl_img[i] == image) return VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
  return VK_IMAGE_LAYOUT_GENERAL;
}

}  // namespace

void tex_info(VkExec *ex, const GfxShaderRes *r, u64 h, int storage, int separate, VkDescriptorImageInfo *out,
              int *locked) NO_THREAD_SAFETY_ANALYSIS {
  const int mode = td_mode();
  VkImage image = VK_NULL_HANDLE;
  if (storage || !h || !mode || !TD) {
    tex_lock_once(locked);
    tex_info_full(ex, r, h, storage, separate, out, &image);
    td_stat[3]++;
    vk_exec_dc_read(image);
    ru_note_tex(h, image, storage);
    return;
  }
  const int slot = (int)(h & 0xFFFFF);
  const u32 gen = vk_texture_slots_gen();
  const u32 epoch = vk_texture_epoch();
  const u32 sgen = vk_sampler_gen();
  const u16 type = r ? r->type : 0;
  TexMemo &m = TD[(h * 0x9E3779B97F4A7C15ull) >> 51];
  int hit = m.valid && m.h == h && m.type == type && m.separate == (u8)separate && m.sgen == sgen;
  if (hit && m.gen != gen) {
    const u64 tok = vk_texture_slot_token(slot);
    if (tok && tok == m.tok) m.gen = gen;
    else hit = 0;
  }
  if (hit) {
    td_stat[0]++;
    if (m.epoch != epoch) {
      if (!(checked_on() && vk_texture_checked(slot, epoch))) {
        tex_lock_once(locked);
        vk_texture_by_id_locked(slot, nullptr, nullptr);
      }
      m.epoch = epoch;
      td_stat[1]++;
    }
    *out = m.out;
    out->imageLayout = layout_for(ex, m.image);
    vk_exec_dc_read(m.image);
    ru_note_tex(h, m.image, 0);
    if (mode == 2) {
      tex_lock_once(locked);
      VkDescriptorImageInfo o{};
      tex_info_full(ex, r, h, 0, separate, &o, &image);
      if (o.sampler != out->sampler || o.imageView != out->imageView || o.imageLayout != out->imageLayout)
        rt_fatal("vk_exec: texture descriptor memo of handle %#llx type %#x differs from a lookup",
                 (unsigned long long)h, (unsigned)type);
    }
    return;
  }
  td_stat[2]++;
  tex_lock_once(locked);
  tex_info_full(ex, r, h, 0, separate, out, &image);
  // Read under the lock after the lookup: a lookup that made the texture's entry moved the token.
  const u64 tok = vk_texture_slot_token(slot);
  m = TexMemo{h, tok, gen, epoch, sgen, type, (u8)separate, 1, image, *out};
  vk_exec_dc_read(image);
  ru_note_tex(h, image, 0);
}

void desc_test_reread(void) {
  __atomic_store_n(&td_mode_v, -1, __ATOMIC_RELAXED);
  __atomic_store_n(&checked_v, -1, __ATOMIC_RELAXED);
  desc_test_reread_quality();
}
