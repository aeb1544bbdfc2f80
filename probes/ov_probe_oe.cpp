// --probe-services: the application environment (languages, operation mode, focus, messages) and
// the small services around it (reports, errors, random bytes).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/kernel/kern.h"
#include "platform/plat_clock.h"
#include "platform/plat_proc.h"
#include "platform/plat_thread.h"
#include "probes/ov_probe_int.h"
#include "sdk/fs/romfs.h"
#include "sdk/ov/ov_oe.h"

namespace ovp {

namespace {

// lang is KZV_LANG in kLang but KZV_MENU_LANG in kMenu. A null want means that the answer depends
// on the game data. Only the loop over kLang handles it; in kMenu it would reach strcmp.
struct LangCase {
  const char *lang, *locale, *want;
};

// KZV_LANG and KZV_LOCALE (empty: set empty), with KZV_MENU_LANG empty.
const LangCase kLang[] = {
    {"", "en-US", "en-US"},  {"", "be-BY", "en-US"},   {"", "xx", "en-US"},     {"", "ja-JP", "ja"},
    {"", "fr-CA", "fr-CA"},  {"", "es-MX", "es-419"},  {"", "es_ES", "es"},     {"", "zh-Hant-TW", "zh-Hant"},
    {"", "zh-CN", "zh-Hans"}, {"", "en-GB", "en-GB"},  {"", "ru", "ru"},        {"ja", "fr-FR", "ja"},
    {"en-US", "", "en-US"},  {"", "ca-ES", "es"},      {"", "eu", "es"},        {"", "pl-PL", nullptr},
    {"ca", "", "es"},
};

// Polish is told only when the game data has its texts (the test title has them, a 1.0.0 dump not).
const char *polish_locale_answer() { return romfs_has_language("pl") ? "pl" : "en-US"; }

// KZV_MENU_LANG and KZV_LOCALE with KZV_LANG empty: the menu language decides.
const LangCase kMenu[] = {
    {"ja", "en-US", "ja"},      {"en", "en-GB", "en-GB"},     {"en", "de-DE", "en-US"}, {"tr", "de-DE", "de"},
    {"zh-Hant", "en-US", "zh-Hant"}, {"pt-BR", "pt-PT", "pt-BR"}, {"ca", "en-US", "es"},
};

// The order is shared with saved and had in cases_languages, which use the same index.
const char *const kLangVars[] = {"KZV_LANG", "KZV_LOCALE", "KZV_MENU_LANG"};

// A language code is eight bytes with no room for a terminator, hence nine characters.
void language(char out[9]) { code_text(call("oe.GetDesiredLanguage"), out); }

// Changes the process environment for each row and asks the service again, so the answer must
// follow the variables at the time of the call. The starting values are put back before returning.
void cases_languages() {
  char saved[3][256];
  bool had[3];
  // A variable that is set but empty counts as absent here, which fits setenv_or_clear, where an
  // empty value removes it.
  for (int i = 0; i < 3; ++i) had[i] = plat_getenv(kLangVars[i], saved[i], sizeof saved[i]) > 0;
  setenv_or_clear("KZV_MENU_LANG", "");
  int bad = 0;
  char got[9];
  for (const LangCase &k : kLang) {
    setenv_or_clear("KZV_LANG", k.lang);
    setenv_or_clear("KZV_LOCALE", k.locale);
    language(got);
    const char *want = k.want ? k.want : polish_locale_answer();
    if (strcmp(got, want) != 0) {
      ++bad;
      // Printed directly, not through check, so that many bad rows still count as one failure at
      // the end.
      printf("  FAIL: language for KZV_LANG=%s KZV_LOCALE=%s is %s, not %s\n", k.lang, k.locale, got, want);
    }
  }
  // The last row of kLang leaves ca in KZV_LANG, and that variable wins over the locale (ja with
  // fr-FR gives ja). It has to go before the menu language can decide.
  setenv_or_clear("KZV_LANG", "");
  for (const LangCase &k : kMenu) {
    setenv_or_clear("KZV_MENU_LANG", k.lang);
    setenv_or_clear("KZV_LOCALE", k.locale);
    language(got);
    if (strcmp(got, k.want) != 0) {
      ++bad;
      printf("  FAIL: language for KZV_MENU_LANG=%s KZV_LOCALE=%s is %s, not %s\n", k.lang, k.locale, got, k.want);
    }
  }
  char user[9], deflt[9];
  for (const char *v : kLangVars) setenv_or_clear(v, "");
  // With none of the three variables set, the answer depends on the machine, so it is printed but
  // not checked.
  language(user);
  setenv_or_clear("KZV_LOCALE", "en-US");
  language(deflt);
  for (int i = 0; i < 3; ++i) setenv_or_clear(kLangVars[i], had[i] ? saved[i] : "");
  // 17 rows in kLang and 7 in kMenu, 24 in all.
  const int n = (int)(sizeof kLang / sizeof kLang[0] + sizeof kMenu / sizeof kMenu[0]);
  count(bad == 0);  // the lines above named the failed cases; one check for them all
  printf("oe: language %s by default (en-US locale), %s for this Windows user locale; %d locale, KZV_LANG and menu "
         "cases %s\n",
         deflt, user, n, bad ? "FAILED" : "ok");
}

// When the late pusher was about to push: a Pop that returns its message returned after it.
std::atomic<u64> g_push_at{0};

// Runs on its own thread while the main thread waits in Pop.
void late_push(void *) {
  plat_sleep_ms(50);
  // Stored before the push: once the message is out, Pop may return at once, and its end time must
  // not be earlier than this one.
  g_push_at.store(plat_now_ns());
  oe_push_message(33);
}

// Calls without a compared answer are still worth making, because call checks the preserved
// registers and sp each time.
void cases_application() {
  call("oe.Initialize");
  call("oe.SetCpuBoostMode", {1});
  u64 op = call("oe.GetOperationMode"), perf = call("oe.GetPerformanceMode");
  // Both modes follow the same switch: 0 when handheld, 1 otherwise.
  u64 want = ov_handheld() ? 0 : 1;
  check(op == want && perf == want, "operation/performance mode %llu/%llu", (unsigned long long)op,
        (unsigned long long)perf);
  call("oe.SetFocusHandlingMode", {1});
  check(call("oe.GetCurrentFocusState") == 1, "focus state");
  call("oe.SetResumeNotificationEnabled", {1});
  call("oe.SetOperationModeChangedNotificationEnabled", {1});
  call("oe.SetPerformanceModeChangedNotificationEnabled", {1});
  check((i32)call("applet.GetPreviousProgramIndex") == -1, "previous program index");
  u64 a = call("applet.GetAppletResourceUserId"), b = call("am.GetAppletResourceUserId");
  check(a == 1 && b == 1, "ARUID");
  i64 t1 = (i64)call("oe.GetProgramTotalActiveTime");
  // The pause gives the counter time to move, since the second reading must be larger than the
  // first, not merely equal.
  plat_sleep_ms(2);
  i64 t2 = (i64)call("oe.GetProgramTotalActiveTime");
  check(t1 >= 1 && t2 > t1, "program total active time %lld, %lld", (long long)t1, (long long)t2);
  call("oe.SetUserInactivityDetectionTimeExtended", {1});
  call("oe.FinishStartupLogo");
  // Needs an empty queue: a message left from earlier would come out in place of 31. Two different
  // numbers show that the order is first in, first out.
  oe_push_message(31);
  oe_push_message(32);
  check((u32)call("oe.PopNotificationMessage") == 31, "first Pop after two pushes");
  check((u32)call("oe.PopNotificationMessage") == 32, "second Pop after two pushes");
  // The Pop must wait for the push rather than return early: it returns after the pusher's
  // 50 ms sleep, whenever the pusher was scheduled (a busy machine may start it late).
  const u64 pop0 = plat_now_ns();
  PlatThread *t = plat_thread_new(late_push, nullptr, "late push");
  u32 m = t ? (u32)call("oe.PopNotificationMessage") : 0;  // without the pusher it would never return
  const u64 pop1 = plat_now_ns();
  const u64 ms = (pop1 - pop0) / 1000000;
  // Waits for the pusher to finish, so that the thread does not outlive the case and g_push_at has
  // its final value.
  if (t) plat_thread_join(t);
  const u64 push_at = g_push_at.load();
  // pop0 was taken before the thread was created, so the whole 50 ms sleep lies between pop0 and
  // pop1. ms is rounded down: a wait of 49.9 ms would read as 49 and fail.
  check(t && m == 33 && push_at != 0 && pop1 >= push_at && ms >= 50, "blocking Pop got %#x after %llu ms", m,
        (unsigned long long)ms);
  printf("oe: notification messages pushed then popped in order (Pop blocked %llu ms until a host push): %s\n",
         (unsigned long long)ms, m == 33 ? "ok" : "FAILED");
}

void cases_reports() {
  u8 *report = galloc(256);
  u64 *uid = galloc<u64>(16);
  uid[0] = 1;
  uid[1] = 2;
  u64 s1 = call("prepo.Save", {ga(report)});
  u64 s2 = call("prepo.SaveUid", {ga(report), ga(uid)});
  check((u32)s1 == 0 && (u32)s2 == 0, "PlayReport::Save");
  check((u32)call("prepo.RequestImmediateTransmission") == 0, "RequestImmediateTransmission");
  // The texts go through gstr because the service is given guest addresses, and the copies live in
  // guest memory.
  check((u32)call("prepo.AddInternetConnectionStatus", {ga(report), ga(gstr("a")), ga(gstr("b")), ga(gstr("c"))}) == 0,
        "AddInternetConnectionStatus");
  u8 *device = galloc(64);
  check((u32)call("nfp.Mount", {ga(device), 0, 0}) == 0x8073, "nfp Mount: not device-not-found");
  call("err.ShowError", {680});
  u32 *variant = galloc<u32>(64);
  // The record is filled as plain 32-bit words. Neither error call has its result compared; the
  // case is that they return to the caller.
  variant[0] = 2;
  variant[1] = 0x902;
  variant[2] = 501;
  call("err.ShowErrorVariant", {ga(variant)});
  u8 *r1 = galloc(32), *r2 = galloc(32);
  call("crypto.GenerateCryptographicallyRandomBytes", {ga(r1), 32});
  call("crypto.GenerateCryptographicallyRandomBytes", {ga(r2), 32});
  // r1 starts as zeros, so all zeros would mean that nothing was written, while two equal blocks
  // would mean a fixed pattern. By chance, either has odds of one in 2^256.
  bool zero = true;
  for (int i = 0; i < 32; ++i) zero = zero && r1[i] == 0;
  check(!zero && memcmp(r1, r2, 32) != 0, "crypto random bytes: zero or repeated");
  call("vzdiagStartup");
  call("aoc.Initialize");
  call("err.InitializeContextWriterApi");
  call("pctl.Initialize");
  call("diag.InitializeApplicationAbortObserver");
  printf("applet/prepo/nfp/err: play reports local, no NFC device\n");
}

}  // namespace

void cases_oe(void) {
  cases_languages();
  cases_application();
  cases_reports();
}

}  // namespace ovp
