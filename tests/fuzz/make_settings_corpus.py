#!/usr/bin/python3
"""Writes the seeds of the settings fuzz target (corpus/settings/) and its dictionary
(settings.dict): the standalone program's settings file in each form JUCE's properties
file reads (the PROPERTIES document, with the device setup as a child element or in a
"val" attribute; the binary "PROP" form and its compressed "CPRP" form), damaged at each
place that once stopped or stalled the program and at each limit of the checks. Run
from the repository root when the format or the checks change:
    /usr/bin/python3 tests/fuzz/make_settings_corpus.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "corpus", "settings")
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    """JUCE's MemoryBlock::toBase64Encoding: the size, a dot, 6 bits per digit from the
    lowest bit of the first byte on."""
    bits = int.from_bytes(data, "little")
    digits = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(digits)))


def state_block(text):
    raw = text.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(raw) + 1) + raw + b"\0"


def document(values):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n%s</PROPERTIES>\n' % values).encode("utf-8")


def value(name, text):
    return '  <VALUE name="%s" val="%s"/>\n' % (name, text)


def binary(magic, count, pairs):
    body = struct.pack("<i", count) + b"".join(k + b"\0" + v + b"\0" for k, v in pairs)
    return magic + (zlib.compress(body, 9) if magic == b"CPRP" else body)


SETUP = ('<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Built-in Audio" audioInputDeviceName="Built-in Audio" '
         'audioDeviceRate="48000.0" audioDeviceBufferSize="128" audioDeviceInChans="11" audioDeviceOutChans="11">'
         '<MIDIINPUT name="Keys" identifier="hw:1,0"/></DEVICESETUP>')
STATE = '<Vantorel presetName="17. Coil" size="1.0"><PARAM id="output gain" value="-3.5"/></Vantorel>'
GOOD_STATE = juce_base64(state_block(STATE))
GOOD = value("filterState", GOOD_STATE) + '  <VALUE name="audioSetup">\n    %s\n  </VALUE>\n' % SETUP \
    + value("shouldMuteInput", "0") + value("windowX", "120") + value("windowY", "-40") + value("lastStateFile", "/home/a/b.state")
GOOD_PAIRS = [(b"filterState", GOOD_STATE.encode()), (b"audioSetup", SETUP.encode()), (b"shouldMuteInput", b"1"),
              (b"windowX", b"0"), (b"windowY", b"0")]

SEEDS = {
    "seed-as-written.settings": document(GOOD),
    "seed-setup-in-attribute.settings": document(value("audioSetup", SETUP.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;"))),
    "seed-binary.settings": binary(b"PROP", len(GOOD_PAIRS), GOOD_PAIRS),
    "seed-compressed.settings": binary(b"CPRP", len(GOOD_PAIRS), GOOD_PAIRS),
    "seed-state-of-largest-size.settings": document(value("filterState", "1048585.AAAA")),
    "seed-state-one-digit-short.settings": document(value("filterState", GOOD_STATE[:-1])),
    "seed-state-binary-attribute.settings": document(value("filterState", juce_base64(state_block(
        '<Vantorel><PARAM id="output gain" base64:value="3.AAAA"/></Vantorel>')))),
    "seed-state-depth-9.settings": document(value("filterState", juce_base64(state_block(
        "<Vantorel>" + "<a>" * 8 + "</a>" * 8 + "</Vantorel>")))),
    "seed-state-other-root.settings": document(value("filterState", juce_base64(state_block("<OTHER/>")))),
    "seed-setup-limits.settings": document(value("audioSetup", (
        '&lt;DEVICESETUP audioDeviceRate=&quot;768000&quot; audioDeviceBufferSize=&quot;32768&quot; '
        'audioDeviceInChans=&quot;%s&quot;/&gt;' % ("1" * 256)))),
    "seed-setup-beyond-limits.settings": document(value("audioSetup", (
        '&lt;DEVICESETUP audioDeviceRate=&quot;768000.1&quot; audioDeviceBufferSize=&quot;32769&quot; '
        'audioDeviceInChans=&quot;%s&quot;/&gt;' % ("1" * 257)))),
    "seed-window-limits.settings": document(value("windowX", "100000") + value("windowY", "-100001")),
    "seed-flag-words.settings": document(value("shouldMuteInput", "true")),
    "finding-state-size-minus-1.settings": document(value("filterState", "-1.AAAA")),
    "finding-state-size-256mb.settings": document(value("filterState", "268435456.AAAA")),
    "finding-state-size-20-digits.settings": document(value("filterState", "18446744073709551616.AAAA")),
    "finding-pi-then-text-hang.settings": b"<PROPERTIES><?p?>x</PROPERTIES>",
    "seed-cut-off.settings": document(GOOD)[:200],
    "seed-empty.settings": b"",
    "seed-binary-count-int-max.settings": binary(b"PROP", 0x7fffffff, [(b"windowX", b"5")]),
    "seed-binary-count-negative.settings": binary(b"PROP", -1, [(b"windowX", b"5")]),
    "seed-binary-unterminated.settings": b"PROP" + struct.pack("<i", 1) + b"windowX\0" + b"7" * 100,
    "seed-compressed-count-int-max.settings": binary(b"CPRP", 0x7fffffff, [(b"windowX", b"5")]),
    "seed-compressed-bomb.settings": b"CPRP" + zlib.compress(struct.pack("<i", 1) + b"a\0" + b"a" * (3 << 20) + b"\0", 9),
    "seed-compressed-cut-off.settings": binary(b"CPRP", 1, [(b"windowX", b"5")])[:9],
    "seed-compressed-without-checksum.settings": binary(b"CPRP", 1, [(b"windowX", b"5")])[:-4],
}

DICTIONARY = [
    "<PROPERTIES>", "</PROPERTIES>", "<VALUE name=\"", "\" val=\"", "\"/>", "</VALUE>", "PROP", "CPRP",
    "filterState", "audioSetup", "shouldMuteInput", "windowX", "windowY", "lastStateFile",
    "<DEVICESETUP", "</DEVICESETUP>", "<MIDIINPUT", "deviceType", "audioDeviceName", "audioInputDeviceName",
    "audioOutputDeviceName", "audioDeviceRate", "audioDeviceBufferSize", "audioDeviceInChans",
    "audioDeviceOutChans", "defaultMidiOutput", "defaultMidiOutputDevice", "identifier",
    "-1.", "0.", "1048585.", "1048586.", "268435456.", "4294967295.", "18446744073709551616.",
    "8000", "7999.9", "768000", "768000.1", "16", "15", "32768", "32769", "100000", "-100001", "99999999999",
    "&lt;", "&gt;", "&quot;", "&amp;", "&#1;", "<?p?>", "<!DOCTYPE", "base64:", "VC2!", "Vantorel",
    "\\x00", "\\xff\\xff\\xff\\x7f", "\\x00\\x00\\x00\\x80", "\\x78\\xda",
]


def main():
    os.makedirs(ROOT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(data)
    with open(os.path.join(HERE, "settings.dict"), "w") as f:
        f.write("# The settings file's forms, names and values at each limit (make_settings_corpus.py).\n")
        for entry in DICTIONARY:
            f.write('"%s"\n' % entry.replace('"', '\\"'))


if __name__ == "__main__":
    main()
