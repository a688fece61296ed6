#!/usr/bin/python3
"""Writes the 20 factory presets to resources/presets/<n>.preset.

Each file is byte for byte what JUCE's XmlElement::writeTo with the default
TextFormat makes of the engine's state tree (CR LF, attributes wrapped after 60
characters, two blanks of indentation), so that installing a factory preset,
which parses and rewrites it, gives back the same bytes. Parameter values are the
nearest 32-bit float written the way juce::var writes a double.

Run from the repository root:  /usr/bin/python3 tools/presets/make_factory_presets.py
"""

import os
import struct
import sys

# (name stored in the file, amp gain, is gain 2, eq1, eq2, is eq 1, noise gate,
#  input gain, output gain, ir selection, delay mix, reverb, is fx 1,
#  lastBottomButton). None means the element carries no value.
ON, OFF = 1, 0
TABLE = [
    ("Singularity",        8.0,  ON,   4.9,  2.7,  None, -94.2,  0.0,  0.0,  0, 0.00, 0.01, None, 0),
    ("Flash Reaver",       9.3,  OFF, -1.4,  1.9,  OFF,  -94.2,  0.0,  0.0,  3, 0.00, 0.14, ON,   0),
    ("Iron Directive",     7.7,  OFF,  1.6,  1.4,  OFF,  -92.9,  0.0,  0.0,  2, 0.00, 0.14, ON,   0),
    ("Matrix",             7.8,  ON,  -2.1,  1.0,  ON,   -80.0,  0.8,  4.5,  0, 0.48, 0.35, OFF,  0),
    ("Hivemind",           3.6,  OFF,  1.2,  2.9,  OFF, -100.0,  0.0, 14.2,  1, 0.00, 0.38, OFF,  4),
    ("Cybernetic",         8.0,  ON,   3.3,  4.4,  ON,   -90.0,  0.0,  0.0,  0, 0.00, 0.00, ON,   0),
    ("Target Eliminater",  5.1,  ON,   1.4,  1.1,  OFF,  -94.2,  0.0,  5.4,  7, 0.65, 0.24, ON,   2),
    ("Kill Cycle",         8.5,  ON,   2.2, -0.5,  OFF,  -94.2,  0.0,  0.0,  9, 0.00, 0.00, ON,   0),
    ("Hostile",            7.6,  OFF, -4.2,  2.4,  OFF,  -94.2,  0.0,  0.0, 17, 0.00, 0.00, OFF,  2),
    ("Assimilation",      10.0,  ON,   6.0,  6.0,  ON,   -89.2,  0.0,  0.0,  4, 0.07, 0.24, None, 0),
    ("Bio Forge",          5.0,  ON,   5.9,  1.0,  None, -100.0, 0.0,  0.0, 11, 0.00, 0.17, None, 0),
    ("Protocol",           8.6,  OFF,  2.8,  2.5,  None, -91.8,  0.0,  2.6,  5, 0.19, 0.26, None, 0),
    ("Machine Alpha",      2.2,  ON,   5.4, -0.5,  ON,   -89.0,  0.0, 14.2, 10, 0.37, 0.21, ON,   2),
    ("Terminus",           8.2,  ON,   2.1,  2.4,  ON,   -94.2,  0.0,  0.0,  2, 0.19, 0.30, OFF,  0),
    ("Activation",         2.9,  OFF,  4.9,  2.3,  ON,   -90.0,  0.0, 17.5,  4, 0.59, 0.65, OFF,  4),
    ("Spine Eater",        5.6,  ON,  -0.3, -0.2,  None, -89.0,  0.0,  0.0, 17, 0.25, 0.10, None, 0),
    ("Coil",               8.9,  ON,   6.0, -0.9,  OFF,  -94.2,  0.0,  3.5, 15, 0.60, 0.35, None, 0),
    ("Catalyst",          10.0,  OFF,  2.9,  0.1,  ON,   -91.3,  0.0,  0.0, 13, 0.08, 0.00, None, 0),
    ("Rib Grinder",        5.2,  ON,  -5.4,  1.4,  OFF,  -93.7,  0.0,  0.0,  7, 0.00, 0.00, ON,   0),
    ("Void Titan",         7.4,  ON,   2.3,  1.1,  OFF,  -94.2,  0.0,  1.5,  8, 0.00, 0.37, ON,   4),
]

# Settings no stage reads, chosen by ear: (delay feedback, delay timing,
# reverb decay, reverb predelay in ms). "feedback" and "timing" are the older
# names of the delay settings and carry the same values. Presets without delay
# keep the defaults 0.31 and 9 (a dotted eighth).
HIDDEN = {
    1: (0.31, 9, 0.50, 12.0),   2: (0.31, 9, 0.55, 20.0),   3: (0.31, 9, 0.55, 20.0),
    4: (0.38, 9, 0.70, 25.0),   5: (0.31, 9, 0.80, 35.0),   6: (0.31, 9, 0.45, 10.0),
    7: (0.42, 11, 0.65, 30.0),  8: (0.31, 9, 0.40, 10.0),   9: (0.31, 9, 0.40, 10.0),
    10: (0.22, 7, 0.60, 15.0),  11: (0.31, 9, 0.55, 18.0),  12: (0.28, 9, 0.60, 22.0),
    13: (0.35, 10, 0.65, 28.0), 14: (0.25, 7, 0.60, 20.0),  15: (0.45, 12, 0.85, 40.0),
    16: (0.30, 8, 0.50, 15.0),  17: (0.40, 9, 0.70, 25.0),  18: (0.20, 6, 0.40, 10.0),
    19: (0.31, 9, 0.40, 10.0),  20: (0.31, 9, 0.75, 30.0),
}

