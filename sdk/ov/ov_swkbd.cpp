// The game's software keyboard, which asks the player for a name. The answer comes from the
// settings (a fixed text or a cancel), or the game's initial text, or the default name of the UI
// texts; it is always cleaned of the characters the game disallows, cut to the game's limits and
// handed back in the encoding the game asked for.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "input/input_players.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_swkbd.h"
#include "ui/text/ui_text.h"

namespace {

// Offsets in the game's keyboard argument.
enum : size_t {
  KB_TYPE = 0,
  KB_DISABLED = 28,
  KB_HEADER = 36,
  KB_SUB = 166,
  KB_GUIDE = 424,
  KB_MAX_LEN = 940,
  KB_MIN_LEN = 944,
  KB_PASSWORD = 948,
  KB_UTF8 = 957,
  KB_INIT_OFF = 960,
  KB_INIT_LEN = 964,
  KB_WORK = 1304,
  KB_WORK_SIZE = 1312,
};
constexpr u32 KB_TYPE_NUMPAD = 1;
constexpr size_t kAnswerUnits = 1000;

PlatMutex one;  // one keyboard at a time
SwkbdRequest req GUARDED_BY(one);
u16 text[kAnswerUnits + 1] GUARDED_BY(one);  // the answer
char prompt8[1024] GUARDED_BY(one), shown[4200] GUARDED_BY(one);  // for the log line

template <typename T>
T field(const u8 *arg, size_t off) {
  T v;
  memcpy(&v, arg + off, sizeof v);
  return v;
}

// Up to max units of a 0-terminated UTF-16 text of the argument into out; the count.
size_t text_at(const u8 *arg, size_t off, size_t max, u16 *out) {
  size_t n = 0;
  while (n < max) {
    u16 u = field<u16>(arg, off + 2 * n);
    if (!u) break;
    out[n++] = u;
  }
  out[n] = 0;
  return n;
}

size_t units(const u16 *t) {
  size_t n = 0;
  while (t[n]) ++n;
  return n;
}

void show_keyboard(Cpu *c) NO_THREAD_SAFETY_ANALYSIS {
  u8 *out = arg_p<u8>(c, 0);
  const u8 *arg = arg_p<const u8>(c, 1);
  char where[96];
  ldr_describe(c->x[30] - 4, where, sizeof where);
  if (!out || !arg) rt_fatal("vz::swkbd::ShowKeyboard from %s: null argument", where);

  const char *answer = cfg_get("KZV_SWKBD_ANSWER");
  int away = kern_core_away();
  plat_mutex_lock(&one);
  memset(&req, 0, sizeof req);

  i32 max = field<i32>(arg, KB_MAX_LEN), min = field<i32>(arg, KB_MIN_LEN);
  req.max_len = max >= 1 && max <= SWKBD_MAX_UNITS ? max : SWKBD_MAX_UNITS;
  req.min_len = min < 0 ? 0 : min > req.max_len ? req.max_len : min;
  req.password = field<u8>(arg, KB_PASSWORD) != 0;
  req.numeric = field<u32>(arg, KB_TYPE) == KB_TYPE_NUMPAD;
  req.disabled = field<u32>(arg, KB_DISABLED);
  int utf8 = field<u8>(arg, KB_UTF8) != 0;

  if (!text_at(arg, KB_HEADER, 64, req.prompt) && !text_at(arg, KB_GUIDE, 256, req.prompt))
    text_at(arg, KB_SUB, 128, req.prompt);

  // The initial text: the game's, when the work buffer really holds it, else the default name.
  i64 init_off = field<i32>(arg, KB_INIT_OFF), init_len = field<i32>(arg, KB_INIT_LEN);
  u64 work = field<u64>(arg, KB_WORK), work_size = field<u64>(arg, KB_WORK_SIZE);
  size_t n = 0;
  if (init_off >= 0 && init_len > 0 && work && work_size >= (u64)init_off + 2 * (u64)init_len) {
    const u8 *src = reinterpret_cast<const u8 *>(work) + init_off;
    i64 take = init_len < SWKBD_MAX_UNITS ? init_len : SWKBD_MAX_UNITS;
    while ((i64)n < take) {
      u16 u;
      memcpy(&u, src + 2 * n, sizeof u);
      if (!u) break;
      req.initial[n++] = u;
    }
    req.game_initial = n > 0;
  }
  if (!req.game_initial) n = swkbd_utf8_to_utf16(ui_text(UI_SWKBD_DEFAULT_NAME), req.initial, SWKBD_MAX_UNITS);
  n = swkbd_clean(req.initial, n, (size_t)req.max_len, req.disabled, req.numeric);
  req.initial[n] = 0;

  size_t len = 0;
  bool cancelled = false, from_setting = answer && *answer;
  if (from_setting && !strcmp(answer, "<cancel>")) {
    cancelled = true;
  } else if (from_setting && !strcmp(answer, "<initial>")) {
    memcpy(text, req.initial, (n + 1) * sizeof(u16));
    len = n;
  } else if (from_setting) {
    len = swkbd_utf8_to_utf16(answer, text, kAnswerUnits);
  } else {
    input_block(1);
    cancelled = !text_entry_run(&req, text, kAnswerUnits, &len);
    input_block(0);
  }
  if (!cancelled) {
    len = swkbd_clean(text, len, (size_t)req.max_len, req.disabled, req.numeric);
    if (len < (size_t)req.min_len) cancelled = true;
  }
  if (cancelled) len = 0;
  text[len] = 0;

  u64 buf = field<u64>(out, 0), size = field<u64>(out, 8);
  if (buf && size) {
    if (utf8) {
      swkbd_utf16_to_utf8(text, len, reinterpret_cast<char *>(buf), size);
    } else if (size > 1) {
      size_t keep = len < size / 2 - 1 ? len : size / 2 - 1;
      // Never the first half of a pair without its second.
      if (keep && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
      u16 *dst = reinterpret_cast<u16 *>(buf);
      memcpy(dst, text, keep * sizeof(u16));
      dst[keep] = 0;
    }
  }

  swkbd_utf16_to_utf8(req.prompt, units(req.prompt), prompt8, sizeof prompt8);
  if (cancelled)
    snprintf(shown, sizeof shown, "cancelled");
  else if (req.password)
    snprintf(shown, sizeof shown, "(password, %zu units, not logged)", len);
  else {
    shown[0] = '"';
    size_t w = swkbd_utf16_to_utf8(text, len, shown + 1, sizeof shown - 2);
    shown[w + 1] = '"';
    shown[w + 2] = 0;
  }
  rt_log("swkbd: from %s: \"%s\" (%d-%d units, disabled keys %#x, %s out, %s start)%s -> %s", where, prompt8, req.min_len,
         req.max_len, req.disabled, utf8 ? "UTF-8" : "UTF-16", req.game_initial ? "game" : "default",
         from_setting ? " [KZV_SWKBD_ANSWER]" : "", shown);
  plat_mutex_unlock(&one);
  kern_core_back(&away);
  ret_x(c, cancelled ? SWKBD_CANCELED : 0);
}

}  // namespace

HOST_OVERRIDE(ov_sym::swkbd_ShowKeyboard, show_keyboard);
