#!/usr/bin/python3
"""Converts the published speaker checkpoints into the four bundles the program reads.

Run by hand by the maintainers (not in CI, not by the program), with Debian's python3-torch
and python3-numpy:

    /usr/bin/python3 convert_checkpoints.py \\
        --segmentation segmentation-3.0/pytorch_model.bin \\
        --embedding wespeaker-voxceleb-resnet34-LM/pytorch_model.bin \\
        --plda-transform speaker-diarization-community-1/plda/xvec_transform.npz \\
        --plda speaker-diarization-community-1/plda/plda.npz \\
        OUTPUT_SPEAKER_MODEL_FOLDER

The checkpoints are pickle files, which can run code when loaded: they are opened here with
torch.load(weights_only=True), which refuses anything but tensors and plain containers, and
the .npz archives with allow_pickle=False. The program itself only ever reads the
safetensors written here. Check each source's licence and conditions before publishing.

What the conversion does:
  - segmentation: the SincNet band-pass filters are computed from their learned cut-off
    frequencies and stored as plain convolution weights; everything else keeps its name.
  - embedding: every batch norm is folded into the convolution before it (eval mode).
  - PLDA: the transform is re-diagonalised so that the within-speaker covariance is the
    identity and the across-speaker one the diagonal "plda_psi", largest first.
"""
import argparse
import json
import math
import os
import struct

import numpy as np
import torch

SEGMENTER = "speaker_segmenter/pyannote-v3/W32A32/SpeakerSegmenter.mlmodelc"
EMBEDDER = "speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedder.mlmodelc"
PREPROCESSOR = "speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedderPreprocessor.mlmodelc"
PLDA = "speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc"

SAMPLE_RATE = 16000
SINC_MIN_LOW_HZ = 50.0
SINC_MIN_BAND_HZ = 50.0
BATCH_NORM_EPSILON = 1e-5


def write_bundle(folder, config, tensors=None):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    if tensors is None:
        return
    header, offset, blobs = {}, 0, []
    for name, value in tensors.items():
        array = np.ascontiguousarray(np.asarray(value, dtype="<f4"))
        blob = array.tobytes()
        header[name] = {"dtype": "F32", "shape": list(array.shape), "data_offsets": [offset, offset + len(blob)]}
        offset += len(blob)
        blobs.append(blob)
    header["__metadata__"] = {"format": "pt"}
    encoded = json.dumps(header, separators=(",", ":")).encode()
    encoded += b" " * ((8 - len(encoded) % 8) % 8)
    with open(os.path.join(folder, "model.safetensors"), "wb") as f:
        f.write(struct.pack("<Q", len(encoded)))
        f.write(encoded)
        for blob in blobs:
            f.write(blob)


def load_state(path):
    state = torch.load(path, map_location="cpu", weights_only=True)
    if isinstance(state, dict) and "state_dict" in state:
        state = state["state_dict"]
    return {k: v.double() for k, v in state.items() if torch.is_tensor(v)}


def sinc_filters(low_hz_, band_hz_, kernel_size):
    """The band-pass filter bank of a parametrised SincNet layer: cosine then sine filters."""
    half = kernel_size // 2
    n = 2 * math.pi * torch.arange(-half, 0.0, dtype=torch.float64).view(1, -1) / SAMPLE_RATE
    window = torch.hamming_window(kernel_size, dtype=torch.float64)[:half]
    low = SINC_MIN_LOW_HZ + low_hz_.abs()
    high = torch.clamp(low + SINC_MIN_BAND_HZ + band_hz_.abs(), SINC_MIN_LOW_HZ, SAMPLE_RATE / 2)
    band = (high - low)[:, 0]
    ft_low, ft_high = low @ n, high @ n
    cos_left = ((torch.sin(ft_high) - torch.sin(ft_low)) / (n / 2)) * window
    cos = torch.cat([cos_left, 2 * band.view(-1, 1), torch.flip(cos_left, dims=[1])], dim=1)
    sin_left = ((torch.cos(ft_low) - torch.cos(ft_high)) / (n / 2)) * window
    sin = torch.cat([sin_left, torch.zeros_like(band.view(-1, 1)), -torch.flip(sin_left, dims=[1])], dim=1)
    filters = torch.cat([cos / (2 * band[:, None]), sin / (2 * band[:, None])], dim=0)
    return filters.view(-1, 1, kernel_size)


