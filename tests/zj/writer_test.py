#!/usr/bin/env python3
"""Tests of the .zj package writer (tools/zj): packages of several shapes read back through the
round-trip checker with the same trees, the record layouts and integrity primitives, the command
line, and the table of damaged packages (every row changes the bytes it names and reaches its
rule without tripping an unrelated checksum)."""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "zj"))
sys.path.insert(0, TOOLS)
import zjwrite as w  # noqa: E402
import zjcheck  # noqa: E402
import mutations  # noqa: E402

ERROR_CODES = {"io", "bounds", "unsupported", "integrity", "format", "resource_limit",
               "decompression", "not_found", "invalid_argument", "cancelled"}


def flat(tree, prefix=""):
    """{path: bytes or None} of a description tree, as the checker returns it."""
    out = {}
    for name, node in tree.items():
        path = name if not prefix else prefix + "/" + name
        if isinstance(node, dict):
            out[path] = None
            out.update(flat(node, path))
        else:
            out[path] = node.data if isinstance(node, w.File) else bytes(node)
    return out


class Primitives(unittest.TestCase):
    def test_crc32c_known_answers(self):
        for data, want in ((b"", 0), (b"123456789", 0xE3069283), (b"\0" * 32, 0x8A9136AA),
                           (b"\xff" * 32, 0x62A8AB43)):
            self.assertEqual(w.crc32c(data), want, data[:9])

    def test_slices_cover_logical_bytes(self):
        data = bytes(range(256)) * 200  # 51200 bytes: three whole slices and a short one
        crcs = w.slice_crcs(data)
        self.assertEqual(len(crcs), 4)
        self.assertEqual(crcs[3], w.crc32c(data[3 * 16384:]))

    def test_record_sizes(self):
        for layout, size in ((w.L_HEADER, 256), (w.L_MEDIA_HDR, 32), (w.L_MEDIA_REC, 64),
                             (w.L_CAT_HDR, 128), (w.L_APP, 80), (w.L_PROGRAM, 64),
                             (w.L_SNAPSHOT, 120), (w.L_LOCALIZED, 24), (w.L_DEPENDENCY, 56),
                             (w.L_EXTENSION, 32), (w.L_MAN_HDR, 96), (w.L_DIR, 16),
                             (w.L_ENTRY, 24), (w.L_FILE, 64), (w.L_BLOCK, 24),
                             (w.L_TABLE_HDR, 16), (w.L_HISTORY_HDR, 24), (w.L_HISTORY_ROW, 48),
                             (w.L_NATIVE_ROW, 16), (w.L_SOURCE_ROW, 8)):
            self.assertEqual(w.layout_size(layout), size, layout[0])

    def test_header_field_offsets(self):
        b = mutations.build_base("small")
        for name, off in (("magic", 0), ("format_minor", 6), ("header_size", 8), ("layout", 12),
                          ("archive_size", 16), ("catalog_offset", 24), ("media_offset", 40),
                          ("data_offset", 56), ("manifest_offset", 72), ("index_offset", 88),
                          ("block_count", 96), ("integrity_size", 112),
                          ("catalog_sha256", 120), ("manifest_sha256", 152),
                          ("index_sha256", 184), ("generation", 216), ("check_size", 224),
                          ("reserved", 228), ("crc", 252)):
            self.assertEqual(b.field("header0." + name)[0], off, name)
            self.assertEqual(b.field("header1." + name)[0], 4096 + off, name)
        self.assertEqual(bytes(b.data[:4]), b"ZJAR")
        self.assertEqual(struct.unpack_from("<I", b.data, 252)[0], w.crc32c(b.data[:252]))
        self.assertFalse(any(b.data[256:4096]))
        self.assertEqual(b.get("header0.data_offset"), 8192)


