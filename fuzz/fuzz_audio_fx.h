// The input of fuzz_audio_fx: one revision byte, then steps of 162 bytes, each an effect record
// as the update request carries it, given to one of two effect slots and run on a frame of
// eight mix buffers. Seeds and target share this layout.
#pragma once

#include <cstdint>

constexpr uint32_t FUZZ_FX_STEP = 162;  // type, flags, the 160-byte parameter area
constexpr uint64_t FUZZ_FX_GUEST = 0x10000;  // where the target's guest memory starts
constexpr uint32_t FUZZ_FX_GUEST_SIZE = 0x10000;
enum : uint8_t {
  FUZZ_FX_NEW = 1,
  FUZZ_FX_ENABLED = 2,
  FUZZ_FX_TWICE = 4,   // run two frames
  FUZZ_FX_SLOT1 = 8,   // the second slot
};
