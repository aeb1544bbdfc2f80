// --probe-services: controllers as the game reads them (two virtual gamepads stand in for pads),
// the controller-support applet, vibration handles and values, six-axis handles and states, and
// the motion fusion behind them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "input/input_motion.h"
#include "input/input_players.h"
#include "platform/plat_proc.h"
#include "probes/ov_probe_int.h"
#include "sdk/ov/ov_oe.h"

namespace ovp {

namespace {

// Bit 0 of the attribute word, which the cases read at byte 32 of a state record.
constexpr u32 ATTR_CONNECTED = 1;
constexpr u64 STATE_SIZE = 40;  // DextraState

// Four floats with no padding, 16 bytes, so an array of them can be handed to the guest as it is
// and same can compare the bytes.
struct Vib {
  float amp_low, freq_low, amp_high, freq_high;
};

// The services take ids and handles by pointer, so each value needs a guest block of its own.
// Every call allocates a new one.
u32 *id_of(u32 id) {
  u32 *p = galloc<u32>(4);
  *p = id;
  return p;
}

u64 style_set(u32 id) { return call("hid.GetDextraStyleSet", {ga(id_of(id))}); }

// The comparisons are exact because a resting state is a set of fixed values, not a measurement:
// gravity of -1 on z, no rotation, and the identity matrix. The angle is not looked at.
bool at_rest(const MotionState &s) {
  static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (s.attributes != 0 || s.sampling != 0) return false;
  if (s.acc[0] != 0 || s.acc[1] != 0 || s.acc[2] != -1) return false;
  for (float g : s.gyro)
    if (g != 0) return false;
  for (int i = 0; i < 9; ++i)
    if (s.dir[i] != kIdentity[i]) return false;
  return true;
}

// The id and style bit that player 1 must have in the current mode: 0x20 and 2 when handheld,
// otherwise 0 and 1.
struct Player1 {
  u32 id;
  u64 style;
};

// Asks for player 1's state in five controller kinds. Each must return one record, but just the
// kind that matches the player's style may be marked connected.
void cases_states(const Player1 &p) {
  static const struct {
    const char *key;
    u64 style;  // the style a connected answer of this kind stands for (0: never connected)
  } kKinds[] = {
      {"hid.GetDextraStates.FullKey", 1},   {"hid.GetDextraStates.Handheld", 2},
      {"hid.GetDextraStates.TandrelDual", 0}, {"hid.GetDextraStates.TandrelLeft", 0},
      {"hid.GetDextraStates.TandrelRight", 0},
  };
  int connected = 0, returned = 0;
  bool buttons = false;
  for (const auto &k : kKinds) {
    u8 *st = galloc(STATE_SIZE);
    // 0x55 has bit 0 set, so a record the call leaves unwritten reads as connected with buttons
    // held and fails below.
    memset(st, 0x55, STATE_SIZE);
    u64 n = call(k.key, {ga(st), 1, ga(id_of(p.id))});
    returned += n == 1;
    u32 attr;
    u64 b;
    memcpy(&attr, st + 32, 4);
    memcpy(&b, st + 8, 8);
    bool conn = (attr & ATTR_CONNECTED) != 0;
    connected += conn;
    buttons = buttons || b != 0;
    // Kinds that are rightly unconnected get no check of their own and are covered by the totals
    // below. With style 1, a connected Handheld answer is checked and fails, since 2 is not 1.
    // Style 0 never equals p.style, so a connected Tandrel answer fails too.
    if (k.style == p.style || conn) check(n == 1 && conn == (k.style == p.style), "%s reports a connected controller", k.key);
  }
  check(returned == 5 && connected == 1 && !buttons, "controller states: %d connected", connected);
  u8 *st = galloc(STATE_SIZE);
  check(call("hid.GetDextraStates.FullKey", {ga(st), 0, ga(id_of(p.id))}) == 0, "zero states requested");
}

// ShowControllerSupport with min..max players: the result's players and selected id.
void applet(int min, int max, int8_t *players, u32 *selected, u64 *r) {
  u8 *arg = galloc(64);
  arg[0] = (u8)min;
  arg[1] = (u8)max;
  u8 *res = galloc(8);
  // Without a write, players would read as 85 and selected as 0x55555555, neither of which a case
  // expects.
  memset(res, 0x55, 8);
  *r = call("hid.ShowControllerSupport", {ga(res), ga(arg)});
  *players = (int8_t)res[0];
  memcpy(selected, res + 4, 4);
}

// The order of the applet calls matters: the 2-4 player run is what must leave player 2 connected,
// and the one-player run then has to hand back player 1's own id.
void cases_applet(const Player1 &p) {
  // Mask 3 is bits 0 and 1, the two pads that cases_hid asked for through KZV_VIRTUAL_PADS.
  check(input_player_mask() == 3, "two virtual gamepads: player mask %#x", input_player_mask());
  // In handheld mode player 1 uses id 0x20 and id 1 has no style until the applet has run;
  // otherwise the second pad already holds id 1.
  check(style_set(1) == (ov_handheld() ? 0u : 1u), "player 2 before the applet: style set");
  int8_t players;
  u32 selected;
  u64 r;
  // Two pads cannot satisfy a minimum of three. The call still returns 0, and the shortage shows
  // as a player count of 0.
  applet(3, 4, &players, &selected, &r);
  check((u32)r == 0, "controller support applet %d-%d", 3, 4);
  check(players == 0, "the applet for 3-4 players with 2 controllers answered players");
  applet(2, 4, &players, &selected, &r);
  check((u32)r == 0 && players == 2, "controller support applet %d-%d", 2, 4);
  check(selected == 0, "the applet for 2-4 players: selected %#x", selected);
  u8 *st = galloc(STATE_SIZE);
  u64 n = call("hid.GetDextraStates.FullKey", {ga(st), 1, ga(id_of(1))});
  check(style_set(1) == 1 && n == 1, "player 2 after the applet");
  u32 attr;
  memcpy(&attr, st + 32, 4);
  check(attr & ATTR_CONNECTED, "player 2 is not connected after the applet");
  applet(1, 1, &players, &selected, &r);
  check((u32)r == 0 && players == 1, "controller support applet %d-%d", 1, 1);
  check(selected == p.id, "the one-player applet: selected %#x", selected);
}

struct Handles {
  u32 vib[2];
  u32 six;
};

Handles cases_handles(const Player1 &p) {
  Handles h = {};
  u32 *out = galloc<u32>(16);
  u64 n = call("hid.GetVibrationDeviceHandles", {ga(out), 2, ga(id_of(p.id)), p.style});
  // A full-key player with id 0 gives 0x3, so the handles are 0x3, 0x10003 and, for six-axis,
  // 0x20003. Handheld id 0x20 gives 0x2004, 0x12004 and 0x22004.
  u32 first = (p.id << 8) + (ov_handheld() ? 4 : 3);
  h.vib[0] = out[0];
  h.vib[1] = out[1];
  check(n == 2 && out[0] == first && out[1] == first + 0x10000, "vibration handles %#x %#x", out[0], out[1]);
  u32 *six = galloc<u32>(16);
  n = call("hid.GetSixAxisSensorHandles", {ga(six), 2, ga(id_of(p.id)), p.style});
  h.six = six[0];
  check(n == 1 && six[0] == first + 0x20000, "six-axis handle %#x", six[0]);
  u32 *pair = galloc<u32>(16);
  n = call("hid.GetVibrationDeviceHandles", {ga(pair), 2, ga(id_of(0)), 4});
  check(n == 2 && pair[0] == 0x5 && pair[1] == 0x10005, "Tandrel pair vibration handles %#x %#x (SDK: 0x5 0x10005)",
        pair[0], pair[1]);

  // The two variables are changed below, so their values are kept first. An empty value counts as
  // not set, and is put back by removing the variable.
  char saved_rumble[64], saved_motion[64];
  bool had_rumble = plat_getenv("KZV_RUMBLE", saved_rumble, sizeof saved_rumble) > 0;
  bool had_motion = plat_getenv("KZV_MOTION", saved_motion, sizeof saved_motion) > 0;
  setenv_or_clear("KZV_RUMBLE", "0");
  u32 *rec = galloc<u32>(16);
  // The marker shows that a call answering 0 handles also leaves the caller's array alone.
  rec[0] = rec[1] = 0xdead;
  n = call("hid.GetVibrationDeviceHandles", {ga(rec), 2, ga(id_of(p.id)), p.style});
  check(n == 0 && rec[0] == 0xdead && rec[1] == 0xdead, "KZV_RUMBLE=0 still reports vibration handles");
  setenv_or_clear("KZV_MOTION", "0");
  u32 *six2 = galloc<u32>(16);
  n = call("hid.GetSixAxisSensorHandles", {ga(six2), 2, ga(id_of(p.id)), p.style});
  // Unlike rumble, switching motion off must not take the handle away: the same value has to come
  // back.
  check(n == 1 && six2[0] == h.six, "KZV_MOTION=0 drops the six-axis handle %#x", six2[0]);
  // Put back before returning, so the vibration and six-axis cases that follow run with the
  // settings the probe was started with.
  setenv_or_clear("KZV_RUMBLE", had_rumble ? saved_rumble : "");
  setenv_or_clear("KZV_MOTION", had_motion ? saved_motion : "");
  return h;
}

// Compares bytes, not numbers: a value must come back exactly as sent, and 0.0 against -0.0 would
// count as different.
bool same(const Vib &a, const Vib &b) { return memcmp(&a, &b, sizeof a) == 0; }

void cases_vibration(const Handles &h) {
  u32 *h0 = id_of(h.vib[0]), *h1 = id_of(h.vib[1]);
  u64 r0 = call("hid.InitializeVibrationDevice", {ga(h0)});
  u64 r1 = call("hid.InitializeVibrationDevice", {ga(h1)});
  check((u32)r0 == 0 && (u32)r1 == 0, "InitializeVibrationDevice");
  Vib *v = galloc<Vib>(16), *got = galloc<Vib>(16);
  *v = {0, 100, 0, 400};
  u64 rs = call("hid.SendVibrationValue", {ga(h0), ga(v)});
  // Mind the argument order: SendVibrationValue takes the handle first, GetActualVibrationValue
  // the output first.
  u64 rg = call("hid.GetActualVibrationValue", {ga(got), ga(h0)});
  check((u32)rs == 0 && (u32)rg == 0 && same(*got, *v), "the actual value is not the one sent");
  u32 *hs = galloc<u32>(8);
  hs[0] = h.vib[0];
  hs[1] = h.vib[1];
  // galloc counts bytes, so 32 is room for two values. They differ, so reading 150 and 300 back
  // from the right device proves that the batch was not given to it in the wrong order.
  Vib *vs = galloc<Vib>(32);
  vs[0] = {0, 100, 0, 400};
  vs[1] = {0, 150, 0, 300};
  rs = call("hid.SendVibrationValues", {ga(hs), ga(vs), 2});
  rg = call("hid.GetActualVibrationValue", {ga(got), ga(h1)});
  check((u32)rs == 0 && (u32)rg == 0 && same(*got, vs[1]), "a batch does not reach the right device");
  u32 *info = galloc<u32>(8);
  info[0] = info[1] = 9;
  u64 r = call("hid.GetVibrationDeviceInfo", {ga(info), ga(h1)});
  check((u32)r == 0 && info[0] == 1 && info[1] == 2, "right device info %u/%u", info[0], info[1]);
  u8 *mounted = galloc(8);
  u64 ra = call("hid.IsVibrationDeviceMounted", {ga(mounted), ga(h0)});
  bool first = mounted[0] == 1;
  // 0x5 is the first handle of the Tandrel pair for id 0, a style player 1 does not have, so it
  // must read as not mounted.
  u64 rb = call("hid.IsVibrationDeviceMounted", {ga(mounted + 1), ga(id_of(0x5))});
  check((u32)ra == 0 && (u32)rb == 0 && first && mounted[1] == 0, "mounted devices");
  r = call("hid.PermitVibration", {1});
  u8 *permitted = galloc(8);
  call("hid.IsVibrationPermitted", {ga(permitted)});
  check((u32)r == 0 && permitted[0] == 1, "vibration permitted");
}

// Starts and stops the sensor first, since the resting answer is what a stopped sensor must give.
void cases_six_axis(const Handles &h) {
  u32 *six = id_of(h.six);
  call("hid.StartSixAxisSensor", {ga(six)});
  call("hid.StopSixAxisSensor", {ga(six)});
  // One state more than is asked for: the 17th keeps its 0xA5 bytes unless the call writes past
  // the 16 requested.
  MotionState *st = galloc<MotionState>(17 * sizeof(MotionState));
  memset(st, 0xA5, 17 * sizeof(MotionState));
  i32 *n = galloc<i32>(4);
  u64 r = call("hid.GetSixAxisSensorStates", {ga(n), ga(st), 16, ga(six)});
  check((u32)r == 0 && *n == 16, "six-axis count %d", *n);
  int rest = 0;
  for (int i = 0; i < 16; ++i) rest += at_rest(st[i]);
  bool guard = true;
  const u8 *g = reinterpret_cast<const u8 *>(&st[16]);
  for (size_t i = 0; i < sizeof(MotionState); ++i) guard = guard && g[i] == 0xA5;
  check(rest == 16 && guard, "stopped sensor: 16 states at rest %d, guard kept %d", rest, (int)guard);
  // The block starts as zeros, which at_rest rejects: gravity on z and the matrix diagonal have to
  // be written.
  MotionState *one = galloc<MotionState>();
  r = call("hid.GetSixAxisSensorState", {ga(one), ga(id_of(0x5))});
  check((u32)r == 0 && at_rest(*one), "a foreign handle reads at rest");
}

// Tests the axis mapping and the fusion directly on the host, without guest calls. Returns the
// measured angle in revolutions for the summary line, or 0 when no state came back.
double fusion_case(bool *ok) {
  const float flat_a[3] = {0, 9.80665f, 0}, flat_g[3] = {0, 1, 0};
  const float up_a[3] = {0, 0, -9.80665f}, up_g[3] = {0, 0, 1};
  double acc[3], gyro[3];
  input_motion_axes(flat_a, flat_g, acc, gyro);
  // Flat, 9.80665 on SDL's y must become -1 on z, so acceleration is scaled to g and negated,
  // while a gyro of 1 on y stays 1 on z. Upright, SDL's z must land on y as -1 for both. Only the
  // acceleration is divided, so only it needs a tolerance.
  bool flat = fabs(acc[0]) < 1e-6 && fabs(acc[1]) < 1e-6 && fabs(acc[2] + 1) < 1e-6 && gyro[0] == 0 && gyro[1] == 0 &&
              gyro[2] == 1;
  input_motion_axes(up_a, up_g, acc, gyro);
  bool upright = fabs(acc[1] + 1) < 1e-6 && gyro[1] == -1;
  check(flat && upright, "SDL -> Corvel axes (flat %d, upright %d)", (int)flat, (int)upright);

  MotionFusion *m = motion_new();
  const double still_a[3] = {0, 0, -1}, still_g[3] = {0, 0, 0};
  // A resting sample at 1 s gives the fusion a start time, so that the first turning sample has a
  // 4 ms step to integrate.
  motion_feed(m, still_a, still_g, 1000000000ull);
  const double turn_g[3] = {0, 0, M_PI / 2};
  // 250 steps of 4 ms are 1 s; at pi/2 rad/s that is a quarter turn, 0.25 revolutions. The last
  // sample is stamped 2.0 s, 1 ms before the read below.
  for (int i = 1; i <= 250; ++i) motion_feed(m, still_a, turn_g, 1000000000ull + 4000000ull * (u64)i);
  MotionState out[16];
  int n = motion_read(m, out, 16, 2001000000ull);
  const MotionState &s = out[0];
  double angle = n > 0 ? s.angle[2] : 0;
  // One still and 250 turning samples make 251, and states come newest first, so the 16th is 251 -
  // 15 = 236. A quarter turn about z sends x to (0, 1, 0) and y to (-1, 0, 0). The test of n comes
  // first because out is not initialized when fewer states are returned.
  bool good = n == 16 && s.sampling == 251 && out[15].sampling == 236 && s.attributes == 1 &&
              fabs(s.angle[2] - 0.25) < 0.002 && fabs(s.gyro[2] - 0.25) < 1e-6 && fabs(s.dir[0]) < 0.01 &&
              fabs(s.dir[1] - 1) < 0.01 && fabs(s.dir[2]) < 0.01 && fabs(s.dir[3] + 1) < 0.01 && fabs(s.dir[4]) < 0.01 &&
              fabs(s.dir[5]) < 0.01 && fabs(s.dir[6]) < 0.01 && fabs(s.dir[7]) < 0.01 && fabs(s.dir[8] - 1) < 0.01;
  check(good, "fusion quarter turn: %d states, sampling %lld, angle %.4f rev, x axis (%.3f %.3f %.3f)", n,
        n > 0 ? (long long)s.sampling : -1ll, angle, n > 0 ? s.dir[0] : 0.f, n > 0 ? s.dir[1] : 0.f,
        n > 0 ? s.dir[2] : 0.f);
  // The last sample was at 2.0 s, so at 2.3 s it is too old and no states may be returned.
  check(motion_read(m, out, 16, 2300000000ull) == 0, "fusion states 300 ms after the last sample");
  *ok = good;
  return angle;
}

}  // namespace

void cases_hid(void) {
  // Set ahead of the first hid call, because the cases below count on two pads. It stays set when
  // the group returns.
  setenv_or_clear("KZV_VIRTUAL_PADS", "2");
  Player1 p = {ov_handheld() ? 0x20u : 0u, ov_handheld() ? 2u : 1u};
  call("hid.InitializeDextra");
  u32 *ids = galloc<u32>(16);
  ids[0] = 0;
  ids[1] = 0x20;
  ids[2] = 1;
  call("hid.SetSupportedDextraIdType", {ga(ids), 3});
  // 3 is styles 1 and 2 together, the two that player 1 can have.
  call("hid.SetSupportedDextraStyleSet", {3});
  u64 mine = style_set(p.id), other = style_set(p.id ? 0 : 0x20);
  check(mine == p.style && other == 0, "style sets");
  cases_states(p);
  call("hid.SetDextraTandrelHoldType", {1});
  cases_applet(p);
  Handles h = cases_handles(p);
  cases_vibration(h);
  cases_six_axis(h);
  bool ok;
  double angle = fusion_case(&ok);
  printf("hid feedback: vibration handles %#x %#x, six-axis %#x, at rest when stopped; fusion quarter turn %.4f rev\n",
         h.vib[0], h.vib[1], h.six, angle);
  u32 *a = id_of(0), *b = id_of(1);
  // The second swap undoes the first, so player 1 must end with the style it began with.
  call("hid.SwapDextraAssignment", {ga(a), ga(b)});
  call("hid.SwapDextraAssignment", {ga(a), ga(b)});
  check(style_set(p.id) == p.style, "a swap there and back changes player 1's style set");
  // Kept for last: the cases above need player 1 connected.
  call("hid.DisconnectDextra", {ga(id_of(p.id))});
  check(style_set(p.id) == 0, "a disconnected controller keeps its style set");
  printf("hid: player 1 on a %s controller (id %#x), no buttons; player 2 on a virtual gamepad after the applet\n",
         ov_handheld() ? "handheld" : "full-key", p.id);
}

}  // namespace ovp
