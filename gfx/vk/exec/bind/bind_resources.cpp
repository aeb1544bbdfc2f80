// The descriptors of one draw or dispatch: one per array element of every binding of the
// pipeline, resolved from the bound state and made visible by a push (through an update template
// or write structures) or by a descriptor set written for it.
#include <x86intrin.h>

#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/bind/bind_int.h"
#include "gfx/vk/exec/bind/vk_bind_timing.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/sync/vk_guard.h"

// Time stamp counter ticks per binding phase, added up for this thread by BindClock::mark.
thread_local u64 br_tsc[BR_N_];

namespace {

// The null write entry sends write_set to the device.
const BindSeams k_real = {ubo_info, support_info, ssbo_info, alloc_set, nullptr};
BindSeams seams = k_real;

// -1 until the setting is read. Threads may race to read it, but they store the same value, so
// relaxed atomics are enough.
int push_skip_v = -1;

int push_skip_on(void) {
  int v = __atomic_load_n(&push_skip_v, __ATOMIC_RELAXED);
  if (v < 0) {
    const char *s = cfg_get("KZV_PUSH_SKIP");
    // On unless the setting is exactly "0"; unset or empty leaves it on, the reverse of
    // KZV_BIND_STATS below.
    v = !(s && strcmp(s, "0") == 0);
    __atomic_store_n(&push_skip_v, v, __ATOMIC_RELAXED);
  }
  return v;
}

int bind_stats_on(void) {
  if (BS.on < 0) {
    const char *s = cfg_get("KZV_BIND_STATS");
    BS.on = s && *s && strcmp(s, "0") != 0;
  }
  return BS.on;
}

void bind_stats(const VkPipeInfo *info) {
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    // With two sets the set index picks the column. With one set the stages do, and a binding
    // visible to both vertex and fragment counts as vertex.
    const int s = info->n_sets > 1 ? (b.set ? 1 : 0) : (b.stages & VK_SHADER_STAGE_VERTEX_BIT) ? 0 : 1;
    BS.bind[s]++;
    BS.desc[s] += b.count ? b.count : 1;
  }
  // Logs at this thread's draws 4000, 8000 and so on; the totals are not cleared, so the averages
  // run from the first counted draw.
  if (++BS.draws % 4000) return;
  const double n = (double)BS.draws;
  rt_log("vk_exec: per draw over %llu draws: vertex %.2f bindings %.2f descriptors, fragment %.2f bindings %.2f "
         "descriptors",
         (unsigned long long)BS.draws, BS.bind[0] / n, BS.desc[0] / n, BS.bind[1] / n, BS.desc[1] / n);
  rt_log("vk_exec: per draw: pushes %.3f skipped %.3f, sets written %.3f reused %.3f; same program and state as the "
         "draw before %.3f, also same buffers %.3f; descriptor builds skipped %.3f",
         BS.push / n, BS.push_skip / n, BS.set_new / n, BS.set_reuse / n, BS.same_prog / n, BS.same_all / n,
         BS.bind_skip / n);
  rt_log("vk_exec: per draw: rebinds with new uniform block offsets only %.3f (KZV_UBO_SKIP)", BS.ubo_skip / n);
  rt_log("vk_exec: per draw, builds not skipped by the first input that differed: pipeline %.3f, program %.3f, "
         "texture slots or epoch %.3f, samplers or feedback count %.3f, memory or uniform snapshot generation %.3f, "
         "feedback images, support, base instance or uniform-read addresses %.3f, bound slots %.3f, only user "
         "uniform blocks' bindings %.3f",
         BS.miss[0] / n, BS.miss[1] / n, BS.miss[2] / n, BS.miss[3] / n, BS.miss[4] / n, BS.miss[5] / n,
         BS.miss[6] / n, BS.miss[7] / n);
}

int texel_type(VkDescriptorType t) {
  return t == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || t == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
}

// Clears all words first: slots are later compared with memcmp and hashed, so no byte may keep a
// value from an earlier draw.
void put_buffer(VkDescSlot *d, const VkDescriptorBufferInfo &b) {
  d->w[0] = d->w[1] = d->w[2] = 0;
  d->buffer = b;
}

