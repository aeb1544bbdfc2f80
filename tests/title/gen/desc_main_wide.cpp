// The game's wide-screen, camera-service and render-buffer call sites: each takes its patch-page
// detour while its set is on and does the game's own work otherwise, and records what it got in
// exported data for the tests.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_main_wide(Title &t) {
  TitleModule &m = t.main;
  // The camera's aspect ratio from width and height (v0, v1); the result as a float.
  m.fn("cam_aspect", "main_cam_aspect", "kzt_cam_aspect", 16);
  m.object(DATA, "cam_aspect_out", 4, 4, 0, "kzt_cam_aspect_out");
  // A 2D projection copied from an element (x0, transform 16 bytes in) to a destination (x1).
  m.fn("ui_proj", "main_ui_proj", "kzt_ui_proj", 16);
  // A transform's first two rows loaded into vector registers: from x20 into v2 and v3, from x21
  // into v0 and v4; the four registers stored as they came back.
  m.fn("ui_rows", "main_ui_rows", "kzt_ui_rows", 16);
  m.fn("ui_rows2", "main_ui_rows2", "kzt_ui_rows2", 16);
  m.object(DATA, "ui_rows_out", 32, 16, 0, "kzt_ui_rows_out");
  m.object(DATA, "ui_rows2_out", 32, 16, 0, "kzt_ui_rows2_out");
  // The camera service's system event (x0), and a request to the service: entry x0 of its
  // virtual table.
  m.plt("_ZN2vz2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb", "plt_create_system_event");
  m.fn("camera_event", "main_camera_event", "kzt_camera_event", 16);
  m.fn("camera_request", "main_camera_request", "kzt_camera_request", 16);
  // The render-buffer allocator with its slot array, its set-up (x0 the allocator) and the
  // creation of a render buffer (x0 its description).
  m.object(DATA, "rb_allocator", 0x2A98, 16, 0, "kzt_rb_allocator");
  m.object(DATA, "rb_slots", 8 * 4, 8, 0, "kzt_rb_slots");
  m.fn("rb_setup", "main_rb_setup", "kzt_rb_setup", 16);
  m.fn("rb_make", "main_rb_make", "kzt_rb_make", 16);
  // The arguments the game's render-buffer and heap functions were last called with, and how
  // often: each is 8 words of arguments and a count.
  for (const char *f : {"rb_create", "rb_alloc_init", "rb_pool_new", "rb_pool_init", "expheap_create"}) {
    m.object(DATA, std::string(f) + "_calls", 8 * 9, 8, 0, std::string("kzt_") + f + "_calls");
  }
  // The heap and pool objects the game's functions hand out.
  m.object(DATA, "rb_heap", 64, 16, 0, "kzt_rb_heap");
  m.object(DATA, "rb_pool", 0x58, 16, 0, "kzt_rb_pool");
}