class Identity(unittest.TestCase):
    def test_paths_in_bytewise_order(self):
        # Files a-x and a/b and directory a: root, a, a-x, a/b.
        tree = {"a": {"b": b"1"}, "a-x": b"22"}
        got = w.snapshot_identity(0, 5, 7, 0, 3, bytes(16), tree)
        h = hashlib.sha256(b"ZJ-SNAPSHOT-ID\0" + struct.pack("<HBQQBI", 3, 0, 5, 7, 0, 3)
                           + bytes(16) + struct.pack("<I", 4))
        h.update(struct.pack("<BI", 1, 0))
        h.update(struct.pack("<BI", 1, 1) + b"a")
        h.update(struct.pack("<BI", 2, 3) + b"a-x" + struct.pack("<Q", 2) + w.sha256(b"22"))
        h.update(struct.pack("<BI", 2, 3) + b"a/b" + struct.pack("<Q", 1) + w.sha256(b"1"))
        self.assertEqual(got, h.digest())

    def test_missing_program_hashes_all_ones(self):
        tree = {"x": b""}
        a = w.snapshot_identity(1, 2, None, 2, 0, bytes(16), tree)
        b = w.snapshot_identity(1, 2, 0xFFFFFFFFFFFFFFFF, 2, 0, bytes(16), tree)
        c = w.snapshot_identity(1, 2, 0, 2, 0, bytes(16), tree)
        self.assertEqual(a, b)
        self.assertNotEqual(a, c)

    def test_checker_listing_agrees_on_tricky_names(self):
        # Names around '/' (0x2f): '-' and '.' sort before it, '0' and 'é' after.
        tree = {"a": {"b": b"1", "c": {"d": b""}}, "a-x": b"2", "a.y": b"3", "a0": b"4",
                "\u00e9": {"z": b"5"}, "ab": {}}
        pkg = w.Package()
        app = pkg.app(9)
        app.snapshot(tree, program=app.program(9))
        zjcheck.check(pkg.build().bytes())  # recomputes the identity the other way


class Shapes(unittest.TestCase):
    def roundtrip(self, pkg, trees):
        built = pkg.build()
        got = zjcheck.check(built.bytes())
        self.assertEqual(len(got.trees), len(trees))
        for g, t in zip(got.trees, trees):
            self.assertEqual(g, flat(t))
        return built, got

    def test_single_raw_snapshot(self):
        tree = {"exefs": {"main": b"m" * 100}, "romfs": {"x": bytes(20000)}}
        pkg = w.Package()
        app = pkg.app(1)
        app.snapshot(tree, program=app.program(1))
        built, got = self.roundtrip(pkg, [tree])
        self.assertEqual(got.header["format_minor"], 2)
        self.assertEqual(got.header["block_count"], 2)
        self.assertEqual(got.header["integrity_size"], 4 * 3)  # 100 bytes: 1 slice, 20000: 2

    def test_no_blocks(self):
        tree = {"exefs": {"main": b""}, "empty": {}}
        pkg = w.Package()
        app = pkg.app(1)
        app.snapshot(tree, program=app.program(1))
        built, got = self.roundtrip(pkg, [tree])
        for f in ("data_offset", "data_size", "index_offset", "integrity_offset", "block_count"):
            self.assertEqual(got.header[f], 0, f)
        self.assertEqual(got.header["media_offset"] % 16, 0)
        self.assertEqual(got.header["catalog_offset"], 8192)

    def test_large_chunks_and_zstd(self):
        one_mib = 1 << 20
        big = bytes(i * 7 % 251 for i in range(one_mib + 1))
        tree = {"big.raw": w.File(big, chunk_log2=20),
                "big.zst": w.File(big, codec="zstd", chunk_log2=20),
                "small.zst": w.File(b"abc" * 50, codec="zstd", chunk_log2=16),
                "\u00fcber": {"x": b"y"}}
        pkg = w.Package()
        app = pkg.app(1)
        app.snapshot(tree, program=app.program(1))
        built, got = self.roundtrip(pkg, [tree])
        codecs = [built.get("block[%d].codec" % i) for i in range(built.layout["block_count"])]
        logical = [built.get("block[%d].logical" % i) for i in range(len(codecs))]
        self.assertEqual(sorted(codecs), [0, 0, 0, 1, 1, 1])
        self.assertEqual(sorted(logical), [1, 1, 1, 150, one_mib, one_mib])
        for i, c in enumerate(codecs):
            stored = built.get("block[%d].stored" % i)
            if c == 1 and built.get("block[%d].logical" % i) > 1:  # repetitive data shrinks
                self.assertLess(stored, built.get("block[%d].logical" % i))
            self.assertLessEqual(stored, 1114112)
            self.assertEqual(built.get("block[%d].offset" % i) % 16, 0)

    def test_rich_package(self):
        built = mutations.build_base("rich")
        got = zjcheck.check(built.bytes())
        self.assertEqual(got.header["format_minor"], 3)
        self.assertEqual(len(got.catalog["application"]), 3)
        self.assertEqual(len(got.catalog["snapshot"]), 7)
        self.assertEqual(len(got.media), 9)
        types = sorted(e["type"] for e in got.catalog["extension"])
        self.assertEqual(types, [0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006, 0x10008,
                                 0x10008, 0x10010])
        self.assertEqual(len(got.catalog["sources"]), 3)
        self.assertIn(b"fr", got.catalog["extension"][1]["tags"])
        # The directory shared by three snapshots is one record.
        shared = [t for t in got.trees if "shared/common.bin" in t or "romfs/shared/common.bin" in t]
        self.assertEqual(len(shared), 3)
        self.assertEqual(got.manifest["files"][0]["size"], 40000)

    def test_generations(self):
        for gens in ((1, 1), (5, 2), (1, None), (None, 3)):
            pkg = mutations.base_small()
            pkg.generations = gens
            got = zjcheck.check(pkg.build().bytes())
            self.assertEqual(got.header["generation"], max(g for g in gens if g is not None))

    def test_deep_tree_limit(self):
        zjcheck.check(mutations.build_base("deep256").bytes())
        with self.assertRaisesRegex(zjcheck.CheckError, "directory depth exceeds 256"):
            zjcheck.check(mutations.build_base("deep257").bytes())


