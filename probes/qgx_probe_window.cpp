// --probe-qgx window group: the builder, Initialize with the texture group's textures, a few
// paced frames on the null back end and the crop.
#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "probes/qgx_probe_int.h"

namespace qprobe {

namespace {

Obj<64> winb;  // the window builder

bool crop_is(i32 x, i32 y, i32 w, i32 h) {
  QGXrectangle r = {-1, -1, -1, -1};
  call("qgxWindowGetCrop", {O.win.a(), A(&r)});
  return r.x == x && r.y == y && r.width == w && r.height == h;
}

}  // namespace

void probe_window(void) {
  const u64 b = winb.a(), w = O.win.a(), t1 = O.tex1.a(), t2 = O.tex2.a();
  call("qgxWindowBuilderSetDevice", {b, O.dev.a()});
  call("qgxWindowBuilderSetDefaults", {b});
  check(call("qgxWindowBuilderGetDevice", {b}) == O.dev.a() && call("qgxWindowBuilderGetPresentInterval", {b}) == 1,
        "window builder defaults keep the device, interval 1");
  const u64 list[2] = {t1, t2};
  call("qgxWindowBuilderSetTextures", {b, 2, A(list)});
  call("qgxWindowBuilderSetNativeWindow", {b, 0x5157});
  call("qgxWindowBuilderSetPresentInterval", {b, 0});
  check(call("qgxWindowBuilderGetNumTextures", {b}) == 2 && call("qgxWindowBuilderGetTexture", {b, 1}) == t2 &&
            call("qgxWindowBuilderGetTexture", {b, 2}) == 0 && call("qgxWindowBuilderGetNumActiveTextures", {b}) == 2 &&
            call("qgxWindowBuilderGetNativeWindow", {b}) == 0x5157,
        "window builder textures");

  check(call_b("qgxWindowInitialize", {w, b}), "WindowInitialize");
  check(call("qgxWindowGetNumTextures", {w}) == 2 && call("qgxWindowGetNumActiveTextures", {w}) == 2 &&
            call("qgxWindowGetPresentInterval", {w}) == 0 && call("qgxWindowGetNativeWindow", {w}) == 0x5157,
        "window fields");
  check(crop_is(0, 0, 40, 128), "without a crop, GetCrop is the first texture's size");
  call("qgxWindowSetCrop", {w, 2, 4, 32, 64});
  check(crop_is(2, 4, 32, 64), "WindowSetCrop");
  call("qgxWindowSetCrop", {w, 0, 0, 0, 0});

  // Interval 0 still paces at one 60th: four frames wait about two periods in all.
  const u64 frames = gfx_stats().frames;
  bool order = true;
  for (int k = 0; k < 4; ++k) {
    i32 index = -1;
    check(call("qgxWindowAcquireTexture", {w, O.syncs.a(), A(&index)}) == 0, "acquire result");
    order = order && index == k % 2;
    call("qgxQueuePresentTexture", {O.queue.a(), w, (u64)index});
  }
  const win_t *rec = O.win.rec<win_t>();
  check(order, "acquires go round the two textures");
  check(O.syncs.rec<sync_t>()->fenced == QGX_SYNC_ACQUIRED, "the acquire's sync is signalled");
  check(rec->presents == 4 && gfx_stats().frames == frames + 4, "four presents (%llu), frames %llu -> %llu",
        (unsigned long long)rec->presents, (unsigned long long)frames, (unsigned long long)gfx_stats().frames);
  check(rec->avail[1] > rec->avail[0] && rec->pace != 0, "presents are paced");
  call("qgxWindowFinalize", {w});
  n_objects += 2;
}

const char *const needs_window[] = {
    "qgxWindowBuilderSetDevice",      "qgxWindowBuilderSetDefaults",       "qgxWindowBuilderGetDevice",
    "qgxWindowBuilderGetPresentInterval", "qgxWindowBuilderSetTextures",   "qgxWindowBuilderSetNativeWindow",
    "qgxWindowBuilderSetPresentInterval", "qgxWindowBuilderGetNumTextures", "qgxWindowBuilderGetTexture",
    "qgxWindowBuilderGetNumActiveTextures", "qgxWindowBuilderGetNativeWindow", "qgxWindowInitialize",
    "qgxWindowGetNumTextures",        "qgxWindowGetNumActiveTextures",     "qgxWindowGetPresentInterval",
    "qgxWindowGetNativeWindow",       "qgxWindowGetCrop",                  "qgxWindowSetCrop",
    "qgxWindowAcquireTexture",        "qgxQueuePresentTexture",            "qgxWindowFinalize",
    nullptr};

}  // namespace qprobe
