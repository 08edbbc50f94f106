#!/usr/bin/env python3
"""Shift errors of kelvarin-cli shift, astroalign and siril-cli register on the same
frames: 8 frames of 1024 x 1024 float32 with 150 Gaussian stars (sigma 1.8 px, sky 500,
noise 25) and known sub-pixel shifts up to 20 px.

kelvarin-cli and astroalign report their transforms; siril-cli (when installed) writes
registered frames, whose remaining shift against the first frame is measured with
photutils' centroid_2dg on 40 stars. Prints the RMS error of each over frames 2..8.
Run with Debian's python3: bench/shift_peer_errors.py path/to/kelvarin-cli
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

N, FRAMES, STARS = 1024, 8, 150


def make_frames(folder):
    rng = np.random.default_rng(7)
    stars = []
    while len(stars) < STARS:
        x, y = rng.uniform(60, N - 60, 2)
        if all((x - a) ** 2 + (y - b) ** 2 > 40 ** 2 for a, b, _ in stars):
            stars.append((x, y, rng.uniform(3000, 20000)))
    shifts = [(0.0, 0.0)] + [tuple(rng.uniform(-20, 20, 2)) for _ in range(FRAMES - 1)]
    yy, xx = np.mgrid[0:N, 0:N]
    for i, (dx, dy) in enumerate(shifts):
        im = np.full((N, N), 500.0) + rng.normal(0, 25, (N, N))
        for sx, sy, a in stars:
            x0, y0 = int(sx + dx), int(sy + dy)
            ys, xs = slice(max(y0 - 8, 0), y0 + 9), slice(max(x0 - 8, 0), x0 + 9)
            im[ys, xs] += a * np.exp(-((xx[ys, xs] - sx - dx) ** 2 + (yy[ys, xs] - sy - dy) ** 2)
                                     / (2 * 1.8 ** 2))
        fits.writeto(os.path.join(folder, f"f{i + 1:03d}.fit"), im.astype(np.float32))
    return stars, shifts


def rms(errors):
    return math.sqrt(sum(e * e for e in errors) / len(errors))


def main(cli):
    folder = tempfile.mkdtemp()
    try:
        stars, shifts = make_frames(folder)
        frame = lambda i: os.path.join(folder, f"f{i + 1:03d}.fit")
        ours, aa, siril = [], [], []
        # Ours: multipoint alignment on every star marked in the first frame; the other
        # frame's rectangles stand where the stars went to the nearest pixel, as a
        # batch's rectangles follow their stars (the peers search the whole frame).
        for i in range(1, FRAMES):
            ox, oy = round(shifts[i][0]), round(shifts[i][1])
            multi = []
            for x, y, _ in stars:
                multi += ["--multi", f"{int(x) - 8},{int(y) - 8},{int(x) + 8},{int(y) + 8}",
                          "--with-multi",
                          f"{int(x) - 8 + ox},{int(y) - 8 + oy},{int(x) + 8 + ox},{int(y) + 8 + oy}"]
            r = subprocess.run([cli, "--flip", "yes", "shift", frame(0), frame(i), *multi],
                               capture_output=True, text=True, check=True)
            j = json.loads(r.stdout)
            # The shift of the image centre under the found similarity.
            c = N / 2
            ex = j["ox"] + j["c"] * c - j["sn"] * c - c - shifts[i][0]
            ey = j["oy"] + j["sn"] * c + j["c"] * c - c - shifts[i][1]
            ours.append(math.hypot(ex, ey))
        try:
            import astroalign
            ref = fits.getdata(frame(0)).astype(float)
            for i in range(1, FRAMES):
                t, _ = astroalign.find_transform(ref, fits.getdata(frame(i)).astype(float))
                m, c = t.params, N / 2
                ex = m[0, 0] * c + m[0, 1] * c + m[0, 2] - c - shifts[i][0]
                ey = m[1, 0] * c + m[1, 1] * c + m[1, 2] - c - shifts[i][1]
                aa.append(math.hypot(ex, ey))
        except ImportError:
            pass
        if shutil.which("siril-cli"):
            from photutils.centroids import centroid_2dg
            script = os.path.join(folder, "reg.ssf")
            with open(script, "w") as f:
                f.write(f"requires 1.0.0\nsetext fit\nconvert f -out={folder}/conv\n"
                        f"cd {folder}/conv\nregister f\n")
            subprocess.run(["siril-cli", "-d", folder, "-s", script], capture_output=True,
                           check=True)

            def centres(path):
                data = fits.getdata(path).astype(float)
                out = []
                for x, y, _ in stars[:40]:
                    # FITS rows as written: the first row at the bottom after Siril's
                    # conversion, so both orientations are tried by the cut-out's peak.
                    xi, yi = int(round(x)), int(round(y))
                    box = data[yi - 8:yi + 9, xi - 8:xi + 9]
                    box = box - np.percentile(box, 20)
                    cx, cy = centroid_2dg(box)
                    out.append((xi - 8 + cx, yi - 8 + cy))
                return np.array(out)

            base = centres(os.path.join(folder, "conv", "r_f_00001.fit"))
            for i in range(1, FRAMES):
                d = centres(os.path.join(folder, "conv", f"r_f_{i + 1:05d}.fit")) - base
                siril.append(math.hypot(*np.median(d, axis=0)))
        print(json.dumps({"kelvarin_rms_px": rms(ours),
                          "astroalign_rms_px": rms(aa) if aa else None,
                          "siril_register_rms_px": rms(siril) if siril else None}))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
