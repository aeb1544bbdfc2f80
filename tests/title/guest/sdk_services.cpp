// The SDK functions around the system services: the memory calls the runtime watches and the audio
// renderer manager.
#include "guest.h"
#include "sdk/ov/ov_rows.h"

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

// vz::audio::CreateAudioRendererManager(bool): the manager's address goes to the place in x8. The
// runtime answers this function with its service objects; the SDK's own body has no service to
// reach and hands out none, so the SDK's audio functions then fail with SDK_AUDIO_NO_SERVICE.
void sdk_audio_CreateAudioRendererManager(Cpu *c) {
  if (c->x[8]) guest_ref<u64>(c->x[8]) = 0;
}

// The SDK's own service functions. The runtime answers every one of them on the host, so the game
// never reaches these bodies; they exist because the game's SDK defines them.
#define OV_SDK_BODY(id, key, sym, fatal, sig) \
  void sdk_ov_##id(Cpu *c) { c->x[0] = 0; }
OV_ROWS(OV_SDK_BODY)
#undef OV_SDK_BODY
