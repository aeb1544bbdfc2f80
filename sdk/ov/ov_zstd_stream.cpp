// The host replacement of the game's streaming zstd block decoder. The game's stream object keeps
// its state, output window and staging buffer; the host keeps one decoding context per object it
// decodes (a table of 64) and mirrors the next source size into the game's context, so the game's
// reader asks for the right amount next.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_zstd_int.h"

namespace {

struct Entry {
  u64 obj;         // the game's stream object; 0: free
  ZSTD_DCtx *d;    // kept when the entry is freed, for the next object
};

PlatMutex stream_lock;
Entry streams[ZSTD_STREAMS] GUARDED_BY(stream_lock);

int error_lines;  // first-n counter, plain

// The object's context, or null.
ZSTD_DCtx *context_of(u64 obj) {
  ZSTD_DCtx *d = nullptr;
  plat_mutex_lock(&stream_lock);
  for (Entry &e : streams) {
    if (e.obj == obj) {
      d = e.d;
      break;
    }
  }
  plat_mutex_unlock(&stream_lock);
  return d;
}

// The object's context, else a free entry's (made when it has none); null when none is free.
ZSTD_DCtx *take_context(u64 obj) {
  plat_mutex_lock(&stream_lock);
  Entry *free_entry = nullptr;
  for (Entry &e : streams) {
    if (e.obj == obj) {
      ZSTD_DCtx *d = e.d;
      plat_mutex_unlock(&stream_lock);
      return d;
    }
    if (!e.obj && !free_entry) free_entry = &e;
  }
  ZSTD_DCtx *d = nullptr;
  if (free_entry) {
    if (!free_entry->d) free_entry->d = ZSTD_createDCtx();
    d = free_entry->d;
    if (d) free_entry->obj = obj;
  }
  plat_mutex_unlock(&stream_lock);
  return d;
}

void drop_context(u64 obj) {
  plat_mutex_lock(&stream_lock);
  for (Entry &e : streams) {
    if (e.obj == obj) e.obj = 0;
  }
  plat_mutex_unlock(&stream_lock);
}

void answer(Cpu *c, i32 v) { ret_x(c, (u32)v); }

void hand_back(Cpu *c) {
  zstd_counters.s_guest += 1;
  ret_x(c, zstd_guest(c, 1));
}

i32 fail(u64 obj, ZstdStreamObj *o, i32 code) {
  o->state = ZSTD_ST_FAILED;
  drop_context(obj);
  return code;
}

// One block (or frame header piece) of exactly the size libzstd asked for.
bool block(Cpu *c, u64 obj, ZstdStreamObj *o, ZSTD_DCtx *d, const u8 *in, size_t n, i32 *code) {
  size_t r;
  {
    ZstdHostSection section(c, n > 0xffff);
    const size_t space = o->space > 0 ? (size_t)o->space : 0;
    r = ZSTD_decompressContinue(d, reinterpret_cast<void *>(o->out), space, in, n);
  }
  if (ZSTD_isError(r)) {
    if (error_lines < 8) {
      ++error_lines;
      rt_log("zstd stream %#llx: %s", (unsigned long long)obj, ZSTD_getErrorName(r));
    }
    *code = fail(obj, o, ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall ? ZSTD_STREAM_NO_ROOM
                                                                             : ZSTD_STREAM_FAILED);
    return false;
  }
  // libzstd compares the bytes made with the declared size only at the last block, so a block
  // may run past it before then; the content still to come would go negative and read as an
  // answer of its own (-3 is "finished").
  if (o->left < 0 || r > (size_t)o->left) {
    if (error_lines < 8) {
      ++error_lines;
      rt_log("zstd stream %#llx: a block runs past the frame's declared content size", (unsigned long long)obj);
    }
    *code = fail(obj, o, ZSTD_STREAM_FAILED);
    return false;
  }
  o->out += r;
  o->space -= (i32)r;
  o->left -= (i32)r;
  zstd_counters.s_out += r;
  return true;
}

// Decodes a call's bytes: whole blocks straight from the source, pieces through the staging
// buffer. Returns the answer.
i32 decode(Cpu *c, u64 obj, ZstdStreamObj *o, ZSTD_DCtx *d, const u8 *src, u64 size) {
  zstd_counters.s_chunks += 1;
  zstd_counters.s_in += size;
  i32 code = 0;
  while (size > 0) {
    const size_t need = ZSTD_nextSrcSizeToDecompress(d);
    // Bytes after the end of the frame: the stream is broken, not finished.
    if (need == 0) return fail(obj, o, ZSTD_STREAM_FAILED);
    u8 *staging = reinterpret_cast<u8 *>(o->staging);
    const u64 fill = o->staging_fill > 0 ? (u64)o->staging_fill : 0;
    if (fill == 0) {
      if (size < need) {
        if (!staging || o->staging_cap < 0 || (u64)o->staging_cap < need) return fail(obj, o, ZSTD_STREAM_FAILED);
        memcpy(staging, src, size);
        o->staging_fill = (i32)size;
        break;
      }
      if (!block(c, obj, o, d, src, need, &code)) return code;
      src += need;
      size -= need;
      continue;
    }
    if (!staging || fill >= need || o->staging_cap < 0 || (u64)o->staging_cap < need) {
      return fail(obj, o, ZSTD_STREAM_FAILED);
    }
    const u64 take = need - fill < size ? need - fill : size;
    memcpy(staging + fill, src, take);
    src += take;
    size -= take;
    o->staging_fill = (i32)(fill + take);
    if (fill + take == need) {
      if (!block(c, obj, o, d, staging, need, &code)) return code;
      o->staging_fill = 0;
    }
  }
  const size_t next = ZSTD_nextSrcSizeToDecompress(d);
  if (o->mirror) *reinterpret_cast<u64 *>(o->mirror + ZSTD_NEXT_MIRROR) = next;
  if (next == 0) {
    o->state = ZSTD_ST_DONE;
    drop_context(obj);
  }
  return o->left;
}

// State 1: a frame begins. Returns false when the call goes to the game's decoder.
bool begin(u64 obj, ZstdStreamObj *o, const u8 *src, u64 size, u64 ddict, ZSTD_DCtx **out, i32 *code) {
  const ZSTD_DDict *dd = nullptr;
  if (ddict) {
    if (ddict > ZSTD_DDICT_LAST) {
      drop_context(obj);
      return false;
    }
    const ZstdGameDict *g = reinterpret_cast<const ZstdGameDict *>(ddict);
    dd = zstd_dict_for(ddict, g->content, g->size);
    if (!dd) {
      drop_context(obj);
      return false;
    }
  }
  if (zstd_check_mode()) {
    drop_context(obj);
    return false;
  }
  // A frame header in pieces is the game decoder's: a first chunk shorter than the header cannot
  // be judged here, and once the game has staged part of one, this chunk does not begin a frame.
  if (o->staging_fill != 0) {
    drop_context(obj);
    return false;
  }
  ZSTD_frameHeader h;
  const size_t hr = ZSTD_getFrameHeader(&h, src, size);
  if (!ZSTD_isError(hr) && hr > 0) {
    drop_context(obj);
    return false;
  }
  ZSTD_DCtx *d = take_context(obj);
  if (!d) return false;
  if (ZSTD_isError(hr) || h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || h.frameType == ZSTD_skippableFrame ||
      h.frameContentSize > 0x7fffffff) {
    *code = fail(obj, o, ZSTD_STREAM_FAILED);
    *out = nullptr;
    return true;
  }
  const size_t br = dd ? ZSTD_decompressBegin_usingDDict(d, dd) : ZSTD_decompressBegin(d);
  if (ZSTD_isError(br)) {
    *code = fail(obj, o, ZSTD_STREAM_FAILED);
    *out = nullptr;
    return true;
  }
  o->left = (i32)h.frameContentSize;
  o->mirror = (o->ctx & 7) == 0 ? o->ctx : 0;
  o->state = ZSTD_ST_HOST;
  zstd_counters.s_frames += 1;
  *out = d;
  return true;
}

}  // namespace

