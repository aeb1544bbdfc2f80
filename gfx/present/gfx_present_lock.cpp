/*
 * Holds the single definition of the lock that the header declares.
 */
#include "gfx/present/gfx_present_lock.h"

PlatRMutex g_pl;
