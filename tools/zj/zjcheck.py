#!/usr/bin/env python3
"""Reads a .zj package back and checks its structure, checksums and identities.

A test aid for the writer: it walks what the writer produced from the bytes alone (header
slots, packed tail, Media region, Catalog tables and extensions, Manifest, blocks with their
slice CRCs, snapshot identities) and returns the file trees, so a test can compare them with
what it packed. It is not the runtime's reader and checks fewer rules than the reader does.

  zjcheck.py FILE.zj      prints one line per snapshot, or the first problem found.
"""
import hashlib
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zjwrite as w  # noqa: E402  (record layouts and the integrity primitives)


class CheckError(Exception):
    pass


def need(cond, message):
    if not cond:
        raise CheckError(message)


def up(x, a):
    return (x + a - 1) // a * a


def zstd_decode(frame):
    # The frame header must declare the content size (single-segment or explicit size field).
    need(len(frame) >= 6 and frame[:4] == b"\x28\xb5\x2f\xfd", "zstd block is not a zstd frame")
    fhd = frame[4]
    fcs_flag = fhd >> 6
    single = (fhd >> 5) & 1
    need(fcs_flag != 0 or single, "zstd frame does not declare its content size")
    r = subprocess.run(["zstd", "-d", "-q", "-c"], input=bytes(frame), capture_output=True)
    need(r.returncode == 0, "zstd block does not decode")
    return r.stdout


def utf8_ok(b):
    if not b or b"\0" in b:
        return False
    try:
        b.decode("utf-8", errors="strict")  # Python's decoder rejects overlongs and surrogates
    except UnicodeDecodeError:
        return False
    return True


class Checked:
    pass


def check(data, verify_identities=True):
    """Checks a package; returns a Checked with .header, .catalog tables, .trees (a list of
    {path: bytes} per snapshot, directories as None) and .identities (recomputed)."""
    data = bytes(data)
    need(len(data) >= 8192, "archive is shorter than its header area")
    slots = []
    for s in (0, 1):
        page = data[s * 4096:(s + 1) * 4096]
        if page[:4] != b"ZJAR":
            continue
        crc = int.from_bytes(page[252:256], "little")
        if w.crc32c(page[:252]) == crc and not any(page[256:]):
            slots.append(w.unpack(w.L_HEADER, page))
    need(slots, "no header page has a valid CRC-32C and padding")
    if len(slots) == 2 and slots[0]["generation"] == slots[1]["generation"]:
        need(data[:256] == data[4096:4352],
             "both header slots are valid with the same generation but differ")
    h = max(slots, key=lambda x: x["generation"])
    need(h["format_major"] == 0 and h["format_minor"] in (2, 3) and h["header_size"] == 256,
         "unsupported ZJ identity or version")
    need(h["layout"] == 1 and h["feature_bits"] == 0, "unsupported ZJ header layout or feature bits")
    need(h["check_size"] == 16384 and not any(h["reserved"]), "invalid check size")
    need(h["archive_size"] == len(data), "archive size differs from the file")

    out = Checked()
    out.header = h
    blocks = h["block_count"]
    regions = []
    if h["media_size"]:
        regions.append(("Media region", h["media_offset"], h["media_size"]))
    regions.append(("Catalog", h["catalog_offset"], h["catalog_size"]))
    regions.append(("Manifest", h["manifest_offset"], h["manifest_size"]))
    if blocks:
        need(h["data_offset"] == 8192 and h["data_size"], "Data region fields")
        regions.append(("hot block index", h["index_offset"], 24 * blocks))
        regions.append(("integrity table", h["integrity_offset"], h["integrity_size"]))
        pos = up(8192 + h["data_size"], 16)
    else:
        need(not (h["data_offset"] or h["data_size"] or h["index_offset"]
                  or h["integrity_offset"] or h["integrity_size"]), "empty block fields")
        pos = 8192
    need(not any(data[8192 + h["data_size"]:pos]) if blocks else True, "nonzero alignment padding")
    for name, off, size in regions:
        need(off == up(pos, 16), name + " is not at its packed tail offset")
        need(not any(data[pos:off]), "nonzero alignment padding")
        need(off + size <= len(data), name + " range is invalid")
        pos = off + size
    need(pos == len(data), "archive has trailing or unaccounted bytes")

    cat = data[h["catalog_offset"]:h["catalog_offset"] + h["catalog_size"]]
    man = data[h["manifest_offset"]:h["manifest_offset"] + h["manifest_size"]]
    need(hashlib.sha256(cat).digest() == h["catalog_sha256"], "Catalog SHA-256 mismatch")
    need(hashlib.sha256(man).digest() == h["manifest_sha256"], "Manifest SHA-256 mismatch")
    index = data[h["index_offset"]:h["index_offset"] + 24 * blocks] + \
        data[h["integrity_offset"]:h["integrity_offset"] + h["integrity_size"]]
    if blocks:
        need(hashlib.sha256(index).digest() == h["index_sha256"], "index_sha256 mismatch")

    media = _check_media(data, h)
    out.media = media
    out.catalog = _check_catalog(cat, h, len(media))
    out.manifest, logical = _check_manifest(man, data, h, index, blocks)
    out.trees, out.identities = _check_snapshots(out.catalog, out.manifest, man, logical,
                                                 verify_identities)
    return out


