#!/usr/bin/env python3
"""Fails when a numbered text of the program has no entry in the shipped English file.

Every call that passes a text id and its German text - tr(13577, "..."),
message(text_id(44, 7), "..."), tr_text(language, text_id(41, 1), "...") - is found in
the sources; its section and key are looked up in the language file the way the program
does (sections in increasing order, an entry line beginning with the key). Prints each
missing one as path:line [key] section n "German" and exits 1 when there is one. Texts
that only some windows show are caught here as well as by the desktop translation walk.

Usage: check_english_texts.py SOURCE_DIR LANGUAGE_FILE
"""
import pathlib
import re
import sys

CALL = re.compile(r'(?<![\w.])(?:(\d{3,})u?|text_id\(\s*(\d+)\s*,\s*(\d+)(?:\s*,\s*(\d+))?'
                  r'(?:\s*,\s*(\d+))?\s*\))\s*,\s*"((?:[^"\\]|\\.)*)"')
SECTION = re.compile(r"\[(\d+)_")


def read_sections(path):
    lines = [line for line in pathlib.Path(path).read_bytes().decode("cp1252").splitlines()
             if line.strip()]
    starts, position = {}, 0
    for number in range(1, 255):
        found = next((i for i in range(position, len(lines))
                      if lines[i].startswith(f"[{number}_")), None)
        if found is None:
            break
        starts[number] = position = found + 1
    return lines, starts


def key_of(text_id):
    key, rest = str((text_id >> 8) & 255), text_id >> 16
    while rest:
        key += "." + str(rest & 255)
        rest >>= 8
    return f"[{key}]"


def has_entry(lines, starts, text_id):
    section = text_id & 255
    if section not in starts:
        return False
    key = key_of(text_id)
    for line in lines[starts[section]:]:
        if SECTION.match(line):
            return False
        if line.startswith(key):
            return len(line) > len(key)
    return False


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, language_file = pathlib.Path(sys.argv[1]), sys.argv[2]
    lines, starts = read_sections(language_file)
    missing = 0
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        text = path.read_text(encoding="utf-8")
        for m in CALL.finditer(text):
            if m.group(1):
                text_id = int(m.group(1))
            else:
                parts = [int(g) if g else 0 for g in m.group(2, 3, 4, 5)]
                text_id = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24
            if text_id < 256 or has_entry(lines, starts, text_id):
                continue
            line = text.count("\n", 0, m.start()) + 1
            print(f'{path}:{line}: {key_of(text_id)} section {text_id & 255} "{m.group(6)}"')
            missing += 1
    if missing:
        print(f"{missing} numbered texts have no English entry", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
