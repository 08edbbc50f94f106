#!/usr/bin/env python3
"""Star centres and alignment transforms against independent implementations.

photutils' centroid_2dg fits a 2-D Gaussian to the same star cut-outs that
kelvarin-cli starfit measures; astroalign's find_transform finds the similarity
between two star fields that kelvarin-cli shift --multi measures. The fields are made
here with known sub-pixel positions, a rotation and a scale.
Run with Debian's python3: tests/peer/shift_peer_test.py path/to/kelvarin-cli
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from astropy.io import fits

CLI = None

H, W = 240, 320
SIGMA = 1.8


def field(stars, seed, background=500.0, read_noise=5.0):
    """Gaussian stars integrated over 5x5 sub-samples, Poisson and read noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:H, 0:W].astype(float)
    im = np.full((H, W), background)
    sub = (np.arange(5) - 2) * 0.2
    for sx, sy, a in stars:
        acc = np.zeros((H, W))
        for oy in sub:
            for ox in sub:
                acc += np.exp(-((x + ox - sx) ** 2 + (y + oy - sy) ** 2) / (2 * SIGMA * SIGMA))
        im += a * acc / 25
    return (rng.poisson(im) + rng.normal(0, read_noise, im.shape)).astype(np.float32)


def similarity(dx, dy, degrees, scale, cx=W / 2, cy=H / 2):
    t = math.radians(degrees)
    c, sn = scale * math.cos(t), scale * math.sin(t)
    return c, sn, cx + dx - c * cx + sn * cy, cy + dy - sn * cx - c * cy


def star_list(seed, count=14):
    rng = np.random.default_rng(seed)
    stars = []
    while len(stars) < count:
        x, y = rng.uniform(30, W - 30), rng.uniform(30, H - 30)
        if all((x - a) ** 2 + (y - b) ** 2 > 30 ** 2 for a, b, _ in stars):
            stars.append((x, y, rng.uniform(5000, 20000)))
    return stars


def cli(*args):
    r = subprocess.run([CLI, "--flip", "yes", *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return json.loads(r.stdout)


class Peers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        fits.writeto(path, data, overwrite=True)
        return path

    def test_centres_agree_with_photutils(self):
        from photutils.centroids import centroid_2dg
        stars = star_list(1)
        data = field(stars, 2)
        path = self.write("stars.fit", data)
        worst = 0.0
        for sx, sy, _ in stars:
            j = cli("starfit", path, "--rect", f"{int(sx) - 8},{int(sy) - 8},{int(sx) + 8},{int(sy) + 8}")
            self.assertTrue(j["fitted"])
            # The same 32x32 box the fit reads, around its brightest pixel.
            px, py = int(round(j["x"])), int(round(j["y"]))
            box = data[py - 16:py + 16, px - 16:px + 16].astype(float)
            box -= np.percentile(box, 20)
            cx, cy = centroid_2dg(box)
            d = math.hypot(j["x"] - (px - 16 + cx), j["y"] - (py - 16 + cy))
            worst = max(worst, d)
            # Both near the truth as well.
            self.assertLess(math.hypot(j["x"] - sx, j["y"] - sy), 0.05)
        self.assertLess(worst, 0.02, f"largest distance from photutils {worst:.4f} px")

    def test_multipoint_transform_at_least_as_close_as_astroalign(self):
        import astroalign
        stars = star_list(3)
        truth = similarity(2.3, -1.6, 1.2, 1.01)
        c, sn, ox, oy = truth
        moved = [(ox + c * x - sn * y, oy + sn * x + c * y, a) for x, y, a in stars]
        ref, other = field(stars, 4), field(moved, 5)
        ref_path, other_path = self.write("ref.fit", ref), self.write("other.fit", other)
        args = []
        for x, y, _ in stars:
            args += ["--multi", f"{int(x) - 8},{int(y) - 8},{int(x) + 8},{int(y) + 8}"]
        j = cli("shift", ref_path, other_path, *args)
        self.assertEqual(j["count"], len(stars))
        t, _ = astroalign.find_transform(ref, other)
        m = t.params

        def error(f):
            corners = [(0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)]
            return max(math.hypot(f(x, y)[0] - (ox + c * x - sn * y),
                                  f(x, y)[1] - (oy + sn * x + c * y)) for x, y in corners)

        ours = error(lambda x, y: (j["ox"] + j["c"] * x - j["sn"] * y,
                                   j["oy"] + j["sn"] * x + j["c"] * y))
        theirs = error(lambda x, y: (m[0, 0] * x + m[0, 1] * y + m[0, 2],
                                     m[1, 0] * x + m[1, 1] * y + m[1, 2]))
        print(f"\ncorner error: kelvarin {ours:.4f} px, astroalign {theirs:.4f} px")
        # Both sit at the noise floor of the field; ours may not be worse by more than a
        # hundredth of a pixel at the image's corners.
        self.assertLessEqual(ours, theirs + 0.01)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
