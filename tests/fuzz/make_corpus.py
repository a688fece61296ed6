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
The seeds at the limits of outside XML start from that state, and the dictionaries
(state.dict, preset.dict) take the parameter IDs from engine/ParameterLayout.cpp, so run
this again when either changes.
"""
import math
import os
import re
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


# Outside XML's limits (presets/UntrustedXml.h).
MAX_BYTES = 1024 * 1024
MAX_DEPTH = 8
MAX_ELEMENTS = 4096
MAX_ATTRIBUTES = 8192
MAX_ATTRIBUTES_PER_ELEMENT = 1024

# Stands for the repetition's number in a run, \i in a .repeat description.
NUMBER = b"\0number\0"

DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>'
# Children a parameter ignores (type, value, id): the engine writes its own value over
# them. Parameters whose value's text is long (0.01 is "0.009999999776482582").
NON_FINITE_CHILDREN = [(kind, value, identifier) for value in (b"nan", b"inf", b"-inf", b"1e39") for kind in (b"PARAM", b"Other")
                       for identifier in (b"reverb", b"delay feedback", b"noise gate", b"eq2")]
# The root properties a host restore adds when they are missing.
RESTORE_ADDS = [(b"lastPresetButton", b"0"), (b"lastBottomButton", b"0"), (b"size", b"0.75")]


def engine_state():
    """The root attributes and PARAM children of a fresh engine's saved state."""
    data = open(os.path.join(ROOT, "state", "seed-engine-state.bin"), "rb").read()
    text = data[8:data.index(b"\0", 8)]
    root = re.search(rb"<Vantorel([^>]*)>", text).group(1)
    return re.findall(rb' ([^=]+)="([^"]*)"', root), re.findall(rb'<PARAM id="([^"]*)" value="([^"]*)"/>', text)


def attribute(name, *value, quote=b'"'):
    """One attribute as runs (count, piece); the value is runs too."""
    return [(1, b" " + name + b"=" + quote)] + list(value) + [(1, quote)]


def numbered_attributes(count):
    """count attributes of distinct names (x0, x1, ...) and empty values."""
    return [(count, b" x" + NUMBER + b'=""')]


def length_of(runs):
    total = 0
    for count, piece in runs:
        total += count * len(piece.replace(NUMBER, b""))
        if NUMBER in piece:
            total += piece.count(NUMBER) * sum(len(str(number)) for number in range(count))
    return total


def expand(runs):
    out = bytearray()
    for count, piece in runs:
        if NUMBER in piece:
            for number in range(count):
                out += piece.replace(NUMBER, str(number).encode("ascii"))
        else:
            out += piece * count
    return bytes(out)


def document(form, root_attributes, children):
    """A state's text as runs: form "block" is the one line of a host state block, "file"
    the layout of a saved preset (JUCE's default: CR LF, children indented by two, root
    attributes wrapped once a line passes 60 bytes), so that a seed's own save is no
    larger than the seed. Each child is runs; its first run (count times) gets the
    indentation."""
    file = form == "file"
    runs = [(1, DECLARATION + (b"\r\n\r\n" if file else b" ") + b"<Vantorel")]
    line = 0
    for item in root_attributes:
        if file and line > 60:
            runs.append((1, b"\r\n" + b" " * len(b"<Vantorel")))
            line = 0
        runs += item
        line += sum(count * len(piece) for count, piece in item)
    if not children:
        runs.append((1, b"/>"))
    else:
        runs.append((1, b">"))
        for child in children:
            (count, piece), rest = child[0], child[1:]
            runs.append((count, (b"\r\n  " if file else b"") + piece))
            runs += rest
        runs.append((1, (b"\r\n" if file else b"") + b"</Vantorel>"))
    if file:
        runs.append((1, b"\r\n"))
    return runs


