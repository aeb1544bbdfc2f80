// Six-axis sensors: handles in the console's encoding, start and stop per player, and reads of
// the motion the input side fuses from the pads' gyroscopes. A handle that is no connected
// controller's sensor, or a sensor that is not running, reads at rest.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "input/input_motion.h"
#include "input/input_players.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// Calls that take a handle pass through six_axis_player, which gives a player number or -1, and
// then act on that player's flag in six_running. get_handles builds handles from the style set
// alone, so whether a controller is behind one is decided only when the handle is used.
// start_sensor stores the flag with release order after restarting the motion, and six_fill loads
// it with acquire, so a reader that sees 1 also sees the restart. Both read calls share six_fill,
// which fills the whole output with live or resting states.
std::atomic<int> six_running[INPUT_MAX_PLAYERS];
std::atomic<int> started_logged[INPUT_MAX_PLAYERS];
std::atomic<int> asked_logged, foreign_logged, live_logged, empty_logged;

// The device type, first device index and sensor count for a style set; false for none.
bool six_axis_kind(u32 styles, u32 *type, u32 *index, u32 *sensors) {
  auto set = [&](u32 t, u32 i, u32 n) {
    *type = t;
    *index = i;
    *sensors = n;
    return true;
  };
  auto bit = [&](int b) { return styles >> b & 1; };
  // The first match wins, so the order of these tests is part of the result: styles 0x3 has bits 0
  // and 1 set and gives type 3, not 4.
  if (bit(0)) return set(3, 2, 1);
  if (bit(1)) return set(4, 2, 1);
  if (bit(2)) return set(5, 0, 2);
  if (bit(3)) return set(6, 0, 1);
  if (bit(4)) return set(7, 1, 1);
  if (bit(5)) return set(3, 2, 1);
  // This must stay ahead of the bit 8 and bit 6 tests: 0x300 (bits 8 and 9) has no sensor, while
  // 0x100 alone gives type 4.
  if (bit(7) || bit(9) || bit(10) || bit(11)) return false;
  if (bit(8)) return set(4, 2, 1);
  if (bit(6) && !bit(29) && !bit(30)) return set(3, 2, 1);
  return false;
}

// The input player whose sensor h is, or -1.
int six_axis_player(u32 h) {
  int style = 0;
  int p = -1;
  if (hid_handle_index(h) == HID_SIX_AXIS_DEVICE) {
    // The type check below rejects a handle whose type no longer fits the player's present style,
    // even if its id is still connected.
    p = hid_id_player(hid_handle_id(h), &style);
    if (p >= 0 && hid_handle_type(h) != hid_device_type(style)) p = -1;
  }
  if (p < 0 && hid_first(foreign_logged))
    hid_log("hid: six-axis call for handle %#x, not a connected controller's sensor: reads at rest", h);
  return p;
}

MotionState rest_state(void) {
  MotionState s{};
  // Rest is not all zeros: besides acc[2], entries 0, 4 and 8 of dir are 1, the diagonal of a 3x3
  // identity matrix.
  s.acc[2] = -1.0f;
  s.dir[0] = s.dir[4] = s.dir[8] = 1.0f;
  return s;
}

// Fills max states (newest first) for the sensor h; the number written.
int six_fill(u8 *out, int max, u32 h, const char *fn) {
  // Tested before the null check, so a request for no states may come with a null output.
  if (max < 1) return 0;
  if (!out) rt_fatal("vz::hid::detail::%s: null output", fn);
  int p = six_axis_player(h);
  // p >= 0 has to come first, since -1 would index before the array.
  bool running = p >= 0 && six_running[p].load(std::memory_order_acquire);
  if (running && input_motion_enabled()) {
    MotionState got[MOTION_RING];
    // The request is capped at MOTION_RING because got holds no more than that.
    int n = motion_read(motion_player(p), got, std::min(max, (int)MOTION_RING), hid_now_ns());
    if (n > 0) {
      memcpy(out, got, sizeof(MotionState) * n);
      // The game asked for more than the sensor has: the oldest sample stands in for the rest.
      for (int i = n; i < max; i++) memcpy(out + sizeof(MotionState) * i, &got[n - 1], sizeof(MotionState));
      if (hid_first(live_logged)) hid_log("hid: first six-axis read with live motion (%u samples)", (unsigned)n);
      return max;
    }
    if (hid_first(empty_logged))
      hid_log("hid: six-axis read with no motion samples: at rest (%u states)", (unsigned)max);
  }
  // Reached when the sensor is not running, motion is disabled or no sample exists; all max states
  // are still written.
  const MotionState rest = rest_state();
  for (int i = 0; i < max; i++) memcpy(out + sizeof(MotionState) * i, &rest, sizeof rest);
  return max;
}

