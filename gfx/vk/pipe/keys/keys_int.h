// The pipeline-key file, the pipeline cache file and the prewarm: their on-disk forms, the
// process-wide key file record and the hooks the tests use.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "gfx/vk/pipe/reg/pipe_int.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// ---- the key file ---------------------------------------------------------------------------

enum : u32 {
  KEYS_VERSION = 5,
  KEYS_HEADER = 16,
  KEYS_REC = 432,
  KEYS_SEEN_MIN = 4096,
  KEYS_PEND_MIN = 64,
};
static_assert(sizeof(KeyRec) == KEYS_REC);

// The 16-byte header: "KZV_PKEY", version, record size (little-endian).
struct KeysHeader {
  char magic[8];
  u32 version;
  u32 rec_size;
};
static_assert(sizeof(KeysHeader) == KEYS_HEADER);
extern const KeysHeader keys_header;

// What the bytes of a key file hold once every record was checked.
struct KeysParsed {
  int header_ok;   // magic, version and record size are ours
  int whole;       // the length is the header plus whole records
  size_t n;        // records that passed their checks (in recs, in file order)
  size_t bad;      // records dropped by their checks
  KeyRec *recs;    // malloc'd (null when n is 0)
  const char *why; // the first failed check, for the log
};

// Why a record cannot be a state this runtime noted (null when it can): every packed field in
// its range, reserved bytes and shader pointers zero, vertex formats known.
const char *keyrec_problem(const KeyRec *r);

// What a record's state asks of the device beyond its encodings: the limits it is held to.
struct KeysDevice {
  VkSampleCountFlags color_samples;  // framebufferColorSampleCounts
  VkSampleCountFlags depth_samples;
  VkSampleCountFlags stencil_samples;
  VkSampleCountFlags none_samples;   // drawing without attachments
  u32 max_attr_offset;               // maxVertexInputAttributeOffset
  u32 max_stride;                    // maxVertexInputBindingStride
};
void keys_device_of(const VkPhysicalDeviceLimits *l, KeysDevice *d);
// Why a record's pipeline could not be made on the device (null when it can): a sample count
// the device does not offer for its targets, a colour target whose format is not a colour
// attachment format (a depth or compressed format, or one the device cannot draw to), a depth
// target it cannot draw to, a vertex attribute offset or stride beyond the device's limits.
// Format features are asked through the state translation's answers.
const char *keyrec_device_problem(const KeyRec *r, const KeysDevice *d);

// Reads a key file's bytes. Records that fail keyrec_problem, or keyrec_device_problem when dev
// is given, are left out and counted; the feedback bits are cleared unless feedback_mode is the
// feedback-loop layout (2). 0 when the records could not be allocated (nothing kept), else 1.
int keys_parse(const u8 *d, size_t len, int feedback_mode, KeysParsed *out, const KeysDevice *dev = nullptr);

// The seen set: open addressing over 64-bit hashes, 0 empty.
struct SeenSet {
  u64 *slot;
  size_t cap;
  size_t n;
};
// 1 when h was new and entered, 0 when it was there, -1 when the set could not grow.
int seen_add(SeenSet *s, u64 h);
int seen_has(const SeenSet *s, u64 h);
void seen_free(SeenSet *s);

// FNV-1a-64 over the record, 0 replaced by 1.
u64 rec_hash(const KeyRec *r);
// The record of a built state (shader ids from the input ids, pointers cleared).
void rec_fill(const VkPipeState *s, KeyRec *r);

// The process's key file. The record lists, counts and flags are the registry lock's; path and
// header_ok are written by keys_open before the registry is ready and afterwards only by
// flushes, which hold io.
struct KeyFile {
  char path[2048];
  int opened;     // keys_open ran in this process
  int header_ok;  // the file on disk has a valid header: new records are appended
  PlatMutex io;   // serialises file writes; taken before the registry lock
  SeenSet seen GUARDED_BY(g_pipe.lock);
  KeyRec *pend GUARDED_BY(g_pipe.lock);
  size_t pend_n GUARDED_BY(g_pipe.lock);
  size_t pend_cap GUARDED_BY(g_pipe.lock);
  KeyRec *file GUARDED_BY(g_pipe.lock);
  size_t file_n GUARDED_BY(g_pipe.lock);
  int loading GUARDED_BY(g_pipe.lock);
  int warm GUARDED_BY(g_pipe.lock);
  u32 left GUARDED_BY(g_pipe.lock);
  u32 built GUARDED_BY(g_pipe.lock);
  u32 failed GUARDED_BY(g_pipe.lock);
  u32 promoted GUARDED_BY(g_pipe.lock);
  double t0 GUARDED_BY(g_pipe.lock);
};
extern KeyFile g_keys;

// "<folder of the cache>/pipeline-keys.bin", or the bare name for a path without a folder.
void keys_path_of(const char *cache_path, char *out, size_t cap);
// The key file's path with its last "." and what follows replaced by ".prewarm".
void prewarm_mark(const char *keys_path, char *out, size_t cap);
// The marker's text for the device (at most 319 characters).
void prewarm_mark_text(const VkPhysicalDeviceProperties *p, char *out, size_t cap);
// The key file set aside after a start that died building pipelines: renamed to "<path>.bad",
// the records of this process forgotten, the next flush writing a new file.
void keys_set_aside(void);

// ---- the cache file -------------------------------------------------------------------------

// After the driver's bytes: magic, their length and their XXH3-64.
struct CacheTrailer {
  char magic[8];
  u64 length;
  u64 hash;
};
static_assert(sizeof(CacheTrailer) == 24);
enum : u32 { CACHE_HEADER = 32 };

// The driver's bytes of a cache file: *data and *n set and null returned when they can be
// given to the driver; otherwise *n is 0 and the result is the cause to log, or "" for a file
// too short to hold anything (not logged).
const char *cache_check(const u8 *d, size_t len, const VkPhysicalDeviceProperties *p, const u8 **data, size_t *n);
// data followed by its trailer, malloc'd; *out_n its length. Null on allocation failure.
u8 *cache_wrap(const void *data, size_t n, size_t *out_n);
// "%s/pipeline-cache.bin" in the game folder unless KZV_PIPELINE_CACHE names a path that fits.
void cache_path_init(char *out, size_t cap);

// Serialises cache writes and the cache's destruction.
extern PlatMutex save_lock;

// ---- the prewarm ----------------------------------------------------------------------------

// Body of the "pipe prewarm" threads: builds the low queue's jobs until it is empty.
void warm_builder(void *arg);

// Forgets every record, the seen set, the counts and the file state (the tests' fresh process).
void keys_test_reset(void);
