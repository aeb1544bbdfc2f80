// The frame dump's passes and dispatches: their lines in passes.txt, the draw groups, the
// pipeline statistics queries, and the readbacks of render targets and of the images dispatches
// write; the transfer ops' lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/diag/vk_dump_fmt.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

using ull = unsigned long long;

constexpr u64 kSigStart = 0x14650fb0739d0383ull, kPrime = 0x100000001b3ull;

}  // namespace

// Mixes the nine slots in order, empty ones included, so the same image bound as t0 or as t1 gives
// a different value. It serves to tell whether two passes draw to the same targets.
u64 dump_targets_signature(const VkExec *ex) {
  u64 h = kSigStart;
  for (int i = 0; i < 9; i++) {
    const VkExecTarget &t = i < 8 ? ex->color[i] : ex->depth;
    h = (h ^ (u64)(uintptr_t)t.image) * kPrime;
    h = (h ^ t.level) * kPrime;
    h = (h ^ t.base_layer) * kPrime;
  }
  return h;
}

namespace {

// The skip reason of the next pass or dispatch with images, counting it when it has none.
const char *next_skip(int kind, u64 sig, bool pass) REQUIRES(rec_lock) {
  // In a logged frame the count restarts before each check, so the cap below only bites in the
  // dumped frame.
  if (kind == 1) dst.copied = 0;
  if (dst.luts_only) return "volumes only";
  if (dst.copied >= DUMP_PASS_CAP) return "pass cap";
  // Only passes are compared. A dispatch sets last_targets to 0, so a pass after it is copied even
  // when it repeats the targets from before the dispatch.
  if (pass && dst.skip_runs && sig == dst.last_targets) return "same targets as the previous pass";
  // Reached only without a skip reason, so skipped passes do not use up the cap.
  dst.copied++;
  return nullptr;
}

// Writes one target's line and queues its readback unless there is a reason not to. A skipped
// target still gets its line, with the file name and the reason.
void target_line(VkExec *ex, const VkExecTarget &t, const char *tag, int pass, const char *skip) REQUIRES(rec_lock) {
  FILE *f = dst.passes_f;
  // A target without an image is described from its texture, so tex must be set here;
  // vk_dump_pass_end checks that before each call.
  if (!t.image) {
    const tex_t *x = t.tex;
    fprintf(f, "  %s: qgx %#x target %d %ux%u: not renderable, left out\n", tag, (unsigned)x->d.format, x->d.target,
            x->d.width, x->d.height);
    return;
  }
  char tmp[16];
  const char *fname = fmt_name(t.format, tmp);
  char name[160];
  snprintf(name, sizeof name, "pass_%04d_%s_%ux%u_%d_%s", pass, tag, t.width, t.height, (int)t.format, fname);
  // The pass's own reason comes first; the target's sample count and 3D kind matter only when the
  // pass is to be copied.
  const char *why = skip;
  if (!why && t.samples > 1) why = "multisampled";
  if (!why && t.is3d) why = "3D slice (the volume is dumped as lut<id> where it is sampled)";
  if (!why) {
    if (t.blocks && t.img) {
      // The target views a block-compressed texture as blocks: the copy covers the texture's
      // level in texels, the picture the target's blocks.
      const u32 w = t.img->width >> t.level, h = t.img->height >> t.level;
      // A level's side never goes below one texel: a height of 4 at level 3 shifts to 0 and is
      // taken as 1.
      why = copy_region(ex, t.image, t.format, t.aspect, t.level, t.base_layer, {0, 0, 0}, {w ? w : 1, h ? h : 1, 1},
                        t.width, t.height, 1, name);
    } else {
      why = copy_out(ex, t.image, t.format, t.aspect, t.level, t.base_layer, t.width, t.height, 1, name);
    }
  }
  // why is null when the copy was queued, which leaves the end of the line empty.
  fprintf(f, "  %s: qgx %#x %s(%d) %ux%u level %u layers %u+%u samples %u addr %#llx image %p -> %s.png%s%s\n", tag,
          (unsigned)t.qgx_format, fname, (int)t.format, t.width, t.height, t.level, t.base_layer, t.layers, t.samples,
          (ull)(t.tex ? t.tex->mem : 0), (void *)t.image, name, why ? " skipped: " : "", why ? why : "");
}

// The text lives in the caller's buffer, so two textures named in one line need two buffers.
const char *tex_text(const tex_t *t, char *buf, size_t n) {
  if (!t) return "null";
  snprintf(buf, n, "addr %#llx qgx-fmt %#x %ux%ux%u", (ull)t->mem, (unsigned)t->d.format, t->d.width, t->d.height,
           t->d.depth);
  return buf;
}

const char *region_text(const QGXcopyRegion &r, char *buf, size_t n) {
  snprintf(buf, n, "(%d,%d,%d %dx%dx%d)", r.xoffset, r.yoffset, r.zoffset, r.width, r.height, r.depth);
  return buf;
}

}  // namespace

