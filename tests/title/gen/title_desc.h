// The description of the test title: its modules, where they are linked, and what each holds.
// Every guest function named here with a translated-function name (cname) must be defined in
// tests/title/guest/ as `void cname(Cpu *c)`; the generated header title_layout.h declares them
// and gives the guest code the address of every labelled place as title::<module>::<label>.
//
// Adding an SDK function: describe it in the file of its area (desc_sdk_*.cpp) with
// sdk_function(), and write its body in the guest file of the same area (guest/sdk_*.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/title/xem_writer/xem_builder.h"

struct TitleModule {
  xemw::Builder b;
  xemw::u64 base;
  std::map<std::string, xemw::u64> constants;  // extra numbers for the guest code

  TitleModule(const std::string &name, xemw::u64 link_base) : b(name), base(link_base) {}
  const std::string &name() const { return b.name(); }

  // A translated function of n words (NOPs and a RET), with an exported symbol when sym is set.
  xemw::Ref fn(const std::string &label, const std::string &cname, const std::string &sym = "", xemw::u32 words = 4,
               xemw::u64 pin = 0);
  // The same with given instruction words (fix-ups are the caller's).
  xemw::Ref fn_code(const std::string &label, const std::string &cname, const std::string &sym,
                    std::vector<xemw::u32> code, xemw::u64 pin = 0);
  // A labelled data object (zeros, or the given bytes), exported when sym is set.
  xemw::Ref object(int seg, const std::string &label, xemw::u64 size, xemw::u64 align = 8, xemw::u64 pin = 0,
                   const std::string &sym = "");
  xemw::Ref bytes(int seg, const std::string &label, std::vector<xemw::u8> data, xemw::u64 align = 8,
                  xemw::u64 pin = 0);
  // A GOT slot, jump-slot relocation and PLT stub for a function (labels label and label_got).
  xemw::Ref plt(const std::string &sym, const std::string &label) { return b.plt(sym, label); }
  // A labelled 8-byte data slot filled by a symbolic relocation (R_ABS64 or R_GLOB_DAT).
  xemw::Ref pointer_to(const std::string &label, xemw::u32 type, const std::string &sym, xemw::i64 addend = 0);
  // A labelled 8-byte data slot holding a place's address (a relative relocation).
  xemw::Ref address_of(const std::string &label, xemw::Ref target, xemw::u64 pin = 0);
  // Constructor functions: ctors appear once at the start of the init array, which is then
  // filled up by cycling through filler (ctors when empty).
  std::vector<xemw::Ref> ctors, filler;
  // The constructor flag, an init array of count entries (relative relocations) and the DT_INIT
  // function name() + "_dt_init" with the constructor-flag pattern.
  void constructors(xemw::u64 count);
};

struct Title {
  TitleModule main, subsdk0, subsdk1, sdk;
  // The variant being written (kzvtitle --variant); the vkq variants give the game another main.
  std::string variant = "good";
  Title();
  bool vkq() const { return variant == "vkq" || variant == "vkq-nowait" || variant == "vkmem" || variant == "vktex"; }
  // The vkframe variants: a main that draws the frame picture for a fixed number of frames.
  bool vkframe() const {
    return variant == "vkframe" || variant == "vkframe-heavy" || variant == "vkframe-run" || variant == "vkframe-churn" ||
           variant == "shot" || variant == "vkframe-nocount" || variant == "vkframe-heavy-nocount" || variant == "race" ||
           variant == "prof" || variant == "sheet";
  }
  // The audio variant: a main that plays a fixed sound through every kind of voice, effect, mix
  // and sink for a fixed number of audio frames.
  bool audio() const { return variant == "audio"; }
  // The audio variant's wave data (kzvtitle --waves, written by kzvwaves).
  std::string waves;
  // Where title_spirv.py wrote the programs' control sections and code (kzvtitle --programs).
  std::string programs;
  // Load order: the order of the game code's module table.
  std::vector<TitleModule *> modules() { return {&main, &subsdk0, &subsdk1, &sdk}; }
};

// The parts of the description, one per area; desc_title() runs them in order.
void desc_main_game(Title &t);
void desc_main_version(Title &t);
void desc_main_ctors(Title &t);
void desc_main_wide(Title &t);
void desc_sdk_init(Title &t);
void desc_sdk_os(Title &t);
void desc_sdk_gfx(Title &t);
void desc_sdk_fs(Title &t);
void desc_main_fs(Title &t);
void desc_sdk_sync(Title &t);
void desc_sdk_codec(Title &t);
void desc_sdk_time(Title &t);
void desc_subsdk(Title &t);
void desc_main_patch(Title &t);
void desc_main_gfx(Title &t);
void desc_main_gfx_loop(Title &t);
void desc_sdk_swkbd(Title &t);
void desc_main_zstd(Title &t);
void desc_main_services(Title &t);
void desc_sdk_services(Title &t);
void desc_sdk_audio(Title &t);
void desc_main_audio(Title &t);
void desc_main_vkq(Title &t);  // the vkq variants only
void desc_main_vkframe(Title &t);  // the vkframe variants only
void desc_main_audio_run(Title &t);  // the audio variant only
void desc_title(Title &t);

// The game version the title is laid out as.
constexpr int TITLE_VERSION = 180;

// Link bases of the modules (64 KiB aligned, below the kernel region at 0x7010000000).
constexpr xemw::u64 TITLE_MAIN_BASE = 0x7000000000ull;
constexpr xemw::u64 TITLE_SUBSDK0_BASE = 0x7001000000ull;
constexpr xemw::u64 TITLE_SUBSDK1_BASE = 0x7001100000ull;
constexpr xemw::u64 TITLE_SDK_BASE = 0x7001200000ull;
// Where the SDK keeps its audio constructor (an init-array entry), as an offset in the sdk module;
// its text reaches up to there, and its read-only data starts after it.
constexpr xemw::u64 TITLE_SDK_AUDIO_CTOR = 0x1F7F00;
constexpr xemw::u64 TITLE_SDK_RODATA = 0x1F8000;

// The game's tune (guest/main_audio.cpp): its thread's stack, the work buffers it gives the SDK,
// and its samples (four notes of 0.15 s at 48 kHz, 16-bit mono).
constexpr xemw::u64 TITLE_AUDIO_STACK = 0x10000;
constexpr xemw::u64 TITLE_AUDIO_WORK = 0x11000;
constexpr xemw::u64 TITLE_AUDIO_CONFIG_WORK = 0x4000;
constexpr xemw::u64 TITLE_AUDIO_NOTE_SAMPLES = 7200;
constexpr xemw::u64 TITLE_AUDIO_TUNE_SAMPLES = 4 * TITLE_AUDIO_NOTE_SAMPLES;
