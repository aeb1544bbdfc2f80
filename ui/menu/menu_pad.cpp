// The controller as menu navigation: the face, shoulder and d-pad buttons as Dear ImGui gamepad
// keys, and the left stick as one more d-pad with hysteresis.
#include <imgui.h>

#include <cmath>

#include "input/input_players.h"
#include "ui/menu/menu_int.h"
#include "ui/menu/menu_pad_int.h"

namespace {

// Turns the controller's state into Dear ImGui key events, once per call of pad_events. The stick
// is reduced to a d-pad bit by stick_to_dpad and merged with the real buttons, then bits that
// differ from the previous call become events. pad_prev and stick_dir carry over between calls
// without a lock, so the calls must stay on one thread.
enum { kLeft = 12, kUp = 13, kRight = 14, kDown = 15 };

struct PadKey {
  int bit;
  ImGuiKey key;
};
const PadKey pad_keys[12] = {
    {0, ImGuiKey_GamepadFaceDown},     {1, ImGuiKey_GamepadFaceRight},  {2, ImGuiKey_GamepadFaceUp},
    {3, ImGuiKey_GamepadFaceLeft},     {6, ImGuiKey_GamepadL1},         {7, ImGuiKey_GamepadR1},
    {8, ImGuiKey_GamepadL2},           {9, ImGuiKey_GamepadR2},         {kLeft, ImGuiKey_GamepadDpadLeft},
    {kUp, ImGuiKey_GamepadDpadUp},     {kRight, ImGuiKey_GamepadDpadRight}, {kDown, ImGuiKey_GamepadDpadDown},
};

u64 pad_prev;
int stick_dir = -1;
int (*pad_read)(uint64_t *, int32_t *, int32_t *) = input_pad_read;

}  // namespace

int stick_to_dpad(int held, int lx, int ly) {
  const float x = (float)lx / 32767.0f, y = (float)ly / 32767.0f;
  if (held >= 0) {
    float along = 0;
    switch (held) {
      case kRight: along = x; break;
      case kUp: along = y; break;
      case kLeft: along = -x; break;
      case kDown: along = -y; break;
      default: break;
    }
    // A held direction lasts down to 0.35, while a new one needs 0.5. At 0.4 to the right, a held
    // right stays and a resting stick gives -1, so jitter near the threshold causes no repeated
    // presses.
    if (along > 0.35f) return held;
  }
  if (std::fmax(std::fabs(x), std::fabs(y)) < 0.5f) return -1;
  // An exact diagonal counts as vertical, because the comparison is strict.
  if (std::fabs(x) > std::fabs(y)) return x >= 0 ? kRight : kLeft;
  return y <= 0 ? kDown : kUp;
}

void pad_events(ImGuiIO &io, bool reset) {
  u64 buttons = 0;
  int32_t lx = 0, ly = 0;
  const int have = pad_read(&buttons, &lx, &ly);
  if (have)
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  else
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  stick_dir = stick_to_dpad(stick_dir, lx, ly);
  // Stick and d-pad share one bit, so letting go of one while the other still points the same way
  // sends no release.
  if (stick_dir >= 0) buttons |= 1ull << stick_dir;
  if (!reset)
    for (const PadKey &k : pad_keys) {
      const u64 bit = 1ull << k.bit;
      if ((buttons ^ pad_prev) & bit) io.AddKeyEvent(k.key, (buttons & bit) != 0);
    }
  pad_prev = buttons;
}

void pad_test_reset(void) {
  pad_prev = 0;
  stick_dir = -1;
}

void menu_test_pad(int (*read)(uint64_t *buttons, int32_t *lx, int32_t *ly)) {
  pad_read = read ? read : input_pad_read;
}
