// The SDK module: start-up, the operating-system services and the graphics bootstrap, under the
// SDK's own (mangled) names. Each area's guest code lives in guest/sdk_<area>.cpp.
#include <cstring>

#include "core/boot/version.h"
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_sdk_init(Title &t) {
  TitleModule &m = t.sdk;
  m.b.options().segment_start[RODATA] = TITLE_SDK_RODATA;
  m.b.options().segment_start[DATA] = 0x200000;
  // vz::init::Start(unsigned long, unsigned long, void (*)(), void (*)(), void (*)())
  m.fn("start", "sdk_init_Start", "_ZN2vz4init5StartEmmPFvvES2_S2_", 32);
  m.fn("initialize_sdk_module", "sdk_init_InitializeSdkModule", "vzinitInitializeSdkModule", 8);
  m.fn("os_initialize", "sdk_os_Initialize", "vzosInitialize", 8);
  m.fn("startup", "sdk_init_Startup", "vzinitStartup", 8);
  // Start reaches them through the SDK's own PLT, as a shared object calls its exports.
  m.plt("vzinitInitializeSdkModule", "plt_initialize_sdk_module");
  m.plt("vzosInitialize", "plt_os_initialize");
  m.plt("vzinitStartup", "plt_startup");
  // The game's entry point: its address in a GOT slot, and the call through the SDK's PLT.
  m.pointer_to("main_entry_got", RELOC_GLOB_DAT, "vzMain");
  m.plt("vzMain", "plt_main_entry");
  std::vector<u8> version = {0x00, 0x08, 0x01, 0x00};  // 1.8.0
  m.bytes(RODATA, "sdk_version", version, 4);
  m.b.define("vzSdkVersion", m.b.label("sdk_version"), TYPE_OBJECT, 4);
  m.object(DATA, "ctor_runs", 4, 4, 0, "kzt_sdk_ctor_runs");
  m.ctors.push_back(m.fn("ctor_0", "sdk_ctor_0"));
  m.ctors.push_back(m.fn("ctor_1", "sdk_ctor_1"));
}

void desc_sdk_os(Title &t) {
  TitleModule &m = t.sdk;
  // vz::os::GetSystemTick()
  m.fn("get_system_tick", "sdk_os_GetSystemTick", "_ZN2vz2os13GetSystemTickEv", 4);
}

void desc_sdk_gfx(Title &t) {
  TitleModule &m = t.sdk;
  m.fn("qgx_bootstrap_loader", "sdk_gfx_BootstrapLoader", "qgxBootstrapLoader", 8);
  // The SDK's sorted table of graphics procedure names, where the version row expects it (in
  // text, which reaches up to the audio constructor's place): a name pool, 32-bit name offsets
  // and the procedures' addresses, names without their "qgx". Only the last rows name functions
  // (the SDK's own program builder); the rows before them all name the empty string at pool
  // offset 0, which sorts first, and hold no address.
  const RtVersion &v = *rt_version_row(TITLE_VERSION);
  u64 rows = (u64)v.sdk_last_index + 1;
  struct Own {
    const char *label, *cname, *name;
  };
  const Own own[] = {
      {"qgx_program_builder_initialize", "sdk_gfx_ProgramBuilderInitialize", "ProgramBuilderInitialize"},
      {"qgx_program_builder_set_defaults", "sdk_gfx_ProgramBuilderSetDefaults", "ProgramBuilderSetDefaults"},
      {"qgx_program_builder_set_shaders", "sdk_gfx_ProgramBuilderSetShaders", "ProgramBuilderSetShaders"},
  };
  const u64 nown = sizeof own / sizeof own[0];
  std::vector<u8> pool(1, 0);
  std::vector<u8> offsets(4 * rows, 0);
  for (u64 k = 0; k < nown; ++k) {
    u32 off = (u32)pool.size();
    memcpy(&offsets[4 * (rows - nown + k)], &off, 4);
    pool.insert(pool.end(), own[k].name, own[k].name + strlen(own[k].name) + 1);
  }
  pool.resize(0x8000, 0);
  m.bytes(TEXT, "qgx_name_pool", pool, 8, v.sdk_name_pool);
  m.bytes(TEXT, "qgx_name_offsets", offsets, 4, v.sdk_name_offsets);
  m.object(DATA, "qgx_pointers", 8 * (rows - nown), 8, v.sdk_pointers);
  for (u64 k = 0; k < nown; ++k) {
    xemw::Ref f = m.fn(own[k].label, own[k].cname, std::string("qgx") + own[k].name, 4);
    m.address_of(std::string(own[k].label) + "_pointer", f, v.sdk_pointers + 8 * (rows - nown + k));
  }
}

void desc_subsdk(Title &t) {
  TitleModule &s0 = t.subsdk0;
  s0.b.options().hash = HASH_SYSV;
  s0.b.options().compress[TEXT] = false;
  s0.fn("value", "subsdk0_value", "kzt_subsdk0_value", 8);
  s0.plt("_ZN2vz2os13GetSystemTickEv", "plt_get_system_tick");

  TitleModule &s1 = t.subsdk1;
  s1.b.options().hash = HASH_GNU;
  s1.fn("value", "subsdk1_value", "kzt_subsdk1_value", 8);
  s1.object(DATA, "ctor_runs", 4, 4, 0, "kzt_subsdk1_ctor_runs");
  s1.ctors.push_back(s1.fn("ctor_0", "subsdk1_ctor_0"));
}
