// The self-test modes: each returns the process exit code (0 passed, 1 failed).
#pragma once

int selftest(void);
int probe_loader(void);
int probe_cfg(void);
int probe_kernel(void);
int probe_audio(void);
int probe_services(void);
int probe_fs(void);
int probe_gfx_abi(void);
int probe_qgx(void);
int probe_qgx_tex(void);
int probe_window(void);
int probe_vkmem(void);
int probe_vkexec(void);
int probe_astc(void);
int probe_framegen(void);
int probe_merge(void);
int probe_vkdevice(void);
int probe_texpre(void);
