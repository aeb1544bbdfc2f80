// Virtual pads: the sessions of one player's controllers grouped into one SDL virtual gamepad
// with an accelerometer and a gyroscope.
#include <SDL3/SDL.h>

#include <new>

#include "core/base/host.h"
#include "input/input_c2_int.h"

namespace {

// The transport's thread is the only one that touches the list.
C2Pad *pads;
bool refuse_attach;  // test hook

// The order is shared with types in pad_update and with the first index of motion, motion_t and
// motion_fresh: 0 is the accelerometer, 1 the gyroscope.
const SDL_VirtualJoystickSensorDesc kSensors[2] = {{SDL_SENSOR_ACCEL, 33.3f},
                                                   {SDL_SENSOR_GYRO, 33.3f}};

// With 0 and 2 in use this returns 1. A new pad must not be in the list yet, or its own zeroed
// index would count as taken.
int lowest_free_index(void) {
  for (int i = 0;; i++) {
    bool used = false;
    for (C2Pad *p = pads; p; p = p->next) used |= p->index == i;
    if (!used) return i;
  }
}

// Walking the links instead of the pads lets the head be removed like any other entry. The pad
// itself is not freed.
void unlink_pad(C2Pad *pad) {
  for (C2Pad **pp = &pads; *pp; pp = &(*pp)->next)
    if (*pp == pad) {
      *pp = pad->next;
      return;
    }
}

// SDL before 3.4 keeps room for only one queued sensor sample of a virtual joystick between two
// joystick updates and overruns its buffer with a second one. The samples therefore wait in the
// pad and SDL's own update takes them: all of them on a sound SDL, one per update on an old one.
void SDLCALL pad_update(void *userdata) {
  C2Pad *p = static_cast<C2Pad *>(userdata);
  static const SDL_SensorType types[2] = {SDL_SENSOR_ACCEL, SDL_SENSOR_GYRO};
  static const bool one_per_update = SDL_GetVersion() < SDL_VERSIONNUM(3, 4, 0);
  // Held across the send, so that a sample's values and its time come from the same push.
  plat_mutex_lock(&p->motion_lock);
  for (int k = 0; k < 2; k++) {
    // Starts with the sensor that was not sent last. When only one sample may go per update, the
    // two therefore take turns and neither starves the other.
    int i = (p->next_sensor + k) & 1;
    if (!p->motion_fresh[i]) continue;
    p->motion_fresh[i] = 0;
    SDL_SendJoystickVirtualSensorData(static_cast<SDL_Joystick *>(p->js), types[i], p->motion_t[i], p->motion[i], 3);
    p->next_sensor = i ^ 1;
    if (one_per_update) break;
  }
  plat_mutex_unlock(&p->motion_lock);
}

// On success both id and js are set. On failure no virtual joystick stays attached, and SDL's
// error text is there for the caller to log.
bool attach(C2Pad *p) {
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.vendor_id = C2_VID;
  desc.product_id = C2_PID_SOLIDOR;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.nsensors = 2;
  desc.sensors = kSensors;
  desc.name = "Tandrel 2 (Bluetooth)";
  // SDL hands this pointer to pad_rumble and pad_update, so the pad must stay allocated until the
  // joystick is detached.
  desc.userdata = p;
  desc.Rumble = pad_rumble;
  desc.Update = pad_update;
  if (refuse_attach) return SDL_SetError("refused by the test");
  p->id = SDL_AttachVirtualJoystick(&desc);
  if (!p->id) return false;
  p->js = SDL_OpenJoystick(p->id);
  if (p->js) return true;
  SDL_DetachVirtualJoystick(p->id);
  p->id = 0;
  return false;
}

// An id that is neither of the first two lands in the right slot, here and in dev_of. The
// handshake has checked the id before a session gets this far.
C2Session **slot_of(C2Pad *p, uint16_t pid) {
  if (pid == C2_PID_SOLIDOR) return &p->solidor;
  if (pid == C2_PID_TANDREL_L) return &p->left;
  return &p->right;
}

c2_dev *dev_of(C2Pad *p, uint16_t pid) {
  if (pid == C2_PID_SOLIDOR) return &p->st.solidor;
  if (pid == C2_PID_TANDREL_L) return &p->st.left;
  return &p->st.right;
}

}  // namespace

bool pad_rumble(void *userdata, uint16_t low, uint16_t high) {
  // Both levels go into one atomic word, so corvel2_tick cannot read the low level of one call
  // with the high level of another. 0x1234 and 0x5678 are stored as 0x12345678.
  static_cast<C2Pad *>(userdata)->rumble.exchange((uint32_t)low << 16 | high);
  return true;
}

C2Pad *c2_pads(void) { return pads; }

void c2_test_refuse_attach(bool on) { refuse_attach = on; }

// A half joins the first pad that holds just the opposite half; a Solidor gets a new pad. The
// returned pad does not know the session until c2_pad_join, so the caller must join it at once.
C2Pad *c2_pad_for(C2Session *s, const char **suffix) {
  *suffix = "";
  for (C2Pad *p = pads; p; p = p->next) {
    bool joins = false;
    if (s->pid == C2_PID_TANDREL_R) joins = p->left && !p->right && !p->solidor;
    if (s->pid == C2_PID_TANDREL_L) joins = p->right && !p->left && !p->solidor;
    if (joins) {
      *suffix = ", with the Tandrel already there";
      return p;
    }
  }
  C2Pad *p = new (std::nothrow) C2Pad{};
  if (!p) {
    rt_log("input: Corvel 2 controller: no virtual gamepad (out of memory)");
    return nullptr;
  }
  // Chosen before the pad is linked, as lowest_free_index counts what is in the list.
  p->index = lowest_free_index();
  p->next = pads;
  pads = p;
  if (!attach(p)) {
    rt_log("input: Corvel 2 controller: no virtual gamepad (%s)", SDL_GetError());
    unlink_pad(p);
    delete p;
    return nullptr;
  }
  return p;
}

