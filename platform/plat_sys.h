// System information.
#pragma once

#include "platform/plat_types.h"

uintptr_t plat_exe_base(void);
int plat_exe_path(char *out, size_t cap);
// File name and load address of the loaded module that holds addr; 0 when none does.
int plat_module_of(uintptr_t addr, char *name, size_t cap, uintptr_t *base);
u32 plat_thread_id(void);
int plat_stderr_path(char *out, size_t cap);
void plat_mem_info(float *used_mb, float *total_mb, float *proc_mb);
void plat_process_memory(u64 *resident, u64 *private_bytes);
