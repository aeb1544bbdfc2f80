// The store's records and steps, for the shader variants and the tests.
#pragma once

#include <cstddef>

#include "gfx/vk/pipe/store/gfx_shader.h"

struct GfxShader {
  GfxShader *next;  // next in the same bucket
  u8 key[32];
  u8 iid[32];       // key of the prepared files it was made from
  u32 *spirv;
  size_t words;
  char *reflection;  // NUL-terminated
  size_t reflection_size;
  int stage;
  int mesh_kind;
  u8 cs_table[5];
  int cs_known;
  GfxShaderRes *res[GFX_RES_KINDS];
  int nres[GFX_RES_KINDS];
  u32 in_mask, out_mask;
  GfxShaderIo in[32], out[32];
  u32 *spec;
  int nspec;
  int first_store;
  GfxShader *variant_of;
  GfxShader *cs_variant;
  int cs_of_mesh;
  int cs_missing;  // the compute form was looked for and is not prepared
};

enum {
  SHADER_PATH_MAX = 1104,  // bytes of a prepared or dump file path
  SHADER_DIR_MAX = 1023,   // bytes of the prepared folder
  SHADER_ID_CAP = 0x100000,  // ids at or above are ignored by the module scan
  SHADER_CAUSE_MAX = 256,
};

// The prepared folder (decided once).
const char *prepared_init(void);
// Reads, checks and reflects the prepared files of key and inserts the shader; control (may be
// null) gives the compute layout. Null when the files are missing or unusable; unusable files
// are logged with their path and the cause.
GfxShader *prepared_load(const u8 key[32], const u8 *control);
// The same from bytes already read; the shader is not inserted. The names are for the cause.
// Takes ownership of neither buffer (copies are made).
GfxShader *prepared_from_bytes(const u8 key[32], const u8 *control, const char *reflection,
                               size_t reflection_size, const u8 *module, size_t module_size,
                               char *cause, size_t cause_cap);
// Checks of each file: 1 good, 0 with the cause (a clause after the file's name) written.
int shader_check_reflection(const char *text, size_t n, char *cause, size_t cap);
int shader_check_module(const u8 *bytes, size_t n, char *cause, size_t cap);
// The validator's verdict on a module (under the rules of the Vulkan version the device has at
// least): 1 good, 0 with the cause written.
int shader_validate_module(const u32 *words, size_t n, char *cause, size_t cap);
// shader_check_module, then the validator: the words of a module file that may reach a driver,
// malloc'd, with their count in *words; null with the cause written.
u32 *shader_module_words(const u8 *bytes, size_t n, size_t *words, char *cause, size_t cap);
// Logs a prepared file that cannot be used, with its cause: the first 16, then one at each power
// of two.
void shader_log_unusable(const char *path, const char *cause);
// Reads s->reflection and scans s->spirv (any words: nothing is trusted) into s's fields.
void reflect(GfxShader *s);
// The module scan of reflect alone: locations and types of inputs and outputs.
void shader_scan_io(GfxShader *s);
// Inserts s, or frees it and returns the shader of the same key already stored.
GfxShader *mem_insert(GfxShader *s);
// The stored shader of a key, or null.
GfxShader *shader_find(const u8 key[32]);
// Keys whose module was refused (prepared files that fail their checks, variants the validator
// rejects): remembered for the life of the process so that a draw never pays for the refusal
// again.
void shader_refuse(const u8 key[32]);
int shader_refused(const u8 key[32]);
void shader_free(GfxShader *s);
// 64 lower-case hexadecimal digits and a terminator.
void shader_key_hex(const u8 key[32], char out[65]);
// Index of a storage format name, 0 when not known.
int shader_format_index(const char *name, size_t n);

// Scanner of the reflection text. Finds "key": within [p, end) and returns the position after
// the colon and the blanks, or null.
const char *json_find(const char *p, const char *end, const char *key);
// A string value at p (after its opening quote) of at most cap - 1 characters into out; 0 when
// p holds no string.
int json_str(const char *p, const char *end, char *out, size_t cap);
// Calls fn for each object {...} of the array of key in [p, end); the count of objects.
typedef void (*JsonObjectFn)(const char *open, const char *close, int index, void *ctx);
int json_objects(const char *p, const char *end, const char *key, JsonObjectFn fn, void *ctx);
// One resource object of a kind into r.
void add_res(GfxShaderRes *r, int kind, const GfxShader *s, const char *open, const char *close);

// Forgets the program lengths remembered by code address.
void qgx2_program_cache_reset(void);
// Empties the store.
void shader_store_forget(void);
// Forgets the folder and the count of unusable files.
void prepared_forget(void);
// Tests: forget every stored shader, the folder, the counters and the length cache.
void gfx_shader_test_reset(void);
// Misses counted by gfx_shader_get.
long long gfx_shader_misses(void);

// The cause a variant rewrite gives when its result does not pass the validator: the only
// failure worth remembering, since finding it costs a validation.
extern const char variant_invalid[];
// Retypes the variables of storage class sc at the locations of umask (unsigned) and smask
// (signed) as integers of the same component count; null when nothing can be retyped. What it
// returns passes the validator; why (may be null) receives variant_invalid when the result did
// not, else null.
u32 *spirv_int_io(const u32 *words, size_t n, u32 umask, u32 smask, u32 sc, size_t *out_n,
                  const char **why = nullptr);
// Retypes the float images at the bindings of umask (unsigned) and smask (signed) as integer
// images (with the integer form of their format); null with why naming the cause when it cannot.
// What it returns passes the validator.
u32 *spirv_int_images(const u32 *words, size_t n, u64 umask, u64 smask, size_t *out_n, const char **why);
// The key of the integer image variant of base, and that variant (s when it cannot be made).
void int_images_key(const u8 base[32], u64 uint_mask, u64 sint_mask, u8 key[32]);
GfxShader *int_images_variant(GfxShader *s, u64 um, u64 sm);
// The key of the integer input (out 0) or output (out 1) variant of base.
void int_io_key(const u8 base[32], u32 um, u32 sm, int out, u8 key[32]);
// The stored integer input or output variant of s, made when missing; s when it cannot be made.
GfxShader *int_io_variant(GfxShader *s, u32 um, u32 sm, int out);
// A new shader of key with s's input id and reflection and the given module (taken).
GfxShader *variant_make(const GfxShader *s, const u8 key[32], u32 *spirv, size_t words);
// Forgets the variant counters and the fixed vertex shader.
void variant_counters_reset(void);
// Forgets the fixed vertex shader.
void variant_cs_reset(void);
