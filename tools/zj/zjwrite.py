#!/usr/bin/env python3
"""Writes .zj packages from a simple description.

Python API: describe a package with Package / App / Program / Snapshot / File / Media, call
build(), and get a Built: the bytes plus a map of named fields. Built.mutate(name, value) changes
one field and, unless fix=False, recomputes the checksums that cover it (slice CRCs, the three
SHA-256 digests in both header slots, the header CRC-32C), so a test can reach one rule at a time.

Command line: pack an exefs and a romfs folder as one base snapshot:
  zjwrite.py --exefs DIR --romfs DIR [--zstd PATTERN...] [--chunk-log2 N] --out FILE.zj

Standard library only; compressed blocks are made by the zstd command-line tool.
"""
import argparse
import fnmatch
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

CHECK_SIZE = 16384
NO_INDEX = 0xFFFFFFFF
DATA_START = 8192
SLOT_SIZE = 4096

# Media types and the reference masks that accept them.
MEDIA_ICON, MEDIA_ICON2, MEDIA_XDSC, MEDIA_XMET, MEDIA_OPAQUE = 1, 2, 3, 4, 5

EXT_FIRMWARE = 0x10001
EXT_LANGUAGES = 0x10002
EXT_REGIONS = 0x10003
EXT_HISTORY = 0x10004
EXT_NATIVE = 0x10005
EXT_SOURCES = 0x10008

SCOPE_CATALOG, SCOPE_APPLICATION, SCOPE_PROGRAM, SCOPE_SNAPSHOT = 0, 1, 2, 3

# ---------------------------------------------------------------------------------------------
# Integrity primitives


def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _crc_table()


def crc32c(data):
    """The standard CRC-32C (Castagnoli, reflected, initial and final inversion)."""
    crc = 0xFFFFFFFF
    t = _CRC_TABLE
    for b in data:
        crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def sha256(data):
    return hashlib.sha256(data).digest()


def up(x, a):
    return (x + a - 1) // a * a


def slice_crcs(logical):
    return [crc32c(logical[i:i + CHECK_SIZE]) for i in range(0, len(logical), CHECK_SIZE)] \
        if logical else []


def zstd_compress(inputs, level=19):
    """Compresses each byte string to one zstd frame that declares its content size."""
    if not inputs:
        return []
    with tempfile.TemporaryDirectory(prefix="zjwrite-") as tmp:
        names = []
        for i, p in enumerate(inputs):
            name = os.path.join(tmp, "b%d" % i)
            with open(name, "wb") as f:
                f.write(p)
            names.append(name)
        subprocess.run(["zstd", "-q", "-f", "--no-progress", "-%d" % level] + names, check=True)
        out = []
        for name in names:
            with open(name + ".zst", "rb") as f:
                out.append(f.read())
        return out


# ---------------------------------------------------------------------------------------------
# Record layouts: (field name, byte size) in order. Every record is written through these, so
# every field of the package has a name a test can mutate.

L_HEADER = [("magic", 4), ("format_major", 2), ("format_minor", 2), ("header_size", 4),
            ("layout", 2), ("feature_bits", 2), ("archive_size", 8), ("catalog_offset", 8),
            ("catalog_size", 8), ("media_offset", 8), ("media_size", 8), ("data_offset", 8),
            ("data_size", 8), ("manifest_offset", 8), ("manifest_size", 8), ("index_offset", 8),
            ("block_count", 8), ("integrity_offset", 8), ("integrity_size", 8),
            ("catalog_sha256", 32), ("manifest_sha256", 32), ("index_sha256", 32),
            ("generation", 8), ("check_size", 4), ("reserved", 24), ("crc", 4)]
L_MEDIA_HDR = [("magic", 4), ("version", 2), ("header_size", 2), ("region_size", 8),
               ("record_count", 4), ("record_size", 2), ("reserved", 2), ("records_offset", 4),
               ("payload_offset", 4)]
L_MEDIA_REC = [("type", 2), ("reserved0", 2), ("stored_size", 8), ("logical_size", 8),
               ("payload_offset", 8), ("digest", 32), ("reserved1", 4)]
L_CAT_HDR = [("magic", 4), ("version", 2), ("header_size", 2), ("catalog_size", 8),
             ("reserved0", 4), ("application_count", 4), ("program_count", 4),
             ("snapshot_count", 4), ("localized_count", 4), ("dependency_count", 4),
             ("extension_count", 4), ("reserved1", 4), ("application_offset", 8),
             ("program_offset", 8), ("snapshot_offset", 8), ("localized_offset", 8),
             ("dependency_offset", 8), ("extension_offset", 8), ("string_offset", 8),
             ("string_size", 8), ("reserved2", 16)]
L_APP = [("id", 8), ("platform", 1), ("flags", 1), ("reserved0", 2), ("first_program", 4),
         ("program_count", 4), ("first_snapshot", 4), ("snapshot_count", 4),
         ("title_offset", 4), ("title_length", 4), ("publisher_offset", 4),
         ("publisher_length", 4), ("icon_index", 4), ("first_localized", 4),
         ("localized_count", 4), ("xmet_index", 4), ("first_opaque", 4), ("opaque_count", 4),
         ("metadata_snapshot", 4), ("reserved1", 8)]
L_PROGRAM = [("id", 8), ("application_index", 4), ("kind", 1), ("flags", 1), ("reserved0", 2),
             ("content_id", 16), ("first_snapshot", 4), ("snapshot_count", 4),
             ("xdsc_index", 4), ("reserved1", 20)]
L_SNAPSHOT = [("program_index", 4), ("type", 1), ("flags", 1), ("reserved", 2),
              ("numeric_version", 4), ("root_directory", 4), ("logical_size", 8),
              ("display_version_offset", 4), ("display_version_length", 4),
              ("content_id", 16), ("first_dependency", 4), ("dependency_count", 4),
              ("identity", 32), ("build_id", 32)]
