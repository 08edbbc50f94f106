#!/usr/bin/env python3
"""Dark subtraction and flat division checked against an independent calibration.

The same FITS files (a light, a master dark, a flat) are calibrated by kelvarin-cli and by
astropy/numpy (ccdproc's subtract_dark and flat_correct when python3-ccdproc is present):
light - dark, divided by the flat normalised to its mean. Run with Debian's python3:
tests/peer/calibration_peer_test.py path/to/kelvarin-cli
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from astropy.io import fits

CLI = None
H, W = 200, 300


def frames(seed=3):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:H, 0:W].astype(float)
    pattern = rng.gamma(2.0, 15.0, (H, W))
    dark = 400 + pattern + rng.normal(0, 1, (H, W))
    vignette = 1 - 0.45 * ((x - W / 2) ** 2 + (y - H / 2) ** 2) / (W / 2) ** 2
    flat = 20000 * vignette + rng.normal(0, 20, (H, W))
    sky = 1500 + 2.0 * x
    light = 400 + pattern + sky * vignette + rng.normal(0, 8, (H, W))
    return [a.astype(np.float32) for a in (light, dark, flat)]


def peer(light, dark, flat):
    """What the peer makes of the same files, in 64-bit."""
    light, dark, flat = (a.astype(np.float64) for a in (light, dark, flat))
    try:
        import ccdproc
        from astropy import units as u
        from astropy.nddata import CCDData
        sub = ccdproc.subtract_dark(CCDData(light, unit="adu"), CCDData(dark, unit="adu"),
                                    exposure_time=1.0, exposure_unit=u.s, scale=False)
        return np.asarray(ccdproc.flat_correct(sub, CCDData(flat, unit="adu")).data), "ccdproc"
    except ImportError:
        return (light - dark) / (flat / flat.mean()), "numpy"


class Calibration(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def apply(self, source, target, caption, *args):
        r = subprocess.run([CLI, "apply", source, target, caption, "--flip", "yes", *args],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return fits.getdata(target).astype(np.float64)

    def test_dark_then_normalised_flat_agrees(self):
        light, dark, flat = frames()
        for name, data in (("light", light), ("dark", dark), ("flat", flat)):
            fits.writeto(self.path(name + ".fit"), data)
        self.apply(self.path("light.fit"), self.path("sub.fit"), "Bildsubtraktion normal",
                   "--with", self.path("dark.fit"))
        ours = self.apply(self.path("sub.fit"), self.path("cal.fit"), "(Hell-)Bild dividieren",
                          "--with", self.path("flat.fit"), "--scale-result", "yes")
        theirs, who = peer(light, dark, flat)
        print(f"peer: {who}", file=sys.stderr)
        np.testing.assert_allclose(ours, theirs, rtol=1e-5, atol=0)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