class Mutate(unittest.TestCase):
    def test_fix_recomputes_and_no_fix_keeps(self):
        base = mutations.build_base("small")
        for fix, ok in ((True, True), (False, False)):
            b = w.Built(base.data, base.fields, base.layout)
            b.mutate("catalog.app[0].id", 2, fix=fix)
            self.assertEqual(b.get("catalog.app[0].id"), 2)
            cat = b.data[b.layout["catalog_offset"]:][:b.layout["catalog_size"]]
            self.assertEqual(w.sha256(bytes(cat)) == b.get("header0.catalog_sha256"), ok)
            self.assertEqual(w.crc32c(b.data[:252]) == b.get("header0.crc"), True)
            self.assertEqual(b.data[:256] == b.data[4096:4352], True)

    def test_each_section_and_its_checksums(self):
        # (what is changed, the checksums it leaves stale when not fixed)
        cases = (
            (lambda b, fix: b.mutate("header0.generation", 3, fix), ["header0"]),
            (lambda b, fix: b.mutate("catalog.snapshot[0].numeric_version", 3, fix),
             ["catalog_sha2560", "catalog_sha2561"]),
            (lambda b, fix: b.mutate("manifest.file[0].digest", b"\x01" * 32, fix),
             ["manifest_sha2560", "manifest_sha2561"]),
            (lambda b, fix: b.mutate("block[0].reserved1", 1, fix),
             ["index_sha2560", "index_sha2561"]),
            (lambda b, fix: b.write_at(b.get("block[0].offset") + 5, b"\x99", "data", fix),
             ["slice"]),
        )
        base = mutations.build_base("rich")
        self.assertEqual(checksum_faults(base), [])
        for i, (change, stale) in enumerate(cases):
            for fix in (True, False):
                with self.subTest(case=i, fix=fix):
                    b = w.Built(base.data, base.fields, base.layout)
                    change(b, fix)
                    self.assertNotEqual(b.bytes(), base.bytes())
                    self.assertEqual(checksum_faults(b), [] if fix else stale)
                    self.assertEqual(b.unfixed, not fix)

    def test_header_name_sets_both_slots(self):
        b = mutations.build_base("small")
        b.mutate("header.format_minor", 7)
        self.assertEqual((b.get("header0.format_minor"), b.get("header1.format_minor")), (7, 7))
        b.mutate("header0.generation", 9)
        self.assertEqual((b.get("header0.generation"), b.get("header1.generation")), (9, 1))
        self.assertEqual(w.crc32c(b.data[:252]), b.get("header0.crc"))

    def test_unknown_field_is_refused(self):
        with self.assertRaises(KeyError):
            mutations.build_base("small").mutate("catalog.app[5].id", 1)