void get_handles(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  i32 count = (i32)arg_x(c, 1);
  u32 id = hid_handles_id_arg(c, "GetSixAxisSensorHandles");
  u32 styles = (u32)arg_x(c, 3);
  if (!out || count <= 0) rt_fatal("vz::hid::GetSixAxisSensorHandles: invalid arguments (count %d)", count);
  u32 type = 0, index = 0, sensors = 0;
  int n = 0;
  if (six_axis_kind(styles, &type, &index, &sensors)) {
    n = (int)std::min<u32>(sensors, (u32)count);
    for (int i = 0; i < n; i++) {
      // Type in the low byte, id from bit 8, index from bit 16: style bit 2 with id 1 gives 0x105
      // and 0x10105.
      u32 h = type | id << 8 | (index + i) << 16;
      memcpy(out + 4 * i, &h, sizeof h);
    }
    if (hid_first(asked_logged))
      hid_log("hid: the game asked for its six-axis sensor (first handle %#x)", type | id << 8 | index << 16);
  }
  ret_x(c, (u64)n);
}

void start_sensor(Cpu *c) {
  u32 h = hid_handle_arg(c, 0, "StartSixAxisSensor");
  int p = six_axis_player(h);
  if (p >= 0) {
    if (hid_first(started_logged[p])) hid_log("hid: the game started a six-axis sensor (handle %#x)", h);
    // Restart before the flag is raised, or a reader could see the sensor running and get motion
    // from before the start.
    motion_restart(motion_player(p));
    input_motion_start();
    six_running[p].store(1, std::memory_order_release);
  }
  // A foreign handle also gets 0; the game is not told that nothing was started.
  ret_x(c, 0);
}

void stop_sensor(Cpu *c) {
  u32 h = hid_handle_arg(c, 0, "StopSixAxisSensor");
  int p = six_axis_player(h);
  // Only this player's flag drops; the motion input that start_sensor turned on is left running.
  if (p >= 0) six_running[p].store(0, std::memory_order_release);
  ret_x(c, 0);
}

void get_states(Cpu *c) {
  i32 *n = arg_p<i32>(c, 0);
  if (!n) rt_fatal("vz::hid::detail::GetSixAxisSensorStates: null count");
  u32 h = hid_handle_arg(c, 3, "GetSixAxisSensorStates");
  // With a count of zero or less nothing is filled, and 0 is stored as the number written.
  i32 got = six_fill(arg_p<u8>(c, 1), (i32)arg_x(c, 2), h, "GetSixAxisSensorStates");
  memcpy(n, &got, sizeof got);
  ret_x(c, 0);
}

void get_state(Cpu *c) {
  u32 h = hid_handle_arg(c, 1, "GetSixAxisSensorState");
  six_fill(arg_p<u8>(c, 0), 1, h, "GetSixAxisSensorState");
  ret_x(c, 0);
}

}  // namespace

void hid_six_test_reset(void) {
  for (int p = 0; p < INPUT_MAX_PLAYERS; p++) {
    six_running[p].store(0);
    started_logged[p].store(0);
  }
  for (std::atomic<int> *f : {&asked_logged, &foreign_logged, &live_logged, &empty_logged}) f->store(0);
}

HOST_OVERRIDE(ov_sym::hid_GetSixAxisSensorHandles, get_handles);
HOST_OVERRIDE(ov_sym::hid_StartSixAxisSensor, start_sensor);
HOST_OVERRIDE(ov_sym::hid_StopSixAxisSensor, stop_sensor);
HOST_OVERRIDE(ov_sym::hid_GetSixAxisSensorStates, get_states);
HOST_OVERRIDE(ov_sym::hid_GetSixAxisSensorState, get_state);
