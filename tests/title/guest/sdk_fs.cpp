// The SDK's file-system functions. The runtime replaces every one of them; a body that runs
// means the replacement is missing, so it answers with the file system's "invalid argument".
#include "guest.h"

namespace {
void not_replaced(Cpu *c) { c->x[0] = 0x2EE202; }
}  // namespace

void sdk_fs_InitializeForApplication(Cpu *c) { not_replaced(c); }
void sdk_fs_MountRom(Cpu *c) { not_replaced(c); }
void sdk_fs_OpenFile(Cpu *c) { not_replaced(c); }
void sdk_fs_GetFileSize(Cpu *c) { not_replaced(c); }
void sdk_fs_ReadFile(Cpu *c) { not_replaced(c); }
void sdk_fs_CloseFile(Cpu *c) { not_replaced(c); }
