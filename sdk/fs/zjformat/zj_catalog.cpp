// The Catalog: its header, the six tables and every relation between their rows. The extensions
// that follow the string pool are parsed in zj_catalog_ext.cpp.
#include <algorithm>

#include "sdk/fs/zjformat/zj_catalog_int.h"

namespace zj {

using detail::all_zero;
using detail::le16;
using detail::le32;
using detail::le64;

namespace {
constexpr uint32_t kNone = Archive::no_index;

Error bad(const char *message) { return fail(ErrorCode::format, message); }
Error out_of_bounds(const char *message) { return fail(ErrorCode::bounds, message); }

bool nonzero(const uint8_t *p, size_t n) { return !all_zero(p, n); }
}  // namespace

namespace detail {
// Runs two passes, so a bad character is reported even when a dash is misplaced before it. The
// second pass counts the bytes of the current segment: "en-us" counts 2, resets at the dash,
// counts 2 again and passes. "-en" and "en--us" give dash and "en-" gives tail. An empty tag also
// gives tail, because the count is still 0 after the loop.
TagFault check_language_tag(const uint8_t *tag, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint8_t b = tag[i];
    if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-')) return TagFault::character;
  }
  size_t segment = 0;
  for (size_t i = 0; i < n; i++) {
    if (tag[i] == '-') {
      if (segment == 0 || segment > 8) return TagFault::dash;
      segment = 0;
    } else {
      segment++;
    }
  }
  if (segment == 0 || segment > 8) return TagFault::tail;
  return TagFault::none;
}
}  // namespace detail

// Walks one sequence at a time, taking from the lead byte how many continuation bytes must follow.
// A zero byte is refused, so an accepted string holds no embedded terminator. An empty range
// returns true; text_valid rules out zero lengths before it calls.
bool Archive::utf8_valid(const uint8_t *p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    if (b == 0) return false;
    if (b < 0x80) {
      i++;
      continue;
    }
    size_t more;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    // Lead bytes C0 and C1 could only start overlong forms of ASCII, so they fall to the last
    // else, together with stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Must come before p[i + 1] is read. i is below n here, so the subtraction cannot wrap; E2 82
    // at the end of a string leaves 1 byte where 2 are needed and fails.
    if (n - i - 1 < more) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k <= more; k++)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += 1 + more;
  }
  return true;
}

// offset is relative to the string pool and length counts bytes, not characters. The absent form
// is no_index with length 0, open only to optional strings; a real offset with length 0 fails.
// parse_catalog must have set string_offset_ and string_size_ before the first call.
bool Archive::text_valid(uint32_t offset, uint32_t length, uint32_t maximum,
                         bool required) const {
  if (offset == no_index) return length == 0 && !required;
  if (length < 1 || length > maximum || !detail::fits(offset, length, string_size_)) return false;
  return utf8_valid(catalog_bytes_.data() + string_offset_ + offset, length);
}

// Records one use of a Media row and narrows the types that row may have to those accepted by its
// uses so far. Two icon uses keep 6 & 6 = 6; an icon use followed by an opaque one gives 6 & 32 =
// 0 and fails. An absent index succeeds without being counted. False means either an index past
// the Media rows or uses that cannot agree.
bool Archive::media_reference(uint32_t index, uint8_t mask) {
  if (index == no_index) return true;
  if (index >= media_record_count_) return false;
  // A zero count marks the first use: the stored mask is still 0 then, and intersecting with it
  // would refuse the row.
  uint8_t agreed = media_use_count_[index] ? uint8_t(media_expected_mask_[index] & mask) : mask;
  if (!agreed) return false;
  media_expected_mask_[index] = agreed;
  media_use_count_[index]++;
  return true;
}

