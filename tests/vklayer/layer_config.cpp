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
  // Blanks around a field are trimmed. "8,,16" gives "8", "" and "16", and an empty string gives
  // one empty field, so callers may read element 0 without a check.
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = s;; ++p) {
    if (*p == ',' || *p == 0) {
      size_t b = cur.find_first_not_of(" \t");
      size_t e = cur.find_last_not_of(" \t");
      out.push_back(b == std::string::npos ? std::string() : cur.substr(b, e - b + 1));
      cur.clear();
      // The terminator is handled like a comma first, so the last field is stored before the loop
      // ends.
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

// Returns nothing, so a reader can report and leave in one statement with "return bad(...)".
void bad(const char *var, const char *value, const char *why) {
  std::fprintf(stderr, "kzv test layer: %s=%s ignored: %s\n", var, value, why);
}

// A whole unsigned number (decimal, 0x hex or 0 octal) not above max.
bool parse_u64(const std::string &s, uint64_t max, uint64_t *out) {
  // strtoull accepts a sign and would turn "-1" into the largest 64-bit value, so signs are
  // refused up front.
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // The end pointer must stand on the terminator: "12x" stops at the x and is refused.
  if (errno != 0 || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

template <class T>
void read_number(const char *var, uint64_t max, std::optional<T> *out) {
  const char *v = std::getenv(var);
  // Unset and empty mean the same: the optional stays without a value and the device's own number
  // is reported.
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
  // The limits are the field widths of a packed Vulkan version: 7 bits for major, 10 for minor, 12
  // for patch. A larger number would spill into its neighbour. All three parts are required, so
  // "1.3" is refused.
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
  // Shared by every instance in the process and guarded by the mutex, since instances may be
  // created on several threads.
  static std::set<std::string> told;
  for (const std::string &name : split(v)) {
    // An empty variable splits into one empty name, which is passed over here, as is a stray
    // comma.
    if (name.empty()) continue;
    std::vector<const FeatureRow *> rows = layer_feature_rows(name.c_str());
    if (rows.empty()) {
      std::lock_guard<std::mutex> g(told_lock);
      // insert() tells whether the name is new, so the lookup and the marking are one step under
      // the lock.
      if (told.insert(name).second) {
        std::fprintf(stderr, "kzv test layer: unknown feature %s\n", name.c_str());
      }
      continue;
    }
    // All rows of the name are taken, so the feature is hidden in whichever structure the program
    // asks for it.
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
  // All fields are parsed before any is stored, so a bad last field does not leave the earlier
  // ones applied.
  for (int i = 0; i < 4; i++) {
    if (!f[i].empty() && !parse_u64(f[i], UINT32_MAX, &n[i])) {
      return bad("KZV_TESTLAYER_SUBGROUP", v, "a field is not a number");
    }
  }
  for (int i = 0; i < 4; i++) {
    // "16,4,," sets the size and the minimum and leaves the maximum and the stages to the driver.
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
      // An entry without a value holds the heap's place: ",512" leaves heap 0 alone and makes heap
      // 1 512 MiB.
      heaps.emplace_back();
    } else if (parse_u64(s, UINT64_MAX >> 20, &n)) {
      heaps.emplace_back(n);
    } else {
      return bad("KZV_TESTLAYER_HEAP_MIB", v, "a heap size is not a number of MiB");
    }
  }
  // Vulkan's memory properties hold a fixed array of VK_MAX_MEMORY_HEAPS heaps, so a longer list
  // has no place to go.
  if (heaps.size() > VK_MAX_MEMORY_HEAPS) {
    return bad("KZV_TESTLAYER_HEAP_MIB", v, "more heaps than Vulkan has room for");
  }
  c->heap_mib = heaps;
}

void read_surface_images(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_SURFACE_IMAGES");
  if (!v || !*v) return;
  std::vector<std::string> f = split(v);
  if (f.size() != 2) return bad("KZV_TESTLAYER_SURFACE_IMAGES", v, "not min,max");
  uint64_t mn = 0, mx = 0;
  // An empty minimum is allowed and keeps the driver's value, but a written 0 is refused.
  if (!f[0].empty() && (!parse_u64(f[0], UINT32_MAX, &mn) || mn == 0)) {
    return bad("KZV_TESTLAYER_SURFACE_IMAGES", v, "the minimum is not a number above 0");
  }
  if (!f[1].empty() && !parse_u64(f[1], UINT32_MAX, &mx)) {
    return bad("KZV_TESTLAYER_SURFACE_IMAGES", v, "the maximum is not a number");
  }
  // Compared only when both are given, and not for a maximum of 0, which means unlimited: "3,2" is
  // refused while "3,0" and "3," pass.
  if (!f[0].empty() && !f[1].empty() && mx != 0 && mx < mn) {
    return bad("KZV_TESTLAYER_SURFACE_IMAGES", v, "the maximum is below the minimum");
  }
  if (!f[0].empty()) c->sc_min = static_cast<uint32_t>(mn);
  if (!f[1].empty()) c->sc_max = static_cast<uint32_t>(mx);
}

void read_present_modes(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_PRESENT_MODES");
  if (!v || !*v) return;
  static const struct {
    const char *name;
    VkPresentModeKHR mode;
  } k_modes[] = {
      {"immediate", VK_PRESENT_MODE_IMMEDIATE_KHR},
      {"mailbox", VK_PRESENT_MODE_MAILBOX_KHR},
      {"fifo", VK_PRESENT_MODE_FIFO_KHR},
      {"fifo_relaxed", VK_PRESENT_MODE_FIFO_RELAXED_KHR},
  };
  std::vector<VkPresentModeKHR> modes;
  for (const std::string &name : split(v)) {
    bool known = false;
    for (const auto &m : k_modes) {
      if (name == m.name) {
        // Modes are added in the order written, and a name given twice is reported twice.
        modes.push_back(m.mode);
        known = true;
      }
    }
    // One unknown name drops the whole list. An empty field matches no mode either, so "fifo," is
    // refused.
    if (!known) {
      return bad("KZV_TESTLAYER_PRESENT_MODES", v,
                 "a mode is not immediate, mailbox, fifo or fifo_relaxed");
    }
  }
  c->present_modes = modes;
}

// A result by its Vulkan name or as a number.
bool parse_result(const std::string &s, VkResult *out) {
  static const struct {
    const char *name;
    VkResult r;
  } k_results[] = {
      {"VK_SUCCESS", VK_SUCCESS},
      {"VK_NOT_READY", VK_NOT_READY},
      {"VK_TIMEOUT", VK_TIMEOUT},
      {"VK_SUBOPTIMAL_KHR", VK_SUBOPTIMAL_KHR},
      {"VK_ERROR_OUT_OF_HOST_MEMORY", VK_ERROR_OUT_OF_HOST_MEMORY},
      {"VK_ERROR_OUT_OF_DEVICE_MEMORY", VK_ERROR_OUT_OF_DEVICE_MEMORY},
      {"VK_ERROR_INITIALIZATION_FAILED", VK_ERROR_INITIALIZATION_FAILED},
      {"VK_ERROR_DEVICE_LOST", VK_ERROR_DEVICE_LOST},
      {"VK_ERROR_SURFACE_LOST_KHR", VK_ERROR_SURFACE_LOST_KHR},
      {"VK_ERROR_NATIVE_WINDOW_IN_USE_KHR", VK_ERROR_NATIVE_WINDOW_IN_USE_KHR},
      {"VK_ERROR_OUT_OF_DATE_KHR", VK_ERROR_OUT_OF_DATE_KHR},
      {"VK_ERROR_COMPRESSION_EXHAUSTED_EXT", VK_ERROR_COMPRESSION_EXHAUSTED_EXT},
  };
  for (const auto &k : k_results) {
    if (s == k.name) {
      *out = k.r;
      return true;
    }
  }
  // Anything that is not a listed name is tried as a number, signed because Vulkan's errors are
  // negative: "-4" is VK_ERROR_DEVICE_LOST.
  errno = 0;
  char *end = nullptr;
  long n = std::strtol(s.c_str(), &end, 0);
  // The empty string needs its own check, since strtol would read it as 0, which is VK_SUCCESS.
  // The range check matters where long has 64 bits.
  if (s.empty() || errno != 0 || *end != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<VkResult>(n);
  return true;
}

// "n[,result[,after]]"; `success_codes` tells whether a positive result (made by the call below
// itself) is allowed.
void read_failures(const char *var, bool success_codes, uint32_t *n, VkResult *result,
                   uint32_t *after) {
  const char *v = std::getenv(var);
  if (!v || !*v) return;
  std::vector<std::string> f = split(v);
  if (f.size() > 3) return bad(var, v, "not n[,result[,after]]");
  uint64_t count = 0, skip = 0;
  // Starts from the caller's default, which an empty result field keeps: "2,,5" lets five calls
  // succeed and then fails two with the default result.
  VkResult r = *result;
  if (!parse_u64(f[0], UINT32_MAX, &count)) return bad(var, v, "the count is not a number");
  if (f.size() > 1 && !f[1].empty() && !parse_result(f[1], &r)) {
    return bad(var, v, "the result is not a VkResult");
  }
  // VK_SUCCESS would be no failure at all. Other positive codes, such as VK_SUBOPTIMAL_KHR, pass
  // only where the caller allows them.
  if (r == VK_SUCCESS || (!success_codes && r > 0)) {
    return bad(var, v, "the result is not a failure");
  }
  if (f.size() > 2 && !f[2].empty() && !parse_u64(f[2], UINT32_MAX, &skip)) {
    return bad(var, v, "the number of successes first is not a number");
  }
  *n = static_cast<uint32_t>(count);
  *result = r;
  *after = static_cast<uint32_t>(skip);
}

// Unlike split(), this takes any separator and keeps blanks, so spaces in a fault description
// survive. Empty fields are kept, and the result has at least one element.
std::vector<std::string> cut(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

void read_fault(LayerConfig *c) {
  const char *v = std::getenv("KZV_TESTLAYER_DEVICE_FAULT");
  if (!v || !*v) return;
  // Parsed into a local, because a script that fails halfway leaves the records read so far in it.
  // The config gets it only when the whole script is good.
  LayerConfig::Fault f;
  std::string why;
  if (!layer_parse_fault(v, &f, &why)) return bad("KZV_TESTLAYER_DEVICE_FAULT", v, why.c_str());
  c->fault = std::move(f);
}

void read_flag(const char *var, bool *out) {
  if (const char *v = std::getenv(var)) {
    *out = std::strcmp(v, "1") == 0;
    // An empty value counts as 0 without a message. Any other text than 0 or 1 also leaves the
    // flag off, but is reported.
    if (*v && !*out && std::strcmp(v, "0") != 0) bad(var, v, "not 0 or 1");
  }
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

// Each reader touches only its own fields and leaves them at their defaults when its variable is
// unset or refused, so one bad value does not disturb the others.
LayerConfig layer_config_from_env() {
  LayerConfig c;
  c.hide_ext = layer_hidden_ext_from_env();
  read_hidden_features(&c);
  read_api(&c);
  read_device_type(&c);
  // A Vulkan timestamp has at most 64 bits, so no queue family can have more of them valid.
  read_number("KZV_TESTLAYER_TS_BITS", 64, &c.ts_bits);
  read_subgroup(&c);
  read_number("KZV_TESTLAYER_SSBO_ALIGN", UINT64_MAX, &c.ssbo_align);
  read_number("KZV_TESTLAYER_DRIVER_ID", INT32_MAX, &c.driver_id);
  read_number("KZV_TESTLAYER_VENDOR_ID", UINT32_MAX, &c.vendor_id);
  read_fault(&c);
  read_heaps(&c);
  read_flag("KZV_TESTLAYER_BAD_DESTROY", &c.bad_destroy);
  read_surface_images(&c);
  read_present_modes(&c);
  // A creation cannot half succeed here, so positive results are refused; the acquire below allows
  // them for the suboptimal case.
  read_failures("KZV_TESTLAYER_FAIL_SWAPCHAIN", false, &c.fail_create, &c.fail_create_result,
                &c.fail_create_after);
  read_failures("KZV_TESTLAYER_FAIL_ACQUIRE", true, &c.fail_acquire, &c.fail_acquire_result,
                &c.fail_acquire_after);
  read_flag("KZV_TESTLAYER_HDR10", &c.hdr10);
  if (const char *v = std::getenv("KZV_TESTLAYER_HDR_METADATA")) c.hdr_metadata_file = v;
  if (const char *v = std::getenv("KZV_TESTLAYER_LOW_LATENCY")) {
    if (std::strcmp(v, "now") == 0) c.low_latency = 0;
    else if (std::strcmp(v, "late") == 0) c.low_latency = 1;
    else if (std::strcmp(v, "never") == 0) c.low_latency = 2;
    else bad("KZV_TESTLAYER_LOW_LATENCY", v, "not now, late or never");
  }
  return c;
}

bool layer_ext_hidden(const LayerConfig &c, const char *name) {
  for (const std::string &h : c.hide_ext) {
    // The whole name has to match, case included; a prefix hides nothing.
    if (h == name) return true;
  }
  return false;
}

// "hang;1:0x1000:4096;unit:5:0" gives the description "hang", one address record of type 1 at
// 0x1000 with precision 4096, and one vendor record "unit" with code 5 and data 0. When this
// returns false, out may already be partly filled and must be dropped.
bool layer_parse_fault(const char *text, LayerConfig::Fault *out, std::string *why) {
  std::vector<std::string> parts = cut(text, ';');
  if (parts.size() > 3) {
    *why = "more than three ';' parts";
    return false;
  }
  // Equality is refused too, because Vulkan's fixed array must also hold the terminator.
  if (parts[0].size() >= VK_MAX_DESCRIPTION_SIZE) {
    *why = "description too long";
    return false;
  }
  out->description = parts[0];
  for (size_t part = 1; part < parts.size(); part++) {
    // An empty part means no records of that kind, so "hang;;unit:5:0" scripts a vendor record
    // alone. An empty record inside a part is an error, so a trailing comma is refused.
    if (parts[part].empty()) continue;
    for (const std::string &rec : cut(parts[part], ',')) {
      std::vector<std::string> f = cut(rec, ':');
      uint64_t a = 0, b = 0, t = 0;
      if (f.size() != 3 || !parse_u64(f[1], UINT64_MAX, &a) || !parse_u64(f[2], UINT64_MAX, &b)) {
        *why = "a record is not three ':' fields with numbers";
        return false;
      }
      // Part 1 holds the addresses and part 2 the vendor records. They share the three-field form,
      // but the first field is a number in one and text in the other.
      if (part == 1) {
        if (!parse_u64(f[0], VK_DEVICE_FAULT_ADDRESS_TYPE_INSTRUCTION_POINTER_FAULT_EXT, &t)) {
          *why = "an address type is not 0..6";
          return false;
        }
        out->addresses.push_back({static_cast<VkDeviceFaultAddressTypeEXT>(t), a, b});
      } else {
        if (f[0].size() >= VK_MAX_DESCRIPTION_SIZE) {
          *why = "vendor description too long";
          return false;
        }
        VkDeviceFaultVendorInfoEXT vi{};
        std::snprintf(vi.description, sizeof vi.description, "%s", f[0].c_str());
        vi.vendorFaultCode = a;
        vi.vendorFaultData = b;
        out->vendors.push_back(vi);
      }
    }
  }
  return true;
}

VkResult layer_fault_info(const LayerConfig::Fault &f, VkDeviceFaultCountsEXT *counts,
                          VkDeviceFaultInfoEXT *info) {
  const uint32_t na = static_cast<uint32_t>(f.addresses.size());
  const uint32_t nv = static_cast<uint32_t>(f.vendors.size());
  // Without an info structure this is the counting call: the program learns how much room to
  // provide and calls again.
  if (!info) {
    counts->addressInfoCount = na;
    counts->vendorInfoCount = nv;
    counts->vendorBinarySize = 0;
    return VK_SUCCESS;
  }
  std::snprintf(info->description, sizeof info->description, "%s", f.description.c_str());
  bool incomplete = false;
  // The count going in is the caller's room and the count going out is what was filled. With two
  // addresses scripted and room for one, one is written, the count becomes 1 and the result is
  // VK_INCOMPLETE.
  uint32_t n = counts->addressInfoCount < na ? counts->addressInfoCount : na;
  incomplete |= n < na;
  // A null array is skipped rather than written to; the count is still set as if it had been
  // filled.
  for (uint32_t i = 0; i < n && info->pAddressInfos; i++) info->pAddressInfos[i] = f.addresses[i];
  counts->addressInfoCount = n;
  n = counts->vendorInfoCount < nv ? counts->vendorInfoCount : nv;
  incomplete |= n < nv;
  for (uint32_t i = 0; i < n && info->pVendorInfos; i++) info->pVendorInfos[i] = f.vendors[i];
  counts->vendorInfoCount = n;
  // The script has no vendor binary, so its size is 0 in both calls, whatever the caller passed
  // in.
  counts->vendorBinarySize = 0;
  return incomplete ? VK_INCOMPLETE : VK_SUCCESS;
}