void host_stream(Cpu *c) {
  const u64 obj = c->x[0], src_addr = c->x[1], ddict = c->x[3];
  const u64 size = c->x[2];
  ZstdStreamObj *o = reinterpret_cast<ZstdStreamObj *>(obj);
  if (o->state == ZSTD_ST_DONE) return answer(c, ZSTD_STREAM_FINISHED);
  if (o->state == ZSTD_ST_FAILED) return answer(c, ZSTD_STREAM_FAILED);
  const u8 *src = reinterpret_cast<const u8 *>(src_addr);
  const u64 t0 = plat_now_ns();
  const u8 was = o->state;
  ZSTD_DCtx *d = nullptr;
  if (was == ZSTD_ST_START) {
    i32 code = 0;
    if (!begin(obj, o, src, size, ddict, &d, &code)) return hand_back(c);
    if (!d) return answer(c, code);
  } else {
    d = context_of(obj);
    if (!d) return hand_back(c);
  }
  const i32 r = decode(c, obj, o, d, src, size);
  zstd_counters.s_ns += plat_now_ns() - t0;
  answer(c, r);
  if (o->state == ZSTD_ST_DONE) {
    const u64 frames = zstd_counters.s_frames.load();
    if (frames == 1 || frames % 512 == 0) {
      const ZstdCounters &S = zstd_counters;
      rt_log("zstd stream: %llu frames, %llu chunks on the host, %.1f MiB in, %.1f MiB out, %.0f ms; %llu chunks in "
             "the guest decoder",
             (unsigned long long)frames, (unsigned long long)S.s_chunks.load(), S.s_in.load() / 1048576.0,
             S.s_out.load() / 1048576.0, S.s_ns.load() / 1e6, (unsigned long long)S.s_guest.load());
    }
  }
}

int zstd_stream_count(void) {
  plat_mutex_lock(&stream_lock);
  int n = 0;
  for (const Entry &e : streams) n += e.obj != 0;
  plat_mutex_unlock(&stream_lock);
  return n;
}
