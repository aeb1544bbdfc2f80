// The SDK's software keyboard helpers: they fill the keyboard argument that ShowKeyboard reads.
// Texts are UTF-16; the argument's offsets are those of the SDK's layout.
#include <cstring>

#include "tests/title/guest/guest.h"

namespace {

enum : u64 {
  KB_TYPE = 0,
  KB_DISABLED = 28,
  KB_HEADER = 36,   // 64 units and a terminator
  KB_GUIDE = 424,   // 256 units and a terminator
  KB_MAX_LEN = 940,
  KB_MIN_LEN = 944,
  KB_INIT_OFF = 960,
  KB_INIT_LEN = 964,
  KB_CONFIG_END = 1304,  // the work buffer's address and size follow the configuration
  KB_WORK = 1304,
  KB_WORK_SIZE = 1312,
};

// Copies a 0-terminated UTF-16 text of at most max units and its terminator; the units copied.
u64 copy_text(u64 dst, u64 src, u64 max) {
  u64 n = 0;
  if (src)
    while (n < max && guest_ref<u16>(src + 2 * n)) {
      guest_ref<u16>(dst + 2 * n) = guest_ref<u16>(src + 2 * n);
      ++n;
    }
  guest_ref<u16>(dst + 2 * n) = 0;
  return n;
}

}  // namespace

// MakePreset(config, preset): 0 default, 1 password, 2 user name (no @, % or backslash, 10 units).
void sdk_swkbd_MakePreset(Cpu *c) {
  u64 cfg = c->x[0];
  u32 preset = (u32)c->x[1];
  memset(reinterpret_cast<void *>(cfg), 0, KB_CONFIG_END);
  guest_ref<u32>(cfg + KB_TYPE) = 0;
  if (preset == 1) guest_ref<u8>(cfg + 948) = 1;
  if (preset == 2) {
    guest_ref<u32>(cfg + KB_DISABLED) = 0x2c;
    guest_ref<i32>(cfg + KB_MAX_LEN) = 10;
  }
  guest_ref<i32>(cfg + KB_MIN_LEN) = 0;
  guest_ref<i32>(cfg + KB_INIT_OFF) = 0;
  guest_ref<i32>(cfg + KB_INIT_LEN) = 0;
}

void sdk_swkbd_SetHeaderText(Cpu *c) { copy_text(c->x[0] + KB_HEADER, c->x[1], 64); }

void sdk_swkbd_SetGuideText(Cpu *c) { copy_text(c->x[0] + KB_GUIDE, c->x[1], 256); }

// SetInitialText(arg, text): the text goes to the start of the work buffer, its place and length
// into the argument; without a work buffer large enough there is no initial text.
void sdk_swkbd_SetInitialText(Cpu *c) {
  u64 arg = c->x[0], text = c->x[1];
  u64 work = guest_ref<u64>(arg + KB_WORK), size = guest_ref<u64>(arg + KB_WORK_SIZE);
  u64 n = 0;
  if (text)
    while (n < 500 && guest_ref<u16>(text + 2 * n)) ++n;
  if (!work || size < 2 * (n + 1)) n = 0;
  if (n) copy_text(work, text, n);
  guest_ref<i32>(arg + KB_INIT_OFF) = 0;
  guest_ref<i32>(arg + KB_INIT_LEN) = (i32)n;
}

void sdk_swkbd_GetRequiredStringBufferSize(Cpu *c) { c->x[0] = 2004; }

// GetRequiredWorkBufferSize(utf8): more room when the answer is wanted in UTF-8.
void sdk_swkbd_GetRequiredWorkBufferSize(Cpu *c) { c->x[0] = (c->x[0] & 0xFF) ? 8192 : 4096; }
