#!/usr/bin/python3
"""Writes the hand-made files of the fuzz corpus: small valid WAVs of every format the
cabinet reader takes (seeds), the inputs that once failed (regressions) and the preset
and state-block seeds taken from the repository. The files are kept in the repository;
run this again only to re-create them, from the repository root:
    /usr/bin/python3 tests/fuzz/make_corpus.py
Inputs tools/run-fuzzers.sh found (finding-fuzzed-*) are copies of its findings.
The state-block seed of a fresh engine is written by the state target's replay build:
    ZELVO_FUZZ_WRITE_STATE=tests/fuzz/corpus/state/seed-engine-state.bin \
        build/tests/fuzz/fuzz_state tests/fuzz/corpus/state/seed-factory-1-as-block.bin
"""
import math
import os
import shutil
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")


def write(folder, name, data):
    os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
    with open(os.path.join(ROOT, folder, name), "wb") as f:
        f.write(data)


def chunk(name, body, declared=None):
    size = len(body) if declared is None else declared
    return name + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def fmt_body(tag, channels, rate, bits, extensible_guid=None, mask=0):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extensible_guid is not None:
        body += struct.pack("<HHI", 22, bits, mask) + extensible_guid
    return body


def samples(bits, is_float, channels, frames):
    out = b""
    for i in range(frames):
        for c in range(channels):
            v = 0.5 * math.exp(-i / 8.0) * math.cos(i * 0.7 + c)
            if is_float:
                out += struct.pack("<f", v)
            elif bits == 8:
                out += struct.pack("<B", int(round(v * 127)) + 128)
            elif bits == 16:
                out += struct.pack("<h", int(round(v * 32767)))
            elif bits == 24:
                out += struct.pack("<i", int(round(v * 8388607)))[:3]
            else:
                out += struct.pack("<i", int(round(v * 2147483647)))
    return out


def riff(chunks, declared=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if declared is None else declared) + body


def wav_seeds():
    frames = 24
    for bits in (8, 16, 24, 32):
        write("wav", "seed-pcm%d-mono.wav" % bits, riff([chunk(b"fmt ", fmt_body(1, 1, 48000, bits)), chunk(b"data", samples(bits, False, 1, frames))]))
    write("wav", "seed-float32-stereo.wav", riff([chunk(b"fmt ", fmt_body(3, 2, 44100, 32)), chunk(b"data", samples(32, True, 2, frames))]))
    write("wav", "seed-extensible-pcm24-quad.wav",
          riff([chunk(b"fmt ", fmt_body(0xfffe, 4, 96000, 24, PCM_GUID, 0x33)), chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 4) + b"zk\0\0"),
                chunk(b"data", samples(24, False, 4, frames))]))
    write("wav", "seed-extensible-float-mono.wav", riff([chunk(b"fmt ", fmt_body(0xfffe, 1, 8000, 32, FLOAT_GUID, 4)), chunk(b"data", samples(32, True, 1, frames))]))
    data = samples(16, False, 2, frames)
    ds64 = struct.pack("<QQQI", 0, len(data), frames, 0)
    body = b"WAVE" + chunk(b"ds64", ds64) + chunk(b"fmt ", fmt_body(1, 2, 48000, 16)) + chunk(b"data", data, 0xffffffff)
    ds64 = struct.pack("<QQQI", len(body), len(data), frames, 0)
    body = b"WAVE" + chunk(b"ds64", ds64) + chunk(b"fmt ", fmt_body(1, 2, 48000, 16)) + chunk(b"data", data, 0xffffffff)
    write("wav", "seed-rf64-pcm16-stereo.wav", b"RF64" + struct.pack("<I", 0xffffffff) + body)


def wav_findings():
    # An extensible header (60 bytes, no data) claiming 25,700 channels.
    fmt = fmt_body(0xfffe, 1, 48000, 16, PCM_GUID, 0x3)
    fmt = fmt[:2] + struct.pack("<H", 25700) + fmt[4:]
    write("wav", "finding-extensible-25700-channels.wav", riff([chunk(b"fmt ", fmt)]))
    # 164 bytes whose data chunk claims 1.7 GB.
    write("wav", "finding-data-claims-1.7GB.wav",
          riff([chunk(b"fmt ", fmt_body(1, 1, 44100, 16)), chunk(b"data", samples(16, False, 1, 60), 0x65000000)], 0x65000024))


def block(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return struct.pack("<iI", 0x21324356, len(data) + 1) + data + b"\0"


def xml_findings():
    hidden = 3000
    documents = {
        "finding-pi-then-text-hang": b"<Vantorel><?p?>x</Vantorel>",
        "finding-comment-in-start-tag-hides-nesting": b'<Vantorel<!--"-->>' + b"<a>" * hidden + b"</a>" * hidden + b"</Vantorel>",
        "finding-invalid-utf8-at-end": b"<Vantorel>\xe8",
        "finding-character-reference-cut-off": b"<Vantorel>&#x",
        "finding-number-overflows-exponent": b'<Vantorel><PARAM id="eq1" value="1e9999999999"/></Vantorel>',
    }
    for name, text in documents.items():
        write("state", name + ".bin", block(text))
        write("preset", name + ".preset", text)


def copies():
    # A factory preset's tree as a host would store it (one line, in a state block).
    text = open(os.path.join(REPO, "resources", "presets", "1.preset"), "rb").read()
    text = b" ".join(line.strip() for line in text.split(b"\n")[1:] if line.strip())
    write("state", "seed-factory-1-as-block.bin", block(text))
    for name in ("1.preset", "10.preset", "20.preset"):
        shutil.copy(os.path.join(REPO, "resources", "presets", name), os.path.join(ROOT, "preset", "seed-factory-" + name))
    golden = open(os.path.join(REPO, "tests", "presets", "fixtures", "Golden.preset"), "rb").read()
    write("preset", "seed-golden.preset", golden)
    for name in ("trainer_linear_10_identity.nam", "lstm.nam", "wavenet.nam"):
        shutil.copy(os.path.join(REPO, "tests", "nam", "models", name), os.path.join(ROOT, "model", "seed-" + name))
    for name in ("linear_bias.nam", "convnet_plain.nam", "lstm_h3.nam", "wavenet_classic.nam", "container_mixed.nam"):
        shutil.copy(os.path.join(REPO, "tests", "nam", "fixtures", name), os.path.join(ROOT, "model", "seed-fixture-" + name))


if __name__ == "__main__":
    for folder in ("wav", "model", "state", "preset"):
        os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
    wav_seeds()
    wav_findings()
    xml_findings()
    copies()
