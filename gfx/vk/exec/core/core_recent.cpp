// The device-fault report. The programs drawn are noted by the draw path; until it notes them
// there is nothing of the replay's own to report.
#include "gfx/vk/exec/vk_exec.h"

void vk_exec_recent_log(void) {}
