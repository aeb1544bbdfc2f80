// --probe-loader: loads the game's modules as a boot does and checks what the loader produced:
// imports, relocation counts, constructors, untouched and sealed code, unresolved imports, and a
// run-time override reached through main's GOT slot and its lifted PLT stub.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/base/host.h"
#include "core/boot/ldr_int.h"
#include "core/boot/version.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/platform.h"
#include "probes/probe_fail.h"
#include "probes/probes.h"

namespace {

// Reference numbers of the game's own modules of version 1.0.0, in load order.
struct Expect {
  const char *name;
  // Slot order matches Mod::kinds, which is compared as raw memory. The four add up to total: for
  // main 266547 + 3873 + 54 + 1209 = 271683.
  u64 kinds[4];  // RELATIVE, ABS64, GLOB_DAT, JUMP_SLOT
  u64 total;
  // Symbolic relocations split into those against imports and those against the module's own
  // symbols. Together they equal every kind but RELATIVE: for subsdk0 219 + 12 = 1 + 7 + 223 =
  // 231.
  u64 sym_import;
  u64 sym_own;
  u32 imports;
  // Imports bound to each module, indexed by load order. With weak they make up imports: for main
  // 0 + 2 + 1273 + 14 = 1289. The unnamed entries are zero and take part in the memcmp, so they
  // must be zero in the loaded module too.
  u32 to[8];
  u32 weak;
  u32 init_off;
  // Counted in entries of 8 bytes, while the loader reports bytes, hence the division by 8 where
  // the two are compared.
  u32 init_array;
};

// Row i is compared with the i-th loaded module, so the rows must stay in load order.
const Expect expect[] = {
    {"main", {266547, 3873, 54, 1209}, 271683, 5136, 0, 1289, {0, 2, 1273}, 14, 0xe8d2a0, 2866},
    {"subsdk0", {2972, 1, 7, 223}, 3203, 219, 12, 216, {2, 0, 214}, 0, 0x20, 4},
    {"sdk", {14176, 9602, 1502, 9637}, 34917, 10, 20731, 8, {8, 0, 0}, 0, 0x4a0, 86},
};

const char kProbed[] = "_ZN2vz2os13GetSystemTickEv";
// The override leaves this in x0. Getting it back from a call proves that the override ran and
// that its result survived the return path.
constexpr u64 kMarker = 0x5eed0123456789abull;

int failures;
// Read after each of the two dispatches, so one call must raise it to exactly 1 and the next to
// exactly 2.
std::atomic<i32> probe_hits;

// The attribute lets the compiler check the arguments against the format, which is the first
// parameter.
void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&failures, fmt, ap);
  va_end(ap);
}

void probe_override(Cpu *c) {
  probe_hits.fetch_add(1);
  c->x[0] = kMarker;
}

// Turns the per-module counts into text and skips the zeros: main's {0, 2, 1273} gives "subsdk0 2,
// sdk 1273". A module that imports from nowhere gives "none".
std::string imports_to(const LdrSet *s, const Mod &m) {
  std::string out;
  for (int k = 0; k < s->nmods; ++k) {
    if (!m.import_to[k]) continue;
    if (!out.empty()) out += ", ";
    out += s->mods[k].pub.name;
    out += " " + std::to_string(m.import_to[k]);
  }
  return out.empty() ? "none" : out;
}

