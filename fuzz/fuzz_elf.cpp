// The check of a game code library file before the system loader maps it, on arbitrary bytes:
// it follows the program headers, the dynamic section and the tables it names (relocations,
// symbols, hashes, strings, versions), and none of it may read outside the file.
#include <cstdlib>
#include <cstring>

#include "platform/posix/sys/posix_elf_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's length, so that a read past its end is caught.
  u8 *copy = static_cast<u8 *>(malloc(size ? size : 1));
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  char why[256];
  posix_elf_problem(copy, size, why, sizeof why);
  free(copy);
  return 0;
}
