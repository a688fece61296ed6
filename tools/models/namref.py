"""Independent numpy reader and renderer for the amp-model .nam files.

Reads the file the way a player does (container selection, per-layer config,
strictly sequential weights, head scale from the last weight) and renders a
prewarmed model over a signal. Only the plain non-gated WaveNet shape our
models use is supported; anything else is refused. Used by check_models.py to
test exported files against the trainer's own output.
"""

import json
import os
import subprocess
import tempfile

import numpy as np

F = np.float32


def select_submodel(model, size=1.0):
    if model["architecture"] != "SlimmableContainer":
        return model
    subs = model["config"]["submodels"]
    for s in subs:
        if size < s["max_value"]:
            return s["model"]
    return subs[-1]["model"]


class Reader:
    def __init__(self, weights):
        self.w = np.asarray(weights, dtype=np.float64).astype(F)
        self.pos = 0

    def take(self, n, shape=None):
        if self.pos + n > len(self.w):
            raise ValueError("too few weights")
        v = self.w[self.pos:self.pos + n]
        self.pos += n
        return v.reshape(shape) if shape else v


def _leaky(z, slope):
    return np.where(z > 0, z, F(slope) * z).astype(F)


def parse_wavenet(model):
    cfg = model["config"]
    if len(cfg["layers"]) != 1 or cfg.get("head") is not None or cfg.get("condition_dsp") is not None:
        raise ValueError("unsupported WaveNet shape")
    la = cfg["layers"][0]
    c = la["channels"]
    if la.get("bottleneck", c) != c or la["input_size"] != 1 or la["condition_size"] != 1:
        raise ValueError("unsupported layer array")
    dil = la["dilations"]
    ks = la["kernel_sizes"] if "kernel_sizes" in la else [la["kernel_size"]] * len(dil)
    acts = la["activation"] if isinstance(la["activation"], list) else [la["activation"]] * len(dil)
    gm = la.get("gating_mode", "none")
    gm = gm if isinstance(gm, list) else [gm] * len(dil)
    if any(g != "none" for g in gm) or la.get("head1x1", {}).get("active", False):
        raise ValueError("gated layers or head1x1 not supported here")
    if not la.get("layer1x1", {"active": True})["active"]:
        raise ValueError("inactive layer1x1 not supported here")
    head = la["head"]
    r = Reader(model["weights"])
    net = {"C": c, "rechannel": r.take(c, (c, 1)), "layers": []}
    for d, k, a in zip(dil, ks, acts):
        if isinstance(a, dict):
            if a["type"] != "LeakyReLU":
                raise ValueError("activation not supported here")
            slope = a.get("negative_slope", 0.01)
        elif a == "LeakyReLU":
            slope = 0.01
        else:
            raise ValueError("activation not supported here")
        layer = {"d": d, "k": k, "slope": slope}
        layer["conv"] = r.take(c * c * k, (c, c, k))
        layer["conv_b"] = r.take(c)
        layer["mixin"] = r.take(c, (c, 1))
        layer["mix"] = r.take(c * c, (c, c))
        layer["mix_b"] = r.take(c)
        net["layers"].append(layer)
    hk = head["kernel_size"]
    net["head"] = r.take(c * hk, (1, c, hk))
    net["head_b"] = r.take(1) if head["bias"] else np.zeros(1, F)
    net["head_k"] = hk
    net["head_scale"] = r.take(1)[0]
    if r.pos != len(r.w):
        raise ValueError("%d weights left over" % (len(r.w) - r.pos))
    net["rf"] = sum(l["d"] * (l["k"] - 1) for l in net["layers"]) + hk - 1
    return net


def _causal_conv(x, w, b, d):
    """x: (cin, T) with history in front; returns (cout, T - (K-1)d)."""
    cout, cin, k = w.shape
    n = x.shape[1] - (k - 1) * d
    y = np.zeros((cout, n), F) + b[:, None]
    for tap in range(k):
        off = (k - 1 - tap) * d
        seg = x[:, (k - 1) * d - off:(k - 1) * d - off + n]
        y += (w[:, :, tap] @ seg).astype(F)
    return y


def render(net, x):
    """Output for input x (float32) of a prewarmed model."""
    x = np.asarray(x, F)
    pre = net["rf"]
    # Valid-mode evaluation over rf leading zeros equals a prewarmed stream.
    xp = np.concatenate([np.zeros(pre, F), x])
    h = (net["rechannel"] @ xp[None, :]).astype(F)
    skip = None
    start = 0
    for l in net["layers"]:
        span = l["d"] * (l["k"] - 1)
        start += span
        z = _causal_conv(h, l["conv"], l["conv_b"], l["d"])
        z += (l["mixin"] @ xp[None, start:]).astype(F)
        a = _leaky(z, l["slope"])
        h = h[:, span:] + (l["mix"] @ a).astype(F) + l["mix_b"][:, None]
        skip = a if skip is None else skip[:, span:] + a
    y = _causal_conv(skip, net["head"], net["head_b"], 1)[0]
    return (net["head_scale"] * y).astype(F)[-len(x):]


def load(path, size=1.0):
    with open(path, "rb") as f:
        model = json.loads(f.read().decode("utf-8"))
    return parse_wavenet(select_submodel(model, size))


def render_file(path, x, size=1.0, nam_render=None):
    """A model file's output for x: by the kit's player when given, else by this reader."""
    if not nam_render:
        return render(load(path, size), x)
    with tempfile.TemporaryDirectory() as tmp:
        inp, out = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
        np.asarray(x, dtype=np.float32).tofile(inp)
        cmd = [nam_render, path, inp, out, "--block", "4096"]
        if size < 1.0:
            cmd += ["--slim", str(size)]
        subprocess.run(cmd, check=True)
        return np.fromfile(out, dtype=np.float32)
