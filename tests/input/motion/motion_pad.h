// A virtual gamepad with a gyroscope and an accelerometer for the motion tests.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>

constexpr uint64_t kMs = 1000000;

// A virtual gamepad whose sensors report `acc` and `gyro` (SDL's frame) at SDL's updates. SDL
// 3.2 takes virtual sensor samples reliably only from the pad's own update callback.
struct VirtualPad {
  SDL_JoystickID id = 0;
  SDL_Gamepad *pad = nullptr;
  float acc[3] = {0, 9.80665f, 0};
  float gyro[3] = {0, 0, 0};
  bool enable_ok = true;
  uint64_t t = 0;

  // One sample per update, the two sensors in turn: SDL before 3.4 has room for only one.
  static void SDLCALL update(void *self) {
    VirtualPad *p = static_cast<VirtualPad *>(self);
    if (!p->pad) return;
    SDL_Joystick *js = SDL_GetGamepadJoystick(p->pad);
    p->t += 4 * kMs;
    bool gyro_turn = (p->t / (4 * kMs)) % 2 == 0;
    SDL_SendJoystickVirtualSensorData(js, gyro_turn ? SDL_SENSOR_GYRO : SDL_SENSOR_ACCEL, p->t,
                                      gyro_turn ? p->gyro : p->acc, 3);
  }
  static bool SDLCALL enable(void *self, bool) {
    return static_cast<VirtualPad *>(self)->enable_ok;
  }

  // sensors: 0 none, 1 gyro only, 2 gyro and accelerometer.
  bool attach(const char *name, int sensors) {
    static const SDL_VirtualJoystickSensorDesc kBoth[2] = {{SDL_SENSOR_GYRO, 200.0f},
                                                           {SDL_SENSOR_ACCEL, 100.0f}};
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.nsensors = sensors;
    desc.sensors = sensors ? kBoth : nullptr;
    desc.name = name;
    desc.userdata = this;
    desc.Update = update;
    desc.SetSensorsEnabled = enable;
    id = SDL_AttachVirtualJoystick(&desc);
    if (!id) return false;
    pad = SDL_OpenGamepad(id);
    return pad != nullptr;
  }
  void detach() {
    if (pad) SDL_CloseGamepad(pad);
    if (id) SDL_DetachVirtualJoystick(id);
    pad = nullptr;
    id = 0;
  }
};
