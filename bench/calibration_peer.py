#!/usr/bin/env python3
"""The numpy peer of bench/calibration_bench: calibrates the same frames the bench wrote.

Arguments: FOLDER COUNT SIZE MODE THRESHOLD. FOLDER holds dark.raw, flat.raw and
light0.raw .. light{COUNT-1}.raw (float32, SIZE x SIZE, row by row). MODE "plain":
light - dark, divided by the flat normalised to its mean; "hot": the same, and every
pixel whose dark stands more than THRESHOLD above the mean of the two smallest of its nine
same-colour neighbours (offsets -2, 0, 2) becomes the median of those eight neighbours
whose dark is below that limit. Prints the best time per frame in ms (of two passes over
all frames) and writes frame 0's result to FOLDER/peer0.raw.
"""
import os
import sys
import time

import numpy as np


def load(folder, name, size):
    return np.fromfile(os.path.join(folder, name), dtype=np.float32).reshape(size, size)


def hot_pixels(dark, threshold):
    """Positions of hot pixels and their limits, inside a 2-pixel border."""
    h, w = dark.shape
    d = dark.astype(np.float64)
    ring = np.stack([d[2 + dy:h - 2 + dy, 2 + dx:w - 2 + dx]
                     for dy in (-2, 0, 2) for dx in (-2, 0, 2)])
    two = np.partition(ring, 1, axis=0)[:2]
    limit = two.mean(axis=0) + threshold
    ys, xs = np.nonzero(d[2:h - 2, 2:w - 2] > limit)
    return ys + 2, xs + 2, limit[ys, xs]


def calibrate(light, dark, flat_norm, hot):
    out = light.astype(np.float64) - dark
    if hot is not None:
        ys, xs, limit = hot
        offsets = [(dy, dx) for dy in (-2, 0, 2) for dx in (-2, 0, 2) if dy or dx]
        # Offsets (0, +-2) and (+-2, 0) first, then the corners, as the repair collects them.
        vals = np.stack([out[ys + dy, xs + dx] for dy, dx in offsets])
        ok = np.stack([dark[ys + dy, xs + dx] < limit for dy, dx in offsets])
        fixed = np.array([np.median(v[m]) if m.any() else o
                          for v, m, o in zip(vals.T, ok.T, out[ys, xs])])
        out[ys, xs] = fixed
    return out / flat_norm


def main():
    folder, count, size, mode, threshold = sys.argv[1:6]
    count, size, threshold = int(count), int(size), float(threshold)
    dark, flat = load(folder, "dark.raw", size), load(folder, "flat.raw", size)
    lights = [load(folder, f"light{i}.raw", size) for i in range(count)]
    best = float("inf")
    for _ in range(2):
        t0 = time.perf_counter()
        d64 = dark.astype(np.float64)
        flat_norm = flat / flat.astype(np.float64).mean()
        hot = hot_pixels(dark, threshold) if mode == "hot" else None
        results = [calibrate(light, d64, flat_norm, hot) for light in lights]
        best = min(best, (time.perf_counter() - t0) / count)
    results[0].astype(np.float32).tofile(os.path.join(folder, "peer0.raw"))
    print(f"{best * 1e3:.3f}")


if __name__ == "__main__":
    main()
