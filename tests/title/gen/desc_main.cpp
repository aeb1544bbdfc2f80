// The game's own module: its entry point, the places the runtime knows from the version row, and
// its constructors.
#include "core/boot/version.h"
#include "tests/title/gen/title_desc.h"
#include "tests/title/xem_writer/a64.h"

using namespace xemw;

namespace {

// A function of n words whose word k is a BL to target (fixed up once placed).
Ref fn_calling(TitleModule &m, const std::string &label, const std::string &cname, const std::string &sym, u32 words,
               u32 k, Ref target, u64 pin) {
  std::vector<u32> code(words, a64::NOP);
  code[0] = a64::STP_FP_LR_PRE16;
  code[1] = a64::MOV_FP_SP;
  code[k] = a64::bl();
  code[words - 2] = a64::LDP_FP_LR_POST16;
  code[words - 1] = a64::RET;
  Ref r = m.fn_code(label, cname, sym, std::move(code), pin);
  m.b.fixup(r.at(4ull * k), FIX_BRANCH26, target);
  return r;
}

const RtVersion &row() { return *rt_version_row(TITLE_VERSION); }

}  // namespace

void desc_main_game(Title &t) {
  TitleModule &m = t.main;
  m.b.options().segment_start[RODATA] = 0x700000;
  m.b.options().segment_start[DATA] = 0x800000;
  // The vkq, vkframe and audio variants' main runs a fixed number of frames and ends instead of
  // the endless loop.
  m.fn("vz_main", t.vkq()       ? "main_vzMain_vkq"
                     : t.vkframe() ? "main_vzMain_vkframe"
                     : t.audio()   ? "main_vzMain_audio"
                                   : "main_vzMain", "vzMain", 16);
  m.plt("_ZN2vz2os13GetSystemTickEv", "plt_get_system_tick");
  Ref boot = m.plt("qgxBootstrapLoader", "plt_qgx_bootstrap_loader");
  m.plt("kzt_subsdk0_value", "plt_subsdk0_value");
  m.plt("kzt_subsdk1_value", "plt_subsdk1_value");
  // The graphics bootstrap call whose return address the version row names.
  fn_calling(m, "gfx_boot", "main_gfx_boot", "kzt_gfx_boot", 8, 4, boot, row().qgx_ret - 0x14);
  std::string proc = "qgxDeviceGetProcAddress";
  m.bytes(RODATA, "qgx_proc_name", std::vector<u8>(proc.begin(), proc.end() + 1), 8);
  // Data references: the entry point itself, the SDK's version word, and an optional hook.
  m.pointer_to("main_entry_ptr", RELOC_ABS64, "vzMain");
  m.pointer_to("sdk_version_ptr", RELOC_ABS64, "vzSdkVersion");
  m.b.import("vzdiagStartup", true);
  m.pointer_to("diag_startup_ptr", RELOC_GLOB_DAT, "vzdiagStartup");
}

void desc_main_version(Title &t) {
  TitleModule &m = t.main;
  const RtVersion &v = row();
  Ref text_sink = m.fn("draw_text", "main_draw_text", "kzt_draw_text");
  m.fn("expheap_create", "main_expheap_create", "kzt_expheap_create", 8, v.expheap_create);
  // The two random-generator constructors ask for the system tick from known return addresses.
  Ref tick = m.b.label("plt_get_system_tick");
  m.ctors.push_back(fn_calling(m, "random_ctor", "main_random_ctor", "kzt_random_ctor", 10, 6, tick, v.random_ctor_lr - 0x1C));
  m.ctors.push_back(fn_calling(m, "random_ctor2", "main_random_ctor2", "kzt_random_ctor2", 20, 16, tick, v.random_ctor2_lr - 0x44));
  m.object(DATA, "random_seeds", 16, 8);
  fn_calling(m, "ui_text", "main_ui_text", "kzt_ui_text", 24, 20, text_sink, v.ui_text_lr - 0x54);
  m.fn("ui_focus", "main_ui_focus", "kzt_ui_focus", 8, v.ui_focus_fn);
  m.fn("rb_create", "main_rb_create", "kzt_rb_create", 8, v.rb_create);
  m.fn("rb_alloc_init", "main_rb_alloc_init", "kzt_rb_alloc_init", 8, v.rb_alloc_init);
  m.fn("rb_pool_new", "main_rb_pool_new", "kzt_rb_pool_new", 8, v.rb_pool_new);
  m.fn("rb_pool_init", "main_rb_pool_init", "kzt_rb_pool_init", 8, v.rb_pool_init);
  m.fn("zstd_multiframe", "main_zstd_multiframe", "kzt_zstd_multiframe", 8, v.zstd_multiframe);
  m.fn("zstd_stream", "main_zstd_stream", "kzt_zstd_stream", 8, v.zstd_stream);
  Ref update = m.fn("frame_update", "main_frame_update", "kzt_frame_update", 8, v.frame_update);
  // The scene's virtual table: its last entry is the frame update.
  Ref method = m.fn("scene_method", "main_scene_method", "kzt_scene_method");
  for (u64 k = 0; k < 8; ++k) {
    m.address_of(k == 7 ? "frame_slot" : "scene_vtable_" + std::to_string(k), k == 7 ? update : method,
                 v.frame_slot - 0x38 + 8 * k);
  }
  m.object(DATA, "game_clock", 4, 4, v.game_clock);
  m.object(DATA, "camera_service", 8, 8, v.camera_service);
  // The sequence nodes' virtual tables; entries 10, 11 and 12 are a node's start (enter), update
  // and leave functions, shared by all nodes. Each node has one object whose first word points at
  // its class's table; the sequence loop (title_seq_frame) enters, updates and leaves them.
  Ref start = m.fn("seq_node_start", "main_seq_node_start", "kzt_seq_node_start");
  Ref update_node = m.fn("seq_node_update", "main_seq_node_update", "kzt_seq_node_update");
  Ref leave = m.fn("seq_node_leave", "main_seq_node_leave", "kzt_seq_node_leave");
  for (int k = 0; k < 16 && v.race_events[k].name; ++k) {
    Ref table;
    for (u64 e = 0; e < 13; ++e) {
      Ref r = m.address_of("seq_node_" + std::to_string(k) + "_" + std::to_string(e),
                           e == 10 ? start : e == 11 ? update_node : e == 12 ? leave : method,
                           v.race_events[k].name_slot + 8 * e);
      if (e == 0) table = r;
    }
    m.address_of("seq_obj_" + std::to_string(k), table);
  }
  // A focused button's data (the name the focus line shows lies among other runs of text).
  std::string button = std::string("\x10\x02Pane_A1", 9) + std::string(1, '\0') + "ui/Btn_Race_Start";
  m.bytes(DATA, "seq_button", std::vector<u8>(button.begin(), button.end() + 1), 8);
}

void desc_main_ctors(Title &t) {
  TitleModule &m = t.main;
  m.object(DATA, "ctor_runs", 4, 4, 0, "kzt_main_ctor_runs");
  for (int k = 0; k < 8; ++k) {
    m.filler.push_back(m.fn("ctor_" + std::to_string(k), "main_ctor_" + std::to_string(k)));
  }
}