def tree_identities(data):
    """The identities of the snapshots as their trees in the Manifest make them, from the
    first slot's header, without checking checksums, blocks or the stored identities."""
    data = bytes(data)
    h = w.unpack(w.L_HEADER, data)
    cat = data[h["catalog_offset"]:h["catalog_offset"] + h["catalog_size"]]
    man = data[h["manifest_offset"]:h["manifest_offset"] + h["manifest_size"]]
    catalog = _check_catalog(cat, h, 1 << 16)
    manifest, _ = _check_manifest(man, data, h, None, 0)
    return _check_snapshots(catalog, manifest, man, None, False)[1]


def _check_media(data, h):
    if not h["media_size"]:
        need(h["media_offset"] == 0, "absent Media region has nonzero offset")
        return []
    base = h["media_offset"]
    mh = w.unpack(w.L_MEDIA_HDR, data, base)
    n = mh["record_count"]
    need(mh["magic"] == b"ZJMD" and mh["version"] == 1 and mh["header_size"] == 32
         and mh["region_size"] == h["media_size"] and 1 <= n <= 65535
         and mh["record_size"] == 64 and mh["reserved"] == 0 and mh["records_offset"] == 32
         and mh["payload_offset"] == 32 + 64 * n, "invalid Media region header")
    cursor = mh["payload_offset"]
    recs = []
    for i in range(n):
        r = w.unpack(w.L_MEDIA_REC, data, base + 32 + 64 * i)
        need(1 <= r["type"] <= 5 and r["stored_size"] == r["logical_size"]
             and 1 <= r["stored_size"] <= 0x4000000 and r["payload_offset"] == up(cursor, 16)
             and not r["reserved0"] and not r["reserved1"], "invalid media descriptor")
        need(not any(data[base + cursor:base + r["payload_offset"]]), "nonzero alignment padding")
        cursor = r["payload_offset"] + r["stored_size"]
        need(cursor <= mh["region_size"], "media payload range is invalid")
        r["payload"] = data[base + r["payload_offset"]:base + cursor]
        recs.append(r)
    need(cursor == mh["region_size"], "Media region has trailing or missing bytes")
    return recs


def _table_walk(buf, start, tables, what):
    """tables: (offset, count, record size, alignment); checks the packed order and padding."""
    pos = start
    for off, count, size, align in tables:
        if not count:
            need(off == 0, "empty %s table has nonzero offset" % what)
            continue
        at = up(pos, align)
        need(at <= len(buf), "%s table alignment exceeds section" % what)
        need(not any(buf[pos:at]), "nonzero %s table padding" % what)
        need(off == at and at + count * size <= len(buf), "%s table offset or %s is invalid"
             % (what, "size" if what == "Catalog" else "range"))
        pos = at + count * size
    return pos


