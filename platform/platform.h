// The platform layer: the only code that talks to the operating system. Every other component
// includes this header and nothing of the host system's own interfaces.
#pragma once

#include "platform/plat_types.h"
#include "platform/plat_thread.h"
#include "platform/plat_fiber.h"
#include "platform/plat_clock.h"
#include "platform/plat_vm.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"
#include "platform/plat_desktop.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_log.h"
