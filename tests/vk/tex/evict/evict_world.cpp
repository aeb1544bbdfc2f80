/*
 * Drives the texture registry directly for the eviction tests, taking its lock around each access.
 * start has to run before any entry is made: it brings up the device, installs the texture hooks
 * and records destroyed handles in noted, where destroyed looks them up.
 */
#include "tests/vk/tex/evict/evict_world.h"

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/evict/vk_tex_evict.h"
#include "gfx/vk/tex/install/vk_tex_install.h"

std::mutex EvictWorld::noted_lock;
std::set<u64> EvictWorld::noted;

void EvictWorld::start(void) {
  up();
  vk_tex_install();
  vk_hooks.destroy_note = [](u64 h) {
    std::lock_guard<std::mutex> g(noted_lock);
    noted.insert(h);
  };
  {
    std::lock_guard<std::mutex> g(noted_lock);
    // The set is static and outlives a test, and a driver may reuse handle values.
    noted.clear();
  }
  evict_test_reset();
}

void EvictWorld::TearDown() {
  vk_mem_recording(0);
  ImageWorld::TearDown();  // the memory shutdown ends every entry through the texture hooks
  epoch(1);
  evict_test_reset();
}

tex_t EvictWorld::rgba(u32 w, u32 h, u64 mem, int mirrored) {
  tex_t t = texture(1, 37, w, h, 1, 1, mem);
  t.has_layout = (u8)mirrored;
  return t;
}

Tex *EvictWorld::entry(const tex_t &t) {
  tex_lock_enter();
  Tex *e = entry_of(&t);
  tex_lock_leave();
  return e;
}

// The entry is appended before the sweep, which may drop e itself, so callers copy the key first
// if they need it afterwards.
void EvictWorld::let_go(Tex *e) {
  tex_lock_enter();
  e->released = 1;
  nreleased++;
  rel_append(e);
  sweep_released();
  tex_lock_leave();
}

bool EvictWorld::alive(const TexKey &key) {
  tex_lock_enter();
  const bool found = qgx_hm_get(&tex_reg.by_key, &key) != nullptr;
  tex_lock_leave();
  return found;
}

void EvictWorld::end_all(void) {
  vk_texture_shutdown();
  settle();
}

void EvictWorld::epoch(u32 value) { tex_submit_epoch.store(value); }

bool EvictWorld::destroyed(VkImage image) {
  std::lock_guard<std::mutex> g(noted_lock);
  return noted.count((u64)image) != 0;
}