def _check_catalog(cat, h, media_count):
    need(len(cat) >= 128, "invalid ZjCatalogHeader")
    c = w.unpack(w.L_CAT_HDR, cat)
    need(c["magic"] == b"ZJCT" and c["version"] == 1 and c["header_size"] == 128
         and c["catalog_size"] == len(cat) and not c["reserved0"] and not c["reserved1"]
         and not any(c["reserved2"]), "invalid ZjCatalogHeader")
    record_tables = [("application", w.L_APP, 80), ("program", w.L_PROGRAM, 64),
                     ("snapshot", w.L_SNAPSHOT, 120), ("localized", w.L_LOCALIZED, 24),
                     ("dependency", w.L_DEPENDENCY, 56), ("extension", w.L_EXTENSION, 32)]
    pos = _table_walk(cat, 128, [(c[n + "_offset"], c[n + "_count"], s, 8)
                                 for n, _, s in record_tables], "Catalog")
    tables = {}
    for name, layout, size in record_tables:
        tables[name] = [w.unpack(layout, cat, c[name + "_offset"] + i * size)
                        for i in range(c[name + "_count"])]
    at = up(pos, 8)
    need(not any(cat[pos:at]), "nonzero string-pool padding")
    need(c["string_offset"] == at and at + c["string_size"] <= len(cat),
         "Catalog string pool range is invalid")
    pool = cat[at:at + c["string_size"]]

    def text(off, length, maximum):
        if off == w.NO_INDEX:
            need(length == 0, "absent text with a length")
            return None
        need(1 <= length <= maximum and off + length <= len(pool) and
             utf8_ok(pool[off:off + length]), "invalid text reference")
        return pool[off:off + length].decode()

    for a in tables["application"]:
        a["title"] = text(a["title_offset"], a["title_length"], 4096)
        a["publisher"] = text(a["publisher_offset"], a["publisher_length"], 4096)
        for k in ("icon_index", "xmet_index"):
            need(a[k] == w.NO_INDEX or a[k] < media_count, "application media reference is out of range")
    keys = [(a["platform"], a["id"]) for a in tables["application"]]
    need(keys == sorted(set(keys)), "application keys are not sorted and unique")
    pkeys = [(p["application_index"], p["id"]) for p in tables["program"]]
    need(pkeys == sorted(set(pkeys)), "program rows are not sorted")
    for loc in tables["localized"]:
        loc["language"] = text(loc["language_offset"], loc["language_length"], 63)
        loc["title"] = text(loc["title_offset"], loc["title_length"], 4096)
    idents = [s["identity"] for s in tables["snapshot"]]
    need(all(any(i) for i in idents), "zero snapshot identity")
    need(len(set(idents)) == len(idents), "duplicate snapshot identity")
    owners = [None] * len(tables["snapshot"])
    for ai, a in enumerate(tables["application"]):
        for s in range(a["first_snapshot"], a["first_snapshot"] + a["snapshot_count"]):
            owners[s] = ai
    need(None not in owners, "snapshot owner or display version is invalid")
    for s, o in zip(tables["snapshot"], owners):
        s["owner"] = o
        s["display_version"] = text(s["display_version_offset"], s["display_version_length"], 256)

    # Extensions: sorted descriptors, packed payloads.
    end = at + c["string_size"]
    prev = None
    sources = []
    for e in tables["extension"]:
        key = (e["type"], e["scope"], e["target"])
        need(prev is None or key > prev, "extensions are duplicate or unsorted")
        prev = key
        start = up(end, 8)
        need(not any(cat[end:start]), "nonzero extension padding")
        need(e["payload_offset"] == start and start + e["payload_size"] <= len(cat),
             "extension payload range is invalid")
        p = cat[start:start + e["payload_size"]]
        e["payload"] = p
        end = start + e["payload_size"]
        if e["type"] == w.EXT_SOURCES:
            hdr = w.unpack(w.L_TABLE_HDR, p)
            need(hdr["magic"] == b"ZJSR" and len(p) == 16 + 8 * hdr["row_count"],
                 "invalid source resource table")
            for i in range(hdr["row_count"]):
                r = w.unpack(w.L_SOURCE_ROW, p, 16 + 8 * i)
                sources.append((e["target"], r["kind"], r["root"]))
        elif e["type"] == w.EXT_LANGUAGES:
            n = int.from_bytes(p[:2], "little")
            q, tags = 2, []
            for _ in range(n):
                ln = p[q]
                tags.append(p[q + 1:q + 1 + ln])
                q += 1 + ln
            need(q == len(p), "language extension has trailing bytes")
            need(tags == sorted(set(tags)), "language extension tags are invalid or unsorted")
            e["tags"] = tags
        elif e["type"] == w.EXT_REGIONS:
            n = int.from_bytes(p[:2], "little")
            need(len(p) == 2 + 2 * n, "regions extension count or size is invalid")
            codes = [p[2 + 2 * i:4 + 2 * i] for i in range(n)]
            need(codes == sorted(set(codes)), "region codes are invalid or unsorted")
    need(end == len(cat), "Catalog has unaccounted trailing bytes")
    need((h["format_minor"] == 3) == bool(sources), "format version disagrees with source resources")
    tables["sources"] = sources
    tables["pool"] = pool
    return tables


