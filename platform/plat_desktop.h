// Desktop integration: shortcuts, URL-scheme handler, clipboard, opening folders.
#pragma once

#include "platform/plat_types.h"
