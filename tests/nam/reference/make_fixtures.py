#!/usr/bin/python3
"""Writes the neural kit's test fixtures: small model files with seeded random
weights covering every architecture and option, one input signal, and the outputs
the NumPy reference computes for them and for the public example models.

Run from anywhere with Debian's python3-numpy:
    /usr/bin/python3 tests/nam/reference/make_fixtures.py [PUBLIC_MODELS_DIR]
"""

import json
import os
import sys

import numpy as np

import nam_reference as ref

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "fixtures")
PUBLIC_MODELS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "models")
FRAMES = 700


def weight_count(model):
    pool = list(np.linspace(0.1, 0.3, 200000))
    original = ref.Reader.done
    ref.Reader.done = lambda self: None
    try:
        probe = dict(model, weights=pool)
        arch = model["architecture"]
        reader_positions = []
        original_init = ref.Reader.__init__

        def tracking_init(self, weights):
            original_init(self, weights)
            reader_positions.append(self)
        ref.Reader.__init__ = tracking_init
        try:
            if arch == "WaveNet":
                ref.read_wavenet(model["config"], pool)
            elif arch == "LSTM":
                ref.lstm(model["config"], pool, np.zeros(1), None, 1, prewarm=False)
            elif arch == "ConvNet":
                ref.convnet(model["config"], pool, np.zeros(1))
            else:
                ref.linear(model["config"], pool, np.zeros(1))
        finally:
            ref.Reader.__init__ = original_init
        del probe
        return reader_positions[0].pos
    finally:
        ref.Reader.done = original


def with_weights(model, rng, scale=0.4):
    n = weight_count(model)
    # Four decimals keep the files small; the kit and the reference both round them to float32.
    model["weights"] = [round(float(v), 4) for v in rng.uniform(-scale, scale, n)]
    return model


def model(arch, config, version="0.7.0", rate=48000):
    m = {"version": version, "architecture": arch, "config": config, "metadata": {}, "weights": []}
    if rate is not None:
        m["sample_rate"] = rate
    return m


def layer_array(**kw):
    a = {"input_size": 1, "condition_size": 1, "channels": 2, "dilations": [1, 2], "kernel_size": 2,
         "activation": "Tanh", "head_size": 1, "head_bias": True}
    a.update(kw)
    if "kernel_sizes" in kw:
        a.pop("kernel_size")
    if "head" in kw:
        a.pop("head_size")
        a.pop("head_bias")
    return a


def wavenet_config(*arrays, head=None, head_scale=0.5, condition=None):
    c = {"layers": list(arrays), "head": head, "head_scale": head_scale}
    if condition is not None:
        c["condition_dsp"] = condition
    return c


def film(shift=True, groups=1):
    return {"active": True, "shift": shift, "groups": groups}


