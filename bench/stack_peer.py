#!/usr/bin/env python3
"""Helper of bench/stack_bench.sh.

  stack_peer.py make DIR COUNT SIZE   writes DIR/f_00001.fit ... (32-bit float star fields
                                      drifting 0.6, -0.35 pixels per frame, noise, a
                                      satellite trail in one frame) and prints the mark
                                      rectangle x0,y0,x1,y1 around a bright star of frame 1
  stack_peer.py noise FILE            prints the background noise of a stack relative to
                                      its sky level: MAD x 1.4826 / median over the inner
                                      half, stars and undefined pixels left out
"""
import sys

import numpy as np
from astropy.io import fits


def make(folder, count, size):
    rng = np.random.default_rng(11)
    stars = 300
    sx = rng.uniform(40, size - 40, stars)
    sy = rng.uniform(40, size - 40, stars)
    flux = rng.pareto(1.5, stars) * 3000 + 500
    bright = int(np.argmax(np.where((sx > 200) & (sx < size - 200) & (sy > 200) &
                                    (sy < size - 200), flux, 0)))
    flux[bright] = max(flux[bright], 40000)
    r = 7
    oy, ox = np.mgrid[-r:r + 1, -r:r + 1].astype(float)
    for k in range(count):
        dx, dy = 0.6 * k, -0.35 * k
        im = 800 + rng.normal(0, 12, (size, size))
        for x, y, f in zip(sx + dx, sy + dy, flux):
            cx, cy = int(round(x)), int(round(y))
            if not (r <= cx < size - r and r <= cy < size - r):
                continue  # drifted out of the frame
            stamp = np.exp(-((ox + cx - x) ** 2 + (oy + cy - y) ** 2) / (2 * 1.9 ** 2))
            im[cy - r:cy + r + 1, cx - r:cx + r + 1] += f / (2 * np.pi * 1.9 ** 2) * stamp
        if k == count // 2:
            im[size // 3:size // 3 + 3, :] += 2500  # a satellite trail
        fits.writeto(f"{folder}/f_{k + 1:05}.fit", im.astype(np.float32), overwrite=True)
    x, y = int(sx[bright]), int(sy[bright])
    print(f"{x - 15},{y - 15},{x + 15},{y + 15}")


def noise(path):
    data = fits.getdata(path).astype(np.float64)
    if data.ndim == 3:
        data = data[0]
    h, w = data.shape
    inner = data[h // 4:3 * h // 4, w // 4:3 * w // 4]
    inner = inner[np.isfinite(inner) & (inner > -1e9)]
    sky = np.median(inner)
    mad = np.median(np.abs(inner - sky))
    inner = inner[np.abs(inner - sky) < 5 * 1.4826 * mad]  # no stars
    sky = np.median(inner)
    print(f"{1.4826 * np.median(np.abs(inner - sky)) / abs(sky):.3e}")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        noise(sys.argv[2])
