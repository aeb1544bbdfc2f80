// Vibration devices: handles in the console's encoding for each controller's motors, and the
// calls that send values to them, read them back and describe them.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "input/input_players.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// get_handles turns one style bit into handles through its row in kKinds. The calls that later
// receive a handle decode it with vibration_side into a side number, player * 2 + index, which is
// what hid_vib_play and hid_vib_actual work with. A side of -1 marks a handle that matches no
// connected controller, and the calls still answer 0 for it. The permission calls take no handle
// and go straight to the hid_vib functions.
struct VibKind {
  // A bit number, not a mask: get_handles compares it with the count of trailing zeros of the
  // style set.
  int style_bit;
  u32 motors;
  u32 type;
  // Style bit 4 starts at 1, so its only motor gets an odd side and is described as the right one.
  u32 first_index;
};
// Motors of each controller style, the console's device type and the first motor's index.
constexpr VibKind kKinds[] = {
    {0, 2, 3, 0}, {1, 2, 4, 0}, {2, 2, 5, 0}, {3, 1, 6, 0}, {4, 1, 7, 1},
    {5, 1, 8, 0}, {10, 1, 13, 0}, {8, 2, 4, 0}, {30, 2, 33, 0}, {29, 2, 32, 0},
};

std::atomic<int> handles_logged, init_logged, foreign_logged;

// The motor (player * 2 + index) of a handle of a connected controller, or -1.
int vibration_side(u32 h) {
  int style = 0;
  int p = -1;
  u32 index = hid_handle_index(h);
  // A side has room for two motors per player; a larger index would run into the next player's
  // sides.
  if (index <= 1) {
    p = hid_id_player(hid_handle_id(h), &style);
    // A handle made for another style of the same player is refused, because the motors belong to
    // the type.
    if (p >= 0 && hid_handle_type(h) != hid_device_type(style)) p = -1;
  }
  if (p < 0) {
    if (hid_first(foreign_logged))
      hid_log("hid: vibration call for handle %#x, not a device of the connected controller: ignored", h);
    // send_value, send_values and get_actual_value pass this -1 on untested, so the hid_vib
    // functions they call have to accept it.
    return -1;
  }
  // Player 1 with index 1 gives side 3.
  return p * 2 + (int)index;
}

HidVibration value_at(const void *p) {
  HidVibration v;
  // Copied bytewise, so the game's pointer needs no particular alignment.
  memcpy(&v, p, sizeof v);
  return v;
}

void get_handles(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  i32 count = (i32)arg_x(c, 1);
  u32 id = hid_handles_id_arg(c, "GetVibrationDeviceHandles");
  u32 styles = (u32)arg_x(c, 3);
  // Exactly one style bit is required, since the lookup below uses only the lowest set bit and
  // would silently drop the others.
  if (!out || count <= 0 || std::popcount(styles) != 1)
    rt_fatal("vz::hid::GetVibrationDeviceHandles: invalid arguments (count %d, styles %#x)", count, styles);
  hid_rumble_config();
  const char *rumble = cfg_get("KZV_RUMBLE");
  // Only the exact text "0" takes the devices away; an unset variable or any other text leaves
  // them in place.
  if (rumble && strcmp(rumble, "0") == 0) {
    if (hid_first(handles_logged)) hid_log("hid: no vibration devices (KZV_RUMBLE=%u)", 0u);
    ret_x(c, 0);
    return;
  }
  int bit = std::countr_zero(styles);
  // Stays 0 when no row has this bit, for example bit 6; the call then returns 0 and leaves the
  // output untouched.
  u32 n = 0;
  for (const VibKind &k : kKinds) {
    if (k.style_bit != bit) continue;
    // A count of 1 for a style with two motors yields just the first handle.
    n = std::min<u32>(k.motors, (u32)count);
    u32 base = k.type | id << 8 | k.first_index << 16;
    for (u32 i = 0; i < n; i++) {
      // Only the index field grows: style bit 1 with id 0 gives 0x4 and then 0x10004.
      u32 h = base + (i << 16);
      memcpy(out + 4 * i, &h, sizeof h);
    }
    if (n && hid_first(handles_logged))
      hid_log("hid: the game asked for its vibration devices (first handle %#x)", base);
  }
  ret_x(c, n);
}