L_LOCALIZED = [("language_offset", 4), ("language_length", 4), ("title_offset", 4),
               ("title_length", 4), ("icon_index", 4), ("reserved", 4)]
L_DEPENDENCY = [("kind", 1), ("flags", 1), ("reserved0", 2), ("dependency_id", 16),
                ("target_identity", 32), ("reserved1", 4)]
L_EXTENSION = [("type", 4), ("required", 4), ("scope", 2), ("reserved", 2), ("target", 4),
               ("payload_offset", 8), ("payload_size", 8)]
L_TABLE_HDR = [("magic", 4), ("version", 2), ("header_size", 2), ("row_count", 4),
               ("reserved", 4)]
L_SOURCE_ROW = [("kind", 4), ("root", 4)]
L_NATIVE_ROW = [("snapshot", 4), ("xdsc_index", 4), ("firmware", 4), ("flags", 4)]
L_HISTORY_HDR = [("magic", 4), ("version", 2), ("header_size", 2), ("row_count", 4),
                 ("localized_count", 4), ("opaque_count", 4), ("reserved", 4)]
L_HISTORY_ROW = [("snapshot", 4), ("title_offset", 4), ("title_length", 4),
                 ("publisher_offset", 4), ("publisher_length", 4), ("icon_index", 4),
                 ("xmet_index", 4), ("first_localized", 4), ("localized_count", 4),
                 ("first_opaque", 4), ("opaque_count", 4), ("reserved", 4)]
L_OPAQUE = [("media_index", 4)]
L_COUNT16 = [("count", 2)]
L_MAN_HDR = [("magic", 4), ("version", 2), ("header_size", 2), ("manifest_size", 8),
             ("directory_count", 4), ("file_count", 4), ("entry_count", 4),
             ("block_ref_count", 4), ("directory_offset", 8), ("file_offset", 8),
             ("entry_offset", 8), ("block_ref_offset", 8), ("path_offset", 8),
             ("path_size", 8), ("reserved", 16)]
L_DIR = [("first", 4), ("count", 4), ("reserved", 8)]
L_ENTRY = [("name_offset", 8), ("name_length", 4), ("target", 4), ("kind", 1),
           ("reserved0", 1), ("reserved1", 2), ("reserved2", 4)]
L_FILE = [("size", 8), ("first", 4), ("count", 4), ("chunk_log2", 1), ("reserved0", 1),
          ("reserved1", 2), ("digest", 32), ("reserved2", 12)]
L_BLOCKREF = [("block", 4)]
L_BLOCK = [("offset", 8), ("stored", 4), ("logical", 4), ("codec", 1), ("reserved0", 1),
           ("reserved1", 2), ("first_check", 4)]
L_CRC = [("crc", 4)]


def layout_size(layout):
    return sum(s for _, s in layout)


def field_bytes(value, size):
    if isinstance(value, (bytes, bytearray)):
        if len(value) > size:
            raise ValueError("value of %d bytes for a %d-byte field" % (len(value), size))
        return bytes(value) + bytes(size - len(value))
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def unpack(layout, buf, off=0):
    """Decodes one record into a dict (integers for fields up to 8 bytes, bytes otherwise)."""
    out = {}
    for name, size in layout:
        raw = bytes(buf[off:off + size])
        if len(raw) != size:
            raise ValueError("record runs past the end of its buffer")
        out[name] = int.from_bytes(raw, "little") if size <= 8 and name != "magic" else raw
        off += size
    return out


class Section:
    """A growing byte buffer that remembers the name and place of every field written."""

    def __init__(self, name):
        self.name = name
        self.buf = bytearray()
        self.fields = []  # (name, offset in section, size)

    def align(self, a):
        self.buf += bytes(up(len(self.buf), a) - len(self.buf))

    def record(self, layout, prefix, values):
        start = len(self.buf)
        off = start
        for name, size in layout:
            self.buf += field_bytes(values.get(name, 0), size)
            self.fields.append(("%s.%s" % (prefix, name), off, size))
            off += size
        return start

    def raw(self, name, data):
        start = len(self.buf)
        self.buf += data
        self.fields.append((name, start, len(data)))
        return start


# ---------------------------------------------------------------------------------------------
# Description


class File:
    """One file of a tree. codec 'raw' or 'zstd'; digest defaults to the SHA-256 of the data."""

    def __init__(self, data, codec="raw", chunk_log2=16, digest=None):
        self.data = bytes(data)
        self.codec = codec
        self.chunk_log2 = chunk_log2
        self.digest = digest if digest is not None else sha256(self.data)


class Media:
    def __init__(self, type, payload, digest=None):
        self.type = type
        self.payload = bytes(payload)
        self.digest = digest if digest is not None else sha256(self.payload)


class Program:
    def __init__(self, id, kind=0, content_id=None, xdsc=None):
        self.id, self.kind, self.content_id, self.xdsc = id, kind, content_id, xdsc
        self.snapshots = []


class Snapshot:
    """A file tree: a dict of name -> bytes | File | dict. The same dict or File object used in
    two places is one directory or file record of the Manifest."""

    def __init__(self, tree, program=None, type=0, version=0, display_version=None,
                 content_id=None, build_id=None, addon_title_id=None, dependencies=()):
        self.tree = tree
        self.program = program
        self.type = type
        self.version = version
        self.display_version = display_version
        self.content_id = content_id
        self.build_id = build_id
        self.addon_title_id = addon_title_id
        # (kind, dependency id bytes or None, target Snapshot or 32-byte identity)
        self.dependencies = list(dependencies)

    def stored_content_id(self):
        if self.addon_title_id is not None:
            return self.addon_title_id.to_bytes(8, "little") + bytes(8)
        return field_bytes(self.content_id or b"", 16)


