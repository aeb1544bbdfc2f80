// Texture entries. x0 is the game's texture object, which holds the tex_t record exactly; the
// back end learns of a texture when the game registers it in a texture pool.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_api_core.h"
#include "gfx/qgx/api/qgx_api_obj_tex.h"
#include "gfx/qgx/api/qgx_api_obj_tex_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

tex_t *tex(Cpu *c) { return arg_p<tex_t>(c, 0); }
bool live(const tex_t *t) { return t->magic == QGX_TEX_MAGIC && t->serial != 0; }

// The storage address of the builder's pool plus its offset, 0 without storage. A layout that
// does not fit the pool from the offset is refused: packaged data and the back end would
// otherwise reach past the pool's storage.
bool storage_of(const tex_builder_t *b, const qgx_texlayout &L, u64 *mem) {
  *mem = 0;
  const pool_t *p = (const pool_t *)(uintptr_t)b->pool;
  if (!p || !p->mem) return true;
  u64 off = (u64)b->off;
  if (b->off < 0 || off > p->size || L.size > p->size - off) {
    rt_log("qgx: TextureInitialize: texture of %#llx bytes at offset %#llx does not fit its pool of %#llx bytes",
           (unsigned long long)L.size, (unsigned long long)b->off, (unsigned long long)p->size);
    return false;
  }
  *mem = p->mem + off;
  return true;
}

void trace_shadow(Cpu *c, const tex_t *t) {
  if (t->d.format != 50 || t->d.depth != 3 || t->d.width < 1024 || !cfg_get("KZV_TRACE_SHADOW_SIZE")) return;
  rt_log("qgx: shadow map %ux%ux3 created, lr %#llx", t->d.width, t->d.height, (unsigned long long)c->x[30]);
  kern_backtrace(c);
}

void trace_sparse(const tex_t *t) {
  if (!(t->d.flags & QGX_TEXTURE_FLAGS_SPARSE) || !cfg_get("KZV_SPARSE_TRACE")) return;
  rt_log("sparse: tex %#llx %ux%ux%u lv%u fmt %#x tgt %d size %#llx layer %#llx tileH %u",
         (unsigned long long)t->mem, t->d.width, t->d.height, t->d.depth, t->d.levels, t->d.format, t->d.target,
         (unsigned long long)t->L.size, (unsigned long long)t->L.layer_size, t->L.tileH);
}

void initialize(Cpu *c) {
  tex_t *t = tex(c);
  const tex_builder_t *b = arg_p<const tex_builder_t>(c, 1);
  qgx_texlayout L;
  qgx_tex_layout(&b->d, &L);
  u64 mem;
  if (!storage_of(b, L, &mem)) {
    ret_x(c, 0);
    return;
  }
  if (live(t)) {
    if (rt_trace & RT_TRACE_GFX)
      rt_log("qgx: texture %p initialized again without Finalize (serial %llu released)", (void *)t,
             (unsigned long long)t->serial);
    tex_release(t);
  }
  memset(t, 0, sizeof *t);
  t->magic = QGX_TEX_MAGIC;
  t->d = b->d;
  t->pool = b->pool;
  t->off = b->off;
  t->has_layout = b->has_layout;
  memcpy(t->layout, b->layout, sizeof t->layout);
  t->L = L;
  t->mem = mem;
  if (b->pkg_data) {
    if (!mem || (mem >= QGX_GPU_WINDOW_LO && mem < QGX_GPU_WINDOW_HI))
      rt_fatal("qgx: packaged texture data without CPU-visible storage");
    qgx_need_read("TextureInitialize: packaged texture data", b->pkg_data, L.size);
    memcpy((void *)(uintptr_t)mem, (const void *)(uintptr_t)b->pkg_data, L.size);
    qgx_guest_written(mem, L.size);
  }
  t->serial = qgx_new_serial();
  tex_live_put(t);
  if (rt_trace & RT_TRACE_GFX)
    rt_log("qgx: Texture %p %ux%ux%u lv%u fmt=%#x tgt=%d flags=%#x size=%#llx", (void *)t, t->d.width, t->d.height,
           t->d.depth, t->d.levels, t->d.format, t->d.target, t->d.flags, (unsigned long long)L.size);
  trace_shadow(c, t);
  trace_sparse(t);
  ret_x(c, 1);
}

void finalize(Cpu *c) {
  tex_t *t = tex(c);
  if (live(t)) tex_release(t);
  t->magic = 0;
}

