#!/usr/bin/env python3
"""The table of damaged .zj packages: each row takes one valid package, changes one thing and
names the reader's expected error code and exact message.

Row fields: name; base (the valid package it starts from); stage (the reader step that must
refuse it: "open", "mount", or "read" for a read of every file of every snapshot); code and
message; options (reader options that differ from the defaults); and the change itself.

  mutations.py --list                 one line per row: name, stage, code, message, options
  mutations.py --list-valid           one line per package the reader must accept: name and
                                      the generation of the header slot it must open
  mutations.py --write ROW OUT.zj     writes one row's (or accepted package's) bytes
  mutations.py --write-base NAME OUT  writes a valid base package
  mutations.py --write-all DIR        writes every row as DIR/ROW.zj with DIR/table.tsv, and every
                                      accepted package as DIR/valid-NAME.zj with DIR/valid.tsv
"""
import argparse
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zjwrite as w  # noqa: E402
import zjcheck  # noqa: E402

NO = w.NO_INDEX

# ---------------------------------------------------------------------------------------------
# Valid base packages


def rand(n, seed):
    out = bytearray()
    i = 0
    while len(out) < n:
        out += hashlib.sha256(b"%s-%d" % (seed.encode(), i)).digest()
        i += 1
    return bytes(out[:n])


