#!/usr/bin/python3
"""Independent float64 reference of the speaker separation numerics, in PyTorch and NumPy.

Run by hand (not in CI) to make the golden fixtures the C++ tests compare against:

    speaker-random-model --seed 1 /tmp/speakers
    /usr/bin/python3 speaker_reference.py /tmp/speakers \
        tests/WhisperInference/fixtures/fixture.wav tests/SpeakerDiarization/fixtures/reference.json

It needs Debian's python3-torch and python3-numpy, reads the bundles' config.json and
model.safetensors itself and writes a small JSON file with:
  - fbank: log-mel features of the fixture WAV (every 10th frame);
  - segmentation: the log-probabilities of one 10 s window (every 4th frame) and the most
    likely powerset class of every frame; the window is the fixture WAV repeated to 10 s
    under a rising gain (0.5 ... 1.0);
  - embedding: that window's embedding under a mask of segmentation frames 100 ... 399;
  - plda: the projection of that embedding;
  - clustering: agglomerative labels, VBx responsibilities and priors, centroids and the
    final labels of a synthetic embedding set (three groups; see synthetic_embeddings).
"""
import json
import math
import struct
import sys
import wave

import numpy as np
import torch
import torch.nn.functional as F

torch.set_grad_enabled(False)
DT = torch.float64

SEGMENTER = "speaker_segmenter/pyannote-v3/W32A32/SpeakerSegmenter.mlmodelc"
EMBEDDER = "speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedder.mlmodelc"
PREPROCESSOR = "speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedderPreprocessor.mlmodelc"
PLDA = "speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc"


