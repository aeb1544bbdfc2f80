// The SDK functions around the system services: the memory calls the runtime watches, the audio
// renderer manager, and the software keyboard's argument helpers.
#include <cstring>

#include "guest.h"

namespace {

// The keyboard argument record: a 1304-byte configuration, then the work buffer and its size.
constexpr u64 KB_CONFIG_SIZE = 1304;
constexpr u64 KB_DISABLED = 28;
constexpr u64 KB_HEADER = 36, KB_HEADER_UNITS = 64;
constexpr u64 KB_GUIDE = 424, KB_GUIDE_UNITS = 256;
constexpr u64 KB_INIT_OFF = 960, KB_INIT_LEN = 964;
constexpr u64 KB_WORK = 1304, KB_WORK_SIZE = 1312;
constexpr u32 KB_PRESET_USER_NAME = 2;
constexpr u32 KB_USER_NAME_DISABLED = 0x2c;  // at sign, percent sign, backslash

// Copies a 0-terminated UTF-16 text of at most max units (and its terminator) to dst; the count.
u32 copy_units(u64 dst, u64 src, u64 max) {
  u16 *d = reinterpret_cast<u16 *>(dst);
  const u16 *s = reinterpret_cast<const u16 *>(src);
  u32 n = 0;
  while (s && n < max && s[n]) {
    d[n] = s[n];
    ++n;
  }
  d[n] = 0;
  return n;
}

}  // namespace

// vz::os::AllocateAddressRegion(unsigned long* out, unsigned long size): the title's one region.
void sdk_os_AllocateAddressRegion(Cpu *c) {
  u64 *out = reinterpret_cast<u64 *>(c->x[0]);
  u64 &used = guest_ref<u64>(title::sdk::os_address_region_used);
  if (!out || c->x[1] == 0 || c->x[1] > 0x10000 || used) {
    c->x[0] = 0x1001;  // out of address space
    return;
  }
  used = 1;
  *out = title::sdk::os_address_region;
  c->x[0] = 0;
}

// vz::os::AllocateMemoryPages(unsigned long address, unsigned long size): the region is backed.
void sdk_os_AllocateMemoryPages(Cpu *c) { c->x[0] = 0; }

// vz::audio::CreateAudioRendererManager(bool): the title plays no sound.
void sdk_audio_CreateAudioRendererManager(Cpu *c) { c->x[0] = 0; }

// vz::swkbd::MakePreset(KeyboardConfig*, Preset): a cleared configuration without initial text;
// the user-name preset disables the characters a name may not hold.
void sdk_swkbd_MakePreset(Cpu *c) {
  u8 *cfg = reinterpret_cast<u8 *>(c->x[0]);
  memset(cfg, 0, KB_CONFIG_SIZE);
  i32 no_text = -1;
  memcpy(cfg + KB_INIT_OFF, &no_text, 4);
  if ((u32)c->x[1] == KB_PRESET_USER_NAME) memcpy(cfg + KB_DISABLED, &KB_USER_NAME_DISABLED, 4);
}

// vz::swkbd::SetHeaderText(KeyboardConfig*, char16_t const*)
void sdk_swkbd_SetHeaderText(Cpu *c) { copy_units(c->x[0] + KB_HEADER, c->x[1], KB_HEADER_UNITS); }

// vz::swkbd::SetGuideText(KeyboardConfig*, char16_t const*)
void sdk_swkbd_SetGuideText(Cpu *c) { copy_units(c->x[0] + KB_GUIDE, c->x[1], KB_GUIDE_UNITS); }

// vz::swkbd::SetInitialText(ShowKeyboardArg*, char16_t const*): the text goes to the start of the
// work buffer; the record keeps its offset and length in units.
void sdk_swkbd_SetInitialText(Cpu *c) {
  u8 *arg = reinterpret_cast<u8 *>(c->x[0]);
  u64 work, size;
  memcpy(&work, arg + KB_WORK, 8);
  memcpy(&size, arg + KB_WORK_SIZE, 8);
  i32 off = -1, len = 0;
  if (work && size >= 2) {
    off = 0;
    len = (i32)copy_units(work, c->x[1], size / 2 - 1);
  }
  memcpy(arg + KB_INIT_OFF, &off, 4);
  memcpy(arg + KB_INIT_LEN, &len, 4);
}

// vz::swkbd::GetRequiredStringBufferSize(): 500 UTF-16 units and their terminator, rounded.
void sdk_swkbd_GetRequiredStringBufferSize(Cpu *c) { c->x[0] = 2004; }

// vz::swkbd::GetRequiredWorkBufferSize(bool utf8)
void sdk_swkbd_GetRequiredWorkBufferSize(Cpu *c) { c->x[0] = 4096; }