class App:
    def __init__(self, id, platform=0, title=None, publisher=None, icon=None, xmet=None,
                 localized=(), opaque=(), metadata_snapshot=None):
        self.id, self.platform = id, platform
        self.title, self.publisher, self.icon, self.xmet = title, publisher, icon, xmet
        self.localized = list(localized)  # (language, title or None, icon Media or None)
        self.opaque = list(opaque)  # Media records, consecutive in the package's media list
        self.metadata_snapshot = metadata_snapshot
        self.programs = []
        self.snapshots = []

    def program(self, id, **kw):
        p = Program(id, **kw)
        self.programs.append(p)
        return p

    def snapshot(self, tree, **kw):
        s = Snapshot(tree, **kw)
        if s.program is not None:
            s.program.snapshots.append(s)
        self.snapshots.append(s)
        return s

    def has_metadata(self):
        return bool(self.title or self.publisher or self.icon or self.xmet or self.localized
                    or self.opaque)


class Extension:
    def __init__(self, type, scope, target, required, payload):
        # target: an App / Program / Snapshot object, an int index, or None (Catalog scope)
        # payload: bytes, or a function (Context, Section, prefix) writing it into the section
        self.type, self.scope, self.target = type, scope, target
        self.required, self.payload = required, payload


class Context:
    """Indices and strings resolved while a package is built."""

    def __init__(self):
        self.app_index, self.program_index, self.snapshot_index, self.media_index = {}, {}, {}, {}
        self.dir_index = {}
        self.pool = bytearray()
        self.strings = {}

    def text(self, s):
        """Returns (offset, length) of s in the Catalog string pool, (NO_INDEX, 0) for None."""
        if s is None:
            return NO_INDEX, 0
        b = s.encode("utf-8") if isinstance(s, str) else bytes(s)
        if b not in self.strings:
            self.strings[b] = len(self.pool)
            self.pool += b
        return self.strings[b], len(b)

    def media(self, m):
        return NO_INDEX if m is None else (m if isinstance(m, int) else self.media_index[id(m)])

    def snapshot(self, s):
        return s if isinstance(s, int) else self.snapshot_index[id(s)]

    def target(self, t):
        if t is None:
            return NO_INDEX
        if isinstance(t, int):
            return t
        for table in (self.app_index, self.program_index, self.snapshot_index):
            if id(t) in table:
                return table[id(t)]
        raise ValueError("extension target is not part of the package")


def _tag_key(t):
    return t.encode() if isinstance(t, str) else t


def walk_tree(tree, prefix=""):
    """Yields (path, node) of every node below the tree in any order; node is a dict or File."""
    for name, node in tree.items():
        path = name if not prefix else prefix + "/" + name
        if isinstance(node, dict):
            yield path, node
            yield from walk_tree(node, path)
        else:
            yield path, node


def as_file(node):
    return node if isinstance(node, File) else File(node)


class Package:
    def __init__(self, generations=(1, 1), minor=None, zstd_level=19):
        self.apps = []
        self.media = []
        self.extensions = []
        self.generations = generations  # None for a slot left zero
        self.minor = minor  # None: 3 with source resources, else 2
        self.zstd_level = zstd_level

    def app(self, id, **kw):
        a = App(id, **kw)
        self.apps.append(a)
        return a

    def media_record(self, type, payload, **kw):
        m = Media(type, payload, **kw)
        self.media.append(m)
        return m

    def extension(self, type, payload, scope=SCOPE_CATALOG, target=None, required=0):
        e = Extension(type, scope, target, required, payload)
        self.extensions.append(e)
        return e

    # The extension kinds the reader knows.

    def firmware(self, app, value, required=0):
        return self.extension(EXT_FIRMWARE, value.to_bytes(4, "little"), SCOPE_APPLICATION,
                              app, required)

    def languages(self, app, tags, required=0):
        def write(ctx, sec, prefix):
            sec.record(L_COUNT16, prefix, {"count": len(tags)})
            for i, t in enumerate(tags):
                b = _tag_key(t)
                sec.raw("%s.tag[%d]" % (prefix, i), bytes([len(b)]) + b)
        return self.extension(EXT_LANGUAGES, write, SCOPE_APPLICATION, app, required)

    def regions(self, app, codes, required=0):
        def write(ctx, sec, prefix):
            sec.record(L_COUNT16, prefix, {"count": len(codes)})
            for i, c in enumerate(codes):
                sec.raw("%s.code[%d]" % (prefix, i), _tag_key(c))
        return self.extension(EXT_REGIONS, write, SCOPE_APPLICATION, app, required)

    def source_resources(self, app, rows):
        """rows: (kind, tree); kind 1 is a system-update resource."""
        def write(ctx, sec, prefix):
            sec.record(L_TABLE_HDR, prefix, {"magic": b"ZJSR", "version": 1, "header_size": 16,
                                             "row_count": len(rows)})
            resolved = sorted((k, ctx.dir_index[id(t)]) for k, t in rows)
            for i, (k, root) in enumerate(resolved):
                sec.record(L_SOURCE_ROW, "%s.row[%d]" % (prefix, i), {"kind": k, "root": root})
        e = self.extension(EXT_SOURCES, write, SCOPE_APPLICATION, app, 1)
        e.source_trees = [t for _, t in rows]
        return e

    def native_metadata(self, app, rows):
        """rows: (snapshot, xdsc Media or None, firmware or None)."""
        def write(ctx, sec, prefix):
            sec.record(L_TABLE_HDR, prefix, {"magic": b"ZJNM", "version": 1, "header_size": 16,
                                             "row_count": len(rows)})
            resolved = sorted((ctx.snapshot(s), ctx.media(x), fw) for s, x, fw in rows)
            for i, (s, x, fw) in enumerate(resolved):
                sec.record(L_NATIVE_ROW, "%s.row[%d]" % (prefix, i),
                           {"snapshot": s, "xdsc_index": x, "firmware": fw or 0,
                            "flags": 0 if fw is None else 1})
        return self.extension(EXT_NATIVE, write, SCOPE_APPLICATION, app, 1)

    def history(self, app, rows):
        """rows: dicts with snapshot and optional title, publisher, icon, xmet, localized
        [(language, title, icon)], opaque [Media]."""
        def write(ctx, sec, prefix):
            rs = sorted(rows, key=lambda r: ctx.snapshot(r["snapshot"]))
            locs, opq, recs = [], [], []
            for r in rs:
                t = ctx.text(r.get("title"))
                p = ctx.text(r.get("publisher"))
                lo = sorted(r.get("localized", ()), key=lambda x: _tag_key(x[0]))
                recs.append({"snapshot": ctx.snapshot(r["snapshot"]), "title_offset": t[0],
                             "title_length": t[1], "publisher_offset": p[0],
                             "publisher_length": p[1], "icon_index": ctx.media(r.get("icon")),
                             "xmet_index": ctx.media(r.get("xmet")),
                             "first_localized": len(locs), "localized_count": len(lo),
                             "first_opaque": len(opq), "opaque_count": len(r.get("opaque", ()))})
                locs += lo
                opq += list(r.get("opaque", ()))
            sec.record(L_HISTORY_HDR, prefix, {"magic": b"ZJSM", "version": 1,
                                               "header_size": 24, "row_count": len(recs),
                                               "localized_count": len(locs),
                                               "opaque_count": len(opq)})
            for i, rec in enumerate(recs):
                sec.record(L_HISTORY_ROW, "%s.row[%d]" % (prefix, i), rec)
            for i, loc in enumerate(locs):
                sec.record(L_LOCALIZED, "%s.localized[%d]" % (prefix, i), _localized(ctx, loc))
            for i, m in enumerate(opq):
                sec.record(L_OPAQUE, "%s.opaque[%d]" % (prefix, i), {"media_index": ctx.media(m)})
        return self.extension(EXT_HISTORY, write, SCOPE_APPLICATION, app, 1)

    def build(self):
        return _build(self)