void initialize_device(Cpu *c) {
  u32 h = hid_handle_arg(c, 0, "InitializeVibrationDevice");
  // The handle is checked first, so a foreign one does not use up the single log line.
  if (vibration_side(h) >= 0 && hid_first(init_logged))
    hid_log("hid: the game initialized its vibration devices (handle %#x)", h);
  ret_x(c, 0);
}

void send_value(Cpu *c) {
  u32 h = hid_handle_arg(c, 0, "SendVibrationValue");
  const void *v = arg_p(c, 1);
  if (!v) rt_fatal("vz::hid::detail::SendVibrationValue: null value");
  hid_vib_play(vibration_side(h), value_at(v));
  ret_x(c, 0);
}

void send_values(Cpu *c) {
  const u8 *hs = arg_p<const u8>(c, 0);
  const u8 *vs = arg_p<const u8>(c, 1);
  i32 n = (i32)arg_x(c, 2);
  // An empty batch may come with null arrays; only a positive count needs both.
  if (n < 0 || (n > 0 && (!hs || !vs)))
    rt_fatal("vz::hid::detail::SendVibrationValues: invalid batch (%d values)", n);
  for (i32 i = 0; i < n; i++) {
    u32 h;
    memcpy(&h, hs + 4 * (size_t)i, sizeof h);
    // Entries are played in order, and a foreign handle does not stop those after it.
    hid_vib_play(vibration_side(h), value_at(vs + sizeof(HidVibration) * (size_t)i));
  }
  ret_x(c, 0);
}

void get_actual_value(Cpu *c) {
  void *out = arg_p(c, 0);
  if (!out) rt_fatal("vz::hid::detail::GetActualVibrationValue: null output");
  HidVibration v = hid_vib_actual(vibration_side(hid_handle_arg(c, 1, "GetActualVibrationValue")));
  memcpy(out, &v, sizeof v);
  ret_x(c, 0);
}

void get_device_info(Cpu *c) {
  void *out = arg_p(c, 0);
  if (!out) rt_fatal("vz::hid::detail::GetVibrationDeviceInfo: null output");
  int side = vibration_side(hid_handle_arg(c, 1, "GetVibrationDeviceInfo"));
  // Device type (1 a motor) and position (1 left, 2 right).
  u32 info[2] = {0, 0};
  // Side 3 gives {1, 2}; a foreign handle keeps {0, 0}.
  if (side >= 0) {
    info[0] = 1;
    info[1] = (u32)(side % 2) + 1;
  }
  memcpy(out, info, sizeof info);
  ret_x(c, 0);
}

void is_mounted(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  if (!out) rt_fatal("vz::hid::detail::IsVibrationDeviceMounted: null output");
  *out = vibration_side(hid_handle_arg(c, 1, "IsVibrationDeviceMounted")) >= 0;
  ret_x(c, 0);
}

void is_permitted(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  if (!out) rt_fatal("vz::hid::detail::IsVibrationPermitted: null output");
  *out = (u8)hid_vib_permitted();
  ret_x(c, 0);
}

void permit(Cpu *c) {
  // Only the low byte of the argument counts, so stray upper bits in the register cannot turn a
  // false into a true.
  hid_vib_permit(arg_x(c, 0) & 0xff ? 1 : 0);
  ret_x(c, 0);
}

}  // namespace

void hid_vib_test_reset(void) {
  for (std::atomic<int> *f : {&handles_logged, &init_logged, &foreign_logged}) f->store(0);
}

HOST_OVERRIDE(ov_sym::hid_GetVibrationDeviceHandles, get_handles);
HOST_OVERRIDE(ov_sym::hid_InitializeVibrationDevice, initialize_device);
HOST_OVERRIDE(ov_sym::hid_SendVibrationValue, send_value);
HOST_OVERRIDE(ov_sym::hid_SendVibrationValues, send_values);
HOST_OVERRIDE(ov_sym::hid_GetActualVibrationValue, get_actual_value);
HOST_OVERRIDE(ov_sym::hid_GetVibrationDeviceInfo, get_device_info);
HOST_OVERRIDE(ov_sym::hid_IsVibrationDeviceMounted, is_mounted);
HOST_OVERRIDE(ov_sym::hid_IsVibrationPermitted, is_permitted);
HOST_OVERRIDE(ov_sym::hid_PermitVibration, permit);
