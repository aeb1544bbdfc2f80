// The game's wide-screen, camera-service and render-buffer call sites (see desc_main_wide.cpp).
#include <cstring>

#include "core/patch/patch.h"
#include "guest.h"
#include "main_wide.h"

// Width arrives in s0 and height in s1. With the aspect set on, the patch slot's answer is read
// back from s0; otherwise the ratio is w / h, so 1920 and 1080 give about 1.78.
void main_cam_aspect(Cpu *c) {
  GuestSaved saved(c);
  float w, h, a;
  memcpy(&w, &c->v[0][0], 4);
  memcpy(&h, &c->v[1][0], 4);
  if (title_patch(TITLE_SET_ASPECT)) {
    guest_call(c, title_patch_slot(PATCH_ASPECT), title::main::cam_aspect + 0x10);
    memcpy(&a, &c->v[0][0], 4);
  } else {
    a = w / h;
  }
  guest_ref<float>(title::main::cam_aspect_out) = a;
}

// Shared by main_ui_proj and main_ui_text, which differ only in ret, used on the patched path
// alone. Unpatched, the 64 bytes at x0 + 16 are copied to x1, and the two ranges may overlap.
void ui_proj_from(Cpu *c, u64 ret) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_ASPECT)) {
    guest_call(c, title_patch_slot(PATCH_UI_PROJ), ret);
  } else {
    memmove(reinterpret_cast<void *>(c->x[1]), reinterpret_cast<const void *>(c->x[0] + 16), 64);
  }
}

void main_ui_proj(Cpu *c) { ui_proj_from(c, title::main::ui_proj + 0x10); }

namespace {

// The game's own load of a transform's first two rows.
void load_rows(Cpu *c, u64 obj, int lo, int hi) {
  memcpy(c->v[lo], reinterpret_cast<const void *>(obj + 16), 16);
  memcpy(c->v[hi], reinterpret_cast<const void *>(obj + 32), 16);
}

void store_rows(Cpu *c, u64 out, int lo, int hi) {
  memcpy(reinterpret_cast<void *>(out), c->v[lo], 16);
  memcpy(reinterpret_cast<void *>(out + 16), c->v[hi], 16);
}

}  // namespace

// The element is in x20. Both branches must leave the rows in v2 and v3, because the store below
// is common to them.
void main_ui_rows(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_ASPECT)) {
    guest_call(c, title_patch_slot(PATCH_UI_ROWS), title::main::ui_rows + 0x10);
  } else {
    load_rows(c, c->x[20], 2, 3);
  }
  store_rows(c, title::main::ui_rows_out, 2, 3);
}

// Same scheme as main_ui_rows, but with the element in x21 and the rows in v0 and v4.
void main_ui_rows2(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_ASPECT)) {
    guest_call(c, title_patch_slot(PATCH_UI_ROWS2), title::main::ui_rows2 + 0x10);
  } else {
    load_rows(c, c->x[21], 0, 4);
  }
  store_rows(c, title::main::ui_rows2_out, 0, 4);
}

void main_camera_event(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_CAMERA)) {
    guest_call(c, title_patch_slot(PATCH_CAMERA_EVENT), title::main::camera_event + 0x10);
  } else {
    c->x[1] = 0;
    c->x[2] = 0;
    guest_call(c, title::main::plt_create_system_event, title::main::camera_event + 0x18);
  }
}

void main_camera_request(Cpu *c) {
  GuestSaved saved(c);
  const u64 entry = c->x[0];
  const u64 service = guest_ref<u64>(title::main::camera_service);
  c->x[0] = service;
  // The entry is an index, not an offset: entry 3 calls the pointer 24 bytes into the service's
  // table.
  guest_call(c, guest_ref<u64>(guest_ref<u64>(service) + 8 * entry), title::main::camera_request + 0x14);
}

void main_rb_setup(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_SHADOW)) {
    guest_call(c, title_patch_slot(PATCH_SHADOW_POOL), title::main::rb_setup + 0x10);
  } else {
    // A direct C++ call sets no guest return address, so x30 is filled in by hand.
    c->x[30] = title::main::rb_setup + 0x18;
    main_rb_alloc_init(c);
  }
}

void main_rb_make(Cpu *c) {
  GuestSaved saved(c);
  if (title_patch(TITLE_SET_SHADOW)) {
    guest_call(c, title_patch_slot(PATCH_SHADOW_RB), title::main::rb_make + 0x10);
  } else {
    c->x[30] = title::main::rb_make + 0x18;
    main_rb_create(c);
  }
}

// The count sits at byte 64, right after the eight words, so n must not exceed 8. Later calls
// overwrite the arguments; only the count accumulates, and main_rb_create builds its handle from
// it.
void record_call(Cpu *c, u64 calls, int n) {
  for (int i = 0; i < n; ++i) guest_ref<u64>(calls + 8 * i) = c->x[i];
  ++guest_ref<u64>(calls + 64);
}