def _localized(ctx, loc):
    lang, title, icon = loc
    lo, ll = ctx.text(lang)
    to, tl = ctx.text(title)
    return {"language_offset": lo, "language_length": ll, "title_offset": to,
            "title_length": tl, "icon_index": ctx.media(icon)}


# ---------------------------------------------------------------------------------------------
# Identity


def snapshot_identity(platform, app_id, program_id, type, version, content_id, tree):
    """SHA-256 over the canonical listing of a snapshot's tree."""
    nodes = [(b"", None)]
    for path, node in walk_tree(tree):
        nodes.append((path.encode("utf-8"), node))
    nodes[1:] = sorted(nodes[1:], key=lambda n: n[0])
    h = hashlib.sha256()
    h.update(b"ZJ-SNAPSHOT-ID\0")
    h.update(struct.pack("<HBQQBI", 3, platform, app_id,
                         0xFFFFFFFFFFFFFFFF if program_id is None else program_id, type, version))
    h.update(content_id)
    h.update(struct.pack("<I", len(nodes)))
    for path, node in nodes:
        if node is None or isinstance(node, dict):
            h.update(struct.pack("<BI", 1, len(path)) + path)
        else:
            f = as_file(node)
            h.update(struct.pack("<BI", 2, len(path)) + path)
            h.update(struct.pack("<Q", len(f.data)) + f.digest)
    return h.digest()


def tree_logical_size(tree):
    return sum(len(as_file(n).data) for _, n in walk_tree(tree) if not isinstance(n, dict))


# ---------------------------------------------------------------------------------------------
# Building


