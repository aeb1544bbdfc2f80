// The API's entry-point names, one row each, in the order they are registered.
#pragma once

constexpr int QGX_NPROCS = 717;
constexpr int QGX_NPROCS_FIRST = 537;  // the first-generation names come first

struct QgxProcName {
  const char *name;   // the API name, e.g. "qgxDeviceInitialize"
  int list;           // 1: first-generation, 2: second-generation
  const char *group;  // the area that implements the entry; "default" when none does
};

// First-generation names (byte order, then the three names ending NVX), then second-generation
// names (byte order).
extern const QgxProcName qgx_proc_names[QGX_NPROCS];
