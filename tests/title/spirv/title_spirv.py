#!/usr/bin/env python3
"""Writes the test title's prepared shaders and its shader programs (Python standard library).

    title_spirv.py --glslang PROGRAM --glsl DIR --out TITLE/spirv --gen GEN

For every program of programs.py: compiles its GLSL (and the compute form of task and mesh
programs) with glslangValidator into GEN/glsl/, makes the console program stage it stands for (a
216-byte control section and the code, some with a program header) into GEN/programs/<name>.ctl
and <name>.code, and writes into the title's prepared folder, named by the program key (SHA-256
over the control section and the code up to the program's length):

    <key>.spv        the module
    <key>.res.json   its reflection, from the table
    <key>.cs.spv     the compute form of a task or mesh program

The fixed vertex shader of task and mesh work run as compute is named by its fixed input id.
GEN/programs.tsv lists name, stage, control path, code path and key of every program;
GEN/title_programs.h gives the tests the same and what the runtime must read back.
"""

import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from programs import PROGRAMS  # noqa: E402

CONTROL_BYTES = 216
STAGE_CODE = {"vs": 0, "ps": 1, "cs": 5, "task": 6, "mesh": 7}  # control section, byte 86
SHADER_STAGE = {"vs": 0, "ps": 4, "cs": 5, "task": 0, "mesh": 0}  # the store's stage
MESH_KIND = {"task": 1, "mesh": 2}
RES_KINDS = [("cbufs", "ubo"), ("sbufs", "sbuf"), ("textures", "tex"), ("images", "img")]
IO_TYPE = {"f": 0, "i": 1, "u": 2}
END_MARKER = 0x7918  # first half-word of the last group of a program followed by another


def fail(msg):
    sys.exit("title_spirv: " + msg)


def stream(seed, n):
    """n bytes that follow from seed."""
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(b"%s/%d" % (seed, counter)).digest()
        counter += 1
    return out[:n]


def is_header(word):
    return (word & 0x3E0) == 0x80 and (word & 0x1F) in (1, 2) and 1 <= ((word >> 10) & 0xF) <= 5


def header_bytes(seed, kind):
    h = stream(seed + b"/header", 128)
    h[0:4] = struct.pack("<I", 0x80 | 1 | (kind << 10))
    return h


def body_bytes(seed, groups):
    """Code groups of 16 bytes, none zero, none starting with the end marker."""
    b = stream(seed + b"/body", groups * 16)
    for at in range(0, len(b), 16):
        if not any(b[at:at + 16]):
            b[at] = 1
        if struct.unpack_from("<H", b, at)[0] == END_MARKER:
            b[at] ^= 1
    return b


def program_length(control, code):
    """Where the program's code ends, as the runtime finds it."""
    size = struct.unpack_from("<I", control, 68)[0]
    start = 128 if len(code) >= 4 and is_header(struct.unpack_from("<I", code, 0)[0]) else 0
    n = start
    while True:
        if n + 16 > size:
            return size
        if not any(code[n:n + 16]):
            return n
        if (n > start and struct.unpack_from("<H", code, n - 16)[0] == END_MARKER
                and is_header(struct.unpack_from("<I", code, n)[0])):
            return n
        n += 16


def make_program(p):
    """The control section and code of p, and the length the key covers."""
    seed = p["name"].encode()
    code = bytearray()
    if p.get("header"):
        code += header_bytes(seed, p["header"])
    code += body_bytes(seed, 20 + len(p["name"]))
    if not p.get("header"):
        code[0] = 0x11  # the first word must not read as a program header
    tail = p.get("tail")
    if tail == "next":
        marker = bytearray(stream(seed + b"/marker", 16))
        marker[0:2] = struct.pack("<H", END_MARKER)
        code += marker
        length = len(code)
        code += header_bytes(seed + b"/next", 2) + body_bytes(seed + b"/next", 8)
    else:
        length = len(code)
    code += bytes(16)
    if tail == "trailing":
        code += body_bytes(seed + b"/trailing", 3)
    control = bytearray(stream(seed + b"/control", CONTROL_BYTES))
    struct.pack_into("<I", control, 68, len(code))
    struct.pack_into("<H", control, 86, STAGE_CODE[p["stage"]])
    if p["stage"] == "cs":
        for at, v in zip((177, 178, 179, 182, 169), p["cs_layout"]):
            control[at] = v
    found = program_length(control, code)
    if found != length:
        fail("%s: the code should end at %d, the runtime would end it at %d" % (p["name"], length, found))
    return bytes(control), bytes(code), length