# Zero gains that a knob left a hair above zero, as older versions stored them.
NEAR_ZERO = 2.98023223876953125e-7
NEAR_ZERO_GAINS = {(6, "input gain"), (14, "output gain"), (19, "input gain")}

VALUELESS = ("back state", "boost gain", "delay state", "fx state", "is amp 1")


def as_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def reduce_length(text):
    """juce::String's reduceLengthOfFloatString: drop trailing zeros (keeping one
    after the point) and the exponent's sign and leading zeros."""
    mantissa, exponent = (text.split("e") + [None])[:2]
    if "." in mantissa:
        mantissa = mantissa.rstrip("0")
        if mantissa.endswith("."):
            mantissa += "0"
    if exponent is None:
        return mantissa
    sign = "-" if exponent.startswith("-") else ""
    digits = exponent.lstrip("+-").lstrip("0")
    return mantissa + ("e" + sign + digits if digits else "")


def juce_double(value):
    """The text juce::var gives a double (serialiseDouble in juce_String.cpp)."""
    magnitude = abs(value)
    if magnitude >= 1.0e6 or magnitude <= 1.0e-5:
        return reduce_length("%.15e" % value)
    if float(int(value)) == value:
        return "%.1f" % value
    if magnitude < 1.0:
        places = 16 if magnitude >= 1e-1 else 17 if magnitude >= 1e-2 else 18 if magnitude >= 1e-3 \
            else 19 if magnitude >= 1e-4 else 20
    elif magnitude < 1.0e3:
        places = 15 if magnitude < 1e1 else 14 if magnitude < 1e2 else 13
    else:
        places = 12 if magnitude < 1e4 else 11 if magnitude < 1e5 else 10
    return reduce_length("%.*f" % (places, value))


def preset_params(number):
    (_, amp_gain, is_gain_2, eq1, eq2, is_eq_1, gate, input_gain, output_gain,
     ir_selection, delay_mix, reverb, is_fx_1, bottom) = TABLE[number - 1]
    delay_feedback, delay_timing, reverb_decay, reverb_predelay = HIDDEN[number]
    params = {
        "input gain": input_gain, "output gain": output_gain, "eq2": eq2, "eq1": eq1,
        "reverb": reverb, "delay mix": delay_mix, "delay feedback": delay_feedback,
        "delay timing": delay_timing, "amp gain": amp_gain, "is eq 1": is_eq_1,
        "is fx 1": is_fx_1, "amp smooth": 0, "ir selection": ir_selection,
        "custom ir selection": 1, "model id": 0, "noise gate": gate,
        "p1 state": 1 if number == 1 else 0, "p2 state": 0, "p3 state": 0, "p4 state": 0,
        "p5 state": 0, "gain state": int(bottom == 0), "gate state": 0,
        "eq state": int(bottom == 2), "ir visibility": 0, "reverb state": int(bottom == 4),
        "is gain 2": is_gain_2,
        "feedback": delay_feedback, "timing": delay_timing,
        "reverb decay": reverb_decay, "reverb predelay": reverb_predelay,
    }
    for name in VALUELESS:
        params[name] = None
    for preset, name in NEAR_ZERO_GAINS:
        if preset == number:
            assert params[name] == 0.0
            params[name] = NEAR_ZERO
    return params


def escape(text):
    assert all(c.isalnum() or c in " .-_" for c in text), text
    return text


def element_text(tag, attributes, indentation, newline="\r\n", wrap=60):
    """One start tag as XmlElement::writeElementAsText writes it."""
    out = " " * indentation + "<" + tag
    line_length = 0
    for key, value in attributes:
        if line_length > wrap:
            out += newline + " " * (indentation + len(tag) + 1)
            line_length = 0
        attribute = ' %s="%s"' % (key, escape(value))
        out += attribute
        line_length += len(attribute.encode("utf-8"))
    return out


def preset_file(number):
    stored_name, bottom = TABLE[number - 1][0], TABLE[number - 1][-1]
    root = [("version", "1.0.0"), ("lastTouchedDropdown", "1"),
            ("presetName", "%d. %s" % (number, stored_name)),
            ("lastBottomButton", str(bottom)), ("lastPresetButton", "0")]
    newline = "\r\n"
    text = '<?xml version="1.0" encoding="UTF-8"?>' + newline + newline
    text += element_text("Vantorel", root, 0) + ">"
    # The parameter state keeps its PARAM children in the order of its ID table.
    for param_id, value in sorted(preset_params(number).items()):
        attributes = [("id", param_id)]
        if value is not None:
            attributes.append(("value", juce_double(as_float32(float(value)))))
        text += newline + element_text("PARAM", attributes, 2) + "/>"
    text += newline + "</Vantorel>" + newline
    return text.encode("utf-8")


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    folder = os.path.normpath(os.path.join(root, "resources", "presets"))
    os.makedirs(folder, exist_ok=True)
    for number in range(1, len(TABLE) + 1):
        data = preset_file(number)
        with open(os.path.join(folder, "%d.preset" % number), "wb") as f:
            f.write(data)
        print("%2d.preset  %5d bytes  %s" % (number, len(data), TABLE[number - 1][0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
