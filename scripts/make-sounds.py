#!/usr/bin/env python3
"""Synthesises the interface's two reward sounds as 16-bit mono PCM WAV files.

The output is committed (HalvornUI/resources/sounds) and compiled into the application; a test runs this
script again and checks that the committed files are exactly what it makes. Everything here is
deterministic: no randomness, fixed rounding.
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 44100


def envelope(t, attack, decay):
    if t < attack:
        return t / attack
    return math.exp(-(t - attack) / decay)


def tone(duration, partials, attack, decay, gain):
    """partials: list of (start time, frequency, relative amplitude)."""
    samples = []
    for i in range(int(duration * RATE)):
        t = i / RATE
        value = 0.0
        for start, frequency, amplitude in partials:
            if t >= start:
                local = t - start
                value += amplitude * envelope(local, attack, decay) * math.sin(2 * math.pi * frequency * local)
        # A short fade at the very end so the sound never stops on a click.
        tail = min(1.0, (duration - t) / 0.01)
        samples.append(max(-32767, min(32767, int(round(value * gain * tail * 32767)))))
    return samples


def write(path, samples):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", s) for s in samples))


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "HalvornUI/resources/sounds"
    target.mkdir(parents=True, exist_ok=True)
    # "tick": a short, bright pluck (0.15 s).
    write(target / "tick.wav", tone(0.15, [(0.0, 1568.0, 1.0), (0.0, 3136.0, 0.35)], 0.002, 0.035, 0.5))
    # "cleared": a rising three-note chime (0.9 s).
    write(target / "cleared.wav", tone(0.9, [(0.0, 1046.5, 1.0), (0.12, 1318.5, 0.9), (0.24, 1568.0, 0.9),
                                            (0.24, 2093.0, 0.25)], 0.004, 0.22, 0.28))


if __name__ == "__main__":
    main()
