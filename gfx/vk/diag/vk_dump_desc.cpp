// The frame dump's descriptions: a pipeline's bindings as the replay resolves them (storage
// buffers, textures and images with their views and samplers), a draw group's first draw, the
// texture-set hash that groups draws, and the shaders' hashes and SPIR-V files.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/diag/vk_dump_fmt.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "gfx/vk/tex/reg/vk_tex_reg.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

namespace {

using ull = unsigned long long;

// The 64-bit FNV-1a constants. shader_hash feeds them single bytes, while dump_tex_hash folds in a
// whole 64-bit value per step, so its results are only good for comparing with each other.
constexpr u64 kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;

// The hashes of the shaders met, each file written once while a dump is open.
struct ShaderSeen {
  const GfxShader *s;
  u64 hash;
  u32 gen;  // the dump whose folder has its file; 0 none
};
// Searched from the start by shader address. Entries are added until the table is full and are not
// removed here, so a shader's hash is normally worked out once, whatever the number of dumps.
ShaderSeen tab[1024] GUARDED_BY(rec_lock);
int ntab GUARDED_BY(rec_lock);

// Turns a binding's stage code into the first index of ex->ssbo, ubo, tex and img. A code with the
// high bit set carries the index in its low three bits, so 134 (task) gives 6 and 135 (mesh) gives
// 7; vertex gives 0, fragment 1 and the rest 5, the compute tables.
int table_of(u8 stage) {
  if (stage & 0x80) return stage & 7;
  return stage == 0 ? 0 : stage == 4 ? 1 : 5;
}

const char *stage_name(u8 stage) {
  switch (stage) {
    case 0: return "vs";
    case 4: return "fs";
    case 5: return "cs";
    case 134: return "task";
    case 135: return "mesh";
    default: return "?";
  }
}

// Only the low byte is the dimension; dump_bindings prints the array, multisample and shadow bits
// above it.
const char *dim_name(u32 type) {
  static const char *const names[] = {"?", "1D", "buffer", "2D", "3D", "cube"};
  const u32 d = type & 0xFF;
  return d < 6 ? names[d] : "?";
}

const char *view_type_name(VkImageViewType t) {
  switch (t) {
    case VK_IMAGE_VIEW_TYPE_1D: return "1D";
    case VK_IMAGE_VIEW_TYPE_2D: return "2D";
    case VK_IMAGE_VIEW_TYPE_3D: return "3D";
    case VK_IMAGE_VIEW_TYPE_CUBE: return "cube";
    case VK_IMAGE_VIEW_TYPE_1D_ARRAY: return "1DArray";
    case VK_IMAGE_VIEW_TYPE_2D_ARRAY: return "2DArray";
    case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY: return "cubeArray";
    default: return "?";
  }
}

const char *wrap_name(u8 w) {
  static const char *const names[] = {"clamp",        "repeat",          "mirror_clamp", "mirror_clamp_edge",
                                      "mirror_clamp_border", "clamp_border", "mirrored_repeat", "clamp_edge"};
  return w < 8 ? names[w] : "?";
}

void sampler_text(DumpText *t, const GfxShaderRes *r, u64 h) {
  if (r->separate) {
    dt_printf(t, " | separate sampler (not replayed: default sampler)");
    return;
  }
  // A handle holds the texture id in its low 20 bits and the sampler id in the 12 above: 0x300005
  // is sampler 3 with texture 5.
  const int sid = (int)((u32)h >> 20);
  samp_par p{};
  if (!vk_sampler_params(sid, &p)) {
    dt_printf(t, " | samp %d empty (default sampler)", sid);
    return;
  }
  static const char *const mins[] = {"N", "L", "N_mipN", "L_mipN", "N_mipL", "L_mipL"};
  // The odd filter numbers are linear within a level; 2 and up use mipmaps, and 4 and 5 are linear
  // between levels too. So 3 prints as "L_mipN" and as min L, mip N.
  const bool lin = p.minf == 1 || p.minf == 3 || p.minf == 5;
  const char *mip = p.minf < 2 ? "none" : (p.minf == 4 || p.minf == 5) ? "L" : "N";
  dt_printf(t, " | samp %d: mag %s min %s (vk min %s mip %s) wrap %s/%s/%s aniso %g lod %g..%g bias %g%s", sid,
            p.magf == 1 ? "L" : "N", p.minf < 6 ? mins[p.minf] : "?", lin ? "L" : "N", mip, wrap_name(p.ws),
            wrap_name(p.wt), wrap_name(p.wr), (double)p.aniso, (double)p.lod_min, (double)p.lod_max,
            (double)p.lod_bias, p.cmp_mode ? " compare" : "");
}

// Prints one texture or image handle as a full line. Both early ways out end the line too, because
// dump_bindings has already written its start.
void element_text(DumpText *t, const GfxShaderRes *r, u64 h, bool storage) REQUIRES(rec_lock) {
  if (!h) {
    dt_printf(t, "no handle (dummy)\n");
    return;
  }
  const int id = (int)(h & 0xFFFFF);
  view_t v{};
  int hv = 0;
  const VkTexImage *img = vk_texture_by_id(id, &v, &hv);
  if (!img || !img->image) {
    dt_printf(t, "tex %d unresolved (dummy)\n", id);
    return;
  }
  dump_lut_note(id, img, storage);
  char tmp[16];
  dt_printf(t, "tex %d %s(%d) %ux%ux%u levels %u layers %u image %s", id, fmt_name(img->format, tmp), (int)img->format,
            img->width, img->height, img->depth, img->levels, img->layers, view_type_name(img->view_type));
  u64 addr = 0;
  dt_printf(t, " slot-qgx-fmt %#x", (unsigned)vk_texture_slot_format(id, &addr));
  // The view's fields count only when the handle has a view (hv) and the view sets the matching
  // flag; otherwise the line shows just the image's own values.
  if (hv && (v.flags & QGX_VIEW_FORMAT)) dt_printf(t, " view-qgx-fmt %#x", (unsigned)v.format);
  if (hv && (v.flags & QGX_VIEW_LEVELS)) dt_printf(t, " view-levels %u+%u", v.base_level, v.nlevels);
  if (hv && (v.flags & QGX_VIEW_LAYERS)) dt_printf(t, " view-layers %u+%u", v.min_layer, v.nlayers);
  // Storage images are read and written without a sampler, so the handle's sampler bits say
  // nothing for them.
  if (!storage) sampler_text(t, r, h);
  u32 uploads = 0;
  int last = 0, written = 0;
  vk_texture_debug(img, &uploads, &last, &written);
  dt_printf(t, " | addr %#llx image %p mirrored %d gpu_owned %d bound %d uploads %u last-check %d written-since %d",
            (ull)img->addr, (void *)img->image, img->mirrored, img->gpu_owned, img->bound, uploads, last, written);
  u8 swz[4] = {};
  vk_texture_slot_swz(id, swz);
  dt_printf(t, " | swz image %u%u%u%u slot %u%u%u%u", img->swz[0], img->swz[1], img->swz[2], img->swz[3], swz[0], swz[1],
            swz[2], swz[3]);
  if (hv && (v.flags & QGX_VIEW_SWIZZLE)) dt_printf(t, " view %u%u%u%u", v.swz[0], v.swz[1], v.swz[2], v.swz[3]);
  dt_printf(t, "\n");
}

// The shader's SPIR-V words into the dump folder.
void write_spv(const GfxShader *s, u64 hash) REQUIRES(rec_lock) {
  size_t words = 0;
  const u32 *w = gfx_shader_spirv(s, &words);
  char path[450];
  // Named by the hash, so two shader objects with the same words share one file, and writing it
  // again leaves the same contents.
  snprintf(path, sizeof path, "%s/sh_%016llx.spv", dst.dump_dir, (ull)hash);
  FILE *f = fopen(path, "wb");
  if (!f) rt_fatal("vk_dump: cannot write to %s", path);
  if (w && words) fwrite(w, 4, words, f);
  fclose(f);
}

}  // namespace

