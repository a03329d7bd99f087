#!/usr/bin/python3
"""Writes a tiny NeMo TDT transducer in the layout of the local model.

The files (encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx,
tokens.txt) have random but fixed weights, so sherpa-onnx loads and runs them
like the real model; the text they produce means nothing. A short test
recording (speech.wav, 16 kHz mono 16-bit) is written beside them.

Usage: make_tiny_transducer.py OUTPUT_FOLDER
Needs Debian's python3-onnx and python3-numpy (run with /usr/bin/python3).
"""
import math
import os
import sys
import wave

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8

C = 128  # feature dimension
D = 32   # encoder width
H = 16   # prediction network width
L = 2    # prediction network layers
V = 8    # vocabulary including blank
K = 5    # TDT durations 0..4
SUBSAMPLING = 8

TOKENS = ["\u2581hel", "lo", "\u2581wor", "ld", "<unk>", "\u2581the", "s", "<blk>"]

rng = np.random.default_rng(20260101)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def quantised_matmul(prefix, x, weight, nodes, inits):
    """x (float) @ weight through the dynamic int8 pattern of quantize_dynamic."""
    scale = float(np.abs(weight).max() / 127.0)
    wq = np.clip(np.round(weight / scale), -127, 127).astype(np.int8)
    inits += [const(prefix + "_w", wq), const(prefix + "_wzp", np.int8(0)),
              const(prefix + "_wscale", np.float32(scale))]
    nodes += [
        helper.make_node("DynamicQuantizeLinear", [x], [prefix + "_xq", prefix + "_xs", prefix + "_xzp"]),
        helper.make_node("MatMulInteger", [prefix + "_xq", prefix + "_w", prefix + "_xzp", prefix + "_wzp"],
                         [prefix + "_i32"]),
        helper.make_node("Cast", [prefix + "_i32"], [prefix + "_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", [prefix + "_xs", prefix + "_wscale"], [prefix + "_s"]),
        helper.make_node("Mul", [prefix + "_f", prefix + "_s"], [prefix + "_out"]),
    ]
    return prefix + "_out"


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(path):
    nodes, inits = [], []
    inits += [const("starts", np.array([0], np.int64)), const("ends", np.array([2**62], np.int64)),
              const("axes", np.array([2], np.int64)), const("steps", np.array([SUBSAMPLING], np.int64)),
              const("seven", np.array(SUBSAMPLING - 1, np.int64)), const("eight", np.array(SUBSAMPLING, np.int64))]
    nodes += [
        helper.make_node("Slice", ["audio_signal", "starts", "ends", "axes", "steps"], ["kept"]),
        helper.make_node("Transpose", ["kept"], ["ntc"], perm=[0, 2, 1]),
    ]
    out = quantised_matmul("enc", "ntc", rng.standard_normal((C, D)).astype(np.float32) * 0.2, nodes, inits)
    nodes += [
        helper.make_node("Tanh", [out], ["act"]),
        helper.make_node("Transpose", ["act"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Add", ["length", "seven"], ["len7"]),
        helper.make_node("Div", ["len7", "eight"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "tiny_encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", C, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["N"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", D, "T2"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"])],
        inits)
    save(graph, path, {
        "vocab_size": str(V - 1),
        "subsampling_factor": str(SUBSAMPLING),
        "pred_rnn_layers": str(L),
        "pred_hidden": str(H),
        "normalize_type": "per_feature",
        "feat_dim": str(C),
        "url": "tiny-synthetic-tdt",
        "model_type": "EncDecRNNTBPEModel",
    })


def decoder(path):
    nodes, inits = [], []
    inits += [const("embedding", rng.standard_normal((V, H)).astype(np.float32))]
    nodes += [
        helper.make_node("Gather", ["embedding", "targets"], ["emb"]),
        helper.make_node("Transpose", ["emb"], ["emb_nhu"], perm=[0, 2, 1]),
        helper.make_node("Tanh", ["emb_nhu"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Tanh", ["states.1"], ["states"]),
        helper.make_node("Tanh", ["onnx::Slice_3"], ["162"]),
    ]
    graph = helper.make_graph(
        nodes, "tiny_decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", "U"]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [L, "N", H]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [L, "N", H])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", H, "U"]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [L, "N", H]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [L, "N", H])],
        inits)
    save(graph, path)


def joiner(path):
    out_dim = V + K
    nodes, inits = [], []
    nodes += [
        helper.make_node("Transpose", ["encoder_outputs"], ["enc_n1d"], perm=[0, 2, 1]),
        helper.make_node("Transpose", ["decoder_outputs"], ["dec_n1h"], perm=[0, 2, 1]),
    ]
    enc = quantised_matmul("jenc", "enc_n1d", rng.standard_normal((D, out_dim)).astype(np.float32), nodes, inits)
    inits += [const("jdec_w", rng.standard_normal((H, out_dim)).astype(np.float32)),
              const("axis1", np.array([1], np.int64))]
    nodes += [
        helper.make_node("MatMul", ["dec_n1h", "jdec_w"], ["dec_proj"]),
        helper.make_node("Add", [enc, "dec_proj"], ["sum"]),
        helper.make_node("Unsqueeze", ["sum", "axis1"], ["outputs"]),
    ]
    graph = helper.make_graph(
        nodes, "tiny_joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", D, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", H, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 1, 1, out_dim])],
        inits)
    save(graph, path)


def tokens(path):
    with open(path, "w", encoding="utf-8") as f:
        for i, t in enumerate(TOKENS):
            f.write(f"{t} {i}\n")


def recording(path, seconds=2.25, rate=16000):
    """A voiced-like signal: a gliding tone with harmonics, pauses and a little noise."""
    n = int(seconds * rate)
    t = np.arange(n) / rate
    pitch = 140 + 40 * np.sin(2 * math.pi * 0.7 * t)
    phase = 2 * math.pi * np.cumsum(pitch) / rate
    voice = sum(np.sin(k * phase) / k for k in range(1, 6))
    envelope = (np.sin(2 * math.pi * 1.3 * t) > -0.3).astype(np.float64)
    signal = 0.3 * voice * envelope + 0.01 * rng.standard_normal(n)
    pcm = np.clip(signal * 32767, -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    encoder(os.path.join(out, "encoder.int8.onnx"))
    decoder(os.path.join(out, "decoder.int8.onnx"))
    joiner(os.path.join(out, "joiner.int8.onnx"))
    tokens(os.path.join(out, "tokens.txt"))
    recording(os.path.join(out, "speech.wav"))


if __name__ == "__main__":
    main()
