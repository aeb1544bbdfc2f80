// --probe-fs: the SDK's file-system functions as the game calls them, through their host-function
// window addresses on a Cpu of the probe's own: the read-only game data under the mount name
// "rom" (index rows, path forms, reads compared byte for byte with the host files, overlays),
// then the writable storages in a temporary player profile (fs_probe_storage.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/platform.h"
#include "probes/fs_probe_int.h"
#include "sdk/fs/fs_int.h"
#include "probes/probe_fail.h"
#include "probes/probes.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/romfs.h"

namespace probe_fs_detail {

namespace {

// The 34 probed functions, by the names the game imports.
const char *const probe_symbols[] = {
    "_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci",
    "_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE",
    "_ZN2vz2fs9CloseFileENS0_10FileHandleE",
    "_ZN2vz2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc",
    "_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm",
    "_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE",
    "_ZN2vz2fs8ReadFileENS0_10FileHandleElPvm",
    "_ZN2vz2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE",
    "_ZN2vz2fs11SetFileSizeENS0_10FileHandleEl",
    "_ZN2vz2fs9FlushFileENS0_10FileHandleE",
    "_ZN2vz2fs10CreateFileEPKcl",
    "_ZN2vz2fs10DeleteFileEPKc",
    "_ZN2vz2fs10RenameFileEPKcS2_",
    "_ZN2vz2fs15CreateDirectoryEPKc",
    "_ZN2vz2fs26DeleteDirectoryRecursivelyEPKc",
    "_ZN2vz2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci",
    "_ZN2vz2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl",
    "_ZN2vz2fs14CloseDirectoryENS0_15DirectoryHandleE",
    "_ZN2vz2fs13MountSaveDataEPKcRKNS_7account3UidE",
    "_ZN2vz2fs21MountSaveDataReadOnlyEPKcNS_13ApplicationIdERKNS_7account3UidE",
    "_ZN2vz2fs18IsSaveDataExistingENS_13ApplicationIdERKNS_7account3UidE",
    "_ZN2vz2fs21MountTemporaryStorageEPKc",
    "_ZN2vz2fs7UnmountEPKc",
    "_ZN2vz2fs6CommitEPKc",
    "_ZN2vz2fs18CreateCacheStorageEill",
    "_ZN2vz2fs18DeleteCacheStorageEi",
    "_ZN2vz2fs17MountCacheStorageEPKci",
    "_ZN2vz2fs20OpenCacheStorageListEPNS0_22CacheStorageListHandleE",
    "_ZN2vz2fs20ReadCacheStorageListEPiPNS0_16CacheStorageInfoENS0_22CacheStorageListHandleEi",
    "_ZN2vz2fs21CloseCacheStorageListENS0_22CacheStorageListHandleE",
    "_ZN2vz2fs26SetPriorityOnCurrentThreadENS0_8PriorityE",
    "_ZN2vz2fs8MountRomEPKcPvm",
    "_ZN2vz2fs22QueryMountRomCacheSizeEPm",
    "_ZN2vz2fs24InitializeForApplicationEv",
};
constexpr int kSymbols = sizeof probe_symbols / sizeof probe_symbols[0];
// Adding or dropping a symbol stops the build until this number is changed with it.
static_assert(kSymbols == 34, "the game imports 34 file-system functions the runtime replaces");

// Runs parallel to probe_symbols. probe_fs fills it before the first fs_call, which looks up a
// name and uses the same index here.
u64 probe_addr[kSymbols];
Cpu *pcpu;
u64 initial_sp;
// Once set it stays set. fs_call updates it after each call, and probe_fs reports it as a single
// check at the end.
bool saved_lost;
int checks, failures;

// Also the size of both comparison buffers, so no single read may be longer. Bigger files are
// compared by their first 8 MiB and last kTail bytes.
constexpr u64 kBig = 8ull << 20;  // reads compared in one piece
constexpr u64 kTail = 64 << 10;

// Guest-visible scratch words for the overrides' results.
struct Outs {
  u64 handle;
  u64 count;
  i64 size;
  i32 type;
  u32 option;  // a ReadOption of 0
};
Outs *outs;

// The path table: a path and the part inside the mount, or none.
struct PathCase {
  const char *path, *rel;
};
// One to three slashes after the colon count as one. A double slash further in, a dot component, a
// backslash, an empty rest or a mount name that differs even in case gives no path.
const PathCase cases[] = {
    {"rom:/a/b.bin", "a/b.bin"}, {"rom://a/b.bin", "a/b.bin"}, {"rom:///a/b.bin", "a/b.bin"}, {"rom:/a", "a"},
    {"rom:/../main", nullptr},   {"rom://../a", nullptr},      {"rom:/a/../b", nullptr},      {"rom:/a/./b", nullptr},
    {"rom:/a//b", nullptr},      {"rom:/a\\b", nullptr},       {"rom:/", nullptr},            {"rom://", nullptr},
    {"rom:a", nullptr},          {"ro:/a", nullptr},           {"romx:/a", nullptr},          {"rom:/.", nullptr},
    {"rom:/..", nullptr},        {"ROM:/a", nullptr},
};
static_assert(sizeof cases / sizeof cases[0] == 18, "eighteen path forms");

void build_cpu(void) {
  void *p = aligned_alloc(64, 1024);
  if (!p) rt_fatal("fs: %s", "probe Cpu");
  memset(p, 0, 1024);
  static_assert(sizeof(Cpu) <= 1024, "the probe's Cpu block holds a Cpu");
  pcpu = static_cast<Cpu *>(p);
  u8 *stack = static_cast<u8 *>(mem_kernel_alloc(64 << 10, 16));
  // The stack grows downwards, so sp starts at the end of the block. fs_call expects to find it
  // there again after each call.
  initial_sp = reinterpret_cast<u64>(stack) + (64 << 10);
  pcpu->sp = initial_sp;
  pcpu->excl_addr = ~0ull;
  // x19 to x29 must survive a call under the AArch64 convention. Each gets its own value, 6419 for
  // x19, so swapped registers are noticed as well as overwritten ones.
  for (int r = 19; r <= 29; ++r) pcpu->x[r] = 6400 + r;
}

// Reads n bytes at offset of a host file whole; false on a short or failed read.
bool host_read(PlatFile *f, u8 *buf, u64 n, u64 offset) {
  u64 done = 0;
  while (done < n) {
    // Pieces of at most 1 GiB keep the byte count within the int that plat_file_pread returns.
    u32 piece = (u32)std::min<u64>(n - done, 1u << 30);
    int got = plat_file_pread(f, buf + done, piece, offset + done);
    // Zero means the end of the file. Treating it as a failure also keeps the loop from spinning
    // on a file that is too short.
    if (got <= 0) return false;
    done += (u64)got;
  }
  return true;
}

// Whether an overlay replaces the game's file of that name: the game then reads the overlay,
// which the overlay step compares, not the index row's host file.
bool replaced(const char *name) {
  static const char **names;
  // The maximum value marks a list not built yet. Zero would not do, because having no
  // replacements is a valid result. The list is built once, so the overlays must not change after
  // the first call.
  static size_t count = (size_t)-1;
  if (count == (size_t)-1) {
    size_t n = romfs_overlay_count();
    // One spare element keeps the request above zero bytes when there are no overlays, since
    // malloc(0) may return null.
    names = static_cast<const char **>(malloc((n + 1) * sizeof *names));
    if (!names) rt_fatal("fs: %s", "probe buffers");
    count = 0;
    for (size_t k = 0; k < n; ++k) {
      int added = 0;
      const char *over = romfs_overlay(k, nullptr, nullptr, &added);
      // Added files stand for no index row, so only replacements go into the list. The list holds
      // the pointers, not copies of the names.
      if (!added) names[count++] = over;
    }
    // binary_search below needs this order and the same comparison.
    std::sort(names, names + count, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  }
  return std::binary_search(names, names + count, name, [](const char *a, const char *b) { return strcmp(a, b) < 0; });
}

// The host file of RomFS row *row, or of the next row that has one and is not replaced by an
// overlay (advancing *row).
PlatFile *source_open(u64 *row) {
  // The caller's row moves along with the search, so name, offset and size must be looked up after
  // this call, not before.
  char path[4096];
  for (u64 n = romfs_file_count(); *row < n; ++*row) {
    if (!romfs_source_path(*row, path, sizeof path) || replaced(romfs_entry(*row, nullptr, nullptr))) continue;
    // A host file that does not open is passed over like a row without one. Only running out of
    // rows is fatal.
    if (PlatFile *f = plat_file_open(path)) return f;
  }
  rt_fatal("probe-fs: cannot open the host file of RomFS row %llu", (unsigned long long)*row);
}

// Reads n bytes at pos through one of the three ReadFile forms and compares them with the host
// file at offset + pos.
bool compare_range(PlatFile *host, u64 handle, u64 offset, u64 pos, u64 n, int variant, u8 *a, u8 *b) {
  u64 r;
  bool all;
  // A preset that no read can match, so a call that succeeds without storing its count still
  // fails.
  outs->count = ~0ull;
  if (variant == 0) {
    r = fs_call("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm", (u64)&outs->count, handle, pos, (u64)a, n);
    all = outs->count == n;
  } else if (variant == 1) {
    outs->option = 0;
    r = fs_call("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE", (u64)&outs->count, handle, pos,
                (u64)a, n, (u64)&outs->option);
    all = outs->count == n;
  } else {
    r = fs_call("_ZN2vz2fs8ReadFileENS0_10FileHandleElPvm", handle, pos, (u64)a, n);
    // This form reports no count, so the byte comparison alone shows whether the read was
    // complete.
    all = true;
  }
  if (r != 0 || !all) return false;
  return host_read(host, b, n, offset + pos) && memcmp(a, b, n) == 0;
}

u32 entry_type(const char *path, i32 *type) {
  // The checks expect 0 for a folder and 1 for a file, so -1 shows that nothing was stored.
  outs->type = -1;
  u32 r = (u32)fs_call("_ZN2vz2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc", (u64)&outs->type, (u64)path);
  *type = outs->type;
  return r;
}

u32 open_file(const char *path, int mode, u64 *h) {
  // Clearing the handle first leaves 0 after a failed open that stores nothing, which path_forms
  // uses to decide whether there is a handle to read and close.
  outs->handle = 0;
  u32 r = (u32)fs_call("_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci", (u64)&outs->handle, (u64)path, (u64)mode);
  *h = outs->handle;
  return r;
}

void close_file(u64 h) { fs_call("_ZN2vz2fs9CloseFileENS0_10FileHandleE", h); }

// Carries one sampled file from sampled_reads to path_forms. The name is a copy.
struct Sample {
  u64 row;
  char name[1024];
  u64 offset, size;
};

// Step 5: sampled rows compared with their host files. Returns the folder sample's row, if any.
bool sampled_reads(u8 *a, u8 *b, Sample *folder) {
  u64 n = romfs_file_count();
  bool have_folder = false;
  // With fewer rows the step n / 64 below would be 0 and the samples would all start at row 0. The
  // caller treats false as fatal.
  if (n < 64) return false;
  u64 largest = 0, largest_size = 0;
  char path[4096];
  for (u64 i = 0; i < n; ++i) {
    u64 size = 0;
    const char *name = romfs_entry(i, nullptr, &size);
    // Rows without a host file and rows hidden by an overlay are left out, as there would be
    // nothing valid to compare them with.
    if (size > largest_size && romfs_source_path(i, path, sizeof path) && !replaced(name)) {
      largest = i;
      largest_size = size;
    }
  }
  u64 passed = 0, past4g = 0, over8 = 0;
  double mib = 0;
  bool largest_ok = false;
  for (int m = 0; m <= 64; ++m) {
    // Samples 0 to 63 are evenly spaced and sample 64 is the largest file. With 1000 rows the step
    // is 15, giving rows 0, 15, 30 and so on up to 945.
    u64 row = m < 64 ? (u64)m * (n / 64) : largest;
    PlatFile *host = source_open(&row);
    u64 offset = 0, size = 0;
    const char *name = romfs_entry(row, &offset, &size);
    char rom[1100];
    snprintf(rom, sizeof rom, "rom:/%s", name);
    // path_forms cuts the name at its last slash and compares 256 bytes, so the file it gets needs
    // a folder and at least that size.
    if (!have_folder && strchr(name, '/') && size > 255) {
      folder->row = row;
      snprintf(folder->name, sizeof folder->name, "%s", name);
      folder->offset = offset;
      folder->size = size;
      have_folder = true;
    }
    bool ok = true;
    i32 type;
    // From here on the first failure skips the remaining calls through the short circuit, while
    // the handle and the host file are still closed below.
    ok = ok && entry_type(rom, &type) == 0 && type == 1;
    u64 h = 0;
    bool opened = open_file(rom, 1, &h) == 0;
    ok = ok && opened && romfs_handle(h);
    if (opened) {
      outs->size = -1;
      ok = ok && fs_call("_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE", (u64)&outs->size, h) == 0 &&
           (u64)outs->size == size;
      u64 head = std::min(size, kBig);
      // m % 3 rotates through the three ReadFile forms from sample to sample. The tail read uses
      // the next form, so a big file goes through two of them.
      ok = ok && compare_range(host, h, offset, 0, head, m % 3, a, b);
      mib += (double)head / (1 << 20);
      if (size > kBig) {
        ok = ok && compare_range(host, h, offset, size - kTail, kTail, (m + 1) % 3, a, b);
        mib += (double)kTail / (1 << 20);
        ++over8;
      }
      outs->count = ~0ull;
      // Reading exactly at the end succeeds with 0 bytes, while starting one byte beyond it is an
      // argument error. The two calls pin down both sides of that border.
      ok = ok && fs_call("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm", (u64)&outs->count, h, size, (u64)a, 1) == 0 &&
           outs->count == 0;
      ok = ok && fs_call("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm", (u64)&outs->count, h, size + 1, (u64)a, 1) ==
                     FS_ROM_BAD_ARG;
      close_file(h);
    }
    plat_file_close(host);
    // Counts files that end beyond 4 GiB, where an offset cut to 32 bits would read the wrong
    // data.
    if (offset + size > (4ull << 30)) ++past4g;
    check(ok, "sampled RomFS file %llu (index row %llu)", (unsigned long long)m, (unsigned long long)row);
    if (ok) ++passed;
    if (m == 64) largest_ok = ok;
  }
  printf("romfs: %llu of %d sampled files equal their host file at the index offset (%llu at offsets past 4 GiB, "
         "%llu over 8 MiB compared by head and tail, %.1f MiB compared), EOF reads ok\n",
         (unsigned long long)passed, 65, (unsigned long long)past4g, (unsigned long long)over8, mib);
  if (largest_ok) {
    printf("romfs: largest file (%.1f MiB): head and tail equal its host file\n", (double)largest_size / (1 << 20));
  }
  return have_folder;
}

// Step 6: the path forms of one file in a folder.
void path_forms(const Sample &s, u8 *a, u8 *b) {
  // A copy, because source_open may advance the row it is given and the sample is const.
  u64 row = s.row;
  PlatFile *host = source_open(&row);
  bool same = host_read(host, b, 256, s.offset);
  plat_file_close(host);
  char path[1200];
  for (int slashes = 1; slashes <= 3; ++slashes) {
    // The precision prints the first one, two or three characters of the slash string.
    snprintf(path, sizeof path, "rom:%.*s%s", slashes, "///", s.name);
    i32 type;
    u64 h = 0;
    same = same && entry_type(path, &type) == 0 && type == 1 && open_file(path, 1, &h) == 0;
    if (h && romfs_handle(h)) {
      outs->count = 0;
      same = same && fs_call("_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm", (u64)&outs->count, h, 0, (u64)a, 256) == 0 &&
             outs->count == 256 && memcmp(a, b, 256) == 0;
      close_file(h);
    }
  }
  check(same, "rom:/, rom:// and rom:/// do not open the same file");
  char folder[1100];
  // Cut at its last slash below, so rom:/a/b.bin becomes rom:/a.
  snprintf(folder, sizeof folder, "rom:/%s", s.name);
  *strrchr(folder, '/') = 0;
  i32 t_root, t_folder;
  bool folders = entry_type("rom:/", &t_root) == 0 && t_root == 0 && entry_type(folder, &t_folder) == 0 && t_folder == 0;
  check(folders, "a sampled file's folder");
  u64 h;
  snprintf(path, sizeof path, "rom://../%s", s.name);
  check(open_file(path, 1, &h) == FS_NOT_FOUND, "rom://../<file> opens");
  snprintf(path, sizeof path, "rom:/%s.absent", s.name);
  check(open_file(path, 1, &h) == FS_NOT_FOUND, "an absent file opens");
  u32 up = open_file("rom:/../main", 1, &h);
  // Asking to write is refused as read-only even though the file does not exist, so the mode
  // counts before the lookup. The next open does the same with mode 3 on a file that does exist.
  u32 w2 = open_file("rom:/absent", 2, &h);
  snprintf(path, sizeof path, "rom:/%s", s.name);
  u32 w3 = open_file(path, 3, &h);
  printf("romfs: rom:/, rom://, rom:/// same file: %s; rom:/../main -> %#x; write open -> %#x, %#x\n",
         same ? "yes" : "no", up, w2, w3);
  check(up == FS_NOT_FOUND, "rom:/../main -> %#x, expected 0x202", up);
  check(w2 == FS_READ_ONLY && w3 == FS_READ_ONLY, "write open -> %#x/%#x, expected 0x6402", w2, w3);
}

// Step 7: every overlay file is served from its overlay.
void overlays(u8 *a, u8 *b) {
  size_t n = romfs_overlay_count(), served = 0;
  for (size_t k = 0; k < n; ++k) {
    const char *file = nullptr;
    u64 size = 0;
    int added = 0;
    const char *name = romfs_overlay(k, &file, &size, &added);
    char path[4200];
    snprintf(path, sizeof path, "rom:/%s", name);
    i32 type;
    bool ok = entry_type(path, &type) == 0 && type == 1;
    // An added file may bring a folder that the index does not know, so that folder has to be
    // reported as well.
    if (added && strchr(name, '/')) {
      char folder[4200];
      snprintf(folder, sizeof folder, "%s", path);
      *strrchr(folder, '/') = 0;
      ok = ok && entry_type(folder, &type) == 0 && type == 0;
    }
    u64 h = 0;
    if (ok && open_file(path, 1, &h) == 0) {
      outs->size = -1;
      ok = fs_call("_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE", (u64)&outs->size, h) == 0 && (u64)outs->size == size;
      u64 head = std::min(size, kBig);
      PlatFile *host = plat_file_open(file);
      // The overlay is a host file of its own, so its data starts at offset 0. Beyond the first 8
      // MiB only the size is verified.
      ok = ok && host && compare_range(host, h, 0, 0, head, 0, a, b);
      if (host) plat_file_close(host);
      close_file(h);
    } else {
      ok = false;
    }
    check(ok, "overlay %zu (%s)", k, added ? "added" : "replacement");
    if (ok) ++served;
  }
  printf("romfs: %zu of %zu overlay files served from their overlay\n", served, n);
}

void check_paths(void) {
  bool all = true;
  for (const PathCase &c : cases) {
    const char *got = romfs_path_relative("rom", c.path);
    bool ok = c.rel ? got && strcmp(got, c.rel) == 0 : got == nullptr;
    if (!ok) {
      // The quotes are printed only around a real string, so a null result reads as a bare NULL.
      printf("  FAIL: romfs_path_relative(\"rom\", \"%s\") = %s%s%s\n", c.path, got ? "\"" : "", got ? got : "NULL",
             got ? "\"" : "");
      all = false;
    }
  }
  // The whole table counts as one check. The counters are changed by hand because each failing row
  // has already printed its own line.
  ++checks;
  if (!all) ++failures;
  check(romfs_path_relative("", ":/a") == nullptr, "romfs_path_relative accepts an empty mount or path");
  printf("paths: %u romfs_path normalisation cases: %s\n", 18u, all ? "ok" : "FAIL");
}

}  // namespace

// The words are formatted only on failure and should describe what went wrong.
void check(bool ok, const char *fmt, ...) {
  ++checks;
  if (ok) return;
  va_list ap;
  va_start(ap, fmt);
  probe_vfail(&failures, fmt, ap);
  va_end(ap);
}

int checks_made(void) { return checks; }
int checks_failed(void) { return failures; }

u64 fs_call(const char *symbol, u64 a0, u64 a1, u64 a2, u64 a3, u64 a4, u64 a5) {
  int k = 0;
  while (k < kSymbols && strcmp(probe_symbols[k], symbol) != 0) ++k;
  if (k == kSymbols) rt_fatal("probe-fs: %s is not a probed symbol", symbol);
  // Fills the caller-saved registers with recognisable junk before rt_call places the arguments,
  // so an override that depends on a register it was not given meets an obviously wrong value.
  for (int r = 0; r <= 18; ++r) pcpu->x[r] = 0xdead0000ull + (u64)r;
  // Six arguments are passed whatever the function takes. The result is the full 64 bits, which
  // entry_type and open_file cut to the 32-bit result code.
  u64 r = rt_call(pcpu, probe_addr[k], 6, a0, a1, a2, a3, a4, a5);
  for (int reg = 19; reg <= 29; ++reg) saved_lost |= pcpu->x[reg] != 6400ull + (u64)reg;
  saved_lost |= pcpu->sp != initial_sp;
  return r;
}

}  // namespace probe_fs_detail

using namespace probe_fs_detail;

int probe_fs(void) {
  fs_init();
  for (int k = 0; k < kSymbols; ++k) {
    const RtHostEntry *row = hostfn_override(probe_symbols[k]);
    if (!row) rt_fatal("probe-fs: no HOST_OVERRIDE for %s", probe_symbols[k]);
    // Each symbol gets the window address that fs_call later calls, so this loop, build_cpu and
    // the allocation of outs must all come before the first call.
    probe_addr[k] = hostfn_register(probe_symbols[k], row->fn);
  }
  printf("overrides: %d vz::fs overrides registered\n", kSymbols);
  build_cpu();
  outs = static_cast<Outs *>(mem_kernel_alloc(sizeof(Outs), 16));

  // Mounting.
  outs->count = ~0ull;
  fs_call("_ZN2vz2fs24InitializeForApplicationEv");
  // The count was preset to all ones, so reading 0 proves that the override wrote it.
  check(fs_call("_ZN2vz2fs22QueryMountRomCacheSizeEPm", (u64)&outs->count) == 0 && outs->count == 0,
        "QueryMountRomCacheSize");
  check(fs_call("_ZN2vz2fs8MountRomEPKcPvm", (u64) "rom", 0, 0) == 0, "MountRom(\"rom\")");
  // Mounting the same name a second time must succeed too, not report a conflict.
  check(fs_call("_ZN2vz2fs8MountRomEPKcPvm", (u64) "rom", 0, 0) == 0, "MountRom(\"rom\") again");
  check(fs_call("_ZN2vz2fs8MountRomEPKcPvm", (u64) "../x", 0, 0) == FS_ROM_BAD_ARG, "MountRom with a bad name");

  check_paths();

  u64 n = romfs_file_count();
  bool any_host = false;
  char path[4096];
  // Stops at the first row with a host file. One is enough to make the comparison worthwhile, and
  // source_open passes over rows without one.
  for (u64 i = 0; i < n && !any_host; ++i) any_host = romfs_source_path(i, path, sizeof path) != nullptr;
  if (!any_host) {
    rt_log("probe-fs: %llu RomFS files, all inside a .zj package: reads not compared (kzv --unpack checks them)",
           (unsigned long long)n);
  } else {
    // The overrides write into a, so it comes from the same allocator as the probe's stack and
    // outs. Only host code touches b, so malloc will do.
    u8 *a = static_cast<u8 *>(mem_kernel_alloc(kBig, 4096));
    u8 *b = static_cast<u8 *>(malloc(kBig));
    if (!b) rt_fatal("fs: %s", "probe buffers");
    Sample folder{};
    if (!sampled_reads(a, b, &folder)) rt_fatal("fs: %s", "no sampled file in a folder");
    path_forms(folder, a, b);
    overlays(a, b);
    mem_kernel_free(a, kBig);
    free(b);
  }
  probe_storage();
  // Covers every fs_call made up to here, so it has to stay behind the last step that makes one.
  check(!saved_lost, "an override lost a callee-saved register");
  if (failures) {
    printf("probe-fs: FAILED (%d of %d checks)\n", failures, checks);
    return 1;
  }
  printf("probe-fs: passed (%llu files, %d sampled)\n", (unsigned long long)n, n >= 64 ? 64 : 0);
  return 0;
}