// Besides returning the hash it sees to it that the open dump's folder has the shader's file, so
// naming a shader in a text is enough to get it written. A null shader gives 0 and no file.
u64 shader_hash(const GfxShader *s) NO_THREAD_SAFETY_ANALYSIS {
  // Called by the recording hooks, which hold the record lock.
  if (!s) return 0;
  for (int i = 0; i < ntab; i++) {
    if (tab[i].s != s) continue;
    // The shader is known but its file went to an earlier folder, or it was met while no dump was
    // open. The stored hash is reused, and gen is moved on only when the file is really written.
    if (tab[i].gen != dst.gen && dst.passes_f) {
      write_spv(s, tab[i].hash);
      tab[i].gen = dst.gen;
    }
    return tab[i].hash;
  }
  size_t words = 0;
  const u32 *w = gfx_shader_spirv(s, &words);
  const u8 *p = reinterpret_cast<const u8 *>(w);
  u64 h = kBasis;
  // A shader without words keeps the bare basis as its hash.
  for (size_t i = 0; w && i < words * 4; i++) h = (h ^ p[i]) * kPrime;
  // With the table full the hash is worked out (and the file written) at every call.
  if (ntab < 1024) tab[ntab++] = ShaderSeen{s, h, dst.passes_f ? dst.gen : 0};
  if (dst.passes_f) write_spv(s, h);
  return h;
}

