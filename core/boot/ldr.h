// The loader: the game's XEM modules read, verified, placed at their link bases, relocated and
// linked, and lookups in them.
#pragma once

#include "cpu/cpu.h"
#include "platform/plat_types.h"

// The public view of a loaded guest module.
struct RtLoaded {
  const char *name;
  u64 base;             // guest address
  u64 size;             // image size
  u64 text_end;         // offset of the end of text
  u64 data_off;         // offset of the data segment
  u64 init;             // guest address of DT_INIT, or 0
  u64 init_array;       // guest address of DT_INIT_ARRAY, or 0
  u64 init_array_size;  // bytes
  u64 ctor_flag;        // guest address of the module's constructor flag, or 0
};

// One segment as read from an XEM header.
struct Seg {
  u32 file_off;
  u32 mem_off;
  u32 size;   // size in memory
  u32 csize;  // stored size
  i32 compressed;
};

// The whole file, owned by the caller (free()), after its SHA-256 matched the game code's.
u8 *ldr_read_verified(const char *folder, const char *file, u64 *len);
// Parses an XEM header into its three segments (text, read-only data, data); returns the image
// size. A malformed header is fatal.
u64 xem_segments(const u8 *file, u64 len, const char *name, Seg out[3]);
// Copies or decompresses one segment to dst (which holds at least s.size bytes). Corrupt data
// is fatal.
void xem_segment(const u8 *file, const Seg &s, u8 *dst, const char *name, int index);

// Loads and links every module of the game code from the exefs folder; once.
void ldr_load(const char *exefs);
int ldr_count(void);
// Module i in load order, or null outside 0 .. ldr_count() - 1.
const RtLoaded *ldr_module(int i);
// The guest address of a defined symbol with a non-zero address in the first module (load
// order) that has it; 0 when none.
u64 ldr_symbol(const char *name);
// A text naming a guest address ("module+offset (symbol+distance)", "module+offset",
// "host name" or the bare address); cut to the buffer; returns the buffer.
const char *ldr_describe(u64 addr, char *buf, size_t size);
// The guest address of the module's PLT stub that jumps through the jump slot of symbol, or 0.
u64 ldr_plt_stub(const char *module, const char *symbol);
// The host function bound to unresolved strong imports: calling one is fatal.
void unresolved_stub(Cpu *c);