// The descriptors of binding b, from d on; kept (when given) holds the storage-buffer, texture and
// image descriptors kept from an earlier frame for these positions.
// The texture lock tex_info takes for a binding is released after its last element.
void resolve(VkExec *ex, const VkPipeBinding &b, u32 cnt, VkDescSlot *d, VkBufferView *bv, int need_writes,
             const VkDescSlot *kept) NO_THREAD_SAFETY_ANALYSIS {
  const int st = bind_stage_table(b.stage);
  // Without a resource the slot is -1, which the texture case below turns into handle 0 for the
  // first element.
  const int slot = b.res ? b.res->slot : -1;
  const int capturing = ru_capturing();
  const u32 at = (u32)(d - dtl_bra->d);  // the descriptor's place in the draw's array
  switch (b.kind) {
    case GFX_RES_UBO: {
      const int as_storage = b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? 1 : b.res ? (b.res->flags >> 1) & 1 : 0;
      for (u32 j = 0; j < cnt; j++) {
        put_buffer(&d[j], seams.ubo(ex, st, slot + (int)j, as_storage));
        // What made the descriptor, so that a reused draw can make it again.
        if (capturing) ru_note_desc(at + j, ubo_kind, st, slot + (int)j - 3);
      }
      break;
    }
    case GFX_RES_SSBO: {
      // The kept run lies at the same positions as d, so it is copied whole and the buffer is not
      // resolved.
      if (kept) {
        memcpy(d, kept, sizeof(VkDescSlot) * cnt);
        break;
      }
      // Resolved once per binding: every element of a storage-buffer array gets the same buffer.
      // Bit 0 of the flags is passed on as "written".
      const VkDescriptorBufferInfo one = seams.ssbo(ex, st, b.res, b.res ? b.res->flags & 1 : 0);
      for (u32 j = 0; j < cnt; j++) put_buffer(&d[j], one);
      break;
    }
    case GFX_RES_TEX:
    case GFX_RES_IMG: {
      if (texel_type(b.type)) {
        // Texel buffers are not resolved: every element shows the zero buffer's view.
        warn_once(W_TEXEL_BUF, "texel-buffer bindings show the zero buffer's view");
        const VkBufferView zv = vk_exec_zero_view();
        for (u32 j = 0; j < cnt; j++) {
          d[j].w[0] = d[j].w[1] = d[j].w[2] = 0;
          d[j].texel = zv;
          // The write structures need a packed array of views, which the wider slots are not;
          // templates read the slots directly.
          if (need_writes) bv[j] = zv;
        }
        break;
      }
      if (kept) {
        memcpy(d, kept, sizeof(VkDescSlot) * cnt);
        break;
      }
      const int storage = b.kind == GFX_RES_IMG;
      // Shared by all elements, so tex_info can tell that the lock is already held for this
      // binding, and one unlock after the loop balances it.
      int locked = 0;
      for (u32 j = 0; j < cnt; j++) {
        const int s = slot + (int)j;
        u64 h = 0;
        // Slots outside the bound arrays (128 textures, 32 images per stage) are not read;
        // tex_info is then called with handle 0.
        if (s >= 0) {
          if (!storage && s < 128) h = ex->tex[st][s];
          else if (storage && s < 32) h = ex->img[st][s];
        }
        d[j].w[0] = d[j].w[1] = d[j].w[2] = 0;
        tex_info(ex, b.res, h, storage, b.res ? b.res->separate : 0, &d[j].image, &locked);
        // The image layout fills only the low half of this word. The high half is structure
        // padding with no defined value, and left as it is it would make equal descriptors compare
        // and hash as different.
        d[j].w[2] &= 0xFFFFFFFFull;
        if (capturing && !storage && s >= 0 && s < 128) ru_note_slot(0, st, s);
      }
      if (locked) vk_texture_unlock();
      break;
    }
    // The remaining kind is the support buffer; it is noted once, at the binding's first position.
    default: {
      const VkDescriptorBufferInfo sup = seams.support(ex);
      for (u32 j = 0; j < cnt; j++) put_buffer(&d[j], sup);
      if (capturing) ru_note_desc(at, RUK_SUP, 0, 0);
      break;
    }
  }
}

