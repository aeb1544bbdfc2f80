// The capture-tool hook. The tool is loaded by name at run time and only its documented entry
// points are called; every failure is logged and leaves the game running without captures.
#include "core/diag/rdoc.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/rdoc_int.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"

namespace {

// Capture options the runtime needs: vendor extensions the tool does not know, every resource
// and every initial content in the capture.
enum { OPT_REF_ALL_RESOURCES = 8, OPT_SAVE_ALL_INITIALS = 9, OPT_ALLOW_UNSUPPORTED_VENDOR_EXTENSIONS = 12 };

// A capture path longer than this is taken as a broken answer.
constexpr u32 MAX_PATH_LENGTH = 1u << 20;

std::atomic<RdocApi *> g_api;
u64 g_targets[RDOC_MAX_TARGETS];
int g_n_targets;
int g_capturing;  // a capture was started at the previous present (present thread only)

// The path of the newest capture, asked for its length first; "" when there is none or the
// tool does not answer.
std::vector<char> last_capture(RdocApi *api) {
  const u32 n = api->GetNumCaptures();
  if (n == 0) return {};
  u32 len = 0;
  if (!api->GetCapture(n - 1, nullptr, &len, nullptr) || len == 0 || len > MAX_PATH_LENGTH) return {};
  std::vector<char> path((size_t)len + 1, '\0');
  u32 have = len;
  if (!api->GetCapture(n - 1, path.data(), &have, nullptr)) return {};
  path[len] = '\0';
  if (!path[0]) return {};
  return path;
}

}  // namespace

int rdoc_parse_targets(const char *v, u64 *out) {
  int n = 0;
  const char *p = v;
  while (p && n < RDOC_MAX_TARGETS && *p >= '0' && *p <= '9') {
    u64 x = 0;
    bool fits = true;
    for (; *p >= '0' && *p <= '9'; ++p) {
      const u64 d = (u64)(*p - '0');
      if (x > (~0ull - d) / 10) fits = false;
      x = x * 10 + d;
    }
    if (!fits) break;
    out[n++] = x;
    if (*p != ',') break;
    ++p;
  }
  return n;
}

void rdoc_init(void) {
  const char *list = cfg_get("KZV_RDOC");
  if (!list || !*list) return;
  g_n_targets = rdoc_parse_targets(list, g_targets);
  if (g_n_targets == 0) {
    rt_log("rdoc: KZV_RDOC=%s has no frame numbers", list);
    return;
  }
  const char *path = cfg_get("KZV_RDOC_DLL");
  if (!path || !*path) path = RDOC_DEFAULT_LIB;
  PlatLib *lib = plat_lib_open(path);
  if (!lib) {
    rt_log("rdoc: cannot load %s; set KZV_RDOC_DLL", path);
    return;
  }
  typedef int (*GetApiFn)(int version, void **out);
  GetApiFn get = reinterpret_cast<GetApiFn>(plat_lib_sym(lib, "RENDERDOC_GetAPI"));
  void *table = nullptr;
  if (!get || get(RDOC_API_1_4_1, &table) != 1 || !table) {
    rt_log("rdoc: RENDERDOC_GetAPI(1.4.1) failed");
    return;
  }
  RdocApi *api = static_cast<RdocApi *>(table);
  const int r = api->SetCaptureOptionU32(OPT_ALLOW_UNSUPPORTED_VENDOR_EXTENSIONS, 1);
  api->SetCaptureOptionU32(OPT_REF_ALL_RESOURCES, 1);
  api->SetCaptureOptionU32(OPT_SAVE_ALL_INITIALS, 1);
  rt_log("rdoc: AllowUnsupportedVendorExtensions -> %u", (unsigned)r);
  g_api.store(api, std::memory_order_release);
  const char *dir = cfg_get("KZV_RDOC_DIR");
  if (!dir || !*dir) dir = "build/captures";
  char full[4096];
  if (!plat_full_path(dir, full, sizeof full)) return;
  plat_file_mkdir_p(full);
  std::vector<char> tmpl(strlen(full) + 8);
  snprintf(tmpl.data(), tmpl.size(), "%s/kzv", full);
  api->SetCaptureFilePathTemplate(tmpl.data());
  rt_log("rdoc: ready, %d frame(s), captures %s", g_n_targets, full);
}

int rdoc_active(void) { return g_api.load(std::memory_order_acquire) != nullptr; }

void rdoc_after_present(u64 frame) {
  RdocApi *api = g_api.load(std::memory_order_acquire);
  if (!api) return;
  if (g_capturing) {
    g_capturing = 0;
    api->EndFrameCapture(nullptr, nullptr);
    const std::vector<char> path = last_capture(api);
    if (path.empty())
      rt_log("rdoc: frame %llu capture failed", (unsigned long long)frame);
    else
      rt_log("rdoc: frame %llu captured: %s", (unsigned long long)frame, path.data());
  }
  for (int i = 0; i < g_n_targets; ++i) {
    if (g_targets[i] != frame + 1) continue;
    api->StartFrameCapture(nullptr, nullptr);
    rt_log("rdoc: capture of frame %llu started", (unsigned long long)(frame + 1));
    g_capturing = 1;
  }
}

void rdoc_test_reset(void) {
  g_api.store(nullptr);
  g_n_targets = 0;
  g_capturing = 0;
}
