// A writer of DPQ packages for tests, the fuzz seeds and the test title; independent of the
// runtime's reader so that each checks the other. Bytes the reader never reads are zeros.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dpqw {

enum Codec { RAW = 0, ZSTD = 1 };

// One file: its part (0 exefs, 1 romfs), its path inside the part ('/' between components),
// its bytes and how to store them. A zstd file whose stored bytes are given keeps them as they
// are (a test may store a frame that does not fit its size); otherwise they are one frame.
struct File {
  int part;
  std::string path;
  std::string bytes;
  int codec = RAW;
  std::string stored;
  bool keep_stored = false;
};

struct Options {
  uint64_t title = 0x0100000000010000ull;
  uint32_t version = 0;
  uint32_t extra_titles = 0;  // title records before the one a reader uses, all pointing nowhere
};

// Where the writer put things, as file offsets, for tests that damage one field.
struct Layout {
  uint64_t toc = 0;
  uint32_t nt = 0;
  uint64_t nd = 0, nf = 0;
  uint64_t titles = 0, dirs = 0, files = 0, children = 0, pool = 0;
  std::map<std::string, uint32_t> dir;  // "exefs", "romfs", "romfs/a", ... -> directory record
  std::vector<uint32_t> file;           // the file record of each input file
};

// The package.
std::vector<uint8_t> build(const std::vector<File> &files, const Options &opt = {}, Layout *layout = nullptr);
// One zstd frame of the bytes.
std::string zstd_frame(const std::string &bytes, int level = 3);
// One zstd frame that does not declare its content size (as a streaming compressor writes it).
std::string zstd_frame_unsized(const std::string &bytes);
// Reads an exefs and a romfs folder (either may be empty text for none) into files; a file is
// stored as zstd when its path (in the part) contains one of the zstd_match texts. False when a
// folder cannot be read.
bool read_folders(const std::string &exefs, const std::string &romfs, const std::vector<std::string> &zstd_match,
                  std::vector<File> *files);

}  // namespace dpqw