class Built:
    """A written package: bytes, named fields and what each checksum covers."""

    def __init__(self, data, fields, layout):
        self.data = bytearray(data)
        self.fields = fields  # name -> (absolute offset, size, section)
        self.layout = layout
        self.touched = []  # (offset, size) of every mutation
        self.unfixed = False  # a mutation left a checksum stale on purpose

    def bytes(self):
        return bytes(self.data)

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.data)

    def field(self, name):
        if name not in self.fields:
            raise KeyError("no field named %r" % name)
        return self.fields[name]

    def get(self, name):
        off, size, _ = self.field(name)
        raw = bytes(self.data[off:off + size])
        return int.from_bytes(raw, "little") if size <= 8 else raw

    def names(self, prefix=""):
        return [n for n in self.fields if n.startswith(prefix)]

    def mutate(self, name, value, fix=True):
        """Sets one field. A name 'header.X' sets X in both slots. With fix, the checksums that
        cover the field are recomputed; without, they are left as they were."""
        if name.startswith("header."):
            rest = name[len("header."):]
            sections = set()
            for slot in ("header0", "header1"):
                if "%s.%s" % (slot, rest) in self.fields:
                    sections |= self._set("%s.%s" % (slot, rest), value)
        else:
            sections = self._set(name, value)
        if fix:
            self.refresh(sections)
        elif sections - {"none"}:
            self.unfixed = True
        return self

    def _set(self, name, value):
        off, size, section = self.field(name)
        if callable(value):
            value = value(self.get(name))
        self.data[off:off + size] = field_bytes(value, size)
        self.touched.append((off, size))
        return {section}

    def write_at(self, offset, data, section=None, fix=True):
        """Overwrites raw bytes (extending the file when they reach past its end)."""
        end = offset + len(data)
        if end > len(self.data):
            self.data += bytes(end - len(self.data))
        self.data[offset:end] = data
        self.touched.append((offset, len(data)))
        if fix and section:
            self.refresh({section})
        elif not fix:
            self.unfixed = True
        return self

    def append(self, data):
        self.touched.append((len(self.data), len(data)))
        self.data += data
        return self

    def truncate(self, size):
        self.touched.append((size, len(self.data) - size))
        del self.data[size:]
        return self

    def refresh(self, sections):
        """Recomputes the checksums over the named sections, then those over the results."""
        lay = self.layout
        sections = set(sections)
        if "data" in sections:
            for b in lay["blocks"]:
                if b["codec"] == 0:
                    stored = bytes(self.data[b["offset"]:b["offset"] + b["stored"]])
                    for i, c in enumerate(slice_crcs(stored)):
                        at = lay["integrity_offset"] + 4 * (b["first_check"] + i)
                        self.data[at:at + 4] = c.to_bytes(4, "little")
            sections.add("index")
        digests = []
        if "catalog" in sections:
            digests.append(("catalog_sha256", lay["catalog_offset"], lay["catalog_size"]))
        if "manifest" in sections:
            digests.append(("manifest_sha256", lay["manifest_offset"], lay["manifest_size"]))
        for name, off, size in digests:
            self._set_both(name, sha256(bytes(self.data[off:off + size])))
            sections |= {"header0", "header1"}
        if "index" in sections and lay["block_count"]:
            idx = bytes(self.data[lay["index_offset"]:lay["index_offset"] + 24 * lay["block_count"]])
            idx += bytes(self.data[lay["integrity_offset"]:
                                   lay["integrity_offset"] + lay["integrity_size"]])
            self._set_both("index_sha256", sha256(idx))
            sections |= {"header0", "header1"}
        for slot in ("header0", "header1"):
            if slot in sections and slot + ".crc" in self.fields:
                self.fix_crc(slot)
        return self

    def _set_both(self, name, value):
        for slot in ("header0", "header1"):
            if "%s.%s" % (slot, name) in self.fields:
                off, size, _ = self.fields["%s.%s" % (slot, name)]
                self.data[off:off + size] = value

    def fix_crc(self, slot):
        base = 0 if slot == "header0" else SLOT_SIZE
        crc = crc32c(bytes(self.data[base:base + 252]))
        self.data[base + 252:base + 256] = crc.to_bytes(4, "little")


def _build(pkg):
    ctx = Context()
    apps = sorted(pkg.apps, key=lambda a: (a.platform, a.id))
    for i, a in enumerate(apps):
        ctx.app_index[id(a)] = i
    for i, m in enumerate(pkg.media):
        ctx.media_index[id(m)] = i

    programs = []
    for a in apps:
        programs += sorted(a.programs, key=lambda p: p.id)
    for i, p in enumerate(programs):
        ctx.program_index[id(p)] = i

    snapshots, owners = [], []
    for ai, a in enumerate(apps):
        def key(s):
            pi = len(programs) if s.program is None else ctx.program_index[id(s.program)]
            return (pi, s.type, s.version, s.stored_content_id(), field_bytes(s.build_id or b"", 32))
        for s in sorted(a.snapshots, key=key):
            snapshots.append(s)
            owners.append(a)
    for i, s in enumerate(snapshots):
        ctx.snapshot_index[id(s)] = i

    # Manifest trees: every snapshot root, then every source-resource root.
    roots = [s.tree for s in snapshots]
    for e in pkg.extensions:
        roots += getattr(e, "source_trees", [])
    man, blocks, blob = _build_manifest(pkg, roots, ctx)

    # Identities (computed before dependencies can name them).
    identities = {}
    for s, a in zip(snapshots, owners):
        identities[id(s)] = snapshot_identity(
            a.platform, a.id, None if s.program is None else s.program.id, s.type, s.version,
            s.stored_content_id(), s.tree)

    cat = _build_catalog(pkg, ctx, apps, programs, snapshots, owners, identities)
    minor = pkg.minor if pkg.minor is not None else \
        (3 if any(e.type == EXT_SOURCES for e in pkg.extensions) else 2)
    return _assemble(pkg, minor, man, blocks, blob, cat)