// The calibration is copied here, so the session's cal must be final before joining.
void c2_pad_join(C2Pad *p, C2Session *s) {
  *slot_of(p, s->pid) = s;
  c2_dev *d = dev_of(p, s->pid);
  *d = c2_dev{};
  d->have = 1;
  d->pid = s->pid;
  d->cal[0] = s->cal[0];
  d->cal[1] = s->cal[1];
  s->pad = p;
}

c2_dev *c2_pad_dev(C2Session *s) { return s->pad ? dev_of(s->pad, s->pid) : nullptr; }

// Empties the session's slot and destroys the pad when its last controller goes; a remaining half
// keeps the gamepad and its index. A second call does nothing, as s->pad is null by then.
void c2_pad_leave(C2Session *s) {
  C2Pad *p = s->pad;
  if (!p) return;
  *dev_of(p, s->pid) = c2_dev{};
  *slot_of(p, s->pid) = nullptr;
  s->pad = nullptr;
  if (p->solidor || p->left || p->right) return;
  // The joystick is closed and detached before the pad is freed, because its callbacks hold the
  // pad as their userdata.
  SDL_CloseJoystick(static_cast<SDL_Joystick *>(p->js));
  SDL_DetachVirtualJoystick(p->id);
  unlink_pad(p);
  delete p;
}

void c2_pad_push(C2Pad *p, C2Session *from, uint64_t t_ns) {
  SDL_Joystick *js = static_cast<SDL_Joystick *>(p->js);
  c2_pad_out o;
  // Computed from the whole pad, so a report from one half sends the other half's latest buttons
  // and stick along with it.
  c2_pad_input(p->st, &o);
  // Face buttons are matched by position, so A goes to SDL's east button. ZL and ZR are absent
  // because SDL has them as trigger axes, set below to either 0 or full.
  static const struct {
    SDL_GamepadButton b;
    uint32_t bit;
  } buttons[] = {
      {SDL_GAMEPAD_BUTTON_EAST, DM_BTN_A},          {SDL_GAMEPAD_BUTTON_SOUTH, DM_BTN_B},
      {SDL_GAMEPAD_BUTTON_NORTH, DM_BTN_X},         {SDL_GAMEPAD_BUTTON_WEST, DM_BTN_Y},
      {SDL_GAMEPAD_BUTTON_LEFT_STICK, DM_BTN_LS},   {SDL_GAMEPAD_BUTTON_RIGHT_STICK, DM_BTN_RS},
      {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, DM_BTN_L}, {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, DM_BTN_R},
      {SDL_GAMEPAD_BUTTON_START, DM_BTN_PLUS},      {SDL_GAMEPAD_BUTTON_BACK, DM_BTN_MINUS},
      {SDL_GAMEPAD_BUTTON_DPAD_LEFT, DM_BTN_LEFT},  {SDL_GAMEPAD_BUTTON_DPAD_UP, DM_BTN_UP},
      {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, DM_BTN_RIGHT}, {SDL_GAMEPAD_BUTTON_DPAD_DOWN, DM_BTN_DOWN},
  };
  for (const auto &b : buttons) SDL_SetJoystickVirtualButton(js, b.b, (o.buttons & b.bit) != 0);
  SDL_SetJoystickVirtualButton(js, SDL_GAMEPAD_BUTTON_GUIDE, o.home != 0);
  SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, o.buttons & DM_BTN_ZL ? 32767 : 0);
  SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, o.buttons & DM_BTN_ZR ? 32767 : 0);
  SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_LEFTX, (Sint16)o.lx);
  // SDL's y axis grows downwards while o.ly is positive upwards. The values stay within 32767
  // either way, so the negation fits in 16 bits.
  SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_LEFTY, (Sint16)-o.ly);
  SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_RIGHTX, (Sint16)o.rx);
  SDL_SetJoystickVirtualAxis(js, SDL_GAMEPAD_AXIS_RIGHTY, (Sint16)-o.ry);

  // Motion comes from one controller only; the other half's reports would repeat stale values.
  const int8_t *map;
  const c2_dev *md = c2_pad_motion_dev(p->st, &map);
  if (!md || !from || c2_pad_dev(from) != md) return;
  // The offset learned at rest is preferred, then the factory one; with neither, the gyroscope is
  // passed on uncorrected.
  const float *bias = from->rest.have ? from->rest.bias : from->have_factory ? from->factory : nullptr;
  float c[6];
  c2_motion(map, md->r.raw, bias, c);
  // 4096 raw units count as 1 g: a mapped c[2] of -4096 becomes +9.80665 on SDL's y axis.
  const float g = 9.80665f / 4096.0f, rad = 0.0010594148f;
  const float acc[3] = {-c[0] * g, -c[2] * g, c[1] * g};
  const float gyro[3] = {c[3] * rad, c[5] * rad, -c[4] * rad};
  // Both sensors are replaced together with one time stamp. A sample that SDL's update has not
  // taken yet is overwritten, so the newest one wins.
  plat_mutex_lock(&p->motion_lock);
  for (int i = 0; i < 3; i++) {
    p->motion[0][i] = acc[i];
    p->motion[1][i] = gyro[i];
  }
  p->motion_t[0] = p->motion_t[1] = t_ns;
  p->motion_fresh[0] = p->motion_fresh[1] = 1;
  plat_mutex_unlock(&p->motion_lock);
}
