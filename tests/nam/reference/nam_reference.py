"""Plain NumPy evaluation of .nam model files, written from the format description
alone, in float64, one whole signal at a time. It shares no code with the C++ kit
and exists to produce expected outputs for its tests."""

import math

import numpy as np


# ---------------------------------------------------------------- activations

def activation(value, rows=None):
    """Returns f(z) for a (channels, time) array."""
    if isinstance(value, str):
        name, params = value, {}
    else:
        name, params = value["type"], value
    if name == "Tanh":
        return np.tanh
    if name == "Hardtanh":
        return lambda z: np.clip(z, -1.0, 1.0)
    if name == "Fasttanh":
        def fasttanh(x):
            a = np.abs(x)
            q = x * x
            num = x * (2.45550750702956 + 2.45550750702956 * a + (0.893229853513558 + 0.821226666969744 * a) * q)
            den = 2.44506634652299 + (2.44506634652299 + q) * np.abs(x + 0.814642734961073 * x * a)
            return num / den
        return fasttanh
    if name == "ReLU":
        return lambda z: np.maximum(z, 0.0)
    if name == "LeakyReLU":
        s = params.get("negative_slope", 0.01)
        return lambda z: np.where(z > 0, z, s * z)
    if name == "PReLU":
        if "negative_slopes" in params:
            s = np.array(params["negative_slopes"], dtype=np.float64)[:, None]
        else:
            s = params.get("negative_slope", 0.01)
        return lambda z: np.where(z > 0, z, s * z)
    if name == "Sigmoid":
        return lambda z: 1.0 / (1.0 + np.exp(-z))
    if name == "SiLU":
        return lambda z: z / (1.0 + np.exp(-z))
    if name == "Hardswish":
        return lambda z: z * np.clip(z + 3.0, 0.0, 6.0) / 6.0
    if name in ("LeakyHardtanh", "LeakyHardTanh"):
        lo = params.get("min_val", -1.0)
        hi = params.get("max_val", 1.0)
        ls = params.get("min_slope", 0.01)
        hs = params.get("max_slope", 0.01)
        return lambda z: np.where(z < lo, (z - lo) * ls + lo, np.where(z > hi, (z - hi) * hs + hi, z))
    if name == "Softsign":
        return lambda z: z / (1.0 + np.abs(z))
    raise ValueError("unknown activation " + name)


# ---------------------------------------------------------------- weights

class Reader:
    def __init__(self, weights):
        self.w = np.asarray(weights, dtype=np.float32).astype(np.float64)
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.w):
            raise ValueError("too few weights")
        out = self.w[self.pos:self.pos + n]
        self.pos += n
        return out

    def done(self):
        if self.pos != len(self.w):
            raise ValueError("weights: %d given, %d used" % (len(self.w), self.pos))


def read_conv(r, cin, cout, k, groups, bias):
    """Dense (cout, cin, k) weights with the groups' zeros, and a bias or None."""
    ipg, opg = cin // groups, cout // groups
    w = np.zeros((cout, cin, k))
    for o in range(cout):
        g = o // opg
        for j in range(ipg):
            w[o, g * ipg + j, :] = r.take(k)
    b = r.take(cout).copy() if bias else None
    return w, b


def causal_conv(w, b, dilation, x):
    """y[:, t] = b + sum_k w[:, :, k] @ x[:, t - (K-1-k) d], zeros before t = 0."""
    cout, cin, k = w.shape
    t = x.shape[1]
    y = np.zeros((cout, t)) if b is None else np.repeat(b[:, None], t, axis=1)
    for tap in range(k):
        lag = (k - 1 - tap) * dilation
        shifted = np.zeros_like(x)
        if lag < t:
            shifted[:, lag:] = x[:, :t - lag]
        y += w[:, :, tap] @ shifted
    return y


# ---------------------------------------------------------------- Linear

def linear(config, weights, x):
    r = Reader(weights)
    rf = config["receptive_field"]
    h = r.take(rf)
    b = r.take(1)[0] if config["bias"] else 0.0
    r.done()
    y = np.full(len(x), b)
    for m in range(rf):
        y[m:] += h[m] * x[:len(x) - m]
    return y, 0


# ---------------------------------------------------------------- ConvNet

