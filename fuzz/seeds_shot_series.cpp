// Seed inputs for fuzz_shot_series: the series texts of the tests and the documentation, each
// followed by a run of clock steps (half a second, then one second, apart).
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *texts[] = {"100-200:50", "100-200:0", "w0-10:2.5", "w0-2:1", "10-30:10", "w1.5-2:0.25", "5-5:1"};
  int i = 0;
  for (const char *t : texts) {
    std::string bytes(t);
    bytes.push_back('\0');
    for (int k = 0; k < 40; ++k) {
      const unsigned ms = k < 20 ? 500 : 1000;
      bytes.push_back((char)(ms & 255));
      bytes.push_back((char)(ms >> 8));
    }
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i++);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 1;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return 0;
}
