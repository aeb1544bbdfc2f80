// --probe-services: the software keyboard with argument records laid out by the game's own SDK
// helpers, the UI texts, the menu's controller gate and the shared fonts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "cpu/hostfn.h"
#include "input/input_bind.h"
#include "platform/plat_file.h"
#include "probes/ov_probe_int.h"
#include "sdk/ov/ov_font.h"
#include "ui/text/ui_text.h"

namespace ovp {

namespace {

// The keyboard argument record as the keyboard service reads it.
constexpr u64 KB_ARG_SIZE = 1352;
// Byte offsets into the record. cases_layout compares the header, guide and initial-length offsets
// with what the SDK's own helpers write; the others are used as they stand by run_case.
constexpr u64 KB_MODE = 0, KB_DISABLED = 28, KB_HEADER = 36, KB_GUIDE = 424, KB_MAX = 940, KB_MIN = 944,
              KB_UTF8 = 957, KB_INIT_LEN = 964, KB_WORK = 1304, KB_WORK_SIZE = 1312;
// Sizes in bytes. cases_layout compares both with the SDK's answers, so a different SDK shows up
// there first.
constexpr u64 WORK_SIZE = 4096, STRING_SIZE = 2004;
constexpr u32 SWKBD_CANCELED = 0x29f;

const char kMakePreset[] = "_ZN2vz5swkbd10MakePresetEPNS0_14KeyboardConfigENS0_6PresetE";
// PKDs in the mangled name is a const char16_t pointer, so texts for this helper and the next two
// must go through u16s.
const char kSetHeader[] = "_ZN2vz5swkbd13SetHeaderTextEPNS0_14KeyboardConfigEPKDs";
const char kSetGuide[] = "_ZN2vz5swkbd12SetGuideTextEPNS0_14KeyboardConfigEPKDs";
const char kSetInitial[] = "_ZN2vz5swkbd14SetInitialTextEPNS0_15ShowKeyboardArgEPKDs";
const char kStringSize[] = "_ZN2vz5swkbd27GetRequiredStringBufferSizeEv";
const char kWorkSize[] = "_ZN2vz5swkbd25GetRequiredWorkBufferSizeEb";

// Stops the probe when the symbol is missing, so the address can go straight into rt_call.
u64 sdk(const char *name) {
  u64 a = ldr_symbol(name);
  if (!a) rt_fatal("probe-services: the SDK exports no %s", name);
  return a;
}

// Callers name T explicitly, since it decides how many bytes of the record are overwritten. The
// copy needs no alignment at off.
template <typename T>
void put(u8 *rec, u64 off, T v) {
  memcpy(rec + off, &v, sizeof v);
}

// One row of kCases. A disabled value of 0 leaves the field as MakePreset set it. window chooses
// which environment variable carries the answer. want is compared even when the result is a
// cancel, where it is an empty text.
struct KbCase {
  u32 preset, mode;
  i32 max, min;
  u32 disabled;
  bool utf8, window;
  const char *initial;  // NULL: none
  const char *answer;
  const char *want;  // NULL: the default name
  u32 result;
};

// Lengths count UTF-16 units: two Chinese characters and a horse emoji make 2 + 2 = 4, over the
// limit of 3, and the whole surrogate pair is dropped rather than split. With 0x2c disabled, the
// @, % and backslash go while the space and slash stay. Two letters against a minimum of 3 give a
// cancel.
const KbCase kCases[] = {
    {2, 8, 9, 0, 0x2c, false, false, nullptr, "Brannic", "Brannic", 0},
    {2, 8, 9, 0, 0x2c, false, false, nullptr, "ABCDEFGHIJKL", "ABCDEFGHI", 0},
    {2, 8, 9, 0, 0x2c, false, false, nullptr, "a@b%c\\d e/f", "abcd e/f", 0},
    {2, 8, 9, 0, 0x2c, false, false, nullptr, "<cancel>", "", SWKBD_CANCELED},
    {2, 8, 9, 0, 0x2c, false, false, nullptr, "<initial>", nullptr, 0},
    {0, 2, 0, 0, 0, false, false, "Orlenne", "<initial>", "Orlenne", 0},
    {0, 2, 0, 0, 0, true, false, nullptr, "小马Ab", "小马Ab", 0},
    {0, 2, 3, 0, 0, false, false, nullptr, "小马🐴", "小马", 0},
    {0, 1, 0, 0, 0, false, false, nullptr, "a1b2c3", "123", 0},
    {0, 2, 9, 3, 0, false, false, nullptr, "ab", "", SWKBD_CANCELED},
    {2, 8, 9, 0, 0x2c, false, true, nullptr, "ok", nullptr, 0},
    {2, 8, 9, 0, 0x2c, false, true, nullptr, "cancel", "", SWKBD_CANCELED},
};

// Lets the SDK's helpers fill a record and then reads it at this file's offsets, so a wrong offset
// is found here and not as a puzzling failure in run_case.
void cases_layout() {
  Cpu *c = cpu();
  u64 str = rt_call(c, sdk(kStringSize), 0);
  u64 work = rt_call(c, sdk(kWorkSize), 1, 0);
  check(str == STRING_SIZE && work == WORK_SIZE, "SDK swkbd buffer sizes");
  u8 *arg = galloc(KB_ARG_SIZE), *wbuf = galloc(WORK_SIZE);
  rt_call(c, sdk(kMakePreset), 2, ga(arg), 2);
  rt_call(c, sdk(kSetHeader), 2, ga(arg), ga(u16s("Hdr")));
  rt_call(c, sdk(kSetGuide), 2, ga(arg), ga(u16s("Gd")));
  put<u64>(arg, KB_WORK, ga(wbuf));
  put<u64>(arg, KB_WORK_SIZE, WORK_SIZE);
  // The work buffer and its size are entered before SetInitialText is called, as in run_case; keep
  // that order. The text has 7 units, which is the length expected below.
  rt_call(c, sdk(kSetInitial), 2, ga(arg), ga(u16s("Orlenne")));
  i32 len;
  memcpy(&len, arg + KB_INIT_LEN, 4);
  check(u16_is(reinterpret_cast<u16 *>(arg + KB_HEADER), "Hdr") &&
            u16_is(reinterpret_cast<u16 *>(arg + KB_GUIDE), "Gd") && len == 7,
        "ShowKeyboardArg layout: header, guide or initial text not where swkbd reads them");
}

// Builds a fresh record, presets the answer through the environment, shows the keyboard and
// compares both the result code and the text.
bool run_case(int i, const KbCase &k, u8 *arg, u8 *wbuf, u8 *out, u64 *str) {
  Cpu *c = cpu();
  // The buffers are shared by the cases, so each starts clean. out is filled with 0x55 so that an
  // expected empty text has to be written by the service.
  memset(arg, 0, KB_ARG_SIZE);
  memset(wbuf, 0, WORK_SIZE);
  memset(out, 0x55, STRING_SIZE);
  rt_call(c, sdk(kMakePreset), 2, ga(arg), k.preset);
  // These come after MakePreset, which fills in the same record and could overwrite them.
  put<u32>(arg, KB_MODE, k.mode);
  put<i32>(arg, KB_MAX, k.max);
  put<i32>(arg, KB_MIN, k.min);
  if (k.disabled) put<u32>(arg, KB_DISABLED, k.disabled);
  arg[KB_UTF8] = k.utf8 ? 1 : 0;
  put<u64>(arg, KB_WORK, ga(wbuf));
  put<u64>(arg, KB_WORK_SIZE, WORK_SIZE);
  if (k.initial) rt_call(c, sdk(kSetInitial), 2, ga(arg), ga(u16s(k.initial)));
  // The answer must be in place before the call, as nobody types during the probe. Both variables
  // are removed right afterwards so that the next case cannot pick up this one's answer.
  setenv_or_clear(k.window ? "KZV_SWKBD_TEST" : "KZV_SWKBD_ANSWER", k.answer);
  str[0] = ga(out);
  str[1] = STRING_SIZE;
  u32 r = (u32)call("swkbd.ShowKeyboard", {ga(str), ga(arg)});
  setenv_or_clear("KZV_SWKBD_TEST", nullptr);
  setenv_or_clear("KZV_SWKBD_ANSWER", nullptr);
  // The default name comes from the UI text catalog when the case runs, so the row does not depend
  // on one language.
  const char *want = k.want ? k.want : ui_text(UI_SWKBD_DEFAULT_NAME);
  bool text = k.utf8 ? strcmp(reinterpret_cast<char *>(out), want) == 0 : u16_is(reinterpret_cast<u16 *>(out), want);
  bool ok = r == k.result && text;
  if (!ok) printf("  FAIL: swkbd case %d (%s%s): result %#x\n", i, k.window ? "window " : "", k.answer, r);
  count(ok);
  return ok;
}

void cases_keyboard() {
  cases_layout();
  u8 *arg = galloc(KB_ARG_SIZE), *wbuf = galloc(WORK_SIZE), *out = galloc(STRING_SIZE);
  u64 *str = galloc<u64>(16);
  int passed = 0, n = 0;
  // n is passed before it is increased, so failure lines number the cases from 0.
  for (const KbCase &k : kCases) passed += run_case(n++, k, arg, wbuf, out, str);
  printf("swkbd: %d of %d cases (arguments from the SDK's MakePreset/SetHeaderText/SetGuideText/SetInitialText; "
         "UserName limits, disabled keys, cancel 0x29f, default name \"%s\", UTF-8 out, surrogate pairs, number pad, "
         "minimum length, the Win32 window with OK and Cancel)\n",
         passed, n, ui_text(UI_SWKBD_DEFAULT_NAME));
}

// ---- menu gate

constexpr u64 A = 1ull << ACT_A, PLUS = 1ull << ACT_PLUS, MINUS = 1ull << ACT_MINUS;

// held is the gate's memory from one step to the next; the buttons and sticks are set afresh by
// each step.
struct Gate {
  int held = 0;
  u64 buttons = 0;
  i32 sticks[4] = {0, 0, 0, 0};
  // The four stick values are nonzero and distinct, so sticks_kept notices a swap and sticks_zero
  // a stick left alone. A step with another lx cannot be tested with sticks_kept.
  int step(int open, u64 b, i32 lx = 100) {
    buttons = b;
    sticks[0] = lx, sticks[1] = -200, sticks[2] = 300, sticks[3] = -400;
    return input_menu_gate(&held, open, &buttons, sticks);
  }
  bool sticks_zero() const { return !sticks[0] && !sticks[1] && !sticks[2] && !sticks[3]; }
  bool sticks_kept() const { return sticks[0] == 100 && sticks[1] == -200 && sticks[2] == 300 && sticks[3] == -400; }
};

// The steps form one sequence: what a step must answer depends on held as the steps before it left
// it.
void cases_menu_gate() {
  Gate g;
  int t = g.step(0, MINUS | A);
  check(!t && g.buttons == (MINUS | A) && g.sticks_kept() && !g.held, "Minus alone changed: toggle %d buttons %#llx", t,
        (unsigned long long)g.buttons);
  t = g.step(0, MINUS | PLUS | A);
  check(t && g.buttons == A && g.held, "Minus+Plus: toggle %d buttons %#llx", t, (unsigned long long)g.buttons);
  // The same hold goes on from the step before, so it must not toggle again although both buttons
  // are down.
  t = g.step(1, MINUS | PLUS);
  check(!t && !g.buttons && g.sticks_zero(), "menu open: toggle %d buttons %#llx", t, (unsigned long long)g.buttons);
  g.step(1, PLUS | A, 5);
  check(!g.buttons && g.sticks[0] == 0, "an open menu left buttons %#llx", (unsigned long long)g.buttons);
  // Letting go of both buttons ends the hold. Without this step the next Minus+Plus would count as
  // the old one and not toggle.
  g.step(1, 0);
  t = g.step(1, MINUS | PLUS);
  check(t, "the second hold did not toggle");
  // Clears the hold by hand so that the closed-menu sequence below starts afresh.
  g.held = 0;
  g.step(0, MINUS | PLUS);
  // Plus is up but Minus is still down: the hold lasts until both are released, otherwise the game
  // would see a stray Minus.
  t = g.step(0, MINUS);
  check(!t && !g.buttons && g.held, "Minus left down after Plus leaked: buttons %#llx", (unsigned long long)g.buttons);
  g.step(0, 0);
  t = g.step(0, MINUS | A);
  check(!t && g.buttons == (MINUS | A) && !g.held, "Minus after the release did not pass: buttons %#llx",
        (unsigned long long)g.buttons);
  printf("menu gate: Minus alone passes, Minus+Plus is consumed and toggles once per hold, an open menu gives a "
         "neutral pad\n");
}

// ---- shared fonts

void cases_fonts() {
  // path has room for the longest dir: 1023 characters, 16 for the file name with its slash, and
  // the terminator make 1040.
  char dir[1024], path[1100];
  ov_shared_font_dir(dir, sizeof dir);
  snprintf(path, sizeof path, "%s/0-standard.xgly", dir);
  u64 fsize = 0;
  char *file = plat_file_read(path, &fsize);
  // Having no fonts on the machine is not a failure: the case prints a note and counts no check.
  if (!file) {
    printf("pl: no shared fonts in %s (tools/extract_fonts.py); Address/Size checked as named fatals only\n", dir);
    return;
  }
  const u8 *head = reinterpret_cast<const u8 *>(file);
  u64 size = call("pl.GetSharedFontSize", {0});
  u64 addr = call("pl.GetSharedFontAddress", {0});
  // The size is a 32-bit answer, so the upper half of x0 is dropped before it is used in sums.
  size &= 0xffffffffull;
  // The file holds 8 bytes ahead of the font data, so a file of 1008 bytes must give a size of
  // 1000. At least 12 bytes are needed for the comparisons below, which read 8 + 4.
  check(fsize >= 12 && size != 0 && fsize == size + 8, "shared font 0: size %llu, file %lld bytes",
        (unsigned long long)size, (long long)fsize);
  const u8 *at = reinterpret_cast<const u8 *>(addr);
  // The tests for a null address and a short file come first, because the comparisons after them
  // read 8 bytes before the address and 12 bytes of the file.
  bool placed = addr && fsize >= 12 && memcmp(at - 8, head, 8) == 0 && memcmp(at, head + 8, 4) == 0 &&
                ov_xgly_size(at - 8, size + 8) == size;
  check(placed, "shared font 0: the address is not 8 bytes into the XGLY file");
  // A second request must give the same address, since a caller may keep the first one.
  check(call("pl.GetSharedFontAddress", {0}) == addr, "shared font 0: the address changed");
  printf("pl: shared font 0 (Standard) at %#llx, %llu bytes, XGLY header checked (%s)\n", (unsigned long long)addr,
         (unsigned long long)size, placed ? "ok" : "FAILED");
  // The file's bytes belong to this function. The early return above has nothing to free, as there
  // the read gave null.
  free(file);
}

}  // namespace

void cases_swkbd(void) { cases_keyboard(); }

void cases_menu(void) {
  cases_ui_texts();
  cases_menu_gate();
  cases_fonts();
}

}  // namespace ovp
