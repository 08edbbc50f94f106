#!/usr/bin/env python3
"""Master frames made by kelvarin-cli checked against numpy and astropy.

- the outlier-resistant mean ("Sigma"), the trimmed mean ("Mittelmed") and the median
  against a numpy transcription of their rules, pixel by pixel;
- "Sigma" against astropy's sigma_clip on Gaussian frames with rare outliers;
- flats with a flat dark, missing files and exit codes as a script sees them;
- the memory a 64-file stack takes, read through getrusage.
Run with Debian's python3: tests/peer/master_peer_test.py path/to/kelvarin-cli
"""
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from astropy.io import fits

CLI = None


def master(*args):
    return subprocess.run([CLI, "master", *args, "--flip", "no"], capture_output=True, text=True)


def sigma_mean(v):
    """The rejection rule as written: drop the largest value when it lies more than
    s (log10 k + 0.9) above the mean (population deviation s, variance at least 0.001),
    then the smallest when three values are left and it lies more than s D below; the
    mean of all values within s E of the last mean. E counts the values left after the
    smallest was dropped."""
    v = [float(x) for x in v]
    k = len(v)
    if k == 0:
        return None
    if k <= 2:
        return sum(v) / k

    def t(n, beyond):
        return beyond if n > 4096 else math.log10(n)

    def moments(values):
        m = sum(values) / len(values)
        var = sum((x - m) ** 2 for x in values) / len(values)
        return m, math.sqrt(max(0.001, var))

    rest = list(v)
    m, s = moments(rest)
    d = t(k, 3.62) + 0.95
    hi = max(rest)
    if hi > m + s * (t(k, 3.62) + 0.9):
        rest.remove(hi)
        m, s = moments(rest)
        d = t(len(rest), 3.62) + 0.95
    e = d + 0.05
    if len(rest) >= 3:
        lo = min(rest)
        if lo < m - s * d:
            rest.remove(lo)
            m, s = moments(rest)
            e = t(len(rest), 3.62) + 1.0
    kept = [x for x in v if abs(x - m) < s * e]
    return sum(kept) / len(kept) if kept else None


