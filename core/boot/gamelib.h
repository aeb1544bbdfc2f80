// The game code library: the translated game that the runtime binds at start, and the
// runtime's own table of facts about each game version it knows.
#pragma once

#include "cpu/cpu.h"
#include "platform/plat_types.h"

struct RtModule;  // cpu/dispatch.h

// One translated module of the game code.
struct RtGameModule {
  const char *name;      // "main", "rtld", "sdk", "subsdk0", ...
  u64 base;              // link base
  u64 size;              // image size
  const u64 *addrs;      // guest addresses of the translated functions, ascending
  const GuestFn *fns;    // one translated function per address
  const u64 *count;      // number of functions
};

// The expected SHA-256 of one exefs file.
struct RtFileHash {
  const char *file;    // file name inside exefs
  const char *sha256;  // 64 lower-case hexadecimal digits
};

// A patch set of the translated code that can be turned on or off.
struct RtPatchSet {
  const char *name;
  const char *env;  // the setting that turns it on or off
  i32 on;           // default
};

// A mod's code patch, copied over a module's text by the loader.
struct RtImagePatch {
  const char *module;
  u64 off;  // offset in the module image
  const u8 *bytes;
  u32 n;
};

// The descriptor handed over by the game code library's export kzvgame_tables.
struct RtGame {
  u32 abi;  // must be RT_GAME_ABI
  const char *id;  // the runtime build tag the library was made for
  const RtGameModule *modules;
  i32 nmodules;  // 1 to 8
  const RtFileHash *exefs_sha256;
  i32 nexefs;
  const RtPatchSet *patch_sets;
  i32 npatch_sets;  // at most 16
  u64 patch_page;   // guest address of the 4096-byte patch page
  i32 version;      // 100 (1.0.0) or 180 (1.8.0)
  i32 *fnprof;      // function-entry profiling flag read by the translated code
  u8 *patch_on;     // one on/off byte per patch set, written by the runtime
  const RtImagePatch *image_patches;
  i32 nimage_patches;
};

enum : u32 { RT_GAME_ABI = 2 };
enum : int { RT_GAME_MAX_MODULES = 8, RT_GAME_MAX_PATCH_SETS = 16 };

// The signature of the library's export.
typedef const RtGame *(*RtGameTablesFn)(void);
#define RT_GAME_TABLES_SYMBOL "kzvgame_tables"

// One game sequence node hooked to tell races from menus.
struct RtRaceEvent {
  const char *name;  // null: unused row
  u64 name_slot;     // offset in main of the node's virtual table
  i32 role;
};

// The expected number of init-array entries of one module.
struct RtInitCount {
  const char *name;  // null: unused row
  u64 entries;
};

// Offsets inside the game's main module (relative to its base; 0 = not present) for one game
// version, unless a field says otherwise.
struct RtVersion {
  i32 number;  // 100 or 180
  const char *display;
  u64 qgx_ret;          // return address of the first graphics bootstrap call
  u64 frame_update;     // per-frame update function
  u64 frame_slot;       // virtual-table slot holding frame_update
  u64 game_clock;       // 32-bit frame clock
  u64 zstd_multiframe;  // the game's zstd decoders
  u64 zstd_stream;
  u64 rb_create;  // render-buffer creation and pool functions
  u64 rb_alloc_init;
  u64 rb_pool_new;
  u64 rb_pool_init;
  u64 expheap_create;   // expanding-heap creation
  u64 random_ctor_lr;   // return addresses of the two random-generator constructors
  u64 random_ctor2_lr;
  u64 ui_text_lr;       // return address of the hooked UI text call
  u64 ui_focus_fn;      // UI focus function
  u64 camera_service;   // camera service slot; 0 where the version has none
  RtRaceEvent race_events[16];
  u64 sdk_name_pool;     // offsets in the sdk module: the SDK's sorted graphics procedure names
  u64 sdk_name_offsets;
  u64 sdk_pointers;
  i32 sdk_last_index;
  RtInitCount inits[8];  // expected init-array entries per module, in constructor order
};

// The bound descriptor; binds on first call. Never returns null: a failure is fatal.
const RtGame *rt_game(void);
// The same, but null instead of the end of the process when the game code cannot be bound (no
// game set up, or a library that is damaged or not for this runtime); rt_game then ends the
// process with the reason. Binding is tried once.
const RtGame *rt_game_try(void);
// 1 when the game code is present in the game folder for this runtime (see kzvgame.id).
int rt_game_present(void);
int rt_game_version(void);
// Copies up to max translated modules; returns how many (0 when max <= 0).
int rt_linked_modules(RtModule *out, int max);
void rt_fnprof_set(int on);
// The RtVersion row of the bound game version, chosen once.
const RtVersion *rt_version(void);
// 0 for 0; otherwise main's load base + off.
u64 rt_main_addr(u64 off);
// Checks a descriptor as binding does: null when it may be used, else the reason.
const char *rt_game_check(const RtGame *g);
