// The "motion" thread: every 4 ms it reads the gyroscope and accelerometer of each player's pad
// and feeds that player's fusion.
#include <SDL3/SDL.h>

#include <atomic>

#include "core/base/host.h"
#include "input/input_bind_int.h"
#include "input/input_motion_int.h"
#include "input/input_players.h"
#include "platform/plat_clock.h"

namespace {

// 0 not started, 1 running, -1 never to start (no gamepads).
int motion_thread GUARDED_BY(input_lock);
// Per slot: the SDL joystick id whose sensors were set up (0 none), and whether they are on.
SDL_JoystickID sensor_pad[INPUT_MAX_PLAYERS] GUARDED_BY(input_lock);
int sensor_ok[INPUT_MAX_PLAYERS] GUARDED_BY(input_lock);

// The neighbours are reached through these so that tests can stand in for them; both pad hooks
// are called with the input lock held.
int default_start(void) NO_THREAD_SAFETY_ANALYSIS { return input_start_locked(); }
SDL_Gamepad *default_slot_pad(int slot) NO_THREAD_SAFETY_ANALYSIS { return input_slot_pad(slot); }
int default_spawn(PlatThreadFn fn, void *arg, const char *name, uint64_t stack) {
  return plat_thread_spawn(fn, arg, name, stack);
}
std::atomic<int (*)(void)> hook_start{default_start};
std::atomic<SDL_Gamepad *(*)(int)> hook_slot_pad{default_slot_pad};
std::atomic<int (*)(PlatThreadFn, void *, const char *, uint64_t)> hook_spawn{default_spawn};

// The clock is read after the wait, and motion_feed takes its time step from the difference
// between rounds: samples 6 ms apart integrate 6 ms, while a gap above 50 ms counts as 4 ms.
void motion_main(void *) {
  for (;;) {
    plat_wait_ns(MOTION_PERIOD_NS);
    motion_round(kern_now_ns());
  }
}

}  // namespace

void motion_test_hooks(const MotionTestHooks *h) {
  hook_start.store(h && h->start ? h->start : default_start);
  hook_slot_pad.store(h && h->slot_pad ? h->slot_pad : default_slot_pad);
  hook_spawn.store(h && h->spawn ? h->spawn : default_spawn);
}

void motion_test_reset(void) {
  plat_mutex_lock(&input_lock);
  motion_thread = 0;
  for (int i = 0; i < INPUT_MAX_PLAYERS; i++) sensor_pad[i] = 0, sensor_ok[i] = 0;
  plat_mutex_unlock(&input_lock);
}

void input_motion_start(void) {
  plat_mutex_lock(&input_lock);
  int state = hook_start.load()();
  // Either outcome below leaves a nonzero state, so a repeated call neither starts a second thread
  // nor logs again.
  if (motion_thread == 0) {
    // The thread is started even while the setting is off, because motion_round checks it anew
    // each round.
    if (!input_motion_enabled())
      motion_log("input: motion off (KZV_MOTION=0); it can be turned on while the game runs");
    if (state == 1) {
      if (!hook_spawn.load()(motion_main, nullptr, "motion", PLAT_THREAD_STACK_DEFAULT))
        rt_fatal("input: cannot start the motion thread");
      motion_thread = 1;
    } else {
      motion_thread = -1;
    }
  }
  plat_mutex_unlock(&input_lock);
}

void motion_slot_clear(int slot) {
  if (slot < 0 || slot >= INPUT_MAX_PLAYERS) return;
  // SDL gives no joystick the id 0, so the next pad in this slot always differs and is set up
  // afresh.
  sensor_pad[slot] = 0;
  sensor_ok[slot] = 0;
}

int motion_slot_setup(int slot, SDL_Gamepad *pad) {
  SDL_JoystickID id = SDL_GetGamepadID(pad);
  // Runs every round for a connected pad; the remembered outcome keeps the set-up and its log line
  // to once per pad.
  if (id == sensor_pad[slot]) return sensor_ok[slot];
  // Stored before the outcome is known: a pad that fails is not tried again until the slot is
  // cleared or gets another pad.
  sensor_pad[slot] = id;
  // The thread reads the sensors itself; their events would only fill SDL's queue.
  SDL_SetEventEnabled(SDL_EVENT_GAMEPAD_SENSOR_UPDATE, false);
  sensor_ok[slot] = 0;
  // The fusion needs both sensors, so the slot counts as on only if both exist and both could be
  // enabled.
  if (SDL_GamepadHasSensor(pad, SDL_SENSOR_GYRO) && SDL_GamepadHasSensor(pad, SDL_SENSOR_ACCEL) &&
      SDL_SetGamepadSensorEnabled(pad, SDL_SENSOR_GYRO, true))
    sensor_ok[slot] = SDL_SetGamepadSensorEnabled(pad, SDL_SENSOR_ACCEL, true);
  if (sensor_ok[slot]) {
    motion_log("input: player %d motion sensors on (gyro %.0f Hz, accelerometer %.0f Hz)", slot + 1,
               (double)SDL_GetGamepadSensorDataRate(pad, SDL_SENSOR_GYRO),
               (double)SDL_GetGamepadSensorDataRate(pad, SDL_SENSOR_ACCEL));
  } else {
    char name[256];
    motion_log(
        "input: \"%s\" (player %d) has no gyro and accelerometer: its six-axis sensor reads a "
        "controller at rest",
        input_bind_shown(SDL_GetGamepadName(pad), name, sizeof name), slot + 1);
  }
  return sensor_ok[slot];
}

void motion_round(uint64_t now) {
  // Left unset for slots without a sample; data tells which entries may be read.
  double acc[INPUT_MAX_PLAYERS][3], gyro[INPUT_MAX_PLAYERS][3];
  bool data[INPUT_MAX_PLAYERS] = {};
  bool updated = false;
  SDL_Gamepad *(*slot_pad)(int) = hook_slot_pad.load();
  plat_mutex_lock(&input_lock);
  for (int slot = 0; slot < INPUT_MAX_PLAYERS; slot++) {
    SDL_Gamepad *pad = slot_pad(slot);
    if (!pad || !SDL_GamepadConnected(pad)) continue;
    // One update refreshes every open gamepad, so it runs once a round, before the first sensor
    // read, and not at all when no pad is connected.
    if (!updated) {
      SDL_UpdateGamepads();
      updated = true;
    }
    if (!motion_slot_setup(slot, pad)) continue;
    float a[3], g[3];
    if (SDL_GetGamepadSensorData(pad, SDL_SENSOR_ACCEL, a, 3) &&
        SDL_GetGamepadSensorData(pad, SDL_SENSOR_GYRO, g, 3)) {
      input_motion_axes(a, g, acc[slot], gyro[slot]);
      data[slot] = true;
    }
  }
  // The samples are in local arrays by now, so the fusion's arithmetic runs under its own lock
  // without holding up other users of the input lock.
  plat_mutex_unlock(&input_lock);
  // Checked after the pads were visited: sensors are set up even while motion is off, and
  // switching it on takes effect without a new set-up.
  if (!input_motion_enabled()) return;
  // A slot without a sample is skipped, so its fusion ages and motion_read returns nothing from
  // 200 ms after the last one.
  for (int slot = 0; slot < INPUT_MAX_PLAYERS; slot++)
    if (data[slot]) motion_feed(motion_player(slot), acc[slot], gyro[slot], now);
}
