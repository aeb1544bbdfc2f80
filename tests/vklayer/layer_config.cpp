// Reading the KZV_TESTLAYER_* variables into a LayerConfig.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "tests/vklayer/layer.h"

namespace {

// Fields of a comma list; empty fields are kept so that positions stay meaningful.
std::vector<std::string> split(const char *s) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = s;; ++p) {
    if (*p == ',' || *p == 0) {
      size_t b = cur.find_first_not_of(" \t");
      size_t e = cur.find_last_not_of(" \t");
      out.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
      cur.clear();
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

void bad(const char *var, const char *value, const char *why) {
  std::fprintf(stderr, "kzv test layer: %s=%s ignored: %s\n", var, value, why);
}

// A whole unsigned number (decimal, 0x hex or 0 octal) not above max.
bool parse_u64(const std::string &s, uint64_t max, uint64_t *out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

template <class T>
void read_number(const char *var, uint64_t max, std::optional<T> *out) {
  const char *v = std::getenv(var);
  if (!v || !*v) return;
  uint64_t n = 0;
  if (!parse_u64(v, max, &n)) return bad(var, v, "not a number in range");
  *out = static_cast<T>(n);
}

void read_api(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_API");
  if (!v || !*v) return;
  std::vector<std::string> parts;
  std::string cur;
  for (const char *p = v;; ++p) {
    if (*p == '.' || *p == 0) {
      parts.push_back(cur);
      cur.clear();
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
  uint64_t M = 0, m = 0, p = 0;
  if (parts.size() != 3 || !parse_u64(parts[0], 127, &M) || !parse_u64(parts[1], 1023, &m) ||
      !parse_u64(parts[2], 4095, &p)) {
    return bad("KZV_TESTLAYER_API", v, "not major.minor.patch");
  }
  c->api = VK_MAKE_API_VERSION(0, M, m, p);
}

void read_device_type(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_DEVICE_TYPE");
  if (!v || !*v) return;
  static const struct {
    const char *name;
    VkPhysicalDeviceType type;
  } k_types[] = {
      {"integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU},
      {"discrete", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
      {"virtual", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU},
      {"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU},
      {"other", VK_PHYSICAL_DEVICE_TYPE_OTHER},
  };
  for (const auto &t : k_types) {
    if (std::strcmp(v, t.name) == 0) {
      c->device_type = t.type;
      return;
    }
  }
  bad("KZV_TESTLAYER_DEVICE_TYPE", v, "not integrated, discrete, virtual, cpu or other");
}

void read_hidden_features(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_HIDE_FEATURE");
  if (!v) return;
  // Every instance reads the variables again; an unknown name is told once per process.
  static std::mutex told_lock;
  static std::set<std::string> told;
  for (const std::string &name : split(v)) {
    if (name.empty()) continue;
    std::vector<const FeatureRow *> rows = layer_feature_rows(name.c_str());
    if (rows.empty()) {
      std::lock_guard<std::mutex> g(told_lock);
      if (told.insert(name).second) {
        std::fprintf(stderr, "kzv test layer: unknown feature %s\n", name.c_str());
      }
      continue;
    }
    c->hide_feature.insert(c->hide_feature.end(), rows.begin(), rows.end());
  }
}

void read_subgroup(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_SUBGROUP");
  if (!v || !*v) return;
  std::vector<std::string> f = split(v);
  if (f.size() != 4) return bad("KZV_TESTLAYER_SUBGROUP", v, "not size,min,max,stages");
  std::optional<uint32_t> *dst[4] = {&c->sg_size, &c->sg_min, &c->sg_max, &c->sg_stages};
  uint64_t n[4] = {};
  for (int i = 0; i < 4; i++) {
    if (!f[i].empty() && !parse_u64(f[i], UINT32_MAX, &n[i])) {
      return bad("KZV_TESTLAYER_SUBGROUP", v, "a field is not a number");
    }
  }
  for (int i = 0; i < 4; i++) {
    if (!f[i].empty()) *dst[i] = static_cast<uint32_t>(n[i]);
  }
}

void read_heaps(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_HEAP_MIB");
  if (!v || !*v) return;
  std::vector<std::string> f = split(v);
  std::vector<std::optional<uint64_t>> heaps;
  for (const std::string &s : f) {
    uint64_t n = 0;
    if (s.empty()) {
      heaps.emplace_back();
    } else if (parse_u64(s, UINT64_MAX >> 20, &n)) {
      heaps.emplace_back(n);
    } else {
      return bad("KZV_TESTLAYER_HEAP_MIB", v, "a heap size is not a number of MiB");
    }
  }
  if (heaps.size() > VK_MAX_MEMORY_HEAPS) {
    return bad("KZV_TESTLAYER_HEAP_MIB", v, "more heaps than Vulkan has room for");
  }
  c->heap_mib = heaps;
}

}  // namespace

std::vector<std::string> layer_hidden_ext_from_env() {
  std::vector<std::string> out;
  if (const char *v = std::getenv("KZV_TESTLAYER_HIDE_EXT")) {
    for (const std::string &name : split(v)) {
      if (!name.empty()) out.push_back(name);
    }
  }
  return out;
}

LayerConfig layer_config_from_env() {
  LayerConfig c;
  c.hide_ext = layer_hidden_ext_from_env();
  read_hidden_features(&c);
  read_api(&c);
  read_device_type(&c);
  read_number("KZV_TESTLAYER_TS_BITS", 64, &c.ts_bits);
  read_subgroup(&c);
  read_number("KZV_TESTLAYER_SSBO_ALIGN", UINT64_MAX, &c.ssbo_align);
  read_number("KZV_TESTLAYER_DRIVER_ID", INT32_MAX, &c.driver_id);
  read_heaps(&c);
  if (const char *v = std::getenv("KZV_TESTLAYER_BAD_DESTROY")) {
    c.bad_destroy = std::strcmp(v, "1") == 0;
    if (*v && !c.bad_destroy && std::strcmp(v, "0") != 0)
      bad("KZV_TESTLAYER_BAD_DESTROY", v, "not 0 or 1");
  }
  return c;
}

bool layer_ext_hidden(const LayerConfig &c, const char *name) {
  for (const std::string &h : c.hide_ext) {
    if (h == name) return true;
  }
  return false;
}