def _build_manifest(pkg, roots, ctx):
    dirs, files = [], []  # dicts / File objects in index order
    file_index = {}

    def visit_dir(d):
        if id(d) in ctx.dir_index:
            return
        ctx.dir_index[id(d)] = len(dirs)
        dirs.append(d)
        for name in sorted(d, key=lambda n: n.encode("utf-8")):
            node = d[name]
            if isinstance(node, dict):
                visit_dir(node)
            else:
                if not isinstance(node, File):
                    node = File(node)
                    d[name] = node
                if id(node) not in file_index:
                    file_index[id(node)] = len(files)
                    files.append(node)

    for r in roots:
        visit_dir(r)

    pool = bytearray()
    names = {}
    entries = []  # per directory: [(name bytes, kind, target)]
    for d in dirs:
        row = []
        for name in sorted(d, key=lambda n: n.encode("utf-8")):
            node = d[name]
            b = name.encode("utf-8")
            if b not in names:
                names[b] = len(pool)
                pool += b
            if isinstance(node, dict):
                row.append((b, 1, ctx.dir_index[id(node)]))
            else:
                row.append((b, 2, file_index[id(node)]))
        entries.append(row)

    # Blocks: each file's chunks in file order.
    chunks = []  # (File, chunk bytes)
    for f in files:
        n = 1 << f.chunk_log2
        for i in range(0, len(f.data), n):
            chunks.append((f, f.data[i:i + n]))
    packed = zstd_compress([c for f, c in chunks if f.codec == "zstd"], pkg.zstd_level)
    blocks, blob = [], bytearray()
    slices = 0
    zi = 0
    for f, c in chunks:
        if f.codec == "zstd":
            stored, codec = packed[zi], 1
            zi += 1
        else:
            stored, codec = c, 0
        blob += bytes(up(len(blob), 16) - len(blob))
        blocks.append({"offset": DATA_START + len(blob), "stored": len(stored),
                       "logical": len(c), "codec": codec, "first_check": slices,
                       "crcs": slice_crcs(c)})
        slices += len(blocks[-1]["crcs"])
        blob += stored

    sec = Section("manifest")
    n_refs = len(chunks)
    hdr = {"magic": b"ZJMF", "version": 1, "header_size": 96, "directory_count": len(dirs),
           "file_count": len(files), "entry_count": sum(len(r) for r in entries),
           "block_ref_count": n_refs}
    sec.buf += bytes(96)
    pos = 96
    for key, count, size, align in (("directory_offset", len(dirs), 16, 8),
                                    ("file_offset", len(files), 64, 8),
                                    ("entry_offset", hdr["entry_count"], 24, 8),
                                    ("block_ref_offset", n_refs, 4, 4)):
        if count:
            pos = up(pos, align)
            hdr[key] = pos
            pos += count * size
    hdr["path_offset"] = up(pos, 8)
    hdr["path_size"] = len(pool)
    hdr["manifest_size"] = hdr["path_offset"] + len(pool)

    first = 0
    sec.align(8)
    for i, row in enumerate(entries):
        sec.record(L_DIR, "manifest.dir[%d]" % i, {"first": first, "count": len(row)})
        first += len(row)
    sec.align(8)
    ref = 0
    for i, f in enumerate(files):
        n = (len(f.data) + (1 << f.chunk_log2) - 1) >> f.chunk_log2
        sec.record(L_FILE, "manifest.file[%d]" % i,
                   {"size": len(f.data), "first": ref, "count": n, "chunk_log2": f.chunk_log2,
                    "digest": f.digest})
        ref += n
    sec.align(8)
    e = 0
    for row in entries:
        for b, kind, target in row:
            sec.record(L_ENTRY, "manifest.entry[%d]" % e,
                       {"name_offset": hdr["path_offset"] + names[b], "name_length": len(b),
                        "target": target, "kind": kind})
            e += 1
    sec.align(4)
    for i in range(n_refs):
        sec.record(L_BLOCKREF, "manifest.block_ref[%d]" % i, {"block": i})
    sec.align(8)
    assert len(sec.buf) == hdr["path_offset"], "manifest layout"
    if pool:
        sec.raw("manifest.path_pool", bytes(pool))
    head = Section("manifest")
    head.record(L_MAN_HDR, "manifest", hdr)
    sec.buf[0:96] = head.buf
    sec.fields = head.fields + sec.fields
    return sec, blocks, blob


