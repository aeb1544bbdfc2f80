/*
 * Builds the world the player tests run in: SDL virtual pads feed input, and a hook record of its
 * own stands in for the menu and the frame counter. A test plugs a pad, sets its buttons and axes,
 * then polls a player; motor calls travel the other way, through SDL's callbacks into the pad's
 * lists. Counters and hooks are shared statics, so they are reset around each test.
 */
#include "tests/input/players/players_world.h"

#include <algorithm>

#include "core/base/cfg.h"
#include "input/input_bind_int.h"
#include "tests/support/child.h"

std::atomic<int> PlayersWorld::menu_open{0}, PlayersWorld::toggles{0},
    PlayersWorld::perf_cycles{0}, PlayersWorld::toggles_with_lock_held{0};
std::atomic<uint64_t> PlayersWorld::frames{0};

namespace {

// The menu's calls come after the input lock is released: the menu calls back into input.
bool lock_free(void) {
  // A try rather than a wait, so a hook called under the lock is counted instead of blocking.
  if (!plat_mutex_trylock(&input_lock)) return false;
  plat_mutex_unlock(&input_lock);
  return true;
}

int is_open(void) { return PlayersWorld::menu_open.load(); }
void toggle(void) {
  if (!lock_free()) PlayersWorld::toggles_with_lock_held++;
  PlayersWorld::toggles++;
}
void perf(void) {
  if (!lock_free()) PlayersWorld::toggles_with_lock_held++;
  PlayersWorld::perf_cycles++;
}
uint64_t frame_count(void) { return PlayersWorld::frames.load(); }

const InputHooks kHooks = {is_open, toggle, perf, nullptr, nullptr, nullptr, frame_count, nullptr};

bool SDLCALL rumble(void *u, Uint16 low, Uint16 high) {
  VPad *p = static_cast<VPad *>(u);
  // SDL may call this from a thread other than the test's, so the list grows under the pad's
  // mutex.
  std::lock_guard<std::mutex> g(p->m);
  p->rumbles.emplace_back(low, high);
  return true;
}

bool SDLCALL rumble_triggers(void *u, Uint16 left, Uint16 right) {
  VPad *p = static_cast<VPad *>(u);
  std::lock_guard<std::mutex> g(p->m);
  p->trigger_rumbles.emplace_back(left, right);
  return true;
}

void empty_settings(void) { cfg_load((test_dir("players") + "/none.ini").c_str()); }

}  // namespace

void VPad::rest() {
  for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++) button((SDL_GamepadButton)b, false);
  // 0 centres the sticks but leaves both triggers half pulled until the lines below lower them.
  for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++) axis((SDL_GamepadAxis)a, 0);
  // A virtual trigger's axis spans the whole range: its lowest value is the released trigger.
  axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
  axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
}

Read poll(int player) {
  // The fields start at 0, so whatever input leaves unwritten reads as 0.
  Read r;
  input_poll_player(player, &r.b, &r.lx, &r.ly, &r.rx, &r.ry);
  return r;
}

Read poll_ui(void) {
  Read r;
  input_poll_ui(&r.b, &r.lx, &r.ly, &r.rx, &r.ry);
  return r;
}

void PlayersWorld::SetUp() {
  empty_settings();
  binds_test_forget();
  input_map_reset();
  input_players_test_reset();
  menu_open = toggles = perf_cycles = toggles_with_lock_held = 0;
  frames = 0;
  input_hooks_set(&kHooks);
  // SDL picks its joystick drivers during SDL_Init, so the hint has to come first.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
}

void PlayersWorld::TearDown() {
  input_players_test_reset();
  while (!pads.empty()) unplug(pads.back());
  // The pads go before this, because their SDL handles do not outlive SDL_Quit.
  SDL_Quit();
  input_hooks_set(nullptr);
  empty_settings();
  binds_test_forget();
  input_map_reset();
}

VPad *PlayersWorld::plug(const PadOptions &o) {
  VPad *p = new VPad;
  SDL_VirtualJoystickDesc d;
  // Clears the record and sets its version, so it must precede the fields below.
  SDL_INIT_INTERFACE(&d);
  d.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  d.vendor_id = o.vendor;
  d.product_id = o.product;
  d.naxes = SDL_GAMEPAD_AXIS_COUNT;
  d.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  d.name = o.name;
  d.userdata = p;
  if (o.rumble) {
    d.Rumble = rumble;
    d.RumbleTriggers = rumble_triggers;
  }
  p->id = SDL_AttachVirtualJoystick(&d);
  EXPECT_NE(p->id, 0u) << SDL_GetError();
  p->js = SDL_OpenJoystick(p->id);
  EXPECT_NE(p->js, nullptr) << SDL_GetError();
  // rest() writes through js, so it can only follow the open.
  p->rest();
  pads.push_back(p);
  return p;
}

// p must be in pads, since the erase needs a valid position. It is deleted last because SDL holds
// it as the rumble callbacks' userdata until the detach.
void PlayersWorld::unplug(VPad *p) {
  SDL_CloseJoystick(p->js);
  SDL_DetachVirtualJoystick(p->id);
  pads.erase(std::find(pads.begin(), pads.end(), p));
  delete p;
}

InputLog::InputLog() { input_players_test_log(&InputLog::add, this); }
// Unhooks the log so that no later line is sent to a destroyed object.
InputLog::~InputLog() { input_players_test_log(nullptr, nullptr); }

void InputLog::add(const char *line, void *ctx) {
  InputLog *l = static_cast<InputLog *>(ctx);
  std::lock_guard<std::mutex> g(l->m_);
  l->lines_.push_back(line);
}

bool InputLog::has(const std::string &line) {
  std::lock_guard<std::mutex> g(m_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::vector<std::string> InputLog::lines() {
  std::lock_guard<std::mutex> g(m_);
  // A copy made under the lock, so the caller can walk it while lines still arrive.
  return lines_;
}
