// Services that report outward on a console and stay local here: play reports are counted, error
// dialogs become log lines, and the figurine reader, add-on content, parental controls and the
// diagnostic hooks say once what they do instead.
#include <atomic>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_fixed_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

std::atomic<i64> reports{0};

const char *caller(Cpu *c, char buf[96]) { return ldr_describe(c->x[30] - 4, buf, 96); }

void prepo_Save(Cpu *c) {
  i64 n = reports.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == 1 || n % 100 == 0) rt_log("prepo: play report kept local (not sent), %lld so far", (long long)n);
  ret_x(c, 0);
}

void prepo_zero(Cpu *c) { ret_x(c, 0); }

// The figurine reader: no such device.
void nfp_Mount(Cpu *c) { ret_x(c, 0x8073); }

// The dialog code a console shows for a result: module + 2000, then the description.
void log_result(Cpu *c, u32 result) {
  char buf[96];
  rt_log("err: game error dialog %04u-%04u (result %#x) from %s", (result & 0x1ff) + 2000, (result >> 9) & 0x1fff,
         result, caller(c, buf));
}

void err_ShowError(Cpu *c) { log_result(c, (u32)arg_x(c, 0)); }

// ErrorResultVariant: state (1 result, 2 error code), then the result or the code's two numbers.
void err_ShowErrorVariant(Cpu *c) {
  const u32 *v = arg_p<const u32>(c, 0);
  u32 state = v ? v[0] : 0;
  if (state == 1) {
    log_result(c, v[1]);
    return;
  }
  char buf[96];
  if (state == 2) {
    rt_log("err: game error dialog %04u-%04u (error code) from %s", v[1], v[2], caller(c, buf));
    return;
  }
  rt_log("err: game error dialog without an error (state %u) from %s", state, caller(c, buf));
}

void diag_startup(Cpu *) { rt_log("diag: host diagnostics"); }
void aoc_Initialize(Cpu *) { rt_log("aoc: no add-on content"); }
void err_InitializeContextWriterApi(Cpu *) { rt_log("err: error contexts stay local"); }
void pctl_Initialize(Cpu *) { rt_log("pctl: no parental controls"); }
void diag_InitializeApplicationAbortObserver(Cpu *) { rt_log("diag: the host crash reporter observes aborts"); }

}  // namespace

HOST_OVERRIDE(ov_sym::prepo_Save, prepo_Save);
HOST_OVERRIDE(ov_sym::prepo_SaveUid, prepo_Save);
HOST_OVERRIDE(ov_sym::prepo_RequestImmediateTransmission, prepo_zero);
HOST_OVERRIDE("_ZN2vz5prepo28RequestImmediateTransmissionERKNS_7account3UidE", prepo_zero);
HOST_OVERRIDE(ov_sym::prepo_AddInternetConnectionStatus, prepo_zero);
HOST_OVERRIDE(ov_sym::nfp_Mount, nfp_Mount);
HOST_OVERRIDE(ov_sym::err_ShowError, err_ShowError);
HOST_OVERRIDE(ov_sym::err_ShowErrorVariant, err_ShowErrorVariant);
HOST_OVERRIDE(ov_sym::vzdiagStartup, diag_startup);
HOST_OVERRIDE(ov_sym::aoc_Initialize, aoc_Initialize);
HOST_OVERRIDE(ov_sym::err_InitializeContextWriterApi, err_InitializeContextWriterApi);
HOST_OVERRIDE(ov_sym::pctl_Initialize, pctl_Initialize);
HOST_OVERRIDE(ov_sym::diag_InitializeApplicationAbortObserver, diag_InitializeApplicationAbortObserver);

void fixed_test_reset_reports(void) { reports.store(0); }
