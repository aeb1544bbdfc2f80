// Controller states as the game reads them: one record per call in the game's layout, filled
// from the input player behind the id; the detachable controllers and the touch screen are
// never connected.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "input/input_players.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// The game's state record of every controller style.
struct DextraState {
  i64 sampling;
  u64 buttons;  // bit n: action n
  i32 lx, ly, rx, ry;
  u32 attributes;
  u32 pad;
};
static_assert(sizeof(DextraState) == 40, "the game's 40-byte record");

constexpr u32 kTandrelDual = 4, kTandrelLeft = 8, kTandrelRight = 16;  // styles never connected
constexpr size_t kTouchState = 656;  // 16 touches

// One sampling number for every state answer, as the console counts them.
std::atomic<i64> sample{0};
std::atomic<u64> touch_samples{0};

void dextra_states(Cpu *c, u32 want) {
  u32 id = hid_id_arg(c, 2, "GetDextraStates");
  i32 count = (i32)arg_x(c, 1);
  if (count <= 0) {
    ret_x(c, 0);
    return;
  }
  void *out = arg_p(c, 0);
  if (!out) rt_fatal("vz::hid::GetDextraStates: null output");
  DextraState s{};
  s.sampling = sample.fetch_add(1, std::memory_order_relaxed) + 1;
  int style = 0;
  int player = hid_id_player(id, &style);
  if (player >= 0 && (u32)style == want) {
    if (hid_styles() & want) {
      s.attributes = HID_ATTR_CONNECTED;
      input_poll_player(player, &s.buttons, &s.lx, &s.ly, &s.rx, &s.ry);
    }
  }
  memcpy(out, &s, sizeof s);
  ret_x(c, 1);
}

void full_key_states(Cpu *c) { dextra_states(c, HID_STYLE_FULL_KEY); }
void handheld_states(Cpu *c) { dextra_states(c, HID_STYLE_HANDHELD); }
void tandrel_dual_states(Cpu *c) { dextra_states(c, kTandrelDual); }
void tandrel_left_states(Cpu *c) { dextra_states(c, kTandrelLeft); }
void tandrel_right_states(Cpu *c) { dextra_states(c, kTandrelRight); }

void initialize_touch(Cpu *) {}

void touch_states(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  i32 count = (i32)arg_x(c, 1);
  if (count <= 0 || !out) {
    ret_x(c, 0);
    return;
  }
  memset(out, 0, kTouchState);
  u64 n = touch_samples.fetch_add(1, std::memory_order_relaxed) + 1;
  memcpy(out, &n, sizeof n);
  ret_x(c, 1);
}

}  // namespace

void hid_state_test_reset(void) {
  sample.store(0);
  touch_samples.store(0);
}

HOST_OVERRIDE(ov_sym::hid_GetDextraStates_FullKey, full_key_states);
HOST_OVERRIDE(ov_sym::hid_GetDextraStates_Handheld, handheld_states);
HOST_OVERRIDE(ov_sym::hid_GetDextraStates_TandrelDual, tandrel_dual_states);
HOST_OVERRIDE(ov_sym::hid_GetDextraStates_TandrelLeft, tandrel_left_states);
HOST_OVERRIDE(ov_sym::hid_GetDextraStates_TandrelRight, tandrel_right_states);
HOST_OVERRIDE(ov_sym::hid_InitializeTouchScreen, initialize_touch);
HOST_OVERRIDE(ov_sym::hid_GetTouchScreenStates, touch_states);