def convert_segmentation(path, out):
    s = load_state(path)
    fb = "sincnet.conv1d.0.filterbank."
    kernel = 251
    tensors = {
        "sincnet.wav_norm.weight": s["sincnet.wav_norm1d.weight"],
        "sincnet.wav_norm.bias": s["sincnet.wav_norm1d.bias"],
        "sincnet.conv.0.weight": sinc_filters(s[fb + "low_hz_"], s[fb + "band_hz_"], kernel),
    }
    for i in (1, 2):
        tensors[f"sincnet.conv.{i}.weight"] = s[f"sincnet.conv1d.{i}.weight"]
        tensors[f"sincnet.conv.{i}.bias"] = s[f"sincnet.conv1d.{i}.bias"]
    for i in range(3):
        tensors[f"sincnet.norm.{i}.weight"] = s[f"sincnet.norm1d.{i}.weight"]
        tensors[f"sincnet.norm.{i}.bias"] = s[f"sincnet.norm1d.{i}.bias"]
    for name, value in s.items():
        if name.startswith(("lstm.", "linear.", "classifier.")):
            tensors[name] = value
    layers = len([k for k in s if k.startswith("lstm.weight_ih_l") and not k.endswith("_reverse")])
    config = {
        "model_type": "pyannote-segmentation-3", "sample_rate": SAMPLE_RATE, "window_samples": 160000,
        "sincnet_filters": int(tensors["sincnet.conv.0.weight"].shape[0]), "sincnet_kernel_size": kernel,
        "sincnet_stride": 10, "conv_channels": int(tensors["sincnet.conv.1.weight"].shape[0]), "conv_kernel_size": 5,
        "pool_size": 3, "lstm_hidden_size": int(s["lstm.weight_hh_l0"].shape[1]), "lstm_layers": layers,
        "linear_hidden_size": int(s["linear.0.weight"].shape[0]),
        "linear_layers": len([k for k in s if k.startswith("linear.") and k.endswith(".weight")]),
        "num_speakers": 3, "max_speakers_per_frame": 2,
    }
    assert s["classifier.weight"].shape[0] == 7, "a powerset of 3 speakers, 2 at most, has 7 classes"
    write_bundle(os.path.join(out, SEGMENTER), config, tensors)


def fold(s, conv, bn):
    scale = s[bn + ".weight"] / torch.sqrt(s[bn + ".running_var"] + BATCH_NORM_EPSILON)
    weight = s[conv + ".weight"] * scale.view(-1, 1, 1, 1)
    bias = s[bn + ".bias"] - s[bn + ".running_mean"] * scale
    return weight, bias


def convert_embedding(path, out):
    s = load_state(path)
    tensors = {}
    tensors["resnet.conv1.weight"], tensors["resnet.conv1.bias"] = fold(s, "resnet.conv1", "resnet.bn1")
    blocks = []
    for stage in range(1, 5):
        count = 0
        while f"resnet.layer{stage}.{count}.conv1.weight" in s:
            p = f"resnet.layer{stage}.{count}."
            tensors[p + "conv1.weight"], tensors[p + "conv1.bias"] = fold(s, p + "conv1", p + "bn1")
            tensors[p + "conv2.weight"], tensors[p + "conv2.bias"] = fold(s, p + "conv2", p + "bn2")
            if p + "shortcut.0.weight" in s:
                tensors[p + "shortcut.weight"], tensors[p + "shortcut.bias"] = fold(s, p + "shortcut.0", p + "shortcut.1")
            count += 1
        blocks.append(count)
    tensors["resnet.seg_1.weight"] = s["resnet.seg_1.weight"]
    tensors["resnet.seg_1.bias"] = s["resnet.seg_1.bias"]
    config = {"model_type": "wespeaker-resnet34", "feature_dim": 80,
              "base_channels": int(s["resnet.conv1.weight"].shape[0]), "num_blocks": blocks,
              "embedding_dim": int(s["resnet.seg_1.weight"].shape[0])}
    write_bundle(os.path.join(out, EMBEDDER), config, tensors)
    write_bundle(os.path.join(out, PREPROCESSOR), {
        "sample_rate": SAMPLE_RATE, "num_mel_bins": 80, "frame_length": 400, "frame_shift": 160,
        "window_type": "hamming", "preemphasis_coefficient": 0.97, "remove_dc_offset": True,
        "waveform_scale": 32768.0, "low_freq": 20.0, "high_freq": 0.0})


def convert_plda(transform_path, plda_path, out):
    t = np.load(transform_path, allow_pickle=False)
    p = np.load(plda_path, allow_pickle=False)
    mean1, mean2, lda = t["mean1"], t["mean2"], t["lda"]
    mu, tr, psi = p["mu"], p["tr"], p["psi"]
    within = np.linalg.inv(tr.T @ tr)
    across = np.linalg.inv((tr.T / psi) @ tr)
    # Generalised eigenproblem across v = lambda within v, with v^T within v = I.
    chol = np.linalg.cholesky(within)
    inv = np.linalg.inv(chol)
    values, vectors = np.linalg.eigh(inv @ across @ inv.T)
    vectors = inv.T @ vectors
    order = np.argsort(values)[::-1]
    lda_dim = lda.shape[1]
    tensors = {"mean1": mean1, "lda": lda, "mean2": mean2, "plda_mu": mu,
               "plda_tr": vectors.T[order][:lda_dim], "plda_psi": values[order][:lda_dim]}
    assert tensors["plda_tr"].shape == (lda_dim, lda_dim), "the PLDA space must match the LDA dimension"
    config = {"model_type": "vbx-plda", "embedding_dim": int(lda.shape[0]), "lda_dim": int(lda_dim)}
    write_bundle(os.path.join(out, PLDA), config, tensors)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--segmentation", required=True)
    parser.add_argument("--embedding", required=True)
    parser.add_argument("--plda-transform", required=True)
    parser.add_argument("--plda", required=True)
    parser.add_argument("output")
    args = parser.parse_args()
    convert_segmentation(args.segmentation, args.output)
    convert_embedding(args.embedding, args.output)
    convert_plda(args.plda_transform, args.plda, args.output)


if __name__ == "__main__":
    main()
