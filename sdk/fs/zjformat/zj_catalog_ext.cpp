// The Catalog's extensions: typed payloads after the string pool, scoped to the Catalog, an
// application, a program or a snapshot. Six types are known; unknown ones are skipped unless
// they are required.
#include <tuple>

#include "sdk/fs/zjformat/zj_catalog_int.h"

namespace zj {

using detail::all_zero;
using detail::le16;
using detail::le32;
using detail::le64;

namespace {
constexpr uint32_t kNone = Archive::no_index;

// The range test in parse_extensions relies on firmware, languages and regions having consecutive
// values. Descriptors are sorted by type, so these numbers also fix the order in which payloads
// are handled.
enum : uint32_t {
  kFirmware = 0x10001,
  kLanguages = 0x10002,
  kRegions = 0x10003,
  kHistory = 0x10004,
  kNativeMetadata = 0x10005,
  kSourceResources = 0x10008,
};
// Caps one table and also the sum over the Catalog.
constexpr uint32_t kMaxSourceRows = 4096;

Error bad(const char *message) { return fail(ErrorCode::format, message); }
Error out_of_bounds(const char *message) { return fail(ErrorCode::bounds, message); }

// Reads a 16-bit count, then for each tag a length byte and its bytes: "en" and "fr" take 2 + 3 +
// 3 = 8 bytes. The caller must ensure at least 2 bytes, as the count is read unchecked. Tags must
// ascend strictly, which also rules out duplicates.
Status check_languages(const uint8_t *p, uint64_t size) {
  const uint32_t count = le16(p);
  if (count < 1 || count > 64) return bad("supported-language count is invalid");
  uint64_t pos = 2;
  const uint8_t *previous = nullptr;
  size_t previous_length = 0;
  for (uint32_t k = 0; k < count; k++) {
    // Guards the read of the length byte and keeps size - pos - 1 below from wrapping.
    if (pos >= size) return out_of_bounds("truncated language extension");
    const uint32_t length = p[pos];
    if (length < 1 || length > 63 || length > size - pos - 1)
      return out_of_bounds("language extension tag length is invalid");
    const uint8_t *tag = p + pos + 1;
    detail::TagFault fault = detail::check_language_tag(tag, length);
    if (fault == detail::TagFault::character || fault == detail::TagFault::dash)
      return bad("language extension tag is invalid");
    if (fault == detail::TagFault::tail ||
        (previous && detail::compare_bytes(previous, previous_length, tag, length) >= 0))
      return bad("language extension tags are invalid or unsorted");
    // Points into the payload, so the bytes must stay in place until the next comparison.
    previous = tag;
    previous_length = length;
    pos += 1 + length;
  }
  if (pos != size) return bad("language extension has trailing bytes");
  return success();
}

// The size must match the count exactly, so 2 regions take 6 bytes. At k = 1 the pair in bytes 4
// and 5 is compared with the one in bytes 2 and 3, and must be greater. The caller ensures that
// the count itself can be read.
Status check_regions(const uint8_t *p, uint64_t size) {
  const uint32_t count = le16(p);
  if (count < 1 || count > 249 || size != 2 + 2 * uint64_t(count))
    return bad("regions extension count or size is invalid");
  for (uint32_t k = 0; k < count; k++) {
    const uint8_t a = p[2 + 2 * k], b = p[3 + 2 * k];
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z' ||
        (k > 0 && std::pair(p[2 * k], p[1 + 2 * k]) >= std::pair(a, b)))
      return bad("region codes are invalid or unsorted");
  }
  return success();
}
}  // namespace

