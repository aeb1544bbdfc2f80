#!/usr/bin/env python3
"""Makes the UI text tables (one C++ source per language) from the text lists in this folder.

Usage: gen_ui_text.py IDS_HEADER LIST_DIR OUT_DIR

IDS_HEADER is ui/text/ui_text_ids.h (the ids and their values), LIST_DIR holds one list per
language (<code>.txt), OUT_DIR receives ui_text_<code>.cpp, each defining text_<code>.

A list holds one text a line: the id, one or more blanks, the UTF-8 text. Lines that are empty or
begin with '#' are skipped. Escapes in a text: \\n line feed, \\t tab, \\s blank, \\\\ backslash.
An id a translation leaves out shows in English.

The lists are checked before anything is written; every fault is reported as
"FILE:LINE: cause" and the run ends with status 1:
  - every id is known, given once, with a non-empty text in valid UTF-8;
  - English has every id;
  - every translation has the same ids: all but the ones it leaves to English (KEPT_ENGLISH);
  - the language names are the same in every list;
  - a translation has the same printf conversions, in the same order, as English.
"""

import os
import re
import sys

# The languages in the order of the lookup's rows.
LANGS = ["en", "ja", "fr", "de", "it", "es", "nl", "pt", "pt-BR", "ru", "zh-Hans", "zh-Hant", "ko",
         "es-419", "ca", "gl", "eu", "pl", "tr", "uk", "th"]
COUNT = 600

# Ids that every translation leaves to English: the advanced-graphics tab and the DLSS, frame
# generation and Reflex rows, the version line, the keyboard row, the update offer's title and
# button, and the launcher, theme, hint and colour rows.
KEPT_ENGLISH = set(range(9, 44)) | {53, 68} | set(range(88, 92)) | {94} | set(range(97, 112)) | \
    {176, 177, 552, 553} | set(range(566, 590))
LANG_NAMES = range(306, 327)

CONVERSION = re.compile(
    r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*)?)?(?:hh|h|ll|l|j|z|t|L)?[diouxXeEfFgGaAcsp])")


class Fault(Exception):
    pass


def read_ids(path):
    ids = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*(UI_[A-Z0-9_]+)\s*=\s*(\d+),", line)
            if m and int(m.group(2)) < COUNT and m.group(1) not in ("UI_MENU_FIRST", "UI_MENU_LAST_ID",
                                                                      "UI_MENU_LANGNAME_LAST"):
                ids[m.group(1)] = int(m.group(2))
    if sorted(ids.values()) != list(range(COUNT)):
        raise Fault(f"{path}: the ids are not exactly 0 to {COUNT - 1}")
    return ids


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(text):
            raise Fault(f"{where}: a backslash ends the text")
        e = text[i + 1]
        if e not in "nts\\":
            raise Fault(f"{where}: unknown escape \\{e}")
        out.append({"n": "\n", "t": "\t", "s": " ", "\\": "\\"}[e])
        i += 2
    return "".join(out)


def conversions(text):
    """The printf conversions of a text in order; a '%' that starts none is a fault (None)."""
    found = []
    i = 0
    while True:
        j = text.find("%", i)
        if j < 0:
            return found
        m = CONVERSION.match(text, j)
        if not m:
            return None
        found.append(m.group(0))
        i = m.end()


