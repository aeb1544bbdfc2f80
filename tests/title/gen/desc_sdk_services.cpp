// The SDK functions around the system services that the game's code calls and the runtime only
// watches or reaches by name: the address-region and memory-page calls (watched), the audio
// renderer manager, and the software keyboard's argument helpers (which lay out the record the
// keyboard service reads). Their guest code is guest/sdk_services.cpp; main imports the watched
// ones and the audio manager as the game does.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

namespace {

struct SdkFn {
  const char *label;
  const char *cname;
  const char *sym;
};

const SdkFn kFns[] = {
    {"os_allocate_address_region", "sdk_os_AllocateAddressRegion", "_ZN2vz2os21AllocateAddressRegionEPmm"},
    {"os_allocate_memory_pages", "sdk_os_AllocateMemoryPages", "_ZN2vz2os19AllocateMemoryPagesEmm"},
    {"audio_create_renderer_manager", "sdk_audio_CreateAudioRendererManager",
     "_ZN2vz5audio26CreateAudioRendererManagerEb"},
    {"swkbd_make_preset", "sdk_swkbd_MakePreset", "_ZN2vz5swkbd10MakePresetEPNS0_14KeyboardConfigENS0_6PresetE"},
    {"swkbd_set_header_text", "sdk_swkbd_SetHeaderText", "_ZN2vz5swkbd13SetHeaderTextEPNS0_14KeyboardConfigEPKDs"},
    {"swkbd_set_guide_text", "sdk_swkbd_SetGuideText", "_ZN2vz5swkbd12SetGuideTextEPNS0_14KeyboardConfigEPKDs"},
    {"swkbd_set_initial_text", "sdk_swkbd_SetInitialText",
     "_ZN2vz5swkbd14SetInitialTextEPNS0_15ShowKeyboardArgEPKDs"},
    {"swkbd_string_buffer_size", "sdk_swkbd_GetRequiredStringBufferSize",
     "_ZN2vz5swkbd27GetRequiredStringBufferSizeEv"},
    {"swkbd_work_buffer_size", "sdk_swkbd_GetRequiredWorkBufferSize", "_ZN2vz5swkbd25GetRequiredWorkBufferSizeEb"},
};

// Imported by main: the two watched memory calls and the audio manager.
const int kImported = 3;

}  // namespace

void desc_sdk_services(Title &t) {
  TitleModule &m = t.sdk;
  for (const SdkFn &f : kFns) m.fn(f.label, f.cname, f.sym, 16);
  // The address region AllocateAddressRegion hands out (once).
  m.object(DATA, "os_address_region", 0x10000, 0x1000);
  m.object(DATA, "os_address_region_used", 8, 8);
  for (int i = 0; i < kImported; ++i) t.main.plt(kFns[i].sym, std::string("plt_") + kFns[i].label);
}
