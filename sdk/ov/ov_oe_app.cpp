// The application environment as a console running one game in the foreground: its language,
// its operation and performance mode, how long it has been running, its version, and the
// requests that have nothing to do on a PC.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/boot/rt_boot.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_oe.h"
#include "sdk/ov/ov_oe_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

std::atomic<int> language_logged{0};

// The guest counter when the program started (31.25 MHz ticks), before the game's main runs.
u64 start_ticks;
__attribute__((constructor)) void started() { start_ticks = rt_ticks(); }

const char *caller(Cpu *c, char buf[96]) { return ldr_describe(c->x[30] - 4, buf, 96); }

void ov_oe_Initialize(Cpu *) { rt_log("oe: application environment: local Windows process"); }

// The code's characters, zero-filled to 8 bytes, first character in the lowest byte.
void ov_oe_GetDesiredLanguage(Cpu *c) {
  const char *code = ov_language();
  u64 packed = 0;
  for (int i = 0; i < 8 && code[i]; ++i) packed |= (u64)(u8)code[i] << (8 * i);
  if (!language_logged.exchange(1, std::memory_order_relaxed)) {
    const char *lang = cfg_get("KZV_LANG");
    if (lang && *lang) {
      rt_log("oe: game language %s (Settings > Game > Language: %s)", code, lang);
    } else {
      char tag[96];
      rt_log("oe: game language %s (automatic, from %s)", code, locale_tag(tag));
    }
  }
  ret_x(c, packed);
}

void ov_oe_SetCpuBoostMode(Cpu *c) {
  i64 mode = (i32)arg_x(c, 0);
  if (mode < 0 || mode > 2) rt_fatal("vz::oe::SetCpuBoostMode: unknown mode %lld", (long long)mode);
}

// Docked runs with the performance boost, handheld without.
void ov_oe_GetOperationMode(Cpu *c) { ret_x(c, ov_handheld() ? 0 : 1); }
void ov_oe_GetPerformanceMode(Cpu *c) { ret_x(c, ov_handheld() ? 0 : 1); }

void ov_oe_SetFocusHandlingMode(Cpu *c) {
  i64 mode = (i32)arg_x(c, 0);
  if (mode < 0 || mode > 3) rt_fatal("vz::oe::SetFocusHandlingMode: unknown mode %lld", (long long)mode);
  if (rt_config()->boot) {
    rt_boot_event("checkpoint", c, "SetFocusHandlingMode");
    return;
  }
  char buf[96];
  rt_log("oe: focus handling mode %lld from %s", (long long)mode, caller(c, buf));
}

void ov_oe_nothing(Cpu *) {}

// Nanoseconds since program start: the guest counter runs at 31.25 MHz, 32 ns a tick.
void ov_oe_GetProgramTotalActiveTime(Cpu *c) { ret_x(c, (rt_ticks() - start_ticks) * 32); }

void ov_oe_GetDisplayVersion(Cpu *c) {
  char *out = arg_p<char>(c, 0);
  if (!out) return;
  const char *display = rt_version()->display;
  size_t n = strnlen(display, 15);
  memset(out, 0, 16);
  memcpy(out, display, n);
}

void ov_oe_GetCurrentGraphicsScale(Cpu *c) { ret_x(c, 10); }
void ov_applet_GetPreviousProgramIndex(Cpu *c) { ret_x(c, (u64)-1); }
void ov_applet_GetAppletResourceUserId(Cpu *c) { ret_x(c, 1); }

}  // namespace

HOST_OVERRIDE(ov_sym::oe_Initialize, ov_oe_Initialize);
HOST_OVERRIDE(ov_sym::oe_GetDesiredLanguage, ov_oe_GetDesiredLanguage);
HOST_OVERRIDE(ov_sym::oe_SetCpuBoostMode, ov_oe_SetCpuBoostMode);
HOST_OVERRIDE(ov_sym::oe_GetOperationMode, ov_oe_GetOperationMode);
HOST_OVERRIDE(ov_sym::oe_GetPerformanceMode, ov_oe_GetPerformanceMode);
HOST_OVERRIDE(ov_sym::oe_SetFocusHandlingMode, ov_oe_SetFocusHandlingMode);
HOST_OVERRIDE(ov_sym::oe_SetResumeNotificationEnabled, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_SetOperationModeChangedNotificationEnabled, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_SetPerformanceModeChangedNotificationEnabled, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_SetUserInactivityDetectionTimeExtended, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_GetProgramTotalActiveTime, ov_oe_GetProgramTotalActiveTime);
HOST_OVERRIDE(ov_sym::oe_GetDisplayVersion, ov_oe_GetDisplayVersion);
HOST_OVERRIDE(ov_sym::oe_GetCurrentGraphicsScale, ov_oe_GetCurrentGraphicsScale);
HOST_OVERRIDE(ov_sym::oe_EnterExitRequestHandlingSection, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_LeaveExitRequestHandlingSection, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_SendServerMaintenanceOverlayNotification, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::oe_SetGraphicsScaleChangedNotificationEnabled, ov_oe_nothing);
HOST_OVERRIDE(ov_sym::applet_GetPreviousProgramIndex, ov_applet_GetPreviousProgramIndex);
HOST_OVERRIDE(ov_sym::applet_GetAppletResourceUserId, ov_applet_GetAppletResourceUserId);
HOST_OVERRIDE(ov_sym::am_GetAppletResourceUserId, ov_applet_GetAppletResourceUserId);

void oe_test_language_reset(void) { language_logged.store(0); }
