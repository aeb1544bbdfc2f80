// The shared-font container check on arbitrary bytes: it reads only the buffer it is given and
// accepts only a container whose header matches the length and whose payload starts like a font.
//   fuzz_ov_xgly corpus/ <build>/fuzz/seeds/ov_xgly
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/ov/ov_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<u8> copy(data, data + size);  // exactly size bytes, so a read past them is caught
  u64 n = ov_xgly_size(copy.data(), copy.size());
  if (n && (n + 8 != size || size < 12)) abort();
  return 0;
}
