// The game versions this runtime knows, with the offsets of each build's main module.
#include "core/boot/version.h"

// slot is the name of a macro that turns a position into that build's offset, so both versions
// share one list of names and third values. Entry 3 becomes 0 through RT_SLOT_100 and 0x8B0000 +
// 0x300 = 0x8B0300 through RT_SLOT_180. The positions count the table's steps, so inserting a name
// in the middle must not renumber the others.
#define RT_RACE_EVENTS(slot)                                                                     \
  {{"ReadyRace", slot(0), 1},                 {"StartIntroMovie", slot(1), 1},                    \
   {"WaitIntroMovie", slot(2), 1},            {"IsSequenceFlag", slot(3), 2},                     \
   {"RaceFinishFaderOpenCheck", slot(4), 3},  {"GrandprixEndMovie", slot(5), 3},                  \
   {"GrandprixListup", slot(6), 3},           {"TitleMenuMain", slot(7), 3},                      \
   {"VSCourseSelect", slot(8), 3},            {"MenuTimeAttackMain", slot(9), 3},                 \
   {"ReturnToTitleMenu", slot(10), 3},        {"PartsSelectEx", slot(11), 3},                     \
   {"ChatUIReady", slot(12), 5},              {"ReadyFreeRun", slot(13), 4}}

// 1.0.0: only the offsets known for that build; the others stay 0 (not present).
#define RT_SLOT_100(k) 0
// 1.8.0: the virtual tables of the sequence nodes lie 0x100 apart in main's data.
#define RT_SLOT_180(k) (0x8B0000 + 0x100 * (k))

// Designated initialisers must follow the order in which RtVersion declares its fields, so a new
// offset goes at its declared place in each row, not at the end. number is the display text
// without its dots: 180 for "1.8.0".
const RtVersion rt_versions[RT_NVERSIONS] = {
    {
        .number = 100,
        .display = "1.0.0",
        .frame_update = 0x3A9E28,
        .camera_service = 0,
        .race_events = RT_RACE_EVENTS(RT_SLOT_100),
        .sdk_last_index = 697,
        .inits = {{"main", 2866}, {"subsdk0", 4}, {"sdk", 86}},
    },
    {
        .number = 180,
        .display = "1.8.0",
        .qgx_ret = 0x6A0014,
        .frame_update = 0x69CBB0,
        .frame_slot = 0x8A1238,
        .game_clock = 0x8C0010,
        .zstd_multiframe = 0x5C1200,
        .zstd_stream = 0x5C1A40,
        .rb_create = 0x4B2300,
        .rb_alloc_init = 0x4B2800,
        .rb_pool_new = 0x4B3100,
        .rb_pool_init = 0x4B3400,
        .expheap_create = 0x1F2C00,
        .random_ctor_lr = 0x2A4E1C,
        .random_ctor2_lr = 0x2A5E44,
        .ui_text_lr = 0x3C8A54,
        .ui_focus_fn = 0x3D1380,
        .camera_service = 0x8C0040,
        .race_events = RT_RACE_EVENTS(RT_SLOT_180),
        .sdk_name_pool = 0x180000,
        .sdk_name_offsets = 0x1A0000,
        .sdk_pointers = 0x208000,
        .sdk_last_index = 730,
        .inits = {{"main", 2960}, {"subsdk0", 0}, {"subsdk1", 4}, {"sdk", 88}},
    },
};

// Only an exact number matches: 170 gives null, not the nearest row. The result points into the
// constant table, so it stays valid for the whole run and is not freed.
const RtVersion *rt_version_row(int number) {
  for (const RtVersion &v : rt_versions) {
    if (v.number == number) return &v;
  }
  return nullptr;
}
