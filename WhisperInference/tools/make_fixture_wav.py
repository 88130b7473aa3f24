#!/usr/bin/python3
"""Writes the 1.5 s test signal (a rising chirp, a tone burst and faint noise), 16 kHz mono 16-bit.

    /usr/bin/python3 make_fixture_wav.py fixture.wav
"""
import math
import sys
import wave

import numpy as np

rate = 16000
t = np.arange(int(1.5 * rate)) / rate
chirp = 0.4 * np.sin(2 * math.pi * (200 * t + (3000 - 200) / (2 * 1.5) * t * t))
burst = 0.3 * np.sin(2 * math.pi * 440 * t) * ((t > 0.5) & (t < 0.9))
noise = 0.01 * np.random.default_rng(7).standard_normal(len(t))
samples = np.clip(chirp + burst + noise, -1, 1)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes((samples * 32767).astype("<i2").tobytes())
