// --probe-services: what its parts share. The row table (one row per service function the
// runtime answers), the calling functions with their register check, the check counter and the
// guest-memory blocks the cases hand the overrides.
#pragma once

#include <initializer_list>

#include "cpu/cpu.h"

namespace ovp {

struct Ov {
  const char *key;   // the probe's name for the row
  const char *name;  // the symbol the row overrides
  int fatal;         // only reached in a child run
  u64 addr;          // the window address once registered
  int bound;         // a relocation of the loaded modules named it
  int calls;         // how often the probe called it
};

// The rows, in the table's order.
Ov *rows(void);
int row_count(void);
// The row of a key; fatal "probe-services: no case %s" when there is none.
Ov &row(const char *key);

// The guest main thread's Cpu while the cases run.
Cpu *cpu(void);
void set_cpu(Cpu *c);

// Calls the row with up to eight arguments in x0..x7; before the call x8..x18 and x19..x29 get
// marker values, afterwards x19..x29 and sp must be as they were (one check). The result is x0.
u64 call(const char *key, std::initializer_list<u64> args = {});
// The same for functions that return a record through x8 (result) or take arguments on the
// guest stack (the nstack words of stack); no register check.
u64 call_full(const char *key, std::initializer_list<u64> args, u64 x8, const u64 *stack, int nstack);

// Counts one check; when ok is false counts a failure and prints "  FAIL: " and the message.
bool check(bool ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// One check whose failure lines were already printed.
void count(bool ok);
int checks(void);
int failures(void);

// A zeroed kernel-region block of n bytes, 16-byte aligned; fatal when there is none.
void *alloc(u64 n);
template <typename T = u8>
T *galloc(u64 n = sizeof(T)) {
  return static_cast<T *>(alloc(n));
}
inline u64 ga(const void *p) { return (u64)(uintptr_t)p; }

// Sets (or with NULL or "" removes) a variable of the process environment.
void setenv_or_clear(const char *name, const char *value);

// The case groups, in the order they run on the guest main thread.
void cases_oe(void);        // languages, application, reports
void cases_account(void);   // account and player names
void cases_time(void);      // time, shared-font state
void cases_hid(void);       // controllers, vibration, six-axis
void cases_display(void);   // Opus decoder, driver set-up, display, native images
void cases_swkbd(void);     // software keyboard
void cases_menu(void);      // UI texts, menu gate, shared fonts
void cases_ui_texts(void);  // the UI text catalog and the menu language
void probe_kzv_services(void);  // the game's own services

// What the account cases saw, for the second run's comparison.
extern u64 g_uid[2];

}  // namespace ovp

namespace ovp {

// A kernel-region copy of a text (terminated).
char *gstr(const char *text);
// A kernel-region UTF-16 copy of a UTF-8 text: at most 127 units, invalid or over-long sequences
// become U+FFFD, characters above U+FFFF surrogate pairs, terminated by 0.
u16 *u16s(const char *text);
// Whether UTF-16 units (terminated) equal the UTF-16 form of a UTF-8 text.
bool u16_is(const u16 *units, const char *text);
// The text of an 8-byte language code as GetDesiredLanguage packs it.
void code_text(u64 packed, char out[9]);

}  // namespace ovp