def read_bundle(folder, weights=True):
    with open(f"{folder}/config.json") as f:
        config = json.load(f)
    if not weights:
        return config, {}
    with open(f"{folder}/model.safetensors", "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        assert entry["dtype"] == "F32"
        array = np.frombuffer(data[base + begin : base + end], dtype="<f4").reshape(entry["shape"])
        tensors[name] = torch.from_numpy(array.astype(np.float64))
    return config, tensors


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2 and w.getframerate() == 16000
        raw = w.readframes(w.getnframes())
    return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0


def test_window(audio):
    n = 160000
    tiled = np.tile(audio, n // len(audio) + 1)[:n]
    gain = (0.5 + 0.5 * np.arange(n, dtype=np.float64) / n).astype(np.float32)
    return (tiled * gain).astype(np.float32)


# ---- fbank (Kaldi conventions, written from the formulas) ----

def fbank(samples, c):
    n, shift, bins = c["frame_length"], c["frame_shift"], c["num_mel_bins"]
    x = samples.astype(np.float64) * c["waveform_scale"]
    frames = 1 + (len(x) - n) // shift
    fft = 1
    while fft < n:
        fft *= 2
    i = np.arange(n)
    if c["window_type"] == "hamming":
        window = 0.54 - 0.46 * np.cos(2 * math.pi * i / (n - 1))
    elif c["window_type"] == "povey":
        window = (0.5 - 0.5 * np.cos(2 * math.pi * i / (n - 1))) ** 0.85
    else:
        window = 0.5 - 0.5 * np.cos(2 * math.pi * i / (n - 1))
    mel = lambda f: 1127.0 * np.log(1.0 + f / 700.0)
    high = c["high_freq"] if c["high_freq"] > 0 else 8000 + c["high_freq"]
    lo, hi = mel(c["low_freq"]), mel(high)
    delta = (hi - lo) / (bins + 1)
    freqs = mel(np.arange(fft // 2) * 16000.0 / fft)
    banks = np.zeros((bins, fft // 2))
    for m in range(bins):
        left, centre, right = lo + m * delta, lo + (m + 1) * delta, lo + (m + 2) * delta
        up = (freqs - left) / (centre - left)
        down = (right - freqs) / (right - centre)
        banks[m] = np.maximum(0.0, np.minimum(up, down))
    out = np.zeros((frames, bins))
    for t in range(frames):
        f = x[t * shift : t * shift + n].copy()
        if c["remove_dc_offset"]:
            f -= f.mean()
        p = c["preemphasis_coefficient"]
        f = np.concatenate([[f[0] - p * f[0]], f[1:] - p * f[:-1]])
        spectrum = np.fft.rfft(f * window, fft)
        power = np.abs(spectrum[: fft // 2]) ** 2
        out[t] = np.log(np.maximum(banks @ power, np.finfo(np.float32).eps))
    return out


# ---- segmentation ----

def segmentation(window, c, w):
    x = torch.from_numpy(window.astype(np.float64))[None, None, :]
    x = F.instance_norm(x, weight=w["sincnet.wav_norm.weight"], bias=w["sincnet.wav_norm.bias"], eps=1e-5)
    strides = [c["sincnet_stride"], 1, 1]
    for i in range(3):
        x = F.conv1d(x, w[f"sincnet.conv.{i}.weight"], w.get(f"sincnet.conv.{i}.bias"), stride=strides[i])
        if i == 0:
            x = x.abs()
        x = F.max_pool1d(x, c["pool_size"])
        x = F.instance_norm(x, weight=w[f"sincnet.norm.{i}.weight"], bias=w[f"sincnet.norm.{i}.bias"], eps=1e-5)
        x = F.leaky_relu(x, 0.01)
    x = x.transpose(1, 2)  # batch, frames, channels
    lstm = torch.nn.LSTM(c["conv_channels"], c["lstm_hidden_size"], num_layers=c["lstm_layers"], bidirectional=True,
                         batch_first=True).to(DT)
    for name, p in lstm.named_parameters():
        p.copy_(w["lstm." + name])
    x, _ = lstm(x)
    for i in range(c["linear_layers"]):
        x = F.leaky_relu(F.linear(x, w[f"linear.{i}.weight"], w[f"linear.{i}.bias"]), 0.01)
    x = F.linear(x, w["classifier.weight"], w["classifier.bias"])
    return F.log_softmax(x, dim=-1)[0].numpy()


# ---- embedding ----

def embedding(window, mask, pre, c, w):
    feats = fbank(window, pre)
    feats = feats - feats.mean(axis=0, keepdims=True)
    x = torch.from_numpy(feats.T.copy())[None, None]  # batch, 1, freq, time
    conv = lambda x, name, stride, pad: F.conv2d(x, w[name + ".weight"], w[name + ".bias"], stride=stride, padding=pad)
    x = F.relu(conv(x, "resnet.conv1", 1, 1))
    channels = c["base_channels"]
    for stage, blocks in enumerate(c["num_blocks"]):
        out = c["base_channels"] << stage
        for b in range(blocks):
            p = f"resnet.layer{stage + 1}.{b}."
            stride = (1 if stage == 0 else 2) if b == 0 else 1
            y = F.relu(conv(x, p + "conv1", stride, 1))
            y = conv(y, p + "conv2", 1, 1)
            shortcut = conv(x, p + "shortcut", stride, 0) if (p + "shortcut.weight") in w else x
            x = F.relu(y + shortcut)
            channels = out
    b, ch, fr, t = x.shape
    x = x.reshape(b, ch * fr, t)
    weights = F.interpolate(torch.from_numpy(mask.astype(np.float64))[None, None], size=t, mode="nearest")[0]
    v1 = weights.sum(dim=1) + 1e-8
    mean = (x * weights).sum(dim=2) / v1
    dx2 = (x - mean[:, :, None]) ** 2
    v2 = (weights**2).sum(dim=1)
    var = (dx2 * weights).sum(dim=2) / (v1 - v2 / v1 + 1e-8)
    stats = torch.cat([mean, var.sqrt()], dim=1)
    return F.linear(stats, w["resnet.seg_1.weight"], w["resnet.seg_1.bias"])[0].numpy()


# ---- PLDA and clustering ----

def l2(x):
    return x / np.linalg.norm(x, axis=-1, keepdims=True)


def plda_project(x, w):
    mean1, lda, mean2 = w["mean1"].numpy(), w["lda"].numpy(), w["mean2"].numpy()
    mu, tr = w["plda_mu"].numpy(), w["plda_tr"].numpy()
    y = np.sqrt(lda.shape[0]) * l2(x - mean1)
    y = np.sqrt(lda.shape[1]) * l2(y @ lda - mean2)
    return (y - mu) @ tr.T


def ahc_centroid(points, threshold):
    """Centroid linkage by explicit centroids, merged until the closest pair is farther than threshold."""
    clusters = [[i] for i in range(len(points))]
    while len(clusters) > 1:
        centroids = [points[c].mean(axis=0) for c in clusters]
        best = None
        for a in range(len(clusters)):
            for b in range(a + 1, len(clusters)):
                d = np.linalg.norm(centroids[a] - centroids[b])
                if best is None or d < best[0]:
                    best = (d, a, b)
        if best[0] > threshold:
            break
        _, a, b = best
        clusters[a] = clusters[a] + clusters[b]
        del clusters[b]
    labels = np.zeros(len(points), dtype=int)
    order = sorted(clusters, key=min)
    for k, members in enumerate(order):
        labels[members] = k
    return labels


def vbx(X, phi, labels, fa=0.07, fb=0.8, iters=20, eps=1e-4, smoothing=7.0):
    n, d = X.shape
    s = labels.max() + 1
    q = np.zeros((n, s))
    q[np.arange(n), labels] = 1.0
    gamma = np.exp(q * smoothing)
    gamma /= gamma.sum(axis=1, keepdims=True)
    pi = np.ones(s) / s
    G = -0.5 * (np.sum(X**2, axis=1, keepdims=True) + d * np.log(2 * np.pi))
    rho = X * np.sqrt(phi)
    previous = None
    done = 0
    for i in range(iters):
        done = i + 1
        invL = 1.0 / (1 + fa / fb * gamma.sum(axis=0, keepdims=True).T * phi)
        alpha = fa / fb * invL * gamma.T.dot(rho)
        log_p = fa * (rho.dot(alpha.T) - 0.5 * (invL + alpha**2).dot(phi) + G)
        lpi = np.log(pi + 1e-8)
        top = (log_p + lpi).max(axis=1, keepdims=True)
        log_px = top[:, 0] + np.log(np.exp(log_p + lpi - top).sum(axis=1))
        gamma = np.exp(log_p + lpi - log_px[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = log_px.sum() + fb * 0.5 * np.sum(np.log(invL) - invL - alpha**2 + 1)
        if i > 0 and elbo - previous < eps:
            break
        previous = elbo
    return gamma, pi, done


def synthetic_value(i, d, seed):
    """A value in [-0.5, 0.5) from 32-bit integer mixing, easy to repeat in C++."""
    h = (i * 65537 + d * 257 + seed * 7919) & 0xFFFFFFFF
    h = ((h ^ (h >> 15)) * 0x2C1B3C6D) & 0xFFFFFFFF
    h = ((h ^ (h >> 12)) * 0x297A2D39) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 4294967296.0 - 0.5


def synthetic_embeddings(groups, dim=256, spread=0.3):
    """Groups of points around their own centres, from integer hashing (no RNG to port)."""
    rows = []
    for g, size in enumerate(groups):
        centre = np.array([synthetic_value(g, d, 11) for d in range(dim)])
        for j in range(size):
            i = len(rows)
            noise = np.array([synthetic_value(i + 100, d, 23) for d in range(dim)])
            rows.append(centre + spread * noise)
    return np.array(rows)


def main():
    folder, wav_path, out_path = sys.argv[1:4]
    seg_config, seg_w = read_bundle(f"{folder}/{SEGMENTER}")
    emb_config, emb_w = read_bundle(f"{folder}/{EMBEDDER}")
    pre_config, _ = read_bundle(f"{folder}/{PREPROCESSOR}", weights=False)
    plda_config, plda_w = read_bundle(f"{folder}/{PLDA}")

    audio = read_wav(wav_path)
    features = fbank(audio, pre_config)
    window = test_window(audio)
    log_probs = segmentation(window, seg_config, seg_w)
    mask = np.zeros(log_probs.shape[0])
    mask[100:400] = 1.0
    emb = embedding(window, mask, pre_config, emb_config, emb_w)
    projected = plda_project(emb[None], plda_w)[0]

    groups = [8, 7, 6]
    points = synthetic_embeddings(groups)
    labels = ahc_centroid(l2(points), 0.6)
    phi = plda_w["plda_psi"].numpy()
    gamma, pi, iterations = vbx(plda_project(points, plda_w), phi, labels)
    kept = pi > 1e-7
    W = gamma[:, kept]
    centroids = W.T @ points / W.sum(axis=0)[:, None]
    cosine = l2(points) @ l2(centroids).T
    final = cosine.argmax(axis=1)

    r = lambda a: [float(f"{v:.9g}") for v in np.asarray(a).ravel()]
    out = {
        "fbank": {"frames": features.shape[0], "every": 10, "values": r(features[::10])},
        "segmentation": {"frames": log_probs.shape[0], "every": 4, "log_probs": r(log_probs[::4]),
                         "classes": [int(v) for v in log_probs.argmax(axis=1)]},
        "embedding": {"mask_first": 100, "mask_end": 400, "values": r(emb)},
        "plda": {"values": r(projected)},
        "clustering": {"groups": groups, "spread": 0.3, "threshold": 0.6, "ahc_labels": [int(v) for v in labels],
                       "gamma": r(gamma), "pi": r(pi), "iterations": iterations, "centroids": r(centroids[:, :16]),
                       "final_labels": [int(v) for v in final]},
    }
    with open(out_path, "w") as f:
        json.dump(out, f)
        f.write("\n")


if __name__ == "__main__":
    main()
