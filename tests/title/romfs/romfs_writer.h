// Writers for the test title's game data: the graphics parameter archive (a VBDL archive holding
// a YB parameter document, in a zstd frame), overlay manifests, and the title's romfs tree. Used by
// the kzvromfs tool, the game data tests and the fuzz seeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/plat_types.h"

namespace romfsw {

using Bytes = std::vector<u8>;

// Value types of a parameter document.
enum : u8 { YB_DICT = 0xC1, YB_INT = 0xD1, YB_FLOAT = 0xD2, YB_UINT = 0xD3, YB_TEXT = 0xA0 };

// One dictionary entry: a key and a value (bits of an integer or float), or a nested dictionary.
struct YbEntry {
  std::string key;
  u8 type;
  u32 value;
  std::vector<YbEntry> dict;
};
YbEntry yb_int(const std::string &key, i32 v);
YbEntry yb_uint(const std::string &key, u32 v);
YbEntry yb_float(const std::string &key, float v);
YbEntry yb_dict(const std::string &key, std::vector<YbEntry> entries);

// A parameter document: header, key table, then the dictionaries (root first).
Bytes yb_doc(const std::vector<YbEntry> &root);
// Offsets inside a document written by yb_doc: the key table and the root dictionary.
u32 yb_key_table(const Bytes &doc);
u32 yb_root(const Bytes &doc);

// A VBDL archive of named files.
Bytes vbdl_archive(const std::vector<std::pair<std::string, Bytes>> &files);

// The name of the document the resolution overlay patches, and the title's archive name.
extern const char kPdocName[];
extern const char kArchiveName[];
// The title's parameter document: resolution values in the root and in nested dictionaries,
// LODDistanceRatio at the top and nested, and values the overlay leaves alone.
Bytes title_pdoc();
// The title's archive (uncompressed): the document and two other files.
Bytes title_archive();

// One zstd frame that states its content size.
Bytes zstd_frame(const Bytes &plain, int level = 3);
// One zstd frame that does not state its content size.
Bytes zstd_frame_unsized(const Bytes &plain);
// Decompresses one frame with a known content size (empty on failure).
Bytes zstd_plain(const Bytes &frame);

std::string sha_hex(const Bytes &b);
Bytes text_bytes(const std::string &s);
// One manifest.tsv line for a file; orig NULL: an added file ("-").
std::string manifest_line(const std::string &name, const Bytes &file, const Bytes *orig);

// Writes a file (its folders first); false on failure.
bool write_file(const std::string &path, const Bytes &b);

// The test title's game data: the files of its romfs folder, in no particular order.
std::vector<std::pair<std::string, Bytes>> title_files();
// Writes romfs/, mods/demo/romfs/ and lang/ca/ under the game folder dir; false on failure.
bool write_title(const std::string &dir);

}  // namespace romfsw