def compile_glsl(glslang, src, env, out):
    r = subprocess.run([glslang, "-V", "--quiet", "--target-env", env, "-o", out, src],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        fail("%s does not compile:\n%s" % (src, r.stdout))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def io_rows(io):
    return [(loc, IO_TYPE[t[0]], int(t[1:])) for loc, t in sorted(io.items())]


def res_rows(p):
    """The resources the store must read back, in kind order."""
    rows = []
    given = {(k, i): v for k, i, v in p.get("res", [])}
    seen = set()
    refl = p["reflection"]
    for kind_no, (key, kind) in enumerate(RES_KINDS):
        for i, o in enumerate(refl.get(key, [])):
            buffer = kind in ("ubo", "sbuf")
            r = dict(kind=kind_no, binding=o.get("binding", 0), flags=o.get("flags", 0),
                     slot=o.get("slot", -1) if buffer else -1,
                     cbuf_slot=0 if kind == "ubo" else o.get("cb_slot" if buffer else "cbuf_slot", -1),
                     handle=0 if kind == "ubo" else o.get("cb_offset" if buffer else "handle", 0),
                     count=1 if buffer else o.get("array", 1), type=0 if buffer else o.get("type", 0),
                     format="" if buffer else o.get("format", ""),
                     separate=1 if o.get("separate") else 0)
            if not buffer and "slot" not in given.get((kind, i), {}):
                fail("%s: %s %d needs the slot the store gives it" % (p["name"], kind, i))
            r.update(given.get((kind, i), {}))
            seen.add((kind, i))
            rows.append(r)
    if set(given) - seen:
        fail("%s: resources %s are not in the reflection" % (p["name"], sorted(set(given) - seen)))
    return rows


def c_str(s):
    return '"%s"' % s.replace("\\", "\\\\").replace('"', '\\"')


def header_text(progs):
    out = ["// The test title's shader programs, written by tests/title/spirv/title_spirv.py from its table.",
           "#pragma once", "", '#include "tests/pipe/title/title_program.h"', "", "namespace title_shaders {", ""]
    entries = []
    for p, info in progs:
        ident = p["name"]
        arrays = {}
        for field, rows in (("in", io_rows(p["ins"])), ("out", io_rows(p["outs"]))):
            if rows:
                out.append("inline constexpr TitleIo %s_%s[] = {%s};" % (
                    ident, field, ", ".join("{%d, %d, %d}" % r for r in rows)))
                arrays[field] = ("%s_%s" % (ident, field), len(rows))
        res = res_rows(p)
        if res:
            out.append("inline constexpr TitleRes %s_res[] = {" % ident)
            for r in res:
                out.append("    {%d, %d, %d, %d, %d, %d, %d, %d, %s, %d}," % (
                    r["kind"], r["binding"], r["slot"], r["cbuf_slot"], r["handle"], r["count"], r["type"],
                    r["flags"], c_str(r["format"]), r["separate"]))
            out.append("};")
        spec = p["reflection"].get("spec", [])
        if spec:
            out.append("inline constexpr u32 %s_spec[] = {%s};" % (
                ident, ", ".join("0x%x" % ((b << 16) | (o & 0xFFFF)) for b, o in spec)))
        if p["stage"] == "cs":
            out.append("inline constexpr u8 %s_cs_table[] = {%s};" % (ident, ", ".join(map(str, p["cs_layout"]))))
        a = p.get("answers")
        if a:
            attr = a.get("attr_type", []) + [0] * (16 - len(a.get("attr_type", [])))
            outs = a.get("out_type", []) + [0] * (8 - len(a.get("out_type", [])))
            out.append("inline constexpr GfxShaderAnswers %s_answers = {{%s}, {%s}, 0x%xull, 0x%xull};" % (
                ident, ", ".join(map(str, attr)), ", ".join(map(str, outs)), a.get("img_uint", 0),
                a.get("img_sint", 0)))
        covers = " | ".join("TITLE_" + c for c in p["covers"]) or "0"
        ins = arrays.get("in", ("nullptr", 0))
        outs_ = arrays.get("out", ("nullptr", 0))
        entries.append(
            "    {%s, %d, %d, %s, %s, %s, %s, %s, %d, %s, %d, %s, %d, %s, %d, %d, %s, %s, %s, %s}," % (
                c_str(p["name"]), SHADER_STAGE[p["stage"]], MESH_KIND.get(p["stage"], 0),
                c_str(info["control"]), c_str(info["code"]), c_str(info["key"]), c_str(info["cs_form"]),
                ins[0], ins[1], outs_[0], outs_[1],
                ("%s_res" % ident) if res else "nullptr", len(res),
                ("%s_spec" % ident) if spec else "nullptr", len(spec),
                p["reflection"].get("first_store", 0) if p["stage"] == "cs" else 0,
                ("%s_cs_table" % ident) if p["stage"] == "cs" else "nullptr",
                ("&%s_answers" % ident) if a else "nullptr", covers, c_str(p.get("pairs_with", ""))))
        out.append("")
    out.append("inline constexpr TitleProgram programs[] = {")
    out += entries
    out.append("};")
    out += ["", "}  // namespace title_shaders", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--glslang", required=True)
    ap.add_argument("--glsl", required=True, help="folder of the title's GLSL")
    ap.add_argument("--out", required=True, help="the title's prepared folder")
    ap.add_argument("--gen", required=True, help="folder for the programs and the manifest")
    args = ap.parse_args()

    for d in (args.out, args.gen):
        shutil.rmtree(d, ignore_errors=True)
    for d in (args.out, os.path.join(args.gen, "glsl"), os.path.join(args.gen, "programs")):
        os.makedirs(d)

    names = set()
    progs = []
    tsv = ["# name\tstage\tcontrol\tcode\tkey"]
    for p in PROGRAMS:
        if p["name"] in names:
            fail("two programs named %s" % p["name"])
        names.add(p["name"])
        if p["reflection"].get("stage") != p["stage"]:
            fail("%s: the reflection's stage is not the program's" % p["name"])
        module = os.path.join(args.gen, "glsl", p["name"] + ".spv")
        compile_glsl(args.glslang, os.path.join(args.glsl, p["glsl"]), p["env"], module)
        if "fixed_id" in p:
            key = p["fixed_id"].hex()
            control_path = code_path = ""
        else:
            control, code, length = make_program(p)
            key = hashlib.sha256(control + code[:length]).hexdigest()
            control_path = os.path.join(args.gen, "programs", p["name"] + ".ctl")
            code_path = os.path.join(args.gen, "programs", p["name"] + ".code")
            write(control_path, control)
            write(code_path, code)
        shutil.copyfile(module, os.path.join(args.out, key + ".spv"))
        write(os.path.join(args.out, key + ".res.json"), (json.dumps(p["reflection"], indent=2) + "\n").encode())
        cs_path = ""
        if p["stage"] in MESH_KIND:
            form = os.path.join(args.gen, "glsl", p["name"] + ".cs.spv")
            compile_glsl(args.glslang, os.path.join(args.glsl, p["cs_form"]), p["env"], form)
            cs_path = os.path.join(args.out, key + ".cs.spv")
            shutil.copyfile(form, cs_path)
        elif "cs_form" in p:
            fail("%s: only task and mesh programs have a compute form" % p["name"])
        tsv.append("\t".join((p["name"], p["stage"], control_path or "-", code_path or "-", key)))
        progs.append((p, dict(control=control_path, code=code_path, key=key, cs_form=cs_path)))
    write(os.path.join(args.gen, "programs.tsv"), ("\n".join(tsv) + "\n").encode())
    write(os.path.join(args.gen, "title_programs.h"), header_text(progs).encode())


if __name__ == "__main__":
    main()