def _build_catalog(pkg, ctx, apps, programs, snapshots, owners, identities):
    app_recs, prog_recs, snap_recs, loc_recs, dep_recs = [], [], [], [], []
    prog_cursor = snap_cursor = 0
    localized = []
    for ai, a in enumerate(apps):
        own = [s for s in snapshots if owners[ctx.snapshot_index[id(s)]] is a]
        t = ctx.text(a.title)
        p = ctx.text(a.publisher)
        meta = a.metadata_snapshot
        if meta is None and a.has_metadata():
            meta = next(s for s in own if s.type != 2)
        los = sorted(a.localized, key=lambda x: _tag_key(x[0]))
        opaque = [ctx.media(m) for m in a.opaque]
        if opaque and opaque != list(range(opaque[0], opaque[0] + len(opaque))):
            raise ValueError("opaque media of one application must be consecutive")
        app_recs.append({
            "id": a.id, "platform": a.platform,
            "flags": (1 if any(s.type == 0 for s in own) else 0)
            | (2 if any(s.type == 2 for s in own) else 0),
            "first_program": prog_cursor if a.programs else NO_INDEX,
            "program_count": len(a.programs), "first_snapshot": snap_cursor,
            "snapshot_count": len(own), "title_offset": t[0], "title_length": t[1],
            "publisher_offset": p[0], "publisher_length": p[1], "icon_index": ctx.media(a.icon),
            "first_localized": len(localized), "localized_count": len(los),
            "xmet_index": ctx.media(a.xmet),
            "first_opaque": opaque[0] if opaque else NO_INDEX, "opaque_count": len(opaque),
            "metadata_snapshot": NO_INDEX if meta is None else ctx.snapshot(meta)})
        localized += los
        prog_cursor += len(a.programs)
        snap_cursor += len(own)
    for pi, p in enumerate(programs):
        owner = next(a for a in apps if p in a.programs)
        mine = [ctx.snapshot_index[id(s)] for s in p.snapshots]
        prog_recs.append({
            "id": p.id, "application_index": ctx.app_index[id(owner)], "kind": p.kind,
            "flags": 1 if p.content_id else 0, "content_id": p.content_id or b"",
            "first_snapshot": min(mine) if mine else NO_INDEX, "snapshot_count": len(mine),
            "xdsc_index": ctx.media(p.xdsc)})
    for si, s in enumerate(snapshots):
        dv = ctx.text(s.display_version)
        snap_recs.append({
            "program_index": NO_INDEX if s.program is None else ctx.program_index[id(s.program)],
            "type": s.type,
            "flags": (1 if s.build_id else 0) | (2 if s.addon_title_id is not None else 0),
            "numeric_version": s.version, "root_directory": ctx.dir_index[id(s.tree)],
            "logical_size": tree_logical_size(s.tree), "display_version_offset": dv[0],
            "display_version_length": dv[1], "content_id": s.stored_content_id(),
            "first_dependency": len(dep_recs), "dependency_count": len(s.dependencies),
            "identity": identities[id(s)], "build_id": s.build_id or b""})
        for kind, dep_id, target in s.dependencies:
            dep_recs.append({"kind": kind, "flags": 1 if dep_id else 0,
                             "dependency_id": dep_id or b"",
                             "target_identity": identities[id(target)]
                             if isinstance(target, Snapshot) else target})
    for loc in localized:
        loc_recs.append(_localized(ctx, loc))

    exts = sorted(pkg.extensions, key=lambda e: (e.type, e.scope, ctx.target(e.target)))
    payloads = []
    for i, e in enumerate(exts):
        psec = Section("catalog")
        prefix = "ext[%d]" % i
        if callable(e.payload):
            e.payload(ctx, psec, prefix)
        else:
            psec.raw(prefix + ".payload", e.payload)
        payloads.append(psec)

    # Layout: header, six tables, string pool, payloads.
    sec = Section("catalog")
    sec.buf += bytes(128)
    hdr = {"magic": b"ZJCT", "version": 1, "header_size": 128,
           "application_count": len(app_recs), "program_count": len(prog_recs),
           "snapshot_count": len(snap_recs), "localized_count": len(loc_recs),
           "dependency_count": len(dep_recs), "extension_count": len(exts)}
    ext_recs = [{"type": e.type, "required": e.required, "scope": e.scope,
                 "target": ctx.target(e.target)} for e in exts]
    for key, recs, layout, name in (("application_offset", app_recs, L_APP, "app"),
                                    ("program_offset", prog_recs, L_PROGRAM, "program"),
                                    ("snapshot_offset", snap_recs, L_SNAPSHOT, "snapshot"),
                                    ("localized_offset", loc_recs, L_LOCALIZED, "localized"),
                                    ("dependency_offset", dep_recs, L_DEPENDENCY, "dependency"),
                                    ("extension_offset", ext_recs, L_EXTENSION, "extension")):
        if not recs:
            continue
        sec.align(8)
        hdr[key] = len(sec.buf)
        for i, r in enumerate(recs):
            sec.record(layout, "catalog.%s[%d]" % (name, i), r)
    sec.align(8)
    hdr["string_offset"] = len(sec.buf)
    hdr["string_size"] = len(ctx.pool)
    if ctx.pool:
        sec.raw("catalog.string_pool", bytes(ctx.pool))
    for i, psec in enumerate(payloads):
        sec.align(8)
        start = len(sec.buf)
        desc = hdr["extension_offset"] + 32 * i  # payload offset and size at 16 and 24
        sec.buf[desc + 16:desc + 24] = start.to_bytes(8, "little")
        sec.buf[desc + 24:desc + 32] = len(psec.buf).to_bytes(8, "little")
        sec.buf += psec.buf
        for name, o, size in psec.fields:
            sec.fields.append(("catalog." + name, start + o, size))
        sec.fields.append(("catalog.ext[%d].payload_bytes" % i, start, len(psec.buf)))
    hdr["catalog_size"] = len(sec.buf)
    head = Section("catalog")
    head.record(L_CAT_HDR, "catalog", hdr)
    sec.buf[0:128] = head.buf
    sec.fields = head.fields + sec.fields
    return sec