// On entry the cursor is at the end of the string pool; on success it is at the end of the last
// payload. parse_catalog has already bounded the descriptor table and its count, so descriptors
// are read without further range checks. With no extensions the cursor stays put.
Status Archive::parse_extensions(uint64_t *cursor) {
  const uint8_t *c = catalog_bytes_.data();
  const uint64_t n = catalog_size_;
  const uint32_t count = le32(c + 40);
  const uint64_t table = le64(c + 88);
  // Indexed by scope. Entry 0 is not consulted, because Catalog scope takes the sentinel as its
  // target instead of a row.
  const uint32_t scope_count[4] = {0, uint32_t(applications_.size()), uint32_t(programs_.size()),
                                   uint32_t(snapshots_.size())};
  uint32_t source_rows = 0;
  uint32_t prev_type = 0, prev_scope = 0, prev_target = 0;

  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *d = c + table + uint64_t(32) * i;
    const uint32_t type = le32(d), required = le32(d + 4);
    const uint32_t scope = le16(d + 8), target = le32(d + 12);
    const uint64_t payload_offset = le64(d + 16), size = le64(d + 24);
    if (required > 1 || scope > 3 || le16(d + 10) != 0 || (scope == 0 && target != kNone) ||
        (scope != 0 && target >= scope_count[scope]))
      return bad("invalid extension descriptor");
    // Strict order allows at most one extension of a type for each target, so an application's
    // native metadata or history is applied only once.
    if (i > 0 && std::tuple(prev_type, prev_scope, prev_target) >= std::tuple(type, scope, target))
      return bad("extensions are duplicate or unsorted");
    prev_type = type;
    prev_scope = scope;
    prev_target = target;

    // Payloads follow one another in descriptor order. Their sizes need not be multiples of 8, so
    // gaps are real here: one ending at 206 puts the next at 208, and bytes 206 and 207 must be
    // zero.
    const uint64_t start = (*cursor + 7) & ~uint64_t(7);
    if (start > n) return out_of_bounds("Catalog extension alignment exceeds section");
    if (!all_zero(c + *cursor, start - *cursor)) return bad("nonzero extension padding");
    // Applies to unknown types too, so a skipped payload still has a checked range and moves the
    // cursor. A size of 0 passes, which is why the handlers test size before they read p.
    if (payload_offset != start || size > n - start)
      return out_of_bounds("extension payload range is invalid");
    *cursor = start + size;
    const uint8_t *p = c + start;

    // Scope is tested first, which makes target a checked application index. The minimum sizes let
    // the language and region checks read their counts.
    if (type >= kFirmware && type <= kRegions) {
      if (scope != 1 || applications_[target].metadata_snapshot == kNone)
        return bad("application discovery extension needs an exact metadata source");
      if (type == kFirmware && size != 4) return bad("invalid firmware extension");
      if (type == kLanguages && size <= 2) return bad("invalid supported-language extension");
      if (type == kRegions && size <= 3) return bad("invalid regions extension");
    }
    Status status = success();
    switch (type) {
      case kFirmware:
        break;  // four bytes, validated above, not kept
      case kLanguages:
        status = check_languages(p, size);
        break;
      case kRegions:
        status = check_regions(p, size);
        break;
      case kSourceResources: {
        if (scope != 1 || required != 1 || size < 16)
          return bad("invalid source resource descriptor");
        // Read only after the size test above has returned for payloads under 16 bytes.
        const uint32_t rows = le32(p + 8);
        // The last test spans applications: after a table of 3000 rows only 1096 remain, so a
        // second one of 2000 fails.
        if (std::memcmp(p, "ZJSR", 4) != 0 || le16(p + 4) != 1 || le16(p + 6) != 16 ||
            rows < 1 || rows > kMaxSourceRows || le32(p + 12) != 0 ||
            size != 16 + 8 * uint64_t(rows) || rows > kMaxSourceRows - source_rows)
          return bad("invalid source resource table");
        source_rows += rows;
        // Row k starts at 16 + 8 * k, so the row before it starts at 8 + 8 * k. Rows ascend
        // strictly by kind, then root.
        for (uint32_t k = 0; k < rows; k++) {
          const uint32_t kind = le32(p + 16 + 8 * k), root = le32(p + 20 + 8 * k);
          if (kind > 1 || (k > 0 && std::pair(le32(p + 8 + 8 * k), le32(p + 12 + 8 * k)) >=
                                        std::pair(kind, root)))
            return bad("invalid or unsorted source resource");
          source_resources_.push_back(SourceResource{target, kind, root});
        }
        break;
      }
      case kNativeMetadata:
        status = parse_native_metadata(target, required, scope, p, size);
        break;
      case kHistory:
        status = parse_metadata_history(target, required, scope, p, size);
        break;
      default:
        // An optional unknown type is skipped; its required flag turns the same case into an
        // error.
        if (required) return fail(ErrorCode::unsupported, "unknown required Catalog extension");
        break;
    }
    if (!status.ok()) return status;
  }
  return success();
}