def checksum_faults(b):
    """Names of the checksums that no longer agree with the bytes they cover."""
    lay, d = b.layout, b.data
    faults = []
    for slot in (0, 1):
        page = bytes(d[4096 * slot:4096 * (slot + 1)])
        if len(page) < 4096 or w.crc32c(page[:252]) != int.from_bytes(page[252:256], "little") \
                or any(page[256:]):
            faults.append("header%d" % slot)
    for field, off, size in (("catalog_sha256", lay["catalog_offset"], lay["catalog_size"]),
                             ("manifest_sha256", lay["manifest_offset"], lay["manifest_size"])):
        for slot in (0, 1):
            if w.sha256(bytes(d[off:off + size])) != b.get("header%d.%s" % (slot, field)):
                faults.append("%s%d" % (field, slot))
    if lay["block_count"]:
        idx = bytes(d[lay["index_offset"]:lay["index_offset"] + 24 * lay["block_count"]]) + \
            bytes(d[lay["integrity_offset"]:lay["integrity_offset"] + lay["integrity_size"]])
        for slot in (0, 1):
            if w.sha256(idx) != b.get("header%d.index_sha256" % slot):
                faults.append("index_sha256%d" % slot)
        for blk in lay["blocks"]:
            if blk["codec"] == 0:
                stored = bytes(d[blk["offset"]:blk["offset"] + blk["stored"]])
                for k, c in enumerate(w.slice_crcs(stored)):
                    at = lay["integrity_offset"] + 4 * (blk["first_check"] + k)
                    if int.from_bytes(d[at:at + 4], "little") != c:
                        faults.append("slice")
    return faults