template <typename T>
void put(Cpu *c, int i, T v) {
  if (T *p = arg_p<T>(c, i)) *p = v;
}

void storage_class(Cpu *c) { ret_x(c, tex(c)->d.target == QGX_TEXTURE_TARGET_BUFFER ? 0 : 1); }
void raw_storage_class(Cpu *c) { ret_x(c, 1); }
void get_flags(Cpu *c) { ret_x(c, (u32)tex(c)->d.flags); }
void get_width(Cpu *c) { ret_x(c, tex(c)->d.width); }
void get_height(Cpu *c) { ret_x(c, tex(c)->d.height); }
void get_depth(Cpu *c) { ret_x(c, tex(c)->d.depth); }
void get_target(Cpu *c) { ret_x(c, (u32)tex(c)->d.target); }
void get_levels(Cpu *c) { ret_x(c, tex(c)->d.levels); }
void get_format(Cpu *c) { ret_x(c, (u32)tex(c)->d.format); }
void get_samples(Cpu *c) { ret_x(c, (u32)tex(c)->d.samples); }
void get_stride(Cpu *c) { ret_x(c, tex(c)->d.stride); }
void get_storage_size(Cpu *c) { ret_x(c, (u32)tex(c)->L.size); }
void get_swizzle(Cpu *c) {
  const qgx_texdesc &d = tex(c)->d;
  put<u32>(c, 1, d.swizzle_r);
  put<u32>(c, 2, d.swizzle_g);
  put<u32>(c, 3, d.swizzle_b);
  put<u32>(c, 4, d.swizzle_a);
}
void zero(Cpu *c) { ret_x(c, 0); }
void get_address(Cpu *c) { ret_x(c, tex(c)->mem); }
void get_pool(Cpu *c) { ret_x(c, tex(c)->pool); }
void get_offset(Cpu *c) { ret_x(c, (u64)tex(c)->off); }
void get_debug_id(Cpu *c) { ret_x(c, tex(c)->serial); }
void nothing(Cpu *) {}
void compare(Cpu *c) {
  const tex_t *a = tex(c), *b = arg_p<const tex_t>(c, 1);
  ret_x(c, memcmp(&a->d, &b->d, sizeof a->d) == 0 && a->mem == b->mem);
}
void view_offset(Cpu *c) { ret_x(c, qgx_tex_view_offset(tex(c), arg_p<const view_t>(c, 1))); }

}  // namespace

QGX_ENTRY(qgxTextureInitialize, initialize);
QGX_ENTRY(qgxTextureFinalize, finalize);
QGX_ENTRY(qgxTextureGetStorageClass, storage_class);
QGX_ENTRY(qgxTextureGetRawStorageClass, raw_storage_class);
QGX_ENTRY(qgxTextureGetFlags, get_flags);
QGX_ENTRY(qgxTextureGetWidth, get_width);
QGX_ENTRY(qgxTextureGetHeight, get_height);
QGX_ENTRY(qgxTextureGetDepth, get_depth);
QGX_ENTRY(qgxTextureGetTarget, get_target);
QGX_ENTRY(qgxTextureGetLevels, get_levels);
QGX_ENTRY(qgxTextureGetFormat, get_format);
QGX_ENTRY(qgxTextureGetSamples, get_samples);
QGX_ENTRY(qgxTextureGetStride, get_stride);
QGX_ENTRY(qgxTextureGetStorageSize, get_storage_size);
QGX_ENTRY(qgxTextureCompare, compare);
QGX_ENTRY(qgxTextureGetViewOffset, view_offset);
QGX_ENTRY(qgxTextureGetSwizzle, get_swizzle);
QGX_ENTRY(qgxTextureGetDepthStencilMode, zero);
QGX_ENTRY(qgxTextureGetTextureAddress, get_address);
QGX_ENTRY(qgxTextureGetMemoryPool, get_pool);
QGX_ENTRY(qgxTextureGetMemoryOffset, get_offset);
QGX_ENTRY(qgxTextureGetDebugID, get_debug_id);
QGX_ENTRY(qgxTextureGetZCullStorageSize, zero);
QGX_ENTRY(qgxTextureSetDebugLabel, nothing);
QGX_ENTRY(qgxTextureFlushTexels, nothing);
QGX_ENTRY(qgxTextureInvalidateTexels, nothing);
