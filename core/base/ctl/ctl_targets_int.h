// The targets record in use (never null).
#pragma once

#include "core/base/ctl/ctl.h"

const CtlTargets *ctl_targets(void);
