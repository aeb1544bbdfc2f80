// The records of the shaders specialised on constant words, their one lock, and hooks for the
// tests.
#pragma once

#include <atomic>

#include "gfx/vk/pipe/pick/vk_pick.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "platform/plat_types.h"

enum {
  SPEC_BUCKETS = 4096,
  SPEC_READ_MAX = 4096,     // words read at once; a shader with more is never watched
  SPEC_DEFAULT_MAX = 512,   // variants at once unless KZV_SPEC_MAX says otherwise
  SPEC_PATH_MAX = 512,      // bytes of the census path with its terminator
  SPEC_WATCH_READS = 32,    // reads before a decision ...
  SPEC_WATCH_FRAMES = 120,  // ... spread over at least this many presents
  SPEC_CHECK_DRAWS = 256,   // draws on a variant before mismatches can drop it
  SPEC_REWATCH_MAX = 3,     // times a shader goes back to watching before it is given up
  SPEC_CENSUS_EVERY = 120,  // presents between census files
  SPEC_STATS_EVERY = 600,   // presents between statistics lines
};

// Record states.
enum { SPEC_WATCHING = 0, SPEC_SPECIALISED = 1, SPEC_PLAIN = 2, SPEC_GIVEN_UP = 3 };
// Word states.
enum { SPEC_UNSEEN = 0, SPEC_STABLE = 1, SPEC_VARIES = 2, SPEC_UNKNOWN = 3 };

// One shader's record, found by the shader's address. Every field is under g_spec.lock.
struct SpecEnt {
  SpecEnt *next;
  GfxShader *s;
  const u32 *words;  // candidate words: bank << 16 | byte offset
  u32 n;
  u64 draws;
  u32 *val;  // first value seen of each word
  u8 *st;    // SPEC_UNSEEN .. SPEC_UNKNOWN per word
  int state;
  u64 first_frame;
  u64 watched;
  u64 hits, misses;  // since the variant came into use
  int rewatched;
  u32 *fixed;  // indices into words of the fixed words
  u32 nfixed;
  GfxShader *variant;
};

// A variant no longer drawn with. Pipelines are keyed by the shader's address, so it stays
// allocated for the rest of the process.
struct SpecRetired {
  SpecRetired *next;
  GfxShader *variant;
};

struct SpecState {
  PlatMutex lock;
  std::atomic<int> census{-1};  // -1 not yet read, 0 off, 1 on
  char path[SPEC_PATH_MAX] GUARDED_BY(lock);
  SpecEnt *b[SPEC_BUCKETS] GUARDED_BY(lock);
  u32 n GUARDED_BY(lock);         // shaders seen
  std::atomic<int> mode{0};       // 0 not yet read, else the knob + 1
  u32 max GUARDED_BY(lock);       // most variants at once
  u32 variants GUARDED_BY(lock);  // variants in use
  u32 dropped GUARDED_BY(lock);   // variants dropped after mismatches
  u64 hits GUARDED_BY(lock);      // draws on a variant since the last statistics line
  u64 misses GUARDED_BY(lock);    // draws sent back to the generic shader by a mismatch
  SpecRetired *retired GUARDED_BY(lock);
  // Scratch of the reads and decisions, used only with the lock held.
  u32 values[SPEC_READ_MAX] GUARDED_BY(lock);
  u8 known[SPEC_READ_MAX] GUARDED_BY(lock);
  u8 fix[SPEC_READ_MAX] GUARDED_BY(lock);
};

extern SpecState g_spec;

// The mode (0 off, 1 on, 2 alternating) and whether a census file is named, read on first use.
int spec_mode_locked(void) REQUIRES(g_spec.lock);
int spec_census_locked(void) REQUIRES(g_spec.lock);

// The record of s, made on first sight.
SpecEnt *ent_of(GfxShader *s) REQUIRES(g_spec.lock);
// One read of all words (at most SPEC_READ_MAX of them) into the word states.
void watch(SpecEnt *e, const u32 *values, const u8 *known) REQUIRES(g_spec.lock);
// Ends the watching: a variant with the stable words fixed, or none.
void decide(SpecEnt *e) REQUIRES(g_spec.lock);
// Back to watching from scratch.
void rewatch(SpecEnt *e) REQUIRES(g_spec.lock);
// Too many mismatches: the variant is retired, and the record watches again or is given up.
void drop_variant(SpecEnt *e) REQUIRES(g_spec.lock);
// Writes the census file ("%s.tmp" first, then moved over the census path).
void census_write(void) REQUIRES(g_spec.lock);

// Tests: what the record of s holds; 0 when s has none.
struct SpecView {
  int state;
  u64 draws, watched, hits, misses;
  int rewatched;
  u32 nfixed;
  GfxShader *variant;
};
int vk_spec_view(const GfxShader *s, SpecView *out);
// Tests: the global counters.
struct SpecCounts {
  u32 n, max, variants, dropped, retired;
  u64 hits, misses;
};
SpecCounts vk_spec_counts(void);
// Tests: whether v is on the list of retired variants.
int vk_spec_is_retired(const GfxShader *v);
// Tests: forgets every record and counter and frees the variants, and reads the settings again.
void vk_spec_test_reset(void);
