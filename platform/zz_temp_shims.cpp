// TEMPORARY stand-ins for functions that other parts of the tree define, so this branch links
// and its tests run before those land. Every one is weak: the real definition replaces it as
// soon as it is in the tree. Delete this file once they all are.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "core/base/host.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"

__attribute__((weak)) void plat_signal_stack_thread(void) {}

__attribute__((weak)) u32 plat_thread_id(void) {
  static thread_local u32 id;
  if (!id) id = (u32)syscall(SYS_gettid);
  return id;
}

__attribute__((weak)) uintptr_t plat_exe_base(void) {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&plat_exe_base), &info)) return 0;
  return (uintptr_t)info.dli_fbase;
}

__attribute__((weak)) void rt_fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("[host] FATAL: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  fflush(stderr);
  _exit(70);
}