def _check_manifest(man, data, h, index, blocks):
    need(len(man) >= 96, "invalid ZjManifestHeader")
    m = w.unpack(w.L_MAN_HDR, man)
    need(m["magic"] == b"ZJMF" and m["version"] == 1 and m["header_size"] == 96
         and m["manifest_size"] == len(man) and not any(m["reserved"]), "invalid ZjManifestHeader")
    need(1 <= m["directory_count"], "Manifest count or path pool exceeds format limits")
    pos = _table_walk(man, 96, [(m["directory_offset"], m["directory_count"], 16, 8),
                                (m["file_offset"], m["file_count"], 64, 8),
                                (m["entry_offset"], m["entry_count"], 24, 8),
                                (m["block_ref_offset"], m["block_ref_count"], 4, 4)], "Manifest")
    at = up(pos, 8)
    need(not any(man[pos:at]), "nonzero path-pool padding")
    need(m["path_offset"] == at and at + m["path_size"] == len(man),
         "Manifest path pool range or trailing bytes are invalid")
    dirs = [w.unpack(w.L_DIR, man, m["directory_offset"] + 16 * i) for i in range(m["directory_count"])]
    files = [w.unpack(w.L_FILE, man, m["file_offset"] + 64 * i) for i in range(m["file_count"])]
    entries = [w.unpack(w.L_ENTRY, man, m["entry_offset"] + 24 * i) for i in range(m["entry_count"])]
    refs = [int.from_bytes(man[m["block_ref_offset"] + 4 * i:m["block_ref_offset"] + 4 * i + 4], "little")
            for i in range(m["block_ref_count"])]
    cursor = 0
    for d in dirs:
        need(d["first"] == cursor and not d["reserved"], "invalid directory record or entry range")
        prev = None
        for e in entries[d["first"]:d["first"] + d["count"]]:
            need(e["kind"] in (1, 2) and 1 <= e["name_length"] <= 4096,
                 "invalid directory entry descriptor")
            need(e["name_offset"] >= at and e["name_offset"] + e["name_length"] <= len(man),
                 "path component lies outside path pool")
            name = man[e["name_offset"]:e["name_offset"] + e["name_length"]]
            need(utf8_ok(name) and b"/" not in name and b"\\" not in name
                 and name not in (b".", b".."), "invalid path component")
            need(prev is None or name > prev, "directory entries are duplicate or unsorted")
            need(e["target"] < (len(dirs) if e["kind"] == 1 else len(files)),
                 "directory entry target is out of range")
            e["name"] = name
            prev = name
        cursor += d["count"]
    need(cursor == len(entries), "directory ranges do not cover entry table")
    cursor = 0
    for f in files:
        n = (f["size"] + (1 << f["chunk_log2"]) - 1) >> f["chunk_log2"]
        need(16 <= f["chunk_log2"] <= 20 and f["count"] == n and f["first"] == cursor,
             "file block-reference range/count mismatch")
        cursor += n
    need(cursor == len(refs), "file records do not cover block-reference table")

    tables = {"dirs": dirs, "files": files, "entries": entries, "refs": refs}
    if index is None:
        return tables, None

    # Blocks, their slice CRCs and the decoded (logical) bytes.
    logical = []
    prev_end = h["data_offset"]
    slices = 0
    crcs = index[24 * blocks:]
    need(len(crcs) == h["integrity_size"], "integrity table length")
    for i in range(blocks):
        b = w.unpack(w.L_BLOCK, index, 24 * i)
        need(b["codec"] in (0, 1) and 1 <= b["logical"] <= 1 << 20
             and 1 <= b["stored"] <= 1114112 and b["offset"] % 16 == 0
             and not b["reserved0"] and not b["reserved1"], "invalid hot block descriptor")
        need(b["offset"] >= up(prev_end, 16) and b["offset"] + b["stored"] <= 8192 + h["data_size"],
             "block data offsets overlap or are misaligned")
        need(not any(data[prev_end:b["offset"]]), "nonzero Data padding")
        need(b["first_check"] == slices, "block first_check is not the running slice count")
        stored = data[b["offset"]:b["offset"] + b["stored"]]
        if b["codec"] == 0:
            need(b["stored"] == b["logical"], "RAW block sizes differ")
            body = stored
        else:
            body = zstd_decode(stored)
            need(len(body) == b["logical"], "zstd block decodes to the wrong size")
        for k, o in enumerate(range(0, len(body), 16384)):
            want = int.from_bytes(crcs[4 * (slices + k):4 * (slices + k) + 4], "little")
            need(w.crc32c(body[o:o + 16384]) == want, "block slice CRC-32C mismatch")
        slices += (len(body) + 16383) // 16384
        logical.append(body)
        prev_end = b["offset"] + b["stored"]
    need(prev_end == h["data_offset"] + h["data_size"] if blocks else True,
         "Data section has trailing or missing bytes")
    need(h["integrity_size"] == 4 * slices, "integrity size disagrees with the block slices")
    for f in files:
        for i in range(f["count"]):
            r = refs[f["first"] + i]
            need(r < blocks, "block reference names a missing block")
            need(len(logical[r]) == min(1 << f["chunk_log2"], f["size"] - (i << f["chunk_log2"])),
                 "referenced block has the wrong logical chunk length")
    return {"dirs": dirs, "files": files, "entries": entries, "refs": refs}, logical