class Rules(unittest.TestCase):
    """Every pixel of the stack is one case; three quarters of each frame are 0, so that
    every frame's 30 % level is 0 and no normalisation enters."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def frames(self, k, seed):
        rng = np.random.default_rng(seed)
        cases = 1000 + rng.normal(0, 5, (k, 40, 64))
        # Outliers high and low in a tenth of the cases.
        hit = rng.random((k, 40, 64)) < 0.1
        cases[hit] += rng.choice([-1, 1], hit.sum()) * rng.uniform(20, 400, hit.sum())
        data = np.zeros((k, 160, 64), np.float32)
        data[:, :40] = cases
        paths = []
        for i in range(k):
            paths.append(os.path.join(self.tmp.name, f"d{k}_{i}.fit"))
            fits.writeto(paths[-1], data[i])
        return paths, data[:, :40].astype(np.float64)

    def stacked(self, paths, method):
        out = os.path.join(self.tmp.name, "m.fit")
        r = master("dark", out, *paths, "--method", method)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["saved"], [out])
        with fits.open(out) as f:
            return f[0].data[:40].astype(np.float64), str(f[0].header)

    def test_rules_against_numpy(self):
        for k in (3, 4, 5, 8, 13):
            paths, cases = self.frames(k, k)
            got, header = self.stacked(paths, "Sigma")
            self.assertIn(f"HISTORY {k} Bilder Sigma", header)
            want = np.array([[sigma_mean(cases[:, y, x]) for x in range(64)] for y in range(40)])
            np.testing.assert_allclose(got, want, rtol=0, atol=2e-3, err_msg=f"Sigma, k={k}")
            got, _ = self.stacked(paths, "Median")
            np.testing.assert_allclose(got, np.median(cases, axis=0), atol=2e-3)
            got, _ = self.stacked(paths, "Mittelmed")
            s = np.sort(cases, axis=0)
            np.testing.assert_allclose(got, s[1:-1].mean(axis=0), atol=2e-3)

    def test_one_outlier_in_four_is_dropped_where_sigma_clip_cannot(self):
        from astropy.stats import sigma_clip
        v = np.array([10.0, 10.0, 10.0, 100.0])
        self.assertEqual(sigma_mean(v), 10)
        # astropy's median-centred 3-sigma clip keeps all four: its deviation includes
        # the outlier, which then lies within 3 sigma.
        self.assertAlmostEqual(float(sigma_clip(v, sigma=3, cenfunc="median").mean()), 32.5)


class AgainstSigmaClip(unittest.TestCase):
    def test_gaussian_frames_with_rare_outliers(self):
        from astropy.stats import sigma_clip
        rng = np.random.default_rng(11)
        k, noise = 16, 10.0
        pattern = rng.gamma(2.0, 30.0, (120, 160))
        frames = pattern + 500 + rng.normal(0, noise, (k, 120, 160))
        hit = rng.random(frames.shape) < 0.002
        frames[hit] += rng.uniform(500, 5000, hit.sum())  # cosmic rays
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for i in range(k):
                paths.append(os.path.join(tmp, f"d{i}.fit"))
                fits.writeto(paths[-1], frames[i].astype(np.float32))
            out = os.path.join(tmp, "m.fit")
            r = master("dark", out, *paths, "--method", "Sigma")
            self.assertEqual(r.returncode, 0, r.stderr)
            ours = fits.getdata(out).astype(np.float64)
        theirs = sigma_clip(frames, sigma=3, cenfunc="median", axis=0).mean(axis=0).filled(np.nan)
        diff = ours - theirs
        # Both remove the cosmic rays; they differ in how much of the Gaussian tail they
        # cut, which averages out over the frame.
        self.assertLess(abs(np.nanmean(diff)), noise / 100)
        self.assertLess(np.nanstd(diff), noise / 4)
        # The rule drops one high value per pixel: where one cosmic ray hit, it is gone.
        single = hit.sum(axis=0) <= 1
        self.assertLess(np.abs(ours - (pattern + 500))[single].max(), 6 * noise / math.sqrt(k - 2))


class Masters(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data, temperature=None):
        p = os.path.join(self.tmp.name, name)
        h = fits.Header()
        if temperature is not None:
            h["CCD-TEMP"] = temperature
        fits.writeto(p, np.asarray(data, np.float32), h)
        return p

    def test_flat_with_flat_darks_and_an_existing_target(self):
        y, x = np.mgrid[0:50, 0:70]
        vignette = 1 - 0.4 * ((x - 35) ** 2 + (y - 25) ** 2) / 35 ** 2
        flats = [self.write(f"f{i}.fit", 300 + s * vignette, -5 - i)
                 for i, s in enumerate((1000, 1200, 900))]
        darks = [self.write(f"fd{i}.fit", np.full((50, 70), 299 + i)) for i in range(3)]
        out = os.path.join(self.tmp.name, "mf.fit")
        self.write("mf.fit", np.zeros((5, 5)))
        r = master("flat", out, *flats, "--method", "Median",
                   "--flatdark", darks[0], "--flatdark", darks[1], "--flatdark", darks[2],
                   "--flatdark-method", "Median")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), {"saved": [out], "complete": True})
        with fits.open(out) as f:
            data, header = f[0].data.astype(np.float64), f[0].header
        self.assertEqual(f[0].header["BITPIX"], -32)
        # Each flat less the flat dark, scaled to the first: 1000 x vignette.
        np.testing.assert_allclose(data, 1000 * vignette, rtol=2e-3)
        self.assertAlmostEqual(header["CCD-TEMP"], -6.0)
        self.assertEqual(sorted(os.listdir(self.tmp.name)),
                         sorted(["f0.fit", "f1.fit", "f2.fit", "fd0.fit", "fd1.fit", "fd2.fit",
                                 "mf.fit"]))

    def test_missing_file_and_bad_usage(self):
        d = [self.write(f"d{i}.fit", np.full((20, 30), 100.0 + i)) for i in range(3)]
        out = os.path.join(self.tmp.name, "md")
        r = master("dark", out, d[0], os.path.join(self.tmp.name, "gone.fit"), d[1], d[2],
                   "--method", "Sigma")
        # The master of the rest is made, and the exit status says a file is missing.
        self.assertEqual(r.returncode, 1)
        self.assertIn("gone.fit ist nicht vorhanden.", r.stderr)
        self.assertEqual(json.loads(r.stdout)["saved"], [out + ".fit"])
        self.assertIn("HISTORY 3 Bilder Sigma", str(fits.getheader(out + ".fit")))
        # Not enough files: the message, no file.
        r = master("dark", os.path.join(self.tmp.name, "x.fit"), d[0])
        self.assertEqual(r.returncode, 1)
        self.assertIn("Es sind nicht genug Dateien", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "x.fit")))
        r = master("dark", out, *d, "--method", "Average")
        self.assertEqual(r.returncode, 2)

    def test_focus_stack(self):
        rng = np.random.default_rng(2)
        base = 20 + rng.uniform(0, 2, (48, 64))
        detail = np.zeros((48, 64))
        detail[1::4, 1::4] = 100
        soft = sum(np.roll(np.roll(detail, dy, 0), dx, 1) for dy in (-1, 0, 1)
                   for dx in (-1, 0, 1)) / 9
        left = np.arange(64) < 32
        a = self.write("a.fit", base + np.where(left, detail, soft))
        b = self.write("b.fit", base + np.where(left, soft, detail))
        out = os.path.join(self.tmp.name, "focus.fit")
        r = master("multifocus", out, a, b)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = fits.getdata(out).astype(np.float64)
        spikes = detail > 0
        far = np.abs(np.arange(64) - 32) > 10
        mask = spikes & far[None, :]
        np.testing.assert_allclose(got[mask], (base + detail)[mask], atol=25)


class Memory(unittest.TestCase):
    def test_64_files_are_stacked_in_strips(self):
        """64 frames of 2 MiB: the files hold 128 MiB, the stacking with 24 MiB for its
        strips keeps its peak memory far below."""
        rng = np.random.default_rng(1)
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for i in range(64):
                paths.append(os.path.join(tmp, f"d{i:02}.fit"))
                fits.writeto(paths[-1], (100 + rng.normal(0, 5, (512, 1024))).astype(np.float32))
            out = os.path.join(tmp, "m.fit")
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            r = master("dark", out, *paths, "--method", "Sigma", "--strip-memory", "24")
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # KiB
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreater(peak, 0)
            if peak > before:  # this run set the children's high-water mark
                self.assertLess(peak / 1024, 80, "MiB at the peak")


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