def text_data(n, seed):
    words = [b"road", b"lap", b"kart", b"boost", b"drift", b"coin", b"cup", b"track"]
    r = rand(n // 4 + 1, seed)
    out = bytearray()
    for b in r:
        out += words[b % len(words)] + b" "
        if len(out) >= n:
            break
    return bytes(out[:n])


APP_A = 0x0100000000001000
APP_C = 0x0100000000002000


def base_rich():
    """Every table, every extension kind, Media records of all types, raw and zstd blocks,
    multi-slice and multi-chunk files, shared directories, three applications."""
    pkg = w.Package()
    icon = pkg.media_record(w.MEDIA_ICON, b"icon-png" * 10)
    icon2 = pkg.media_record(w.MEDIA_ICON2, b"icon2" * 7)
    xdsc_p2 = pkg.media_record(w.MEDIA_XDSC, b"xdsc-p2" * 9)
    xdsc_nm = pkg.media_record(w.MEDIA_XDSC, b"xdsc-native" * 5)
    xmet = pkg.media_record(w.MEDIA_XMET, b"xmet" * 33)
    xmet_h = pkg.media_record(w.MEDIA_XMET, b"xmet-hist" * 3)
    op1 = pkg.media_record(w.MEDIA_OPAQUE, b"opaque-1")
    op2 = pkg.media_record(w.MEDIA_OPAQUE, b"opaque-two")
    op3 = pkg.media_record(w.MEDIA_OPAQUE, b"opaque-3-history")

    a = pkg.app(APP_A, platform=0, title="Test Title", publisher="kzv", icon=icon, xmet=xmet,
                localized=[("en-us", "Test Title US", icon), ("fr", "Titre", None)],
                opaque=[op1, op2])
    p1 = a.program(APP_A, kind=0, content_id=bytes(range(1, 17)))
    p2 = a.program(APP_A + 1, kind=1, xdsc=xdsc_p2)
    shared = {"common.bin": w.File(rand(3000, "common"))}
    base_tree = {
        "exefs": {"main": rand(40000, "main"), "sdk": w.File(rand(65537, "sdk"))},
        "romfs": {"a": {"b": b"b"}, "a-x": w.File(text_data(150000, "ax"), codec="zstd",
                                                 chunk_log2=17),
                  "empty": b"", "shared": shared, "z.bin": rand(100, "z")},
    }
    base = a.snapshot(base_tree, program=p1, type=0, version=0, display_version="1.0.0")
    upd = a.snapshot({"exefs": {"main": rand(1000, "upd")},
                      "romfs": {"patch.bin": rand(500, "patch"), "shared": shared}},
                     program=p1, type=1, version=65536, display_version="1.1.0")
    a.snapshot({"exefs": {"main": b"p2"}}, program=p2, type=3, build_id=rand(32, "build"))
    a.snapshot({"dlc.bin": rand(100, "dlc")}, type=2, addon_title_id=APP_A + 0x1001)
    a.metadata_snapshot = base

    b = pkg.app(APP_A, platform=1)
    p3 = b.program(0x0100000000003000)
    b.snapshot({"shared": shared, "bin": b"b-data"}, program=p3, type=0)

    c = pkg.app(APP_C, platform=2)
    c.snapshot({"c0.bin": rand(64, "c0")}, type=2, version=0)
    c.snapshot({"c1.bin": rand(64, "c1")}, type=2, version=1,
               dependencies=[(1, rand(16, "depid"), base)])

    pkg.firmware(a, 0x01020304)
    pkg.languages(a, ["de", "en", "fr"])
    pkg.regions(a, ["JP", "US"])
    pkg.history(a, [{"snapshot": upd, "title": "Old Title", "icon": icon2, "xmet": xmet_h,
                     "localized": [("de", "Alter Titel", None)], "opaque": [op3]}])
    pkg.native_metadata(a, [(base, xdsc_nm, 0x10000)])
    pkg.source_resources(a, [(0, {"notes.txt": w.File(text_data(300, "notes")),
                                  "readme.txt": w.File(text_data(200, "readme"))}),
                             (1, {"partition.vtq0": w.File(rand(5000, "part"), codec="zstd")})])
    pkg.extension(0x10006, b"optional", scope=w.SCOPE_CATALOG, target=None, required=0)
    pkg.source_resources(b, [(0, {"b-res.bin": w.File(text_data(90, "bres"), codec="zstd")})])
    pkg.extension(0x10010, rand(16, "last"), scope=w.SCOPE_CATALOG, target=None, required=0)
    return pkg


def base_small():
    """Format 0.2: one application, one program, one snapshot, no Media, no extensions."""
    pkg = w.Package()
    a = pkg.app(APP_A)
    p = a.program(APP_A)
    a.snapshot({"exefs": {"main": rand(100, "smain")}, "romfs": {"x": rand(20000, "sx")}},
               program=p)
    return pkg


def base_noblocks():
    pkg = w.Package()
    a = pkg.app(APP_A)
    p = a.program(APP_A)
    a.snapshot({"exefs": {"main": b""}, "romfs": {}}, program=p)
    return pkg


def base_deep(depth):
    def make():
        pkg = w.Package()
        a = pkg.app(APP_A)
        p = a.program(APP_A)
        tree = {"f": b"leaf"}
        for i in range(depth):
            tree = {"d": tree}
        a.snapshot(tree, program=p)
        return pkg
    return make


def base_limits():
    """Values at the largest or smallest that the format allows."""
    pkg = w.Package()
    icon = pkg.media_record(w.MEDIA_ICON, b"i")
    tag63 = "-".join(["abcdefg"] * 8)
    a = pkg.app(APP_A, platform=2, title="t" * 4096, publisher="\u00e9" * 2048, icon=icon,
                localized=[(tag63, None, icon), ("a", "x", None)])
    p = a.program(0xFFFFFFFFFFFFFFFF, kind=2)
    tree = {"a": b"1", "ab": b"2", "empty": {}, "n" * 4096: b"",
            "mib": w.File(bytes(range(256)) * 4096, chunk_log2=20),
            "mib_plus": w.File(bytes(1 << 16) + b"\x01", chunk_log2=16),
            "z": w.File(b"\xff" * 16384, codec="zstd")}
    a.snapshot(tree, program=p, type=4, version=0xFFFFFFFF, display_version="v" * 256,
               build_id=b"\xff" * 32)
    a.snapshot({"dlc": b""}, type=2, version=0xFFFFFFFF, addon_title_id=0xFFFFFFFFFFFFFFFF)
    a.snapshot({"base": b""}, program=p, type=0)
    pkg.languages(a, ["l%02d" % i for i in range(64)])
    pkg.regions(a, [chr(65 + i // 26) + chr(65 + i % 26) for i in range(249)])
    return pkg


def base_two_generations():
    """Two valid slots, slot 1 newer."""
    pkg = base_small()
    pkg.generations = (1, 2)
    return pkg


BASES = {"rich": base_rich, "small": base_small, "noblocks": base_noblocks,
         "deep256": base_deep(256), "deep257": base_deep(257),
         "twogen": base_two_generations, "limits": base_limits}

_cache = {}


def build_base(name):
    if name not in _cache:
        _cache[name] = BASES[name]().build()
    b = _cache[name]
    return w.Built(b.data, b.fields, b.layout)


# ---------------------------------------------------------------------------------------------
# Helpers for the changes


def M(name, value, fix=True):
    return lambda b: b.mutate(name, value, fix)


def seq(*fns):
    def run(b):
        for f in fns:
            f(b)
        return b
    return run


def plus(n):
    return lambda v: v + n


def ext_index(b, type):
    i = 0
    while "catalog.extension[%d].type" % i in b.fields:
        if b.get("catalog.extension[%d].type" % i) == type:
            return i
        i += 1
    raise KeyError("no extension of type %#x" % type)


def XD(type, field, value, fix=True):
    """Changes a field of the descriptor of the (first) extension of a type."""
    return lambda b: b.mutate("catalog.extension[%d].%s" % (ext_index(b, type), field), value, fix)


def X(type, field, value, fix=True):
    """Changes a field of the payload of the (first) extension of a type."""
    return lambda b: b.mutate("catalog.ext[%d].%s" % (ext_index(b, type), field), value, fix)


def XDB(type, nth, field, value):
    """Changes a field of the descriptor of the nth extension of a type."""
    def run(b):
        seen = 0
        for i in range(records(b, "catalog.extension", "type")):
            if b.get("catalog.extension[%d].type" % i) == type:
                if seen == nth:
                    return b.mutate("catalog.extension[%d].%s" % (i, field), value)
                seen += 1
        raise KeyError("extension missing")
    return run


def reidentify(b):
    """Stores the identities that the changed trees now have, so a row gets past them."""
    for i, ident in enumerate(zjcheck.tree_identities(b.bytes())):
        if b.get("catalog.snapshot[%d].identity" % i) != ident:
            b.mutate("catalog.snapshot[%d].identity" % i, ident)
    return b


def media_count(b):
    return b.get("media.record_count")


def set_text(record, base, data):
    """Overwrites the bytes of a Catalog text (same length) in the string pool."""
    def run(b):
        pool = b.field("catalog.string_pool")[0]
        return b.write_at(pool + b.get("%s.%s_offset" % (record, base)), data, "catalog")
    return run


def set_name(entry, data):
    """Overwrites the bytes of a Manifest name (same length) in the path pool."""
    def run(b):
        man = b.layout["manifest_offset"]
        return b.write_at(man + b.get("manifest.entry[%d].name_offset" % entry), data, "manifest")
    return run


def entry_named(b, name, nth=0):
    """Index of the nth Manifest entry with that name."""
    man = b.layout["manifest_offset"]
    i = 0
    while "manifest.entry[%d].name_offset" % i in b.fields:
        off = man + b.get("manifest.entry[%d].name_offset" % i)
        n = b.get("manifest.entry[%d].name_length" % i)
        if bytes(b.data[off:off + n]) == name:
            if nth == 0:
                return i
            nth -= 1
        i += 1
    raise KeyError(name)


def entry_set(name, field, fn, nth=0):
    """Sets a field of the entry with that name to fn(b)."""
    return lambda b: b.mutate("manifest.entry[%d].%s" % (entry_named(b, name, nth), field), fn(b))


def dir_of_entry(b, name):
    return b.get("manifest.entry[%d].target" % entry_named(b, name))


def file_of_entry(b, name):
    return b.get("manifest.entry[%d].target" % entry_named(b, name))


def records(b, prefix, field):
    i = 0
    while "%s[%d].%s" % (prefix, i, field) in b.fields:
        i += 1
    return i


def gap_write(b):
    """Writes a nonzero byte into the first alignment gap between two tail regions."""
    lay = b.layout
    regions = []
    if lay["media_size"]:
        regions.append((lay["media_offset"], lay["media_size"]))
    regions += [(lay["catalog_offset"], lay["catalog_size"]),
                (lay["manifest_offset"], lay["manifest_size"])]
    if lay["block_count"]:
        regions += [(lay["index_offset"], 24 * lay["block_count"]),
                    (lay["integrity_offset"], lay["integrity_size"])]
    for (o1, s1), (o2, _) in zip(regions, regions[1:]):
        if o1 + s1 < o2:
            return b.write_at(o1 + s1, b"\x01")
    raise AssertionError("the base has no gap between tail regions")


def extend_integrity(b):
    """One more integrity entry than there are slices, with the tail and digests kept sound."""
    b.append(b"\0\0\0\0")
    b.mutate("header.integrity_size", plus(4))
    b.mutate("header.archive_size", plus(4))
    b.layout = dict(b.layout, integrity_size=b.layout["integrity_size"] + 4)
    return b.refresh({"index", "header0", "header1"})


def trailing_byte(b):
    b.append(b"\0")
    return b.mutate("header.archive_size", plus(1))


def manifest_path_pad(b):
    """A nonzero byte between the block-reference table and the path pool."""
    n = b.get("manifest.block_ref_count")
    man = b.layout["manifest_offset"]
    end = b.get("manifest.block_ref_offset") + 4 * n
    if end >= b.get("manifest.path_offset"):
        raise AssertionError("the base has no padding before the path pool")
    return b.write_at(man + end, b"\x01", "manifest")


def swap_block_refs(i, j):
    def run(b):
        x = b.get("manifest.block_ref[%d].block" % i)
        y = b.get("manifest.block_ref[%d].block" % j)
        b.mutate("manifest.block_ref[%d].block" % i, y)
        return b.mutate("manifest.block_ref[%d].block" % j, x)
    return run


def file_blocks(b, entry_name):
    f = file_of_entry(b, entry_name)
    first = b.get("manifest.file[%d].first" % f)
    return [b.get("manifest.block_ref[%d].block" % (first + k))
            for k in range(b.get("manifest.file[%d].count" % f))]


def on_block_of(entry_name, field, value, k=0, fix=True):
    return lambda b: b.mutate("block[%d].%s" % (file_blocks(b, entry_name)[k], field), value, fix)


def data_of(entry_name, at, data, k=0, fix=True):
    """Overwrites stored bytes of the kth block of a file."""
    def run(b):
        blk = file_blocks(b, entry_name)[k]
        return b.write_at(b.get("block[%d].offset" % blk) + at, data, "data", fix)
    return run


def last_media(field, value):
    return lambda b: b.mutate("media.record[%d].%s" % (media_count(b) - 1, field), value)


def source_row_of(b, app_target, row):
    for i in range(records(b, "catalog.extension", "type")):
        if (b.get("catalog.extension[%d].type" % i) == w.EXT_SOURCES
                and b.get("catalog.extension[%d].target" % i) == app_target):
            return "catalog.ext[%d].row[%d]" % (i, row)
    raise KeyError("source resources")


def source_row(app_target, row, field, fn):
    return lambda b: b.mutate("%s.%s" % (source_row_of(b, app_target, row), field), fn(b))


def history_text(data):
    """Overwrites the language of the first localized entry of the metadata history."""
    def run(b):
        prefix = "catalog.ext[%d].localized[0]" % ext_index(b, w.EXT_HISTORY)
        return set_text(prefix, "language", data)(b)
    return run


def shorten_name(name, data):
    """Cuts a Manifest name to len(data) bytes and writes data there."""
    def run(b):
        e = entry_named(b, name)
        b.mutate("manifest.entry[%d].name_length" % e, len(data))
        return set_name(e, data)(b)
    return run


def snapshot_root(i):
    return lambda b: b.get("catalog.snapshot[%d].root_directory" % i)


# ---------------------------------------------------------------------------------------------
# The rows


class Row:
    def __init__(self, name, stage, code, message, mutate, base="rich", options=None):
        self.name, self.stage, self.code, self.message = name, stage, code, message
        self.mutate, self.base, self.options = mutate, base, options or {}

    def build(self):
        b = build_base(self.base)
        self.mutate(b)
        return b


R = Row
F, B, U, I, L, D, C = "format", "bounds", "unsupported", "integrity", "resource_limit", \
    "decompression", "cancelled"

ROWS = [
    # Header slots
    R("archive_too_short", "open", B, "archive is shorter than its header area",
      lambda b: b.truncate(8191), base="small"),
    R("no_magic", "open", U, "unsupported ZJ identity or version", M("header.magic", b"ZJAX")),
    R("header_crc", "open", I, "no header page has a valid CRC-32C and padding",
      M("header.crc", plus(1), fix=False)),
    R("slot_padding", "open", I, "no header page has a valid CRC-32C and padding",
      seq(lambda b: b.write_at(300, b"\x01"), lambda b: b.write_at(4096 + 300, b"\x01"))),
    R("same_generation_differ", "open", F,
      "both header slots are valid with the same generation but differ",
      M("header1.reserved", b"\x01")),
    R("format_major", "open", U, "unsupported ZJ identity or version", M("header.format_major", 1)),
    R("format_minor_4", "open", U, "unsupported ZJ identity or version", M("header.format_minor", 4)),
    R("format_minor_1", "open", U, "unsupported ZJ identity or version", M("header.format_minor", 1)),
    R("header_size", "open", U, "unsupported ZJ identity or version", M("header.header_size", 512)),
    R("layout", "open", U, "unsupported ZJ header layout or feature bits", M("header.layout", 2)),
    R("feature_bits", "open", U, "unsupported ZJ header layout or feature bits",
      M("header.feature_bits", 1)),
    R("check_size", "open", F, "invalid check size or nonzero reserved header bytes",
      M("header.check_size", 8192)),
    R("header_reserved", "open", F, "invalid check size or nonzero reserved header bytes",
      M("header.reserved", b"\0" * 23 + b"\x01")),
    R("archive_size_exceeds_file", "open", B, "declared archive size exceeds the physical file",
      M("header.archive_size", plus(1))),
    R("catalog_size_small", "open", B, "Catalog range or size is invalid",
      M("header.catalog_size", 127)),
    R("catalog_outside", "open", B, "Catalog range or size is invalid",
      M("header.catalog_offset", plus(1 << 40))),
    R("manifest_size_small", "open", B, "Manifest range or size is invalid",
      M("header.manifest_size", 95)),
    R("manifest_outside", "open", B, "Manifest range or size is invalid",
      M("header.manifest_offset", plus(1 << 40))),
    R("block_count_huge", "open", F, "block count and integrity size disagree",
      M("header.block_count", (1 << 32) + 1)),
    R("integrity_size_odd", "open", F, "block count and integrity size disagree",
      M("header.integrity_size", plus(2))),
    R("data_offset_moved", "open", F, "nonempty block table is missing a region",
      M("header.data_offset", 8208)),
    R("integrity_offset_zero", "open", F, "nonempty block table is missing a region",
      M("header.integrity_offset", 0)),
    R("data_size_too_big", "open", F, "nonempty block table is missing a region",
      M("header.data_size", lambda v: 1 << 50)),
    R("no_blocks_data_offset", "open", F, "empty block tables disagree with Data fields",
      M("header.data_offset", 8192), base="noblocks"),
    R("media_size_small", "open", F, "Media region offset or size is invalid",
      M("header.media_size", 16)),
    R("absent_media_offset", "open", F, "absent Media region has nonzero offset",
      M("header.media_offset", 16), base="small"),
    # Packed tail
    R("tail_before_data", "open", F, "archive tail does not start after the Data region",
      M("header.media_offset", plus(-16))),
    R("tail_before_data_small", "open", F, "archive tail does not start after the Data region",
      M("header.catalog_offset", plus(-16)), base="small"),
    R("catalog_not_packed", "open", F, "Catalog is not at its packed tail offset",
      M("header.catalog_offset", plus(16))),
    R("manifest_not_packed", "open", F, "Manifest is not at its packed tail offset",
      M("header.manifest_offset", plus(16))),
    R("index_not_packed", "open", F, "hot block index is not at its packed tail offset",
      M("header.index_offset", plus(16))),
    R("integrity_not_packed", "open", F, "integrity table is not at its packed tail offset",
      seq(M("header.integrity_offset", plus(16)), M("header.integrity_size", plus(-16)))),
    R("index_outside", "open", B, "hot block index range is invalid",
      M("header.block_count", 1 << 31)),
    R("integrity_outside", "open", B, "integrity table range is invalid",
      M("header.integrity_size", plus(4))),
    R("trailing_byte", "open", B, "archive has trailing or unaccounted bytes", trailing_byte),
    R("nonzero_tail_gap", "open", F, "nonzero alignment padding", gap_write),
    # Media region header
    R("media_record_count_zero", "open", F, "invalid Media region header",
      M("media.record_count", 0)),
    R("media_magic", "open", F, "invalid Media region header", M("media.magic", b"ZJMX")),
    R("media_payload_offset", "open", F, "invalid Media region header",
      M("media.payload_offset", plus(16))),
    R("media_region_size", "open", F, "invalid Media region header",
      M("media.region_size", plus(16))),
    # Catalog authentication and slot choice
    R("catalog_sha", "open", I, "Catalog SHA-256 mismatch", M("catalog.app[0].id", plus(1), fix=False)),
    R("newer_minor_4_not_retried", "open", U, "unsupported ZJ identity or version",
      M("header1.format_minor", 4), base="twogen"),
    R("both_generations_fail_newer_reported", "open", I, "Catalog SHA-256 mismatch",
      seq(M("header1.catalog_sha256", b"\0" * 32), M("header0.manifest_size", 95)),
      base="twogen"),
    R("both_generations_manifest_digest", "open", I, "Manifest SHA-256 mismatch",
      M("header.manifest_sha256", b"\x01" * 32), base="twogen"),
    R("both_generations_index_digest", "open", I, "index_sha256 mismatch",
      M("header.index_sha256", b"\x01" * 32), base="twogen"),
    # Catalog header and tables
    R("catalog_magic", "open", F, "invalid ZjCatalogHeader", M("catalog.magic", b"ZJCX")),
    R("catalog_version", "open", F, "invalid ZjCatalogHeader", M("catalog.version", 2)),
    R("catalog_reserved", "open", F, "invalid ZjCatalogHeader", M("catalog.reserved0", 1)),
    R("catalog_size_field", "open", F, "invalid ZjCatalogHeader", M("catalog.catalog_size", plus(8))),
    R("application_count_zero", "open", L, "Catalog count outside version 0.2 limits",
      M("catalog.application_count", 0)),
    R("extension_count_huge", "open", L, "Catalog count outside version 0.2 limits",
      M("catalog.extension_count", 4097)),
    R("program_table_offset", "open", B, "Catalog table offset or size is invalid",
      M("catalog.program_offset", plus(8))),
    R("empty_table_offset", "open", F, "empty Catalog table has nonzero offset",
      M("catalog.localized_offset", 8), base="small"),
    R("string_pool_offset", "open", B, "Catalog string pool range is invalid",
      M("catalog.string_offset", plus(8))),
    R("string_pool_size", "open", B, "Catalog string pool range is invalid",
      M("catalog.string_size", 1 << 40)),
    # Applications
    R("app_id_zero", "open", F, "invalid ZjApplication fields", M("catalog.app[0].id", 0)),
    R("app_platform", "open", F, "invalid ZjApplication fields", M("catalog.app[0].platform", 3)),
    R("app_flags", "open", F, "invalid ZjApplication fields", M("catalog.app[0].flags", 4)),
    R("app_reserved", "open", F, "invalid ZjApplication fields", M("catalog.app[0].reserved1", 1)),
    R("app_keys_duplicate", "open", F, "application keys are not sorted and unique",
      M("catalog.app[1].platform", 0)),
    R("app_program_range", "open", F, "application program range is invalid",
      M("catalog.app[0].first_program", 1)),
    R("app_empty_program_sentinel", "open", F, "empty program range must use absent sentinel",
      M("catalog.app[2].first_program", 0)),
    R("app_snapshot_range", "open", F, "application snapshot range is invalid",
      M("catalog.app[0].first_snapshot", 1)),
    R("app_snapshot_count_zero", "open", F, "application snapshot range is invalid",
      M("catalog.app[0].snapshot_count", 0)),
    R("app_localized_range", "open", F, "application localized range is invalid",
      M("catalog.app[0].first_localized", 1)),
    R("app_title_too_long", "open", F, "invalid application display string",
      M("catalog.app[0].title_length", 4097)),
    R("app_title_outside_pool", "open", F, "invalid application display string",
      M("catalog.app[0].title_offset", 1 << 20)),
    R("app_title_absent_with_length", "open", F, "invalid application display string",
      M("catalog.app[0].title_offset", NO)),
    R("app_title_surrogate", "open", F, "invalid application display string",
      set_text("catalog.app[0]", "title", b"\xed\xa0\x80")),
    R("app_title_nul", "open", F, "invalid application display string",
      set_text("catalog.app[0]", "title", b"\0")),
    R("app_icon_out_of_range", "open", B, "application media reference is out of range",
      lambda b: b.mutate("catalog.app[0].icon_index", media_count(b))),
    R("app_xmet_wrong_type", "open", B, "application media reference is out of range",
      M("catalog.app[0].xmet_index", 0)),
    R("opaque_range_beyond_media", "open", B, "opaque metadata range is invalid",
      lambda b: b.mutate("catalog.app[0].first_opaque", media_count(b) - 1)),
    R("opaque_on_icon_record", "open", B, "opaque media reference is invalid",
      M("catalog.app[0].first_opaque", 0)),
    R("empty_opaque_start", "open", F, "empty opaque range has invalid start",
      M("catalog.app[1].first_opaque", 5)),
    R("app_ranges_do_not_cover", "open", F, "Catalog application ranges do not cover their tables",
      M("catalog.app[2].snapshot_count", 1)),
    # Programs
    R("program_id_zero", "open", F, "invalid ZjProgram fields", M("catalog.program[0].id", 0)),
    R("program_app_index", "open", F, "invalid ZjProgram fields",
      M("catalog.program[0].application_index", 3)),
    R("program_kind", "open", F, "invalid ZjProgram fields", M("catalog.program[0].kind", 3)),
    R("program_flags", "open", F, "invalid ZjProgram fields", M("catalog.program[0].flags", 2)),
    R("program_reserved_word", "open", F, "invalid ZjProgram fields",
      M("catalog.program[0].reserved0", 1)),
    R("program_content_id_flag", "open", F, "program content ID flag/value mismatch",
      M("catalog.program[0].flags", 0)),
    R("program_content_id_missing", "open", F, "program content ID flag/value mismatch",
      M("catalog.program[0].content_id", b"\0" * 16)),
    R("program_reserved_tail", "open", F, "nonzero ZjProgram reserved field",
      M("catalog.program[0].reserved1", b"\0" * 19 + b"\x01")),
    R("program_unsorted", "open", F, "program rows are not sorted",
      M("catalog.program[1].id", APP_A - 1)),
    R("program_xdsc_out_of_range", "open", B, "XDSC media reference is out of range",
      lambda b: b.mutate("catalog.program[1].xdsc_index", media_count(b))),
    R("program_xdsc_on_icon", "open", B, "XDSC media reference is out of range",
      M("catalog.program[1].xdsc_index", 0)),
    R("legacy_xdsc_two_snapshots", "open", F, "legacy Program XDSC needs exactly one snapshot",
      lambda b: b.mutate("catalog.program[0].xdsc_index", b.get("catalog.program[1].xdsc_index"))),
    # Snapshots
    R("snapshot_reserved", "open", F, "invalid ZjSnapshot fields", M("catalog.snapshot[0].reserved", 1)),
    R("snapshot_type", "open", F, "invalid ZjSnapshot fields", M("catalog.snapshot[0].type", 5)),
    R("snapshot_flags", "open", F, "invalid ZjSnapshot fields", M("catalog.snapshot[0].flags", 4)),
    R("snapshot_base_without_program", "open", F,
      "snapshot program or Build ID association is invalid",
      M("catalog.snapshot[0].program_index", NO)),
    R("snapshot_program_out_of_range", "open", F,
      "snapshot program or Build ID association is invalid",
      M("catalog.snapshot[0].program_index", 9)),
    R("snapshot_build_id_flag", "open", F, "snapshot program or Build ID association is invalid",
      M("catalog.snapshot[2].flags", 0)),
    R("addon_id_tail_nonzero", "open", F, "add-on title ID needs an unassociated DLC",
      M("catalog.snapshot[3].content_id", b"\x01" * 16)),
    R("addon_id_on_base", "open", F, "add-on title ID needs an unassociated DLC",
      M("catalog.snapshot[0].flags", 2)),
    R("display_version_too_long", "open", F, "snapshot owner or display version is invalid",
      M("catalog.snapshot[0].display_version_length", 257)),
    R("snapshot_dependency_range", "open", F, "snapshot dependency range is invalid",
      M("catalog.snapshot[0].first_dependency", 1)),
    R("snapshot_unsorted", "open", F, "snapshot rows are not sorted",
      seq(M("catalog.snapshot[1].type", 0), M("catalog.snapshot[1].numeric_version", 0))),
    R("zero_identity", "open", F, "zero snapshot identity", M("catalog.snapshot[0].identity", b"\0" * 32)),
    R("dependencies_not_covered", "open", F, "snapshot ranges do not cover dependencies",
      M("catalog.snapshot[6].dependency_count", 0)),
    R("duplicate_identity", "open", F, "duplicate snapshot identity",
      lambda b: b.mutate("catalog.snapshot[1].identity", b.get("catalog.snapshot[0].identity"))),
    # Relations of applications, programs and snapshots
    R("program_outside_app_range", "open", F, "program is outside its application range",
      M("catalog.program[2].application_index", 0)),
    R("snapshot_program_of_other_app", "open", F, "snapshot/program/application association is invalid",
      M("catalog.snapshot[4].program_index", 0)),
    R("app_dlc_flag", "open", F, "application base/DLC flags disagree with snapshots",
      M("catalog.app[0].flags", 1)),
    R("app_base_flag", "open", F, "application base/DLC flags disagree with snapshots",
      M("catalog.app[1].flags", 0)),
    R("metadata_without_source", "open", F, "native metadata exists without a source snapshot",
      M("catalog.app[0].metadata_snapshot", NO)),
    R("metadata_source_is_dlc", "open", F,
      "metadata source snapshot is not an eligible snapshot of this application",
      M("catalog.app[0].metadata_snapshot", 3)),
    R("metadata_source_other_app", "open", F,
      "metadata source snapshot is not an eligible snapshot of this application",
      M("catalog.app[0].metadata_snapshot", 4)),
    R("metadata_source_without_metadata", "open", F, "metadata source snapshot has no native metadata",
      M("catalog.app[1].metadata_snapshot", 4)),
    R("program_snapshot_count_zero", "open", F, "program snapshot range is invalid",
      M("catalog.program[0].snapshot_count", 0)),
    R("program_snapshot_not_exact", "open", F, "program snapshot range is not an exact association",
      M("catalog.program[0].snapshot_count", 3)),
    R("program_snapshot_unclaimed", "open", F, "program snapshot table has an unassociated row",
      M("catalog.program[0].snapshot_count", 1)),
    # Localized entries
    R("localized_reserved", "open", F, "invalid localized entry", M("catalog.localized[0].reserved", 1)),
    R("localized_language_long", "open", F, "invalid localized entry",
      M("catalog.localized[0].language_length", 64)),
    R("localized_nothing", "open", F, "invalid localized entry",
      seq(M("catalog.localized[1].title_offset", NO), M("catalog.localized[1].title_length", 0))),
    R("language_upper_case", "open", F, "language tag is not lowercase ASCII BCP 47",
      set_text("catalog.localized[0]", "language", b"EN-US")),
    R("language_double_dash", "open", F, "invalid language tag",
      set_text("catalog.localized[0]", "language", b"en--u")),
    R("language_trailing_dash", "open", F, "invalid language tag segment",
      set_text("catalog.localized[0]", "language", b"en-u-")),
    R("localized_duplicate", "open", F, "localized languages are duplicate or unsorted",
      seq(lambda b: b.mutate("catalog.localized[1].language_offset",
                             b.get("catalog.localized[0].language_offset")),
          lambda b: b.mutate("catalog.localized[1].language_length",
                             b.get("catalog.localized[0].language_length")))),
    R("localized_icon_out_of_range", "open", B, "localized icon index is out of range",
      lambda b: b.mutate("catalog.localized[0].icon_index", media_count(b))),
    # Dependencies
    R("dependency_kind", "open", F, "invalid dependency record", M("catalog.dependency[0].kind", 0)),
    R("dependency_flags", "open", F, "invalid dependency record", M("catalog.dependency[0].flags", 2)),
    R("dependency_reserved", "open", F, "invalid dependency record",
      M("catalog.dependency[0].reserved1", 1)),
    R("dependency_id_flag", "open", F, "dependency ID or target identity is invalid",
      M("catalog.dependency[0].flags", 0)),
    R("dependency_zero_target", "open", F, "dependency ID or target identity is invalid",
      M("catalog.dependency[0].target_identity", b"\0" * 32)),
    # Extension descriptors and payload placement
    R("extension_required_2", "open", F, "invalid extension descriptor",
      XD(w.EXT_FIRMWARE, "required", 2)),
    R("extension_scope_4", "open", F, "invalid extension descriptor", XD(w.EXT_FIRMWARE, "scope", 4)),
    R("extension_reserved", "open", F, "invalid extension descriptor",
      XD(w.EXT_FIRMWARE, "reserved", 1)),
    R("extension_catalog_target", "open", F, "invalid extension descriptor",
      XD(0x10006, "target", 0)),
    R("extension_target_range", "open", F, "invalid extension descriptor",
      XD(w.EXT_FIRMWARE, "target", 3)),
    R("extensions_duplicate", "open", F, "extensions are duplicate or unsorted",
      XD(w.EXT_LANGUAGES, "type", w.EXT_FIRMWARE)),
    R("extension_padding", "open", F, "nonzero extension padding",
      lambda b: b.write_at(b.field("catalog.ext[%d].payload" % ext_index(b, w.EXT_FIRMWARE))[0] + 4,
                           b"\x01", "catalog")),
    R("extension_payload_offset", "open", B, "extension payload range is invalid",
      XD(w.EXT_FIRMWARE, "payload_offset", plus(8))),
    R("extension_payload_size", "open", B, "extension payload range is invalid",
      XD(0x10010, "payload_size", plus(8))),
    R("discovery_without_metadata_source", "open", F,
      "application discovery extension needs an exact metadata source",
      XD(w.EXT_FIRMWARE, "target", 1)),
    R("discovery_wrong_scope", "open", F,
      "application discovery extension needs an exact metadata source",
      XD(w.EXT_REGIONS, "scope", w.SCOPE_SNAPSHOT)),
    R("firmware_size", "open", F, "invalid firmware extension", XD(w.EXT_FIRMWARE, "payload_size", 3)),
    R("languages_size", "open", F, "invalid supported-language extension",
      XD(w.EXT_LANGUAGES, "payload_size", 2)),
    R("regions_size", "open", F, "invalid regions extension", XD(w.EXT_REGIONS, "payload_size", 3)),
    R("unknown_required", "open", U, "unknown required Catalog extension", XD(0x10006, "required", 1)),
    # Supported languages
    R("languages_count_zero", "open", F, "supported-language count is invalid", X(w.EXT_LANGUAGES, "count", 0)),
    R("languages_count_65", "open", F, "supported-language count is invalid", X(w.EXT_LANGUAGES, "count", 65)),
    R("languages_truncated", "open", B, "truncated language extension", X(w.EXT_LANGUAGES, "count", 4)),
    R("languages_tag_length_zero", "open", B, "language extension tag length is invalid",
      X(w.EXT_LANGUAGES, "tag[0]", b"\x00de")),
    R("languages_tag_too_long", "open", B, "language extension tag length is invalid",
      X(w.EXT_LANGUAGES, "tag[2]", b"\x05fr")),
    R("languages_tag_upper", "open", F, "language extension tag is invalid",
      X(w.EXT_LANGUAGES, "tag[0]", b"\x02DE")),
    R("languages_unsorted", "open", F, "language extension tags are invalid or unsorted",
      X(w.EXT_LANGUAGES, "tag[0]", b"\x02fz")),
    R("languages_tag_ends_dash", "open", F, "language extension tags are invalid or unsorted",
      X(w.EXT_LANGUAGES, "tag[0]", b"\x02d-")),
    R("languages_trailing", "open", F, "language extension has trailing bytes",
      X(w.EXT_LANGUAGES, "count", 2)),
    # Regions
    R("regions_count_zero", "open", F, "regions extension count or size is invalid",
      X(w.EXT_REGIONS, "count", 0)),
    R("regions_count_size", "open", F, "regions extension count or size is invalid",
      X(w.EXT_REGIONS, "count", 1)),
    R("regions_lower_case", "open", F, "region codes are invalid or unsorted",
      X(w.EXT_REGIONS, "code[0]", b"jp")),
    R("regions_unsorted", "open", F, "region codes are invalid or unsorted",
      X(w.EXT_REGIONS, "code[0]", b"ZZ")),
    # Source resources
    R("sources_not_required", "open", F, "invalid source resource descriptor",
      XD(w.EXT_SOURCES, "required", 0)),
    R("sources_scope", "open", F, "invalid source resource descriptor",
      XDB(w.EXT_SOURCES, 1, "scope", w.SCOPE_SNAPSHOT)),
    R("sources_magic", "open", F, "invalid source resource table", X(w.EXT_SOURCES, "magic", b"ZJSX")),
    R("sources_row_count_zero", "open", F, "invalid source resource table",
      X(w.EXT_SOURCES, "row_count", 0)),
    R("sources_reserved", "open", F, "invalid source resource table", X(w.EXT_SOURCES, "reserved", 1)),
    R("sources_kind", "open", F, "invalid or unsorted source resource", X(w.EXT_SOURCES, "row[0].kind", 2)),
    R("sources_unsorted", "open", F, "invalid or unsorted source resource",
      seq(X(w.EXT_SOURCES, "row[1].kind", 0),
          lambda b: X(w.EXT_SOURCES, "row[1].root", b.get(source_row_of(b, 0, 0) + ".root"))(b))),
    # Native metadata
    R("native_not_required", "open", F, "invalid Snapshot Native Metadata descriptor",
      XD(w.EXT_NATIVE, "required", 0)),
    R("native_scope", "open", F, "invalid Snapshot Native Metadata descriptor",
      XD(w.EXT_NATIVE, "scope", w.SCOPE_SNAPSHOT)),
    R("native_row_count_above_snapshots", "open", F, "invalid Snapshot Native Metadata header",
      X(w.EXT_NATIVE, "row_count", 5)),
    R("native_magic", "open", F, "invalid Snapshot Native Metadata header", X(w.EXT_NATIVE, "magic", b"ZJNX")),
    R("native_row_count_zero", "open", F, "invalid Snapshot Native Metadata header",
      X(w.EXT_NATIVE, "row_count", 0)),
    R("native_snapshot_other_app", "open", F, "invalid Snapshot Native Metadata row",
      X(w.EXT_NATIVE, "row[0].snapshot", 4)),
    R("native_flags", "open", F, "invalid Snapshot Native Metadata row", X(w.EXT_NATIVE, "row[0].flags", 2)),
    R("native_firmware_without_flag", "open", F, "invalid Snapshot Native Metadata row",
      X(w.EXT_NATIVE, "row[0].flags", 0)),
    R("native_ambiguous_xdsc", "open", F, "ambiguous or unassociated snapshot XDSC",
      X(w.EXT_NATIVE, "row[0].snapshot", 2)),
    R("native_xdsc_out_of_range", "open", B, "snapshot XDSC media index out of range",
      lambda b: X(w.EXT_NATIVE, "row[0].xdsc_index", media_count(b))(b)),
    # Metadata history
    R("history_not_required", "open", F, "invalid Snapshot Metadata History extension descriptor",
      XD(w.EXT_HISTORY, "required", 0)),
    R("history_scope", "open", F, "invalid Snapshot Metadata History extension descriptor",
      XD(w.EXT_HISTORY, "scope", w.SCOPE_SNAPSHOT)),
    R("history_magic", "open", F, "invalid Snapshot Metadata History header",
      X(w.EXT_HISTORY, "magic", b"ZJSX")),
    R("history_row_count_zero", "open", B, "Snapshot Metadata History counts or size are invalid",
      X(w.EXT_HISTORY, "row_count", 0)),
    R("history_size", "open", B, "Snapshot Metadata History counts or size are invalid",
      X(w.EXT_HISTORY, "localized_count", 2)),
    R("history_row_is_metadata_source", "open", F, "invalid or misassociated snapshot metadata row",
      X(w.EXT_HISTORY, "row[0].snapshot", 0)),
    R("history_row_reserved", "open", F, "invalid or misassociated snapshot metadata row",
      X(w.EXT_HISTORY, "row[0].reserved", 1)),
    R("history_row_first_localized", "open", F, "invalid or misassociated snapshot metadata row",
      X(w.EXT_HISTORY, "row[0].first_localized", 1)),
    R("history_row_first_opaque", "open", F, "invalid or misassociated snapshot metadata row",
      X(w.EXT_HISTORY, "row[0].first_opaque", 1)),
    R("history_row_carries_nothing", "open", F, "invalid or misassociated snapshot metadata row",
      seq(*[X(w.EXT_HISTORY, "row[0].%s" % f, v) for f, v in (
          ("title_offset", NO), ("title_length", 0),
          ("icon_index", NO), ("xmet_index", NO), ("localized_count", 0), ("opaque_count", 0))])),
    R("history_icon_out_of_range", "open", B, "snapshot metadata Media reference is out of range",
      lambda b: X(w.EXT_HISTORY, "row[0].icon_index", media_count(b))(b)),
    R("history_localized_reserved", "open", F, "invalid historical localized metadata entry",
      X(w.EXT_HISTORY, "localized[0].reserved", 1)),
    R("history_language_upper", "open", F, "invalid historical language tag",
      history_text(b"DE")),
    R("history_language_dash", "open", F, "historical language tags are invalid or unsorted",
      history_text(b"d-")),
    R("history_localized_icon", "open", B, "historical localized icon index is out of range",
      lambda b: X(w.EXT_HISTORY, "localized[0].icon_index", media_count(b))(b)),
    R("history_opaque", "open", B, "historical opaque media index is out of range",
      lambda b: X(w.EXT_HISTORY, "opaque[0].media_index", media_count(b))(b)),
    R("history_arrays_not_covered", "open", F, "snapshot metadata ranges do not cover payload arrays",
      X(w.EXT_HISTORY, "row[0].localized_count", 0)),
    # Final Catalog checks
    R("minor_2_with_sources", "open", F, "format version disagrees with source resources",
      M("header.format_minor", 2)),
    R("minor_3_without_sources", "open", F, "format version disagrees with source resources",
      M("header.format_minor", 3), base="small"),
    R("catalog_trailing", "open", F, "Catalog has unaccounted trailing bytes",
      XD(0x10010, "payload_size", plus(-8))),
    # Mount: budgets, authenticated index and Manifest
    R("budget_blocks", "mount", L, "block count exceeds configured mount budget", lambda b: b,
      options={"max_blocks": 1}),
    R("budget_manifest", "mount", L, "Manifest exceeds configured memory budget", lambda b: b,
      options={"max_manifest_bytes": 96}),
    R("budget_index", "mount", L, "authenticated index exceeds configured memory budget", lambda b: b,
      options={"max_index_bytes": 24}),
    R("index_sha", "mount", I, "index_sha256 mismatch", M("block[0].reserved0", 1, fix=False)),
    R("integrity_table_sha", "mount", I, "index_sha256 mismatch", M("integrity[0].crc", plus(1), fix=False)),
    R("manifest_sha", "mount", I, "Manifest SHA-256 mismatch", M("manifest.dir[0].reserved", 1, fix=False)),
    R("manifest_magic", "mount", F, "invalid ZjManifestHeader", M("manifest.magic", b"ZJMX")),
    R("manifest_version", "mount", F, "invalid ZjManifestHeader", M("manifest.version", 2)),
    R("manifest_size_field", "mount", F, "invalid ZjManifestHeader", M("manifest.manifest_size", plus(8))),
    R("manifest_reserved", "mount", F, "invalid ZjManifestHeader", M("manifest.reserved", b"\x01")),
    R("manifest_no_directory", "mount", L, "Manifest count or path pool exceeds format limits",
      M("manifest.directory_count", 0)),
    R("manifest_path_pool_huge", "mount", L, "Manifest count or path pool exceeds format limits",
      M("manifest.path_size", (2 << 30) + 1)),
    R("budget_files", "mount", L, "Manifest count exceeds configured mount budget", lambda b: b,
      options={"max_files": 1}),
    R("budget_block_references", "mount", L, "Manifest count exceeds configured mount budget",
      lambda b: b, options={"max_block_references": 1}),
    R("manifest_file_table_offset", "mount", B, "Manifest table offset or range is invalid",
      M("manifest.file_offset", plus(8))),
    R("manifest_empty_table_offset", "mount", F, "empty Manifest table has nonzero offset",
      M("manifest.block_ref_offset", 8), base="noblocks"),
    R("manifest_path_padding", "mount", F, "nonzero path-pool padding", manifest_path_pad),
    R("manifest_path_size", "mount", B, "Manifest path pool range or trailing bytes are invalid",
      M("manifest.path_size", plus(-1))),
    R("directory_first", "mount", F, "invalid directory record or entry range", M("manifest.dir[0].first", 1)),
    R("directory_reserved", "mount", F, "invalid directory record or entry range",
      M("manifest.dir[0].reserved", 1)),
    R("directory_count_beyond", "mount", F, "invalid directory record or entry range",
      M("manifest.dir[0].count", 1 << 30)),
    R("entry_kind", "mount", F, "invalid directory entry descriptor", M("manifest.entry[0].kind", 3)),
    R("entry_reserved", "mount", F, "invalid directory entry descriptor", M("manifest.entry[0].reserved2", 1)),
    R("entry_name_empty", "mount", F, "invalid directory entry descriptor", M("manifest.entry[0].name_length", 0)),
    R("entry_name_long", "mount", F, "invalid directory entry descriptor",
      M("manifest.entry[0].name_length", 4097)),
    R("entry_name_outside_pool", "mount", B, "path component lies outside path pool",
      lambda b: b.mutate("manifest.entry[0].name_offset", b.get("manifest.manifest_size"))),
    R("entry_name_before_pool", "mount", B, "path component lies outside path pool",
      M("manifest.entry[0].name_offset", 0)),
    R("entry_name_invalid_utf8", "mount", F, "path component is invalid UTF-8 or contains NUL",
      set_name(0, b"\xff")),
    R("entry_name_nul", "mount", F, "path component is invalid UTF-8 or contains NUL", set_name(0, b"\0")),
    R("entry_name_slash", "mount", F, "path component contains a separator", set_name(0, b"/")),
    R("entry_name_backslash", "mount", F, "path component contains a separator", set_name(0, b"\\")),
    R("entry_name_dot", "mount", F, "dot path component is forbidden", shorten_name(b"a-x", b".")),
    R("entry_name_dotdot", "mount", F, "dot path component is forbidden", shorten_name(b"a-x", b"..")),
    R("entries_duplicate", "mount", F, "directory entries are duplicate or unsorted",
      lambda b: b.mutate("manifest.entry[1].name_offset", b.get("manifest.entry[0].name_offset"))),
    R("entries_duplicate_by_length", "mount", F, "directory entries are duplicate or unsorted",
      lambda b: b.mutate("manifest.entry[%d].name_length" % entry_named(b, b"a-x"), 1)),
    R("entry_directory_target", "mount", B, "directory entry target is out of range",
      lambda b: b.mutate("manifest.entry[0].target", b.get("manifest.directory_count"))),
    R("entry_file_target", "mount", B, "directory entry target is out of range",
      lambda b: b.mutate("manifest.entry[%d].target" % entry_named(b, b"main"),
                         b.get("manifest.file_count"))),
    R("directories_do_not_cover", "mount", F, "directory ranges do not cover entry table",
      lambda b: b.mutate("manifest.dir[%d].count" % (b.get("manifest.directory_count") - 1), plus(-1))),
    R("file_chunk_log2", "mount", F, "invalid file record", M("manifest.file[0].chunk_log2", 21)),
    R("file_size_huge", "mount", F, "invalid file record", M("manifest.file[0].size", 1 << 63)),
    R("file_reserved", "mount", F, "invalid file record", M("manifest.file[0].reserved2", b"\x01")),
    R("file_ref_count", "mount", F, "file block-reference range/count mismatch",
      M("manifest.file[0].count", plus(1))),
    R("file_first", "mount", F, "file block-reference range/count mismatch",
      M("manifest.file[0].first", plus(1))),
    R("files_do_not_cover_refs", "mount", F, "file records do not cover block-reference table",
      lambda b: seq(M("manifest.file[%d].size" % (b.get("manifest.file_count") - 1), 0),
                    M("manifest.file[%d].count" % (b.get("manifest.file_count") - 1), 0))(b)),
    R("block_ref_missing", "mount", B, "block reference names a missing block",
      lambda b: b.mutate("manifest.block_ref[0].block", b.layout["block_count"])),
    # Mount: blocks
    R("block_codec", "mount", F, "invalid hot block descriptor", M("block[0].codec", 2)),
    R("block_reserved", "mount", F, "invalid hot block descriptor", M("block[0].reserved1", 1)),
    R("block_logical_zero", "mount", F, "invalid hot block descriptor", M("block[0].logical", 0)),
    R("block_logical_huge", "mount", F, "invalid hot block descriptor", M("block[0].logical", (1 << 20) + 1)),
    R("block_stored_huge", "mount", F, "invalid hot block descriptor",
      on_block_of(b"a-x", "stored", 1114113)),
    R("block_offset_unaligned", "mount", F, "invalid hot block descriptor", M("block[1].offset", plus(8))),
    R("block_outside_data", "mount", F, "invalid hot block descriptor",
      lambda b: b.mutate("block[0].offset", b.layout["data_offset"] + b.layout["data_size"])),
    R("raw_sizes_differ", "mount", F, "RAW block sizes differ", M("block[0].stored", plus(-1))),
    R("block_overlap", "mount", F, "block data offsets overlap or are misaligned",
      lambda b: b.mutate("block[1].offset", b.get("block[0].offset"))),
    R("block_first_check", "mount", F, "block first_check is not the running slice count",
      M("block[1].first_check", plus(1))),
    R("data_trailing", "mount", F, "Data section has trailing or missing bytes",
      lambda b: b.mutate("block[%d].stored" % (b.layout["block_count"] - 1), plus(-1))),
    R("integrity_longer", "mount", F, "integrity size disagrees with the block slices", extend_integrity),
    R("chunk_wrong_logical_length", "mount", F, "referenced block has the wrong logical chunk length",
      lambda b: swap_block_refs(*[b.get("manifest.file[%d].first" % file_of_entry(b, b"sdk")) + k
                                  for k in (0, 1)])(b)),
    # Mount: source resources
    R("source_root_out_of_range", "mount", F, "source resource root out of range",
      source_row(0, 0, "root", lambda b: b.get("manifest.directory_count"))),
    R("source_system_update_two_files", "mount", F, "invalid source resource file set",
      source_row(0, 1, "root", lambda b: b.get(source_row_of(b, 0, 0) + ".root"))),
    R("source_not_flat", "mount", F, "source resource is not a flat unique file set",
      source_row(0, 0, "root", snapshot_root(0))),
    R("source_system_update_name", "mount", F, "system update resource lacks partition.vtq0",
      lambda b: set_name(entry_named(b, b"partition.vtq0"), b"partition.vtq1")(b)),
    R("source_budget", "mount", L, "source resource traversal budget exceeded", lambda b: b,
      options={"max_total_snapshot_nodes": 3}),
    R("source_repeated_file", "mount", F, "repeated source resource file",
      entry_set(b"readme.txt", "target", lambda b: file_of_entry(b, b"notes.txt"))),
    R("source_shared_root", "mount", F, "shared source resource root",
      source_row(1, 0, "root", lambda b: b.get(source_row_of(b, 0, 0) + ".root"))),
    R("source_root_is_snapshot_root", "mount", F, "source resource root belongs to a snapshot",
      source_row(0, 0, "root", snapshot_root(3))),
    R("source_root_is_child", "mount", F, "source resource root is a child directory",
      source_row(0, 0, "root", lambda b: dir_of_entry(b, b"exefs"))),
    # Mount: Media records
    R("media_type", "mount", F, "invalid media descriptor", M("media.record[0].type", 6)),
    R("media_reserved", "mount", F, "invalid media descriptor", M("media.record[0].reserved1", 1)),
    R("media_logical_differs", "mount", F, "invalid media descriptor", M("media.record[0].logical_size", plus(1))),
    R("media_payload_moved", "mount", F, "invalid media descriptor", M("media.record[0].payload_offset", plus(16))),
    R("media_payload_outside", "mount", B, "media payload range is invalid",
      seq(last_media("stored_size", plus(64)), last_media("logical_size", plus(64)))),
    R("media_wrong_type", "mount", F, "media record is unreferenced or has the wrong metadata type",
      M("media.record[2].type", w.MEDIA_XMET)),
    R("media_unreferenced", "mount", F, "media record is unreferenced or has the wrong metadata type",
      M("catalog.app[0].xmet_index", NO)),
    R("media_two_owners", "mount", F, "non-icon media record must have exactly one owner",
      lambda b: X(w.EXT_NATIVE, "row[0].xdsc_index", b.get("catalog.program[1].xdsc_index"))(b)),
    R("media_trailing", "mount", F, "Media region has trailing or missing bytes",
      seq(last_media("stored_size", plus(-1)), last_media("logical_size", plus(-1)))),
    # Mount: snapshot trees and identities
    R("snapshot_root_out_of_range", "mount", B, "snapshot root directory is out of range",
      lambda b: b.mutate("catalog.snapshot[0].root_directory", b.get("manifest.directory_count"))),
    R("directory_cycle", "mount", F, "directory cycle or repeated directory in snapshot",
      entry_set(b"exefs", "target", snapshot_root(0))),
    R("depth_257", "mount", L, "directory depth exceeds 256", lambda b: b, base="deep257"),
    R("file_repeated_in_snapshot", "mount", F, "file record is repeated within a snapshot",
      entry_set(b"z.bin", "target", lambda b: file_of_entry(b, b"a-x"))),
    R("logical_size_mismatch", "mount", F, "snapshot logical size mismatch",
      M("catalog.snapshot[0].logical_size", plus(1))),
    R("identity_mismatch", "mount", I, "snapshot identity mismatch",
      M("catalog.snapshot[0].identity", lambda v: bytes([v[0] ^ 1]) + v[1:])),
    R("file_digest_changes_identity", "mount", I, "snapshot identity mismatch",
      lambda b: b.mutate("manifest.file[%d].digest" % file_of_entry(b, b"a-x"), b"\x07" * 32)),
    R("identity_path_budget", "mount", L, "snapshot identity path budget exceeded", lambda b: b,
      options={"max_snapshot_path_bytes": 4}),
    R("cumulative_budget", "mount", L, "cumulative snapshot traversal budget exceeded", lambda b: b,
      options={"max_total_snapshot_nodes": 5}),
    R("cumulative_path_budget", "mount", L, "cumulative snapshot traversal budget exceeded",
      lambda b: b, options={"max_total_snapshot_path_bytes": 50}),
    R("snapshot_node_budget", "mount", L, "snapshot node count exceeds configured budget",
      lambda b: b, options={"max_snapshot_nodes": 1}),
    # Reads
    R("raw_slice_crc", "read", I, "block slice CRC-32C mismatch",
      data_of(b"main", 20000, b"\xa5", fix=False)),
    R("zstd_frame_truncated", "read", D, "Zstandard callback failed or did not consume one exact frame",
      on_block_of(b"a-x", "stored", plus(-1))),
    R("zstd_logical_one_more", "read", D, "Zstandard callback failed or did not consume one exact frame",
      lambda b: seq(on_block_of(b"a-x", "logical", plus(1), k=1),
                    M("manifest.file[%d].size" % file_of_entry(b, b"a-x"), plus(1)),
                    M("catalog.snapshot[0].logical_size", plus(1)), reidentify)(b)),
]


# Packages the reader must accept, each with the header slot it must open (its generation).
class Valid:
    def __init__(self, name, generation, mutate, base="rich"):
        self.name, self.generation, self.mutate, self.base = name, generation, mutate, base

    def build(self):
        b = build_base(self.base)
        self.mutate(b)
        return b


VALID = [
    Valid("rich", 1, lambda b: b),
    Valid("small", 1, lambda b: b, base="small"),
    Valid("no_blocks", 1, lambda b: b, base="noblocks"),
    Valid("depth_256", 1, lambda b: b, base="deep256"),
    Valid("limits", 1, lambda b: b, base="limits"),
    Valid("newer_slot", 2, lambda b: b, base="twogen"),
    Valid("icon_shared_by_two_applications", 1,
          seq(M("catalog.app[1].icon_index", 0), M("catalog.app[1].metadata_snapshot", 4))),
    Valid("slot0_padding_dirty_uses_slot1", 1, lambda b: b.write_at(300, b"\x01")),
    Valid("slot0_crc_bad_uses_slot1", 1, M("header0.crc", plus(1), fix=False)),
    Valid("slot1_blank_uses_slot0", 1, lambda b: b.write_at(4096, bytes(4096))),
    Valid("newer_catalog_digest_bad_older_opens", 1, M("header1.catalog_sha256", b"\0" * 32),
          base="twogen"),
    Valid("newer_manifest_digest_bad_older_opens", 1, M("header1.manifest_sha256", b"\0" * 32),
          base="twogen"),
    Valid("newer_index_digest_bad_older_opens", 1, M("header1.index_sha256", b"\0" * 32),
          base="twogen"),
    Valid("newer_catalog_outside_older_opens", 1, M("header1.catalog_size", 127), base="twogen"),
]

ROW_BY_NAME = {r.name: r for r in ROWS}
VALID_BY_NAME = {v.name: v for v in VALID}
assert len(ROW_BY_NAME) == len(ROWS), "row names are unique"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--list", action="store_true")
    g.add_argument("--list-valid", action="store_true")
    g.add_argument("--write", nargs=2, metavar=("ROW", "OUT"))
    g.add_argument("--write-base", nargs=2, metavar=("NAME", "OUT"))
    g.add_argument("--write-all", metavar="DIR")
    args = ap.parse_args(argv)
    if args.list:
        for r in ROWS:
            print("\t".join([r.name, r.stage, r.code, r.message, json.dumps(r.options)]))
    elif args.list_valid:
        for v in VALID:
            print("%s\t%d" % (v.name, v.generation))
    elif args.write:
        row = ROW_BY_NAME.get(args.write[0]) or VALID_BY_NAME.get(args.write[0])
        if row is None:
            ap.error("no row named %s" % args.write[0])
        row.build().write(args.write[1])
    elif args.write_base:
        if args.write_base[0] not in BASES:
            ap.error("no base named %s (%s)" % (args.write_base[0], ", ".join(BASES)))
        build_base(args.write_base[0]).write(args.write_base[1])
    else:
        os.makedirs(args.write_all, exist_ok=True)
        with open(os.path.join(args.write_all, "table.tsv"), "w") as t:
            for r in ROWS:
                r.build().write(os.path.join(args.write_all, r.name + ".zj"))
                t.write("\t".join([r.name, r.stage, r.code, r.message, json.dumps(r.options)]) + "\n")
        with open(os.path.join(args.write_all, "valid.tsv"), "w") as t:
            for v in VALID:
                v.build().write(os.path.join(args.write_all, "valid-%s.zj" % v.name))
                t.write("%s\t%d\n" % (v.name, v.generation))
    return 0


if __name__ == "__main__":
    sys.exit(main())