def _file_bytes(manifest, logical, fi):
    f = manifest["files"][fi]
    return b"".join(logical[manifest["refs"][f["first"] + i]] for i in range(f["count"]))


def _check_snapshots(catalog, manifest, man, logical, verify_identities):
    dirs, entries = manifest["dirs"], manifest["entries"]
    apps, programs = catalog["application"], catalog["program"]
    trees, identities = [], []
    for s in catalog["snapshot"]:
        need(s["root_directory"] < len(dirs), "snapshot root directory is out of range")
        tree = {}
        nodes = []  # (path, kind, file index)
        seen_dirs = set()

        def visit(di, prefix, depth):
            need(di not in seen_dirs, "directory cycle or repeated directory in snapshot")
            need(depth <= 256, "directory depth exceeds 256")
            seen_dirs.add(di)
            d = dirs[di]
            for e in entries[d["first"]:d["first"] + d["count"]]:
                path = e["name"] if not prefix else prefix + b"/" + e["name"]
                nodes.append((path, e["kind"], e["target"]))
                if e["kind"] == 1:
                    tree[path.decode()] = None
                    visit(e["target"], path, depth + 1)
                else:
                    tree[path.decode()] = None if logical is None else \
                        _file_bytes(manifest, logical, e["target"])
        visit(s["root_directory"], b"", 0)
        fidx = [n[2] for n in nodes if n[1] == 2]
        need(len(fidx) == len(set(fidx)), "file record is repeated within a snapshot")
        size = sum(manifest["files"][i]["size"] for i in fidx)
        need(size == s["logical_size"], "snapshot logical size mismatch")
        app = apps[s["owner"]]
        pid = 0xFFFFFFFFFFFFFFFF if s["program_index"] == w.NO_INDEX else \
            programs[s["program_index"]]["id"]
        hsh = hashlib.sha256(b"ZJ-SNAPSHOT-ID\0" + struct.pack(
            "<HBQQBI", 3, app["platform"], app["id"], pid, s["type"], s["numeric_version"]))
        hsh.update(s["content_id"] + struct.pack("<I", len(nodes) + 1))
        hsh.update(struct.pack("<BI", 1, 0))
        for path, kind, target in _canonical_order(dirs, entries, s["root_directory"]):
            hsh.update(struct.pack("<BI", kind, len(path)) + path)
            if kind == 2:
                f = manifest["files"][target]
                hsh.update(struct.pack("<Q", f["size"]) + f["digest"])
        identities.append(hsh.digest())
        need(not verify_identities or hsh.digest() == s["identity"], "snapshot identity mismatch")
        trees.append(tree)
    return trees, identities


def _canonical_order(dirs, entries, root):
    """Nodes below root in ascending bytewise order of their paths, listed the way the format
    describes it: each entry as a node, each subdirectory again as its subtree (name + '/')."""
    out = []

    def emit(di, prefix):
        d = dirs[di]
        items = []
        for e in entries[d["first"]:d["first"] + d["count"]]:
            items.append((e["name"], 0, e))
            if e["kind"] == 1:
                items.append((e["name"] + b"/", 1, e))
        items.sort(key=lambda it: (it[0], it[1]))
        for key, subtree, e in items:
            path = e["name"] if not prefix else prefix + b"/" + e["name"]
            if subtree:
                emit(e["target"], path)
            else:
                out.append((path, e["kind"], e["target"]))
    emit(root, b"")
    return out


def main(argv):
    if len(argv) != 2:
        print("usage: zjcheck.py FILE.zj", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        c = check(data)
    except CheckError as e:
        print("%s: %s" % (argv[1], e))
        return 1
    for i, t in enumerate(c.trees):
        s = c.catalog["snapshot"][i]
        print("snapshot %d: type %d version %d, %d nodes" % (i, s["type"], s["numeric_version"],
                                                             len(t)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