// Opens a pipeline statistics query for a pass of the dumped frame. The pool is made at the first
// such pass; if that fails, stat_failed stops later passes from trying again. vk_dump_pass_close
// ends the query.
void vk_dump_pass_begin(VkExec *ex) {
  plat_mutex_lock(&rec_lock);
  // Passes after the first 512 measured ones go without statistics.
  if (dump_frame_kind() == 2 && dst.stat_n < DUMP_QUERIES && !dst.stat_failed) {
    VkCtx *c = vk_ctx();
    if (!dst.stat_pool) {
      VkQueryPoolCreateInfo qi{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      qi.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
      qi.queryCount = DUMP_QUERIES;
      // Vulkan returns the counters of a query in the order of these bits, so code that reads the
      // results depends on this set.
      qi.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
                              VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
                              VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT |
                              VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT |
                              VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
      // The pool needs the statistics queries and is reset from the host (the device enables
      // what it supports): without either the passes are not measured.
      VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      // The 1.2 features are chained behind the base ones, so one call fills in both structures
      // tested below.
      VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      f2.pNext = &v12;
      if (c) vkGetPhysicalDeviceFeatures2(c->phys, &f2);
      if (!c || !f2.features.pipelineStatisticsQuery || !v12.hostQueryReset ||
          vkCreateQueryPool(c->device, &qi, nullptr, &dst.stat_pool) != VK_SUCCESS) {
        dst.stat_pool = VK_NULL_HANDLE;
        dst.stat_failed = 1;
      } else {
        // A query must be reset before it is begun. Resetting the whole pool once is enough here
        // because stat_n moves on to a fresh query for each pass.
        vkResetQueryPool(c->device, dst.stat_pool, 0, DUMP_QUERIES);
      }
    }
    if (dst.stat_pool) {
      rc_vkCmdBeginQuery(ex->cb, dst.stat_pool, (u32)dst.stat_n, 0);
      ex->recorded++;
      // Remembers which query is running, so that the close ends that one.
      dst.stat_open = dst.stat_n++;
    }
  }
  plat_mutex_unlock(&rec_lock);
}

// Ends the query opened by vk_dump_pass_begin, if there is one. It goes by stat_open and not by
// the frame's kind, so a begun query is ended whatever the kind is by then.
void vk_dump_pass_close(VkExec *ex) {
  plat_mutex_lock(&rec_lock);
  if (dst.stat_open >= 0 && dst.stat_pool) {
    rc_vkCmdEndQuery(ex->cb, dst.stat_pool, (u32)dst.stat_open);
    ex->recorded++;
    // seq is still this pass's number, because vk_dump_pass_end raises it. The close therefore has
    // to run before the end, or the statistics would be filed under the next pass.
    dst.stat_pass[dst.stat_open] = dst.seq;
    dst.stat_open = -1;
  }
  plat_mutex_unlock(&rec_lock);
}

// Numbers the finished pass, settles whether its images are copied, writes its lines, queues the
// readbacks and clears the per-pass state for the next one.
void vk_dump_pass_end(VkExec *ex) {
  plat_mutex_lock(&rec_lock);
  const int kind = dump_frame_kind();
  if (!kind || !dst.passes_f) {
    plat_mutex_unlock(&rec_lock);
    return;
  }
  // Passes and dispatches share this sequence, so the numbers in passes.txt follow the order of
  // both.
  const int pass = dst.seq++;
  const u64 sig = dump_targets_signature(ex);
  // Must come before last_targets is overwritten below, otherwise each pass would look like a
  // repeat of itself.
  const char *skip = next_skip(kind, sig, true);
  dst.last_targets = sig;
  // The draw selection gets the reason found so far and returns the one that holds for the pass.
  skip = draws_pass_end(sig, skip);
  FILE *f = dst.passes_f;
  fprintf(f, "pass %04d: render pass, draws %d, area %ux%u layers %u, fence %llu, frame %llu\n", pass, dst.pass_draws,
          ex->pass_w, ex->pass_h, ex->pass_layers, (ull)ex->fence, (ull)frame_now());
  char tag[4];
  for (int i = 0; i < 8; i++) {
    // The test is on tex and not on image, so a target that could not be rendered to still gets
    // its line.
    if (!ex->color[i].tex) continue;
    snprintf(tag, sizeof tag, "t%d", i);
    target_line(ex, ex->color[i], tag, pass, skip);
  }
  if (ex->depth.tex) target_line(ex, ex->depth, "td", pass, skip);
  // The texts bring their own line ends; a group without text gets a bare one.
  for (int i = 0; i < dst.nents; i++)
    fprintf(f, "  pipe %d (draws %d): %s", i, dst.ents[i].draws, dst.ents[i].text ? dst.ents[i].text : "\n");
  // Draws that found no place among the pass's groups are only counted, by fragment shader:
  // "<hash>*3" stands for three draws.
  if (dst.ents_over) {
    fprintf(f, "  ... %d more draws with other pipeline/texture sets; their fs:", dst.ents_over);
    for (int i = 0; i < dst.n_over_fs; i++) fprintf(f, " %016llx*%d", (ull)dst.over_fs[i].fs, dst.over_fs[i].draws);
    fputc('\n', f);
  }
  // With luts_only set the pass always has a skip reason, yet its sampled images are what is
  // wanted, hence the second test.
  dump_luts_end(ex, pass, !skip || dst.luts_only);
  buf_snap(ex, pass);
  fflush(f);
  // Comes last, since the lines above still read the draw count and the groups.
  dump_pass_clear();
  plat_mutex_unlock(&rec_lock);
}

// Numbers a dispatch, writes its line with its bindings and queues the readbacks of what it wrote
// and sampled. It returns early when no frame is being dumped or logged.
void vk_dump_dispatch(VkExec *ex, const GfxShader *cs, VkPipeline p, const VkPipeInfo *info, const p_dispatch *d) {
  (void)p;
  plat_mutex_lock(&rec_lock);
  const int kind = dump_frame_kind();
  if (!kind || !dst.passes_f) {
    plat_mutex_unlock(&rec_lock);
    return;
  }
  const int pass = dst.seq++;
  const char *skip = next_skip(kind, 0, false);
  // Breaks a run of passes with the same targets: the next pass compares its signature with 0 and
  // so counts as new.
  dst.last_targets = 0;
  DumpText t{};
  // Describing the bindings also notes the sampled images, so this has to run before dump_luts_end
  // below.
  if (info) dump_bindings(&t, ex, info);
  // Without pipeline info the text was never grown and t.p is null, so an empty string is printed
  // instead.
  fprintf(dst.passes_f, "pass %04d: dispatch %dx%dx%d cs %016llx prog %llu caller %#llx, fence %llu\n%s", pass, d->x,
          d->y, d->z, (ull)shader_hash(cs), (ull)(ex->prog ? ex->prog->serial : 0), (ull)d->caller, (ull)ex->fence,
          t.p ? t.p : "");
  dt_free(&t);
  if (info && !skip) dump_written_images(ex, info, pass);
  dump_luts_end(ex, pass, !skip || dst.luts_only);
  buf_snap(ex, pass);
  fflush(dst.passes_f);
  plat_mutex_unlock(&rec_lock);
}

void dump_written_images(VkExec *ex, const VkPipeInfo *info, int pass) {
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    // Texel buffers have no image to copy. The slot test keeps the index into ex->img[5] within
    // 0..31.
    if (b.kind != GFX_RES_IMG || !b.res || !(b.res->flags & 1) || b.res->slot < 0 || b.res->slot >= 32 ||
        b.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER)
      continue;
    const int slot = b.res->slot;
    const u64 h = ex->img[5][slot];
    if (!h) continue;
    view_t view{};
    int has_view = 0;
    // The low 20 bits of the handle are the texture's id: 0x300012 gives 0x12, which is 18.
    const VkTexImage *img = vk_texture_by_id((int)(h & 0xFFFFF), &view, &has_view);
    if (!img || !img->image) continue;
    // The view's level and layer count only when its flags say they are set; otherwise the first
    // ones are copied.
    u32 level = has_view && (view.flags & QGX_VIEW_LEVELS) ? view.base_level : 0;
    u32 layer = has_view && (view.flags & QGX_VIEW_LAYERS) ? view.min_layer : 0;
    // A view may name a level or layer the image does not have; falling back to 0 keeps the copy
    // inside the image.
    if (level >= img->levels) level = 0;
    if (layer >= img->layers) layer = 0;
    // Each side is halved per level and held at 1 or more: 256x2 at level 3 is 32x1.
    const u32 w = img->width >> level ? img->width >> level : 1, hh = img->height >> level ? img->height >> level : 1;
    const u32 dd = img->type == VK_IMAGE_TYPE_3D ? (img->depth >> level ? img->depth >> level : 1) : 1;
    char tmp[16];
    const char *fname = fmt_name(img->format, tmp);
    char name[160];
    snprintf(name, sizeof name, "pass_%04d_img%d_%ux%u%s_%d_%s", pass, slot, w, hh, dd > 1 ? "x3d" : "",
             (int)img->format, fname);
    const char *why = img->samples > 1 ? "multisampled"
                                       : copy_out(ex, img->image, img->format, img->aspect, level, layer, w, hh, dd, name);
    fprintf(dst.passes_f, "  writes img slot %d level %u layer %u depth %u -> %s.png%s%s\n", slot, level, layer, dd,
            name, why ? " skipped: " : "", why ? why : "");
    // The volume's contents have changed, so it leaves the list of images already read.
    if (img->type == VK_IMAGE_TYPE_3D) dump_lut_written(img->image);
  }
}

