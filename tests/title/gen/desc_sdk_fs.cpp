// The SDK's file-system functions that the game calls. The runtime replaces each of them by name;
// their guest bodies only answer that the file system is not there.
#include "tests/title/gen/title_desc.h"

using namespace xemw;

namespace {

struct FsFunction {
  const char *label, *cname, *sym;
};

// Only the functions the title's own code calls.
const FsFunction kFs[] = {
    {"fs_initialize", "sdk_fs_InitializeForApplication", "_ZN2vz2fs24InitializeForApplicationEv"},
    {"fs_mount_rom", "sdk_fs_MountRom", "_ZN2vz2fs8MountRomEPKcPvm"},
    {"fs_open_file", "sdk_fs_OpenFile", "_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci"},
    {"fs_file_size", "sdk_fs_GetFileSize", "_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE"},
    {"fs_read_exact", "sdk_fs_ReadFile", "_ZN2vz2fs8ReadFileENS0_10FileHandleElPvm"},
    {"fs_close_file", "sdk_fs_CloseFile", "_ZN2vz2fs9CloseFileENS0_10FileHandleE"},
};

}  // namespace

void desc_sdk_fs(Title &t) {
  for (const FsFunction &f : kFs) t.sdk.fn(f.label, f.cname, f.sym, 4);
}

void desc_main_fs(Title &t) {
  TitleModule &m = t.main;
  m.fn("fs_boot", "main_fs_boot", "kzt_fs_boot", 32);
  for (const FsFunction &f : kFs) m.plt(f.sym, std::string("plt_") + f.label);
  std::string mount = "rom", path = "rom:/boot/hello.txt";
  m.bytes(RODATA, "fs_mount_name", std::vector<u8>(mount.begin(), mount.end() + 1), 8);
  m.bytes(RODATA, "fs_hello_path", std::vector<u8>(path.begin(), path.end() + 1), 8);
  m.object(DATA, "fs_handle", 8, 8);
  m.object(DATA, "fs_size", 8, 8);
  m.object(DATA, "fs_buffer", 256, 16);
}
