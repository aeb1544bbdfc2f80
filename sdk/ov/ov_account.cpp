// The local account's identity: one random 128-bit id, made on first use and kept in the player
// profile folder so that the game sees the same user (and finds its saves) on every run.
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"

namespace {

constexpr size_t kPathMax = 1100;  // bytes of "<profile>/account.uid", terminator included

PlatMutex account_lock;                 // zero-filled: unlocked
u64 local[2] GUARDED_BY(account_lock);  // all zero until loaded; a loaded id is never zero

void unpack(const u8 *b, u64 out[2]) {
  out[0] = out[1] = 0;
  for (int i = 7; i >= 0; --i) {
    out[0] = out[0] << 8 | b[i];
    out[1] = out[1] << 8 | b[8 + i];
  }
}

bool all_zero(const u8 *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

void load_uid() REQUIRES(account_lock) {
  if (local[0] | local[1]) return;
  const char *dir = rt_config()->profile;
  if (!dir || !*dir) rt_fatal("account: cannot create %s", "(no profile folder)");
  plat_file_mkdir_p(dir);
  if (!plat_dir_exists(dir)) rt_fatal("account: cannot create %s", dir);
  char path[kPathMax];
  int len = snprintf(path, sizeof path, "%s/account.uid", dir);
  if (len < 0 || (size_t)len >= sizeof path) rt_fatal("account: path too long");

  u8 bytes[16];
  if (plat_file_size(path) <= 0) {  // missing (-1) or empty
    do {
      if (!plat_random(bytes, sizeof bytes)) rt_fatal("account: random uid");
    } while (all_zero(bytes, sizeof bytes));
    if (!plat_file_write_atomic(path, bytes, sizeof bytes))
      rt_fatal("account: persist the local account identity");
    rt_log("account: new local account in %s", dir);
    unpack(bytes, local);
    return;
  }
  u64 size = 0;
  char *data = plat_file_read(path, &size);
  if (!data) rt_fatal("account: %s is not a local account identity (16 bytes): %s", path, plat_file_read_error());
  bool ok = size == sizeof bytes && !all_zero(reinterpret_cast<const u8 *>(data), sizeof bytes);
  if (ok) memcpy(bytes, data, sizeof bytes);
  free(data);
  if (!ok) rt_fatal("account: %s is not a local account identity (16 bytes)", path);
  unpack(bytes, local);
}

}  // namespace

void account_uid(u64 out[2]) {
  plat_mutex_lock(&account_lock);
  load_uid();
  out[0] = local[0];
  out[1] = local[1];
  plat_mutex_unlock(&account_lock);
}

void account_forget(void) {
  plat_mutex_lock(&account_lock);
  local[0] = local[1] = 0;
  plat_mutex_unlock(&account_lock);
}