def build_models(rng):
    models = {}

    models["linear_bias"] = with_weights(model("Linear", {"receptive_field": 3, "bias": True}), rng)
    models["linear_no_bias"] = with_weights(model("Linear", {"receptive_field": 7, "bias": False}, "0.5.4"), rng)
    models["linear_long_fft"] = with_weights(model("Linear", {"receptive_field": 300, "bias": True, "implementation": "FFT"}), rng, 0.05)

    models["convnet_plain"] = with_weights(model("ConvNet", {"channels": 2, "dilations": [1, 2], "batchnorm": False, "activation": "Tanh"}, "0.5.4"), rng)
    bn = with_weights(model("ConvNet", {"channels": 5, "dilations": [1, 2, 4, 8], "batchnorm": True,
                                        "activation": {"type": "LeakyReLU", "negative_slope": 0.2}}), rng)
    # Batch-norm variances must be positive: each block's eps is the last of 4C+1 values
    # after the convolution, and the variances are the second C of them.
    w = bn["weights"]
    pos = 0
    c = 5
    for i in range(4):
        pos += (1 if i == 0 else c) * c * 2
        for j in range(c):
            w[pos + c + j] = round(0.5 + abs(w[pos + c + j]), 4)
        w[pos + 4 * c] = 1e-5
        pos += 4 * c + 1
    models["convnet_batchnorm"] = bn
    models["convnet_wide_out"] = with_weights(model("ConvNet", {"channels": 3, "dilations": [2, 3], "batchnorm": False,
                                                                "activation": "Hardtanh", "out_channels": 2}), rng)

    models["lstm_h3"] = with_weights(model("LSTM", {"input_size": 1, "hidden_size": 3, "num_layers": 1}, "0.5.4"), rng)
    models["lstm_h4_l3"] = with_weights(model("LSTM", {"input_size": 1, "hidden_size": 4, "num_layers": 3}), rng)
    models["lstm_h8_l2"] = with_weights(model("LSTM", {"input_size": 1, "hidden_size": 8, "num_layers": 2}), rng)
    models["lstm_h16"] = with_weights(model("LSTM", {"input_size": 1, "hidden_size": 16, "num_layers": 1}, rate=None), rng, 0.3)
    models["lstm_h12_l2"] = with_weights(model("LSTM", {"input_size": 1, "hidden_size": 12, "num_layers": 2}), rng, 0.3)
    models["lstm_h32_l2"] = with_weights(model("LSTM", {"input_size": 1, "hidden_size": 32, "num_layers": 2, "out_channels": 2}), rng, 0.2)

    models["wavenet_classic"] = with_weights(model("WaveNet", wavenet_config(layer_array()), "0.5.4"), rng)
    models["wavenet_gated_two_arrays"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=4, kernel_size=3, dilations=[1, 2, 4], gated=True, head_size=3, head_bias=False),
        layer_array(input_size=4, channels=3, kernel_size=3, dilations=[8, 1], gated=False, head_size=1, head_bias=True),
        head_scale=0.3), "0.5.0", rate=None), rng)
    models["wavenet_three_arrays_wide"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=20, kernel_size=3, dilations=[1, 4], gating_mode="gated", head_size=5, head_bias=True),
        layer_array(input_size=20, channels=5, kernel_sizes=[6, 15], dilations=[3, 1], head_size=17, head_bias=False),
        layer_array(input_size=5, channels=17, kernel_size=2, dilations=[2], activation="ReLU", head_size=1, head_bias=True))), rng, 0.25)
    models["wavenet_per_layer_kernels"] = with_weights(model("WaveNet", wavenet_config(layer_array(
        channels=2, bottleneck=1, kernel_sizes=[3, 2], dilations=[1, 4],
        activation=[{"type": "LeakyReLU", "negative_slope": 0.1}, "Tanh"], gating_mode=["none", "gated"],
        secondary_activation=[None, "Sigmoid"], layer1x1={"active": True, "groups": 1},
        head1x1={"active": False, "out_channels": 1, "groups": 1},
        head={"out_channels": 1, "kernel_size": 2, "bias": True}))), rng)
    acts = ["Tanh", {"type": "Hardtanh", "min_val": -0.2, "max_val": 0.3}, "Fasttanh", "ReLU", "LeakyReLU",
            {"type": "LeakyReLU", "negative_slope": 0.3}, {"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3]},
            {"type": "PReLU", "negative_slope": 0.25}, "PReLU", "Sigmoid", "SiLU", "Hardswish",
            {"type": "LeakyHardtanh", "min_val": -0.5, "max_val": 0.4, "min_slope": 0.05, "max_slope": 0.2}, "LeakyHardTanh",
            {"type": "Softsign"}]
    models["wavenet_activations"] = with_weights(model("WaveNet", wavenet_config(layer_array(
        channels=3, kernel_size=2, dilations=[1 + (i % 4) for i in range(len(acts))], activation=acts,
        head={"out_channels": 1, "kernel_size": 3, "bias": True, "head_dilation": 2}))), rng, 0.6)
    models["wavenet_blended_groups"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=4, bottleneck=6, kernel_size=3, dilations=[1, 3, 2], gating_mode=["blended", "gated", "blended"],
                    activation=["Tanh", "SiLU", {"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]}],
                    secondary_activation=["Sigmoid", "Hardswish", {"type": "LeakyHardtanh", "min_val": 0.0, "max_val": 0.9}],
                    groups_input=2, groups_input_mixin=1, layer1x1={"active": True, "groups": 2},
                    head1x1={"active": True, "out_channels": 4, "groups": 2}, head_size=2, head_bias=True),
        layer_array(input_size=4, channels=2, bottleneck=2, kernel_size=2, dilations=[1], gating_mode="none",
                    activation="Tanh", layer1x1={"active": False, "groups": 1}, head_size=1, head_bias=False)), "0.6.0"), rng)
    models["wavenet_film"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=4, bottleneck=2, kernel_size=2, dilations=[1, 2], gating_mode=["blended", "gated"],
                    activation="Tanh", secondary_activation=["Sigmoid", "Sigmoid"],
                    head1x1={"active": True, "out_channels": 2, "groups": 1}, head_size=2, head_bias=True,
                    conv_pre_film=film(), conv_post_film=film(False), input_mixin_pre_film=film(),
                    input_mixin_post_film=film(False), activation_pre_film=film(True), activation_post_film=film(False),
                    layer1x1_post_film=film(True), head1x1_post_film=film(True)),
        layer_array(input_size=4, channels=2, kernel_size=2, dilations=[2], gating_mode="none", head_size=1, head_bias=True,
                    conv_pre_film={"active": False}, layer1x1_post_film=False, activation_post_film=film(True))), "0.6.0"), rng)
    models["wavenet_post_head"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=3, kernel_size=2, dilations=[1, 2], head_size=2, head_bias=True),
        head={"in_channels": 2, "channels": 4, "out_channels": 1, "kernel_sizes": [2, 3, 1], "activation": "SiLU"})), rng)
    condition = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=3, kernel_size=2, dilations=[1, 2], head_size=3, head_bias=True))), rng)
    models["wavenet_condition_model"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(condition_size=3, channels=2, kernel_size=3, dilations=[1, 2], head_size=1, head_bias=True,
                    input_mixin_pre_film=film(True)), condition=condition), "0.6.0"), rng)
    models["wavenet_slimmable"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=4, kernel_size=3, dilations=[1, 2, 4], activation="ReLU", head_size=1, head_bias=True,
                    slimmable={"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [1, 2, 4]}}))), rng)
    models["wavenet_slimmable_two_arrays"] = with_weights(model("WaveNet", wavenet_config(
        layer_array(channels=4, kernel_size=2, dilations=[1, 2], activation="Tanh", head_size=3, head_bias=False,
                    slimmable={"method": "slice_channels_uniform", "kwargs": {}}),
        layer_array(input_size=4, channels=3, kernel_size=2, dilations=[4], activation="Tanh", head_size=1, head_bias=True,
                    slimmable={"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 3]}}))), rng)
    models["container_mixed"] = model("SlimmableContainer", {"submodels": [
        {"max_value": 0.25, "model": models["linear_bias"]},
        {"max_value": 0.5, "model": models["lstm_h3"]},
        {"max_value": 1.0, "model": models["wavenet_per_layer_kernels"]}]})
    return models


CASES = [
    # name, model, prewarm, slim, max_block
    ("linear_bias", "linear_bias", True, None, 64),
    ("linear_no_bias", "linear_no_bias", True, None, 64),
    ("linear_long_fft", "linear_long_fft", True, None, 64),
    ("convnet_plain", "convnet_plain", True, None, 64),
    ("convnet_plain_cold", "convnet_plain", False, None, 64),
    ("convnet_batchnorm", "convnet_batchnorm", True, None, 64),
    ("convnet_wide_out", "convnet_wide_out", True, None, 64),
    ("lstm_h3", "lstm_h3", True, None, 64),
    ("lstm_h3_block_500", "lstm_h3", True, None, 500),
    ("lstm_h3_cold", "lstm_h3", False, None, 64),
    ("lstm_h4_l3", "lstm_h4_l3", True, None, 64),
    ("lstm_h8_l2", "lstm_h8_l2", True, None, 32),
    ("lstm_h16", "lstm_h16", True, None, 64),
    ("lstm_h12_l2", "lstm_h12_l2", True, None, 64),
    ("lstm_h32_l2", "lstm_h32_l2", True, None, 64),
    ("wavenet_classic", "wavenet_classic", True, None, 64),
    ("wavenet_classic_cold", "wavenet_classic", False, None, 64),
    ("wavenet_gated_two_arrays", "wavenet_gated_two_arrays", True, None, 64),
    ("wavenet_three_arrays_wide", "wavenet_three_arrays_wide", True, None, 64),
    ("wavenet_per_layer_kernels", "wavenet_per_layer_kernels", True, None, 64),
    ("wavenet_activations", "wavenet_activations", True, None, 64),
    ("wavenet_blended_groups", "wavenet_blended_groups", True, None, 64),
    ("wavenet_film", "wavenet_film", True, None, 64),
    ("wavenet_post_head", "wavenet_post_head", True, None, 64),
    ("wavenet_post_head_cold", "wavenet_post_head", False, None, 64),
    ("wavenet_condition_model", "wavenet_condition_model", True, None, 64),
    ("wavenet_slimmable_default", "wavenet_slimmable", True, None, 64),
    ("wavenet_slimmable_0.2", "wavenet_slimmable", True, 0.2, 64),
    ("wavenet_slimmable_0.5", "wavenet_slimmable", True, 0.5, 64),
    ("wavenet_slimmable_two_arrays_0.3", "wavenet_slimmable_two_arrays", True, 0.3, 64),
    ("wavenet_slimmable_two_arrays_0.6", "wavenet_slimmable_two_arrays", True, 0.6, 64),
    ("container_mixed_default", "container_mixed", True, None, 64),
    ("container_mixed_0.1", "container_mixed", True, 0.1, 64),
    ("container_mixed_0.25", "container_mixed", True, 0.25, 64),
    ("container_mixed_0.4", "container_mixed", True, 0.4, 64),
    ("container_mixed_7", "container_mixed", True, 7.0, 64),
]

PUBLIC_CASES = [
    ("public_A2", "A2.nam", True, None, 64),
    ("public_A2_slim_0.3", "A2.nam", True, 0.3, 64),
    ("public_A2_cold", "A2.nam", False, None, 64),
    ("public_lstm", "lstm.nam", True, None, 64),
    ("public_slimmable_container", "slimmable_container.nam", True, None, 64),
    ("public_slimmable_container_0.5", "slimmable_container.nam", True, 0.5, 64),
    ("public_slimmable_container_0.1", "slimmable_container.nam", True, 0.1, 64),
    ("public_slimmable_wavenet", "slimmable_wavenet.nam", True, None, 64),
    ("public_slimmable_wavenet_0.4", "slimmable_wavenet.nam", True, 0.4, 64),
    ("public_linear_identity", "trainer_linear_10_identity.nam", True, None, 64),
    ("public_wavenet", "wavenet.nam", True, None, 64),
    ("public_wavenet_a1_standard", "wavenet_a1_standard.nam", True, None, 64),
    ("public_wavenet_a2_max", "wavenet_a2_max.nam", True, None, 64),
    ("public_wavenet_condition_dsp", "wavenet_condition_dsp.nam", True, None, 64),
]


def main():
    rng = np.random.default_rng(20261213)
    os.makedirs(OUT, exist_ok=True)
    t = np.arange(FRAMES)
    x = (0.6 * np.sin(2 * np.pi * 220 * t / 48000) + 0.3 * rng.standard_normal(FRAMES)).astype("<f4")
    x[:5] = 0.0
    x.tofile(os.path.join(OUT, "input.f32"))
    signal = x.astype(np.float64)

    models = build_models(rng)
    for name, m in models.items():
        with open(os.path.join(OUT, name + ".nam"), "w") as f:
            json.dump(m, f)

    manifest = []
    for name, model_name, prewarm, slim, block in CASES:
        y = ref.render(models[model_name], signal, prewarm, slim, block)
        y.astype("<f4").tofile(os.path.join(OUT, name + ".expected.f32"))
        manifest.append({"name": name, "model": model_name + ".nam", "public": False, "prewarm": prewarm,
                         "slim": slim, "max_block": block, "expected": name + ".expected.f32"})
    for name, file_name, prewarm, slim, block in PUBLIC_CASES:
        with open(os.path.join(PUBLIC_MODELS, file_name)) as f:
            m = json.load(f)
        y = ref.render(m, signal, prewarm, slim, block)
        y.astype("<f4").tofile(os.path.join(OUT, name + ".expected.f32"))
        manifest.append({"name": name, "model": file_name, "public": True, "prewarm": prewarm,
                         "slim": slim, "max_block": block, "expected": name + ".expected.f32"})
        print(name, "peak %.4g" % np.abs(y).max())
    with open(os.path.join(OUT, "cases.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