// Stops on a null handle before any set is written or pushed. A combined descriptor needs both
// view and sampler, sampled and storage images only the view, and a lone sampler is not checked.
// For the others word 0 is the buffer or texel view handle.
void null_check(const VkPipeInfo *info, const VkDescSlot *d) {
  u32 at = 0;
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const u32 cnt = b.count ? b.count : 1;
    for (u32 j = 0; j < cnt; j++) {
      const VkDescSlot &s = d[at + j];
      int bad = 0;
      switch (b.type) {
        case VK_DESCRIPTOR_TYPE_SAMPLER:
          break;
        case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
          bad = !s.image.imageView || !s.image.sampler;
          break;
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
          bad = !s.image.imageView;
          break;
        default:
          bad = s.w[0] == 0;
      }
      if (bad)
        rt_fatal("vk: null descriptor: binding %u[%u] set %u kind %d type %d stage %d slot %d (%#llx %#llx %#llx)",
                 (unsigned)b.binding, j, (unsigned)b.set, (int)b.kind, (int)b.type, (int)b.stage,
                 b.res ? (int)b.res->slot : -1, (unsigned long long)s.w[0], (unsigned long long)s.w[1],
                 (unsigned long long)s.w[2]);
    }
    at += cnt;
  }
}

// Moves the offsets of the run's dynamic uniform buffers out of their descriptors.
u32 take_dynamic(const VkPipeInfo *info, u32 i0, u32 i1, VkDescSlot *d, u32 *dyn) {
  // at walks every descriptor while n counts only dynamic ones, so dyn comes out packed in binding
  // then element order, the order vkCmdBindDescriptorSets expects.
  u32 n = 0, at = 0;
  for (u32 i = i0; i < i1; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const u32 cnt = b.count ? b.count : 1;
    if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC)
      for (u32 j = 0; j < cnt; j++) {
        const u64 off = d[at + j].buffer.offset;
        if (off >> 32)
          rt_fatal("vk: a uniform buffer offset of %#llx does not fit a dynamic offset", (unsigned long long)off);
        dyn[n++] = (u32)off;
        // With the offset gone, draws that differ only in it compare equal: offsets 0x100 and
        // 0x200 into one buffer give the same slot, and the second draw can reuse the first one's
        // set.
        d[at + j].buffer.offset = 0;
      }
    at += cnt;
  }
  return n;
}

// Lets the build skip know how many descriptor commands this build recorded.
void count_cmd(void) { dtl_rs->cmds++; }

// Binding phase times while the "draw" trace item is on.
struct BindClock {
  // Read once per bind, so a trace switched on halfway cannot charge time from an unset start.
  int on = (rt_trace & RT_TRACE_DRAW) != 0;
  u64 t = on ? __rdtsc() : 0;
  // Charges the time since the previous mark to phase, so a mark belongs at the end of the work it
  // measures.
  void mark(int phase) {
    if (!on) return;
    const u64 now = __rdtsc();
    br_tsc[phase] += now - t;
    t = now;
  }
};
// The phase of a binding's descriptors by the binding's kind (the support bank's is kind 4).
constexpr int k_kind_phase[5] = {BR_UBO, BR_SSBO, BR_TEX, BR_TEX, BR_C0};

}  // namespace

// Fills the set by the test seam, the update template or the write structures, in that order of
// preference. w may be null when the set has a template or its run is empty. d is the first slot
// of this set, not of the draw.
void write_set(const VkPipeInfo *info, u32 s, VkDescriptorSet set, const VkDescSlot *d, VkWriteDescriptorSet *w,
               u32 i0, u32 i1) {
  if (i0 == i1) return;
  if (seams.write) {
    seams.write(info, s, set, d, i0, i1);
    return;
  }
  if (info->tpl[s]) {
    vk_pipeline_update_tpl_fn()(vk_ctx()->device, set, info->tpl[s], d);
    return;
  }
  // The structures were built before the set was known, so the target is filled in here.
  for (u32 i = i0; i < i1; i++) w[i].dstSet = set;
  vkUpdateDescriptorSets(vk_ctx()->device, i1 - i0, &w[i0], 0, nullptr);
}

