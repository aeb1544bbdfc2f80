// The SDK functions around the system services that the game's code calls and the runtime only
// watches or reaches by name: the address-region and memory-page calls (watched) and the audio
// renderer manager. Their guest code is guest/sdk_services.cpp; main imports them as the game does.
#include <cstring>

#include "sdk/ov/ov_rows.h"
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
};

// The service functions the runtime answers on the host: the SDK defines each of them, as the
// game's SDK does, and the game's imports still bind to the runtime's answers.
struct Row {
  const char *id, *sym;
};
#define OV_SDK_ROW(id, key, sym, fatal, sig) {#id, sym},
const Row kRows[] = {OV_ROWS(OV_SDK_ROW)};
#undef OV_SDK_ROW

// Defined by the SDK's other parts already, or imported weakly by main as an optional hook.
bool defined_elsewhere(const char *sym) {
  return strcmp(sym, "qgxBootstrapLoader") == 0 || strcmp(sym, "vzdiagStartup") == 0;
}

}  // namespace

void desc_sdk_services(Title &t) {
  TitleModule &m = t.sdk;
  for (const SdkFn &f : kFns) m.fn(f.label, f.cname, f.sym, 16);
  // The address region AllocateAddressRegion hands out (once).
  m.object(DATA, "os_address_region", 0x10000, 0x1000);
  m.object(DATA, "os_address_region_used", 8, 8);
  for (const SdkFn &f : kFns) t.main.plt(f.sym, std::string("plt_") + f.label);
  for (const Row &r : kRows)
    if (!defined_elsewhere(r.sym)) m.fn(std::string("ov_") + r.id, std::string("sdk_ov_") + r.id, r.sym, 4);
}