// The module's text and read-only data decoded again from its file, with the mods' code patches.
void check_bytes(const Mod &m) {
  const RtLoaded &p = m.pub;
  u64 len = 0;
  u8 *file = ldr_read_verified(rt_config()->exefs, p.name, &len);
  Seg seg[3];
  xem_segments(file, len, p.name, seg);
  bool same = true;
  for (int i = 0; i < 2; ++i) {
    // malloc(0) may return null, which the next line would take for a failed allocation, so an
    // empty segment still asks for one byte.
    u8 *buf = static_cast<u8 *>(malloc(seg[i].size ? seg[i].size : 1));
    if (!buf) rt_fatal("probe: allocation");
    xem_segment(file, seg[i], buf, p.name, i);
    // The loaded text carries the code patches, so the fresh copy must get the same ones before
    // the comparison, or a patched module would be reported as changed.
    if (i == 0) {
      const RtGame *g = rt_game();
      for (int k = 0; k < g->nimage_patches; ++k) {
        const RtImagePatch &ip = g->image_patches[k];
        if (!ip.module || strcmp(ip.module, p.name) != 0) continue;
        ldr_check_patch(ip, seg[0].mem_off, seg[0].size);
        // ip.off counts from the module's base and buf starts at the segment: with mem_off 0x1000,
        // a patch at 0x1040 lands at buf + 0x40.
        memcpy(buf + (ip.off - seg[0].mem_off), ip.bytes, ip.n);
      }
    }
    same = same && memcmp(buf, reinterpret_cast<const void *>(p.base + seg[i].mem_off), seg[i].size) == 0;
    free(buf);
  }
  free(file);
  u64 end = 0;
  int state = plat_mem_state(p.base, p.base + p.data_off, &end);
  // Being read-only at the base is not enough. The reported range must also reach the start of the
  // data segment, so a seal that stops partway counts as missing.
  bool sealed = state == PLAT_PROT_READ && end >= p.base + p.data_off;
  printf("  %-8s text %#x+%#x rodata %#x+%#x: bytes %s the XEM, %s\n", p.name, seg[0].mem_off, seg[0].size,
         seg[1].mem_off, seg[1].size, same ? "equal" : "DIFFER FROM", sealed ? "read-only" : "NOT READ-ONLY");
  if (!same) fail("%s .text/.rodata changed after relocation", p.name);
  if (!sealed) fail("%s .text/.rodata are not sealed read-only", p.name);
}

// Lists the named rows of a table that matched nothing; sums the matches and counts the rows.
void list_rows(LdrRowUse use, const char *(*name_of)(int), const char *unused_line, int *installed, int *rows) {
  // Rows without a name are skipped entirely: neither counted nor reported. unused_line is used as
  // a printf format and must hold exactly one %s. The totals are added to, so the caller starts
  // them at zero.
  for (int i = 0; i < use.rows; ++i) {
    const char *name = name_of(i);
    if (!name) continue;
    ++*rows;
    *installed += (int)use.used[i];
    if (!use.used[i]) printf(unused_line, name);
  }
}

}  // namespace