// Adds an XDSC index, a firmware value or both to snapshots of one application. Each row is
// written to its snapshot as soon as it passes, so a fault in a later row leaves the earlier ones
// applied.
Status Archive::parse_native_metadata(uint32_t target, uint32_t required, uint32_t scope,
                                      const uint8_t *p, uint64_t size) {
  if (scope != 1 || required != 1 || size < 16)
    return bad("invalid Snapshot Native Metadata descriptor");
  const Application &a = applications_[target];
  const uint32_t rows = le32(p + 8);
  // The header and each row take 16 bytes, so 2 rows need a size of 48. Rows name distinct
  // snapshots, hence the limit of snapshot_count.
  if (std::memcmp(p, "ZJNM", 4) != 0 || le16(p + 4) != 1 || le16(p + 6) != 16 ||
      size != 16 + 16 * uint64_t(rows) || rows == 0 || rows > a.snapshot_count ||
      le32(p + 12) != 0)
    return bad("invalid Snapshot Native Metadata header");
  uint32_t previous = 0;
  for (uint32_t k = 0; k < rows; k++) {
    const uint8_t *r = p + 16 + 16 * uint64_t(k);
    const uint32_t si = le32(r), xdsc = le32(r + 4), firmware = le32(r + 8), flags = le32(r + 12);
    // Flag bit 0 says that a firmware value is given. Without it the field must be 0 and an XDSC
    // must be present, so a row has something to say; with it, a firmware value of 0 is accepted.
    if (si >= snapshots_.size() || snapshot_owner_[si] != target || (k > 0 && si <= previous) ||
        flags > 1 || (!(flags & 1) && (firmware != 0 || xdsc == kNone)))
      return bad("invalid Snapshot Native Metadata row");
    previous = si;
    Snapshot &s = snapshots_[si];
    // A program's own XDSC was already copied to its snapshot in parse_catalog, so a second one
    // here would conflict. The sentinel test comes first because program_index is then used as an
    // index.
    if (xdsc != kNone) {
      if (s.program_index == kNone || programs_[s.program_index].xdsc_index != kNone)
        return bad("ambiguous or unassociated snapshot XDSC");
      if (!media_reference(xdsc, detail::media_mask_xdsc))
        return out_of_bounds("snapshot XDSC media index out of range");
      s.xdsc_index = xdsc;
    }
    if (flags & 1) s.required_firmware = firmware;
  }
  return success();
}