// Writes one line for a transfer op. The payload is cast by op, so the two must belong together;
// other ops write nothing.
void vk_dump_copy(VkExec *ex, u32 op, const void *payload) {
  (void)ex;
  plat_mutex_lock(&rec_lock);
  if (!dump_frame_kind() || !dst.passes_f) {
    plat_mutex_unlock(&rec_lock);
    return;
  }
  FILE *f = dst.passes_f;
  // seq is the number the next pass will get, so this names the last finished pass or dispatch; it
  // is -1 before the first one.
  const int pass = dst.seq - 1;
  // Two of each, because a texture to texture line formats two textures and two regions in one
  // call.
  char a[96], b[96], r1[64], r2[64];
  switch (op) {
    case OP_COPY_B2B: {
      const p_copy_b2b *p = static_cast<const p_copy_b2b *>(payload);
      fprintf(f, "copy after pass %d: buffer %#llx -> buffer %#llx, %llu bytes\n", pass, (ull)p->src, (ull)p->dst,
              (ull)p->size);
      break;
    }
    case OP_COPY_B2T:
    case OP_COPY_T2B: {
      // Both directions share this payload: src is the buffer even when the texture is copied into
      // it, and only the arrow turns round.
      const p_copy_b2t *p = static_cast<const p_copy_b2t *>(payload);
      const bool to_tex = op == OP_COPY_B2T;
      fprintf(f, "copy after pass %d: %s buffer %#llx %s texture %s region %s flags %#x\n", pass,
              to_tex ? "buffer->texture" : "texture->buffer", (ull)p->src, to_tex ? "->" : "<-",
              tex_text(p->tex, a, sizeof a), region_text(p->r, r1, sizeof r1), (unsigned)p->flags);
      break;
    }
    case OP_COPY_T2T: {
      const p_copy_t2t *p = static_cast<const p_copy_t2t *>(payload);
      fprintf(f, "copy after pass %d: texture %s %s -> texture %s %s flags %#x\n", pass, tex_text(p->src, a, sizeof a),
              region_text(p->sr, r1, sizeof r1), tex_text(p->dst, b, sizeof b), region_text(p->dr, r2, sizeof r2),
              (unsigned)p->flags);
      break;
    }
    case OP_CLEAR_TEX: {
      const p_clear_tex *p = static_cast<const p_clear_tex *>(payload);
      fprintf(f, "clear after pass %d: texture %s region %s mask %#x\n", pass, tex_text(p->tex, a, sizeof a),
              region_text(p->r, r1, sizeof r1), (unsigned)p->mask);
      break;
    }
    default:
      break;
  }
  plat_mutex_unlock(&rec_lock);
}
