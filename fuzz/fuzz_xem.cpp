// The XEM module reader on arbitrary bytes: header, segments (LZ4), MOD0 header, dynamic
// section, symbols and hashes, then the lookups that follow those tables (imports, PLT stubs,
// constructor flag, address descriptions). None of it may read outside the file or the image.
#include <cstdlib>
#include <cstring>

#include "core/boot/ldr_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Seg seg[3];
  u64 image = 0;
  LdrErr err;
  if (!xem_parse(data, size, "fuzz", seg, &image, &err)) return 0;
  if (image == 0 || image > (64u << 20)) return 0;
  u8 *img = static_cast<u8 *>(aligned_alloc(4096, image));
  if (!img) return 0;
  memset(img, 0, image);
  bool placed = true;
  for (int i = 0; i < 3 && placed; ++i) {
    placed = (u64)seg[i].mem_off + seg[i].size <= image && xem_decode(data, seg[i], img + seg[i].mem_off, "fuzz", i, &err);
  }
  if (placed) {
    static LdrSet set;
    Mod &m = set.mods[0];
    m = Mod{};
    m.pub.name = "fuzz";
    m.pub.base = reinterpret_cast<u64>(img);
    m.pub.size = image;
    m.pub.text_end = (u64)seg[0].mem_off + seg[0].size;
    m.pub.data_off = seg[2].mem_off;
    for (int i = 0; i < 3; ++i) {
      m.seg_off[i] = seg[i].mem_off;
      m.seg_size[i] = seg[i].size;
    }
    set.nmods = 1;
    if (mod_parse(&m, &err)) {
      ldr_count_imports(&set, &m);
      m.pub.ctor_flag = decode_ctor_flag(&m);
      for (u32 i = 1; i < m.nsyms && i < 64; ++i) ldr_plt_stub_in(&set, "fuzz", sym_name(&m, i));
      char buf[128];
      for (u32 k = 0; k < m.nfuncs && k < 64; ++k) ldr_describe_in(&set, m.pub.base + m.syms[m.funcs[k]].value + 4, buf, sizeof buf);
    }
    mod_release(&m);
    set.nmods = 0;
  }
  free(img);
  return 0;
}
