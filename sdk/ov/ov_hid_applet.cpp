// The controller-support applet: the console's screen where players pick up controllers. The PC
// has no such screen; it answers at once with the players whose pads are connected, and tells
// the player on screen when too few are.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "input/input_players.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_rows.h"
#include "ui/text/ui_text.h"

namespace {

constexpr int kNoticeSeconds = 8;
constexpr size_t kNoticeMax = 256;

struct SupportResult {
  int8_t players;
  u8 pad[3];
  u32 selected;  // the controller id chosen
};
static_assert(sizeof(SupportResult) == 8, "the game's 8-byte result record");

// The catalog's text is a format with the two counts.
void notice(int need, int have) {
  char text[kNoticeMax];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof text, menu_text(UI_NOTICE_PADS_MISSING), need, have);
#pragma clang diagnostic pop
  menu_notice(text, kNoticeSeconds);
}

void show_controller_support(Cpu *c) {
  SupportResult *out = arg_p<SupportResult>(c, 0);
  const u8 *arg = arg_p<const u8>(c, 1);
  if (!arg) rt_fatal("vz::hid::ShowControllerSupport: null argument");
  int lo = (int8_t)arg[0], hi = (int8_t)arg[1];
  u32 mask = input_player_mask();
  int max = hi >= 1 && hi <= INPUT_MAX_PLAYERS ? hi : INPUT_MAX_PLAYERS;
  int have = 0;
  while (have < max && (mask >> have & 1)) have++;
  int need = lo < 2 ? 1 : lo;
  int players = have >= need ? have : 0;
  if (players > 0) hid_applet_done(players != 1);
  hid_log("hid: controller applet asks for %d-%d players, %d with a controller: %d players%s", lo, hi,
          have, players, players ? "" : " (connect more controllers: the game takes it as closed)");
  if (!players) notice(need, have);
  if (out) {
    SupportResult r{};
    r.players = (int8_t)players;
    r.selected = hid_handheld() && !hid_multi() ? HID_ID_HANDHELD : 0;
    memcpy(out, &r, sizeof r);
  }
  ret_x(c, 0);
}

}  // namespace

HOST_OVERRIDE(ov_sym::hid_ShowControllerSupport, show_controller_support);