// Checks metadata for snapshots other than the application's source snapshot. Titles, publishers,
// languages, icons and opaque items are validated and their Media uses counted, but only the xmet
// index is stored.
Status Archive::parse_metadata_history(uint32_t target, uint32_t required, uint32_t scope,
                                       const uint8_t *p, uint64_t size) {
  if (scope != 1 || required != 1 || size < 24)
    return bad("invalid Snapshot Metadata History extension descriptor");
  if (std::memcmp(p, "ZJSM", 4) != 0 || le16(p + 4) != 1 || le16(p + 6) != 24 ||
      le32(p + 20) != 0)
    return bad("invalid Snapshot Metadata History header");
  const Application &a = applications_[target];
  const uint32_t rows = le32(p + 8), locs = le32(p + 12), opaques = le32(p + 16);
  // The source snapshot cannot have a row, which leaves snapshot_count - 1 at most. The size must
  // fit exactly: 2 rows, 3 localized entries and 1 opaque index need 24 + 96 + 72 + 4 = 196 bytes.
  if (rows == 0 || a.metadata_snapshot == kNone || a.snapshot_count < 2 ||
      rows > a.snapshot_count - 1 || locs > 16384 ||
      size != 24 + 48 * uint64_t(rows) + 24 * uint64_t(locs) + 4 * uint64_t(opaques))
    return out_of_bounds("Snapshot Metadata History counts or size are invalid");
  const uint8_t *loc_table = p + 24 + 48 * uint64_t(rows);
  const uint8_t *opaque_table = loc_table + 24 * uint64_t(locs);
  const uint8_t *pool = catalog_bytes_.data() + string_offset_;
  // Both cursors tile the shared arrays in row order: a row must start where the previous one
  // ended, even when its own count is 0.
  uint32_t loc_cursor = 0, opaque_cursor = 0, previous = 0;
  for (uint32_t k = 0; k < rows; k++) {
    const uint8_t *r = p + 24 + 48 * uint64_t(k);
    uint32_t f[12];
    for (int j = 0; j < 12; j++) f[j] = le32(r + 4 * j);
    const uint32_t si = f[0], title_offset = f[1], title_length = f[2];
    const uint32_t publisher_offset = f[3], publisher_length = f[4], icon = f[5], xmet = f[6];
    const uint32_t first_loc = f[7], loc_count = f[8], first_opaque = f[9],
                   opaque_count = f[10];
    // A row that carries nothing is refused below, so an unchanged or empty snapshot must be left
    // out.
    const bool carries = title_offset != kNone || publisher_offset != kNone || icon != kNone ||
                         xmet != kNone || loc_count != 0 || opaque_count != 0;
    if (f[11] != 0 || si < a.first_snapshot || si - a.first_snapshot >= a.snapshot_count ||
        si == a.metadata_snapshot || (k > 0 && si <= previous) ||
        !text_valid(title_offset, title_length, 4096, false) ||
        !text_valid(publisher_offset, publisher_length, 4096, false) || first_loc != loc_cursor ||
        loc_count > locs - loc_cursor || first_opaque != opaque_cursor ||
        opaque_count > opaques - opaque_cursor || !carries)
      return bad("invalid or misassociated snapshot metadata row");
    previous = si;
    // si has passed the range test above. The sentinel is stored as it stands when the row has no
    // xmet.
    snapshots_[si].xmet_index = xmet;
    if (!media_reference(icon, detail::media_mask_icon) ||
        !media_reference(xmet, detail::media_mask_xmet))
      return out_of_bounds("snapshot metadata Media reference is out of range");
    // Reset for each row, as tags are ordered within one snapshot only.
    const uint8_t *previous_tag = nullptr;
    uint32_t previous_tag_length = 0;
    for (uint32_t l = 0; l < loc_count; l++) {
      const uint8_t *e = loc_table + 24 * uint64_t(loc_cursor + l);
      const uint32_t lang_offset = le32(e), lang_length = le32(e + 4);
      const uint32_t entry_title_offset = le32(e + 8), entry_title_length = le32(e + 12);
      const uint32_t entry_icon = le32(e + 16);
      if (le32(e + 20) != 0 || !text_valid(lang_offset, lang_length, 63, true) ||
          !text_valid(entry_title_offset, entry_title_length, 4096, false) ||
          (entry_title_offset == kNone && entry_icon == kNone))
        return bad("invalid historical localized metadata entry");
      // text_valid has bounded this string by now, so its bytes can be read from the pool.
      const uint8_t *tag = pool + lang_offset;
      detail::TagFault fault = detail::check_language_tag(tag, lang_length);
      if (fault == detail::TagFault::character || fault == detail::TagFault::dash)
        return bad("invalid historical language tag");
      if (fault == detail::TagFault::tail ||
          (previous_tag &&
           detail::compare_bytes(previous_tag, previous_tag_length, tag, lang_length) >= 0))
        return bad("historical language tags are invalid or unsorted");
      previous_tag = tag;
      previous_tag_length = lang_length;
      if (!media_reference(entry_icon, detail::media_mask_icon))
        return out_of_bounds("historical localized icon index is out of range");
    }
    for (uint32_t o = 0; o < opaque_count; o++)
      if (!media_reference(le32(opaque_table + 4 * uint64_t(opaque_cursor + o)),
                           detail::media_mask_opaque))
        return out_of_bounds("historical opaque media index is out of range");
    loc_cursor += loc_count;
    opaque_cursor += opaque_count;
  }
  // Catches entries left over after the last row, which no snapshot would claim and whose contents
  // were not checked.
  if (loc_cursor != locs || opaque_cursor != opaques)
    return bad("snapshot metadata ranges do not cover payload arrays");
  return success();
}

}  // namespace zj