int probe_loader(void) {
  // Registered before ldr_load, because the import has to be bound to the override while the
  // loader fills main's GOT. Step 8 checks that very slot.
  hostfn_add_override(kProbed, probe_override);
  ldr_load(rt_config()->exefs);
  LdrSet *s = ldr_set();

  // 1. Version.
  const RtVersion *v = rt_version();
  bool ref = v->number == 100;
  // The later steps index expect[] by module number, and it has three rows. Any other module count
  // has to end the probe here.
  if (ref && s->nmods != 3) {
    printf("probe-loader: FAILED (%d modules, expected 3)\n", s->nmods);
    return 1;
  }
  if (!ref) printf("probe-loader: no reference numbers for game version %s: printed, not checked\n", v->display);

  // 2. Modules and their imports.
  printf("modules (exefs %s):\n", rt_config()->exefs);
  for (int i = 0; i < s->nmods; ++i) {
    const Mod &m = s->mods[i];
    printf("  %-8s base %#llx image %#llx DT_INIT +%#x init_array %llu (%llu B) imports %u: %s; weak unresolved %u\n",
           m.pub.name, (unsigned long long)m.pub.base, (unsigned long long)m.pub.size, m.init_off,
           (unsigned long long)(m.pub.init_array_size / 8), (unsigned long long)m.pub.init_array_size, m.imports,
           imports_to(s, m).c_str(), m.weak_unresolved);
    // Without reference numbers the row is only printed. The structural checks from step 4 on
    // still apply to other versions.
    if (!ref) continue;
    const Expect &e = expect[i];
    if (strcmp(m.pub.name, e.name) != 0) fail("module %d is %s", i, m.pub.name);
    if (m.imports != e.imports || m.weak_unresolved != e.weak || memcmp(m.import_to, e.to, sizeof e.to) != 0) {
      fail("%s import table differs from KZV 1.0.0's", m.pub.name);
    }
    if (m.init_off != e.init_off || m.pub.init_array_size / 8 != e.init_array) {
      fail("%s DT_INIT/init_array differ from KZV 1.0.0's", m.pub.name);
    }
  }

  // 3. Relocations.
  printf("relocations:\n");
  for (int i = 0; i < s->nmods; ++i) {
    const Mod &m = s->mods[i];
    u64 total = m.kinds[0] + m.kinds[1] + m.kinds[2] + m.kinds[3];
    printf("  %-8s RELATIVE %llu ABS64 %llu GLOB_DAT %llu JUMP_SLOT %llu total %llu; symbolic against imports %llu, "
           "against own symbols %llu\n",
           m.pub.name, (unsigned long long)m.kinds[0], (unsigned long long)m.kinds[1], (unsigned long long)m.kinds[2],
           (unsigned long long)m.kinds[3], (unsigned long long)total, (unsigned long long)m.sym_import,
           (unsigned long long)m.sym_own);
    if (!ref) continue;
    const Expect &e = expect[i];
    if (memcmp(m.kinds, e.kinds, sizeof e.kinds) != 0 || total != e.total || m.sym_import != e.sym_import ||
        m.sym_own != e.sym_own) {
      fail("%s relocations differ from KZV 1.0.0's", m.pub.name);
    }
  }

  // 4. Constructors.
  printf("constructors:\n");
  for (int i = 0; i < s->nmods; ++i) {
    const Mod &m = s->mods[i];
    const RtLoaded &p = m.pub;
    char flag[256];
    if (p.ctor_flag) {
      ldr_describe(p.ctor_flag, flag, sizeof flag);
    } else {
      snprintf(flag, sizeof flag, "NOT DECODED");
    }
    printf("  %-8s DT_INIT %#llx init_array %#llx (%llu entries) ctor_flag %s\n", p.name, (unsigned long long)p.init,
           (unsigned long long)p.init_array, (unsigned long long)(p.init_array_size / 8), flag);
    // init is an absolute address and text_end an offset from the base, so the base is subtracted
    // before they are compared.
    if (!p.init || p.init - p.base >= p.text_end) fail("%s DT_INIT outside .text", p.name);
    u64 ia = p.init_array - p.base;
    // The whole array must lie between the start of rodata and the end of the image. ia is
    // unsigned and would wrap for an address below the base, which is why that case is tested
    // separately.
    if (!p.init_array || p.init_array < p.base || ia < m.seg_off[1] || ia + p.init_array_size > p.size) {
      fail("%s init_array outside rodata/data", p.name);
    }
    if (!p.ctor_flag) fail("%s constructor flag not decoded", p.name);
  }

  // 5. Bytes and sealing.
  for (int i = 0; i < s->nmods; ++i) check_bytes(s->mods[i]);

  // 6. Unresolved imports.
  u32 strong = 0;
  for (int i = 0; i < s->nmods; ++i) strong += s->mods[i].strong_unresolved;
  printf("strong unresolved %u\n", strong);
  // Either sign is enough to fail: a strong import counted as unresolved in a module, or a stub
  // recorded for the set.
  if (strong || s->stubs) fail("strong imports are unresolved");

  // 7. Override and observer rows.
  int ovr_installed = 0, ovr_rows = 0, obs_installed = 0, obs_rows = 0;
  list_rows(ldr_ovr_used(), ldr_ovr_row_name, "  override %s matches no relocation\n", &ovr_installed, &ovr_rows);
  list_rows(ldr_obs_used(), ldr_obs_row_name, "  observer %s matches no JUMP_SLOT\n", &obs_installed, &obs_rows);
  printf("overrides installed %d (%d linked, + 1 probe override)\n", ovr_installed, ovr_rows);
  printf("observers installed %d (%d linked)\n", obs_installed, obs_rows);
  printf("vzMain identity ok (%llu refs)\n", (unsigned long long)s->identity_refs);

  // 8. The probe override through main's GOT slot.
  const Mod *main = nullptr;
  // Searched by name and not taken as module 0, since the load order is only checked for the
  // reference version.
  for (int i = 0; i < s->nmods; ++i) {
    if (strcmp(s->mods[i].pub.name, "main") == 0) main = &s->mods[i];
  }
  if (!main) rt_fatal("version: main is not loaded");
  int nslots = 0;
  u64 got = 0;
  for (u64 k = 0; k < main->njmprel; ++k) {
    const Elf64Rela &r = main->jmprel[k];
    // ELF64 packs the symbol index into the upper half of info and the type into the lower:
    // 0x500000402 is symbol 5, type 0x402. Index 0 is the null symbol, and the bound is tested
    // before the name is looked up.
    u32 symi = (u32)(r.info >> 32);
    if ((u32)r.info == R_JUMP_SLOT && symi && symi < main->nsyms && strcmp(sym_name(main, symi), kProbed) == 0) {
      // Counted as well as located, because exactly one slot is expected. With duplicates got
      // would hold just the last one.
      ++nslots;
      got = main->pub.base + r.offset;
    }
  }
  u64 window = 0;
  for (u64 i = 0; i < 4095; ++i) {
    // Host functions have addresses 16 bytes apart, so entry 3 is at HOSTFN_WINDOW + 48. The first
    // address without a name ends the search, and window stays 0 if the probed name was not met.
    const char *name = hostfn_name(HOSTFN_WINDOW + 16 * i);
    if (!name) break;
    if (strcmp(name, kProbed) == 0) {
      window = HOSTFN_WINDOW + 16 * i;
      break;
    }
  }
  // No slot found leaves got at 0, which must not be dereferenced. The zero then fails the check
  // below instead of crashing the probe.
  u64 got_value = got ? *reinterpret_cast<const u64 *>(got) : 0;
  char where[256];
  ldr_describe(got, where, sizeof where);
  printf("probe override %s: main GOT slot %s holds %#llx (%s)\n", kProbed, where, (unsigned long long)got_value,
         hostfn_name(got_value) ? "host function" : "not a host function");
  if (nslots != 1 || !window || got_value != window) fail("the probe override did not reach main's GOT slot");

  // 9. main's lifted PLT stub for the probed import.
  u64 stub = ldr_plt_stub("main", kProbed);
  if (stub) {
    ldr_describe(stub, where, sizeof where);
    printf("probe override: main PLT stub %s\n", where);
  } else {
    fail("no PLT stub in main for %s", kProbed);
  }

  // 10. Calls through the dispatcher.
  hostfn_seal();
  // The Cpu is built in place inside this block, so it must fit in 1024 bytes and need no more
  // than 64-byte alignment. aligned_alloc also wants a size that is a multiple of the alignment.
  void *mem = aligned_alloc(64, 1024);
  if (!mem) rt_fatal("probe: allocation");
  memset(mem, 0, 1024);
  Cpu *c = new (mem) Cpu{};
  void *stack = mem_kernel_alloc(64 * 1024, 16);
  // The AArch64 stack grows downward, so sp starts at the end of the block. 64 KiB is a multiple
  // of 16, which keeps sp aligned as the block is.
  c->sp = reinterpret_cast<u64>(stack) + 64 * 1024;
  c->excl_addr = ~0ull;
  // x19 is callee-saved in the AArch64 calling convention, so this value must still be there after
  // both calls.
  c->x[19] = 0x1919;
  // The last argument is the number of guest arguments, none here. A missing target skips the call
  // and gives 0, which the checks below report as a failure.
  u64 r1 = got_value ? rt_call(c, got_value, 0) : 0;
  i32 hits1 = probe_hits.load();
  u64 r2 = stub ? rt_call(c, stub, 0) : 0;
  i32 hits2 = probe_hits.load();
  printf("probe override: dispatch through the GOT value -> %#llx (%ld calls), through the lifted PLT stub -> %#llx "
         "(%ld calls)\n",
         (unsigned long long)r1, (long)hits1, (unsigned long long)r2, (long)hits2);
  if (r1 != kMarker || hits1 != 1) fail("dispatching the GOT value did not reach the host function");
  // The count runs on from the first dispatch, so if that one missed the override this check fails
  // as well.
  if (r2 != kMarker || hits2 != 2) fail("the lifted PLT stub did not reach the host function");
  // The Cpu started zeroed, so restored means that x30 and pc are back at 0.
  if (c->x[30] != 0 || c->pc != 0 || c->x[19] != 0x1919) fail("rt_call did not restore x30/pc or lost x19");

  mem_kernel_free(stack, 64 * 1024);
  free(mem);
  printf("probe-loader: %s (%d failures)\n", failures ? "FAILED" : "passed", failures);
  return failures ? 1 : 0;
}