class Table(unittest.TestCase):
    # Rows whose expected message is about content, not a checksum, and rows that damage a
    # checksum only as a side effect of what they test.
    CONTENT_INTEGRITY = {"identity_mismatch", "file_digest_changes_identity"}
    DAMAGE_AS_SIDE_EFFECT = {"archive_too_short"}

    def test_rows_are_well_formed(self):
        self.assertGreater(len(mutations.ROWS), 150)
        for r in mutations.ROWS:
            self.assertIn(r.code, ERROR_CODES, r.name)
            self.assertIn(r.stage, ("open", "mount", "read"), r.name)
            self.assertIn(r.base, mutations.BASES, r.name)
            self.assertTrue(r.message and "\t" not in r.message, r.name)
            for k in r.options:
                self.assertTrue(k.startswith("max_"), r.name)

    def test_every_row_changes_what_it_names(self):
        for r in mutations.ROWS:
            with self.subTest(row=r.name):
                base = mutations.build_base(r.base)
                b = r.build()
                if not r.options and r.base not in ("deep257",):
                    self.assertNotEqual(b.bytes(), base.bytes())
                    self.assertTrue(b.touched)
                for off, size in b.touched:
                    if off + size <= len(base.data) and off + size <= len(b.data) and size:
                        self.assertNotEqual(b.data[off:off + size], base.data[off:off + size],
                                            "range %d+%d unchanged" % (off, size))

    def test_rows_reach_their_rule_past_the_checksums(self):
        for r in mutations.ROWS:
            with self.subTest(row=r.name):
                b = r.build()
                faults = checksum_faults(b)
                if r.name in self.DAMAGE_AS_SIDE_EFFECT:
                    continue
                if r.code == "integrity" and r.name not in self.CONTENT_INTEGRITY:
                    self.assertTrue(faults, "an integrity row leaves every checksum intact")
                else:
                    self.assertEqual(faults, [])
                    self.assertFalse(b.unfixed)

    def test_option_rows_and_deep_base_fail_in_the_checker_only_by_their_rule(self):
        # Rows that change no byte rely on a reader option or on their base alone.
        for r in mutations.ROWS:
            if r.options:
                zjcheck.check(r.build().bytes())
        with self.assertRaisesRegex(zjcheck.CheckError, "directory depth"):
            zjcheck.check(mutations.ROW_BY_NAME["depth_257"].build().bytes())

    def test_rows_the_checker_also_refuses(self):
        # The checker knows a subset of the rules; where it does, it names the same cause.
        for name in ("trailing_byte", "catalog_sha", "manifest_sha", "index_sha",
                     "integrity_not_packed", "media_record_count_zero", "app_keys_duplicate",
                     "duplicate_identity", "extensions_duplicate", "languages_trailing",
                     "catalog_trailing", "minor_2_with_sources", "entries_duplicate",
                     "block_first_check", "integrity_longer", "raw_slice_crc",
                     "logical_size_mismatch", "identity_mismatch", "directory_cycle",
                     "file_repeated_in_snapshot", "media_trailing", "data_trailing",
                     "chunk_wrong_logical_length"):
            r = mutations.ROW_BY_NAME[name]
            with self.subTest(row=name):
                with self.assertRaises(zjcheck.CheckError) as e:
                    zjcheck.check(r.build().bytes())
                if name not in ("directory_cycle", "integrity_longer", "data_trailing"):
                    self.assertEqual(str(e.exception), r.message)


class Accepted(unittest.TestCase):
    def test_valid_packages_check_from_the_slot_named(self):
        for v in mutations.VALID:
            with self.subTest(package=v.name):
                b = v.build()
                data = bytearray(b.data)
                # Blank the slot the reader must not use; what is left checks clean.
                chosen = [s for s in (0, 1) if b.get("header%d.generation" % s) == v.generation
                          and w.crc32c(data[4096 * s:4096 * s + 252]) == b.get("header%d.crc" % s)
                          and not any(data[4096 * s + 256:4096 * (s + 1)])]
                self.assertTrue(chosen)
                other = 1 - chosen[0]
                data[4096 * other:4096 * (other + 1)] = bytes(4096)
                got = zjcheck.check(bytes(data))
                self.assertEqual(got.header["generation"], v.generation)

    def test_fallback_packages_damage_only_the_newer_slot(self):
        for v in mutations.VALID:
            if v.base != "twogen" or v.name == "newer_slot":
                continue
            with self.subTest(package=v.name):
                base = mutations.build_base("twogen")
                b = v.build()
                self.assertEqual(b.data[:4096], base.data[:4096])
                self.assertEqual(b.data[8192:], base.data[8192:])
                self.assertNotEqual(b.data[4096:8192], base.data[4096:8192])
                with self.assertRaises(zjcheck.CheckError):
                    zjcheck.check(b.bytes())


