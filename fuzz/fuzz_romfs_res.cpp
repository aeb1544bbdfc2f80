// The resolution overlay's walk over the game's graphics parameter archive: the VBDL file table,
// the named document, its key table and nested dictionaries, patched in place. The archive comes
// from the game folder or a mod, so no input may make it read or write outside the buffer, loop
// without end, or recurse without bound.
//
// Each input is tried as an archive and, on its own, as the parameter document. Seeds are the
// test title's archive (uncompressed) and small variants, written by the build into
// <build>/fuzz/seeds/romfs_res; run with the dictionary:
//   fuzz_romfs_res -dict=fuzz/fuzz_romfs_res.dict corpus/ <build>/fuzz/seeds/romfs_res
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/fs/romfs_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Copies of exactly the input's size, so that a step past the end is caught.
  u8 *a = static_cast<u8 *>(malloc(size ? size : 1));
  if (!a) return 0;
  memcpy(a, data, size);
  (void)romfs_res_patch(a, size, 1662, 1080, 1.5f);
  memcpy(a, data, size);
  (void)romfs_res_patch_doc(a, size, 1080, 1080, 0.0f);
  free(a);
  return 0;
}
