// The driver-settings interface of the frame-generation preset: our own copies of its version-1
// records, the operation table that reaches the driver, and what tests replace.
#pragma once

#include "platform/plat_types.h"

typedef u16 NvUnicode[2048];

struct NvdrsApplication {
  u32 version;
  u32 is_predefined;
  NvUnicode app_name, friendly_name, launcher;
};
struct NvdrsProfile {
  u32 version;
  NvUnicode profile_name;
  u32 gpu_support, is_predefined, num_apps, num_settings;
};
union NvdrsValue {
  u32 dword;
  u8 binary[4100];
};
struct NvdrsSetting {
  u32 version;
  NvUnicode setting_name;
  u32 setting_id, setting_type, setting_location, is_current_predefined, is_predefined_valid;
  NvdrsValue predefined, current;
};
static_assert(sizeof(NvdrsApplication) == 12296 && sizeof(NvdrsProfile) == 4116 && sizeof(NvdrsSetting) == 12320);

// Version words: the size with 1 in the upper half.
constexpr u32 NVDRS_APP_VER = 0x13008, NVDRS_PROFILE_VER = 0x11014, NVDRS_SETTING_VER = 0x13020;
// The settings: the preset (0 default, 1 A, 2 B, 3 C) and the multiplier override (generated frames).
constexpr u32 NVDRS_FG_PRESET = 0x10E41DF1, NVDRS_FG_FRAMES = 0x104D6667;

typedef void *NvdrsSession;
typedef void *NvdrsProfileHandle;

// Entries return 0 for success.
struct DrsOps {
  int (*initialize)(void);
  int (*create)(NvdrsSession *s);
  int (*destroy)(NvdrsSession s);
  int (*load_settings)(NvdrsSession s);
  int (*save)(NvdrsSession s);
  int (*find_app)(NvdrsSession s, const u16 *name, NvdrsProfileHandle *profile, NvdrsApplication *app);
  int (*find_profile)(NvdrsSession s, const u16 *name, NvdrsProfileHandle *profile);
  int (*create_profile)(NvdrsSession s, NvdrsProfile *rec, NvdrsProfileHandle *profile);
  int (*create_app)(NvdrsSession s, NvdrsProfileHandle profile, NvdrsApplication *app);
  int (*set)(NvdrsSession s, NvdrsProfileHandle profile, NvdrsSetting *setting);
  int (*get)(NvdrsSession s, NvdrsProfileHandle profile, u32 id, NvdrsSetting *setting);
  int (*del)(NvdrsSession s, NvdrsProfileHandle profile, u32 id);
  int (*global)(NvdrsSession s, NvdrsProfileHandle *profile);
};

// How the table is found: null from load when the driver's interface is absent (no log line).
struct DrsLoader {
  const DrsOps *(*load)(void);
};

// null: the default (nothing on this system). Also forgets the loaded table and the cached values.
void sl_preset_set_loader(const DrsLoader *loader);
// Waits until no preset write is pending or running (tests).
void sl_preset_wait_idle(void);
// The executable's file name as the driver profile knows it, in UTF-16 (at most 2047 units).
void sl_preset_exe_name(u16 *out);
