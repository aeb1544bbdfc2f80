// A stand-in for the frame-capture tool's in-application interface (version 1.4.1): the same
// function table, each call written as a line into the file named by FAKERDOC_LOG.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex mu;
std::string path_template = "(none)";
unsigned captures = 0;
bool capturing = false;

void note(const char *fmt, ...) {
  const char *log = getenv("FAKERDOC_LOG");
  if (!log) return;
  std::lock_guard<std::mutex> g(mu);
  FILE *f = fopen(log, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

// The path of capture i: the template, the capture's number, then filler up to the length asked.
std::string capture_path(unsigned i) {
  std::string p = path_template + "_capture" + std::to_string(i) + "_";
  const char *want = getenv("FAKERDOC_PATH_LEN");
  const size_t n = want ? strtoul(want, nullptr, 10) : 40;
  while (p.size() < n) p += 'p';
  return p;
}

void GetAPIVersion(int *major, int *minor, int *patch) {
  *major = 1;
  *minor = 4;
  *patch = 1;
}
int SetCaptureOptionU32(int option, unsigned value) {
  note("SetCaptureOptionU32 %d %u", option, value);
  return 1;
}
void SetCaptureFilePathTemplate(const char *t) {
  note("SetCaptureFilePathTemplate %s", t);
  std::lock_guard<std::mutex> g(mu);
  path_template = t;
}
const char *GetCaptureFilePathTemplate() { return path_template.c_str(); }
unsigned GetNumCaptures() {
  note("GetNumCaptures %u", captures);
  return captures;
}
unsigned GetCapture(unsigned idx, char *out, unsigned *len, uint64_t *) {
  if (idx >= captures || !len) {
    note("GetCapture %u refused", idx);
    return 0;
  }
  const std::string p = capture_path(idx);
  const unsigned need = (unsigned)p.size() + 1;
  if (!out) {
    note("GetCapture %u length %u", idx, need);
    *len = need;
    return 1;
  }
  // The real tool writes the whole path whatever the buffer; this one notes a buffer too small
  // instead of writing past it.
  if (*len < need) {
    note("GetCapture %u buffer %u too small for %u", idx, *len, need);
    return 0;
  }
  memcpy(out, p.c_str(), need);
  note("GetCapture %u path %u", idx, need);
  return 1;
}
void TriggerCapture() { note("TriggerCapture"); }
unsigned IsTargetControlConnected() { return 0; }
unsigned LaunchReplayUI(unsigned, const char *) { return 0; }
void SetActiveWindow(void *, void *) {}
void StartFrameCapture(void *device, void *window) {
  note("StartFrameCapture %p %p", device, window);
  capturing = true;
}
unsigned IsFrameCapturing() { return capturing; }
unsigned EndFrameCapture(void *device, void *window) {
  note("EndFrameCapture %p %p", device, window);
  const char *none = getenv("FAKERDOC_NO_CAPTURE");
  if (capturing && !(none && strcmp(none, "1") == 0)) ++captures;
  capturing = false;
  return 1;
}

struct Table {
  void (*get_version)(int *, int *, int *);
  int (*set_u32)(int, unsigned);
  void *unused[9];
  void (*set_template)(const char *);
  const char *(*get_template)();
  unsigned (*num_captures)();
  unsigned (*get_capture)(unsigned, char *, unsigned *, uint64_t *);
  void (*trigger)();
  unsigned (*connected)();
  unsigned (*replay_ui)(unsigned, const char *);
  void (*active_window)(void *, void *);
  void (*start)(void *, void *);
  unsigned (*is_capturing)();
  unsigned (*end)(void *, void *);
};

Table table = {GetAPIVersion, SetCaptureOptionU32, {}, SetCaptureFilePathTemplate, GetCaptureFilePathTemplate,
               GetNumCaptures, GetCapture, TriggerCapture, IsTargetControlConnected, LaunchReplayUI,
               SetActiveWindow, StartFrameCapture, IsFrameCapturing, EndFrameCapture};

}  // namespace

extern "C" __attribute__((visibility("default"))) int RENDERDOC_GetAPI(int version, void **out) {
  note("RENDERDOC_GetAPI %d", version);
  const char *fail = getenv("FAKERDOC_API");
  if ((fail && strcmp(fail, "0") == 0) || version != 10401 || !out) return 0;
  *out = &table;
  return 1;
}

// Lets a test start over within one process: no captures, no template.
extern "C" __attribute__((visibility("default"))) void fakerdoc_reset(void) {
  std::lock_guard<std::mutex> g(mu);
  path_template = "(none)";
  captures = 0;
  capturing = false;
}
