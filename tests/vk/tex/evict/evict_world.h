// Texture entries as the registry keeps them (found or made through entry_of, linked in its maps),
// released the way the front end releases them, on the software driver with validation on and
// every texture entry point installed; the memory code's shutdown ends them all.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "gfx/vk/tex/evict/evict_int.h"
#include "tests/vk/tex/image/image_world.h"

class EvictWorld : public ImageWorld {
 protected:
  void TearDown() override;
  // The device with the texture hooks installed, the eviction settings read afresh.
  void start(void);

  // A 2D RGBA8 texture at a CPU storage address; mirrored ones carry packaged texels.
  static tex_t rgba(u32 w, u32 h, u64 mem, int mirrored);
  // The registry's entry of t, made on first sight.
  static Tex *entry(const tex_t &t);
  // Released as the front end releases a texture: onto the list, then the sweep.
  static void let_go(Tex *e);
  // Whether the registry still holds the entry of key.
  static bool alive(const TexKey &key);
  // Destroys every texture and collects what the GPU has passed.
  static void end_all(void);
  // The submit epoch the slots would have advanced to.
  static void epoch(u32 value);

  // Images destroyed so far (through the memory code's deferred destruction).
  static bool destroyed(VkImage image);
  static std::mutex noted_lock;
  static std::set<u64> noted;
};
