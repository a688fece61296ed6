#!/usr/bin/env python3
"""Writes the input each ".repeat" description of a corpus folder stands for, beside the
other inputs of a working corpus, for the fuzzers (ReplayMain.cpp expands the same
descriptions itself when the test build replays the corpus; the format is described
there).

    expand_corpus.py SOURCE_FOLDER TARGET_FOLDER
"""
import pathlib
import struct
import sys


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 >= len(text):
            out += c.encode("utf-8")
            i += 1
            continue
        e = text[i + 1]
        if e == "x" and i + 3 < len(text):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        out += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(e, e.encode("utf-8"))
        i += 2
    return bytes(out)


def expand(description):
    block = False
    text = bytearray()
    for line in description.split("\n"):
        if not line or line.startswith("#"):
            continue
        if line == "block":
            block = True
            continue
        count, _, piece = line.partition(" ")
        text += unescape(piece) * int(count)
    if not block:
        return bytes(text)
    return struct.pack("<II", 0x21324356, len(text)) + bytes(text) + b"\0"


def main():
    source, target = map(pathlib.Path, sys.argv[1:3])
    for path in sorted(source.glob("*.repeat")):
        (target / (path.stem + ".expanded")).write_bytes(expand(path.read_text(encoding="utf-8")))


if __name__ == "__main__":
    main()