def engine_document(form, complete=True, replace=None, extra_root=(), parameters=True, param_runs=None, extra_children=(),
                    renamed=None):
    """The engine's own saved state with changes. complete: with the root properties a
    host restore adds, so that the state saves as it came. replace: attribute name to the
    attribute's runs. param_runs: parameter ID to runs inside its PARAM child (after id
    and value). renamed: parameter ID to the id its PARAM child has instead. A preset file's name (a factory preset's) is no shorter than the name the
    preset target saves it under, "Fuzzed again", so its save is no larger either."""
    root, params = engine_state()
    values = dict(root)
    if form == "file":
        values[b"presetName"] = b"1. Singularity"
    names = [name for name, _ in root]
    if complete:
        names += [name for name, value in RESTORE_ADDS if name not in values]
        values.update((name, value) for name, value in RESTORE_ADDS if name not in values)
    replace = replace or {}
    items = [replace.get(name) or attribute(name, (1, values[name])) for name in names]
    items += list(extra_root)
    children = []
    if parameters:
        for identifier, value in params:
            written = (renamed or {}).get(identifier, identifier)
            children.append([(1, b'<PARAM id="' + written + b'" value="' + value + b'"')]
                            + list((param_runs or {}).get(identifier, [])) + [(1, b"/>")])
    children += list(extra_children)
    return document(form, items, children)


def escape_repeat(piece):
    out = ""
    for byte in piece:
        c = chr(byte)
        if c == "\\":
            out += "\\\\"
        elif c in "\r\n\t":
            out += {"\r": "\\r", "\n": "\\n", "\t": "\\t"}[c]
        elif 0x20 <= byte < 0x7f:
            out += c
        else:
            out += "\\x%02X" % byte
    return out.replace("\\x00number\\x00", "\\i")


def write_input(target, name, runs, comment):
    """A state block (state) or a preset file (preset); a ".repeat" description when the
    input is larger than 8 KB."""
    text = expand(runs)
    assert name.startswith(("seed-", "finding-")), name
    if len(text) <= 8192:
        write(target, name + (".bin" if target == "state" else ".preset"), block(text) if target == "state" else text)
        return
    lines = ["# " + line for line in comment.split("\n")]
    lines += ["# %d bytes of text." % len(text)]
    if target == "state":
        lines.append("block")
    # One line per run of many, the rest in lines of about 100 bytes broken between
    # elements or before an attribute.
    merged = []
    for count, piece in runs:
        if merged and count == 1 and merged[-1][0] == 1 and NUMBER not in piece + merged[-1][1]:
            merged[-1] = (1, merged[-1][1] + piece)
        else:
            merged.append((count, piece))
    for count, piece in merged:
        if count != 1:
            lines.append("%d %s" % (count, escape_repeat(piece)))
            continue
        line = b""
        for token in re.split(rb"(?<=>)|(?= [\w:]+=[\"'])", piece):
            if line and len(line) + len(token) > 100:
                lines.append("1 " + escape_repeat(line))
                line = b""
            line += token
        if line:
            lines.append("1 " + escape_repeat(line))
    write(target, name + ".repeat", ("\n".join(lines) + "\n").encode("ascii"))


def padded_to(size, build):
    """build(n) for the largest n whose text is at most size bytes (n is the number of
    bytes of the padding, which may move a preset's line breaks)."""
    n = size - length_of(build(0))
    for _ in range(8):
        missing = size - length_of(build(n))
        if missing == 0:
            break
        n += missing
    while length_of(build(n)) > size:
        n -= 1
    return build(n)