def _assemble(pkg, minor, man, blocks, blob, cat):
    fields = {}
    out = bytearray(DATA_START)
    if blocks:
        out += blob
        data_offset, data_size = DATA_START, len(blob)
        data_end = up(len(out), 16)
        for i, b in enumerate(blocks):
            fields["data.block[%d]" % i] = (b["offset"], b["stored"], "data")
    else:
        data_offset = data_size = 0
        data_end = DATA_START

    def place(sec_buf):
        start = up(len(out), 16)
        out.extend(bytes(start - len(out)))
        out.extend(sec_buf)
        return start

    out.extend(bytes(data_end - len(out)))
    lay = {"blocks": blocks, "block_count": len(blocks)}
    media_offset = media_size = 0
    if pkg.media:
        msec = Section("media")
        count = len(pkg.media)
        payload_start = 32 + 64 * count
        cursor = payload_start
        recs = []
        for m in pkg.media:
            cursor = up(cursor, 16)
            recs.append((m, cursor))
            cursor += len(m.payload)
        msec.record(L_MEDIA_HDR, "media", {"magic": b"ZJMD", "version": 1, "header_size": 32,
                                           "region_size": cursor, "record_count": count,
                                           "record_size": 64, "records_offset": 32,
                                           "payload_offset": payload_start})
        for i, (m, at) in enumerate(recs):
            msec.record(L_MEDIA_REC, "media.record[%d]" % i,
                        {"type": m.type, "stored_size": len(m.payload),
                         "logical_size": len(m.payload), "payload_offset": at,
                         "digest": m.digest})
        for i, (m, at) in enumerate(recs):
            msec.align(16)
            msec.raw("media.payload[%d]" % i, m.payload)
        media_size = len(msec.buf)
        media_offset = place(msec.buf)
        for name, o, size in msec.fields:
            fields[name] = (media_offset + o, size, "media")
        fields["media.region"] = (media_offset, media_size, "media")
    catalog_offset = place(cat.buf)
    for name, o, size in cat.fields:
        fields[name] = (catalog_offset + o, size, "catalog")
    fields["catalog.region"] = (catalog_offset, len(cat.buf), "catalog")
    manifest_offset = place(man.buf)
    for name, o, size in man.fields:
        fields[name] = (manifest_offset + o, size, "manifest")
    fields["manifest.region"] = (manifest_offset, len(man.buf), "manifest")
    index_offset = integrity_offset = integrity_size = 0
    if blocks:
        isec = Section("index")
        for i, b in enumerate(blocks):
            isec.record(L_BLOCK, "block[%d]" % i, b)
        index_offset = place(isec.buf)
        for name, o, size in isec.fields:
            fields[name] = (index_offset + o, size, "index")
        csec = Section("index")
        n = 0
        for b in blocks:
            for c in b["crcs"]:
                csec.record(L_CRC, "integrity[%d]" % n, {"crc": c})
                n += 1
        integrity_size = len(csec.buf)
        integrity_offset = place(csec.buf)
        for name, o, size in csec.fields:
            fields[name] = (integrity_offset + o, size, "index")
    lay.update(catalog_offset=catalog_offset, catalog_size=len(cat.buf),
               manifest_offset=manifest_offset, manifest_size=len(man.buf),
               index_offset=index_offset, integrity_offset=integrity_offset,
               integrity_size=integrity_size, media_offset=media_offset, media_size=media_size,
               data_offset=data_offset, data_size=data_size)
    index_bytes = bytes(out[index_offset:index_offset + 24 * len(blocks)]) + \
        bytes(out[integrity_offset:integrity_offset + integrity_size]) if blocks else b""
    hdr = {"magic": b"ZJAR", "format_major": 0, "format_minor": minor, "header_size": 256,
           "layout": 1, "feature_bits": 0, "archive_size": len(out),
           "catalog_offset": catalog_offset, "catalog_size": len(cat.buf),
           "media_offset": media_offset, "media_size": media_size, "data_offset": data_offset,
           "data_size": data_size, "manifest_offset": manifest_offset,
           "manifest_size": len(man.buf), "index_offset": index_offset,
           "block_count": len(blocks), "integrity_offset": integrity_offset,
           "integrity_size": integrity_size,
           "catalog_sha256": sha256(bytes(cat.buf)), "manifest_sha256": sha256(bytes(man.buf)),
           "index_sha256": sha256(index_bytes), "check_size": CHECK_SIZE}
    for slot, gen in enumerate(pkg.generations):
        if gen is None:
            continue
        hsec = Section("header%d" % slot)
        hsec.record(L_HEADER, "header%d" % slot, dict(hdr, generation=gen))
        crc = crc32c(bytes(hsec.buf[:252]))
        hsec.buf[252:256] = crc.to_bytes(4, "little")
        base = slot * SLOT_SIZE
        out[base:base + 256] = hsec.buf
        for name, o, size in hsec.fields:
            fields[name] = (base + o, size, "header%d" % slot)
        fields["header%d.padding" % slot] = (base + 256, SLOT_SIZE - 256, "none")
    return Built(out, fields, lay)


# ---------------------------------------------------------------------------------------------
# Command line


class PackError(Exception):
    pass


def tree_from_folder(folder, zstd_patterns, chunk_log2, prefix):
    tree = {}
    try:
        names = sorted(os.listdir(folder))
    except OSError as e:
        raise PackError("%s: cannot list the folder: %s" % (folder, e.strerror))
    for name in names:
        path = os.path.join(folder, name)
        try:
            name.encode("utf-8")
        except UnicodeEncodeError:
            raise PackError("%s: the name is not UTF-8, a package cannot hold it"
                            % os.fsencode(path).decode("utf-8", "backslashreplace"))
        if len(name.encode("utf-8")) > 4096:
            raise PackError("%s: the name is longer than 4096 bytes" % path)
        inner = prefix + "/" + name
        if os.path.isdir(path):
            tree[name] = tree_from_folder(path, zstd_patterns, chunk_log2, inner)
        elif os.path.isfile(path):
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                raise PackError("%s: cannot read: %s" % (path, e.strerror))
            codec = "zstd" if any(fnmatch.fnmatchcase(inner, p) for p in zstd_patterns) else "raw"
            tree[name] = File(data, codec=codec, chunk_log2=chunk_log2)
    return tree


def main(argv=None):
    ap = argparse.ArgumentParser(description="Packs an exefs and a romfs folder as a .zj package "
                                 "with one application, one program and one base snapshot.")
    ap.add_argument("--exefs", help="folder of the snapshot's exefs")
    ap.add_argument("--romfs", help="folder of the snapshot's romfs")
    ap.add_argument("--zstd", nargs="*", default=[], metavar="PATTERN",
                    help="paths inside the snapshot (e.g. 'romfs/*' or '*') stored compressed")
    ap.add_argument("--chunk-log2", type=int, default=16, choices=range(16, 21))
    ap.add_argument("--app-id", type=lambda s: int(s, 0), default=0x0100000000001000)
    ap.add_argument("--program-id", type=lambda s: int(s, 0), default=0x0100000000001000)
    ap.add_argument("--version", type=int, default=0, help="the snapshot's numeric version")
    ap.add_argument("--title", default=None, help="application title")
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    if not args.exefs and not args.romfs:
        ap.error("give --exefs or --romfs")
    tree = {}
    for part, folder in (("exefs", args.exefs), ("romfs", args.romfs)):
        if folder:
            if not os.path.isdir(folder):
                ap.error("%s: not a folder" % folder)
            try:
                tree[part] = tree_from_folder(folder, args.zstd, args.chunk_log2, part)
            except PackError as e:
                print("zjwrite: %s" % e, file=sys.stderr)
                return 1
    pkg = Package()
    app = pkg.app(args.app_id, title=args.title)
    prog = app.program(args.program_id)
    app.snapshot(tree, program=prog, type=0, version=args.version)
    built = pkg.build()
    try:
        built.write(args.out)
    except OSError as e:
        print("zjwrite: %s: cannot write: %s" % (args.out, e.strerror), file=sys.stderr)
        return 1
    print("%s: %d bytes" % (args.out, len(built.data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
