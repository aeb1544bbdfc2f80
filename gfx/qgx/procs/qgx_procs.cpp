// Registration of the procedure table and the look-up by name.
#include "gfx/qgx/procs/qgx_procs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/procs/qgx_proc_names.h"
#include "gfx/qgx/procs/qgx_procs_int.h"
#include "platform/plat_thread.h"

// Bounds of the link-time table of implemented entries.
extern "C" const QgxEntry __start_qgx[], __stop_qgx[];

// One unnamed row, so that the section exists even when no entry is implemented.
QGX_ENTRY_ROW(nullptr, nullptr, __COUNTER__);

namespace {

constexpr int kNameMax = 96;  // "qgx:" + the longest API name + NUL fits

// Written once on the first thread before any other exists; read without a lock afterwards.
Proc procs[QGX_NPROCS];
int nprocs;
GuestFn entries[QGX_NPROCS];  // in registration order, parallel to qgx_proc_names
char host_names[QGX_NPROCS][kNameMax];

int by_name(const void *a, const void *b) {
  return strcmp(static_cast<const Proc *>(a)->name, static_cast<const Proc *>(b)->name);
}

int entry_by_name(const void *a, const void *b) {
  return strcmp((*static_cast<const QgxEntry *const *>(a))->name,
                (*static_cast<const QgxEntry *const *>(b))->name);
}

// The implemented entries, sorted by name; duplicates and names outside the lists are fatal.
const QgxEntry **implemented(int *n) {
  size_t rows = static_cast<size_t>(__stop_qgx - __start_qgx);
  const QgxEntry **v = static_cast<const QgxEntry **>(calloc(rows ? rows : 1, sizeof *v));
  if (!v) rt_fatal("qgx: out of memory for %zu entry rows", rows);
  int k = 0;
  for (const QgxEntry *r = __start_qgx; r < __stop_qgx; ++r)
    if (r->name) v[k++] = r;
  qsort(v, static_cast<size_t>(k), sizeof *v, entry_by_name);
  for (int i = 1; i < k; ++i)
    if (strcmp(v[i - 1]->name, v[i]->name) == 0) rt_fatal("qgx: two entry points for %s", v[i]->name);
  *n = k;
  return v;
}

const QgxEntry *find_entry(const QgxEntry **v, int n, const char *name) {
  QgxEntry key{name, nullptr};
  const QgxEntry *pk = &key;
  auto *hit = static_cast<const QgxEntry **>(bsearch(&pk, v, static_cast<size_t>(n), sizeof *v, entry_by_name));
  return hit ? *hit : nullptr;
}

// The miss log.
PlatMutex miss_lock;
char seen[32][kNameMax] GUARDED_BY(miss_lock);
int nseen GUARDED_BY(miss_lock);

void log_miss(const char *name) {
  int fresh = 0;
  plat_mutex_lock(&miss_lock);
  int i = 0;
  while (i < nseen && strncmp(seen[i], name, 95) != 0) ++i;
  if (i == nseen && nseen < 32) {
    strncpy(seen[nseen], name, 95);
    seen[nseen][95] = 0;
    ++nseen;
    fresh = 1;
  }
  plat_mutex_unlock(&miss_lock);
  if (fresh) rt_log("qgx: no such proc \"%s\", returning NULL", name);
}

}  // namespace

void qgx_default_entry(Cpu *c) {
  const char *n = hostfn_name(c->pc);
  if (n && strncmp(n, "qgx:", 4) == 0) n += 4;
  rt_fatal("QGX %s is not implemented", n ? n : "(unknown entry)");
}

void qgx_procs_register(void) {
  if (nprocs != 0) return;
  int nimpl = 0;
  const QgxEntry **impl = implemented(&nimpl);
  int used = 0;
  for (int i = 0; i < QGX_NPROCS; ++i) {
    const char *name = qgx_proc_names[i].name;
    const QgxEntry *e = find_entry(impl, nimpl, name);
    used += e != nullptr;
    entries[i] = e ? e->fn : qgx_default_entry;
    snprintf(host_names[i], sizeof host_names[i], "qgx:%s", name);
    procs[i] = Proc{name, hostfn_register(host_names[i], entries[i])};
  }
  if (used != nimpl) {
    // An implementation whose name is not in the lists would never be reachable.
    for (int k = 0; k < nimpl; ++k) {
      int found = 0;
      for (int i = 0; i < QGX_NPROCS && !found; ++i) found = strcmp(qgx_proc_names[i].name, impl[k]->name) == 0;
      if (!found) rt_fatal("qgx: entry point %s is not an API function", impl[k]->name);
    }
  }
  free(impl);
  qsort(procs, QGX_NPROCS, sizeof procs[0], by_name);
  nprocs = QGX_NPROCS;
}

u64 qgx_proc_address(const char *name) {
  if (!name) return 0;
  Proc key{name, 0};
  auto *hit = static_cast<const Proc *>(bsearch(&key, procs, static_cast<size_t>(nprocs), sizeof key, by_name));
  if (hit) return hit->addr;
  if (qgx2_use_sdk_proc(name)) {
    u64 a = qgx2_sdk_proc(name);
    if (a) return a;
  }
  log_miss(name);
  return 0;
}

const Proc *qgx_procs_table(int *n) {
  *n = nprocs;
  return procs;
}

GuestFn qgx_proc_entry(const char *name) {
  for (int i = 0; i < QGX_NPROCS; ++i)
    if (strcmp(qgx_proc_names[i].name, name) == 0) return entries[i];
  return nullptr;
}
