// Stand-ins of replay functions whose folder is not in yet: each ends the process naming itself.
#pragma once

#include "core/base/host.h"

#define EXEC_STANDIN(name) rt_fatal("vk: %s is not linked yet", name)
