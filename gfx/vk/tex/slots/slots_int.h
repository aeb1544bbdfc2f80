// The texture slot table and its side tables, shared by the files of the slots folder and their
// tests.
#pragma once

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

// Texture ids are 0..0xFFFFF; the table starts at 1024 slots and doubles until it covers an id.
enum : u32 { TEX_SLOT_IDS = 0x100000, TEX_SLOT_FIRST = 1024 };

struct TexSlot {
  Tex *ce;          // cached entry, or null
  u32 cgen;         // address generation the cache was made under
  u32 cepoch;       // submit epoch of the last freshness check through this slot; 0 none yet
  view_t cview;     // the view to use with ce
  u8 chas_view;     // cview is meaningful
  u8 used;          // registered
  u8 has_view;      // v was registered
  view_t v;         // the registered view
  tex_t t;          // the registered record
};

extern TexSlot *tslots GUARDED_BY(tex_lock);
extern u32 ntslots GUARDED_BY(tex_lock);
// One value per possible id, allocated at the first registration and read without the lock:
// sinfo = registration serial << 16 | address-generation bucket of the registered address;
// schk = submit epoch << 32 | address generation under which the slot was last checked fresh.
extern std::atomic<u64 *> sinfo;
extern std::atomic<u64 *> schk;
// Registration serial, incremented per registration, never 0 once registered.
extern std::atomic<u32> reg_serial;

// Logs once per id (at most 32 ids): the slot was never registered (slot null) or has no image.
void unresolved_note(int id, const TexSlot *slot) REQUIRES(tex_lock);
// Collects, per frame, lookups of a slot registered after the recorded submission was made.
void late_note(int id, const TexSlot *slot) REQUIRES(tex_lock);

// The freshness check a lookup runs once per submit epoch (make_fresh_snap); tests count it.
extern void (*tex_slot_fresh)(Tex *e);

// Each file's own part of the reset below.
void slot_notes_reset(void);
void slot_submit_reset(void);
// Tests: forgets every slot, the side tables, the notes and the counters.
void tex_slots_test_reset(void);
