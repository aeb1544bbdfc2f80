// Small helpers of the system, desktop and file-handle tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

inline void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets environment variables for one test and puts the old values back afterwards (a null value
// removes the variable).
class EnvGuard {
 public:
  void set(const char *name, const char *value) {
    if (!saved_.count(name)) {
      const char *old = getenv(name);
      saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto &[name, v] : saved_) {
      if (v.first) setenv(name.c_str(), v.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};