void dump_bindings(DumpText *t, VkExec *ex, const VkPipeInfo *info) {
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const GfxShaderRes *r = b.res;
    if (!r) continue;
    const int st = table_of(b.stage);
    const char *sn = stage_name(b.stage);
    if (b.kind == GFX_RES_SSBO) {
      // The handle counts 32-bit words, so it is printed as a byte offset: handle 4 shows as
      // +0x10.
      dt_printf(t, "    %s ssbo at c%d+%#x%s, bound:", sn, r->cbuf_slot, (unsigned)r->handle * 4,
                (r->flags & 1) ? " written" : "");
      // The binding is named by its place in a constant buffer, not by a slot, so each range bound
      // to the stage is listed for comparison.
      for (int s = 0; s < 16; s++)
        if (ex->ssbo[st][s].addr) dt_printf(t, " %d=%#llx+%#llx", s, (ull)ex->ssbo[st][s].addr, (ull)ex->ssbo[st][s].size);
      dt_printf(t, "\n");
      continue;
    }
    if (b.kind == GFX_RES_UBO) {
      // Slots 3 to 20 are entries 0 to 17 of ex->ubo: c5 is entry 2. Slots outside that have no
      // entry and are left out.
      if (!dst.dump_ubo || r->slot < 3 || r->slot > 20) continue;
      const p_bind_buf &u = ex->ubo[st][r->slot - 3];
      dt_printf(t, "    %s ubo c%d addr %#llx size %#llx", sn, r->slot, (ull)u.addr, (ull)u.size);
      dump_ubo_text(t, u.addr, u.size, cfg_get("KZV_DUMP_UBO_ROWS"));
      continue;
    }
    if (b.kind != GFX_RES_TEX && b.kind != GFX_RES_IMG) continue;
    const bool storage = b.kind == GFX_RES_IMG;
    const char *what = storage ? "img" : "tex";
    if (b.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || b.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER) {
      dt_printf(t, "    %s %s slot %d: buffer texture (zero view bound)\n", sn, what, r->slot);
      continue;
    }
    // A count of 0 means a single element. An array takes consecutive slots: slot 4 with count 3
    // prints lines for 4, 5 and 6.
    const u32 n = b.count ? b.count : 1;
    for (u32 j = 0; j < n; j++) {
      const int s = r->slot + (int)j;
      dt_printf(t, "    %s %s slot %d decl %s%s%s%s%s: ", sn, what, s, dim_name(r->type), (r->type & 0x100) ? "Array" : "",
                (r->type & 0x200) ? "MS" : "", (r->type & 0x400) ? "Shadow" : "", storage && (r->flags & 4) ? " store" : "");
      // There are 32 image and 128 texture slots per stage; a slot outside them reads as handle 0,
      // which element_text prints as the dummy, instead of reading past the table.
      const u64 h = s < 0 ? 0 : storage ? (s < 32 ? ex->img[st][s] : 0) : (s < 128 ? ex->tex[st][s] : 0);
      element_text(t, r, h, storage);
    }
  }
}

// Together with the pipeline this is the key by which vk_dump_draw groups draws. Uniform buffers
// are left out, so draws that differ only in their uniforms fall into one group. The order of the
// bindings counts, but it is fixed for a given pipeline info.
u64 dump_tex_hash(const VkExec *ex, const VkPipeInfo *info) {
  u64 h = kBasis;
  for (u32 i = 0; i < info->n_bindings; i++) {
    const VkPipeBinding &b = info->bindings[i];
    const GfxShaderRes *r = b.res;
    if (!r) continue;
    const int st = table_of(b.stage);
    if (b.kind == GFX_RES_SSBO) {
      if (r->slot < 0 || r->slot > 15) continue;
      // Only the address goes in: the same buffer bound with another size stays in the same group.
      h = (h ^ ex->ssbo[st][r->slot].addr) * kPrime;
    } else if (b.kind == GFX_RES_TEX || b.kind == GFX_RES_IMG) {
      const u32 n = b.count ? b.count : 1;
      for (u32 j = 0; j < n; j++) {
        const int s = r->slot + (int)j;
        // The same slot limits as in dump_bindings, so the hash covers the handles that the text
        // describes.
        const u64 v = s < 0 ? 0 : b.kind == GFX_RES_IMG ? (s < 32 ? ex->img[st][s] : 0) : (s < 128 ? ex->tex[st][s] : 0);
        h = (h ^ v) * kPrime;
      }
    }
  }
  return h;
}