VkDescriptorSet bind_alloc_set(VkExec *ex, VkDescriptorSetLayout layout) { return seams.alloc(ex, layout); }
VkDescriptorBufferInfo bind_ubo(VkExec *ex, int st, int slot, int as_storage) {
  return seams.ubo(ex, st, slot, as_storage);
}
VkDescriptorBufferInfo bind_support(VkExec *ex) { return seams.support(ex); }

// With the top bit set the low three bits are the table, so 0x82 gives 2. Otherwise stage 0 gives
// 0, stage 4 gives 1 and everything else 5.
int bind_stage_table(u8 stage) {
  if (stage & 0x80) return stage & 7;
  return stage == 0 ? 0 : stage == 4 ? 1 : 5;
}

// The seams are copied, so the caller's structure need not outlive the call.
void bind_test_seams(const BindSeams *s) { seams = s ? *s : k_real; }

// BS and DCB are thread-local: only the calling thread's statistics and remembered binding are
// reset, while the push setting is shared by all threads.
void bind_test_reread(void) {
  __atomic_store_n(&push_skip_v, -1, __ATOMIC_RELAXED);
  BS = DrawBS{-1};
  bind_skip_test_reread();
  xb_test_reread();
  DCB = DcBound{};
}

// Runs in a fixed order: try to skip the build, resolve every descriptor into the thread's arrays,
// check them, then make each set visible by the draw cache, a push or a written set. Nothing is
// recorded until all descriptors are resolved, and the sets rely on the slots being complete, as
// they compare them with the previous draw's.
void bind_resources(VkExec *ex, const VkPipeInfo *info) {
  // B.w is indexed by binding and has room for this many.
  if (info->n_bindings > BIND_MAX_BINDINGS)
    rt_fatal("vk: %u descriptor bindings exceed the replay's %d", info->n_bindings, (int)BIND_MAX_BINDINGS);
  vk_exec_bind_thread();
  BindClock clk;
  DrawBRA &B = *dtl_bra;
  DrawDS &DS = *dtl_ds;
  DrawB *db = dtl_b;
  const int gfx = info->bind_point == VK_PIPELINE_BIND_POINT_GRAPHICS;
  if (gfx && bind_stats_on()) bind_stats(info);

  // Graphics only: the build skip, then the descriptors kept from an earlier frame (both need the
  // command buffer's draw state).
  const int skip = gfx && db ? bind_skip_mode() : 0;
  const int xf = gfx && db ? xb_mode() : 0;
  const RsList *rl = skip || xf ? rs_list(info) : nullptr;
  // On a hit the descriptors already bound serve this draw as well; it still counts in
  // ex->recorded.
  if (skip && skip_begin(ex, info, rl, skip)) {
    clk.mark(BR_SIG);
    ex->recorded++;
    return;
  }
  u64 xkey = 0;
  const VkDescSlot *kept = nullptr, *had = nullptr;
  // xkey stays 0 when descriptors are not kept across frames for this draw, which also turns off
  // the keep flags and xb_put below.
  if (xf && rl->ok && !ex->nfbl) {
    xkey = xb_key(ex, info, rl);
    u32 total = 0;
    for (u32 i = 0; i < info->n_bindings; i++) total += info->bindings[i].count ? info->bindings[i].count : 1;
    if (total <= BIND_MAX_DESC && xb_get(xkey, info, total, B.xk)) {
      // A reuse capture needs every texture and binding the draw reads, so it resolves them all.
      if (xf != 2) had = B.xk;
      else if (!ru_capturing()) kept = B.xk;
    }
  }

  clk.mark(BR_SIG);

  // The runs of the sets.
  const u32 nsets = info->n_sets >= 2 ? 2 : 1;
  u32 start[2] = {0, 0}, end[2] = {0, 0};
  {
    u32 i = 0;
    // Relies on the bindings being sorted by set: sets 0 0 0 1 1 give the runs 0..3 and 3..5. With
    // a single set the run takes every binding whatever its set number.
    for (u32 s = 0; s < nsets; s++) {
      start[s] = i;
      while (i < info->n_bindings && (nsets < 2 || info->bindings[i].set == s)) i++;
      end[s] = i;
    }
  }
  // One set without a template is enough to build the structures for all bindings; an empty run
  // needs none.
  int need_writes = 0;
  for (u32 s = 0; s < nsets; s++)
    if (end[s] > start[s] && !info->tpl[s]) need_writes = 1;

  // The descriptors, binding by binding.
  u32 at = 0;
  // Each set's first slot and slot count in B.d, which differ from its binding range as soon as a
  // binding is an array.
  u32 first[2] = {0, 0}, ndesc[2] = {0, 0};
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const u32 cnt = b.count ? b.count : 1;
    // Checked before resolve, which writes cnt slots from at on.
    if (at + cnt > BIND_MAX_DESC)
      rt_fatal("vk: %u descriptors exceed the replay's %d", at + cnt, (int)BIND_MAX_DESC);
    // Also keeps the kind within k_kind_phase, which has five entries.
    if (b.kind >= 5) rt_fatal("vk: binding %u has an unknown kind %d", (unsigned)b.binding, (int)b.kind);
    for (u32 s = 0; s < nsets; s++) {
      if (i == start[s]) first[s] = at;
      if (i >= start[s] && i < end[s]) ndesc[s] += cnt;
    }
    // Uniform, support and texel buffers are resolved afresh for each build even when the rest
    // comes from a kept array.
    const int keepable =
        b.kind == GFX_RES_SSBO || ((b.kind == GFX_RES_TEX || b.kind == GFX_RES_IMG) && !texel_type(b.type));
    resolve(ex, b, cnt, &B.d[at], &B.bv[at], need_writes, kept && keepable ? kept + at : nullptr);
    if (xkey) memset(&B.xkeep[at], keepable, cnt);
    if (need_writes) {
      // The pointers lead into this thread's arrays, which the next build overwrites, so the
      // structures serve this draw alone. Vulkan steps through an array binding by the size of its
      // own info structure, so a slot must have exactly that size.
      VkWriteDescriptorSet &w = B.w[i];
      w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstBinding = b.binding;
      w.dstArrayElement = 0;
      w.descriptorCount = cnt;
      w.descriptorType = b.type;
      if (texel_type(b.type)) w.pTexelBufferView = &B.bv[at];
      else if (b.kind == GFX_RES_TEX || b.kind == GFX_RES_IMG) w.pImageInfo = &B.d[at].image;
      else w.pBufferInfo = &B.d[at].buffer;
    }
    at += cnt;
    clk.mark(k_kind_phase[b.kind]);
  }
  null_check(info, B.d);
  // Comes after null_check, so an array with a null handle is not kept for later frames.
  if (xkey) xb_put(xkey, info, B.d, at, B.xkeep, had);
  clk.mark(BR_CHECK);

  // The sets.
  const VkPipelineBindPoint bp = info->bind_point;
  int order[2] = {0, 1};
  int reversed = 0, push_forgotten = 0;
  // The remembered sets and pushes belong to the old layout. Forgetting them forces a bind or push
  // of each non-empty set under the new one.
  if (gfx && info->layout != db->ds_layout) {
    db->ds_layout = info->layout;
    db->ds_bound[0] = db->ds_bound[1] = VK_NULL_HANDLE;
    db->ds_pushed[0] = db->ds_pushed[1] = 0;
    // The validation layer checks set 0's bind against set 1 of the new layout: set 1 goes first.
    reversed = nsets == 2 && vk_ctx()->validation;
  }
  if (reversed) order[0] = 1, order[1] = 0;
  for (int oi = 0; oi < 2; oi++) {
    const u32 s = (u32)order[oi];
    if (s >= nsets) continue;
    VkDescSlot *d = &B.d[first[s]];
    const u32 len = ndesc[s] * (u32)sizeof(VkDescSlot);
    const VkDescriptorSetLayout sl = s ? info->set_layout1 : info->set_layout;
    if (s == 1 && start[1] == end[1]) {
      // An empty set 1 needs no bind, except when it goes first for the validation layer: then an
      // empty set is allocated so that something of the new layout is bound there.
      if (reversed) {
        VkDescriptorSet set = seams.alloc(ex, sl);
        rc_vkCmdBindDescriptorSets(ex->cb, bp, info->layout, 1, 1, &set, 0, nullptr);
        if (gfx) {
          db->ds_bound[1] = set;
          db->ds_pushed[1] = 0;
        }
        count_cmd();
      }
      continue;
    }
    // The draw cache takes out the dynamic offsets, finds or writes the set and leaves out
    // repeated binds itself, so the push and set paths below are not reached.
    if (dc_on()) {
      dc_bind(ex, info, s, d, ndesc[s], need_writes ? B.w : nullptr, start[s], end[s]);
      continue;
    }
    if (s ? info->push1 : info->push) {
      const int skip_on = gfx && push_skip_on() && len > 0;
      // Equal bytes alone are not enough: ds_pushed is cleared by a layout change or by binding a
      // set at this index, after which the remembered push is no longer what the command buffer
      // holds. len and pn count bytes.
      if (skip_on && db->ds_pushed[s] && DS.pn[s] == len && memcmp(DS.psig[s], d, len) == 0) {
        if (vk_guard_on()) vk_guard_set_hit(ex->cb, bp, s, 0);
        BS.push_skip++;
        continue;
      }
      if (info->tpl[s]) {
        if (vk_guard_on()) vk_guard_pushed(ex->cb, bp, s);
        rec_push_tpl(vk_pipeline_push_tpl_fn(), ex->cb, info->tpl[s], info->layout, s, d, len);
      } else {
        rec_push(vk_pipeline_push_fn(), ex->cb, bp, info->layout, s, end[s] - start[s], &B.w[start[s]]);
      }
      BS.push++;
      count_cmd();
      // The descriptors went out without a copy in psig, which skip_end has to know.
      if (!skip_on && len) push_forgotten = 1;
      if (gfx) {
        // A push replaces the set bound at this index, so the next written set must be bound again
        // even if it is the same one.
        db->ds_bound[s] = VK_NULL_HANDLE;
        db->ds_pushed[s] = skip_on;
        if (skip_on) {
          DS.pn[s] = len;
          memcpy(DS.psig[s], d, len);
        }
      }
      continue;
    }
    // Must precede the comparison and the write: both have to see the slots with their offsets at
    // 0.
    const u32 ndyn = take_dynamic(info, start[s], end[s], d, B.dyn);
    VkDescriptorSet set = VK_NULL_HANDLE;
    // Only graphics reuses a set, and only the last one written at this index, with the same
    // layout and the same bytes. Changed dynamic offsets do not prevent it, as they are no longer
    // in d.
    if (gfx && db->ds_last[s] && db->ds_last_layout[s] == sl && DS.n[s] == len && memcmp(DS.sig[s], d, len) == 0) {
      set = (VkDescriptorSet)db->ds_last[s];
      BS.set_reuse++;
    } else {
      set = seams.alloc(ex, sl);
      write_set(info, s, set, d, B.w, start[s], end[s]);
      count_cmd();
      if (gfx) {
        db->ds_last[s] = (u64)set;
        db->ds_last_layout[s] = sl;
        DS.n[s] = len;
        memcpy(DS.sig[s], d, len);
        BS.set_new++;
      }
    }
    // With dynamic offsets the bind is always recorded, since the offsets of the previous bind are
    // not remembered on this path.
    if (gfx && set == db->ds_bound[s] && ndyn == 0) {
      if (vk_guard_on()) vk_guard_set_hit(ex->cb, bp, s, (u64)set);
      continue;
    }
    rc_vkCmdBindDescriptorSets(ex->cb, bp, info->layout, s, 1, &set, ndyn, ndyn ? B.dyn : nullptr);
    count_cmd();
    if (gfx) {
      db->ds_bound[s] = set;
      db->ds_pushed[s] = 0;
    }
  }
  // Comes after all sets, when the number of commands recorded and any forgotten push are known.
  if (skip) skip_end(ex, at, push_forgotten);
  ex->recorded++;
  clk.mark(BR_SETS);
}
