// The controller map: which input player answers for each controller id the game names, with
// the ids and styles the game supports, its swaps and disconnects.
#include <bit>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "input/input_players.h"
#include "sdk/ov/ov_hid_int.h"
#include "sdk/ov/ov_rows.h"

PlatMutex hid_lock;

namespace {

constexpr u32 kAllIds = 0xffffffffu;
constexpr u64 kMaxIdList = 10;

struct HidMap {
  int enabled = 0;           // InitializeDextra was called
  u32 supported = kAllIds;   // bits 0..7 ids 0..7, bit 8 id 32
  u32 styles = HID_STYLE_FULL_KEY;
  int8_t assigned[INPUT_MAX_PLAYERS] = {0, 1, 2, 3, 4, 5, 6, 7};
  u32 disconnected = 0;      // same bits as supported
  int multi = 0;             // the controller-support answer chose several players
};
HidMap map GUARDED_BY(hid_lock);

// The supported-id bit of an id, 0 for an id the console does not have.
u32 id_bit(u32 id) {
  if (id < INPUT_MAX_PLAYERS) return 1u << id;
  return id == HID_ID_HANDHELD ? HID_BIT_HANDHELD : 0;
}

void initialize_dextra(Cpu *) {
  plat_mutex_lock(&hid_lock);
  map.enabled = 1;
  plat_mutex_unlock(&hid_lock);
  hid_log("hid: controllers initialized (player 1 %s, %d players with a controller)",
          hid_handheld() ? "handheld" : "full-key", std::popcount(input_player_mask()));
}

void set_supported_ids(Cpu *c) {
  const u8 *ids = arg_p<const u8>(c, 0);
  u64 n = arg_x(c, 1);
  if (n > kMaxIdList || (!ids && n > 0))
    rt_fatal("vz::hid::SetSupportedDextraIdType: invalid id list (%llu ids)", (unsigned long long)n);
  u32 bits = 0;
  for (u64 i = 0; i < n; i++) {
    u32 id;
    memcpy(&id, ids + 4 * i, sizeof id);
    bits |= id_bit(id);
  }
  plat_mutex_lock(&hid_lock);
  map.supported = bits;
  plat_mutex_unlock(&hid_lock);
}

void set_supported_styles(Cpu *c) {
  plat_mutex_lock(&hid_lock);
  map.styles = (u32)arg_x(c, 0);
  plat_mutex_unlock(&hid_lock);
}

void get_style_set(Cpu *c) {
  u32 id = hid_id_arg(c, 0, "GetDextraStyleSet");
  int style = 0;
  u32 answer = 0;
  if (hid_id_player(id, &style) >= 0) answer = (u32)style & hid_styles();
  ret_x(c, answer);
}

void set_hold_type(Cpu *c) {
  i32 t = (i32)arg_x(c, 0);
  if (t != 0 && t != 1) rt_fatal("vz::hid::SetDextraTandrelHoldType: invalid hold type %lld", (long long)t);
}

void disconnect(Cpu *c) {
  u32 bit = id_bit(hid_id_arg(c, 0, "DisconnectDextra"));
  plat_mutex_lock(&hid_lock);
  map.disconnected |= bit;
  plat_mutex_unlock(&hid_lock);
}

void swap_assignment(Cpu *c) {
  u32 a = hid_id_arg(c, 0, "SwapDextraAssignment");
  u32 b = hid_id_arg(c, 1, "SwapDextraAssignment");
  if (a >= INPUT_MAX_PLAYERS || b >= INPUT_MAX_PLAYERS) return;
  plat_mutex_lock(&hid_lock);
  int8_t t = map.assigned[a];
  map.assigned[a] = map.assigned[b];
  map.assigned[b] = t;
  plat_mutex_unlock(&hid_lock);
  hid_log("hid: controller ids %u and %u swapped controllers", a, b);
}

}  // namespace

int hid_id_player(u32 id, int *style) {
  // Asked before the lock: the mode may read the settings, the mask takes the input lock.
  int handheld = hid_handheld();
  plat_mutex_lock_shared(&hid_lock);
  bool single_handheld = !map.multi && handheld;
  int slot = -1;
  if (map.enabled) {
    if (single_handheld) slot = id == HID_ID_HANDHELD ? 0 : -1;
    else slot = id < INPUT_MAX_PLAYERS ? (int)id : -1;
  }
  u32 bit = id_bit(id);
  if (slot >= 0 && (!(map.supported & bit) || (map.disconnected & bit))) slot = -1;
  int player = slot >= 0 ? map.assigned[slot] : -1;
  plat_mutex_unlock_shared(&hid_lock);
  // Player 0 is always there (the keyboard stands in for a pad); the others need their pad.
  if (player > 0 && !(input_player_mask() >> player & 1)) player = -1;
  if (style) *style = single_handheld ? HID_STYLE_HANDHELD : HID_STYLE_FULL_KEY;
  return player;
}

u32 hid_styles(void) {
  plat_mutex_lock_shared(&hid_lock);
  u32 s = map.styles;
  plat_mutex_unlock_shared(&hid_lock);
  return s;
}

int hid_multi(void) {
  plat_mutex_lock_shared(&hid_lock);
  int m = map.multi;
  plat_mutex_unlock_shared(&hid_lock);
  return m;
}

void hid_applet_done(int multi) {
  plat_mutex_lock(&hid_lock);
  map.multi = multi;
  map.disconnected = 0;
  plat_mutex_unlock(&hid_lock);
}

void hid_map_test_reset(void) {
  plat_mutex_lock(&hid_lock);
  map = HidMap{};
  plat_mutex_unlock(&hid_lock);
}

HOST_OVERRIDE(ov_sym::hid_InitializeDextra, initialize_dextra);
HOST_OVERRIDE(ov_sym::hid_SetSupportedDextraIdType, set_supported_ids);
HOST_OVERRIDE(ov_sym::hid_SetSupportedDextraStyleSet, set_supported_styles);
HOST_OVERRIDE(ov_sym::hid_GetDextraStyleSet, get_style_set);
HOST_OVERRIDE(ov_sym::hid_SetDextraTandrelHoldType, set_hold_type);
HOST_OVERRIDE(ov_sym::hid_DisconnectDextra, disconnect);
HOST_OVERRIDE(ov_sym::hid_SwapDextraAssignment, swap_assignment);
