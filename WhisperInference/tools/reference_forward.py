#!/usr/bin/python3
"""Independent reference forward pass of a Whisper checkpoint, in PyTorch (float64).

Run by hand (not in CI) to make the golden fixtures that the C++ tests compare against:

    whisper-random-model --shape test --seed 1 --precision f32 /tmp/whisper-test
    /usr/bin/python3 reference_forward.py /tmp/whisper-test fixture.wav reference.json

It needs Debian's python3-torch and python3-numpy. It reads config.json and
model.safetensors itself (no hub libraries) and writes a small JSON file with
sampled mel frames, sampled encoder rows, the logits of the first decoder steps
and a greedy token sequence, for the whole 30 s window and for the shorter context
the engine uses for audio that ends early (its frames and a margin of silence). The decoder recomputes the whole sequence at every
step (no key/value cache), so it checks the engine's cache as well.
"""
import json
import math
import struct
import sys
import wave

import numpy as np
import torch

torch.set_grad_enabled(False)
DT = torch.float64


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + length])
    base = 8 + length
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        dtype = {"F32": np.float32, "F16": np.float16}[entry["dtype"]]
        array = np.frombuffer(data[base + begin : base + end], dtype=dtype).reshape(entry["shape"])
        tensors[name] = torch.from_numpy(array.astype(np.float64))
    return tensors


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2 and w.getframerate() == 16000
        raw = w.readframes(w.getnframes())
    return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0