def convnet(config, weights, x):
    r = Reader(weights)
    c = config["channels"]
    groups = config.get("groups", 1)
    act = activation(config["activation"])
    v = x[None, :]
    for i, d in enumerate(config["dilations"]):
        cin = config.get("in_channels", 1) if i == 0 else c
        w, b = read_conv(r, cin, c, 2, groups, not config["batchnorm"])
        z = causal_conv(w, b, d, v)
        if config["batchnorm"]:
            mean, var, gamma, beta = r.take(c), r.take(c), r.take(c), r.take(c)
            eps = r.take(1)[0]
            a = gamma / np.sqrt(var + eps)
            z = z * a[:, None] + (beta - a * mean)[:, None]
        v = act(z)
    out = config.get("out_channels", 1)
    hw = r.take(out * c).reshape(out, c)
    hb = r.take(out)
    r.done()
    return (hw @ v + hb[:, None])[0], 1 + sum(config["dilations"])


# ---------------------------------------------------------------- LSTM

def lstm(config, weights, x, rate, max_block, prewarm=True):
    r = Reader(weights)
    hsz, layers = config["hidden_size"], config["num_layers"]
    params = []
    for layer in range(layers):
        xin = config["input_size"] if layer == 0 else hsz
        w = r.take(4 * hsz * (xin + hsz)).reshape(4 * hsz, xin + hsz)
        b = r.take(4 * hsz)
        h0, c0 = r.take(hsz).copy(), r.take(hsz).copy()
        params.append([w, b, h0, c0])
    out = config.get("out_channels", 1)
    hw = r.take(out * hsz).reshape(out, hsz)
    hb = r.take(out)
    r.done()
    sig = lambda z: 1.0 / (1.0 + np.exp(-z))
    prewarm_length = int(math.floor(0.5 * rate)) if rate else 1
    zeros = -(-prewarm_length // max_block) * max_block if prewarm else 0
    signal = np.concatenate([np.zeros(zeros), x])
    y = np.zeros(len(signal))
    for t, sample in enumerate(signal):
        v = np.array([sample])
        for p in params:
            w, b, h, c = p
            z = w @ np.concatenate([v, h]) + b
            i, f, g, o = z[:hsz], z[hsz:2 * hsz], z[2 * hsz:3 * hsz], z[3 * hsz:]
            c = sig(f) * c + sig(i) * np.tanh(g)
            h = sig(o) * np.tanh(c)
            p[2], p[3] = h, c
            v = h
        y[t] = (hw @ v + hb)[0]
    return y[zeros:]


# ---------------------------------------------------------------- WaveNet

FILMS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def per_layer(value, n):
    return list(value) if isinstance(value, list) else [value] * n


def film_settings(value):
    if value is None or value is False:
        return None
    film = {"active": value.get("active", True), "shift": value.get("shift", True), "groups": value.get("groups", 1)}
    return film if film["active"] else None


def array_shape(a):
    n = len(a["dilations"])
    s = dict(a)
    s["n"] = n
    s["C"] = a["channels"]
    s["B"] = a.get("bottleneck", a["channels"])
    s["ks"] = a["kernel_sizes"] if "kernel_sizes" in a else [a["kernel_size"]] * n
    s["acts"] = per_layer(a["activation"], n)
    if "gating_mode" in a:
        s["gating"] = per_layer(a["gating_mode"], n)
    else:
        s["gating"] = ["gated" if a.get("gated", False) else "none"] * n
    sec = a.get("secondary_activation")
    s["secs"] = [x if x not in (None, "") else "Sigmoid" for x in per_layer(sec, n)] if sec is not None else ["Sigmoid"] * n
    l1 = a.get("layer1x1", {"active": True, "groups": 1})
    h1 = a.get("head1x1", {"active": False, "out_channels": 1, "groups": 1})
    s["l1"], s["h1"] = l1, h1
    s["S"] = h1["out_channels"] if h1["active"] else s["B"]
    if a.get("head") is not None:
        hd = a["head"]
        s["Hout"], s["Khead"], s["head_bias"], s["head_dil"] = hd["out_channels"], hd["kernel_size"], hd["bias"], hd.get("head_dilation", 1)
    else:
        s["Hout"], s["Khead"], s["head_bias"], s["head_dil"] = a["head_size"], 1, a["head_bias"], 1
    s["films"] = {k: film_settings(a.get(k)) for k in FILMS}
    return s


def film_width(s, key, g):
    return {"conv_pre_film": s["C"], "conv_post_film": g, "input_mixin_pre_film": s["condition_size"],
            "input_mixin_post_film": g, "activation_pre_film": g, "activation_post_film": s["B"],
            "layer1x1_post_film": s["C"], "head1x1_post_film": s["S"]}[key]


def read_wavenet(config, weights):
    """Structured parameters: a list of arrays, the post-stack head and head_scale."""
    r = Reader(weights)
    arrays = []
    for a in config["layers"]:
        s = array_shape(a)
        p = {"shape": s, "rechannel": read_conv(r, a["input_size"], s["C"], 1, 1, False)[0][:, :, 0], "layers": []}
        for l in range(s["n"]):
            g = 2 * s["B"] if s["gating"][l] != "none" else s["B"]
            layer = {"conv": read_conv(r, s["C"], g, s["ks"][l], a.get("groups_input", 1), True),
                     "mixin": read_conv(r, a["condition_size"], g, 1, a.get("groups_input_mixin", 1), False)[0][:, :, 0]}
            if s["l1"]["active"]:
                w, b = read_conv(r, s["B"], s["C"], 1, s["l1"]["groups"], True)
                layer["l1"] = (w[:, :, 0], b)
            if s["h1"]["active"]:
                w, b = read_conv(r, s["B"], s["S"], 1, s["h1"]["groups"], True)
                layer["h1"] = (w[:, :, 0], b)
            layer["films"] = {}
            for key in FILMS:
                f = s["films"][key]
                if f:
                    d = film_width(s, key, g)
                    w, b = read_conv(r, a["condition_size"], 2 * d if f["shift"] else d, 1, f["groups"], True)
                    layer["films"][key] = (w[:, :, 0], b, d, f["shift"])
            p["layers"].append(layer)
        p["head"] = read_conv(r, s["S"], s["Hout"], s["Khead"], 1, s["head_bias"])
        arrays.append(p)
    post = []
    if config.get("head") is not None:
        h = config["head"]
        cin = arrays[-1]["shape"]["Hout"]
        for j, k in enumerate(h["kernel_sizes"]):
            cout = h["out_channels"] if j == len(h["kernel_sizes"]) - 1 else h["channels"]
            post.append(read_conv(r, cin, cout, k, 1, True))
            cin = cout
    head_scale = r.take(1)[0]
    r.done()
    return arrays, post, head_scale


def wavenet_prewarm(config):
    p = wavenet_prewarm(config["condition_dsp"]["config"]) if config.get("condition_dsp") else 1
    for a in config["layers"]:
        s = array_shape(a)
        p += sum(d * (k - 1) for d, k in zip(a["dilations"], s["ks"])) + s["head_dil"] * (s["Khead"] - 1)
    if config.get("head") is not None:
        p += sum(k - 1 for k in config["head"]["kernel_sizes"])
    return p


def run_wavenet(config, arrays, post, head_scale, x):
    cond = x[None, :]
    if config.get("condition_dsp"):
        nested = config["condition_dsp"]
        cond = run_wavenet(nested["config"], *read_wavenet(nested["config"], nested["weights"]), x)

    def film(entry, v):
        w, b, d, shift = entry
        p = w @ cond + b[:, None]
        return v * p[:d] + (p[d:] if shift else 0.0)

    inp, head_out = x[None, :], None
    for p in arrays:
        s = p["shape"]
        y = p["rechannel"] @ inp
        skip = np.zeros((s["S"], len(x))) if head_out is None else head_out
        for l, layer in enumerate(p["layers"]):
            f = layer["films"]
            u = film(f["conv_pre_film"], y) if "conv_pre_film" in f else y
            zc = causal_conv(layer["conv"][0], layer["conv"][1], s["dilations"][l], u)
            if "conv_post_film" in f:
                zc = film(f["conv_post_film"], zc)
            m = film(f["input_mixin_pre_film"], cond) if "input_mixin_pre_film" in f else cond
            zm = layer["mixin"] @ m
            if "input_mixin_post_film" in f:
                zm = film(f["input_mixin_post_film"], zm)
            z = zc + zm
            if "activation_pre_film" in f:
                z = film(f["activation_pre_film"], z)
            B = s["B"]
            act = activation(s["acts"][l])
            mode = s["gating"][l]
            if mode == "none":
                a = act(z)
            elif mode == "gated":
                a = act(z[:B]) * activation(s["secs"][l])(z[B:])
            else:
                alpha = activation(s["secs"][l])(z[B:])
                a = alpha * act(z[:B]) + (1.0 - alpha) * z[:B]
            if "activation_post_film" in f:
                a = film(f["activation_post_film"], a)
            if "l1" in layer:
                rr = layer["l1"][0] @ a + layer["l1"][1][:, None]
                if mode == "blended" and "layer1x1_post_film" in f:
                    rr = film(f["layer1x1_post_film"], rr)
                y_next = y + rr
            else:
                y_next = y
            if "h1" in layer:
                sk = layer["h1"][0] @ a + layer["h1"][1][:, None]
                if "head1x1_post_film" in f:
                    sk = film(f["head1x1_post_film"], sk)
            else:
                sk = a
            skip = skip + sk
            y = y_next
        head_out = causal_conv(p["head"][0], p["head"][1], s["head_dil"], skip)
        inp = y
    v = head_scale * head_out
    if post:
        pact = activation(config["head"]["activation"])
        for w, b in post:
            v = causal_conv(w, b, 1, pact(v))
    return v


def slim_wavenet(config, arrays, value):
    """Leading-slice channel slimming; returns (config, arrays) of the narrow model."""
    chosen = []
    for a in config["layers"]:
        sl = a.get("slimmable")
        if isinstance(sl, dict) and sl.get("method"):
            allowed = sl.get("kwargs", {}).get("allowed_channels", list(range(1, a["channels"] + 1)))
            chosen.append(allowed[min(int(math.floor(value * len(allowed))), len(allowed) - 1)])
        else:
            chosen.append(a["channels"])
    new_config = dict(config)
    new_config["layers"] = []
    new_arrays = []
    for i, (a, p) in enumerate(zip(config["layers"], arrays)):
        s = p["shape"]
        c = chosen[i]
        b = max(1, s["B"] * c // s["C"]) if s["l1"]["active"] else c
        ins = a["input_size"] if i == 0 else chosen[i - 1]
        hout = s["Hout"] if i == len(arrays) - 1 else chosen[i + 1]
        na = dict(a)
        na.update({"channels": c, "bottleneck": b, "input_size": ins, "head": {"out_channels": hout, "kernel_size": 1, "bias": s["head_bias"]}})
        ns = array_shape(na)
        layers = []
        for l, layer in enumerate(p["layers"]):
            g = 2 * b if ns["gating"][l] != "none" else b
            nl = {"conv": (layer["conv"][0][:g, :c, :], layer["conv"][1][:g]), "mixin": layer["mixin"][:g], "films": {}}
            if "l1" in layer:
                nl["l1"] = (layer["l1"][0][:c, :b], layer["l1"][1][:c])
            layers.append(nl)
        hw, hb = p["head"]
        new_arrays.append({"shape": ns, "rechannel": p["rechannel"][:c, :ins], "layers": layers,
                           "head": (hw[:hout, :b, :], None if hb is None else hb[:hout])})
        new_config["layers"].append(na)
    return new_config, new_arrays


def wavenet(config, weights, x, slim=None):
    arrays, post, head_scale = read_wavenet(config, weights)
    if slim is not None:
        config, arrays = slim_wavenet(config, arrays, slim)
    return run_wavenet(config, arrays, post, head_scale, x)[0], wavenet_prewarm(config)


# ---------------------------------------------------------------- whole files

def render(model, x, prewarm=True, slim=None, max_block=64):
    """The output a host hears after reset(48000, max_block), prewarmed or not."""
    arch = model["architecture"]
    x = np.asarray(x, dtype=np.float64)
    rate = model.get("sample_rate")
    if arch == "SlimmableContainer":
        subs = model["config"]["submodels"]
        index = len(subs) - 1
        if slim is not None:
            index = next((i for i, s in enumerate(subs) if slim < s["max_value"]), len(subs) - 1)
        return render(subs[index]["model"], x, prewarm, None, max_block)
    if arch == "LSTM":
        return lstm(model["config"], model["weights"], x, rate, max_block, prewarm)
    run = {"Linear": linear, "ConvNet": convnet}.get(arch)
    if arch == "WaveNet":
        run = lambda c, w, s: wavenet(c, w, s, slim)
    # A settled history is the response to silence, so prewarming is the same as
    # feeding P zeros first and dropping their output.
    _, p = run(model["config"], model["weights"], np.zeros(1))
    lead = p if prewarm else 0
    y, _ = run(model["config"], model["weights"], np.concatenate([np.zeros(lead), x]))
    return y[lead:]
