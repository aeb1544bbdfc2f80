// Placeholders until the wide-screen, camera-service and shadow-map hooks are built.
#include "core/patch/patch_int.h"

void host_aspect(Cpu *) {}
void host_ui_proj(Cpu *) {}
void host_ui_rows(Cpu *) {}
void host_ui_rows2(Cpu *) {}
void host_camera_event(Cpu *) {}
void host_shadow_pool(Cpu *) {}
void host_shadow_rb(Cpu *) {}
u64 second_pool_bytes(void) { return 0; }
