#include "sdk/fs/pack.h"

#include "core/base/host.h"

// The package extractor.
int pack_unpack_main(int argc, char **argv) {
  rt_log("unpack: the package extractor is not built yet");
  return 1;
}
