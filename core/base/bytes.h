// Little-endian integers read from bytes that may lie at any alignment (file formats).
#pragma once

#include <cstring>

#include "platform/plat_types.h"

inline u16 rd16(const u8 *p) {
  u16 v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline u32 rd32(const u8 *p) {
  u32 v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline u64 rd64(const u8 *p) {
  u64 v;
  memcpy(&v, p, sizeof v);
  return v;
}
