"""Window geometry the artwork is drawn for, in pixels of the 980 x 980 window.

The editor places its children with proportions of the window (single-precision
products, rounded to the nearest integer, halves to even like JUCE's roundToInt) and
paints its own images at truncated positions. Every image is drawn in window
coordinates and cropped at the place where the editor shows it, so neighbouring
layers line up pixel for pixel at scale 1.0.
"""

import numpy as np

BASE = 980

# Children placed by proportion: (x, y, w, h) fractions of the window.
RELATIVE = {
    "mainKnob": (0.24693878, 0.25918368, 499 / 980 - 0.003, 500 / 980),
    "inputGainKnob": (0.13469388, 0.10612245, 55 / 980, 55 / 980),
    "outputGainKnob": (0.82040817, 0.10561225, 55 / 980, 55 / 980),
    "gainButton": (0.21581633, 0.76173466, 108 / 980, 69 / 980),
    "gateButton": (0.33316326, 0.7627551, 104 / 980, 63 / 980),
    "eqButton": (0.44693878, 0.76020408, 105 / 980, 66 / 980),
    "irButton": (0.5607143, 0.76224488, 106 / 980, 64 / 980),
    "reverbButton": (0.67602038, 0.7627551, 108 / 980, 67 / 980),
    "p1Button": (0.21632653, 0.18724489, 108 / 980, 69 / 980),
    "p2Button": (0.33367348, 0.18928571, 104 / 980, 63 / 980),
    "p3Button": (0.44642857, 0.18673469, 105 / 980, 66 / 980),
    "p4Button": (0.56122446, 0.18877551, 106 / 980, 64 / 980),
    "p5Button": (0.6765306, 0.18928571, 108 / 980, 67 / 980),
    "previousIRButton": (0.3905, 0.495, 0.03, 31 / 980),
    "nextIRButton": (0.5805, 0.495, 0.03, 31 / 980),
    "factoryIRList": (0.428, 0.45, 0.145, 31 / 980),
    "customIRList": (0.428, 0.495, 0.145, 31 / 980),
    "customIRButton": (0.428, 0.54, 0.145, 31 / 980),
    "displayTitleLabel": (0.4, 0.45, 0.2, 0.06),
    "displayValueLabel": (0.4, 0.505, 0.2, 0.04),
    "inputGainLabel": (0.13367347, 0.12755102, 0.058163267, 0.1),
    "outputGainLabel": (0.81938773, 0.12755102, 0.058163267, 0.1),
    "inputMeter": (0.11846939, 0.11734694, 0.0051020407, 0.039285716),
    "inputClip": (0.11846939, 0.1122449, 0.0051020407, 0.0030612245),
    "outputMeter": (0.88561225, 0.11734694, 0.0051020407, 0.039285716),
    "outputClip": (0.88561225, 0.1122449, 0.0051020407, 0.0030612245),
    "resizeButton": (0.93265307, 0.9403061, 0.057142857, 0.05612245),
    "settingsButton": (0.01377551, 0.9403061, 0.057142857, 0.05612245),
    "tunerButton": (0.86734694, 0.9484694, 0.05, 0.042857144),
    "tunerPanel": (0.08, 0.275, 0.84, 0.45),
}


def relative_bounds(name, size=BASE):
    """Integer bounds of a child at a window size, as setBoundsRelative gives them."""
    s = np.float32(size)
    return tuple(int(round(float(np.float32(np.float32(v) * s)))) for v in RELATIVE[name])


# Images the editor paints itself: (x, y) of the 980 window, truncated; size = image.
PAINTED = {
    "background": (0, 0),
    "bglight": (0, 0),
    "buttonbig": (287, 309),      # 309.5 truncated
    "buttonbigir": (287, 309),
    "rotary": (131, 104),         # drawn a second time at (803, 104)
}
ROTARY_RIGHT = (803, 104)

# Every image and its pixel size. The tuner images have no size of their own in the
# layout; they are made at the tuner button's size in the 980 window.
IMAGES = {
    "background": (980, 980),
    "bglight": (980, 980),
    "buttonbig": (406, 409),
    "buttonbigir": (406, 409),
    "rotary": (57, 58),
    "buttonbigdial": (499, 500),
    "rotarydial": (55, 55),
    "resize": (56, 55),
    "resizehover": (56, 55),
    "settingsgear": (53, 52),
    "settingsgearhover": (53, 52),
    "tuner": (49, 42),
    "tunerhover": (49, 42),
    "buttongainon": (108, 69),
    "buttongainoff": (108, 69),
    "buttongateon": (104, 63),
    "buttongateoff": (104, 63),
    "button_eq_on": (105, 66),
    "button_eq_off": (105, 66),
    "button_ir_on": (106, 64),
    "button_ir_off": (106, 64),
    "button_fx_on": (108, 67),
    "button_fx_off": (108, 67),
    "button_P1_on": (108, 69),
    "button_P1_off": (108, 69),
    "button_P2_on": (104, 63),
    "button_P2_off": (104, 63),
    "button_P3_on": (105, 66),
    "button_P3_off": (105, 66),
    "button_P4_on": (106, 64),
    "button_P4_off": (106, 64),
    "button_P5_on": (108, 67),
    "button_P5_off": (108, 67),
}

# Mode buttons (bottom row) and quick-preset slots (top row): image stem, component,
# caption printed on the key.
MODE_BUTTONS = [
    ("buttongain{}", "gainButton", "GAIN"),
    ("buttongate{}", "gateButton", "GATE"),
    ("button_eq_{}", "eqButton", "EQ"),
    ("button_ir_{}", "irButton", "CAB"),
    ("button_fx_{}", "reverbButton", "FX"),
]
SLOT_BUTTONS = [
    (f"button_P{n}_{{}}", f"p{n}Button", f"P{n}") for n in range(1, 6)
]


def key_centres_x():
    """One pitch for both rows, centred on the window: the keys line up as a grid."""
    return [490.5 + 112.5 * (i - 2) for i in range(5)]


# Visible key caps in window pixels; every image of a row has room for them.
KEY_WIDTH = 94
MODE_KEY_Y = (757, 803)
SLOT_KEY_Y = (195, 239)

# The big knob turns about the centre of its component; the arc ring of the knob
# lies between 0.96 and 1.0 of a box inset by 0.093 of the width.
MAIN_KNOB_CENTRE = (490.0, 504.0)
GAIN_KNOB_CENTRES = [(159.5, 131.5), (831.5, 131.5)]