def limit_inputs(form):
    """The seeds at each limit of outside XML, one below and one beyond it (refused), and
    the inputs within every limit whose state saves beyond one: findings, as its next
    restore refuses the whole state. name: (runs, comment)."""
    _, params = engine_state()
    base_attributes = len(engine_state()[0]) + len(RESTORE_ADDS) + 2 * len(params)
    base_elements = 1 + len(params)
    inputs = {}

    def add(name, runs, comment):
        inputs[name] = (runs, comment)

    # Attributes on one element: a PARAM child with its id and value.
    for count, suffix in ((MAX_ATTRIBUTES_PER_ELEMENT - 1, ""), (MAX_ATTRIBUTES_PER_ELEMENT, ""), (MAX_ATTRIBUTES_PER_ELEMENT + 1, "-refused")):
        add("seed-limit-%d-attributes-on-one-element%s" % (count, suffix),
            engine_document(form, param_runs={b"amp gain": numbered_attributes(count - 2)}),
            "The engine's state whose PARAM \"amp gain\" holds %d attributes." % count)
    add("seed-limit-%d-attributes-on-complete-root" % MAX_ATTRIBUTES_PER_ELEMENT,
        engine_document(form, extra_root=[numbered_attributes(MAX_ATTRIBUTES_PER_ELEMENT - len(engine_state()[0]) - len(RESTORE_ADDS))]),
        "The engine's state whose root holds %d attributes, among them every one a restore\nwould add: it saves as it came." % MAX_ATTRIBUTES_PER_ELEMENT)
    add("finding-%d-attributes-on-root-restore-adds-more" % (MAX_ATTRIBUTES_PER_ELEMENT - 1),
        engine_document(form, complete=False, extra_root=[numbered_attributes(MAX_ATTRIBUTES_PER_ELEMENT - 1 - len(engine_state()[0]))]),
        "The engine's state whose root holds %d attributes but not the ones a host restore\n(or a preset load) adds, so the restored state holds more than %d on one element and\nits next restore refuses it." % (MAX_ATTRIBUTES_PER_ELEMENT - 1, MAX_ATTRIBUTES_PER_ELEMENT))

    # Attributes in all: children of 1,000 attributes each.
    def spread(count):
        children = []
        while count > 0:
            children.append([(1, b"<Extra")] + numbered_attributes(min(count, 1000)) + [(1, b"/>")])
            count -= min(count, 1000)
        return children
    for total, suffix in ((MAX_ATTRIBUTES - 1, ""), (MAX_ATTRIBUTES, ""), (MAX_ATTRIBUTES + 1, "-refused")):
        add("seed-limit-%d-attributes%s" % (total, suffix), engine_document(form, extra_children=spread(total - base_attributes)),
            "The engine's state with children of up to 1,000 attributes: %d attributes in all." % total)
    add("finding-%d-attributes-restore-adds-more" % MAX_ATTRIBUTES,
        engine_document(form, complete=False, extra_children=spread(MAX_ATTRIBUTES - base_attributes + len(RESTORE_ADDS))),
        "%d attributes in all, without the root properties a host restore (or a preset load)\nadds: the restored state holds more and its next restore refuses it." % MAX_ATTRIBUTES)

    add("finding-%d-attributes-param-id-misspelt" % MAX_ATTRIBUTES,
        engine_document(form, extra_children=spread(MAX_ATTRIBUTES - base_attributes), renamed={b"p4 state": b"p4$state"}),
        "%d attributes in all, one PARAM's id misspelt (found by the state target from the\nseed of %d): the parameter state adds a PARAM child for the parameter no child\nnames, 2 attributes more, and the next restore refuses the state." % (MAX_ATTRIBUTES, MAX_ATTRIBUTES))

    # Elements.
    for total, suffix in ((MAX_ELEMENTS - 1, ""), (MAX_ELEMENTS, ""), (MAX_ELEMENTS + 1, "-refused")):
        add("seed-limit-%d-elements%s" % (total, suffix), engine_document(form, extra_children=[[(total - base_elements, b"<Extra/>")]]),
            "The engine's state with empty children: %d elements in all." % total)
    add("finding-%d-children-no-param" % (MAX_ELEMENTS - 1),
        engine_document(form, parameters=False, extra_children=[[(MAX_ELEMENTS - 1, b"<Extra/>")]]),
        "A root with %d empty children and no PARAM: the parameter state adds one PARAM child\nper parameter, so the restored state holds more than %d elements and its next restore\nrefuses it." % (MAX_ELEMENTS - 1, MAX_ELEMENTS))

    # Depth, the root counting as 1.
    for depth, suffix in ((MAX_DEPTH - 1, ""), (MAX_DEPTH, ""), (MAX_DEPTH + 1, "-refused")):
        add("seed-limit-depth-%d%s" % (depth, suffix),
            engine_document(form, extra_children=[[(1, b"<Extra>" * (depth - 2) + b"<Extra/>" + b"</Extra>" * (depth - 2))]]),
            "The engine's state with a child nesting %d deep." % depth)

    # Size: the text of the block, or the file.
    def notes(n):
        return engine_document(form, extra_root=[attribute(b"notes", (n, b"A"))])
    for size, suffix in ((MAX_BYTES - 1, "minus-1"), (MAX_BYTES, ""), (MAX_BYTES + 1, "plus-1-refused")):
        add("seed-limit-1mb" + ("-" + suffix if suffix else ""), padded_to(size, notes),
            "The engine's state with an unknown property of letters: %d bytes, which it saves\nas it came." % size)
    add("finding-1mb-restore-adds-properties",
        padded_to(MAX_BYTES, lambda n: engine_document(form, complete=False, extra_root=[attribute(b"notes", (n, b"A"))])),
        "1 MB without the root properties a host restore (or a preset load) adds: the restored\nstate saves beyond 1 MB and its next restore refuses it.")
    if form == "file":
        add("finding-1mb-one-line-preset-saves-indented",
            padded_to(MAX_BYTES, lambda n: engine_document("block", extra_root=[attribute(b"notes", (n, b"A"))])),
            "A preset of 1 MB on one line (as a host stores it): saved as a preset, with line\nbreaks and indentation, it is larger than 1 MB and does not load again.")
    # Children naming a parameter with a value it ignores, bound or not: the engine
    # writes the parameter's own value over each, up to 20 bytes where 3 or 4 came.
    def non_finite(count, padding=0):
        children = []
        for k, (kind, value, identifier) in enumerate(NON_FINITE_CHILDREN):
            repeats = count // len(NON_FINITE_CHILDREN) + (1 if k < count % len(NON_FINITE_CHILDREN) else 0)
            children.append([(repeats, b"<" + kind + b' id="' + identifier + b'" value="' + value + b'"/>')])
        return engine_document(form, extra_root=[attribute(b"notes", (padding, b"A"))] if padding else (), extra_children=children)
    # A preset file's layout adds 4 bytes to each child: the same saved size either way.
    line_breaks = 0 if form == "file" else 4 * 3900
    add("finding-3900-non-finite-values-rewritten-wider",
        padded_to(1000 * 1000 - line_breaks, lambda n: non_finite(3900, n)),
        "3,900 children naming parameters with nan, inf, -inf or 1e39, PARAM and another\ntype, in 1 MB less the widest properties the engine writes later: the engine writes\neach parameter's value over them, 15 bytes more each, and the next restore refused\nthe state while only the child a parameter binds to was counted.")
    add("seed-3900-non-finite-values-within-limits",
        padded_to(905 * 1000 - line_breaks, lambda n: non_finite(3900, n)),
        "3,900 children naming parameters with nan, inf, -inf or 1e39 in as much as saves\nwithin 1 MB once the engine has written its values over them.")
    add("seed-1000-non-finite-values", non_finite(1000),
        "1,000 children naming parameters with nan, inf, -inf or 1e39, PARAM and another type.")
    add("seed-600kb-unknown-attribute", engine_document(form, extra_root=[attribute(b"notes", (600 * 1024, b"A"))]),
        "The engine's state with 600 KB of letters in an unknown property.")

    # Characters JUCE's writer spells longer than they came.
    def path(*value, quote=b'"'):
        return {b"presetPath": attribute(b"presetPath", *value, quote=quote)}
    add("finding-400kb-e-acute-in-property", engine_document(form, replace=path((200 * 1024, b"\xc3\xa9"))),
        "400 KB of e-acute (2 bytes each) in a property: saved as \"&#233;\" (6 bytes each),\n1.2 MB, which the next restore refuses.")
    # The saved text is the input with each e-acute 4 bytes longer (and a preset's name,
    # which the preset target's save replaces, 2 bytes shorter).
    shorter = 2 if form == "file" else 0
    long_path = length_of(engine_document(form, replace=path((1000, b"\xc3\xa9"))))
    fitting = (MAX_BYTES - long_path + 2 * 1000 + shorter) // len(b"&#233;")
    add("seed-e-acute-saves-within-1mb", engine_document(form, replace=path((fitting, b"\xc3\xa9"))),
        "As many e-acute in a property as fit within 1 MB when saved as \"&#233;\".")
    add("finding-1mb-raw-u10ffff", padded_to(MAX_BYTES, lambda n: engine_document(form, replace=path((n // 4, b"\xf4\x8f\xbf\xbf")))),
        "1 MB, nearly all raw U+10FFFF (4 bytes each) in a property: saved as \"&#1114111;\"\n(10 bytes each), 2.5 MB, which the next restore refuses.")
    add("finding-caret-saves-as-reference", engine_document(form, replace=path((250000, b"^"))),
        "250,000 \"^\" in a property: JUCE's writer spells every character outside its\nlist as a reference, \"&#94;\" (5 bytes), so the state saves as 1.25 MB.")
    add("finding-quotes-in-single-quoted-value", engine_document(form, replace=path((200000, b'"'), quote=b"'")),
        "200,000 '\"' in a value quoted with ': saved as \"&quot;\" (6 bytes each), 1.2 MB.")
    add("seed-references-of-every-kind",
        engine_document(form, replace=path((1, b"&#1;&#x1F;&#9;&#10;&#13;&#65534;&#xFFFF;&#x10FFFF;&#1114111;&#0001114111;"
                                              b"\xc3\xa9\xf4\x8f\xbf\xbf&quot;&amp;&lt;&gt;'^`"))),
        "Every kind of character reference the rewrite handles, and raw U+10FFFF.")
    add("seed-cdata-and-comments",
        engine_document(form, extra_children=[[(1, b"<!-- a comment --><![CDATA[<text & more>]]>")], [(1, b"<Extra>text<!--x-->more</Extra>")]]),
        "Comments, a CDATA section and text, which the state tree drops.")

    # Binary properties: JUCE reads an attribute named "base64:<name>" as a block whose
    # size is the number before the first '.', read as a 32-bit int.
    add("finding-base64-size-minus-1", [(1, b'<Vantorel base64:a="-1."/>')], "A binary property of size -1: a request for SIZE_MAX bytes.")
    add("finding-base64-size-256mb", [(1, b'<Vantorel base64:a="268435456."/>')], "A binary property of 256 MB, which saves as 341 MB of text.")
    for label, size in (("4294967295", b"4294967295."), ("int-min", b"-2147483648."), ("20-digits", b"18446744073709551615."),
                        ("16mb", b"16777216.")):
        add("finding-base64-size-" + label, engine_document(form, extra_root=[attribute(b"base64:a", (1, size))]),
            "The engine's state with a binary property of size %s." % size.decode())
    add("seed-base64-empty", engine_document(form, extra_root=[attribute(b"base64:a", (1, b"0."))]),
        "The engine's state with an empty binary property.")
    add("seed-base64-three-bytes", engine_document(form, extra_root=[attribute(b"base64:a", (1, b"3.AAAA"))]),
        "The engine's state with a binary property of 3 bytes.")
    add("finding-param-base64-value-beside-value",
        engine_document(form, param_runs={b"amp gain": [(1, b' base64:value="2.AAA"')]}),
        "A PARAM child with a binary \"value\" and a text \"value\": two properties of one name.")
    return inputs


def limit_seeds():
    for target, form in (("state", "block"), ("preset", "file")):
        for name, (runs, comment) in limit_inputs(form).items():
            write_input(target, name, runs, comment)


def parameter_ids():
    source = open(os.path.join(REPO, "engine", "ParameterLayout.cpp"), encoding="utf-8").read()
    ids = re.findall(r'add(?:Float|Int|Bool) \(layout, "([^"]+)"', source)
    assert len(ids) > 30, "the parameter layout changed its form"
    return ids


def dictionary_entries(target):
    """(name, bytes) for libFuzzer's -dict: the forms of the state's XML and of JUCE's
    value tree that a mutation would hardly find by itself."""
    entries = [
        ("declaration", DECLARATION), ("root", b"<Vantorel"), ("root_open", b"<Vantorel>"), ("root_end", b"</Vantorel>"),
        ("param", b'<PARAM id="'), ("param_close", b'"/>'), ("value", b' value="'), ("id", b' id="'), ("close", b"/>"),
        ("param_two_values", b'<PARAM id="amp gain" base64:value="2.AAA" value="2.0"/>'),
        ("cdata", b"<![CDATA["), ("cdata_end", b"]]>"), ("comment", b"<!--"), ("comment_end", b"-->"),
        ("single_quote_value", b"='"), ("quote", b'"'), ("apostrophe", b"'"),
    ]
    # JUCE's value tree reads "base64:<name>" as binary data whose size is the number
    # before the first '.' (a 32-bit int, so negative and wrapping numbers are sizes too).
    for name in (b"a", b"value", b"presetName", b"size"):
        entries.append(("base64_" + name.decode(), b" base64:" + name + b'="'))
    entries.append(("base64", b"base64:"))
    for label, size in (("minus_1", b"-1"), ("uint_max", b"4294967295"), ("int_min", b"-2147483648"), ("int_max", b"2147483647"),
                        ("256mb", b"268435456"), ("16mb", b"16777216"), ("20_digits", b"18446744073709551615"),
                        ("20_nines", b"99999999999999999999"), ("zero", b"0"), ("two", b"2")):
        entries.append(("base64_size_" + label, b'"' + size + b"."))
    entries += [("base64_3_bytes", b'"3.AAAA"'), ("base64_2_bytes", b'"2.AAA"'), ("base64_digits", b".AAAA"), ("base64_plus", b"+/+/")]
    # Whole attributes, which one insertion between two attributes makes effective, and
    # the same closing the value they are inserted into and opening another (b="), which
    # one insertion anywhere inside a quoted value makes effective.
    for label, value in (("minus_1", b"-1."), ("uint_max", b"4294967295."), ("int_min", b"-2147483648."), ("256mb", b"268435456."),
                         ("16mb", b"16777216."), ("20_digits", b"18446744073709551615."), ("zero", b"0."), ("3_bytes", b"3.AAAA")):
        entries.append(("attribute_base64_" + label, b' base64:a="' + value + b'"'))
        entries.append(("inside_value_base64_" + label, b'" base64:a="' + value + b'" b="'))
    entries += [("attribute_base64_value", b' base64:value="2.AAA"'), ("attribute_base64_value_minus_1", b' base64:value="-1."'),
                ("inside_value_base64_value", b'" base64:value="2.AAA" b="')]
    for name in ("version", "presetName", "presetPath", "lastTouchedDropdown", "lastPresetButton", "lastBottomButton",
                 "presetVisibility", "p1n", "p2n", "p3n", "p4n", "p5n", "size", "customIR", "customIROption", "customIrOff",
                 "muteInputInitialized", "bufferSizeInitialized"):
        entries.append(("property_" + name, b" " + name.encode() + b'="'))
    for identifier in parameter_ids():
        entries.append(("param_" + identifier.replace(" ", "_"), b' id="' + identifier.encode() + b'"'))
    # Character references of every kind the reference rewrite handles, and characters
    # JUCE's writer spells longer than they came (its own list of plain characters is
    # short: "^" becomes "&#94;", a quote "&quot;", e-acute "&#233;", U+10FFFF "&#1114111;").
    entries += [
        ("ref_1", b"&#1;"), ("ref_x1f", b"&#x1F;"), ("ref_9", b"&#9;"), ("ref_13", b"&#13;"), ("ref_x10ffff", b"&#x10FFFF;"),
        ("ref_1114111", b"&#1114111;"), ("ref_1114111_zeros", b"&#0001114111;"), ("ref_65534", b"&#65534;"),
        ("ref_xffff", b"&#xFFFF;"), ("ref_1114112", b"&#1114112;"), ("ref_233", b"&#233;"), ("ref_0", b"&#0;"),
        ("quot", b"&quot;"), ("amp", b"&amp;"), ("lt", b"&lt;"), ("gt", b"&gt;"), ("apos", b"&apos;"),
        ("e_acute", b"\xc3\xa9"), ("u10ffff", b"\xf4\x8f\xbf\xbf"), ("u10ffff_letter", b"\xf4\x8f\xbf\xbfA"),
        ("ufffe", b"\xef\xbf\xbe"), ("emoji", b"\xf0\x9f\x8e\xb8"), ("caret", b"^"), ("backtick", b"`"), ("tab", b"\t"),
        ("numbers", b'="0.75"'), ("nan", b'="nan"'), ("inf", b'="-inf"'), ("exponent", b'="1e39"'),
        ("positive_inf", b'="inf"'), ("other_type", b"<Other"),
    ]
    # Whole children whose value the engine writes over, of both types.
    for kind, value, identifier in NON_FINITE_CHILDREN:
        if identifier == b"reverb":
            entries.append(("child_%s_%s" % (kind.decode().lower(), value.decode().replace("-", "minus_")),
                            b"<" + kind + b' id="' + identifier + b'" value="' + value + b'"/>'))
    if target == "state":
        # A host state block: magic, then the text's length (little-endian).
        entries += [("block_magic", b"VC2!"), ("block_length_max", b"\xff\xff\xff\x7f"), ("block_length_1mb", b"\x00\x00\x10\x00"),
                    ("block_length_negative", b"\xff\xff\xff\xff"), ("zero_byte", b"\x00")]
    else:
        entries += [("utf8_bom", b"\xef\xbb\xbf"), ("utf16le_bom", b"\xff\xfe"), ("utf16be_bom", b"\xfe\xff"), ("crlf", b"\r\n")]
    return entries


def dictionaries():
    for target in ("state", "preset"):
        lines = ["# libFuzzer dictionary of the %s target (tools/run-fuzzers.sh passes it)." % target,
                 "# Written by make_corpus.py; the parameter IDs come from engine/ParameterLayout.cpp."]
        names = set()
        for name, value in dictionary_entries(target):
            assert name not in names and len(value) <= 64, name  # libFuzzer drops longer entries
            names.add(name)
            text = "".join(chr(b) if 0x20 <= b < 0x7f and b not in b'\\"' else ("\\" + chr(b) if b in b'\\"' else "\\x%02X" % b)
                           for b in value)
            lines.append('%s="%s"' % (name, text))
        with open(os.path.join(os.path.dirname(ROOT), target + ".dict"), "w", encoding="ascii") as f:
            f.write("\n".join(lines) + "\n")


def loose_block_seed():
    """The engine's state in a block whose length field exceeds the text: the parse then
    ends at the zero byte, so a mutation that inserts bytes keeps the end of the document
    (in a block of the exact length the inserted bytes push it past the length read)."""
    data = bytearray(open(os.path.join(ROOT, "state", "seed-engine-state.bin"), "rb").read())
    data[4:8] = struct.pack("<I", 0x7fffffff)
    write("state", "seed-engine-state-length-beyond-text.bin", bytes(data))


MAGIC = b"JUCEPrivateData"


def compressed(value):
    """A count as OutputStream::writeCompressedInt writes it."""
    data = value.to_bytes(4, "little").rstrip(b"\0")
    return bytes([len(data)]) + data


def trailer(private, size=None):
    """JUCE's VST3 wrapper's trailer around its private data (a value tree)."""
    return struct.pack("<Q", 0) + private + struct.pack("<Q", len(private) if size is None else size) + MAGIC


def bypass_tree(on):
    return MAGIC + b"\0" + compressed(1) + b"Bypass\0" + compressed(1) + (b"\2" if on else b"\3") + compressed(0)


def write_component_repeat(name, runs, comment, size):
    """A large component state as a ".repeat" description: runs of (count, bytes), where
    NUMBER in a piece stands for the repetition's number."""
    lines = ["# " + line for line in comment.split("\n")] + ["# %d bytes." % size]
    for count, piece in runs:
        for start in range(0, len(piece), 100 if count == 1 else len(piece)):
            lines.append("%d %s" % (count, escape_repeat(piece[start:start + (100 if count == 1 else len(piece))])))
    write("component", name + ".repeat", ("\n".join(lines) + "\n").encode("ascii"))


def component_corpus():
    """Component states (the bytes IComponent::setState reads): the engine's state with
    JUCE's trailer, bypass on and off, and without one; and the forms that once crashed,
    hung or exhausted memory in the wrapper's reading of its private data."""
    plugin = open(os.path.join(ROOT, "state", "seed-engine-state.bin"), "rb").read()
    tree = lambda props, children=b"": MAGIC + b"\0" + props + children
    write("component", "seed-engine-state-bypass-on.bin", plugin + trailer(bypass_tree(True)))
    write("component", "seed-engine-state-bypass-off.bin", plugin + trailer(bypass_tree(False)))
    write("component", "seed-engine-state-no-trailer.bin", plugin)
    write("component", "seed-engine-state-empty-private-data.bin", plugin + trailer(b""))
    on = bypass_tree(True)
    findings = {
        "size-beyond-block-23-bytes": struct.pack("<Q", 1000) + MAGIC,
        "size-one-beyond-block": plugin + trailer(on, len(plugin) + len(on) + 1),
        "size-wraps": plugin + trailer(on, 2 ** 64 - 31),
        "size-0-nothing-before": struct.pack("<Q", 0) + MAGIC,
        "2-31-properties": trailer(tree(compressed(0x7fffffff) + b"p\0" + compressed(1) + b"\2")),
        "2-31-array-elements": trailer(tree(compressed(1) + b"Bypass\0" + compressed(9) + b"\7" + compressed(0x7fffffff)
                                            + compressed(1) + b"\2")),
        "2-31-children": trailer(tree(compressed(0), compressed(0x7fffffff) + b"c\0\0\0")),
        "binary-value-2gb": trailer(tree(compressed(1) + b"Bypass\0" + compressed(0x7fffffff) + b"\x08" + b"\0" * 8)),
        "count-int-min": trailer(tree(b"\x84\0\0\0\x80", compressed(0))),
        "count-five-bytes": trailer(tree(b"\x05\1\0\0\0\0", compressed(0))),
        "text-value-past-the-data": trailer(tree(compressed(1) + b"Bypass\0" + compressed(100) + b"\5yes\0")),
        "bytes-after-the-tree": plugin + trailer(on + b"\0"),
        "empty-type-name": plugin + trailer(b"\0\0\0"),
    }
    for name, data in findings.items():
        write("component", "finding-%s.bin" % name, data)
    # Large forms: 50,000 nested children (a stack overflow; 40,000 took 21 s), and
    # 150,000 distinct property names (10 s), both read in quadratic time before.
    nested = b"c\0" + compressed(0) + compressed(1)
    deep = MAGIC + b"\0" + compressed(0) + compressed(1) + nested * 49999 + b"c\0" + compressed(0) + compressed(0)
    write_component_repeat("finding-50000-nested-children", [
        (1, plugin), (1, struct.pack("<Q", 0) + MAGIC + b"\0" + compressed(0) + compressed(1)), (49999, nested),
        (1, b"c\0" + compressed(0) + compressed(0) + struct.pack("<Q", len(deep)) + MAGIC)],
        "The engine's state with a private tree of 50,000 nested children: refused.",
        len(plugin) + len(trailer(deep)))
    props = [b"p%d\0" % i + compressed(1) + b"\2" for i in range(150000)]
    many = MAGIC + b"\0" + compressed(150001) + b"".join(props) + b"Bypass\0" + compressed(1) + b"\2" + compressed(0)
    write_component_repeat("finding-150000-distinct-properties", [
        (1, plugin), (1, struct.pack("<Q", 0) + MAGIC + b"\0" + compressed(150001)),
        (150000, b"p" + NUMBER + b"\0" + compressed(1) + b"\2"),
        (1, b"Bypass\0" + compressed(1) + b"\2" + compressed(0) + struct.pack("<Q", len(many)) + MAGIC)],
        "The engine's state with a private tree of 150,000 distinct properties, bypass last: restored.",
        len(plugin) + len(trailer(many)))


def component_dictionary():
    """The magic, the tree's names and values, sizes around a seed's length and at the
    limits, and compressed-integer heads of every width, negative and too wide."""
    plugin_length = os.path.getsize(os.path.join(ROOT, "state", "seed-engine-state.bin"))
    entries = [MAGIC, MAGIC + b"\0", b"Bypass\0", b"\1\1\2", b"\1\1\3", b"\0\0", bypass_tree(True),
               trailer(bypass_tree(True)), b"\5\1\0\0\0\1", b"\1\6\7", b"\1\x09\x08", b"\1\4\5"]
    for size in (0, 28, 29, 27, plugin_length, plugin_length + 59, plugin_length + 60, 2 ** 31 - 1, 2 ** 31,
                 2 ** 32, 2 ** 63, 2 ** 64 - 1, 2 ** 64 - 23, 2 ** 64 - 31):
        entries.append(struct.pack("<Q", size))
    entries += [b"\0", b"\1\1", b"\2\0\1", b"\3\0\0\1", b"\4\xff\xff\xff\x7f", b"\4\0\0\0\x80",
                b"\x84\0\0\0\x80", b"\x81\1", b"\x80", b"\5", b"\x7f"]
    lines = ["# libFuzzer dictionary of the component target (tools/run-fuzzers.sh passes it).",
             "# Written by make_corpus.py."]
    for i, value in enumerate(entries):
        text = "".join(chr(b) if 0x20 <= b < 0x7f and b not in b'\\"' else ("\\" + chr(b) if b in b'\\"' else "\\x%02X" % b)
                       for b in value)
        lines.append('component_%d="%s"' % (i, text))
    with open(os.path.join(os.path.dirname(ROOT), "component.dict"), "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    for folder in ("wav", "model", "state", "preset", "component"):
        os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
    wav_seeds()
    wav_findings()
    xml_findings()
    copies()
    limit_seeds()
    loose_block_seed()
    dictionaries()
    component_corpus()
    component_dictionary()
