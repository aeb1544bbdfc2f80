// The SDK's software keyboard helpers that fill the keyboard argument before ShowKeyboard (the
// runtime replaces ShowKeyboard itself); their guest code is guest/sdk_swkbd.cpp.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

namespace {

struct SdkFn {
  const char *label;
  const char *cname;
  const char *sym;
};

const SdkFn kSwkbd[] = {
    {"swkbd_make_preset", "sdk_swkbd_MakePreset", "_ZN2vz5swkbd10MakePresetEPNS0_14KeyboardConfigENS0_6PresetE"},
    {"swkbd_set_header", "sdk_swkbd_SetHeaderText", "_ZN2vz5swkbd13SetHeaderTextEPNS0_14KeyboardConfigEPKDs"},
    {"swkbd_set_guide", "sdk_swkbd_SetGuideText", "_ZN2vz5swkbd12SetGuideTextEPNS0_14KeyboardConfigEPKDs"},
    {"swkbd_set_initial", "sdk_swkbd_SetInitialText", "_ZN2vz5swkbd14SetInitialTextEPNS0_15ShowKeyboardArgEPKDs"},
    {"swkbd_string_size", "sdk_swkbd_GetRequiredStringBufferSize", "_ZN2vz5swkbd27GetRequiredStringBufferSizeEv"},
    {"swkbd_work_size", "sdk_swkbd_GetRequiredWorkBufferSize", "_ZN2vz5swkbd25GetRequiredWorkBufferSizeEb"},
};

}  // namespace

void desc_sdk_swkbd(Title &t) {
  for (const SdkFn &f : kSwkbd) t.sdk.fn(f.label, f.cname, f.sym, 8);
}
