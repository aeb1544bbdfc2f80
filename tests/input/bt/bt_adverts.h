// Manufacturer data as the controllers advertise it, for the tests and the fuzzer's seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "input/input_c2.h"

// A controller of product pid bound to host (null: none, in Sync), from vendor vid.
inline std::vector<uint8_t> advert_bytes(uint16_t pid, const uint8_t *host, uint16_t vid = C2_VID) {
  std::vector<uint8_t> b(24, 0);
  b[0] = 0x01;
  b[3] = (uint8_t)vid;
  b[4] = (uint8_t)(vid >> 8);
  b[5] = (uint8_t)pid;
  b[6] = (uint8_t)(pid >> 8);
  if (host) memcpy(b.data() + 10, host, 6);
  return b;
}