// Checks the layout first, then the rows, then the relations between them, and returns at the
// first fault. Later stages index bytes and vectors on the strength of earlier checks, so moving a
// stage up can make it read out of range. catalog_bytes_, catalog_size_ and media_record_count_
// must be set before the call. Rows are appended as they pass, so a failure leaves the vectors
// partly filled.
Status Archive::parse_catalog() {
  const uint8_t *c = catalog_bytes_.data();
  const uint64_t n = catalog_size_;

  // Header.
  if (n < 128 || std::memcmp(c, "ZJCT", 4) != 0 || le16(c + 4) != 1 || le16(c + 6) != 128 ||
      le64(c + 8) != catalog_size_ || le32(c + 16) != 0 || le32(c + 44) != 0 ||
      nonzero(c + 112, 16))
    return bad("invalid ZjCatalogHeader");
  // The order matches the header's arrays: counts from byte 20 in steps of 4, offsets from byte 48
  // in steps of 8. EXT is 5, so its count is at 40 and its offset at 88, the places
  // parse_extensions reads directly.
  enum { APP, PROG, SNAP, LOC, DEP, EXT, TABLES };
  static const uint32_t record_size[TABLES] = {80, 64, 120, 24, 56, 32};
  static const uint32_t max_count[TABLES] = {4096, 16384, 65536, 16384, 32768, 4096};
  static const uint32_t min_count[TABLES] = {1, 0, 1, 0, 0, 0};
  uint32_t count[TABLES];
  uint64_t offset[TABLES];
  for (int t = 0; t < TABLES; t++) {
    count[t] = le32(c + 20 + 4 * t);
    offset[t] = le64(c + 48 + 8 * t);
  }
  // Limits are applied before a count sizes an allocation or enters a product.
  for (int t = 0; t < TABLES; t++)
    if (count[t] < min_count[t] || count[t] > max_count[t])
      return fail(ErrorCode::resource_limit, "Catalog count outside version 0.2 limits");

  // The tables follow the header in this order, each at the cursor rounded up to 8.
  uint64_t cursor = 128;
  for (int t = 0; t < TABLES; t++) {
    if (count[t] == 0) {
      if (offset[t] != 0) return bad("empty Catalog table has nonzero offset");
      continue;
    }
    // The header and the record sizes are multiples of 8, so the cursor is already aligned here
    // and no gap arises. A record size such as 60 would bring the padding checks into play.
    uint64_t start = (cursor + 7) & ~uint64_t(7);
    if (start > n) return out_of_bounds("Catalog table alignment exceeds section");
    if (nonzero(c + cursor, start - cursor)) return bad("nonzero Catalog table padding");
    uint64_t bytes = uint64_t(count[t]) * record_size[t];
    if (offset[t] != start || bytes > n - start)
      return out_of_bounds("Catalog table offset or size is invalid");
    cursor = start + bytes;
  }
  {
    uint64_t start = (cursor + 7) & ~uint64_t(7);
    if (start > n) return out_of_bounds("Catalog string alignment exceeds section");
    if (nonzero(c + cursor, start - cursor)) return bad("nonzero string-pool padding");
    // Unlike an empty table, an empty pool must still state its position: the offset has to equal
    // start even when the size is 0.
    uint64_t pool_offset = le64(c + 96), pool_size = le64(c + 104);
    if (pool_offset != start || pool_size > n - start)
      return out_of_bounds("Catalog string pool range is invalid");
    // Stored before the rows are read, since text_valid measures strings against these two.
    string_offset_ = pool_offset;
    string_size_ = pool_size;
    cursor = start + pool_size;
  }

  const uint32_t apps = count[APP], progs = count[PROG], snaps = count[SNAP];
  const uint32_t locs = count[LOC], deps = count[DEP];
  media_expected_mask_.assign(media_record_count_, 0);
  media_use_count_.assign(media_record_count_, 0);
  // Filled from the application ranges, then used for the snapshot sort key and again by
  // parse_native_metadata.
  snapshot_owner_.assign(snaps, kNone);
  std::vector<uint32_t> localized_owner(locs, kNone);
  applications_.reserve(apps);
  programs_.reserve(progs);
  snapshots_.reserve(snaps);
  localized_.reserve(locs);

  // Applications.
  uint32_t prog_cursor = 0, snap_cursor = 0, loc_cursor = 0;
  for (uint32_t i = 0; i < apps; i++) {
    const uint8_t *r = c + offset[APP] + uint64_t(80) * i;
    Application a;
    a.id = le64(r);
    a.platform = r[8];
    a.flags = r[9];
    a.first_program = le32(r + 12);
    a.program_count = le32(r + 16);
    a.first_snapshot = le32(r + 20);
    a.snapshot_count = le32(r + 24);
    a.title_offset = le32(r + 28);
    a.title_length = le32(r + 32);
    a.publisher_offset = le32(r + 36);
    a.publisher_length = le32(r + 40);
    a.icon_index = le32(r + 44);
    a.first_localized = le32(r + 48);
    a.localized_count = le32(r + 52);
    a.xmet_index = le32(r + 56);
    a.first_opaque = le32(r + 60);
    a.opaque_count = le32(r + 64);
    a.metadata_snapshot = le32(r + 68);
    if (le16(r + 10) != 0 || nonzero(r + 72, 8) || a.id == 0 || a.platform > 2 || a.flags > 3)
      return bad("invalid ZjApplication fields");
    if (i > 0) {
      const Application &p = applications_.back();
      // Platform is compared first, so (0, 9) followed by (1, 3) passes; a repeated pair fails.
      if (std::pair(p.platform, p.id) >= std::pair(a.platform, a.id))
        return bad("application keys are not sorted and unique");
    }
    // Program ranges must tile their table in application order. With counts 2, 0 and 3 the starts
    // are 0, the sentinel and 2, and the cursor ends at 5, which must equal progs.
    if (a.program_count > 0) {
      if (a.first_program != prog_cursor || a.program_count > progs - prog_cursor)
        return bad("application program range is invalid");
      prog_cursor += a.program_count;
    } else if (a.first_program != kNone) {
      return bad("empty program range must use absent sentinel");
    }
    // There is no sentinel form here, as an application must own at least one snapshot. The cursor
    // never passes snaps, so the subtraction cannot wrap.
    if (a.first_snapshot != snap_cursor || a.snapshot_count < 1 ||
        a.snapshot_count > snaps - snap_cursor)
      return bad("application snapshot range is invalid");
    for (uint32_t s = 0; s < a.snapshot_count; s++) snapshot_owner_[snap_cursor + s] = i;
    snap_cursor += a.snapshot_count;
    // An empty localized range must still start at the cursor, not at the sentinel as an empty
    // program range does.
    if (a.first_localized != loc_cursor || a.localized_count > locs - loc_cursor)
      return bad("application localized range is invalid");
    for (uint32_t l = 0; l < a.localized_count; l++) localized_owner[loc_cursor + l] = i;
    loc_cursor += a.localized_count;
    if (!text_valid(a.title_offset, a.title_length, 4096, false) ||
        !text_valid(a.publisher_offset, a.publisher_length, 4096, false))
      return bad("invalid application display string");
    if (!media_reference(a.icon_index, detail::media_mask_icon) ||
        !media_reference(a.xmet_index, detail::media_mask_xmet))
      return out_of_bounds("application media reference is out of range");
    // Opaque ranges index Media rows directly and need not tile, so two applications may name the
    // same rows and each adds its own use. The sum is widened to 64 bits so that a start near the
    // 32-bit limit cannot wrap to a small end.
    if (a.opaque_count > 0) {
      if (a.first_opaque == kNone ||
          uint64_t(a.first_opaque) + a.opaque_count > media_record_count_)
        return out_of_bounds("opaque metadata range is invalid");
      for (uint32_t k = 0; k < a.opaque_count; k++)
        if (!media_reference(a.first_opaque + k, detail::media_mask_opaque))
          return out_of_bounds("opaque media reference is invalid");
    } else if (a.first_opaque != 0 && a.first_opaque != kNone) {
      return bad("empty opaque range has invalid start");
    }
    applications_.push_back(a);
  }
  // The loop only proves that each range starts where the last one ended. This catches rows left
  // over after the last application, which would have no owner.
  if (prog_cursor != progs || snap_cursor != snaps || loc_cursor != locs)
    return bad("Catalog application ranges do not cover their tables");

  // Programs.
  for (uint32_t i = 0; i < progs; i++) {
    const uint8_t *r = c + offset[PROG] + uint64_t(64) * i;
    Program p;
    p.id = le64(r);
    p.application_index = le32(r + 8);
    p.kind = r[12];
    p.flags = r[13];
    std::memcpy(p.content_id.data(), r + 16, 16);
    p.first_snapshot = le32(r + 32);
    p.snapshot_count = le32(r + 36);
    p.xdsc_index = le32(r + 40);
    if (le16(r + 14) != 0 || p.id == 0 || p.application_index >= apps || p.kind > 2 ||
        p.flags > 1)
      return bad("invalid ZjProgram fields");
    // An all-zero content ID means that there is none, and flag bit 0 has to agree.
    if (nonzero(r + 16, 16) != bool(p.flags & 1)) return bad("program content ID flag/value mismatch");
    if (nonzero(r + 44, 20)) return bad("nonzero ZjProgram reserved field");
    // Strict order by application, then ID, keeps the programs of one application adjacent, as its
    // range needs. The same ID may recur under another application.
    if (i > 0) {
      const Program &q = programs_.back();
      if (std::pair(q.application_index, q.id) >= std::pair(p.application_index, p.id))
        return bad("program rows are not sorted");
    }
    if (!media_reference(p.xdsc_index, detail::media_mask_xdsc))
      return out_of_bounds("XDSC media reference is out of range");
    // The index is copied to the program's snapshots below, so a single snapshot is demanded to
    // leave no doubt which one it describes.
    if (p.xdsc_index != kNone && p.snapshot_count != 1)
      return bad("legacy Program XDSC needs exactly one snapshot");
    programs_.push_back(p);
  }

  // Snapshots.
  uint32_t dep_cursor = 0;
  SnapshotKey previous_key;
  for (uint32_t i = 0; i < snaps; i++) {
    const uint8_t *r = c + offset[SNAP] + uint64_t(120) * i;
    Snapshot s;
    s.program_index = le32(r);
    s.type = r[4];
    s.flags = r[5];
    s.numeric_version = le32(r + 8);
    s.root_directory = le32(r + 12);
    s.logical_size = le64(r + 16);
    s.display_version_offset = le32(r + 24);
    s.display_version_length = le32(r + 28);
    std::memcpy(s.content_id.data(), r + 32, 16);
    s.first_dependency = le32(r + 48);
    s.dependency_count = le32(r + 52);
    std::memcpy(s.identity.data(), r + 56, 32);
    std::memcpy(s.build_id.data(), r + 88, 32);
    if (le16(r + 6) != 0 || s.type > 4 || s.flags > 3) return bad("invalid ZjSnapshot fields");
    const bool has_program = s.program_index != kNone;
    // Type 2 is the one type that may lack a program. Flag bit 0 must match whether the Build ID
    // is nonzero.
    if ((!has_program && s.type != 2) || (has_program && s.program_index >= progs) ||
        nonzero(r + 88, 32) != bool(s.flags & 1))
      return bad("snapshot program or Build ID association is invalid");
    // With flag bit 1 the ID sits in the first 8 of the 16 content ID bytes: those must not be
    // zero and the other 8 must be.
    if ((s.flags & 2) &&
        (s.type != 2 || has_program || nonzero(r + 40, 8) || !nonzero(r + 32, 8)))
      return bad("add-on title ID needs an unassociated DLC");
    const uint32_t owner = snapshot_owner_[i];
    if (owner == kNone ||
        !text_valid(s.display_version_offset, s.display_version_length, 256, false))
      return bad("snapshot owner or display version is invalid");
    if (s.first_dependency != dep_cursor || s.dependency_count > deps - dep_cursor)
      return bad("snapshot dependency range is invalid");
    dep_cursor += s.dependency_count;
    // A row without a program uses progs, one past the highest real program index, in its key. The
    // application pass below also requires such rows to follow those that have a program.
    SnapshotKey key{owner, has_program ? s.program_index : progs, s.type, s.numeric_version,
                    s.content_id, s.build_id};
    if (i > 0 && !(previous_key < key)) return bad("snapshot rows are not sorted");
    previous_key = key;
    if (all_zero(s.identity.data(), 32)) return bad("zero snapshot identity");
    if (has_program) s.xdsc_index = programs_[s.program_index].xdsc_index;
    snapshots_.push_back(s);
  }
  if (dep_cursor != deps) return bad("snapshot ranges do not cover dependencies");
  // The sort key leaves the identity out, so duplicates need their own check. A copy is sorted,
  // because rows refer to snapshots by position and snapshots_ must keep the file order.
  if (snaps >= 2) {
    std::vector<Digest> ids;
    ids.reserve(snaps);
    for (const Snapshot &s : snapshots_) ids.push_back(s.identity);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
      return bad("duplicate snapshot identity");
  }

  // Each application against its programs and snapshots.
  for (uint32_t ai = 0; ai < apps; ai++) {
    Application &a = applications_[ai];
    // Tiling says nothing about the rows inside a range; this ties each program's own application
    // index to the range that holds it.
    for (uint32_t k = 0; k < a.program_count; k++)
      if (programs_[a.first_program + k].application_index != ai)
        return bad("program is outside its application range");
    bool programless_seen = false, has_base = false, has_dlc = false;
    uint32_t previous_program = kNone;
    for (uint32_t k = 0; k < a.snapshot_count; k++) {
      const Snapshot &s = snapshots_[a.first_snapshot + k];
      has_base = has_base || s.type == 0;
      has_dlc = has_dlc || s.type == 2;
      if (s.program_index == kNone) {
        if (s.type != 2) return bad("only DLC may omit Program ID");
        programless_seen = true;
        continue;
      }
      // The comparison with first_program comes before the subtraction, which would wrap without
      // it.
      if (programless_seen || a.program_count == 0 || s.program_index < a.first_program ||
          s.program_index - a.first_program >= a.program_count ||
          programs_[s.program_index].application_index != ai)
        return bad("snapshot/program/application association is invalid");
      // Equal indexes are accepted, being further snapshots of the same program.
      if (previous_program != kNone && s.program_index < previous_program)
        return bad("snapshot program groups are not ordered");
      previous_program = s.program_index;
    }
    // Snapshots of types 0 and 2 together need flags 3, type 2 without type 0 needs 2, and neither
    // needs 0.
    if (bool(a.flags & 1) != has_base || bool(a.flags & 2) != has_dlc)
      return bad("application base/DLC flags disagree with snapshots");
    const bool native = a.title_offset != kNone || a.publisher_offset != kNone ||
                        a.icon_index != kNone || a.xmet_index != kNone ||
                        a.localized_count != 0 || a.opaque_count != 0;
    // Native metadata and its source snapshot must be present together or not at all. The source
    // receives the application's xmet index here; other snapshots can get theirs in
    // parse_metadata_history.
    if (a.metadata_snapshot == kNone) {
      if (native) return bad("native metadata exists without a source snapshot");
      continue;
    }
    if (a.metadata_snapshot < a.first_snapshot ||
        a.metadata_snapshot - a.first_snapshot >= a.snapshot_count ||
        snapshots_[a.metadata_snapshot].type == 2)
      return bad("metadata source snapshot is not an eligible snapshot of this application");
    if (!native) return bad("metadata source snapshot has no native metadata");
    snapshots_[a.metadata_snapshot].xmet_index = a.xmet_index;
  }

  // Each program's snapshot range names exactly its snapshots.
  {
    // Checks the association both ways. If snapshots 0 and 1 belong to program 0 but its range
    // covers only row 0, the first loop passes and the last one finds row 1 with a program and no
    // claim.
    std::vector<uint8_t> claimed(snaps, 0);
    for (uint32_t pi = 0; pi < progs; pi++) {
      const Program &p = programs_[pi];
      if (p.first_snapshot >= snaps || p.snapshot_count < 1 ||
          p.snapshot_count > snaps - p.first_snapshot)
        return bad("program snapshot range is invalid");
      for (uint32_t k = 0; k < p.snapshot_count; k++) {
        uint32_t si = p.first_snapshot + k;
        if (snapshots_[si].program_index != pi || claimed[si])
          return bad("program snapshot range is not an exact association");
        claimed[si] = 1;
      }
    }
    for (uint32_t si = 0; si < snaps; si++)
      if ((snapshots_[si].program_index != kNone) != bool(claimed[si]))
        return bad("program snapshot table has an unassociated row");
  }

  // Localized entries.
  for (uint32_t i = 0; i < locs; i++) {
    const uint8_t *r = c + offset[LOC] + uint64_t(24) * i;
    LocalizedEntry e;
    e.language_offset = le32(r);
    e.language_length = le32(r + 4);
    e.title_offset = le32(r + 8);
    e.title_length = le32(r + 12);
    e.icon_index = le32(r + 16);
    // The language string must pass text_valid before tag is formed from its offset. An entry
    // needs a title or an icon, since with neither it would carry nothing.
    if (le32(r + 20) != 0 || !text_valid(e.language_offset, e.language_length, 63, true) ||
        !text_valid(e.title_offset, e.title_length, 4096, false) ||
        (e.title_offset == kNone && e.icon_index == kNone))
      return bad("invalid localized entry");
    const uint8_t *tag = c + string_offset_ + e.language_offset;
    switch (detail::check_language_tag(tag, e.language_length)) {
      case detail::TagFault::character:
        return bad("language tag is not lowercase ASCII BCP 47");
      case detail::TagFault::dash:
        return bad("invalid language tag");
      case detail::TagFault::tail:
        return bad("invalid language tag segment");
      case detail::TagFault::none:
        break;
    }
    // Order is compared only within one application, so the next one may start again at an early
    // tag. A prefix sorts first: "en" comes before "en-us".
    if (i > 0 && localized_owner[i] == localized_owner[i - 1]) {
      const LocalizedEntry &p = localized_.back();
      if (detail::compare_bytes(c + string_offset_ + p.language_offset, p.language_length, tag,
                                e.language_length) >= 0)
        return bad("localized languages are duplicate or unsorted");
    }
    if (!media_reference(e.icon_index, detail::media_mask_icon))
      return out_of_bounds("localized icon index is out of range");
    localized_.push_back(e);
  }

  // Dependencies: checked, not kept.
  for (uint32_t i = 0; i < deps; i++) {
    const uint8_t *r = c + offset[DEP] + uint64_t(56) * i;
    if (r[0] < 1 || r[0] > 3 || r[1] > 1 || le16(r + 2) != 0 || le32(r + 52) != 0)
      return bad("invalid dependency record");
    // The ID is present exactly when flag bit 0 is set. The target identity must be nonzero but is
    // not looked up among the snapshots here.
    if (nonzero(r + 4, 16) != bool(r[1] & 1) || all_zero(r + 20, 32))
      return bad("dependency ID or target identity is invalid");
  }

  // Runs last because extensions refer to application, program and snapshot rows, to the string
  // pool and to snapshot_owner_. It moves the cursor past the payloads for the trailing-byte check
  // below.
  Status extensions = parse_extensions(&cursor);
  if (!extensions.ok()) return extensions;
  // Minor version 3 must come with at least one source resource, and other minor versions with
  // none.
  if ((format_minor_ == 3) == source_resources_.empty())
    return bad("format version disagrees with source resources");
  if (cursor != n) return bad("Catalog has unaccounted trailing bytes");
  return success();
}

}  // namespace zj