def read_list(path, ids, faults):
    """The texts of one list by id value; faults are appended as 'FILE:LINE: cause'."""
    texts = {}
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        faults.append(f"{path}: cannot read: {e.strerror}")
        return texts
    for n, line in enumerate(raw.split(b"\n"), 1):
        where = f"{path}:{n}"
        line = line.rstrip(b"\r")
        try:
            line = line.decode("utf-8")
        except UnicodeDecodeError as e:
            faults.append(f"{where}: not UTF-8 (byte {e.start + 1})")
            continue
        if not line.strip() or line.startswith("#"):
            continue
        m = re.match(r"(\S+)[ \t]+(.*)$", line)
        if not m:
            faults.append(f"{where}: an id without a text")
            continue
        key, body = m.group(1), m.group(2).rstrip(" \t")
        if not body:
            faults.append(f"{where}: an id without a text")
            continue
        if key not in ids:
            faults.append(f"{where}: unknown id {key}")
            continue
        try:
            text = unescape(body, where)
        except Fault as e:
            faults.append(str(e))
            continue
        if any(ord(c) < 0x20 and c not in "\n\t" for c in text):
            faults.append(f"{where}: a control character in the text of {key}")
            continue
        v = ids[key]
        if v in texts:
            faults.append(f"{where}: {key} is given twice (first on line {texts[v][1]})")
            continue
        if conversions(text) is None:
            faults.append(f"{where}: a '%' that starts no printf conversion in {key} (write %% for a percent sign)")
            continue
        texts[v] = (text, n)
    return texts


def check(lists, names, files, faults):
    en = lists["en"]
    for v in range(COUNT):
        if v not in en:
            faults.append(f"{files['en']}: {names[v]} has no English text")
    want = set(range(COUNT)) - KEPT_ENGLISH
    for lang in LANGS[1:]:
        texts, path = lists[lang], files[lang]
        for v in sorted(want - texts.keys()):
            faults.append(f"{path}: {names[v]} is not translated")
        for v in sorted(texts.keys() - want):
            faults.append(f"{path}:{texts[v][1]}: {names[v]} stays English in every language: leave it out")
        for v in sorted(texts.keys() & en.keys()):
            text, line = texts[v]
            if v in LANG_NAMES and text != en[v][0]:
                faults.append(f"{path}:{line}: the language name {names[v]} differs from English "
                              f"({text!r}, English {en[v][0]!r})")
            mine, theirs = conversions(text), conversions(en[v][0])
            if mine is not None and theirs is not None and mine != theirs:
                faults.append(f"{path}:{line}: {names[v]} has the conversions {' '.join(mine) or 'none'}, "
                              f"English {' '.join(theirs) or 'none'}")


def c_literal(text):
    out = ['"']
    for b in text.encode("utf-8"):
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif b == 0x0A:
            out.append("\\n")
        elif b == 0x09:
            out.append("\\t")
        elif b == 0x3F:
            out.append("?")
        elif b < 0x80:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    out.append('"')
    return "".join(out)


def symbol(lang):
    return "text_" + lang.replace("-", "_").lower()


def write(out_dir, lang, texts, names):
    body = [f"// Made by i18n/gen_ui_text.py from i18n/{lang}.txt: do not edit.",
            '#include "ui/text/ui_text_int.h"', "",
            f"extern const char *const {symbol(lang)}[UI_TEXT_COUNT] = {{"]
    for v in range(COUNT):
        body.append(f"    /* {names[v]} */ {c_literal(texts[v][0]) if v in texts else 'nullptr'},")
    body.append("};")
    path = os.path.join(out_dir, f"ui_text_{lang.replace('-', '_').lower()}.cpp")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(body) + "\n")
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    ids_path, list_dir, out_dir = argv[1:]
    try:
        ids = read_ids(ids_path)
    except (OSError, Fault) as e:
        print(f"gen_ui_text: {e}", file=sys.stderr)
        return 1
    names = {v: k for k, v in ids.items()}
    faults, lists, files = [], {}, {}
    for lang in LANGS:
        files[lang] = os.path.join(list_dir, f"{lang}.txt")
        lists[lang] = read_list(files[lang], ids, faults)
    if not faults:
        check(lists, names, files, faults)
    if faults:
        for f in faults[:200]:
            print(f"gen_ui_text: {f}", file=sys.stderr)
        if len(faults) > 200:
            print(f"gen_ui_text: ... and {len(faults) - 200} more", file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    for lang in LANGS:
        write(out_dir, lang, lists[lang], names)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