// Describes the state at the moment of the call. vk_dump_draw calls it only for a group's first
// draw, so the viewport, scissor and vertex buffers shown are that draw's, and later ones in the
// group may differ.
void dump_draw_text(DumpText *t, VkExec *ex, const VkPipeState *s, const VkPipeInfo *info) {
  const u32 outs = s->fs ? gfx_shader_outputs(s->fs, nullptr) : 0;
  const float *vp = ex->vp[0];
  dt_printf(t,
            "vs %016llx fs %016llx prog %llu prim %d; depth test %u write %u func %u; wmask t0 %#x t1 %#x; blend0 %llx "
            "fs outputs %#x; discard %d vp %.0f,%.0f %.0fx%.0f z %.2f-%.2f range %.2f-%.2f scissor %d,%d %dx%d (set %d) "
            "samples %u\n",
            (ull)shader_hash(s->vs), (ull)shader_hash(s->fs), (ull)(ex->prog ? ex->prog->serial : 0), s->prim,
            st_get(s->ds, ds_st::dt), st_get(s->ds, ds_st::dw), st_get(s->ds, ds_st::df), s->chmask.mask & 0xF,
            (s->chmask.mask >> 4) & 0xF, (ull)s->blend[0].w, outs, s->raster_discard, (double)vp[0], (double)vp[1],
            (double)vp[2], (double)vp[3], (double)vp[4], (double)vp[5], (double)ex->depth_range[0],
            (double)ex->depth_range[1], ex->scissor.x, ex->scissor.y, ex->scissor.w, ex->scissor.h, ex->has_scissor,
            ex->pass_samples);
  for (int i = 0; i < 16; i++) {
    const u32 w = s->vattr[i];
    // A zero format byte means the attribute is not used.
    if (!(w & 0xFF) || (w & VK_VATTR_OFF)) continue;
    // An attribute word holds the format in bits 0 to 7, the offset in 8 to 26 and the stream in
    // 27 to 30: 0x08000C1D is format 0x1d at offset 12 of stream 1.
    const u32 stream = (w >> 27) & 15;
    dt_printf(t, "    vattr %d: fmt %#x offset %u stream %u stride %u divisor %u buffer %#llx+%#llx\n", i, w & 0xFF,
              (w >> 8) & 0x7FFFF, stream, s->vstream[stream].stride, s->vstream[stream].divisor,
              (ull)ex->vbuf[stream].address, (ull)ex->vbuf[stream].size);
  }
  dump_bindings(t, ex, info);
}

// Runs under rec_lock from start to end, since the shader table and dst rely on it; each early
// return has to unlock. The functions it calls here that need the lock expect it to be held
// already.
void vk_dump_draw(VkExec *ex, const VkPipeState *s, VkPipeline p, const VkPipeInfo *info) {
  plat_mutex_lock(&rec_lock);
  // Comes before the frame test, so the uniform trace is offered draws outside the dumped and
  // logged frames as well.
  dump_trace_ubo_draw(ex, s);
  if (!dump_frame_kind() || !dst.passes_f || !info) {
    plat_mutex_unlock(&rec_lock);
    return;
  }
  draws_select(ex, s, dst.seq);
  dst.pass_draws++;
  const u64 th = dump_tex_hash(ex, info);
  // A draw with a known pipeline and texture hash only raises that group's count; no text is built
  // for it.
  for (int i = 0; i < dst.nents; i++)
    if (dst.ents[i].p == p && dst.ents[i].th == th) {
      dst.ents[i].draws++;
      plat_mutex_unlock(&rec_lock);
      return;
    }
  // With the groups full, draws of new groups are still counted, in total and per fragment shader.
  // Once over_fs is full too, a further shader's draws appear only in ents_over.
  if (dst.nents == DUMP_ENTS) {
    dst.ents_over++;
    const u64 fs = shader_hash(s->fs);
    int i = 0;
    while (i < dst.n_over_fs && dst.over_fs[i].fs != fs) i++;
    if (i < dst.n_over_fs) {
      dst.over_fs[i].draws++;
    } else if (dst.n_over_fs < DUMP_OVER_FS) {
      dst.over_fs[dst.n_over_fs++] = OverFs{fs, 1};
    }
    plat_mutex_unlock(&rec_lock);
    return;
  }
  DumpText t{};
  dump_draw_text(&t, ex, s, info);
  // The text now belongs to the entry and is freed by dump_pass_clear, so t must not go to
  // dt_free.
  dst.ents[dst.nents++] = Ent{p, th, 1, t.p};
  plat_mutex_unlock(&rec_lock);
}