def slaney_mel_filters(n_mels, n_fft=400, sr=16000):
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        logstep = math.log(6.4) / 27.0
        return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-12) / 1000.0) / logstep, lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        logstep = math.log(6.4) / 27.0
        return np.where(m >= 15.0, 1000.0 * np.exp(logstep * (m - 15.0)), m * 200.0 / 3)

    freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    diffs = np.diff(points)
    ramps = points[:, None] - freqs[None, :]
    weights = np.zeros((n_mels, len(freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / diffs[i]
        upper = ramps[i + 2] / diffs[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (points[2 : n_mels + 2] - points[:n_mels]))[:, None]
    return torch.from_numpy(weights)


def log_mel(audio, n_mels, padding=480000):
    x = torch.from_numpy(np.concatenate([audio, np.zeros(padding, dtype=np.float32)])).to(DT)
    stft = torch.stft(x, 400, 160, window=torch.hann_window(400, dtype=DT), center=True, pad_mode="reflect",
                      return_complex=True)
    power = stft[..., :-1].abs() ** 2
    mel = slaney_mel_filters(n_mels) @ power
    log_spec = torch.clamp(mel, min=1e-10).log10()
    log_spec = torch.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def layer_norm(x, w, prefix):
    return torch.nn.functional.layer_norm(x, (x.shape[-1],), w[prefix + ".weight"], w[prefix + ".bias"], 1e-5)


def linear(x, w, prefix, bias=True):
    y = x @ w[prefix + ".weight"].T
    return y + w[prefix + ".bias"] if bias else y


def attention(x, source, w, prefix, heads, causal):
    q = linear(x, w, prefix + ".q_proj")
    k = linear(source, w, prefix + ".k_proj", bias=False)
    v = linear(source, w, prefix + ".v_proj")
    n, d = q.shape
    m = k.shape[0]
    hd = d // heads
    q = q.view(n, heads, hd).transpose(0, 1)
    k = k.view(m, heads, hd).transpose(0, 1)
    v = v.view(m, heads, hd).transpose(0, 1)
    scores = q @ k.transpose(1, 2) / math.sqrt(hd)
    if causal:
        mask = torch.triu(torch.ones(n, m, dtype=torch.bool), diagonal=1)
        scores = scores.masked_fill(mask, float("-inf"))
    out = torch.softmax(scores, dim=-1) @ v
    return linear(out.transpose(0, 1).reshape(n, d), w, prefix + ".out_proj")


def gelu(x):
    return 0.5 * x * (1.0 + torch.erf(x / math.sqrt(2.0)))


def encoder(mel_window, w, cfg):
    x = torch.nn.functional.conv1d(mel_window[None], w["model.encoder.conv1.weight"], w["model.encoder.conv1.bias"],
                                   padding=1)
    x = gelu(x)
    x = torch.nn.functional.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"], stride=2,
                                   padding=1)
    x = gelu(x)[0].T
    x = x + w["model.encoder.embed_positions.weight"][: x.shape[0]]
    for i in range(cfg["encoder_layers"]):
        p = "model.encoder.layers.%d." % i
        h = layer_norm(x, w, p + "self_attn_layer_norm")
        x = x + attention(h, h, w, p + "self_attn", cfg["encoder_attention_heads"], False)
        h = layer_norm(x, w, p + "final_layer_norm")
        x = x + linear(gelu(linear(h, w, p + "fc1")), w, p + "fc2")
    return layer_norm(x, w, "model.encoder.layer_norm")


def decoder_logits(tokens, audio, w, cfg):
    emb = w["model.decoder.embed_tokens.weight"]
    x = emb[tokens] + w["model.decoder.embed_positions.weight"][: len(tokens)]
    for i in range(cfg["decoder_layers"]):
        p = "model.decoder.layers.%d." % i
        h = layer_norm(x, w, p + "self_attn_layer_norm")
        x = x + attention(h, h, w, p + "self_attn", cfg["decoder_attention_heads"], True)
        h = layer_norm(x, w, p + "encoder_attn_layer_norm")
        x = x + attention(h, audio, w, p + "encoder_attn", cfg["decoder_attention_heads"], False)
        h = layer_norm(x, w, p + "final_layer_norm")
        x = x + linear(gelu(linear(h, w, p + "fc1")), w, p + "fc2")
    x = layer_norm(x, w, "model.decoder.layer_norm")
    out = w.get("proj_out.weight", emb)
    return x[-1] @ out.T


def token_id(tokenizer, text):
    for entry in tokenizer["added_tokens"]:
        if entry["content"] == text:
            return entry["id"]
    raise KeyError(text)


def short_context_frames(audio_frames, margin=100, step=100, limit=2000):
    """The engine's encoder context for a window with less audio than 30 s."""
    wanted = (audio_frames + margin + step - 1) // step * step
    return 3000 if wanted > limit else wanted


def greedy(prompt, audio_features, w, cfg, steps=8):
    tokens = list(prompt)
    logits_steps = []
    margins = []
    for step in range(steps):
        logits = decoder_logits(torch.tensor(tokens), audio_features, w, cfg)
        top = torch.topk(logits, 2).values
        margins.append(float(top[0] - top[1]))
        if step < 3:
            logits_steps.append(rounded(logits.tolist()))
        tokens.append(int(torch.argmax(logits)))
    print("smallest top-2 logit margin of the greedy steps: %.5f" % min(margins), file=sys.stderr)
    return tokens[len(prompt):], logits_steps


def rounded(values, digits=6):
    return [float("%.*g" % (digits, v)) for v in values]


def main():
    folder, wav_path, out_path = sys.argv[1:4]
    cfg = json.load(open(folder + "/config.json"))
    tokenizer = json.load(open(folder + "/tokenizer.json"))
    w = read_safetensors(folder + "/model.safetensors")
    audio = read_wav(wav_path)

    mel = log_mel(audio, cfg["num_mel_bins"])
    frames = mel.shape[1]
    mel_frames = sorted(set(list(range(0, frames, 97)) + [frames - 1]))
    window = mel[:, :3000]
    audio_features = encoder(window, w, cfg)
    enc_rows = sorted(set(list(range(0, 1500, 101)) + [1499]))

    prompt = [token_id(tokenizer, t) for t in ("<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|notimestamps|>")]
    greedy_tokens, logits_steps = greedy(prompt, audio_features, w, cfg)

    # The shorter context: the audio's frames, then zeros up to the context's length.
    audio_frames = len(audio) // 160
    context = short_context_frames(audio_frames)
    short_window = torch.zeros(mel.shape[0], context, dtype=DT)
    short_window[:, :audio_frames] = mel[:, :audio_frames]
    short_features = encoder(short_window, w, cfg)
    short_rows = sorted(set(list(range(0, context // 2, 23)) + [context // 2 - 1]))
    short_greedy, short_logits = greedy(prompt, short_features, w, cfg)

    result = {
        "samples": len(audio),
        "mel": {"bins": cfg["num_mel_bins"], "frames": frames, "frame_indices": mel_frames,
                "values": [rounded(mel[:, f].tolist()) for f in mel_frames]},
        "encoder": {"row_indices": enc_rows, "values": [rounded(audio_features[r].tolist()) for r in enc_rows]},
        "prompt": prompt,
        "logits": logits_steps,
        "greedy": greedy_tokens,
        "short_context": {"frames": context, "row_indices": short_rows,
                          "values": [rounded(short_features[r].tolist()) for r in short_rows],
                          "logits": short_logits[:1], "greedy": short_greedy},
    }
    with open(out_path, "w") as f:
        json.dump(result, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
