// Lazy merge bases: guest memory stands in for a base on the pages the CPU has not written since.
#pragma once

#include "platform/plat_types.h"

struct LazyBase;

// The base of the write-back step [x, x+n) (within one page) whose shadow bytes are s: 1 use the
// lazy base's buffer; 2 use tmp (at least one page), into which the guest bytes were copied;
// 0 skip the step (nothing changed).
int lazy_page_base(LazyBase *b, u64 x, const u8 *s, u64 n, u8 *tmp);
