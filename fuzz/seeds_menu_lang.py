#!/usr/bin/env python3
"""Seeds of fuzz_menu_lang: real system locale names, alone and behind KZV_MENU_LANG values.

Usage: seeds_menu_lang.py OUT_DIR
"""
import os
import sys

LOCALES = ["pt-BR", "pt-PT", "pt_BR.UTF-8", "es-ES", "es-MX", "es-419", "es-US", "es_AR", "es",
           "zh-Hans-CN", "zh-Hant-TW", "zh-HK", "zh-MO", "zh-SG", "zh_CN.UTF-8", "ja-JP", "ko-KR",
           "de-DE", "fr-CA", "ca-ES", "gl-ES", "eu-ES", "uk-UA", "ru-RU", "pl-PL", "tr-TR", "th-TH",
           "nl-NL", "it-IT", "en-US", "en_GB.UTF-8", "sv-SE", "fil-PH", "C", "POSIX", ""]
SETTINGS = ["", "pt-BR", "PT-BR", "french", "zh-Hant", "es-419", "th"]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    n = 0
    for loc in LOCALES:
        with open(os.path.join(out, f"locale-{n:02d}"), "wb") as f:
            f.write(loc.encode())
        n += 1
    for s in SETTINGS:
        for loc in ("de-DE", "es-AR", ""):
            with open(os.path.join(out, f"setting-{n:02d}"), "wb") as f:
                f.write(s.encode() + b"\0" + loc.encode())
            n += 1


if __name__ == "__main__":
    main()
