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
    """The text of a line split at each \\i: the repetition's number goes between the parts."""
    parts = [bytearray()]
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 >= len(text):
            parts[-1] += c.encode("utf-8")
            i += 1
            continue
        e = text[i + 1]
        if e == "x" and i + 3 < len(text):
            parts[-1].append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        if e == "i":
            parts.append(bytearray())
        else:
            parts[-1] += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(e, e.encode("utf-8"))
        i += 2
    return [bytes(part) for part in parts]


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
        parts = unescape(piece)
        if len(parts) == 1:
            text += parts[0] * int(count)
        else:
            for number in range(int(count)):
                text += str(number).encode("ascii").join(parts)
    if not block:
        return bytes(text)
    return struct.pack("<II", 0x21324356, len(text)) + bytes(text) + b"\0"


def main():
    source, target = map(pathlib.Path, sys.argv[1:3])
    for path in sorted(source.glob("*.repeat")):
        (target / (path.stem + ".expanded")).write_bytes(expand(path.read_text(encoding="utf-8")))


if __name__ == "__main__":
    main()