class CommandLine(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable] + list(args), capture_output=True, text=True)

    def test_pack_folders(self):
        with tempfile.TemporaryDirectory() as tmp:
            exefs = os.path.join(tmp, "exefs")
            romfs = os.path.join(tmp, "romfs", "data")
            os.makedirs(exefs)
            os.makedirs(romfs)
            files = {"exefs/main": os.urandom(70000), "exefs/sdk": b"sdk",
                     "romfs/data/text.txt": b"lap " * 9000, "romfs/top.bin": b""}
            for path, data in files.items():
                with open(os.path.join(tmp, path), "wb") as f:
                    f.write(data)
            out = os.path.join(tmp, "t.zj")
            r = self.run_tool(os.path.join(TOOLS, "zjwrite.py"), "--exefs", exefs, "--romfs",
                              os.path.join(tmp, "romfs"), "--zstd", "romfs/*", "--out", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                raw = f.read()
            got = zjcheck.check(raw)
            tree = got.trees[0]
            for path, data in files.items():
                self.assertEqual(tree[path], data, path)
            self.assertEqual(got.catalog["snapshot"][0]["type"], 0)
            self.assertNotEqual(got.catalog["snapshot"][0]["program_index"], w.NO_INDEX)
            blocks = got.header["block_count"]
            codecs = [raw[got.header["index_offset"] + 24 * i + 16] for i in range(blocks)]
            self.assertEqual(sorted(codecs), [0, 0, 0, 1])  # 2 + 1 raw, 1 zstd, 0 for empty
            r = self.run_tool(os.path.join(TOOLS, "zjcheck.py"), out)
            self.assertEqual(r.returncode, 0, r.stdout)

    def test_name_that_is_not_utf8_is_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            romfs = os.path.join(tmp, "romfs")
            os.makedirs(romfs)
            with open(os.path.join(os.fsencode(romfs), b"bad\xffname"), "wb") as f:
                f.write(b"x")
            out = os.path.join(tmp, "x.zj")
            r = self.run_tool(os.path.join(TOOLS, "zjwrite.py"), "--romfs", romfs, "--out", out)
            self.assertEqual(r.returncode, 1)
            self.assertIn("bad\\xffname: the name is not UTF-8", r.stderr)
            self.assertFalse(os.path.exists(out))

    def test_missing_folder_is_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            missing = os.path.join(tmp, "nope")
            r = self.run_tool(os.path.join(TOOLS, "zjwrite.py"), "--romfs", missing, "--out",
                              os.path.join(tmp, "x.zj"))
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(missing, r.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "x.zj")))

    def test_table_tool(self):
        r = self.run_tool(os.path.join(TOOLS, "mutations.py"), "--list")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), len(mutations.ROWS))
        name, stage, code, message, options = lines[0].split("\t")
        self.assertEqual((name, code, message), ("archive_too_short", "bounds",
                                                 "archive is shorter than its header area"))
        self.assertEqual(json.loads(options), {})
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "row.zj")
            r = self.run_tool(os.path.join(TOOLS, "mutations.py"), "--write", "catalog_sha", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), mutations.ROW_BY_NAME["catalog_sha"].build().bytes())
            r = self.run_tool(os.path.join(TOOLS, "mutations.py"), "--write", "no_such_row", out)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("no_such_row", r.stderr)


@unittest.skipUnless(os.environ.get("KZV_TITLE_DIR"), "KZV_TITLE_DIR names the built test title")
class Title(unittest.TestCase):
    """The test title packs as one base snapshot that holds every file of its folders."""

    def test_pack_title(self):
        title = os.environ["KZV_TITLE_DIR"]
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "title.zj")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "zjwrite.py"),
                                "--exefs", os.path.join(title, "exefs"),
                                "--romfs", os.path.join(title, "romfs"),
                                "--zstd", "romfs/*", "--out", out], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                got = zjcheck.check(f.read())
        tree = got.trees[0]
        want = {}
        for part in ("exefs", "romfs"):
            root = os.path.join(title, part)
            for d, dirs, files in os.walk(root):
                rel = os.path.relpath(d, title).replace(os.sep, "/")
                if rel != part:
                    want[rel] = None
                for name in files:
                    with open(os.path.join(d, name), "rb") as f:
                        want[rel + "/" + name] = f.read()
        want["exefs"] = want["romfs"] = None
        self.assertEqual(set(tree), set(want))
        for path, data in want.items():
            self.assertEqual(tree[path], data, path)
        self.assertIn("exefs/main", tree)


if __name__ == "__main__":
    unittest.main()
